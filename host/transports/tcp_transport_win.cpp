// Connecting to a printer's TCP port with Winsock: name resolution, a
// non-blocking connect bounded by a time-out, no Nagle delay, and a byte
// channel that waits with select().
#include "transports/tcp_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "transports/transport_status.h"
#include "transports/win32_support.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

timeval TimevalOf(Milliseconds wait) {
    const long long ms = std::max<long long>(0, wait.count());
    return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

// select() on one socket for reading or writing; >0 ready, 0 timed out,
// SOCKET_ERROR. `*failedSet`, when given, tells whether the socket came back in
// the exception set (how Winsock reports a refused connect).
int SelectOne(SOCKET socket, bool forWrite, Milliseconds wait, bool* failedSet = nullptr) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval limit = TimevalOf(wait);
    const int result = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &limit);
    if (failedSet != nullptr) {
        *failedSet = result > 0 && FD_ISSET(socket, &failed);
    }
    return result;
}

uint32_t LastSocketStatus() {
    return StatusFromWin32Error(static_cast<unsigned long>(WSAGetLastError()));
}

// A byte channel over a connected, non-blocking Winsock socket.
class CSocketChannel : public CByteChannel {
public:
    explicit CSocketChannel(SOCKET connected) : socket(connected) {}
    ~CSocketChannel() override { ::closesocket(socket); }
    CSocketChannel(const CSocketChannel&) = delete;
    CSocketChannel& operator=(const CSocketChannel&) = delete;

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        *ready = false;
        const int result = SelectOne(socket, false, timeout);
        if (result == SOCKET_ERROR) {
            return LastSocketStatus();
        }
        // A closed or failed connection is readable too: the read reports it.
        *ready = result > 0;
        return PRNIF_TS_OK;
    }

    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        *got = 0;
        if (capacity == 0) {
            return PRNIF_TS_OK;
        }
        const int wanted = static_cast<int>(std::min<size_t>(capacity, INT_MAX));
        const int result = ::recv(socket, reinterpret_cast<char*>(buffer), wanted, 0);
        if (result > 0) {
            *got = static_cast<size_t>(result);
            return PRNIF_TS_OK;
        }
        if (result == 0) {
            return PRNIF_TS_CONNECTION_1; // the printer closed the connection
        }
        return WSAGetLastError() == WSAEWOULDBLOCK ? PRNIF_TS_OK : LastSocketStatus();
    }

    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        *written = 0;
        const auto deadline = Clock::now() + timeout;
        while (*written < size) {
            const int chunk = static_cast<int>(std::min<size_t>(size - *written, INT_MAX));
            const int result = ::send(socket, reinterpret_cast<const char*>(data + *written), chunk, 0);
            if (result > 0) {
                *written += static_cast<size_t>(result);
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                return LastSocketStatus();
            }
            const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return PRNIF_TS_OK; // the caller sees a short count and answers busy
            }
            if (SelectOne(socket, true, left) == SOCKET_ERROR) {
                return LastSocketStatus();
            }
        }
        return PRNIF_TS_OK;
    }

    uint32_t LineStatus() override {
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
            return LastSocketStatus();
        }
        return error == 0 ? PRNIF_TS_OK : StatusFromWin32Error(static_cast<unsigned long>(error));
    }

    uint32_t DropInput() override {
        // Sockets have no flush: read and discard what is there.
        char scratch[512];
        for (int round = 0; round < 1024; ++round) {
            const int result = ::recv(socket, scratch, sizeof scratch, 0);
            if (result > 0) {
                continue;
            }
            if (result == 0) {
                return PRNIF_TS_CONNECTION_1;
            }
            break;
        }
        return PRNIF_TS_OK;
    }

private:
    SOCKET socket;
};

// How often a connect in progress looks at the stop flag.
constexpr Milliseconds kInterruptSlice{20};

// One connect attempt to one resolved address; INVALID_SOCKET with *error set
// on failure (WSAEINTR when `interrupt` was set while it waited).
SOCKET ConnectOne(const addrinfo& entry, Milliseconds timeout, const std::atomic<bool>* interrupt, int* error) {
    const SOCKET socket = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (socket == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (::connect(socket, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) == 0) {
        return socket;
    }
    *error = WSAGetLastError();
    if (*error == WSAEWOULDBLOCK) {
        bool failed = false;
        const auto deadline = Clock::now() + timeout;
        int result = 0;
        bool interrupted = false;
        for (;;) {
            interrupted = interrupt != nullptr && interrupt->load();
            const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
            if (interrupted || left.count() <= 0) {
                result = 0;
                break;
            }
            result = SelectOne(socket, true, interrupt != nullptr ? std::min(left, kInterruptSlice) : left, &failed);
            if (result != 0) {
                break;
            }
        }
        if (interrupted) {
            *error = WSAEINTR;
        } else if (result == 0) {
            *error = WSAETIMEDOUT;
        } else if (result == SOCKET_ERROR) {
            *error = WSAGetLastError();
        } else {
            // Winsock reports a refused connection in the exception set.
            int soError = 0;
            int length = sizeof soError;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            *error = failed && soError == 0 ? WSAECONNREFUSED : soError;
        }
    }
    if (*error != 0) {
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

} // namespace

std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout, ReadTiming timing,
                                             const std::atomic<bool>* interrupt) {
    const std::string where = FormatTransportAddress(address);
    EnsureWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw CConnectError(CConnectError::Kind::Other,
                            where + ": cannot resolve host: " + Win32ErrorText(static_cast<unsigned long>(error)));
    }
    SOCKET socket = INVALID_SOCKET;
    int lastError = 0;
    for (const addrinfo* entry = found; entry != nullptr && socket == INVALID_SOCKET && lastError != WSAEINTR;
         entry = entry->ai_next) {
        socket = ConnectOne(*entry, connectTimeout, interrupt, &lastError);
    }
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) {
        const std::string reason = lastError == WSAETIMEDOUT
                                       ? "no answer within " + std::to_string(connectTimeout.count()) + " ms"
                                   : lastError == WSAEINTR ? "stopped while connecting"
                                                           : Win32ErrorText(static_cast<unsigned long>(lastError));
        // A sweep counts refused and silent addresses apart from the rest.
        const CConnectError::Kind kind = lastError == WSAECONNREFUSED ? CConnectError::Kind::Refused
                                         : lastError == WSAETIMEDOUT  ? CConnectError::Kind::TimedOut
                                         : lastError == WSAEMFILE || lastError == WSAENOBUFS
                                             ? CConnectError::Kind::NoDescriptor
                                             : CConnectError::Kind::Other;
        throw CConnectError(kind, where + ": cannot connect: " + reason);
    }
    const BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::make_unique<CStreamTransport>(std::make_unique<CSocketChannel>(socket), timing, where);
}

} // namespace prnif
