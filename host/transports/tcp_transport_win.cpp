// Connecting to a printer's TCP port with Winsock: name resolution, a
// non-blocking connect bounded by a time-out, no Nagle delay, and a byte
// channel that waits with select().
#include "transports/tcp_transport.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <deque>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transports/transport_status.h"
#include "transports/win32_support.h"

namespace prnif {
namespace {

using Clock = std::chrono::steady_clock;

// Splits the wait into whole seconds and microseconds, so 1500 ms becomes {1, 500000}. A negative
// wait counts as 0, which makes select() look once and return.
timeval TimevalOf(Milliseconds wait) {
    const long long ms = std::max<long long>(0, wait.count());
    return timeval{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
}

// select() on one socket for reading or writing; >0 ready, 0 timed out,
// SOCKET_ERROR. `*failedSet`, when given, tells whether the socket came back in
// the exception set (how Winsock reports a refused connect).
int SelectOne(SOCKET socket, bool forWrite, Milliseconds wait, bool* failedSet = nullptr) {
    // select() overwrites the sets with what it found, so they are built anew for each call.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval limit = TimevalOf(wait);
    // Winsock ignores the first argument, which elsewhere is the highest descriptor plus one.
    const int result = ::select(0, forWrite ? nullptr : &set, forWrite ? &set : nullptr, &failed, &limit);
    if (failedSet != nullptr) {
        *failedSet = result > 0 && FD_ISSET(socket, &failed);
    }
    return result;
}

// Must directly follow the call that failed, since another Winsock call may replace the thread's
// last error.
uint32_t LastSocketStatus() {
    return StatusFromWin32Error(static_cast<unsigned long>(WSAGetLastError()));
}

// A byte channel over a connected, non-blocking Winsock socket.
class CSocketChannel : public CByteChannel {
public:
    // Takes over the socket: the destructor closes it, so the creator must not. It must already be
    // non-blocking, or recv() and send() below would hang instead of returning WSAEWOULDBLOCK.
    explicit CSocketChannel(SOCKET connected) : socket(connected) {}
    ~CSocketChannel() override { ::closesocket(socket); }
    // A copy would close the same socket a second time.
    CSocketChannel(const CSocketChannel&) = delete;
    CSocketChannel& operator=(const CSocketChannel&) = delete;

    uint32_t WaitReadable(Milliseconds timeout, bool* ready) override {
        // Every call but DropInput clears the flag on entry or, in LineStatus, uses it up, so an
        // old finding never answers for a later state.
        seenOpen = false;
        *ready = false;
        const int result = SelectOne(socket, false, timeout);
        if (result == SOCKET_ERROR) {
            return LastSocketStatus();
        }
        // A closed or failed connection is readable too: the read reports it.
        *ready = result > 0;
        return PRNIF_TS_OK;
    }

    // PRNIF_TS_OK with *got at 0 means that nothing is waiting; a connection closed by the printer
    // is told apart by its own status.
    uint32_t ReadAvailable(uint8_t* buffer, size_t capacity, size_t* got) override {
        seenOpen = false;
        *got = 0;
        // recv() with no room could return 0, which below would be taken for a closed connection.
        if (capacity == 0) {
            return PRNIF_TS_OK;
        }
        // recv() takes an int, so a larger buffer is filled up to INT_MAX and the rest left for
        // the next call.
        const int wanted = static_cast<int>(std::min<size_t>(capacity, INT_MAX));
        const int result = ::recv(socket, reinterpret_cast<char*>(buffer), wanted, 0);
        if (result > 0) {
            *got = static_cast<size_t>(result);
            return PRNIF_TS_OK;
        }
        if (result == 0) {
            return PRNIF_TS_CONNECTION_1; // the printer closed the connection
        }
        return WSAGetLastError() == WSAEWOULDBLOCK ? PRNIF_TS_OK : LastSocketStatus();
    }

    // Sends first and waits only when the socket's buffer is full, so one send is tried even with
    // a time-out of 0. *written counts what was accepted, also when an error is returned part of
    // the way.
    uint32_t WriteWithin(const uint8_t* data, size_t size, size_t* written, Milliseconds timeout) override {
        seenOpen = false;
        *written = 0;
        // One deadline for the whole write, however many pieces it takes.
        const auto deadline = Clock::now() + timeout;
        while (*written < size) {
            const int chunk = static_cast<int>(std::min<size_t>(size - *written, INT_MAX));
            const int result = ::send(socket, reinterpret_cast<const char*>(data + *written), chunk, 0);
            if (result > 0) {
                *written += static_cast<size_t>(result);
                // A partial send goes round for the rest: of 10000 bytes, with 8192 taken, the
                // next send starts at offset 8192 with 1808 to go.
                continue;
            }
            if (WSAGetLastError() != WSAEWOULDBLOCK) {
                return LastSocketStatus();
            }
            const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return PRNIF_TS_OK; // the caller sees a short count and answers busy
            }
            // A select() that timed out is not handled apart: the loop tries send() once more and
            // then leaves through the check of the time left.
            if (SelectOne(socket, true, left) == SOCKET_ERROR) {
                return LastSocketStatus();
            }
        }
        return PRNIF_TS_OK;
    }

    uint32_t LineStatus() override {
        // The library asks for the line's status right after it purged; a
        // recv that has just found the connection open with nothing waiting
        // would have failed with any error pending on the socket, so the
        // answer needs no call of its own (under Wine, a round trip to its
        // server every exchange).
        if (std::exchange(seenOpen, false)) {
            return PRNIF_TS_OK;
        }
        int error = 0;
        int length = sizeof error;
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
            return LastSocketStatus();
        }
        return error == 0 ? PRNIF_TS_OK : StatusFromWin32Error(static_cast<unsigned long>(error));
    }

    uint32_t DropInput() override {
        // Sockets have no flush: read and discard what is there.
        seenOpen = false;
        // At most 1024 reads of 512 bytes, 512 KiB in all, so a printer that keeps sending cannot
        // hold the caller here. When the rounds run out, seenOpen stays false.
        char scratch[512];
        for (int round = 0; round < 1024; ++round) {
            const int result = ::recv(socket, scratch, sizeof scratch, 0);
            if (result > 0) {
                continue;
            }
            if (result == 0) {
                return PRNIF_TS_CONNECTION_1;
            }
            // Only WSAEWOULDBLOCK shows an open connection with nothing waiting. After any other
            // error the flag stays false, so LineStatus asks the socket.
            seenOpen = WSAGetLastError() == WSAEWOULDBLOCK;
            break;
        }
        return PRNIF_TS_OK;
    }

    // recv on a stream socket returns all that is there, up to the buffer's size.
    bool ReadTakesAllWaiting() const override { return true; }

private:
    // Owned by this object and closed in its destructor.
    SOCKET socket;
    // The last call was a recv that found the connection open and quiet.
    bool seenOpen = false;
};

// How often a connect in progress looks at the stop flag.
constexpr Milliseconds kInterruptSlice{20};

// One connect attempt to one resolved address; INVALID_SOCKET with *error set
// on failure (WSAEINTR when `interrupt` was set while it waited).
SOCKET ConnectOne(const addrinfo& entry, Milliseconds timeout, const std::atomic<bool>* interrupt, int* error) {
    const SOCKET socket = ::socket(entry.ai_family, entry.ai_socktype, entry.ai_protocol);
    if (socket == INVALID_SOCKET) {
        *error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    // Set before connect(), which would otherwise block for as long as the system likes; the
    // channel built on the socket later relies on it too.
    u_long nonBlocking = 1;
    ::ioctlsocket(socket, FIONBIO, &nonBlocking);
    // *error is left as it was on this path, so the caller must go by the returned socket and not
    // by the error.
    if (::connect(socket, entry.ai_addr, static_cast<int>(entry.ai_addrlen)) == 0) {
        return socket;
    }
    *error = WSAGetLastError();
    // Winsock's answer for a non-blocking connect under way. Any other error is final and goes
    // straight to the close below.
    if (*error == WSAEWOULDBLOCK) {
        bool failed = false;
        const auto deadline = Clock::now() + timeout;
        int result = 0;
        bool interrupted = false;
        for (;;) {
            interrupted = interrupt != nullptr && interrupt->load();
            // Worked out from the fixed deadline on each turn, so the 20 ms slices add up to the
            // time-out and do not extend it.
            const auto left = std::chrono::duration_cast<Milliseconds>(deadline - Clock::now());
            if (interrupted || left.count() <= 0) {
                result = 0;
                break;
            }
            result = SelectOne(socket, true, interrupt != nullptr ? std::min(left, kInterruptSlice) : left, &failed);
            // 0 only means that this slice has passed; the loop's head decides whether the
            // time-out has.
            if (result != 0) {
                break;
            }
        }
        // Comes before the test for 0, since an interrupted wait leaves result at 0 as well.
        if (interrupted) {
            *error = WSAEINTR;
        } else if (result == 0) {
            *error = WSAETIMEDOUT;
        } else if (result == SOCKET_ERROR) {
            *error = WSAGetLastError();
        } else {
            // Winsock reports a refused connection in the exception set.
            int soError = 0;
            int length = sizeof soError;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length);
            *error = failed && soError == 0 ? WSAECONNREFUSED : soError;
        }
    }
    // 0 is possible here only when the wait ended with a completed connect. The reason is already
    // stored in *error, so closing the socket cannot lose it.
    if (*error != 0) {
        ::closesocket(socket);
        return INVALID_SOCKET;
    }
    return socket;
}

} // namespace

std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout, ReadTiming timing,
                                             const std::atomic<bool>* interrupt) {
    const std::string where = FormatTransportAddress(address);
    // Winsock functions fail until the process has started Winsock, so this stays ahead of
    // getaddrinfo().
    EnsureWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(address.port);
    // Winsock's getaddrinfo returns a Windows error code, so its text comes from the same function
    // as that of the socket errors.
    if (const int error = ::getaddrinfo(address.host.c_str(), port.c_str(), &hints, &found); error != 0) {
        throw CConnectError(CConnectError::Kind::Other,
                            where + ": cannot resolve host: " + Win32ErrorText(static_cast<unsigned long>(error)));
    }
    SOCKET socket = INVALID_SOCKET;
    int lastError = 0;
    // Every resolved address gets the full time-out in its turn, and the first to connect wins.
    // WSAEINTR means that the stop flag was set, which ends the search.
    for (const addrinfo* entry = found; entry != nullptr && socket == INVALID_SOCKET && lastError != WSAEINTR;
         entry = entry->ai_next) {
        socket = ConnectOne(*entry, connectTimeout, interrupt, &lastError);
    }
    ::freeaddrinfo(found);
    if (socket == INVALID_SOCKET) {
        // The text and the kind below both come from the last address tried; failures of earlier
        // ones are not reported.
        const std::string reason = lastError == WSAETIMEDOUT
                                       ? "no answer within " + std::to_string(connectTimeout.count()) + " ms"
                                   : lastError == WSAEINTR ? "stopped while connecting"
                                                           : Win32ErrorText(static_cast<unsigned long>(lastError));
        // A sweep counts refused and silent addresses apart from the rest.
        const CConnectError::Kind kind = lastError == WSAECONNREFUSED ? CConnectError::Kind::Refused
                                         : lastError == WSAETIMEDOUT  ? CConnectError::Kind::TimedOut
                                         : lastError == WSAEMFILE || lastError == WSAENOBUFS
                                             ? CConnectError::Kind::NoDescriptor
                                             : CConnectError::Kind::Other;
        throw CConnectError(kind, where + ": cannot connect: " + reason);
    }
    const BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    // From here on the channel owns the socket and closes it when it is destroyed.
    return std::make_unique<CStreamTransport>(std::make_unique<CSocketChannel>(socket), timing, where);
}

namespace {

// The same sorting as in ConnectTcp. WSAENOBUFS counts as a shortage beside WSAEMFILE, so
// ConnectMany holds the address back for either one while connects are in flight.
CConnectError::Kind KindOf(int error) {
    return error == WSAECONNREFUSED                    ? CConnectError::Kind::Refused
           : error == WSAETIMEDOUT                     ? CConnectError::Kind::TimedOut
           : error == WSAEMFILE || error == WSAENOBUFS ? CConnectError::Kind::NoDescriptor
                                                       : CConnectError::Kind::Other;
}

// A numeric host as a socket address; false for a name.
bool NumericAddress(const TcpAddress& address, sockaddr_storage* out, int* length) {
    *out = sockaddr_storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(out);
    // Only a result of 1 is a match; 0 means that the text is no IPv4 address, so it is tried as
    // IPv6 next. The port goes in network byte order: 9100 is stored as the bytes 0x23 0x8C.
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

// Expects a connected, non-blocking socket and hands it to the channel, which closes it from then
// on; callers must not touch it afterwards.
std::unique_ptr<CStreamTransport> ConnectedTransport(SOCKET socket, const TcpAddress& address, ReadTiming timing) {
    const BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return std::make_unique<CStreamTransport>(std::make_unique<CSocketChannel>(socket), timing,
                                              FormatTransportAddress(address));
}

} // namespace

// Each round fills `pending` up to the limit, polls all of it at once and then sorts every entry:
// connected, failed, timed out or still waiting. The callbacks run between these steps on the
// calling thread, so a slow one delays all the other connects.
void ConnectMany(size_t count, const std::function<TcpAddress(size_t)>& addressAt, Milliseconds timeout,
                 ReadTiming timing, size_t inFlight, const std::atomic<bool>* stop,
                 const std::function<void(ConnectOutcome)>& done) {
    EnsureWinsock();
    struct Pending {
        SOCKET socket;
        size_t index;
        TcpAddress address;
        Clock::time_point deadline;
    };
    // In start order, so the earliest deadline is always the first one.
    std::vector<Pending> pending;
    // Never longer than one entry: the filling loop breaks off when it puts an index back, and
    // takes that one first the next time.
    std::deque<size_t> waiting; // addresses that found no socket free
    size_t next = 0;
    // At least 1, as a limit of 0 would let no connect begin and leave the loop turning for ever.
    size_t limit = std::max<size_t>(1, inFlight);
    // Leaves the transport null, which is how `done` tells a failure from a success.
    const auto fail = [&](size_t index, CConnectError::Kind kind) {
        ConnectOutcome outcome;
        outcome.index = index;
        outcome.failure = kind;
        done(std::move(outcome));
    };
    const auto stopped = [stop] { return stop != nullptr && stop->load(); };
    // Kept outside the loop so that its memory is used again in each round.
    std::vector<WSAPOLLFD> polled;
    while (!stopped()) {
        // `stop` is tested for each address too: hosts that are not numeric and connects that end
        // at once add nothing to `pending`, so the limit alone would not end this loop.
        while (pending.size() < limit && (!waiting.empty() || next < count) && !stopped()) {
            const size_t index = waiting.empty() ? next++ : waiting.front();
            if (!waiting.empty()) {
                waiting.pop_front();
            }
            // Called a second time for an address that had to wait for a socket, so it must return
            // the same address for the same index.
            const TcpAddress address = addressAt(index);
            sockaddr_storage to{};
            int length = 0;
            if (!NumericAddress(address, &to, &length)) {
                fail(index, CConnectError::Kind::Other);
                continue;
            }
            const SOCKET socket = ::socket(to.ss_family, SOCK_STREAM, IPPROTO_TCP);
            if (socket == INVALID_SOCKET) {
                const int error = WSAGetLastError();
                // With a connect in flight, its end may free a socket, so the address is held
                // back. With none in flight there is nothing to wait for and the failure is
                // reported.
                if (KindOf(error) == CConnectError::Kind::NoDescriptor && !pending.empty()) {
                    waiting.push_front(index);
                    // Lowered to what the system has just shown it can carry, e.g. from 256 to 60,
                    // and not raised again in this call.
                    limit = pending.size();
                    break;
                }
                fail(index, KindOf(error));
                continue;
            }
            u_long nonBlocking = 1;
            ::ioctlsocket(socket, FIONBIO, &nonBlocking);
            if (::connect(socket, reinterpret_cast<sockaddr*>(&to), length) == 0) {
                // {} sets `failure` to its first value, Refused, which means nothing here: the
                // transport must be looked at first.
                done(ConnectOutcome{index, ConnectedTransport(socket, address, timing), {}});
                continue;
            }
            if (const int error = WSAGetLastError(); error != WSAEWOULDBLOCK) {
                ::closesocket(socket);
                fail(index, KindOf(error));
                continue;
            }
            // Appended with the same time-out as all the others, which keeps the earliest deadline
            // in front.
            pending.push_back(Pending{socket, index, address, Clock::now() + timeout});
        }
        if (pending.empty() && waiting.empty() && next >= count) {
            break;
        }
        // Rebuilt in each round so that polled[i] belongs to pending[i]; the sorting below depends
        // on the matching positions.
        polled.resize(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            polled[i] = WSAPOLLFD{pending[i].socket, POLLWRNORM, 0};
        }
        int wait = static_cast<int>(kInterruptSlice.count());
        if (!pending.empty()) {
            const auto left = std::chrono::duration_cast<Milliseconds>(pending.front().deadline - Clock::now());
            // The count is rounded down, so 1 is added: 7.3 ms left waits 8 ms and not 7, which
            // would wake too early. The upper bound of 20 ms keeps the stop flag looked at.
            wait = static_cast<int>(std::clamp<long long>(left.count() + 1, 0, kInterruptSlice.count()));
        }
        // WSAPoll refuses an empty array, so a round with nothing in flight sleeps for the same
        // time instead.
        const int ready = polled.empty() ? 0 : ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()), wait);
        if (polled.empty()) {
            Sleep(static_cast<DWORD>(wait));
        }
        const auto now = Clock::now();
        // Entries that go on are collected in their old order, so the first one still has the
        // earliest deadline after the swap.
        std::vector<Pending> still;
        still.reserve(pending.size());
        for (size_t i = 0; i < pending.size(); ++i) {
            Pending& entry = pending[i];
            // After a time-out or a failed poll no events count, and only the deadlines are looked
            // at.
            const SHORT events = ready > 0 ? polled[i].revents : 0;
            if (events & (POLLWRNORM | POLLERR | POLLHUP)) {
                // A refused connect comes back with an error (POLLERR, POLLHUP),
                // a completed one writable; SO_ERROR tells which.
                int error = 0;
                int size = sizeof error;
                ::getsockopt(entry.socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
                // An error event without a stored reason is taken as a refusal, so it cannot pass
                // for a completed connect.
                if (error == 0 && (events & (POLLERR | POLLHUP))) {
                    error = WSAECONNREFUSED;
                }
                if (error == 0) {
                    done(ConnectOutcome{entry.index, ConnectedTransport(entry.socket, entry.address, timing), {}});
                } else {
                    ::closesocket(entry.socket);
                    fail(entry.index, KindOf(error));
                }
            } else if (entry.deadline <= now) {
                ::closesocket(entry.socket);
                fail(entry.index, CConnectError::Kind::TimedOut);
            } else {
                still.push_back(std::move(entry));
            }
        }
        pending.swap(still);
    }
    // Filled only when `stop` ended the loop; these connects are closed without a call to `done`.
    for (const Pending& entry : pending) {
        ::closesocket(entry.socket);
    }
}

} // namespace prnif
