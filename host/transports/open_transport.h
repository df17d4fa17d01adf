// Opens the transport an address names: serial port, TCP printer port, device
// file or USB printer; a `sim` address through the simulated printer the host
// supplies. Each kind's open is its row's (transport_schemes.cpp).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "transports/stream_transport.h"
#include "transports/transport_address.h"
#include "transports/transport_base.h"

namespace prnif {

struct OpenOptions {
    // The printer's time to start its answer (see ReadTiming::replyTimeout).
    Milliseconds replyTimeout{1000};
    Milliseconds connectTimeout{3000};
    // Opens a `sim[:FILE.json]` address. The transports have no simulated
    // printer of their own; a host that offers one (the prnif tool does) sets
    // this, and without it such an address fails to open.
    std::function<std::unique_ptr<CTransportBase>(const SimAddress&)> openSimulator;
    // Borrowed, may be null: once set, a stream transport's Read stops waiting
    // for the printer (see CStreamTransport::SetInterrupt).
    const std::atomic<bool>* interrupt = nullptr;
};

// Throws std::runtime_error (CAddressError for a malformed address) with a
// message naming the connection and the reason.
std::unique_ptr<CTransportBase> OpenTransport(const TransportAddress& address, const OpenOptions& options = {});
std::unique_ptr<CTransportBase> OpenTransport(const std::string& address, const OpenOptions& options = {});

} // namespace prnif
