// Sweeping a range of IPv4 addresses for network printers: a bounded number
// of connects at a time, each bounded by a time-out, and every open port
// confirmed with the same harmless read as a serial line, so that another
// service on the port is not taken for a printer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "find/address_range.h"
#include "find/printer_probe.h"
#include "transports/transport_base.h"

namespace prnif::find {

struct SweepLimits {
    int concurrency = 64;             // connects and probes at the same time
    Milliseconds connectTimeout{500}; // per address
    Milliseconds replyTimeout{500};   // the printer's time to start its answer
    // Wraps each connection before it is probed (for the trace); may be empty.
    std::function<std::unique_ptr<CTransportBase>(std::unique_ptr<CTransportBase>)> decorate;
};

struct SweptPrinter {
    std::string address; // tcp:HOST:PORT
    PrinterAnswer answer;
};

// An open port whose answer was not the printer's.
struct OpenPort {
    std::string address;
    ProbeResult probe;
};

struct SweepSummary {
    uint64_t addresses = 0;
    uint64_t confirmed = 0;
    uint64_t refused = 0;
    uint64_t timedOut = 0;
    uint64_t notPrinter = 0;            // open, but the reply was no printer's answer (or none came)
    uint64_t closed = 0;                // open, but closed at once: a printer busy with another client?
    uint64_t unreachable = 0;           // any other connect failure
    bool interrupted = false;           // `stop` ended the sweep: the counts cover the addresses done
    std::vector<SweptPrinter> printers; // in address order
    std::vector<OpenPort> others;       // in address order
};

// Sweeps every address of `range` once and returns when all are done (or,
// with `stop` set, soon after: addresses not yet begun are left out, and the
// summary says so). The process's limit on open descriptors is raised to its
// hard limit first; an address whose connect finds no descriptor free waits
// until one of the connects in flight ends, then tries again.
SweepSummary SweepRange(const AddressRange& range, const SweepLimits& limits, const std::atomic<bool>* stop = nullptr);

} // namespace prnif::find
