// The listening side of `prnif serve`: one thread accepts the connections and
// reads every request whole under limits of time and size, so that a slow,
// idle or oversized client costs a small buffer instead of a worker; complete
// requests are answered on a small pool of workers, each answer sent at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>

namespace prnif::web {

struct ListenerLimits {
    size_t headerBytes = 16 * 1024; // the request line and every header line together
    size_t headerLines = 100;
    size_t bodyBytes = 64 * 1024;
    std::chrono::milliseconds headerTime{5000}; // from a request's first byte to its blank line
    std::chrono::milliseconds bodyTime{5000};   // from the blank line to the body's last byte
    std::chrono::milliseconds idleTime{5000};   // a kept-alive connection between requests
    std::chrono::milliseconds writeTime{5000};  // an answer that the client does not take
    size_t connections = 512;                   // open at once; the longest-waiting one makes room
    size_t workers = 8;
    size_t requestsPerConnection = 100;
    httplib::Headers refusalHeaders; // sent with the listener's own refusals too (the security headers)
};

// An address that cannot be listened on ("127.0.0.1:8080 is in use").
class CListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One complete request as httplib reads it, and its answer, gathered and sent
// in one write when the answer is done (or when it grows large).
class CRequestStream : public httplib::Stream {
public:
    CRequestStream(int fd, const char* request, size_t size, const std::string& peer, int peerPort,
                   std::chrono::milliseconds writeTime);

    bool is_readable() const override { return at < size; }
    bool is_writable() const override { return !failed; }
    ssize_t read(char* ptr, size_t count) override;
    ssize_t write(const char* ptr, size_t count) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return fd; }

    // Sends what the answer holds so far; false when the client did not take it.
    bool Flush();
    bool Failed() const { return failed; }

    // While answering: once the answer's head is sent, the connection goes to
    // `taker` (an event stream's writer) instead of being kept or closed;
    // `taker` gets -1 when the head could not be sent.
    void HandOver(std::function<void(int fd)> taker) { handOver = std::move(taker); }
    std::function<void(int fd)>& TakenBy() { return handOver; }

    // The stream of the request the calling worker is answering (nullptr elsewhere).
    static CRequestStream* Current();

private:
    friend class CHttpListener;
    int fd;
    const char* request;
    size_t size;
    size_t at = 0;
    std::string peer;
    int peerPort;
    std::chrono::milliseconds writeTime;
    std::string out;
    bool failed = false;
    std::function<void(int fd)> handOver;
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
