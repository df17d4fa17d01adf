// Connecting to a printer's TCP port: name resolution, a non-blocking connect
// bounded by a time-out, and no Nagle delay for the short commands.
#include "transports/tcp_transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

#include "transports/fd_channel.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connect in progress looks at the stop flag.
constexpr Milliseconds kInterruptSlice{20};

// One connect attempt to one resolved address; returns the socket or -1 with
// errno set (EINTR when `interrupt` was set while it waited).
int ConnectOne(const addrinfo& entry, Milliseconds timeout, const std::atomic<bool>* interrupt) {
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, entry.ai_addr, entry.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    const Clock::time_point deadline = Clock::now() + timeout;
    int result = 0;
    bool interrupted = false;
    for (;;) {
        interrupted = interrupt != nullptr && interrupt->load();
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        if (interrupted || left.count() <= 0) {
            result = 0;
            break;
        }
        const Milliseconds wait = interrupt != nullptr ? std::min(left, kInterruptSlice) : left;
        result = ::poll(&waiting, 1, static_cast<int>(wait.count()));
        if (result > 0 || (result < 0 && errno != EINTR)) {
            break;
        }
    }
    int error = 0;
    if (interrupted) {
        error = EINTR;
    } else if (result == 0) {
        error = ETIMEDOUT;
    } else if (result < 0) {
        error = errno;
    } else {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout, ReadTiming timing,
                                             const std::atomic<bool>* interrupt) {
    const std::string where = FormatTransportAddress(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw CConnectError(CConnectError::Kind::Other, where + ": cannot resolve host: " + ::gai_strerror(error));
    }
    int fd = -1;
    int lastError = 0;
    for (const addrinfo* entry = found; entry != nullptr && fd < 0 && lastError != EINTR; entry = entry->ai_next) {
        fd = ConnectOne(*entry, connectTimeout, interrupt);
        if (fd < 0) {
            lastError = errno;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        const std::string reason = lastError == ETIMEDOUT
                                       ? "no answer within " + std::to_string(connectTimeout.count()) + " ms"
                                   : lastError == EINTR ? "stopped while connecting"
                                                        : std::strerror(lastError);
        const CConnectError::Kind kind = lastError == ECONNREFUSED ? CConnectError::Kind::Refused
                                         : lastError == ETIMEDOUT  ? CConnectError::Kind::TimedOut
                                         : lastError == EMFILE || lastError == ENFILE
                                             ? CConnectError::Kind::NoDescriptor
                                             : CConnectError::Kind::Other;
        throw CConnectError(kind, where + ": cannot connect: " + reason);
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<CStreamTransport>(std::make_unique<CFdChannel>(fd, CFdChannel::Kind::Socket), timing,
                                              where);
}

} // namespace prnif
