// Speed detection over the serial transport.
#include "find/speed_detection.h"

#include <algorithm>
#include <chrono>

#include "transports/serial_transport.h"

namespace prnif::find {
namespace {

using Clock = std::chrono::steady_clock;

// The interface-selection reply and the name's reply, with room to spare:
// the time these take on the line counts on top of the reply time-out.
constexpr int kReplyCharacters = 24;

// Time for `characters` on the wire, counting the start bit, data bits, parity bit if used, and
// stop bits. It is rounded up to a whole millisecond so a wait is not cut short: 24 characters of
// 10 bits take 25 ms at 9600 baud, and 2083 microseconds, hence 3 ms, at 115200.
Milliseconds CharacterTime(const SerialAddress& line, int characters) {
    const int bits = 1 + line.dataBits + (line.parity == Parity::None ? 0 : 1) + line.stopBits;
    const long long micros = 1000000LL * bits * characters / std::max(1, line.baudRate);
    return Milliseconds{(micros + 999) / 1000};
}

} // namespace

// The order matters: RatesToTry keeps it, and DetectSpeed stops at the first rate that answers.
const std::vector<int>& PrinterBaudRates() {
    static const std::vector<int> rates = {9600, 115200, 38400, 19200, 57600, 4800, 2400, 1200};
    return rates;
}

// A preferred rate is tried even if it is not a known one, while the current rate counts only if
// known. `add` drops zero, negative and repeated rates: (0, 19200) gives 19200, 9600, 115200,
// 38400, 57600 and on down, still eight rates.
std::vector<int> RatesToTry(int preferred, int currentRate) {
    std::vector<int> order;
    const auto add = [&](int rate) {
        if (rate > 0 && std::find(order.begin(), order.end(), rate) == order.end()) {
            order.push_back(rate);
        }
    };
    add(preferred);
    const auto& known = PrinterBaudRates();
    if (std::find(known.begin(), known.end(), currentRate) != known.end()) {
        add(currentRate);
    }
    for (int rate : known) {
        add(rate);
    }
    return order;
}

// The reply time grows with slow lines: 150 ms becomes 175 ms at 9600 baud with 10-bit characters,
// before SerialReadTiming works on it. The write time-out stays as given.
ReadTiming ProbeTiming(const SerialAddress& line, Milliseconds replyTimeout) {
    ReadTiming base;
    base.replyTimeout = replyTimeout + CharacterTime(line, kReplyCharacters);
    base.writeTimeout = replyTimeout;
    return SerialReadTiming(line, base);
}

Milliseconds ProbeDeadline(const SerialAddress& line, Milliseconds replyTimeout) {
    // Twice the wait for the start of an answer (the reply time and the time
    // the answer takes on the line): room for the interface-selection read and
    // the name's read after a confirmed one, whatever the line delivers.
    return 2 * ProbeTiming(line, replyTimeout).replyTimeout;
}

// Tries the rates in order until one is confirmed or the stop flag is set. A rate that cannot be
// opened is recorded with its error and the next one is tried.
SpeedDetection DetectSpeed(const SerialAddress& request, const std::vector<int>& rates, const DetectionLimits& limits,
                           const std::function<void(const RateAttempt&)>& onAttempt) {
    SpeedDetection detection;
    const auto stopped = [&limits] { return limits.stop != nullptr && limits.stop->load(); };
    for (const int rate : rates) {
        if (stopped()) {
            detection.interrupted = true;
            break;
        }
        SerialAddress line = request;
        line.baudRate = rate;
        RateAttempt attempt;
        attempt.baudRate = rate;
        const auto start = Clock::now();
        try {
            // Declared inside the try block so that the connection is closed before the next rate
            // opens the same device.
            std::unique_ptr<CTransportBase> transport;
            // A caller's opener gets only the line: the probe timing and the stop flag are applied
            // just to the transport opened below.
            if (limits.open) {
                transport = limits.open(line);
            } else {
                std::unique_ptr<CStreamTransport> serial = OpenSerial(line, ProbeTiming(line, limits.replyTimeout));
                serial->SetInterrupt(limits.stop);
                transport = std::move(serial);
            }
            ProbeLimits probeLimits;
            probeLimits.deadline = ProbeDeadline(line, limits.replyTimeout);
            probeLimits.purgeFirst = true;
            // 1000 characters in milliseconds, turned into bytes a second: 1042 ms at 9600 baud
            // with 10-bit characters gives 959. Rounding the time up keeps the figure at or below
            // the real rate.
            probeLimits.lineBytesPerSecond =
                static_cast<uint32_t>(1000000 / std::max<long long>(1, CharacterTime(line, 1000).count()));
            attempt.probe = ProbePrinter(*transport, probeLimits);
        } catch (const std::exception& error) {
            attempt.error = error.what();
        }
        attempt.took = std::chrono::duration_cast<Milliseconds>(Clock::now() - start);
        // An answer confirmed just as the stop flag was set still counts.
        if (stopped() && attempt.probe.outcome != ProbeOutcome::Confirmed) {
            // The wait was cut short: this rate was not really tried.
            detection.interrupted = true;
            break;
        }
        detection.attempts.push_back(attempt);
        if (onAttempt) {
            onAttempt(attempt);
        }
        if (attempt.error.empty() && attempt.probe.outcome == ProbeOutcome::Confirmed) {
            detection.found = rate;
            detection.address = SerialAddressText(line);
            detection.answer = attempt.probe.answer;
            break;
        }
    }
    return detection;
}

std::string SerialAddressText(const SerialAddress& line) {
    std::string text = "serial:" + line.device + "?baud=" + std::to_string(line.baudRate);
    if (line.dataBits != 8) {
        text += "&bits=" + std::to_string(line.dataBits);
    }
    if (line.parity != Parity::None) {
        text += std::string("&parity=") + ParityName(line.parity);
    }
    if (line.stopBits != 1) {
        text += "&stop=" + std::to_string(line.stopBits);
    }
    if (line.flow != FlowControl::None) {
        text += std::string("&flow=") + FlowControlName(line.flow);
    }
    if (line.gapMs != 0) {
        text += "&gap=" + std::to_string(line.gapMs);
    }
    return text;
}

} // namespace prnif::find
