// The TCP transport: a network printer's raw port (9100 by default), reached
// with a bounded connect time-out.
#pragma once

#include <atomic>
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

} // namespace prnif
