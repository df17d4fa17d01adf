// The socket calls of `prnif serve` on POSIX systems: epoll waits, an eventfd
// wakes it.
#include "web/web_sockets.h"

#include "web/request_guard.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_set>

namespace prnif::web {

// Gives a single-threaded event loop sockets that never make it wait. The listener and the
// connections accepted from it are non-blocking, and sends and receives return a count or a code
// at once. CSocketPoller tells when a call is worth trying again. It keeps its own set of watched
// descriptors to choose between adding and modifying in epoll. A socket must therefore be
// forgotten before it is closed, or a later one with the same number would be taken for known.
socket_t ListenExclusively(const std::string& host, int port, const std::string& where, int& bound) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST accepts only a written-out address and asks no name service, so "localhost"
    // fails here.
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
        throw CListenError("cannot listen on " + where + ": not an address of this machine");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw CListenError("cannot listen on " + where + ": " + std::strerror(errno));
    }
    // Never returns: it closes the descriptor and throws, so the code after a call to it runs only
    // on success. The reason is built before the close, which could change errno.
    const auto fail = [fd, &where](const std::string& why) {
        ::close(fd);
        throw CListenError("cannot listen on " + where + ": " + why);
    };
    // SO_REUSEADDR lets a restarted server bind past the old one's closing
    // connections; without SO_REUSEPORT a port another server listens on is
    // refused instead of shared.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (found->ai_family == AF_INET6) {
        const int off = 0; // "::" takes IPv4 too
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
        const int error = errno;
        fail(error == EADDRINUSE ? "the port is in use (another server listens on it)" : std::strerror(error));
    }
    if (::listen(fd, 512) != 0) {
        fail(std::strerror(errno));
    }
    // With port 0 the system picks the port at bind, so the number is read back from the socket.
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    // Ports are kept in network byte order: 8080 is 0x1F90, which a little-endian machine would
    // read as 0x901F, 36895, without ntohs.
    bound = ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port
                                                : reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return fd;
}

socket_t AcceptConnection(socket_t listener, sockaddr_storage& peer, bool& outOfDescriptors) {
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        // Written only when accept fails. With no connection waiting, errno is EAGAIN and the flag
        // becomes false.
        outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        return INVALID_SOCKET;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

long SendSome(socket_t socket, const char* data, size_t size) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error; otherwise SIGPIPE would
        // by default end the process.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        // A signal interrupted the call before anything was sent, so it is simply tried again.
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long ReceiveSome(socket_t socket, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::recv(socket, data, size, MSG_DONTWAIT);
        if (n >= 0) {
            // 0 means the peer's end here, which is why an empty socket needs a value of its own,
            // kWouldBlock.
            return static_cast<long>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? kWouldBlock : -1;
    }
}

// Closes only the sending half; the descriptor can still receive and stays open until CloseSocket.
void EndSending(socket_t socket) {
    ::shutdown(socket, SHUT_WR);
}

void CloseSocket(socket_t socket) {
    ::close(socket);
}

// Returns each address once as text, IPv6 ones only when `v6` is set, and an empty list if the
// system gives none.
std::vector<std::string> InterfaceAddresses(bool v6) {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (entry->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        if (entry->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        } else if (v6 && entry->ifa_addr->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                        sizeof text);
        } else {
            continue;
        }
        if (std::find(found.begin(), found.end(), text) == found.end()) {
            found.emplace_back(text);
        }
    }
    ::freeifaddrs(list);
    return found;
}

struct CSocketPoller::Impl {
    int epollFd = -1;
    int wakeFd = -1;
    std::unordered_set<int> watched;
    // Refilled by each Wait, so the reference Wait returns holds its contents only until the next
    // call.
    std::vector<SocketEvent> events;
};

namespace {
// Marks the eventfd among the events; no watched socket may use this id, or its events would be
// taken for a wake.
constexpr uint64_t kWakeMark = ~uint64_t{0};
}

CSocketPoller::CSocketPoller() : impl(std::make_unique<Impl>()) {
    impl->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    impl->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The destructor does not run when a constructor throws, so whichever descriptor was opened is
    // closed here.
    if (impl->epollFd < 0 || impl->wakeFd < 0) {
        const std::string why = std::strerror(errno);
        if (impl->epollFd >= 0) {
            ::close(impl->epollFd);
        }
        if (impl->wakeFd >= 0) {
            ::close(impl->wakeFd);
        }
        throw CListenError("cannot wait on sockets: " + why);
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeMark;
    ::epoll_ctl(impl->epollFd, EPOLL_CTL_ADD, impl->wakeFd, &event);
}

CSocketPoller::~CSocketPoller() {
    ::close(impl->epollFd);
    ::close(impl->wakeFd);
}

void CSocketPoller::Watch(socket_t socket, uint64_t id, bool read, bool write) {
    epoll_event event{};
    // With neither asked for, the socket stays registered and epoll still reports its errors and
    // hang-ups.
    event.events = (read ? EPOLLIN | EPOLLRDHUP : 0u) | (write ? EPOLLOUT : 0u);
    event.data.u64 = id;
    const bool known = impl->watched.count(socket) > 0;
    ::epoll_ctl(impl->epollFd, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, socket, &event);
    impl->watched.insert(socket);
}

void CSocketPoller::Forget(socket_t socket) {
    if (impl->watched.erase(socket) > 0) {
        ::epoll_ctl(impl->epollFd, EPOLL_CTL_DEL, socket, nullptr);
    }
}

const std::vector<SocketEvent>& CSocketPoller::Wait(std::chrono::milliseconds wait) {
    // At most 128 events a call. The watch is level-triggered, so sockets left over are still
    // ready at the next Wait.
    epoll_event ready[128];
    impl->events.clear();
    // On a timeout n is 0 and on a failure, such as an interrupting signal, -1; either way the
    // loop is skipped and the list is empty.
    const int n = ::epoll_wait(impl->epollFd, ready, 128, static_cast<int>(wait.count()));
    for (int i = 0; i < n; ++i) {
        if (ready[i].data.u64 == kWakeMark) {
            uint64_t count = 0;
            // One read sets the counter back to zero, however many Wakes came before. Without it
            // the eventfd would stay readable and every later Wait would return at once.
            [[maybe_unused]] const ssize_t got = ::read(impl->wakeFd, &count, sizeof count);
            continue;
        }
        const uint32_t what = ready[i].events;
        // An error or hang-up sets both flags, even on a socket watched only for reading, so
        // whichever call comes next meets the failure.
        impl->events.push_back(SocketEvent{ready[i].data.u64,
                                           (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0,
                                           (what & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0});
    }
    return impl->events;
}

// The counter keeps the wake until it is read, so a Wake that comes before Wait makes that Wait
// return at once.
void CSocketPoller::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl->wakeFd, &one, sizeof one);
}

} // namespace prnif::web
