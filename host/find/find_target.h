// What `prnif find TARGET` and the Python package's find() look at: a serial
// line (its speed detected), one other line (asked once) or a network range
// (swept), run with the same limits, and the results as one JSON document.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "find/address_range.h"
#include "find/speed_detection.h"
#include "find/tcp_sweep.h"
#include "transports/port_enumeration.h"
#include "transports/transport_address.h"
#include "transports/transport_base.h"

namespace prnif::find {

// A target find cannot look at; the message says why (without a command's name).
class CFindTargetError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A serial line whose speed is to be found; `rateNamed`: its baud rate was
// written in the address, and is tried first.
struct SerialTarget {
    SerialAddress line;
    bool rateNamed = false;
};

using FindTarget = std::variant<SerialTarget, TransportAddress, AddressRange>;

// Every TARGET find takes, as the help lists them.
std::string FindTargets();
// The serial line forms, and those of the other lines find asks once.
std::vector<std::string> LineForms(bool serial);

// Parses a TARGET: "tcp:" with a range, a serial line, or another line.
// `force` allows ranges above kUnforcedRangeLimit. Throws CFindTargetError.
FindTarget ParseFindTarget(const std::string& text, bool force);

// The printer's time to start its answer at each serial rate, and over any
// other line, when the request names none.
constexpr Milliseconds kSerialProbeTimeout{150};
constexpr Milliseconds kNetworkProbeTimeout{500};
// A sweep's connect time-out per address, and one line's, when none is named.
constexpr Milliseconds kSweepConnectTimeout{500};
constexpr Milliseconds kLineConnectTimeout{3000};

using TransportDecorator = std::function<std::unique_ptr<CTransportBase>(std::unique_ptr<CTransportBase>)>;

struct FindLimits {
    std::optional<Milliseconds> probeTimeout;   // empty: the kind of line's default
    std::optional<Milliseconds> connectTimeout; // empty: the kind of target's default
    int jobs = 64;                              // probes at the same time in a sweep
    // Borrowed, may be null: once set, a sweep begins no further address and
    // a detection tries no further rate; the results so far are returned.
    const std::atomic<bool>* stop = nullptr;
    TransportDecorator decorate; // wraps each connection (the trace); may be empty
    // Told of each rate as it is tried during a speed detection.
    std::function<void(const RateAttempt&)> onAttempt;
};

struct LineProbe {
    std::string address; // the canonical form of the line asked
    ProbeResult probe;
};

struct DetectionRun {
    SerialAddress line;
    std::vector<int> rates; // in the order they were to be tried
    SpeedDetection detection;
};

struct FindResult {
    std::variant<DetectionRun, LineProbe, SweepSummary> run;
    int64_t ms = 0; // how long the detection or sweep took
};

// Looks at `target`. Throws CFindTargetError when a serial target is no
// serial port, and std::runtime_error when one line cannot be opened.
FindResult RunFind(const FindTarget& target, const FindLimits& limits);

// A found printer: address, interface selection and name.
struct FoundPrinter {
    std::string address;
    PrinterAnswer answer;
};
std::vector<FoundPrinter> FoundPrinters(const FindResult& result);
bool Interrupted(const FindResult& result);

// The result as `prnif find --json` prints it: "printers" (each with
// "address", "interfaceSelection" and "name") and what else each kind of
// target reports.
nlohmann::json FindJson(const FindResult& result);
nlohmann::json PrinterJson(const FoundPrinter& printer);
nlohmann::json ProbeJson(const ProbeResult& probe);
// This machine's ports as `prnif find --json` lists them.
nlohmann::json PortsJson(const std::vector<PortCandidate>& ports);

// A USB id as four hex digits.
std::string Hex4(int value);

} // namespace prnif::find
