// Connecting to a printer's TCP port: name resolution, a non-blocking connect
// bounded by a time-out, and no Nagle delay for the short commands.
#include "transports/tcp_transport.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>

#include "transports/fd_channel.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// How often a connect in progress looks at the stop flag (also the longest
// wait of ConnectMany between two looks).
constexpr Milliseconds kInterruptSlice{20};

// One connect attempt to one resolved address; returns the socket or -1 with
// errno set (EINTR when `interrupt` was set while it waited).
int ConnectOne(const addrinfo& entry, Milliseconds timeout, const std::atomic<bool>* interrupt) {
    // The socket is non-blocking from the start, so connect() below returns at once and poll()
    // alone bounds the wait.
    const int fd = ::socket(entry.ai_family, entry.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, entry.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, entry.ai_addr, entry.ai_addrlen) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS) {
        // close() may overwrite errno, from which the caller reads the connect's own reason, so
        // the value is kept and put back.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    // Fixed once, so that all the short waits below share one time-out instead of each starting a
    // new one.
    const Clock::time_point deadline = Clock::now() + timeout;
    int result = 0;
    bool interrupted = false;
    for (;;) {
        interrupted = interrupt != nullptr && interrupt->load();
        const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
        // The cast to milliseconds rounds down: with 0.6 ms left the count is 0 and the attempt
        // ends as timed out. The test also keeps a negative wait, which means forever, away from
        // poll().
        if (interrupted || left.count() <= 0) {
            result = 0;
            break;
        }
        // With 150 ms left, poll() gets 20 ms when there is a flag to look at and the full 150 ms
        // when there is none.
        const Milliseconds wait = interrupt != nullptr ? std::min(left, kInterruptSlice) : left;
        result = ::poll(&waiting, 1, static_cast<int>(wait.count()));
        // A wait cut short by a signal (EINTR) or by the end of its slice goes round again with
        // the remaining time worked out anew.
        if (result > 0 || (result < 0 && errno != EINTR)) {
            break;
        }
    }
    int error = 0;
    // Tested first, because an interrupted wait also leaves result at 0 and would otherwise pass
    // for a time-out.
    if (interrupted) {
        error = EINTR;
    } else if (result == 0) {
        error = ETIMEDOUT;
    } else if (result < 0) {
        error = errno;
    } else {
        // Writable only means that the connect has ended; SO_ERROR is 0 if it succeeded and holds
        // its errno value if not.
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

// EMFILE is the process's own limit on descriptors and ENFILE the whole system's; ConnectMany
// treats both as a shortage that may pass. Codes not listed, such as EHOSTUNREACH, become Other.
CConnectError::Kind KindOf(int error) {
    return error == ECONNREFUSED                ? CConnectError::Kind::Refused
           : error == ETIMEDOUT                 ? CConnectError::Kind::TimedOut
           : error == EMFILE || error == ENFILE ? CConnectError::Kind::NoDescriptor
                                                : CConnectError::Kind::Other;
}

// A numeric host as a socket address; false for a name.
bool NumericAddress(const TcpAddress& address, sockaddr_storage* out, socklen_t* length) {
    *out = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    // inet_pton returns 1 only for a complete numeric address, so "::1" goes on to the IPv6 try
    // and a host name to the false at the end. No lookup, which could block every other connect,
    // is made here.
    if (::inet_pton(AF_INET, address.host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        *length = sizeof *v4;
        return true;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
    if (::inet_pton(AF_INET6, address.host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        *length = sizeof *v6;
        return true;
    }
    return false;
}

std::unique_ptr<CStreamTransport> ConnectedTransport(int fd, const TcpAddress& address, ReadTiming timing) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return std::make_unique<CStreamTransport>(std::make_unique<CFdChannel>(fd, CFdChannel::Kind::Socket), timing,
                                              FormatTransportAddress(address));
}

} // namespace

// Each round first starts connects up to the limit, then waits briefly on all of them, hands out
// those that ended and last drops those past their deadline. Everything runs on the calling
// thread, so a slow `done` or `addressAt` holds up the whole round.
void ConnectMany(size_t count, const std::function<TcpAddress(size_t)>& addressAt, Milliseconds timeout,
                 ReadTiming timing, size_t inFlight, const std::atomic<bool>* stop,
                 const std::function<void(ConnectOutcome)>& done) {
    const int poller = ::epoll_create1(EPOLL_CLOEXEC);
    if (poller < 0) {
        // A plain runtime_error, since no single address is at fault; `done` has not been called
        // for any address yet.
        throw std::runtime_error(std::string("cannot wait on sockets: ") + std::strerror(errno));
    }
    struct Pending {
        size_t index;
        TcpAddress address;
    };
    std::unordered_map<int, Pending> pending; // by socket
    // Every connect has the same time-out and they begin in order, so their
    // deadlines come in the order they were started.
    struct Due {
        Clock::time_point deadline;
        int fd;
        // Tells whether the descriptor still belongs to the connect that this deadline was set
        // for.
        size_t index;
    };
    std::deque<Due> deadlines;
    // Holds one index at most, because the filling loop ends as soon as it puts one back.
    std::deque<size_t> waiting; // addresses that found no socket free
    size_t next = 0;
    // An inFlight of 0 counts as 1; with a limit of 0 no connect would ever begin and the loop
    // would not end.
    size_t limit = std::max<size_t>(1, inFlight);
    const auto fail = [&](size_t index, CConnectError::Kind kind) {
        ConnectOutcome outcome;
        outcome.index = index;
        outcome.failure = kind;
        done(std::move(outcome));
    };
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    // One round takes up to 256 events; sockets beyond that stay ready and are reported by a later
    // wait, unless their deadline passes first.
    epoll_event events[256];
    while (!stopped()) {
        // The flag is looked at for every address, because those that fail or connect at once
        // never fill `pending`, and a long run of them would otherwise go on after a stop.
        while (pending.size() < limit && (!waiting.empty() || next < count) && !stopped()) {
            const size_t index = waiting.empty() ? next++ : waiting.front();
            if (!waiting.empty()) {
                waiting.pop_front();
            }
            // An address that was put back is asked for again here, so addressAt must give the
            // same answer for the same index.
            const TcpAddress address = addressAt(index);
            sockaddr_storage to{};
            socklen_t length = 0;
            if (!NumericAddress(address, &to, &length)) {
                fail(index, CConnectError::Kind::Other);
                continue;
            }
            const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) {
                // Waiting makes sense only while a connect is in flight whose end can free a
                // descriptor; with none, the shortage is reported as NoDescriptor.
                if ((errno == EMFILE || errno == ENFILE) && !pending.empty()) {
                    // Keep in flight what fits; this address waits for a socket.
                    waiting.push_front(index);
                    // With a limit of 500 and 200 connects in flight when the sockets run out, the
                    // limit becomes 200 and stays there for the rest of the call. It cannot reach
                    // 0, as `pending` is not empty here.
                    limit = pending.size();
                    break;
                }
                fail(index, KindOf(errno));
                continue;
            }
            if (::connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0) {
                // A non-null transport marks success; `failure` has no meaning then and must not
                // be read.
                done(ConnectOutcome{index, ConnectedTransport(fd, address, timing), CConnectError::Kind::Other});
                continue;
            }
            if (errno != EINPROGRESS) {
                const int error = errno;
                ::close(fd);
                fail(index, KindOf(error));
                continue;
            }
            epoll_event watch{};
            // EPOLLERR and EPOLLHUP are reported without being asked for, so a failed connect ends
            // the wait too.
            watch.events = EPOLLOUT;
            watch.data.fd = fd;
            ::epoll_ctl(poller, EPOLL_CTL_ADD, fd, &watch);
            pending[fd] = Pending{index, address};
            deadlines.push_back(Due{Clock::now() + timeout, fd, index});
        }
        if (pending.empty() && waiting.empty() && next >= count) {
            break;
        }
        int wait = static_cast<int>(kInterruptSlice.count());
        if (!deadlines.empty()) {
            const auto left = std::chrono::duration_cast<Milliseconds>(deadlines.front().deadline - Clock::now());
            // The 1 makes up for rounding down: 4.7 ms left gives 4 + 1 = 5, so the wait does not
            // end just short of the deadline and spin. A deadline already past gives 0.
            wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, kInterruptSlice.count()));
        }
        // On failure, a signal for instance, `ready` is -1: the event loop is skipped and the
        // deadlines are still checked.
        const int ready = ::epoll_wait(poller, events, 256, wait);
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            const auto found = pending.find(fd);
            if (found == pending.end()) {
                continue;
            }
            int error = 0;
            socklen_t size = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
                error = errno;
            }
            ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
            // Copied out, because erase() invalidates `found` while the address is still needed
            // below.
            const Pending ended = found->second;
            pending.erase(found);
            if (error == 0) {
                done(ConnectOutcome{ended.index, ConnectedTransport(fd, ended.address, timing), {}});
            } else {
                ::close(fd);
                fail(ended.index, KindOf(error));
            }
        }
        // Checked after the events, so a connect reported in the same round as its deadline counts
        // as connected.
        const auto now = Clock::now();
        while (!deadlines.empty() && deadlines.front().deadline <= now) {
            const Due due = deadlines.front();
            deadlines.pop_front();
            const auto found = pending.find(due.fd);
            // If descriptor 7 served address 3, was closed and now serves address 40, the old
            // entry {7, 3} must not end the connect to 40.
            if (found == pending.end() || found->second.index != due.index) {
                continue; // ended already; the descriptor may serve another address now
            }
            ::epoll_ctl(poller, EPOLL_CTL_DEL, due.fd, nullptr);
            ::close(due.fd);
            pending.erase(found);
            fail(due.index, CConnectError::Kind::TimedOut);
        }
    }
    // Entries are left here only after a stop; a normal end requires an empty map.
    for (const auto& [fd, unused] : pending) {
        ::close(fd);
    }
    ::close(poller);
}

std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout, ReadTiming timing,
                                             const std::atomic<bool>* interrupt) {
    const std::string where = FormatTransportAddress(address);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo would list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw CConnectError(CConnectError::Kind::Other, where + ": cannot resolve host: " + ::gai_strerror(error));
    }
    int fd = -1;
    int lastError = 0;
    // Addresses are tried in the resolver's order, each with the full time-out, until one
    // connects. EINTR means that the flag was set, so the remaining ones are not tried.
    for (const addrinfo* entry = found; entry != nullptr && fd < 0 && lastError != EINTR; entry = entry->ai_next) {
        fd = ConnectOne(*entry, connectTimeout, interrupt);
        if (fd < 0) {
            // Taken at once, before freeaddrinfo() or another call can change errno. The error of
            // the last address tried is the one reported.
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
