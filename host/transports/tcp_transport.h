// The TCP transport: a network printer's raw port (9100 by default), reached
// with a bounded connect time-out.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"

namespace prnif {

// A connect that failed, with how: refused (nothing listens there), no answer
// within the time-out, no socket to be had (this process has as many open as
// the system lets it: worth another try once one is closed), or any other
// reason (unreachable, unresolvable).
class CConnectError : public std::runtime_error {
public:
    enum class Kind { Refused, TimedOut, NoDescriptor, Other };
    CConnectError(Kind how, const std::string& message) : std::runtime_error(message), kind(how) {}
    Kind kind;
};

// Connects to the address within `connectTimeout`; throws CConnectError with
// the address and the system's reason when that fails. `interrupt` (may be
// null): once it is set, a connect still waiting gives up at once
// (Kind::Other, "stopped while connecting").
std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout,
                                             ReadTiming timing = {}, const std::atomic<bool>* interrupt = nullptr);

// One address's connect among many: the connected transport, or how it failed.
struct ConnectOutcome {
    size_t index = 0; // into the addresses given
    std::unique_ptr<CStreamTransport> transport;
    CConnectError::Kind failure = CConnectError::Kind::Other;
};

// Connects to every address (numeric IPv4 or IPv6 hosts) with all the connects
// in flight together, at most `inFlight` at once, in one wait on all of them
// (epoll on Linux, WSAPoll on Windows) instead of a thread per address; each
// connect ends after `timeout`. `done` is called on the calling thread for
// every address as its connect ends, in no particular order. When the system
// has no socket to give, the addresses wait until a connect in flight ends
// (NoDescriptor only when none is). Once `stop` (may be null) is set, no
// further connect begins and those in flight are dropped without a call.
// `addressAt(i)` gives the i-th of `count` addresses when its turn comes, so
// that a large range is never held whole.
void ConnectMany(size_t count, const std::function<TcpAddress(size_t)>& addressAt, Milliseconds timeout,
                 ReadTiming timing, size_t inFlight, const std::atomic<bool>* stop,
                 const std::function<void(ConnectOutcome)>& done);

} // namespace prnif
