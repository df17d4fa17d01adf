// The serving loop behind `prnif sim --listen` on Windows, with Winsock.
// Windows has no pseudo-terminals: `prnif sim --pty` is refused there.
#include "sim/sim_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace prnif::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How often the loops look at the stop flag while nothing happens.
constexpr int kIdlePollMs = 50;

std::string SocketErrorText(int error) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return (message.empty() ? "error" : message) + " (" + std::to_string(error) + ")";
}

// Winsock, started once for the process.
void StartWinsock() {
    static const int started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    if (started != 0) {
        throw std::runtime_error("cannot start Winsock: " + SocketErrorText(started));
    }
}

// Waits until `socket` can be read (or written) for at most `ms`; >0 ready.
int WaitSocket(SOCKET socket, bool forWrite, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    return ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, nullptr, &limit);
}

// Closes every client waiting on `listener`, before a byte is written to it,
// so that none takes anything for a printer's reply.
void RefusePending(SOCKET listener, const std::function<void(const std::string&)>& note) {
    while (WaitSocket(listener, false, 0) > 0) {
        const SOCKET other = ::accept(listener, nullptr, nullptr);
        if (other == INVALID_SOCKET) {
            return;
        }
        if (note) {
            note("refused a second client: serving another one");
        }
        ::closesocket(other);
    }
}

// Sends as much of `queue` as the non-blocking socket takes now and drops it
// from the queue; false when the client is gone or the send failed.
bool SendSome(SOCKET socket, Bytes& queue) {
    size_t done = 0;
    while (done < queue.size()) {
        const int result = ::send(socket, reinterpret_cast<const char*>(queue.data() + done),
                                  static_cast<int>(std::min<size_t>(queue.size() - done, 1 << 20)), 0);
        if (result > 0) {
            done += static_cast<size_t>(result);
        } else if (WSAGetLastError() == WSAEWOULDBLOCK) {
            break;
        } else {
            return false;
        }
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
    return true;
}

// Waits until `socket` can be read, or written when `wantWrite`, for at most
// `ms`; SOCKET_ERROR, or the number of ready sets (0: timed out).
int WaitClient(SOCKET socket, bool wantWrite, int ms, bool* readable) {
    fd_set reads;
    FD_ZERO(&reads);
    FD_SET(socket, &reads);
    fd_set writes;
    FD_ZERO(&writes);
    FD_SET(socket, &writes);
    timeval limit{ms / 1000, (ms % 1000) * 1000};
    const int result = ::select(0, &reads, wantWrite ? &writes : nullptr, nullptr, &limit);
    *readable = result > 0 && FD_ISSET(socket, &reads);
    return result;
}

// One client's conversation: what it writes goes to the printer, the printer's
// replies go back as they fall due, until the client leaves or `stop` is set.
// Replies are sent without blocking; what the client does not take yet waits
// in a queue, and a client with more than kMaxClientBacklogBytes waiting is
// dropped. A client silent for `idleTimeoutMs` (> 0) is dropped; others that
// connect meanwhile on `listener` are refused.
void ServeClient(SOCKET client, CSimulatedPrinter& printer, const std::atomic<bool>& stop, int idleTimeoutMs,
                 SOCKET listener, const std::function<void(const std::string&)>& note) {
    uint8_t buffer[4096];
    auto lastHeard = Clock::now();
    Bytes unsent; // replies the client has not taken yet
    u_long nonBlocking = 1;
    ::ioctlsocket(client, FIONBIO, &nonBlocking);
    while (!stop.load()) {
        if (idleTimeoutMs > 0 && Clock::now() - lastHeard >= std::chrono::milliseconds(idleTimeoutMs)) {
            if (note) {
                note("client sent nothing for " + std::to_string(idleTimeoutMs) + " ms: disconnected");
            }
            return;
        }
        if (const size_t backlog = unsent.size() + printer.PendingOutputBytes(); backlog > kMaxClientBacklogBytes) {
            if (note) {
                note("client reads none of its replies (" + std::to_string(backlog) + " bytes waiting): disconnected");
            }
            printer.StartConnection();
            return;
        }
        RefusePending(listener, note);
        int timeout = kIdlePollMs;
        if (const auto due = printer.NextOutputDue()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, kIdlePollMs));
        }
        bool readable = false;
        const int ready = WaitClient(client, !unsent.empty(), timeout, &readable);
        if (ready == SOCKET_ERROR) {
            return;
        }
        if (readable) {
            const int got = ::recv(client, reinterpret_cast<char*>(buffer), sizeof buffer, 0);
            if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) {
                return; // the client closed the connection, or it broke
            }
            if (got > 0) {
                lastHeard = Clock::now();
                printer.Feed(buffer, static_cast<size_t>(got));
            }
        }
        const Bytes output = printer.TakeOutput();
        unsent.insert(unsent.end(), output.begin(), output.end());
        if (!unsent.empty() && !SendSome(client, unsent)) {
            return;
        }
    }
}

} // namespace

CSimTcpServer::CSimTcpServer(const std::string& host, uint16_t port) {
    StartWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (const int error = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &found); error != 0) {
        throw std::runtime_error("cannot listen on " + host + ": " + SocketErrorText(error) +
                                 " (give a numeric address such as 127.0.0.1)");
    }
    const SOCKET socket = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // Exclusive use: on Windows SO_REUSEADDR would let a second server take the port.
    const BOOL one = TRUE;
    if (socket != INVALID_SOCKET) {
        ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    }
    if (socket == INVALID_SOCKET || ::bind(socket, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0 ||
        ::listen(socket, SOMAXCONN) != 0) {
        const std::string reason = SocketErrorText(WSAGetLastError());
        ::freeaddrinfo(found);
        if (socket != INVALID_SOCKET) {
            ::closesocket(socket);
        }
        throw std::runtime_error("cannot listen on " + host + ":" + portText + ": " + reason);
    }
    ::freeaddrinfo(found);
    listener = static_cast<std::intptr_t>(socket);
    sockaddr_storage bound{};
    int length = sizeof bound;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

CSimTcpServer::~CSimTcpServer() {
    if (listener != -1) {
        ::closesocket(static_cast<SOCKET>(listener));
    }
}

void CSimTcpServer::Run(CSimulatedPrinter& printer, const std::atomic<bool>& stop,
                        const std::function<void(const std::string&)>& note, int idleTimeoutMs) {
    const SOCKET socket = static_cast<SOCKET>(listener);
    while (!stop.load()) {
        if (WaitSocket(socket, false, kIdlePollMs) <= 0) {
            continue;
        }
        const SOCKET client = ::accept(socket, nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            continue;
        }
        const BOOL one = TRUE;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kClientSendBufferBytes),
                     sizeof kClientSendBufferBytes);
        if (note) {
            note("client connected");
        }
        // A new connection starts with no replies left over from the last one.
        printer.StartConnection();
        ServeClient(client, printer, stop, idleTimeoutMs, socket, note);
        ::closesocket(client);
        if (note) {
            note("client disconnected");
        }
    }
}

// The constructor refuses, so no pseudo-terminal server ever runs on Windows;
// the members below exist for the callers that are built on every platform.
CSimPtyServer::CSimPtyServer() {
    throw std::runtime_error("Windows has no pseudo-terminals: serve the simulated printer with --listen tcp:PORT, or "
                             "pair two virtual COM ports");
}

CSimPtyServer::~CSimPtyServer() = default;

void CSimPtyServer::Run(CSimulatedPrinter&, const std::atomic<bool>&) {}

void CSimPtyServer::RunAtRate(CSimulatedPrinter&, int, const std::atomic<bool>&, bool,
                              const std::function<void(const std::string&)>&) {}

int CSimPtyServer::ClientRate() const {
    return 0;
}

} // namespace prnif::sim
