// Parsing find's targets, running the detection, probe or sweep each calls
// for, and the JSON document of the result.
#include "find/find_target.h"

#include <chrono>
#include <cstdio>

#include "transports/open_transport.h"
#include "transports/serial_line.h"
#include "transports/serial_transport.h"
#include "transports/transport_schemes.h"

namespace prnif::find {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The steady clock keeps the figure right when the system time is changed during a long run.
int64_t SinceMs(Clock::time_point start) {
    return std::chrono::duration_cast<Milliseconds>(Clock::now() - start).count();
}

// Ownership passes through either way: the caller gets back the wrapped transport, or the same one
// when no decorator is set.
std::unique_ptr<CTransportBase> Decorated(std::unique_ptr<CTransportBase> transport, const FindLimits& limits) {
    return limits.decorate ? limits.decorate(std::move(transport)) : std::move(transport);
}

DetectionRun Detect(const SerialTarget& target, const FindLimits& limits) {
    int current = 0;
    // The current rate is read before any probing, so a device that is no terminal is refused as a
    // target error here. Other exceptions pass through to RunFind's caller.
    try {
        current = CurrentLineRate(target.line.device);
    } catch (const CNotATerminalError& error) {
        throw CFindTargetError(std::string(error.what()) + "; speed detection needs a serial port");
    }
    DetectionLimits detection;
    detection.replyTimeout = limits.probeTimeout.value_or(kSerialProbeTimeout);
    detection.stop = limits.stop;
    // The callback refers to this function's locals, including the struct it is stored in, so it
    // must not be kept beyond this call.
    detection.open = [&](const SerialAddress& at) {
        std::unique_ptr<CStreamTransport> serial = OpenSerial(at, ProbeTiming(at, detection.replyTimeout));
        // The interrupt is set before decorating, while the object is still at hand as a
        // CStreamTransport; Decorated returns only a CTransportBase.
        serial->SetInterrupt(detection.stop);
        return Decorated(std::move(serial), limits);
    };
    DetectionRun run;
    run.line = target.line;
    // The address's baudRate counts as the user's wish only when the text named it; otherwise 0
    // goes in its place, next to the rate the port has now.
    run.rates = RatesToTry(target.rateNamed ? target.line.baudRate : 0, current);
    run.detection = DetectSpeed(target.line, run.rates, detection, limits.onAttempt);
    return run;
}

// Opens one address and probes it; the transport lives only for this call. Nothing thrown while
// opening is caught here.
LineProbe ProbeLine(const TransportAddress& address, const FindLimits& limits) {
    OpenOptions open;
    open.replyTimeout = limits.probeTimeout.value_or(kNetworkProbeTimeout);
    open.connectTimeout = limits.connectTimeout.value_or(kLineConnectTimeout);
    open.interrupt = limits.stop;
    std::unique_ptr<CTransportBase> transport = Decorated(OpenTransport(address, open), limits);
    ProbeLimits probe;
    // The deadline leaves room for two replies, each with its quiet gap: with a reply time of 1000
    // ms and a gap of 50 ms it would be 2100 ms.
    probe.deadline = 2 * (open.replyTimeout + ReadTiming{}.quietGap);
    return {FormatTransportAddress(address), ProbePrinter(*transport, probe)};
}

// Connecting has a default of its own here, apart from the one ProbeLine uses, while the reply
// time falls back to the same one. The decorator is handed on, since the transports are not opened
// in this function.
SweepSummary Sweep(const AddressRange& range, const FindLimits& limits) {
    SweepLimits sweep;
    sweep.concurrency = limits.jobs;
    sweep.connectTimeout = limits.connectTimeout.value_or(kSweepConnectTimeout);
    sweep.replyTimeout = limits.probeTimeout.value_or(kNetworkProbeTimeout);
    sweep.decorate = limits.decorate;
    return SweepRange(range, sweep, limits.stop);
}

// Joins several lambdas into one object, so that std::visit picks the one matching the alternative
// held. An alternative that no lambda accepts stops the build.
template <typename... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
// Before C++20 the compiler needs this guide to deduce the lambda types from the braced list.
template <typename... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

std::vector<std::string> LineForms(bool serial) {
    std::vector<std::string> forms;
    for (const TransportScheme& row : TransportSchemes()) {
        // Comparing with `serial` lets one loop serve both questions: true picks the line schemes
        // that take a SerialAddress, false the other line schemes.
        if (row.kind == SchemeKind::Line && (row.address == kAddressOf<SerialAddress>) == serial) {
            forms.push_back(row.brief);
        }
    }
    return forms;
}

// Serial forms come first, then the other lines. The two range forms are added by hand, as ranges
// go through ParseAddressRange and not the transport address parser. ParseFindTarget quotes this
// text when it refuses a target.
std::string FindTargets() {
    std::vector<std::string> forms = LineForms(true);
    const std::vector<std::string> others = LineForms(false);
    forms.insert(forms.end(), others.begin(), others.end());
    forms.push_back("tcp:CIDR[:PORT]");
    forms.push_back("tcp:FIRST-LAST[:PORT]");
    return JoinAlternatives(forms);
}

FindTarget ParseFindTarget(const std::string& text, bool force) {
    if (text.rfind("tcp:", 0) == 0 && LooksLikeRange(text.substr(4))) {
        try {
            return ParseAddressRange(text.substr(4), force);
        } catch (const CRangeError& error) {
            throw CFindTargetError(error.what());
        }
    }
    TransportAddress address;
    try {
        address = ParseTransportAddress(text);
    } catch (const CAddressError& error) {
        throw CFindTargetError(error.what());
    }
    if (const auto* serial = std::get_if<SerialAddress>(&address)) {
        // The raw text is searched because the parsed address has a baudRate whether or not one
        // was named; Detect needs to know the difference.
        return SerialTarget{*serial, text.find("baud=") != std::string::npos};
    }
    // Serial addresses have returned by now. Of the rest, only line schemes may go on to
    // ProbeLine.
    if (SchemeOf(text)->kind != SchemeKind::Line) {
        throw CFindTargetError("takes " + FindTargets() + ", not " + text);
    }
    return address;
}

// The type held by the target decides what runs, and the type held by `run` tells later functions
// what ran. The lambdas spell out their return type because std::visit needs the same one from
// each. An exception from a run leaves without a result.
FindResult RunFind(const FindTarget& target, const FindLimits& limits) {
    const auto start = Clock::now();
    FindResult result{std::visit(
        Overloaded{
            [&](const SerialTarget& serial) -> decltype(FindResult::run) { return Detect(serial, limits); },
            [&](const TransportAddress& address) -> decltype(FindResult::run) { return ProbeLine(address, limits); },
            [&](const AddressRange& range) -> decltype(FindResult::run) { return Sweep(range, limits); },
        },
        target)};
    result.ms = SinceMs(start);
    return result;
}

// Brings the three kinds of result to one list: at most one printer from a detection or a line
// probe, and a sweep's printers in the order of its summary. It is empty when none was found.
std::vector<FoundPrinter> FoundPrinters(const FindResult& result) {
    std::vector<FoundPrinter> printers;
    std::visit(Overloaded{
                   [&](const DetectionRun& run) {
                       if (run.detection.found) {
                           printers.push_back({run.detection.address, run.detection.answer});
                       }
                   },
                   [&](const LineProbe& line) {
                       if (line.probe.outcome == ProbeOutcome::Confirmed) {
                           printers.push_back({line.address, line.probe.answer});
                       }
                   },
                   [&](const SweepSummary& summary) {
                       for (const SweptPrinter& printer : summary.printers) {
                           printers.push_back({printer.address, printer.answer});
                       }
                   },
               },
               result.run);
    return printers;
}

// Only detections and sweeps carry the flag; a line probe answers false.
bool Interrupted(const FindResult& result) {
    if (const auto* run = std::get_if<DetectionRun>(&result.run)) {
        return run->detection.interrupted;
    }
    if (const auto* summary = std::get_if<SweepSummary>(&result.run)) {
        return summary->interrupted;
    }
    return false;
}

json PrinterJson(const FoundPrinter& printer) {
    json entry = {{"address", printer.address}, {"interfaceSelection", printer.answer.interfaceSelection}};
    // The key is present even without a name, holding null.
    entry["name"] = printer.answer.name ? json(*printer.answer.name) : json(nullptr);
    return entry;
}

json ProbeJson(const ProbeResult& probe) {
    // The JSON library reads a braced list of pairs that each start with a string as an object.
    // `result` is null for PRNIF_OK, so a number there is a failure code.
    return {{"outcome", ProbeOutcomeName(probe.outcome)},
            {"bytes", probe.bytesHeard},
            {"result", probe.result == PRNIF_OK ? json(nullptr) : json(probe.result)}};
}

// The document's shape follows the kind of run, with "printers" common to all. A detection adds
// its attempts, a line probe its one "probe", and a sweep the ports that were not printers and its
// counts. The time is at the top level for a detection, inside "summary" for a sweep, and left out
// for a line probe.
json FindJson(const FindResult& result) {
    json printers = json::array();
    for (const FoundPrinter& printer : FoundPrinters(result)) {
        printers.push_back(PrinterJson(printer));
    }
    return std::visit(Overloaded{
                          [&](const DetectionRun& run) -> json {
                              json attempts = json::array();
                              for (const RateAttempt& at : run.detection.attempts) {
                                  json entry = ProbeJson(at.probe);
                                  entry["baudRate"] = at.baudRate;
                                  entry["ms"] = at.took.count();
                                  // An error text overrides the outcome ProbeJson wrote; the byte
                                  // count and result stay as they were.
                                  if (!at.error.empty()) {
                                      entry["outcome"] = "failed";
                                      entry["error"] = at.error;
                                  }
                                  attempts.push_back(entry);
                              }
                              return {{"printers", printers},
                                      {"attempts", attempts},
                                      {"ms", result.ms},
                                      {"interrupted", run.detection.interrupted}};
                          },
                          [&](const LineProbe& line) -> json {
                              json answer = ProbeJson(line.probe);
                              answer["address"] = line.address;
                              return {{"printers", printers}, {"probe", answer}};
                          },
                          [&](const SweepSummary& summary) -> json {
                              json others = json::array();
                              for (const OpenPort& port : summary.others) {
                                  json entry = ProbeJson(port.probe);
                                  entry["address"] = port.address;
                                  others.push_back(entry);
                              }
                              const json counts = {
                                  {"addresses", summary.addresses},     {"confirmed", summary.confirmed},
                                  {"refused", summary.refused},         {"timedOut", summary.timedOut},
                                  {"notPrinter", summary.notPrinter},   {"closedAtOnce", summary.closed},
                                  {"unreachable", summary.unreachable}, {"ms", result.ms}};
                              return {{"printers", printers},
                                      {"notPrinters", others},
                                      {"summary", counts},
                                      {"interrupted", summary.interrupted}};
                          },
                      },
                      result.run);
}

json PortsJson(const std::vector<PortCandidate>& ports) {
    json list = json::array();
    for (const PortCandidate& port : ports) {
        json entry = {
            {"address", port.address}, {"kind", port.kind}, {"device", port.device}, {"description", port.description}};
        entry["busy"] = port.busy.empty() ? json(nullptr) : json(port.busy);
        // Without a vendor id there is no "usb" key at all. A missing product id beside a known
        // vendor shows as "0000".
        if (port.usbVendorId) {
            entry["usb"] = {{"vendorId", Hex4(*port.usbVendorId)},
                            {"productId", Hex4(port.usbProductId.value_or(0))},
                            {"manufacturer", port.usbManufacturer},
                            {"product", port.usbProduct},
                            {"serial", port.usbSerial}};
        }
        list.push_back(entry);
    }
    return list;
}

std::string Hex4(int value) {
    char text[8];
    // The mask keeps the text at four digits, within the buffer: 0x1A gives "001a" and -1 gives
    // "ffff".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

} // namespace prnif::find
