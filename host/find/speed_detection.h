// Finding the baud rate a printer on a serial line is set to: one probe per
// rate the printer can be set to, the port's present rate first, and the
// first rate whose reply parses as the printer's answer wins.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "find/printer_probe.h"
#include "transports/stream_transport.h"
#include "transports/transport_address.h"
#include "transports/transport_base.h"

namespace prnif::find {

// The rates receipt printers are set to, most common first.
const std::vector<int>& PrinterBaudRates();

// The order to try: `preferred` (a rate the user named, or 0), then the
// port's present rate if the printer can be set to it, then the rest of
// PrinterBaudRates(), each once.
std::vector<int> RatesToTry(int preferred, int currentRate);

struct RateAttempt {
    int baudRate = 0;
    ProbeResult probe;
    std::string error; // the port could not be opened at this rate
    Milliseconds took{0};
};

struct SpeedDetection {
    std::vector<RateAttempt> attempts; // in the order tried; the last one is the winner when found
    std::optional<int> found;
    // The address to use: the line settings of the request with the rate found.
    std::string address;
    PrinterAnswer answer;
    bool interrupted = false; // `stop` ended it before a printer was found
};

// Opens the line at one rate; throws std::runtime_error when it cannot.
using LineOpener = std::function<std::unique_ptr<CTransportBase>(const SerialAddress& line)>;

struct DetectionLimits {
    // The printer's time to start an answer at each rate; the time the reply
    // itself takes on the line at that rate is added.
    Milliseconds replyTimeout{150};
    LineOpener open; // empty: OpenSerial with a read timing fitted to the rate
    // Borrowed, may be null: once set, no further rate is tried, and the wait
    // at the rate in progress ends (when the opener passes it on to the line).
    const std::atomic<bool>* stop = nullptr;
};

// The read timing and deadline of one probe at `line.baudRate`.
ReadTiming ProbeTiming(const SerialAddress& line, Milliseconds replyTimeout);
Milliseconds ProbeDeadline(const SerialAddress& line, Milliseconds replyTimeout);

// Tries `rates` in order on `line` (whose rate is replaced at each step) and
// stops at the first confirmed answer. Sends one interface-selection read per
// rate, and nothing that changes a setting.
SpeedDetection DetectSpeed(const SerialAddress& line, const std::vector<int>& rates, const DetectionLimits& limits,
                           const std::function<void(const RateAttempt&)>& onAttempt = {});

// "serial:DEV?baud=N", with the other line settings only where they are not 8N1
// without flow control.
std::string SerialAddressText(const SerialAddress& line);

} // namespace prnif::find
