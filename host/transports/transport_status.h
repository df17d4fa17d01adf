// How the prnif transports report system errors to the library: one table from
// errno values to transport statuses, shared by the serial, TCP and device transports.
//
//   errno                                              status        library result
//   EPIPE ECONNRESET ECONNABORTED ENOTCONN ESHUTDOWN   0x80000001    -60 (connection lost)
//   ETIMEDOUT EHOSTUNREACH ENETUNREACH ENETDOWN, end of stream
//   ENODEV ENXIO EIO EBADF ENOENT                      0x80000002    -60 (device gone)
//   ENOMEM ENOBUFS                                     0x80000004    -45
//   EAGAIN EWOULDBLOCK EBUSY, a write not taken in     0x80000007    retried by the library, then -50
//   time
//   EFAULT, a null buffer or count                     0x8000000C    -5000
//   anything else                                      0x80000000    -9999
//
// Read answers 0 with the bytes of a reply, 0x8000000D when its 128-byte chunk
// filled up and more is waiting, and 0x80000003 with no bytes only when nothing
// arrived within the reply time-out.
#pragma once

#include <cstdint>
#include <string>

namespace prnif {

uint32_t StatusFromErrno(int error);

// A short English description of a transport status, for messages and traces.
std::string DescribeTransportStatus(uint32_t status);

} // namespace prnif
