// The socket calls of `prnif serve` that POSIX and Windows spell differently:
// a readiness wait over many sockets (epoll on Linux, WSAPoll on Windows), the
// listening socket, and sends and receives that never block, one file per
// platform (web_sockets_posix.cpp, web_sockets_win.cpp). httplib.h brings each
// platform's socket headers and its socket_t. Each file also holds its
// platform's InterfaceAddresses (request_guard.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <httplib.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace prnif::web {

// An address that cannot be listened on ("127.0.0.1:8080: the port is in use").
class CListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A listening socket on host:port (0: a free one) for this process alone: a
// port another server listens on is a CListenError naming `where`, never
// shared. `port` gets the port bound.
socket_t ListenExclusively(const std::string& host, int port, const std::string& where, int& bound);

// A connection waiting on `listener`, non-blocking and with Nagle's delay off
// (an answer leaves in one write), or INVALID_SOCKET when none waits;
// `outOfDescriptors` is set when the system has no room for another.
socket_t AcceptConnection(socket_t listener, sockaddr_storage& peer, bool& outOfDescriptors);

// Sends what the socket takes now: the bytes sent (0 when its buffer is
// full), or -1 when the connection has failed. Never raises SIGPIPE.
long SendSome(socket_t socket, const char* data, size_t size);

inline constexpr long kWouldBlock = -2;
// The bytes received, 0 at the peer's end, kWouldBlock when nothing waits,
// -1 when the connection has failed.
long ReceiveSome(socket_t socket, char* data, size_t size);

void EndSending(socket_t socket); // the peer reads an end after what was sent
void CloseSocket(socket_t socket);

struct SocketEvent {
    uint64_t id;
    bool readable; // data, the peer's end or an error: a receive tells which
    bool writable; // room to send, or an error: a send tells which
};

// Waits on many sockets at once for one thread; any thread may Wake it.
class CSocketPoller {
public:
    CSocketPoller();
    ~CSocketPoller();
    CSocketPoller(const CSocketPoller&) = delete;
    CSocketPoller& operator=(const CSocketPoller&) = delete;

    // Starts or changes the watch on `socket`: for being readable (data, the
    // peer's end, an error) and for being writable, as asked; its events
    // carry `id`.
    void Watch(socket_t socket, uint64_t id, bool read, bool write);
    void Forget(socket_t socket);
    // The events of up to `wait`; returns early, possibly with none, on Wake().
    const std::vector<SocketEvent>& Wait(std::chrono::milliseconds wait);
    void Wake();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace prnif::web
