// How the prnif transports report system errors to the library: one table from
// errno values to transport statuses, shared by the serial, TCP and device transports.
//
//   errno                                              status                  library result
//   EPIPE ECONNRESET ECONNABORTED ENOTCONN ESHUTDOWN   PRNIF_TS_CONNECTION_1   PRNIF_ERR_CONNECTION (connection lost)
//   ETIMEDOUT EHOSTUNREACH ENETUNREACH ENETDOWN, end of stream
//   ENODEV ENXIO EIO EBADF ENOENT                      PRNIF_TS_CONNECTION_2   PRNIF_ERR_CONNECTION (device gone)
//   ENOMEM ENOBUFS                                     PRNIF_TS_NO_MEMORY      PRNIF_ERR_NO_MEMORY
//   EAGAIN EWOULDBLOCK EBUSY, a write not taken in     PRNIF_TS_WRITE_BUSY     retried by the library, then
//   time                                                                       PRNIF_ERR_UNEXPECTED_REPLY
//   EFAULT, a null buffer or count                     PRNIF_TS_BAD_BUFFER     PRNIF_ERR_BAD_BUFFER
//   anything else                                      PRNIF_TS_FAILURE        PRNIF_ERR_UNKNOWN
//
// Read answers PRNIF_TS_OK with the bytes of a reply, PRNIF_TS_MORE_DATA when
// its 128-byte chunk filled up and more is waiting, and PRNIF_TS_NO_DATA with no
// bytes only when nothing arrived within the reply time-out.
#pragma once

#include <cstdint>
#include <string>

namespace prnif {

uint32_t StatusFromErrno(int error);

// A short English description of a transport status, for messages and traces.
std::string DescribeTransportStatus(uint32_t status);

} // namespace prnif
