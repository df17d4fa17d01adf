// The errno-to-status table of the POSIX transports (see transport_status.h).
#include "transports/transport_status.h"

#include <cerrno>

#include "prnif/prnif.h"

namespace prnif {

// Sorts an errno value into a transport status with one stateless switch. Call it only after a
// failure: 0 has no case of its own, so it comes out as PRNIF_TS_FAILURE, not as PRNIF_TS_OK.
uint32_t StatusFromErrno(int error) {
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
        return PRNIF_TS_CONNECTION_1;
    case ENODEV:
    case ENXIO:
    case EIO:
    case EBADF:
    case ENOENT:
        return PRNIF_TS_CONNECTION_2;
    case ENOMEM:
    case ENOBUFS:
        return PRNIF_TS_NO_MEMORY;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have the same number, a second label would not compile.
    case EWOULDBLOCK:
#endif
    case EBUSY:
        return PRNIF_TS_WRITE_BUSY;
    case EFAULT:
        return PRNIF_TS_BAD_BUFFER;
    default:
        return PRNIF_TS_FAILURE;
    }
}

} // namespace prnif
