// `prnif find`: lists the ports a printer may be on, detects the baud rate of
// a serial line, probes one address or sweeps a network range. Every check is
// the same read that changes nothing: the interface selection, and the
// printer's name (Bluetooth item 1) once it has answered.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interruption.h"
#include "common/text_table.h"
#include "find/address_range.h"
#include "find/printer_probe.h"
#include "find/speed_detection.h"
#include "find/tcp_sweep.h"
#include "prnif/prnif_messages.h"
#include "transports/open_transport.h"
#include "transports/port_enumeration.h"
#include "transports/serial_line.h"
#include "transports/serial_transport.h"
#include "transports/tracing_transport.h"
#include "transports/transport_schemes.h"

namespace prnif::cli {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using find::Milliseconds;

constexpr int kSerialProbeTimeoutMs = 150;
constexpr int kNetworkProbeTimeoutMs = 500;
constexpr int kSweepConnectTimeoutMs = 500;

struct FindArgs {
    std::string target; // empty: list the ports
    bool json = false;
    bool force = false;
    int jobs = 64;
    std::optional<int> probeTimeoutMs;
    bool connectTimeoutGiven = false;
    bool timeoutGiven = false; // --timeout: the probe time-out unless --probe-timeout says otherwise
};

// The forms of the printer lines the scheme table knows: those find detects the
// speed of (serial) or the others, which it asks once.
std::vector<std::string> LineForms(bool serial) {
    std::vector<std::string> forms;
    for (const TransportScheme& row : TransportSchemes()) {
        if (row.kind == SchemeKind::Line && (row.address == kAddressOf<SerialAddress>) == serial) {
            forms.push_back(row.brief);
        }
    }
    return forms;
}

// Every TARGET find takes: a printer's line, or a network range to sweep.
std::string FindTargets() {
    std::vector<std::string> forms = LineForms(true);
    const std::vector<std::string> others = LineForms(false);
    forms.insert(forms.end(), others.begin(), others.end());
    forms.push_back("tcp:CIDR[:PORT]");
    forms.push_back("tcp:FIRST-LAST[:PORT]");
    return JoinAlternatives(forms);
}

std::string Dump(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

std::string Hex4(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// A transport that owns the connection it traces.
class COwningTrace : public CTransportBase {
public:
    COwningTrace(std::unique_ptr<CTransportBase> connection, bool reveal)
        : inner(std::move(connection)), tracer(inner.get(), inner->Describe(), MakeSink(inner->Describe()), reveal) {}
    uint32_t Read(uint8_t* buffer, uint32_t capacity, uint32_t* count, int32_t timeout) override {
        return tracer.Read(buffer, capacity, count, timeout);
    }
    uint32_t Write(const uint8_t* data, uint32_t size, uint32_t* count, int32_t timeout) override {
        return tracer.Write(data, size, count, timeout);
    }
    uint32_t GetStatus() override { return tracer.GetStatus(); }
    uint32_t Purge() override { return tracer.Purge(); }
    std::string Describe() const override { return inner->Describe(); }

private:
    static TraceSink MakeSink(const std::string& where) {
        return [where](const std::string& line) {
            static std::mutex lock;
            std::lock_guard<std::mutex> guard(lock);
            std::fprintf(stderr, "trace %s %s\n", where.c_str(), line.c_str());
        };
    }
    std::unique_ptr<CTransportBase> inner;
    CTracingTransport tracer;
};

std::unique_ptr<CTransportBase> Traced(std::unique_ptr<CTransportBase> transport, const GlobalOptions& options) {
    if (!options.trace) {
        return transport;
    }
    return std::make_unique<COwningTrace>(std::move(transport), options.reveal);
}

// The printer's time to start its answer: --probe-timeout, else --timeout,
// else the default of the kind of line.
Milliseconds ProbeTimeout(const GlobalOptions& options, const FindArgs& args, int fallbackMs) {
    return Milliseconds{args.probeTimeoutMs.value_or(args.timeoutGiven ? options.timeoutMs : fallbackMs)};
}

// Ctrl-C, SIGTERM or SIGHUP during a sweep or a detection: what was found so
// far is printed with the summary, and the run ends with 130.
bool Stopped() {
    return InterruptFlag().load();
}

void SayInterrupted() {
    std::fprintf(stderr, "prnif: find: interrupted by %s; the results above are those found before it\n",
                 InterruptSignalName().c_str());
}

json AnswerJson(const std::string& address, const find::PrinterAnswer& answer) {
    json printer = {{"address", address}, {"interfaceSelection", answer.interfaceSelection}};
    printer["name"] = answer.name ? json(*answer.name) : json(nullptr);
    return printer;
}

std::string AnswerText(const find::PrinterAnswer& answer) {
    std::string text = "interface-selection " + std::to_string(answer.interfaceSelection);
    if (answer.name) {
        text += ", name " + find::QuotedName(*answer.name);
    }
    return text;
}

// The printers found, one line each: its address and what it answered, in
// columns (no header, so that each line stays one printer for a script).
void PrintPrinters(const std::vector<std::pair<std::string, std::string>>& printers) {
    CTextTable table({{"", Wrap::Exact, 0, 8, false}, {"", Wrap::Words, 0, 20, false}});
    for (const auto& [address, answer] : printers) {
        table.AddRow({address, answer});
    }
    std::fputs(table.Render(StdoutTableWidth()).c_str(), stdout);
}

// "garbled: 12 bytes, no printer's answer", "silent", "failed: result -60 ..."
std::string ProbeText(const find::ProbeResult& probe) {
    switch (probe.outcome) {
    case find::ProbeOutcome::Confirmed:
        return "printer: " + AnswerText(probe.answer);
    case find::ProbeOutcome::Silent:
        return "no answer";
    case find::ProbeOutcome::Garbled:
        return "answered " + std::to_string(probe.bytesHeard) + " bytes that are no printer's answer";
    case find::ProbeOutcome::Closed:
        return find::kClosedAtOnceText;
    case find::ProbeOutcome::Failed:
        break;
    }
    return "failed: " + DescribeResult(probe.result);
}

json ProbeJson(const find::ProbeResult& probe) {
    return {{"outcome", find::ProbeOutcomeName(probe.outcome)},
            {"bytes", probe.bytesHeard},
            {"result", probe.result == PRNIF_OK ? json(nullptr) : json(probe.result)}};
}

int ListPorts(const FindArgs& args) {
    const std::vector<PortCandidate> ports = ListPortCandidates();
    if (args.json) {
        json list = json::array();
        for (const PortCandidate& port : ports) {
            json entry = {{"address", port.address},
                          {"kind", port.kind},
                          {"device", port.device},
                          {"description", port.description}};
            entry["busy"] = port.busy.empty() ? json(nullptr) : json(port.busy);
            if (port.usbVendorId) {
                entry["usb"] = {{"vendorId", Hex4(*port.usbVendorId)},
                                {"productId", Hex4(port.usbProductId.value_or(0))},
                                {"manufacturer", port.usbManufacturer},
                                {"product", port.usbProduct},
                                {"serial", port.usbSerial}};
            }
            list.push_back(entry);
        }
        std::printf("%s\n", Dump(list).c_str());
    } else if (!ports.empty()) {
        CTextTable table({{"ADDRESS", Wrap::Exact, 0, 8, false},
                          {"KIND", Wrap::Exact, 0, 6, false},
                          {"DETAILS", Wrap::Words, 0, 20, false}});
        for (const PortCandidate& port : ports) {
            std::string details = port.description;
            if (!port.busy.empty()) {
                details = "busy: " + port.busy + (details.empty() ? "" : "; ") + details;
            }
            if (port.usbVendorId) {
                details += std::string(details.empty() ? "" : "; ") + "USB " + Hex4(*port.usbVendorId) + ":" +
                           Hex4(port.usbProductId.value_or(0));
                for (const auto& [label, text] : {std::pair<const char*, const std::string&>{"", port.usbManufacturer},
                                                  {"", port.usbProduct},
                                                  {"serial ", port.usbSerial}}) {
                    if (!text.empty()) {
                        details += std::string(" ") + label + find::QuotedName(text);
                    }
                }
            }
            table.AddRow({port.address, port.kind, details});
        }
        std::fputs(table.Render(StdoutTableWidth()).c_str(), stdout);
    }
    std::fflush(stdout);
    if (ports.empty()) {
        std::fprintf(stderr, "prnif: find: no serial port or USB printer device on this machine (%s)\n",
                     HelpInPlatformTerms().noPortsHint);
    } else {
        std::fprintf(stderr, "prnif: find: %zu port(s); `prnif find serial:DEV` finds a serial printer's speed\n",
                     ports.size());
    }
    return 0;
}

int DetectSerialSpeed(const GlobalOptions& options, const FindArgs& args, const SerialAddress& line, bool rateNamed) {
    int current = 0;
    try {
        current = CurrentLineRate(line.device);
    } catch (const CNotATerminalError& error) {
        throw CUsageError(std::string("find: ") + error.what() + "; speed detection needs a serial port");
    }
    find::DetectionLimits limits;
    limits.replyTimeout = ProbeTimeout(options, args, kSerialProbeTimeoutMs);
    limits.stop = &InterruptFlag();
    limits.open = [&](const SerialAddress& at) {
        std::unique_ptr<CStreamTransport> serial = OpenSerial(at, find::ProbeTiming(at, limits.replyTimeout));
        serial->SetInterrupt(limits.stop);
        return Traced(std::move(serial), options);
    };
    const std::vector<int> rates = find::RatesToTry(rateNamed ? line.baudRate : 0, current);
    const auto start = Clock::now();
    const find::SpeedDetection detection = find::DetectSpeed(line, rates, limits, [](const find::RateAttempt& at) {
        const std::string what = at.error.empty() ? ProbeText(at.probe) : at.error;
        std::fprintf(stderr, "prnif: find: %d bit/s: %s (%lld ms)\n", at.baudRate, what.c_str(),
                     static_cast<long long>(at.took.count()));
    });
    const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - start).count();
    if (args.json) {
        json attempts = json::array();
        for (const find::RateAttempt& at : detection.attempts) {
            json entry = ProbeJson(at.probe);
            entry["baudRate"] = at.baudRate;
            entry["ms"] = at.took.count();
            if (!at.error.empty()) {
                entry["outcome"] = "failed";
                entry["error"] = at.error;
            }
            attempts.push_back(entry);
        }
        json printers = json::array();
        if (detection.found) {
            printers.push_back(AnswerJson(detection.address, detection.answer));
        }
        std::printf(
            "%s\n",
            Dump({{"printers", printers}, {"attempts", attempts}, {"ms", took}, {"interrupted", detection.interrupted}})
                .c_str());
    } else if (detection.found) {
        PrintPrinters({{detection.address, AnswerText(detection.answer)}});
    }
    std::fflush(stdout);
    if (detection.interrupted) {
        std::fprintf(stderr, "prnif: find: %zu of %zu rates tried on %s, no printer among them\n",
                     detection.attempts.size(), rates.size(), line.device.c_str());
        SayInterrupted();
        return kExitInterrupted;
    }
    if (!detection.found) {
        std::string tried;
        std::string refused;
        for (const find::RateAttempt& at : detection.attempts) {
            std::string& list = at.error.empty() ? tried : refused;
            list += (list.empty() ? "" : ", ") + std::to_string(at.baudRate);
        }
        // A rate the port could not be set to was never tried: said apart,
        // so that it is not taken for a rate the printer is not at.
        std::string message = "prnif: find: no printer answered on " + line.device;
        message += tried.empty() ? " at any rate" : " at any rate tried (" + tried + ")";
        if (!refused.empty()) {
            message += "; the port could not be set up at " + refused + " (see above)";
        }
        std::fprintf(stderr, "%s\n", message.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "prnif: find: printer at %d bit/s after %lld ms; use --port %s\n", *detection.found,
                 static_cast<long long>(took), detection.address.c_str());
    return 0;
}

// One address: a TCP host or a device file.
int ProbeOne(const GlobalOptions& options, const FindArgs& args, const TransportAddress& address) {
    OpenOptions open;
    open.replyTimeout = ProbeTimeout(options, args, kNetworkProbeTimeoutMs);
    open.connectTimeout = Milliseconds{options.connectTimeoutMs};
    open.interrupt = &InterruptFlag();
    const std::string where = FormatTransportAddress(address);
    std::unique_ptr<CTransportBase> transport;
    try {
        transport = Traced(OpenTransport(address, open), options);
    } catch (const std::runtime_error& error) {
        if (Stopped()) {
            ThrowIfInterrupted();
        }
        throw;
    }
    find::ProbeLimits limits;
    limits.deadline = 2 * (open.replyTimeout + ReadTiming{}.quietGap);
    const find::ProbeResult probe = find::ProbePrinter(*transport, limits);
    ThrowIfInterrupted();
    const bool found = probe.outcome == find::ProbeOutcome::Confirmed;
    if (args.json) {
        json printers = json::array();
        if (found) {
            printers.push_back(AnswerJson(where, probe.answer));
        }
        json answer = ProbeJson(probe);
        answer["address"] = where;
        std::printf("%s\n", Dump({{"printers", printers}, {"probe", answer}}).c_str());
    } else if (found) {
        PrintPrinters({{where, AnswerText(probe.answer)}});
    }
    std::fflush(stdout);
    if (!found) {
        std::fprintf(stderr, "prnif: find: %s: no printer: %s\n", where.c_str(), ProbeText(probe).c_str());
        return kExitFailure;
    }
    return 0;
}

int Sweep(const GlobalOptions& options, const FindArgs& args, const find::AddressRange& range) {
    find::SweepLimits limits;
    limits.concurrency = args.jobs;
    limits.connectTimeout = Milliseconds{args.connectTimeoutGiven ? options.connectTimeoutMs : kSweepConnectTimeoutMs};
    limits.replyTimeout = ProbeTimeout(options, args, kNetworkProbeTimeoutMs);
    if (options.trace) {
        limits.decorate = [&options](std::unique_ptr<CTransportBase> transport) {
            return Traced(std::move(transport), options);
        };
    }
    std::fprintf(stderr,
                 "prnif: find: sweeping %llu addresses %s to %s, port %u, every connect at once, %d probes at a "
                 "time\n",
                 static_cast<unsigned long long>(range.Count()), find::FormatIPv4(range.first).c_str(),
                 find::FormatIPv4(range.last).c_str(), range.port, args.jobs);
    const auto start = Clock::now();
    const find::SweepSummary summary = find::SweepRange(range, limits, &InterruptFlag());
    const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - start).count();
    if (args.json) {
        json printers = json::array();
        for (const find::SweptPrinter& printer : summary.printers) {
            printers.push_back(AnswerJson(printer.address, printer.answer));
        }
        json others = json::array();
        for (const find::OpenPort& port : summary.others) {
            json entry = ProbeJson(port.probe);
            entry["address"] = port.address;
            others.push_back(entry);
        }
        const json counts = {{"addresses", summary.addresses},     {"confirmed", summary.confirmed},
                             {"refused", summary.refused},         {"timedOut", summary.timedOut},
                             {"notPrinter", summary.notPrinter},   {"closedAtOnce", summary.closed},
                             {"unreachable", summary.unreachable}, {"ms", took}};
        std::printf("%s\n", Dump({{"printers", printers},
                                  {"notPrinters", others},
                                  {"summary", counts},
                                  {"interrupted", summary.interrupted}})
                                .c_str());
    } else {
        std::vector<std::pair<std::string, std::string>> found;
        for (const find::SweptPrinter& printer : summary.printers) {
            found.emplace_back(printer.address, AnswerText(printer.answer));
        }
        PrintPrinters(found);
    }
    std::fflush(stdout);
    for (const find::OpenPort& port : summary.others) {
        if (port.probe.outcome == find::ProbeOutcome::Closed) {
            std::fprintf(stderr, "prnif: find: %s %s\n", port.address.c_str(), ProbeText(port.probe).c_str());
        } else {
            std::fprintf(stderr, "prnif: find: %s is open but no printer: %s\n", port.address.c_str(),
                         ProbeText(port.probe).c_str());
        }
    }
    std::fprintf(stderr,
                 "prnif: find: %llu addresses in %lld ms: %llu printers confirmed, %llu open but not a printer, "
                 "%llu closed the connection at once, %llu refused, %llu timed out, %llu unreachable\n",
                 static_cast<unsigned long long>(summary.addresses), static_cast<long long>(took),
                 static_cast<unsigned long long>(summary.confirmed),
                 static_cast<unsigned long long>(summary.notPrinter), static_cast<unsigned long long>(summary.closed),
                 static_cast<unsigned long long>(summary.refused), static_cast<unsigned long long>(summary.timedOut),
                 static_cast<unsigned long long>(summary.unreachable));
    if (summary.interrupted) {
        std::fprintf(stderr, "prnif: find: %llu of %llu addresses checked\n",
                     static_cast<unsigned long long>(summary.addresses),
                     static_cast<unsigned long long>(range.Count()));
        SayInterrupted();
        return kExitInterrupted;
    }
    return summary.confirmed > 0 ? 0 : kExitFailure;
}

int RunFind(const GlobalOptions& options, const FindArgs& args) {
    if (args.target.empty()) {
        return ListPorts(args);
    }
    if (args.target.rfind("tcp:", 0) == 0 && find::LooksLikeRange(args.target.substr(4))) {
        find::AddressRange range;
        try {
            range = find::ParseAddressRange(args.target.substr(4), args.force);
        } catch (const find::CRangeError& error) {
            throw CUsageError(std::string("find: ") + error.what());
        }
        return Sweep(options, args, range);
    }
    TransportAddress address;
    try {
        address = ParseTransportAddress(args.target);
    } catch (const CAddressError& error) {
        throw CUsageError(std::string("find: ") + error.what());
    }
    if (const auto* serial = std::get_if<SerialAddress>(&address)) {
        const bool rateNamed = args.target.find("baud=") != std::string::npos;
        return DetectSerialSpeed(options, args, *serial, rateNamed);
    }
    if (SchemeOf(args.target)->kind != SchemeKind::Line) {
        throw CUsageError("find: takes " + FindTargets() + ", not " + args.target);
    }
    return ProbeOne(options, args, address);
}

} // namespace

void AddFindCommand(CLI::App& app, GlobalOptions& global) {
    // The serial example in the platform's terms, its comment in the same column as the others'.
    std::string serialLine = std::string("  prnif find ") + HelpInPlatformTerms().serialExample;
    serialLine.resize(std::max<size_t>(serialLine.size() + 1, 35), ' ');
    app.footer(app.get_footer() + (app.get_footer().empty() ? "" : "\n") +
               "\nFind the printer (a read that changes nothing):\n"
               "  prnif find                       # serial ports and USB printer devices\n" +
               serialLine + "# its baud rate: prints the --port to use\n" +
               "  prnif find tcp:192.168.1.0/24    # every printer on port 9100 of the network\n"
               "  prnif --port auto show           # the one printer on this machine's ports");
    auto args = std::make_shared<FindArgs>();
    CLI::App* command = app.add_subcommand(
        "find", "Find printers. Without TARGET: list the serial ports and USB printer devices. " +
                    JoinAlternatives(LineForms(true)) +
                    ": find the baud rate the printer is set to. tcp:CIDR[:PORT] or tcp:FIRST-LAST[:PORT]: sweep a "
                    "network range for printers (port 9100 by default). " +
                    JoinAlternatives(LineForms(false)) +
                    ": ask one. Every check is one read that changes nothing. Exit 0: a printer found (or the list "
                    "printed), 1: none found, 2: usage error");
    command->add_option("TARGET", args->target, FindTargets());
    command->add_flag("--json", args->json, "Print JSON");
    command->add_flag("--force", args->force, "Sweep a range of more than 65536 addresses");
    command
        ->add_option(
            "--jobs", args->jobs,
            "Open ports probed at the same time in a sweep (default 64); the connects are all in flight at once")
        ->check(CLI::Range(1, 1024));
    command
        ->add_option("--probe-timeout", args->probeTimeoutMs,
                     "Milliseconds a printer may take to start answering (default: --timeout when given, else "
                     "150 at each serial rate, 500 over the network)")
        ->check(CLI::Range(1, 60000));
    const CLI::Option* connectTimeout = app.get_option("--connect-timeout");
    const CLI::Option* timeout = app.get_option("--timeout");
    OnRun(*command, global, [args, connectTimeout, timeout](const GlobalOptions& options) {
        // A sweep connects with 500 ms unless --connect-timeout says otherwise.
        args->connectTimeoutGiven = connectTimeout->count() > 0;
        args->timeoutGiven = timeout->count() > 0;
        WarnIgnoredPort(options, "find", "it looks at the TARGET it is given, or at this machine's ports");
        return RunFind(options, *args);
    });
}

} // namespace prnif::cli
