// The door of `prnif serve`: an epoll loop that owns every connection while
// it waits for or reads a request, and the workers that answer whole ones.
#include "web/http_listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace prnif::web {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

thread_local CRequestStream* tCurrent = nullptr;

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kDrainedMost = 1024 * 1024; // what a refused client may still send before the close
constexpr auto kDrainTime = 1000ms;          // for the refusal to reach a client still sending
constexpr auto kSweepEvery = 100ms;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// An answer the door sends itself, before any handler ran: always closes.
std::string Refusal(int status, const char* reason, const char* error, const std::string& message,
                    const httplib::Headers& headers) {
    const std::string body = "{\"error\":\"" + std::string(error) + "\",\"message\":\"" + message + "\"}";
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& [name, value] : headers) {
        text += name + ": " + value + "\r\n";
    }
    return text +
           "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string PeerText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        port = ntohs(v6->sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            ::inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
        } else {
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        }
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        port = ntohs(v4->sin_port);
        ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    }
    return text;
}

std::string HostPort(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

CRequestStream::CRequestStream(int fd, const char* request, size_t size, const std::string& peer, int peerPort,
                               std::chrono::milliseconds writeTime)
    : fd(fd), request(request), size(size), peer(peer), peerPort(peerPort), writeTime(writeTime) {}

ssize_t CRequestStream::read(char* ptr, size_t count) {
    const size_t n = std::min(count, size - at);
    std::memcpy(ptr, request + at, n);
    at += n;
    return static_cast<ssize_t>(n);
}

ssize_t CRequestStream::write(const char* ptr, size_t count) {
    if (failed) {
        return -1;
    }
    out.append(ptr, count);
    if (out.size() >= 64 * 1024 && !Flush()) {
        return -1;
    }
    return static_cast<ssize_t>(count);
}

void CRequestStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = peer;
    port = peerPort;
}

void CRequestStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ip = PeerText(address, port);
    }
}

bool CRequestStream::Flush() {
    const Clock::time_point deadline = Clock::now() + writeTime;
    size_t sent = 0;
    while (!failed && sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd wait{fd, POLLOUT, 0};
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || left <= 0 ||
            ::poll(&wait, 1, static_cast<int>(left)) <= 0) {
            failed = true;
        }
    }
    out.clear();
    return !failed;
}

CRequestStream* CRequestStream::Current() {
    return tCurrent;
}

struct CHttpListener::Door {
    enum class Phase { Idle, Head, Body, Working, Draining };
    struct Connection {
        uint64_t id;
        int fd;
        std::string peer;
        int peerPort = 0;
        std::string in;
        Phase phase = Phase::Idle;
        Clock::time_point deadline;
        Clock::time_point since; // when it began to wait in its phase: the oldest makes room
        size_t headEnd = 0;
        size_t bodyLength = 0;
        size_t served = 0;
        size_t drained = 0;
        // Set by the worker: what the door does when it gets the connection back.
        bool closeNow = false;
        bool handedOver = false;
    };

    ListenerLimits limits;
    CHttpListener::Logger log;
    int listenFd = -1;
    int epollFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    bool listenPaused = false;
    Clock::time_point resumeListen;
    uint64_t nextId = 2;
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Connection*> ready; // door -> workers
    std::vector<Connection*> done; // workers -> door
    bool workersStop = false;

    ~Door() {
        for (int fd : {listenFd, epollFd, wakeFd}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        for (auto& [id, connection] : connections) {
            if (connection->fd >= 0) {
                ::close(connection->fd);
            }
        }
    }

    void Wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    void Watch(Connection& c) {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.u64 = c.id;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, c.fd, &event);
    }

    void Close(Connection& c) {
        if (c.fd >= 0) {
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
            ::close(c.fd);
            c.fd = -1;
        }
        connections.erase(c.id);
    }

    // Sends a refusal, then reads and drops what the client still sends for
    // a moment, so that the refusal is read rather than lost to a reset.
    void Refuse(Connection& c, int status, const char* reason, const char* error, const std::string& message) {
        const std::string text = Refusal(status, reason, error, message, limits.refusalHeaders);
        [[maybe_unused]] const ssize_t n = ::send(c.fd, text.data(), text.size(), MSG_NOSIGNAL);
        ::shutdown(c.fd, SHUT_WR);
        log(c.peer + " refused " + std::to_string(status) + " " + error + ": " + message);
        c.phase = Phase::Draining;
        c.in.clear();
        c.in.shrink_to_fit();
        c.deadline = Clock::now() + kDrainTime;
        c.since = Clock::now();
    }

    void Accept() {
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage address{};
            socklen_t length = sizeof address;
            const int fd =
                ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors: stop accepting for a moment rather than spin.
                    ::epoll_ctl(epollFd, EPOLL_CTL_DEL, listenFd, nullptr);
                    listenPaused = true;
                    resumeListen = Clock::now() + kSweepEvery;
                    log("out of file descriptors: not accepting for a moment");
                }
                return;
            }
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (connections.size() >= limits.connections && !MakeRoom()) {
                ::close(fd);
                continue;
            }
            auto c = std::make_unique<Connection>();
            c->id = nextId++;
            c->fd = fd;
            c->peer = PeerText(address, c->peerPort);
            c->since = Clock::now();
            c->deadline = c->since + limits.idleTime;
            Watch(*c);
            connections.emplace(c->id, std::move(c));
        }
    }

    // Closes the connection that has waited longest without being answered.
    bool MakeRoom() {
        Connection* oldest = nullptr;
        for (auto& [id, c] : connections) {
            if (c->phase != Phase::Working && (oldest == nullptr || c->since < oldest->since)) {
                oldest = c.get();
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        if (oldest->phase == Phase::Head || oldest->phase == Phase::Body) {
            log(oldest->peer + " closed: the server has " + std::to_string(limits.connections) +
                " connections open and this one waited longest");
        }
        Close(*oldest);
        return true;
    }

    void Readable(Connection& c) {
        char buffer[kReadChunk];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        }
        if (n <= 0) {
            Close(c);
            return;
        }
        if (c.phase == Phase::Draining) {
            c.drained += static_cast<size_t>(n);
            if (c.drained > kDrainedMost) {
                Close(c);
            }
            return;
        }
        c.in.append(buffer, static_cast<size_t>(n));
        Advance(c);
    }

    // Moves a connection on with what it has received: a complete request goes to a worker.
    void Advance(Connection& c) {
        if (c.phase == Phase::Idle) {
            const size_t start = c.in.find_first_not_of("\r\n"); // blank lines before a request are allowed
            c.in.erase(0, start == std::string::npos ? c.in.size() : start);
            if (c.in.empty()) {
                return;
            }
            c.phase = Phase::Head;
            c.since = Clock::now();
            c.deadline = c.since + limits.headerTime;
        }
        if (c.phase == Phase::Head) {
            const size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.in.size() > limits.headerBytes) {
                    Refuse(c, 431, "Request Header Fields Too Large", "headers-too-large",
                           "the request's headers are larger than " + std::to_string(limits.headerBytes) + " bytes");
                }
                return;
            }
            c.headEnd = end + 4;
            if (c.headEnd > limits.headerBytes) {
                Refuse(c, 431, "Request Header Fields Too Large", "headers-too-large",
                       "the request's headers are larger than " + std::to_string(limits.headerBytes) + " bytes");
                return;
            }
            if (!ReadHead(c)) {
                return;
            }
            c.phase = Phase::Body;
            c.deadline = Clock::now() + limits.bodyTime;
        }
        if (c.phase == Phase::Body && c.in.size() >= c.headEnd + c.bodyLength) {
            c.phase = Phase::Working;
            ::epoll_ctl(epollFd, EPOLL_CTL_DEL, c.fd, nullptr);
            {
                std::lock_guard<std::mutex> guard(queueLock);
                ready.push_back(&c);
            }
            queueChanged.notify_one();
        }
    }

    // The framing of the body from the head: a single Content-Length within
    // the limit (none: no body, except where a method has one); a chunked or
    // otherwise framed body is refused.
    bool ReadHead(Connection& c) {
        const std::string_view head(c.in.data(), c.headEnd - 4);
        size_t lines = 0;
        std::optional<size_t> length;
        bool expectContinue = false;
        size_t at = head.find("\r\n");
        while (at != std::string_view::npos) {
            const size_t next = head.find("\r\n", at + 2);
            const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
            at = next;
            if (++lines > limits.headerLines) {
                Refuse(c, 431, "Request Header Fields Too Large", "headers-too-large",
                       "the request has more than " + std::to_string(limits.headerLines) + " header lines");
                return false;
            }
            const size_t colon = line.find(':');
            if (colon == std::string_view::npos) {
                continue;
            }
            const std::string name = Lower(std::string(line.substr(0, colon)));
            const std::string value = Trim(line.substr(colon + 1));
            if (name == "transfer-encoding") {
                Refuse(c, 411, "Length Required", "length-required",
                       "a request body must come with Content-Length; chunked bodies are refused");
                return false;
            }
            if (name == "content-length") {
                const bool digits =
                    !value.empty() && value.size() <= 18 &&
                    std::all_of(value.begin(), value.end(), [](unsigned char d) { return std::isdigit(d); });
                const size_t given = digits ? std::stoull(value) : 0;
                if (!digits || (length && *length != given)) {
                    Refuse(c, 400, "Bad Request", "bad-request", "the request's Content-Length is not one number");
                    return false;
                }
                length = given;
            }
            if (name == "expect" && Lower(value) == "100-continue") {
                expectContinue = true;
            }
        }
        const std::string_view method = head.substr(0, head.find(' '));
        if (!length && (method == "POST" || method == "PUT" || method == "PATCH")) {
            // Without a length such a body would run to the end of the connection.
            Refuse(c, 411, "Length Required", "length-required", "a request body must come with Content-Length");
            return false;
        }
        c.bodyLength = length.value_or(0);
        if (c.bodyLength > limits.bodyBytes) {
            Refuse(c, 413, "Payload Too Large", "too-large",
                   "the request body is larger than the server accepts (" + std::to_string(limits.bodyBytes) +
                       " bytes)");
            return false;
        }
        if (expectContinue && c.bodyLength > 0 && c.in.size() < c.headEnd + c.bodyLength) {
            const char* go = "HTTP/1.1 100 Continue\r\n\r\n";
            [[maybe_unused]] const ssize_t n = ::send(c.fd, go, std::strlen(go), MSG_NOSIGNAL);
        }
        return true;
    }

    // Connections whose time is up: a request not read in time is refused,
    // an idle or drained one closed.
    void Sweep() {
        const Clock::time_point now = Clock::now();
        std::vector<Connection*> late;
        for (auto& [id, c] : connections) {
            if (c->phase != Phase::Working && now >= c->deadline) {
                late.push_back(c.get());
            }
        }
        for (Connection* c : late) {
            if (c->phase == Phase::Head || c->phase == Phase::Body) {
                Refuse(*c, 408, "Request Timeout", "timeout",
                       c->phase == Phase::Head ? "the request's headers did not arrive in time"
                                               : "the request's body did not arrive in time");
            } else {
                Close(*c);
            }
        }
        if (listenPaused && now >= resumeListen) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.u64 = kListenId;
            ::epoll_ctl(epollFd, EPOLL_CTL_ADD, listenFd, &event);
            listenPaused = false;
        }
    }

    // Connections the workers have answered.
    void TakeBack() {
        std::vector<Connection*> back;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            back.swap(done);
        }
        for (Connection* c : back) {
            if (c->handedOver) {
                c->fd = -1; // the event stream's writer holds it now
                connections.erase(c->id);
            } else if (c->closeNow) {
                Close(*c);
            } else {
                c->phase = Phase::Idle;
                c->since = Clock::now();
                c->deadline = c->since + limits.idleTime;
                Watch(*c);
                Advance(*c); // a request sent behind the last one
            }
        }
    }

    void Work(const CHttpListener::Answerer& answer) {
        for (;;) {
            Connection* c = nullptr;
            {
                std::unique_lock<std::mutex> guard(queueLock);
                queueChanged.wait(guard, [&] { return workersStop || !ready.empty(); });
                if (ready.empty()) {
                    return;
                }
                c = ready.front();
                ready.pop_front();
            }
            Answer(*c, answer);
            {
                std::lock_guard<std::mutex> guard(queueLock);
                done.push_back(c);
            }
            Wake();
        }
    }

    void Answer(Connection& c, const CHttpListener::Answerer& answer) {
        const size_t size = c.headEnd + c.bodyLength;
        CRequestStream stream(c.fd, c.in.data(), size, c.peer, c.peerPort, limits.writeTime);
        const bool closeAfter = ++c.served >= limits.requestsPerConnection || stopRequested;
        bool closed = false;
        bool ok = false;
        tCurrent = &stream;
        try {
            ok = answer(stream, closeAfter, closed);
        } catch (const std::exception& error) {
            log(c.peer + " request failed: " + error.what());
        }
        tCurrent = nullptr;
        const bool sent = stream.Flush();
        if (stream.TakenBy()) {
            stream.TakenBy()(sent ? c.fd : -1);
            c.handedOver = sent;
            c.closeNow = !sent;
            return;
        }
        c.closeNow = !ok || !sent || closed || closeAfter;
        c.in.erase(0, size);
    }
};

CHttpListener::CHttpListener(const std::string& host, int requestedPort, ListenerLimits limits, Logger log)
    : door(std::make_unique<Door>()) {
    door->limits = limits;
    door->log = std::move(log);
    const std::string where = HostPort(host, requestedPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(requestedPort).c_str(), &hints, &found) != 0 || found == nullptr) {
        throw CListenError("cannot listen on " + where + ": not an address of this machine");
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw CListenError("cannot listen on " + where + ": " + std::strerror(errno));
    }
    door->listenFd = fd;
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
        throw CListenError("cannot listen on " + where + ": " +
                           (error == EADDRINUSE ? std::string("the port is in use (another server listens on it)")
                                                : std::string(std::strerror(error))));
    }
    if (::listen(fd, 512) != 0) {
        throw CListenError("cannot listen on " + where + ": " + std::strerror(errno));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    PeerText(bound, port);

    door->epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    door->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (door->epollFd < 0 || door->wakeFd < 0) {
        throw CListenError("cannot listen on " + where + ": " + std::strerror(errno));
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenId;
    ::epoll_ctl(door->epollFd, EPOLL_CTL_ADD, fd, &event);
    event.data.u64 = kWakeId;
    ::epoll_ctl(door->epollFd, EPOLL_CTL_ADD, door->wakeFd, &event);
}

CHttpListener::~CHttpListener() = default;

void CHttpListener::Run(const Answerer& answer) {
    Door& d = *door;
    std::vector<std::thread> workers;
    for (size_t i = 0; i < std::max<size_t>(1, d.limits.workers); ++i) {
        workers.emplace_back([&d, &answer] { d.Work(answer); });
    }
    Clock::time_point nextSweep = Clock::now() + kSweepEvery;
    epoll_event events[128];
    while (!d.stopRequested) {
        const int n = ::epoll_wait(d.epollFd, events, 128, static_cast<int>(kSweepEvery.count()));
        for (int i = 0; i < n; ++i) {
            const uint64_t id = events[i].data.u64;
            if (id == kListenId) {
                d.Accept();
            } else if (id == kWakeId) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(d.wakeFd, &count, sizeof count);
                d.TakeBack();
            } else if (auto found = d.connections.find(id); found != d.connections.end()) {
                d.Readable(*found->second);
            }
        }
        if (Clock::now() >= nextSweep) {
            d.Sweep();
            nextSweep = Clock::now() + kSweepEvery;
        }
    }
    // No new connection; the requests read so far are answered, then the workers end.
    ::close(d.listenFd);
    d.listenFd = -1;
    {
        std::lock_guard<std::mutex> guard(d.queueLock);
        d.workersStop = true;
    }
    d.queueChanged.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    d.TakeBack();
}

void CHttpListener::Stop() {
    door->stopRequested = true;
    door->Wake();
}

} // namespace prnif::web
