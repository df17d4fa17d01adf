// The errno-to-status table of the transports (see transport_status.h).
#include "transports/transport_status.h"

#include <cerrno>

#include "common/hex_text.h"
#include "prnif/prnif.h"

namespace prnif {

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

std::string DescribeTransportStatus(uint32_t status) {
    switch (status) {
    case PRNIF_TS_OK:
        return "ok";
    case PRNIF_TS_CONNECTION_1:
        return "connection lost";
    case PRNIF_TS_CONNECTION_2:
        return "device gone";
    case PRNIF_TS_NO_DATA:
        return "nothing arrived";
    case PRNIF_TS_NO_MEMORY:
        return "out of memory";
    case PRNIF_TS_WRITE_BUSY:
        return "busy";
    case PRNIF_TS_BAD_BUFFER:
        return "bad buffer";
    case PRNIF_TS_MORE_DATA:
        return "more to come";
    case PRNIF_TS_FAILURE:
        return "failure";
    default:
        return "status " + HexStatus(status);
    }
}

} // namespace prnif
