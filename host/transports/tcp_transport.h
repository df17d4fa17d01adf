// The TCP transport: a network printer's raw port (9100 by default), reached
// with a bounded connect time-out.
#pragma once

#include <memory>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"

namespace prnif {

// Connects to the address within `connectTimeout`; throws std::runtime_error
// with the address and the system's reason when that fails.
std::unique_ptr<CStreamTransport> ConnectTcp(const TcpAddress& address, Milliseconds connectTimeout,
                                             ReadTiming timing = {});

} // namespace prnif
