// Checking the listed ports one after the other.
#include "find/port_check.h"

#include <stdexcept>

#include "transports/device_transport.h"
#include "transports/serial_line.h"

namespace prnif::find {
namespace {

// Only the device is set here, so the line's other settings keep SerialAddress's defaults and
// DetectSpeed fills in each rate. The 0 names no preferred rate: the port's current rate then goes
// first, if it is one of PrinterBaudRates().
PortCheck CheckSerial(const PortCandidate& port, const DetectionLimits& limits) {
    PortCheck check{port, std::nullopt, {}, {}};
    SerialAddress line;
    line.device = port.device;
    const SpeedDetection detection = DetectSpeed(line, RatesToTry(0, CurrentLineRate(port.device)), limits);
    if (detection.found) {
        // Taken from the detection, not from the port, because this address carries the rate that
        // answered.
        check.printerAddress = detection.address;
        check.answer = detection.answer;
    } else {
        check.note = "no printer's answer at any of " + std::to_string(detection.attempts.size()) + " rates";
    }
    return check;
}

// A device node has no rate to find, so one probe decides. Its deadline, name read included, is
// two rounds of reply time plus quiet gap. An exception on opening is left to CheckPorts.
PortCheck CheckDevice(const PortCandidate& port, const DetectionLimits& limits) {
    PortCheck check{port, std::nullopt, {}, {}};
    ReadTiming timing;
    timing.replyTimeout = limits.replyTimeout;
    std::unique_ptr<CTransportBase> transport = OpenDevice(DeviceAddress{port.device}, timing);
    ProbeLimits probeLimits;
    probeLimits.deadline = 2 * (timing.replyTimeout + timing.quietGap);
    const ProbeResult probe = ProbePrinter(*transport, probeLimits);
    if (probe.outcome == ProbeOutcome::Confirmed) {
        check.printerAddress = port.address;
        check.answer = probe.answer;
    } else {
        check.note = std::string("no printer's answer (") + ProbeOutcomeName(probe.outcome) + ")";
    }
    return check;
}

} // namespace

// Returns one entry per port, in the order given.
std::vector<PortCheck> CheckPorts(const std::vector<PortCandidate>& ports, const DetectionLimits& limits) {
    std::vector<PortCheck> checks;
    for (const PortCandidate& port : ports) {
        if (!port.busy.empty()) {
            // Never opened: a probe would send bytes to the console, or into
            // another program's conversation, and change its line settings.
            checks.push_back(PortCheck{port, std::nullopt, {}, "busy, not tried: " + port.busy});
            continue;
        }
        // What a check throws becomes that port's note, so one failing port does not end the look
        // at the rest.
        try {
            checks.push_back(port.kind == "usb-printer" ? CheckDevice(port, limits) : CheckSerial(port, limits));
        } catch (const std::exception& error) {
            checks.push_back(PortCheck{port, std::nullopt, {}, error.what()});
        }
    }
    return checks;
}

// The list is built for every check because the number of printers is known only after the loop.
// The pointers refer into `checks`.
std::string ChooseAutoPort(const std::vector<PortCheck>& checks) {
    std::vector<const PortCheck*> printers;
    std::string list;
    for (const PortCheck& check : checks) {
        if (check.printerAddress) {
            printers.push_back(&check);
            list += "\n  " + *check.printerAddress + "  printer" +
                    (check.answer.name ? ", name " + QuotedName(*check.answer.name) : std::string());
        } else {
            list += "\n  " + check.port.address + "  " + check.note;
        }
    }
    if (printers.size() == 1) {
        return *printers.front()->printerAddress;
    }
    // With nothing checked there is no port to name from a list, so this case gets its own
    // message.
    if (checks.empty()) {
        throw std::runtime_error("--port auto: no serial port or USB printer found on this machine (a "
                                 "pseudo-terminal or a network printer must be named: prnif find serial:DEV, "
                                 "prnif find tcp:CIDR)");
    }
    const std::string what = printers.empty() ? "no printer answered on the ports found"
                                              : std::to_string(printers.size()) + " printers answered";
    // Each entry brings its own leading line break. Two printers give "2 printers answered; name
    // one with --port:" followed by every port checked.
    throw std::runtime_error("--port auto: " + what + "; name one with --port:" + list);
}

} // namespace prnif::find
