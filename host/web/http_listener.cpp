// The door of `prnif serve`: one loop (web_sockets.h: epoll, WSAPoll) that
// owns every connection while it waits for or reads a request and while it
// takes the rest of an answer, and the workers that answer whole requests.
#include "web/http_listener.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

namespace prnif::web {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Runs an HTTP server with one polling thread, the door, and a pool of workers. The door accepts
// connections, collects a whole request and checks its framing, then queues the connection; a
// worker answers it from memory through a CRequestStream and puts it on the done list. The door
// takes it back to send any rest, wait for the next request or close. While a connection is in
// phase Working it belongs to its worker, and the door neither polls, sweeps nor evicts it. The
// queue lock guards the two lists and the stop flag of the workers.
thread_local CRequestStream* tCurrent = nullptr;

// The listening socket's id in the poller; connection ids start at 2, so the two cannot be
// confused.
constexpr uint64_t kListenId = 0;
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kDrainedMost = 1024 * 1024; // what a refused client may still send before the close
constexpr auto kDrainTime = 1000ms;          // for the refusal to reach a client still sending
// Also the longest poll wait and the pause in accepting when descriptors run out.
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
    // Nothing is escaped here, so the error and message must not contain quotes, backslashes or
    // line breaks.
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
        // An IPv4 client on an IPv6 socket is shown in plain IPv4 form, taken from the last four
        // of the sixteen bytes, so it has one name whichever socket type it came through.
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
    // A host containing a colon is an IPv6 address and gets brackets, so that the last colon
    // clearly starts the port.
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

// Keeps a pointer to the request bytes, not a copy: the buffer must stay unchanged for as long as
// the stream is read.
CRequestStream::CRequestStream(socket_t fd, const char* request, size_t size, const std::string& peer, int peerPort)
    : fd(fd), request(request), size(size), peer(peer), peerPort(peerPort) {}

ssize_t CRequestStream::read(char* ptr, size_t count) {
    // Stops at the end of this request and then returns 0, so a handler cannot read into a request
    // sent behind it.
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
    // Small writes are gathered: of two writes of 40 KiB the first only fills the buffer, the
    // second brings it to 80 KiB and starts sending. The full count is reported even if the socket
    // took less, as the rest stays in `out`.
    if (out.size() >= 64 * 1024 && !SendNow()) {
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
    // On failure the address stays empty and the port 0.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        ip = PeerText(address, port);
    }
}

bool CRequestStream::SendNow() {
    size_t sent = 0;
    // True means that the connection has not failed, not that all is sent: a full socket ends the
    // loop and leaves the rest in `out`.
    while (!failed && sent < out.size()) {
        const long n = SendSome(fd, out.data() + sent, out.size() - sent);
        if (n < 0) {
            failed = true;
        } else if (n == 0) {
            break; // the client has not read what it was sent: the rest waits
        } else {
            sent += static_cast<size_t>(n);
        }
    }
    out.erase(0, sent);
    // Nothing can reach the client any more, so the rest is dropped, and later writes return -1.
    if (failed) {
        out.clear();
    }
    return !failed;
}

CRequestStream* CRequestStream::Current() {
    // Set only while a worker is inside the answerer, and separate for each thread; elsewhere it
    // is null.
    return tCurrent;
}

// The shared state of the loop and its workers. The connections map and the phases are handled by
// the door's thread alone, so they need no lock.
struct CHttpListener::Door {
    // Sending: the answer's rest goes out as the client takes it, then the
    // connection is closed (closeNow) or waits for its next request.
    enum class Phase { Idle, Head, Body, Working, Sending, Draining };
    struct Connection {
        uint64_t id;
        socket_t fd;
        std::string peer;
        int peerPort = 0;
        // Bytes received and not yet answered; may reach past the current request into the next.
        std::string in;
        Phase phase = Phase::Idle;
        Clock::time_point deadline;
        Clock::time_point since; // when it began to wait in its phase: the oldest makes room
        // Offset just past the blank line, where the body starts.
        size_t headEnd = 0;
        size_t bodyLength = 0;
        size_t served = 0;
        size_t drained = 0;
        // Set by the worker: what the door does when it gets the connection back.
        bool closeNow = false;
        bool handedOver = false;
        std::string unsent; // the part of the answer the socket has not taken yet
    };

    ListenerLimits limits;
    CHttpListener::Logger log;
    socket_t listenFd = INVALID_SOCKET;
    CSocketPoller poller;
    std::atomic<bool> stopRequested{false};
    bool listenPaused = false;
    Clock::time_point resumeListen;
    // Ids are not reused, unlike descriptors, so a late event cannot hit a newer connection.
    uint64_t nextId = 2;
    // Held by pointer, so the addresses in the two queues stay valid when the map grows.
    std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;

    std::mutex queueLock;
    std::condition_variable queueChanged;
    std::deque<Connection*> ready; // door -> workers
    std::vector<Connection*> done; // workers -> door
    bool workersStop = false;

    ~Door() {
        if (listenFd != INVALID_SOCKET) {
            CloseSocket(listenFd);
        }
        for (auto& [id, connection] : connections) {
            // A socket given to an event stream is no longer recorded here, so it is not closed
            // twice.
            if (connection->fd != INVALID_SOCKET) {
                CloseSocket(connection->fd);
            }
        }
    }

    void Wake() { poller.Wake(); }

    void Watch(Connection& c) { poller.Watch(c.fd, c.id, true, false); }

    void Close(Connection& c) {
        if (c.fd != INVALID_SOCKET) {
            poller.Forget(c.fd);
            CloseSocket(c.fd);
            c.fd = INVALID_SOCKET;
        }
        // Destroys the connection: callers must not touch `c` after Close.
        connections.erase(c.id);
    }

    // Sends a refusal, then reads and drops what the client still sends for
    // a moment, so that the refusal is read rather than lost to a reset.
    void Refuse(Connection& c, int status, const char* reason, const char* error, const std::string& message) {
        const std::string text = Refusal(status, reason, error, message, limits.refusalHeaders);
        SendSome(c.fd, text.data(), text.size()); // a short answer: an empty socket buffer takes it whole
        EndSending(c.fd);
        log(c.peer + " refused " + std::to_string(status) + " " + error + ": " + message);
        c.phase = Phase::Draining;
        // The request is given up, so its memory is freed while the connection drains.
        c.in.clear();
        c.in.shrink_to_fit();
        c.deadline = Clock::now() + kDrainTime;
        c.since = Clock::now();
    }

    void Accept() {
        // At most 64 in a row, so that a rush of newcomers does not hold up the open connections.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage address{};
            bool outOfDescriptors = false;
            const socket_t fd = AcceptConnection(listenFd, address, outOfDescriptors);
            if (fd == INVALID_SOCKET) {
                if (outOfDescriptors) {
                    // Out of descriptors: stop accepting for a moment rather than spin.
                    poller.Forget(listenFd);
                    listenPaused = true;
                    resumeListen = Clock::now() + kSweepEvery;
                    log("out of file descriptors: not accepting for a moment");
                }
                return;
            }
            // At the limit the longest waiting connection gives way; if all are being answered,
            // the new one is closed instead.
            if (connections.size() >= limits.connections && !MakeRoom()) {
                CloseSocket(fd);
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
            // A working connection is passed over because a worker holds a pointer to it.
            if (c->phase != Phase::Working && (oldest == nullptr || c->since < oldest->since)) {
                oldest = c.get();
            }
        }
        if (oldest == nullptr) {
            return false;
        }
        // Only clients cut off in the middle of a request are logged.
        if (oldest->phase == Phase::Head || oldest->phase == Phase::Body) {
            log(oldest->peer + " closed: the server has " + std::to_string(limits.connections) +
                " connections open and this one waited longest");
        }
        Close(*oldest);
        return true;
    }

    void Readable(Connection& c) {
        char buffer[kReadChunk];
        const long n = ReceiveSome(c.fd, buffer, sizeof buffer);
        // Checked before the test for end and error, so that a wake-up with nothing to read does
        // not close the connection.
        if (n == kWouldBlock) {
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
        // Afterwards `c` may belong to a worker, so nothing may follow this call.
        Advance(c);
    }

    // Moves a connection on with what it has received: a complete request goes to a worker.
    void Advance(Connection& c) {
        if (c.phase == Phase::Idle) {
            const size_t start = c.in.find_first_not_of("\r\n"); // blank lines before a request are allowed
            // With "\r\nGET" the first two bytes go. If only line breaks came, the connection
            // stays idle and its deadline is not renewed.
            c.in.erase(0, start == std::string::npos ? c.in.size() : start);
            if (c.in.empty()) {
                return;
            }
            c.phase = Phase::Head;
            c.since = Clock::now();
            // Set once, at the first byte of the request: sending the headers in tiny pieces does
            // not extend it.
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
            // Checked again, because the end of the headers can arrive in the same read that
            // passes the limit.
            if (c.headEnd > limits.headerBytes) {
                Refuse(c, 431, "Request Header Fields Too Large", "headers-too-large",
                       "the request's headers are larger than " + std::to_string(limits.headerBytes) + " bytes");
                return;
            }
            // ReadHead has already sent the refusal, and the connection is draining.
            if (!ReadHead(c)) {
                return;
            }
            c.phase = Phase::Body;
            c.deadline = Clock::now() + limits.bodyTime;
        }
        // With headEnd 120 and a body of 30, the request is whole at 150 bytes. If 200 have come,
        // the last 50 stay in `in` for the next turn.
        if (c.phase == Phase::Body && c.in.size() >= c.headEnd + c.bodyLength) {
            c.phase = Phase::Working;
            // The phase and the watch must be settled before the push, since a worker may take the
            // connection the moment the lock is released.
            poller.Forget(c.fd);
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
        // Without the closing blank line, so the last header line ends where the view ends.
        const std::string_view head(c.in.data(), c.headEnd - 4);
        size_t lines = 0;
        std::optional<size_t> length;
        bool expectContinue = false;
        // The first line break ends the request line, which is not a header.
        size_t at = head.find("\r\n");
        while (at != std::string_view::npos) {
            const size_t next = head.find("\r\n", at + 2);
            // `at` is the line break before the line. After "GET / HTTP/1.1" it is 14; with "Host:
            // a" next, `next` is 23 and the line is the 7 characters from 16 on.
            const std::string_view line = head.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
            at = next;
            if (++lines > limits.headerLines) {
                Refuse(c, 431, "Request Header Fields Too Large", "headers-too-large",
                       "the request has more than " + std::to_string(limits.headerLines) + " header lines");
                return false;
            }
            const size_t colon = line.find(':');
            // Counted against the limit but otherwise left to the answerer.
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
                // Eighteen digits fit in 64 bits, so stoull cannot overflow or throw. Signs, lists
                // and an empty value are refused.
                const bool digits =
                    !value.empty() && value.size() <= 18 &&
                    std::all_of(value.begin(), value.end(), [](unsigned char d) { return std::isdigit(d); });
                const size_t given = digits ? std::stoull(value) : 0;
                // A repeated header is accepted if it agrees: 5 and 5 pass, 5 and 6 are refused,
                // as the end of the body would be unclear.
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
        // Other methods without a length have no body, so what follows the headers is the next
        // request.
        c.bodyLength = length.value_or(0);
        if (c.bodyLength > limits.bodyBytes) {
            Refuse(c, 413, "Payload Too Large", "too-large",
                   "the request body is larger than the server accepts (" + std::to_string(limits.bodyBytes) +
                       " bytes)");
            return false;
        }
        // Such a client holds its body back until told to go on. The line is sent only after the
        // size has been accepted, and not if the body has already come.
        if (expectContinue && c.bodyLength > 0 && c.in.size() < c.headEnd + c.bodyLength) {
            const char* go = "HTTP/1.1 100 Continue\r\n\r\n";
            SendSome(c.fd, go, std::strlen(go));
        }
        return true;
    }

    // Connections whose time is up: a request not read in time is refused,
    // an answer not taken in time, an idle or drained connection closed.
    void Sweep() {
        const Clock::time_point now = Clock::now();
        // Collected first, because Close erases from the map being walked.
        std::vector<Connection*> late;
        for (auto& [id, c] : connections) {
            if (c->phase != Phase::Working && now >= c->deadline) {
                late.push_back(c.get());
            }
        }
        for (Connection* c : late) {
            if (c->phase == Phase::Head || c->phase == Phase::Body) {
                // Refuse sets a new, short deadline, so a later sweep closes the connection once
                // it has drained.
                Refuse(*c, 408, "Request Timeout", "timeout",
                       c->phase == Phase::Head ? "the request's headers did not arrive in time"
                                               : "the request's body did not arrive in time");
            } else if (c->phase == Phase::Sending) {
                log(c->peer + " closed: it did not take its answer within " + std::to_string(limits.writeTime.count()) +
                    " ms");
                Close(*c);
            } else {
                Close(*c);
            }
        }
        if (listenPaused && now >= resumeListen) {
            poller.Watch(listenFd, kListenId, true, false);
            listenPaused = false;
        }
    }

    // Connections the workers have answered.
    void TakeBack() {
        std::vector<Connection*> back;
        {
            std::lock_guard<std::mutex> guard(queueLock);
            // Swapped out so that the workers are not held up while the answers are dealt with.
            back.swap(done);
        }
        for (Connection* c : back) {
            if (c->handedOver) {
                // Erased without closing or forgetting the socket: the door stopped watching it
                // when the request was queued.
                c->fd = INVALID_SOCKET; // the event stream's writer holds it now
                connections.erase(c->id);
            } else if (!c->unsent.empty()) {
                // A client that reads slowly (or not at all) costs this loop
                // a buffer and a deadline, never a worker.
                c->phase = Phase::Sending;
                c->since = Clock::now();
                // One deadline for the whole rest; Writable does not renew it when some bytes go
                // out.
                c->deadline = c->since + limits.writeTime;
                // Watched for writing only: no further requests are read until this answer is
                // gone.
                poller.Watch(c->fd, c->id, false, true);
            } else {
                Finish(*c);
            }
        }
    }

    // An answer has gone out whole.
    void Finish(Connection& c) {
        if (c.closeNow) {
            Close(c);
            return;
        }
        c.phase = Phase::Idle;
        c.since = Clock::now();
        c.deadline = c.since + limits.idleTime;
        // Watched before Advance, which may queue the next request at once and must then be able
        // to end the watch.
        Watch(c);
        Advance(c); // a request sent behind the last one
    }

    void Writable(Connection& c) {
        size_t sent = 0;
        long n = 0;
        while (sent < c.unsent.size() && (n = SendSome(c.fd, c.unsent.data() + sent, c.unsent.size() - sent)) > 0) {
            sent += static_cast<size_t>(n);
        }
        // A result of 0 is no error: the socket is full and the rest waits for the next event.
        if (n < 0) {
            Close(c);
            return;
        }
        c.unsent.erase(0, sent);
        if (c.unsent.empty()) {
            c.unsent.shrink_to_fit();
            Finish(c);
        }
    }

    void Work(const CHttpListener::Answerer& answer) {
        for (;;) {
            Connection* c = nullptr;
            {
                std::unique_lock<std::mutex> guard(queueLock);
                queueChanged.wait(guard, [&] { return workersStop || !ready.empty(); });
                // Empty after the wait only when stopping, so queued requests are still answered
                // before a worker ends.
                if (ready.empty()) {
                    return;
                }
                c = ready.front();
                ready.pop_front();
            }
            Answer(*c, answer);
            {
                std::lock_guard<std::mutex> guard(queueLock);
                // From here the door owns the connection again.
                done.push_back(c);
            }
            // Without it the answered connection could wait for the poll to time out.
            Wake();
        }
    }

    void Answer(Connection& c, const CHttpListener::Answerer& answer) {
        const size_t size = c.headEnd + c.bodyLength;
        CRequestStream stream(c.fd, c.in.data(), size, c.peer, c.peerPort);
        // With a limit of 100 the hundredth answer is the last. Decided before answering, so the
        // answerer can be told about it.
        const bool closeAfter = ++c.served >= limits.requestsPerConnection || stopRequested;
        bool closed = false;
        bool ok = false;
        tCurrent = &stream;
        try {
            ok = answer(stream, closeAfter, closed);
        } catch (const std::exception& error) {
            // `ok` stays false, so the connection closes after whatever was already written.
            log(c.peer + " request failed: " + error.what());
        }
        tCurrent = nullptr;
        // Sends what is still below the buffering threshold.
        const bool sent = stream.SendNow();
        if (stream.TakenBy()) {
            // The taker is called even when sending failed, then with INVALID_SOCKET, and the door
            // keeps the socket and closes it. On success the socket and the unsent rest are the
            // taker's.
            stream.TakenBy()(sent ? c.fd : INVALID_SOCKET, std::move(stream.Unsent()));
            c.handedOver = sent;
            c.closeNow = !sent;
            return;
        }
        c.closeNow = !ok || !sent || closed || closeAfter;
        c.unsent = sent ? std::move(stream.Unsent()) : std::string();
        // Removes only the answered request. This has to wait until the stream is done, as it
        // reads straight from this buffer.
        c.in.erase(0, size);
    }
};

CHttpListener::CHttpListener(const std::string& host, int requestedPort, ListenerLimits limits, Logger log)
    : door(std::make_unique<Door>()) {
    door->limits = limits;
    door->log = std::move(log);
    door->listenFd = ListenExclusively(host, requestedPort, HostPort(host, requestedPort), port);
    // From now on clients can connect, but they are accepted only once Run is going.
    door->poller.Watch(door->listenFd, kListenId, true, false);
}

CHttpListener::~CHttpListener() = default;

void CHttpListener::Run(const Answerer& answer) {
    Door& d = *door;
    std::vector<std::thread> workers;
    // At least one worker even if the limit says 0, or no request would be answered. They use
    // `answer` by reference, which holds because Run joins them before it returns.
    for (size_t i = 0; i < std::max<size_t>(1, d.limits.workers); ++i) {
        workers.emplace_back([&d, &answer] { d.Work(answer); });
    }
    Clock::time_point nextSweep = Clock::now() + kSweepEvery;
    while (!d.stopRequested) {
        // A copy: handling an event may watch or forget sockets.
        const std::vector<SocketEvent> events = d.poller.Wait(kSweepEvery);
        for (const SocketEvent& event : events) {
            if (event.id == kListenId) {
                d.Accept();
                continue;
            }
            const auto found = d.connections.find(event.id);
            // An earlier event of this batch may have closed the connection, for example to make
            // room.
            if (found == d.connections.end()) {
                continue;
            }
            Door::Connection& c = *found->second;
            if (c.phase == Door::Phase::Sending) {
                if (event.writable) {
                    d.Writable(c);
                }
            } else if (c.phase != Door::Phase::Working && event.readable) {
                d.Readable(c);
            }
        }
        // Done on every pass, since a wake-up does not say which connection is finished.
        d.TakeBack();
        if (Clock::now() >= nextSweep) {
            d.Sweep();
            nextSweep = Clock::now() + kSweepEvery;
        }
    }
    // No new connection; the requests read so far are answered, then the workers end.
    d.poller.Forget(d.listenFd);
    CloseSocket(d.listenFd);
    d.listenFd = INVALID_SOCKET;
    {
        // Set under the lock, so that a worker about to wait cannot miss the change.
        std::lock_guard<std::mutex> guard(d.queueLock);
        d.workersStop = true;
    }
    d.queueChanged.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    // Removes connections handed over in the last moments, whose sockets would otherwise be closed
    // along with the door.
    d.TakeBack();
}

void CHttpListener::Stop() {
    // Set before the wake-up, so that the loop sees it as soon as its wait ends.
    door->stopRequested = true;
    door->Wake();
}

} // namespace prnif::web
