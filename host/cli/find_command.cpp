// `prnif find`: lists the ports a printer may be on, detects the baud rate of
// a serial line, probes one address or sweeps a network range. Every check is
// the same read that changes nothing: the interface selection, and the
// printer's name (Bluetooth item 1) once it has answered.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/interruption.h"
#include "common/text_table.h"
#include "find/find_target.h"
#include "find/printer_probe.h"
#include "prnif/prnif_messages.h"
#include "transports/open_transport.h"
#include "transports/port_enumeration.h"
#include "transports/tracing_transport.h"
#include "transports/transport_schemes.h"

namespace prnif::cli {
namespace {

using json = nlohmann::json;
using find::Milliseconds;

// One value is shared by the option parser, which fills it, and the callback that later runs the
// search. The two Given flags are not options themselves: the callback sets them just before
// RunFind, because a time-out's value alone cannot tell a typed number from the default.
struct FindArgs {
    std::string target; // empty: list the ports
    bool json = false;
    bool force = false;
    int jobs = 64;
    // Stays empty unless typed, so that RunFind can tell when to fall back to --timeout.
    std::optional<int> probeTimeoutMs;
    bool connectTimeoutGiven = false;
    bool timeoutGiven = false; // --timeout: the probe time-out unless --probe-timeout says otherwise
};

// Text that is not valid UTF-8 is replaced character by character; with the default error handler
// dump would throw and no JSON would be printed at all.
std::string Dump(const json& value) {
    return value.dump(2, ' ', false, json::error_handler_t::replace);
}

// A transport that owns the connection it traces.
class COwningTrace : public CTransportBase {
public:
    // The argument has been moved from by the time the tracer is built, so the descriptions are
    // taken from inner and not from connection.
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
    // The description is captured by value, so the sink does not depend on the caller's string.
    // The static lock is one for all sinks, whichever connection they belong to, so trace lines of
    // probes running at the same time do not mix on stderr.
    static TraceSink MakeSink(const std::string& where) {
        return [where](const std::string& line) {
            static std::mutex lock;
            std::lock_guard<std::mutex> guard(lock);
            std::fprintf(stderr, "trace %s %s\n", where.c_str(), line.c_str());
        };
    }
    // Must stay declared before tracer: members are built in this order and destroyed in reverse,
    // and tracer is given a plain pointer to this connection.
    std::unique_ptr<CTransportBase> inner;
    CTracingTransport tracer;
};

// Ctrl-C, SIGTERM or SIGHUP during a sweep or a detection: what was found so
// far is printed with the summary, and the run ends with 130.
bool Stopped() {
    return InterruptFlag().load();
}

void SayInterrupted() {
    std::fprintf(stderr, "prnif: find: interrupted by %s; the results above are those found before it\n",
                 InterruptSignalName().c_str());
}

// The name is optional because a printer can count as found by its interface selection alone. With
// selection 2 and no name the text is just "interface-selection 2".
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
    // Leaves the switch for the return below it, which also covers a value outside the
    // enumeration. This is the one outcome whose text comes from the result code.
    case find::ProbeOutcome::Failed:
        break;
    }
    return "failed: " + DescribeResult(probe.result);
}

// The list goes to stdout and the remarks to stderr, so --json output stays a single document.
// Finding no port is not a failure: the exit code is 0 either way, and with --json the document is
// still printed.
int ListPorts(const FindArgs& args) {
    const std::vector<PortCandidate> ports = ListPortCandidates();
    if (args.json) {
        std::printf("%s\n", Dump(find::PortsJson(ports)).c_str());
    } else if (!ports.empty()) {
        CTextTable table({{"ADDRESS", Wrap::Exact, 0, 8, false},
                          {"KIND", Wrap::Exact, 0, 6, false},
                          {"DETAILS", Wrap::Words, 0, 20, false}});
        for (const PortCandidate& port : ports) {
            std::string details = port.description;
            if (!port.busy.empty()) {
                // The busy note goes first, where it is seen at once. With busy "lp" and
                // description "Printer" the cell reads "busy: lp; Printer"; without a description
                // the separator is dropped.
                details = "busy: " + port.busy + (details.empty() ? "" : "; ") + details;
            }
            // The vendor id decides whether there is a USB part at all; a missing product id is
            // then shown as 0.
            if (port.usbVendorId) {
                details += std::string(details.empty() ? "" : "; ") + "USB " + find::Hex4(*port.usbVendorId) + ":" +
                           find::Hex4(port.usbProductId.value_or(0));
                // The first element spells out the pair type for the whole list. Its second half
                // is a reference, so the strings are not copied and must belong to port, which
                // outlives the loop.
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
    // Flushed before anything goes to stderr, so that the remark follows the list when both
    // streams end in the same place.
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

// The found printers, one line each, or the whole result as JSON.
void PrintFound(const FindArgs& args, const find::FindResult& result) {
    // JSON carries the whole result, including a search that found nothing; the text form lists
    // confirmed printers only and leaves the rest to the Report functions on stderr.
    if (args.json) {
        std::printf("%s\n", Dump(find::FindJson(result)).c_str());
    } else {
        std::vector<std::pair<std::string, std::string>> found;
        for (const find::FoundPrinter& printer : find::FoundPrinters(result)) {
            found.emplace_back(printer.address, AnswerText(printer.answer));
        }
        PrintPrinters(found);
    }
    std::fflush(stdout);
}

// Turns the outcome into the exit code, after PrintFound has written stdout. Interruption is
// looked at first, because a detection cut short has not tried every rate and must not be reported
// as "no printer answered".
int ReportDetection(const find::FindResult& result, const find::DetectionRun& run) {
    const find::SpeedDetection& detection = run.detection;
    if (detection.interrupted) {
        std::fprintf(stderr, "prnif: find: %zu of %zu rates tried on %s, no printer among them\n",
                     detection.attempts.size(), run.rates.size(), run.line.device.c_str());
        SayInterrupted();
        return kExitInterrupted;
    }
    if (!detection.found) {
        std::string tried;
        std::string refused;
        for (const find::RateAttempt& at : detection.attempts) {
            // An attempt with an error goes to the refused list. If 9600 got no answer and 115200
            // could not be set, the message says "at any rate tried (9600); the port could not be
            // set up at 115200".
            std::string& list = at.error.empty() ? tried : refused;
            list += (list.empty() ? "" : ", ") + std::to_string(at.baudRate);
        }
        // A rate the port could not be set to was never tried: said apart,
        // so that it is not taken for a rate the printer is not at.
        std::string message = "prnif: find: no printer answered on " + run.line.device;
        // With every rate refused, or none attempted, there is no list to show and the brackets
        // are left out.
        message += tried.empty() ? " at any rate" : " at any rate tried (" + tried + ")";
        if (!refused.empty()) {
            message += "; the port could not be set up at " + refused + " (see above)";
        }
        std::fprintf(stderr, "%s\n", message.c_str());
        return kExitFailure;
    }
    std::fprintf(stderr, "prnif: find: printer at %d bit/s after %lld ms; use --port %s\n", *detection.found,
                 static_cast<long long>(result.ms), detection.address.c_str());
    return 0;
}

// A confirmed printer needs no further line, since PrintFound has already printed its address and
// answer.
int ReportProbe(const find::LineProbe& line) {
    if (line.probe.outcome != find::ProbeOutcome::Confirmed) {
        std::fprintf(stderr, "prnif: find: %s: no printer: %s\n", line.address.c_str(), ProbeText(line.probe).c_str());
        return kExitFailure;
    }
    return 0;
}

// Lists the open ports that are not printers one by one, then the totals. Addresses that refused,
// timed out or were unreachable appear only as counts, which keeps the output of a large range
// short.
int ReportSweep(const find::FindResult& result, const find::SweepSummary& summary, const find::AddressRange& range) {
    for (const find::OpenPort& port : summary.others) {
        // A connection closed at once has its own wording, because "is open but no printer" would
        // claim more than was learned.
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
                 static_cast<unsigned long long>(summary.addresses), static_cast<long long>(result.ms),
                 static_cast<unsigned long long>(summary.confirmed),
                 static_cast<unsigned long long>(summary.notPrinter), static_cast<unsigned long long>(summary.closed),
                 static_cast<unsigned long long>(summary.refused), static_cast<unsigned long long>(summary.timedOut),
                 static_cast<unsigned long long>(summary.unreachable));
    // Here summary.addresses is the number checked so far and range.Count() the number asked for,
    // for example "100 of 256 addresses checked". The exit code is then kExitInterrupted even if
    // printers were confirmed.
    if (summary.interrupted) {
        std::fprintf(stderr, "prnif: find: %llu of %llu addresses checked\n",
                     static_cast<unsigned long long>(summary.addresses),
                     static_cast<unsigned long long>(range.Count()));
        SayInterrupted();
        return kExitInterrupted;
    }
    return summary.confirmed > 0 ? 0 : kExitFailure;
}

// Parses the target, fills the limits, searches, prints what was found and lets one Report
// function choose the exit code. Without a target it only lists ports, and the other options apart
// from --json have no effect.
int RunFind(const GlobalOptions& options, const FindArgs& args) {
    if (args.target.empty()) {
        return ListPorts(args);
    }
    find::FindTarget target;
    try {
        target = find::ParseFindTarget(args.target, args.force);
    } catch (const find::CFindTargetError& error) {
        // Rethrown as a usage error so that a bad target ends with exit 2; the same is done below
        // for one that only the search itself rejects.
        throw CUsageError(std::string("find: ") + error.what());
    }
    find::FindLimits limits;
    limits.jobs = args.jobs;
    // The flag has static storage, so the pointer stays valid for the whole search.
    limits.stop = &InterruptFlag();
    // --probe-timeout, else --timeout, else the default of the kind of line.
    if (args.probeTimeoutMs || args.timeoutGiven) {
        // With --probe-timeout 200 --timeout 3000 this is 200 ms, and with --timeout 3000 alone
        // 3000 ms. With neither, the field is not touched.
        limits.probeTimeout = Milliseconds{args.probeTimeoutMs.value_or(options.timeoutMs)};
    }
    // Null unless the target is a range. It points into target, which must therefore stay
    // unchanged until ReportSweep has used it.
    const auto* range = std::get_if<find::AddressRange>(&target);
    // A sweep connects with its own short time-out unless --connect-timeout says otherwise.
    if (args.connectTimeoutGiven || range == nullptr) {
        // For a serial line or a single address the global value is taken even when it is only the
        // default of 3000 ms.
        limits.connectTimeout = Milliseconds{options.connectTimeoutMs};
    }
    if (options.trace) {
        // Wraps a connection in a trace that takes over its ownership. The options are captured by
        // reference, which holds because limits does not outlive this call.
        limits.decorate = [&options](std::unique_ptr<CTransportBase> transport) -> std::unique_ptr<CTransportBase> {
            return std::make_unique<COwningTrace>(std::move(transport), options.reveal);
        };
    }
    // Reports a rate as soon as it is done, so a slow detection shows progress. ReportDetection's
    // "see above" points at these lines.
    limits.onAttempt = [](const find::RateAttempt& at) {
        const std::string what = at.error.empty() ? ProbeText(at.probe) : at.error;
        std::fprintf(stderr, "prnif: find: %d bit/s: %s (%lld ms)\n", at.baudRate, what.c_str(),
                     static_cast<long long>(at.took.count()));
    };
    if (range != nullptr) {
        std::fprintf(stderr,
                     "prnif: find: sweeping %llu addresses %s to %s, port %u, every connect at once, %d probes at a "
                     "time\n",
                     static_cast<unsigned long long>(range->Count()), find::FormatIPv4(range->first).c_str(),
                     find::FormatIPv4(range->last).c_str(), range->port, args.jobs);
    }
    find::FindResult result;
    try {
        result = find::RunFind(target, limits);
    } catch (const find::CFindTargetError& error) {
        throw CUsageError(std::string("find: ") + error.what());
    } catch (const std::runtime_error&) {
        // A stop can surface as an ordinary transport error. It is then reported as an
        // interruption, with its own exit code, and not as a failed connection; without a stop the
        // error goes on unchanged.
        if (Stopped()) {
            ThrowIfInterrupted();
        }
        throw;
    }
    // A single probe has no partial result worth printing, so a stop ends the run here. A
    // detection or sweep goes on, to print what it found before the stop.
    if (std::holds_alternative<find::LineProbe>(result.run)) {
        ThrowIfInterrupted();
    }
    PrintFound(args, result);
    if (const auto* run = std::get_if<find::DetectionRun>(&result.run)) {
        return ReportDetection(result, *run);
    }
    if (const auto* line = std::get_if<find::LineProbe>(&result.run)) {
        return ReportProbe(*line);
    }
    // The last alternative left is a sweep, which relies on a range target; that is the case in
    // which range is not null.
    return ReportSweep(result, std::get<find::SweepSummary>(result.run), *range);
}

} // namespace

void AddFindCommand(CLI::App& app, GlobalOptions& global) {
    // The serial example in the platform's terms, its comment in the same column as the others'.
    std::string serialLine = std::string("  prnif find ") + HelpInPlatformTerms().serialExample;
    // Pads to 35 characters, where the other examples have their "#", but adds at least one space:
    // a line of 30 characters gets five, one of 40 gets one.
    serialLine.resize(std::max<size_t>(serialLine.size() + 1, 35), ' ');
    // Any footer already set on the app is kept and this one is added below it.
    app.footer(app.get_footer() + (app.get_footer().empty() ? "" : "\n") +
               "\nFind the printer (a read that changes nothing):\n"
               "  prnif find                       # serial ports and USB printer devices\n" +
               serialLine + "# its baud rate: prints the --port to use\n" +
               "  prnif find tcp:192.168.1.0/24    # every printer on port 9100 of the network\n"
               "  prnif --port auto show           # the one printer on this machine's ports");
    // The parser writes into these fields and the callback reads them after this function has
    // returned, so the callback's copy of the pointer keeps them alive.
    auto args = std::make_shared<FindArgs>();
    CLI::App* command = app.add_subcommand(
        "find", "Find printers. Without TARGET: list the serial ports and USB printer devices. " +
                    JoinAlternatives(find::LineForms(true)) +
                    ": find the baud rate the printer is set to. tcp:CIDR[:PORT] or tcp:FIRST-LAST[:PORT]: sweep a "
                    "network range for printers (port 9100 by default). " +
                    JoinAlternatives(find::LineForms(false)) +
                    ": ask one. Every check is one read that changes nothing. Exit 0: a printer found (or the list "
                    "printed), 1: none found, 2: usage error");
    command->add_option("TARGET", args->target, find::FindTargets());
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
    // get_option throws if the option does not exist, so the global options must be added to app
    // before this command. Their counts are known only after parsing, which is why the callback
    // asks for them and not this code.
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
