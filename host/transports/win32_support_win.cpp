// Win32 error codes as transport statuses and text, text conversions, and the
// process's one Winsock start-up.
#include "transports/win32_support.h"

// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <stdexcept>

#include "prnif/prnif.h"

namespace prnif {

// Gives the Windows transports their error handling: a stateless switch turns system error codes
// into transport statuses, and Win32ErrorText makes readable UTF-8 of them with the help of the
// text conversions. EnsureWinsock starts the socket library through a function-local static and
// reports a failed start with the same error text.
uint32_t StatusFromWin32Error(unsigned long error) {
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NETNAME_DELETED:
    case WSAECONNRESET:
    case WSAECONNABORTED:
    case WSAENOTCONN:
    case WSAESHUTDOWN:
    case WSAETIMEDOUT:
    case WSAEHOSTUNREACH:
    case WSAENETUNREACH:
    case WSAENETDOWN:
        return PRNIF_TS_CONNECTION_1;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_INVALID_HANDLE:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_DEVICE_REMOVED:
    case WSAENOTSOCK:
        return PRNIF_TS_CONNECTION_2;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case WSAENOBUFS:
        return PRNIF_TS_NO_MEMORY;
    case WSAEWOULDBLOCK:
    case ERROR_BUSY:
        return PRNIF_TS_WRITE_BUSY;
    case WSAEFAULT:
    case ERROR_INVALID_USER_BUFFER:
    case ERROR_NOACCESS:
        return PRNIF_TS_BAD_BUFFER;
    default:
        return PRNIF_TS_FAILURE;
    }
}

std::string Win32ErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, hence the cast of a pointer to a pointer; LocalFree must release it. Inserts are
    // ignored because there are no arguments to fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
    LocalFree(text);
    // System messages end in a full stop and a line break; without them the code can follow on the
    // same line, as in "Access is denied (error 5)".
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.' || message.back() == L' ')) {
        message.pop_back();
    }
    const std::string code = "error " + std::to_string(error);
    return message.empty() ? code : Utf8FromWide(message) + " (" + code + ")";
}

std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    // The size is passed explicitly, so the length counts no terminating zero and the string gets
    // none as content. The first call only measures, the second converts.
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
    return narrow;
}

namespace {

struct WinsockSession {
    // The constructor keeps the result instead of throwing, so a failed start is not tried again.
    WinsockSession() {
        WSADATA data;
        result = WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() {
        if (result == 0) {
            WSACleanup();
        }
    }
    int result = 0;
};

} // namespace

void EnsureWinsock() {
    // Initialised once even when several threads arrive together; after a failure each call throws
    // the same error.
    static const WinsockSession session;
    if (session.result != 0) {
        throw std::runtime_error("cannot start Winsock: " + Win32ErrorText(static_cast<unsigned long>(session.result)));
    }
}

} // namespace prnif
