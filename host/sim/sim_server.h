// Serves a simulated printer to other programs over a byte stream: a TCP
// listening socket (loopback by default) or a pseudo-terminal whose path
// clients open as a serial port or device file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "sim/simulated_printer.h"

namespace prnif::sim {

// The most reply bytes a client may leave unread (written to it but not taken
// by it, or not yet due from a printer with a reply delay) before the server
// drops it: a client that sends without reading must cost neither the other
// clients their turn nor the server its memory.
constexpr size_t kMaxClientBacklogBytes = 256 * 1024;
// The socket's own send buffer for a client: a printer holds little of what
// it sends, and a loopback socket would otherwise take megabytes from a client
// that reads nothing before the backlog above even begins to grow.
constexpr int kClientSendBufferBytes = 64 * 1024;

// Feeds what the peer writes on `fd` to the printer and writes the printer's
// replies back as they fall due, until the peer closes the stream, a failure
// occurs or `stop` is set. Returns false on a failure other than the peer closing.
// Replies are written without blocking: what the peer does not take yet waits
// in a queue, so the idle time-out, newcomers and `stop` are always served; a
// peer with more than kMaxClientBacklogBytes waiting is dropped (returns true,
// `note` hears of it). With `idleTimeoutMs` > 0 a peer that sends nothing for
// that long is dropped (returns true); with `refuseFrom` >= 0 (a listening
// socket) every further client that connects meanwhile is closed at once and
// `note` hears of it.
bool ServePrinterStream(int fd, CSimulatedPrinter& printer, const std::atomic<bool>& stop, int idleTimeoutMs = 0,
                        int refuseFrom = -1, const std::function<void(const std::string&)>& note = {});

// How long a TCP client may stay silent before the server drops it.
constexpr int kDefaultIdleTimeoutMs = 30000;

// One client at a time on a TCP listening socket: a second client that
// connects while one is served is closed at once, with nothing written to it,
// and a client silent for the idle time-out is dropped so the next can come.
class CSimTcpServer {
public:
    // Binds and listens; port 0 picks a free port. Throws std::runtime_error.
    CSimTcpServer(const std::string& host, uint16_t port);
    ~CSimTcpServer();
    CSimTcpServer(const CSimTcpServer&) = delete;
    CSimTcpServer& operator=(const CSimTcpServer&) = delete;

    uint16_t Port() const { return boundPort; }
    // Accepts and serves clients one after the other until `stop` is set;
    // `idleTimeoutMs` <= 0 never drops a silent client.
    void Run(CSimulatedPrinter& printer, const std::atomic<bool>& stop,
             const std::function<void(const std::string&)>& note = {}, int idleTimeoutMs = kDefaultIdleTimeoutMs);

private:
    std::intptr_t listener = -1; // a socket descriptor, or a Winsock SOCKET
    uint16_t boundPort = 0;
};

// A pseudo-terminal in raw mode; the server keeps the client side open too, so
// that clients may come and go.
class CSimPtyServer {
public:
    CSimPtyServer(); // throws std::runtime_error
    ~CSimPtyServer();
    CSimPtyServer(const CSimPtyServer&) = delete;
    CSimPtyServer& operator=(const CSimPtyServer&) = delete;

    const std::string& Path() const { return path; }
    void Run(CSimulatedPrinter& printer, const std::atomic<bool>& stop);
    // Serves as a printer whose serial line is set to `rate` bit/s: while the
    // client's side of the terminal is set to another speed, what it writes
    // reaches the printer garbled and what it reads is the garbage a line at
    // the wrong speed produces, never a reply (sim_pty_rate_posix.cpp). With
    // `silentAtWrongRate` it reads nothing at all then, as from a printer that
    // hears only noise and says nothing.
    // `note` hears of each change of the client's speed. When a write changes
    // the printer's baud rate, its line switches to the new rate as the
    // printer leaves user setting mode, as a real printer's does (`note`
    // hears of it).
    void RunAtRate(CSimulatedPrinter& printer, int rate, const std::atomic<bool>& stop, bool silentAtWrongRate = false,
                   const std::function<void(const std::string&)>& note = {});
    // The speed the client's side of the terminal is set to now (0 if unknown).
    int ClientRate() const;

private:
    int master = -1;
    int slave = -1;
    std::string path;
};

} // namespace prnif::sim
