// Windows-only helpers of the transports: Win32 and Winsock error codes as
// transport statuses and readable text, UTF-8 and UTF-16 conversions, and
// Winsock started once per process. Included only by the *_win.cpp files.
#pragma once

#include <cstdint>
#include <string>

namespace prnif {

// The Win32 and Winsock counterpart of the errno table in transport_status.h:
//   ERROR_BROKEN_PIPE ERROR_NETNAME_DELETED WSAECONNRESET WSAECONNABORTED    0x80000001
//   WSAENOTCONN WSAESHUTDOWN WSAETIMEDOUT WSAEHOSTUNREACH WSAENETUNREACH
//   WSAENETDOWN
//   ERROR_FILE_NOT_FOUND ERROR_PATH_NOT_FOUND ERROR_DEVICE_NOT_CONNECTED     0x80000002
//   ERROR_DEV_NOT_EXIST ERROR_INVALID_HANDLE ERROR_BAD_COMMAND
//   ERROR_ACCESS_DENIED ERROR_GEN_FAILURE ERROR_DEVICE_REMOVED WSAENOTSOCK
//   ERROR_NOT_ENOUGH_MEMORY ERROR_OUTOFMEMORY WSAENOBUFS                     0x80000004
//   WSAEWOULDBLOCK ERROR_BUSY                                                0x80000007
//   WSAEFAULT ERROR_INVALID_USER_BUFFER ERROR_NOACCESS                       0x8000000C
//   anything else                                                            0x80000000
// A USB serial adapter pulled out makes the port answer ERROR_ACCESS_DENIED or
// ERROR_BAD_COMMAND: the device is gone.
uint32_t StatusFromWin32Error(unsigned long error);

// The system's message for a Win32 or Winsock error code, in UTF-8.
std::string Win32ErrorText(unsigned long error);

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);

// Starts Winsock on first use (once per process); throws std::runtime_error
// when it cannot be started.
void EnsureWinsock();

} // namespace prnif
