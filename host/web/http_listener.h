// The listening side of `prnif serve`: one thread accepts the connections and
// reads every request whole under limits of time and size, so that a slow,
// idle or oversized client costs a small buffer instead of a worker; complete
// requests are answered on a small pool of workers. A worker never waits for
// a client to take its answer: what the socket does not take at once is sent
// by the listening thread as the client reads, within a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <string>

#include "web/web_sockets.h"

namespace prnif::web {

struct ListenerLimits {
    size_t headerBytes = 16 * 1024; // the request line and every header line together
    size_t headerLines = 100;
    size_t bodyBytes = 64 * 1024;
    std::chrono::milliseconds headerTime{5000}; // from a request's first byte to its blank line
    std::chrono::milliseconds bodyTime{5000};   // from the blank line to the body's last byte
    std::chrono::milliseconds idleTime{5000};   // a kept-alive connection between requests
    std::chrono::milliseconds writeTime{5000};  // for the client to take the rest of an answer
    size_t connections = 512;                   // open at once; the longest-waiting one makes room
    size_t workers = 8;
    size_t requestsPerConnection = 100;
    httplib::Headers refusalHeaders; // sent with the listener's own refusals too (the security headers)
};

// One complete request as httplib reads it, and its answer, gathered and sent
// in one write when the answer is done (part of it sooner when it grows
// large), never waiting for the client.
class CRequestStream : public httplib::Stream {
public:
    CRequestStream(socket_t fd, const char* request, size_t size, const std::string& peer, int peerPort);

    bool is_readable() const override { return at < size; }
    bool is_writable() const override { return !failed; }
    ssize_t read(char* ptr, size_t count) override;
    ssize_t write(const char* ptr, size_t count) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd; }

    // Sends what the socket takes of the answer now; false when the
    // connection has failed. Unsent() is the rest.
    bool SendNow();
    std::string& Unsent() { return out; }
    bool Failed() const { return failed; }

    // While answering: once the answer is done, the connection goes to
    // `taker` (an event stream's writer) with the part of the answer's head
    // the socket has not taken yet, instead of being kept or closed; `taker`
    // gets INVALID_SOCKET when the connection has failed.
    using Taker = std::function<void(socket_t fd, std::string unsent)>;
    void HandOver(Taker taker) { handOver = std::move(taker); }
    Taker& TakenBy() { return handOver; }

    // The stream of the request the calling worker is answering (nullptr elsewhere).
    static CRequestStream* Current();

private:
    friend class CHttpListener;
    socket_t fd;
    const char* request;
    size_t size;
    size_t at = 0;
    std::string peer;
    int peerPort;
    std::string out;
    bool failed = false;
    Taker handOver;
};

class CHttpListener {
public:
    // Answers one request on `stream`; `closeAfter` asks for "Connection:
    // close"; sets `closed` when the request asked for it. False: close.
    using Answerer = std::function<bool(CRequestStream& stream, bool closeAfter, bool& closed)>;
    using Logger = std::function<void(const std::string& line)>;

    // Listens on host:port (0: a free port) for this process alone: a port
    // another server holds is a CListenError naming it.
    CHttpListener(const std::string& host, int port, ListenerLimits limits, Logger log);
    ~CHttpListener();
    CHttpListener(const CHttpListener&) = delete;
    CHttpListener& operator=(const CHttpListener&) = delete;

    int Port() const { return port; }
    // Serves until Stop(); the requests under way are answered before it returns.
    void Run(const Answerer& answer);
    // From any thread.
    void Stop();

private:
    struct Door;
    int port = 0;
    std::unique_ptr<Door> door;
};

} // namespace prnif::web
