// The serving loops behind `prnif sim --listen` and `prnif sim --pty`.
#include "sim/sim_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace prnif::sim {
namespace {

using Clock = std::chrono::steady_clock;

// How often the loops look at the stop flag while nothing happens.
constexpr int kIdlePollMs = 50;

// A timer wait ends late by the time an idle processor takes to wake (some
// 50 to 110 µs in a virtual machine, with the timer slack at its least), so a
// reply would leave that much after its delay, every exchange. The wait for a
// due reply therefore ends this long before it, and the rest is spent awake.
// It costs at most this much processor time per delayed reply, and nothing
// when replies are not delayed.
constexpr std::chrono::microseconds kReplySpinLead{150};

void SpinUntil(Clock::time_point due) {
    while (Clock::now() < due) {
    }
}

// Reads what is there; on a socket with receive times, `receivedAt` is when
// the bytes read reached the machine, on the steady clock.
ssize_t ReadStamped(int fd, uint8_t* buffer, size_t size, bool stamped, std::optional<Clock::time_point>& receivedAt) {
    if (!stamped) {
        return ::read(fd, buffer, size);
    }
    iovec part{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, 0);
    if (got <= 0) {
        return got;
    }
    for (cmsghdr* entry = CMSG_FIRSTHDR(&message); entry != nullptr; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level == SOL_SOCKET && entry->cmsg_type == SCM_TIMESTAMPNS) {
            timespec when{};
            std::memcpy(&when, CMSG_DATA(entry), sizeof when);
            // The stamp is wall-clock time: its age now, on the steady clock.
            const auto arrived =
                std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec)));
            const auto age = std::chrono::system_clock::now() - arrived;
            // A wall clock set back or forth meanwhile gives no usable age.
            if (age >= std::chrono::nanoseconds(0) && age < std::chrono::seconds(1)) {
                receivedAt = Clock::now() - std::chrono::duration_cast<Clock::duration>(age);
            }
        }
    }
    return got;
}

// Writes as much of `queue` as `fd` takes now, without waiting, and drops it
// from the queue; false when the peer is gone or the write failed.
bool WriteSome(int fd, Bytes& queue) {
    size_t done = 0;
    while (done < queue.size()) {
        // send() keeps a vanished client from raising SIGPIPE; a terminal is no socket.
        ssize_t result = ::send(fd, queue.data() + done, queue.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (result < 0 && errno == ENOTSOCK) {
            result = ::write(fd, queue.data() + done, queue.size() - done); // the descriptor is non-blocking
        }
        if (result > 0) {
            done += static_cast<size_t>(result);
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            return false;
        }
    }
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(done));
    return true;
}

} // namespace

bool ServePrinterStream(int fd, CSimulatedPrinter& printer, const std::atomic<bool>& stop, int idleTimeoutMs,
                        int refuseFrom, const std::function<void(const std::string&)>& note) {
    uint8_t buffer[4096];
    auto lastHeard = Clock::now();
    // The thread's timers as exact as the kernel makes them: by default a wait
    // may end up to 50 µs late, which a reply delayed to the microsecond
    // would show in every exchange.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    // Replies the peer has not taken yet; the descriptor never blocks a write.
    Bytes unsent;
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && !(flags & O_NONBLOCK)) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
    // A socket tells when each command's bytes arrived, so a reply delay counts
    // from then and not from this thread's wake-up; a terminal cannot.
    const int one = 1;
    const bool stamped = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
    while (!stop.load()) {
        if (idleTimeoutMs > 0 && Clock::now() - lastHeard >= std::chrono::milliseconds(idleTimeoutMs)) {
            if (note) {
                note("client sent nothing for " + std::to_string(idleTimeoutMs) + " ms: disconnected");
            }
            return true;
        }
        if (const size_t backlog = unsent.size() + printer.PendingOutputBytes(); backlog > kMaxClientBacklogBytes) {
            if (note) {
                note("client reads none of its replies (" + std::to_string(backlog) + " bytes waiting): disconnected");
            }
            printer.StartConnection();
            return true;
        }
        // Waits to the nanosecond until the next reply is due: a wait in whole
        // milliseconds would wake early and spin through the remainder, which
        // with many printers served at once costs whole cores.
        std::chrono::nanoseconds wait = std::chrono::milliseconds(kIdlePollMs);
        if (const auto due = printer.NextOutputDue()) {
            wait = std::clamp<std::chrono::nanoseconds>(*due - Clock::now(), std::chrono::nanoseconds(0), wait);
            if (wait <= kReplySpinLead) {
                SpinUntil(*due);
                wait = std::chrono::nanoseconds(0);
            } else if (wait < std::chrono::milliseconds(kIdlePollMs)) {
                wait -= kReplySpinLead;
            }
        }
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        const short events = static_cast<short>(POLLIN | (unsent.empty() ? 0 : POLLOUT));
        pollfd entries[2] = {{fd, events, 0}, {refuseFrom, POLLIN, 0}};
        const int ready = ::ppoll(entries, refuseFrom >= 0 ? 2 : 1, &timeout, nullptr);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        const pollfd& entry = entries[0];
        if (ready > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR))) {
            // Everything the client has sent, up to its end if it has gone:
            // a client that sent its last command and left is seen gone
            // before a newcomer is refused.
            // Bounded, so that a client that never stops sending still lets
            // the loop look at its backlog, the time-out and the stop.
            for (int round = 0; round < 16; ++round) {
                std::optional<Clock::time_point> receivedAt;
                const ssize_t got = ReadStamped(fd, buffer, sizeof buffer, stamped, receivedAt);
                if (got == 0) {
                    return true; // the client closed the connection
                }
                if (got < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        break;
                    }
                    return errno == ECONNRESET || errno == EIO;
                }
                lastHeard = Clock::now();
                if (receivedAt) {
                    printer.Feed(buffer, static_cast<size_t>(got), *receivedAt);
                } else {
                    printer.Feed(buffer, static_cast<size_t>(got));
                }
                if (static_cast<size_t>(got) < sizeof buffer) {
                    break;
                }
            }
        }
        if (ready > 0 && refuseFrom >= 0 && (entries[1].revents & POLLIN)) {
            // Closed before a byte is written, so the newcomer never takes
            // anything for a printer's reply.
            const int other = ::accept4(refuseFrom, nullptr, nullptr, SOCK_CLOEXEC);
            if (other >= 0) {
                if (note) {
                    note("refused a second client: serving another one");
                }
                ::close(other);
            }
        }
        const Bytes output = printer.TakeOutput();
        unsent.insert(unsent.end(), output.begin(), output.end());
        if (!unsent.empty() && !WriteSome(fd, unsent)) {
            return false;
        }
    }
    // Stopping: what the client had already sent still reaches the printer,
    // so that a saved state holds every command that arrived.
    for (int round = 0; round < 256; ++round) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 0) <= 0 || !(entry.revents & POLLIN)) {
            break;
        }
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        printer.Feed(buffer, static_cast<size_t>(got));
    }
    return true;
}

CSimTcpServer::CSimTcpServer(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const std::string portText = std::to_string(port);
    if (const int error = ::getaddrinfo(host.c_str(), portText.c_str(), &hints, &found); error != 0) {
        throw std::runtime_error("cannot listen on " + host + ": " + ::gai_strerror(error) +
                                 " (give a numeric address such as 127.0.0.1)");
    }
    listener = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    const int one = 1;
    if (listener >= 0) {
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (listener < 0 || ::bind(listener, found->ai_addr, found->ai_addrlen) != 0 ||
        ::listen(listener, SOMAXCONN) != 0) {
        const std::string reason = std::strerror(errno);
        ::freeaddrinfo(found);
        if (listener >= 0) {
            ::close(listener);
        }
        throw std::runtime_error("cannot listen on " + host + ":" + portText + ": " + reason);
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&bound), &length);
    boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

CSimTcpServer::~CSimTcpServer() {
    if (listener >= 0) {
        ::close(listener);
    }
}

void CSimTcpServer::Run(CSimulatedPrinter& printer, const std::atomic<bool>& stop,
                        const std::function<void(const std::string&)>& note, int idleTimeoutMs) {
    while (!stop.load()) {
        pollfd entry{static_cast<int>(listener), POLLIN, 0};
        if (::poll(&entry, 1, kIdlePollMs) <= 0) {
            continue;
        }
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        const int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &kClientSendBufferBytes, sizeof kClientSendBufferBytes);
        if (note) {
            note("client connected");
        }
        // A new connection starts with no replies left over from the last one.
        printer.StartConnection();
        ServePrinterStream(client, printer, stop, idleTimeoutMs, static_cast<int>(listener), note);
        ::close(client);
        if (note) {
            note("client disconnected");
        }
    }
}

CSimPtyServer::CSimPtyServer() {
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&raw, B38400);
    ::cfsetospeed(&raw, B38400);
    char name[256] = {};
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        throw std::runtime_error(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    path = name;
}

CSimPtyServer::~CSimPtyServer() {
    ::close(master);
    ::close(slave);
}

void CSimPtyServer::Run(CSimulatedPrinter& printer, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        if (!ServePrinterStream(master, printer, stop)) {
            // A failing terminal is not retried in a tight loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePollMs));
        }
    }
}

} // namespace prnif::sim
