// `prnif check` and `prnif apply`: the differences between a settings file and
// printers, and applying a file to one printer or to many at once (one
// library handle and one thread each), through the host core's write path.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <CLI/CLI.hpp>

#include "cli/cli_errors.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/file_names.h"
#include "cli/session.h"
#include "common/os_support.h"
#include "common/text_table.h"
#include "core/apply.h"
#include "core/apply_report.h"
#include "core/core_errors.h"
#include "find/printer_probe.h"
#include "settings/settings_file.h"

namespace prnif::cli {
namespace {

struct SettingsArgs {
    std::string file;      // what to read ("-": standard input)
    bool json = false;     // the report as JSON
    bool check = false;    // apply --check: report, write nothing
    bool force = false;    // apply: also a baud rate that is not a standard one
    std::string portsFile; // --ports FILE: more printers
    int jobs = 0;          // printers at a time; 0: all of them, at most 16
};

using namespace prnif::core;
using settings::LoadResult;
using settings::Problem;
using settings::SettingsFile;

// The tool's stop flag: its handlers are installed before the first printer.
bool PrintersStopped() {
    return InterruptFlag().load();
}

struct Target {
    std::string name; // as the reports call it
    std::string port; // empty: the built-in simulated printer
    std::optional<TransportAddress> address;
    bool autoPort = false;
};

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// One URI per line, optionally followed by a name; '#' starts a comment.
std::vector<Target> ReadPortsFile(const std::string& path) {
    std::ifstream in(FilePath(path));
    if (!in) {
        throw CFileError("--ports: cannot read " + path + ": " + std::strerror(errno), path);
    }
    std::vector<Target> targets;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // A file saved by an editor that marks UTF-8 may start with its byte order mark.
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) {
            line.erase(0, 3);
        }
        const size_t hash = line.find('#');
        line = Trim(hash == std::string::npos ? line : line.substr(0, hash));
        if (line.empty()) {
            continue;
        }
        const size_t space = line.find_first_of(" \t");
        Target target;
        target.port = line.substr(0, space);
        target.name = space == std::string::npos ? target.port : Trim(line.substr(space));
        try {
            target.address = ParsePortAddress(target.port);
            target.autoPort = target.port == kAutoPort;
        } catch (const CUsageError& error) {
            throw CUsageError(path + " line " + std::to_string(number) + ": " + error.what());
        }
        targets.push_back(target);
    }
    if (targets.empty()) {
        throw CFileError("--ports: " + path + " names no printer", path);
    }
    return targets;
}

std::vector<Target> Targets(const GlobalOptions& options, const SettingsArgs& args) {
    std::vector<Target> targets;
    for (const std::string& port : options.ports) {
        targets.push_back({port, port, ParsePortAddress(port), port == kAutoPort});
    }
    if (!args.portsFile.empty()) {
        for (Target& target : ReadPortsFile(args.portsFile)) {
            targets.push_back(std::move(target));
        }
    }
    if (targets.empty()) {
        targets.push_back(
            {options.port.empty() ? "sim" : options.port, options.port, options.address, options.autoPort});
    }
    std::vector<std::string> names;
    std::vector<std::string> ports;
    for (const Target& target : targets) {
        if (std::find(names.begin(), names.end(), target.name) != names.end()) {
            throw CUsageError("printer \"" + target.name + "\" is named twice");
        }
        // Two sessions on one printer would fight over its user setting mode.
        if (std::find(ports.begin(), ports.end(), target.port) != ports.end()) {
            throw CUsageError("printer address \"" + target.port + "\" is listed twice");
        }
        names.push_back(target.name);
        ports.push_back(target.port);
    }
    return targets;
}

// A file that cannot be applied: its problems named by JSON path, nothing sent.
[[noreturn]] void Refuse(const std::string& path, const std::vector<Problem>& problems) {
    const std::string message = (path == "-" ? std::string("the settings on standard input are") : path + " is") +
                                " not a valid settings file:\n" + settings::DescribeProblems(problems) +
                                "nothing was sent to any printer";
    throw CFileError(message, path, settings::ProblemsJson(problems));
}

// The file, checked against the rules every write follows (a baud rate that
// is not a standard one needs --force, as with `set`).
SettingsFile LoadOrRefuse(const SettingsArgs& args, bool writing) {
    LoadResult loaded = settings::LoadSettingsFile(args.file);
    if (!loaded.file) {
        Refuse(args.file, loaded.problems);
    }
    std::vector<Problem> problems = settings::CheckWrites(*loaded.file, {args.force, writing});
    for (Problem& problem : problems) {
        problem.message += ForceHint(problem.forceable);
    }
    if (!problems.empty()) {
        Refuse(args.file, problems);
    }
    return std::move(*loaded.file);
}

std::string Cell(const ItemRow& item, const std::optional<Value>& value, bool reveal) {
    const nlohmann::json shown = ShownValue(item, value, reveal);
    return shown.is_null() ? "(unknown)" : shown.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

template <typename Json> std::string Dump(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Progress of one printer on the bar, when there is one printer.
ProgressFn BarProgress(CSession& session) {
    return [&session](const ProgressEvent& event) {
        session.Progress().Step(std::string(event.phase) + " " + event.item, event.done, event.total);
    };
}

// What one printer's run produced.
struct PrinterRun {
    Target target;
    int exitCode = kExitFailure;
    std::optional<ApplyReport> report;
    std::string error;          // could not talk to the printer at all
    std::exception_ptr failure; // that failure as it was thrown, for a run on one printer
};

// What a failure thrown while serving one printer means, as a run on that
// printer alone reports it: `check` says 3 only when something differs, so a
// printer out of reach is its exit 1.
Failure PrinterFailure(const std::exception_ptr& failure, bool checkCommand) {
    Failure decided = FailureOf(failure, PrintersStopped());
    if (checkCommand && decided.exitCode == kExitConnect) {
        decided.exitCode = kExitFailure;
    }
    return decided;
}

// check (`check`, or apply --check: `check`) or apply on one printer;
// `checkCommand` is the check command, whose exit 3 means "differs".
PrinterRun RunOn(const Target& target, const GlobalOptions& global, const SettingsFile& file, bool check,
                 bool checkCommand, bool showProgress) {
    PrinterRun run;
    run.target = target;
    try {
        GlobalOptions options = global;
        options.port = target.port;
        options.address = target.address;
        options.autoPort = target.autoPort;
        options.noProgress = options.noProgress || !showProgress;
        CSession session(options);
        ApplyOptions apply;
        apply.check = check;
        if (showProgress) {
            apply.progress = BarProgress(session);
        }
        run.report = Apply(session.Link(), file.items, apply);
        session.Progress().Finish();
        run.exitCode = run.report->interrupted                 ? kExitInterrupted
                       : run.report->Failed()                  ? kExitFailure
                       : checkCommand && run.report->Changed() ? kExitDiffers
                                                               : 0;
    } catch (const std::exception& error) {
        run.error = error.what();
        run.failure = std::current_exception();
        run.exitCode = PrinterFailure(run.failure, checkCommand).exitCode;
    }
    return run;
}

// Fitted to the terminal's width as show's table is: the before and after
// values wrap within their columns, never cut; the message wraps into what is
// left and is never left out (it says why an item failed).
void PrintTable(const ApplyReport& report, bool reveal, bool differencesOnly) {
    std::vector<TableColumn> columns = {{"ITEM", Wrap::Exact, 0, 8, false},
                                        {"STATUS", Wrap::Exact, 0, 9, false},
                                        {differencesOnly ? "PRINTER" : "BEFORE", Wrap::Exact, 40, 12, false},
                                        {differencesOnly ? "FILE" : "AFTER", Wrap::Exact, 40, 12, false},
                                        {"", Wrap::Words, 0, 20, false}};
    if (differencesOnly) {
        columns.erase(columns.begin() + 1);
    }
    CTextTable table(columns);
    for (const ItemResult& result : report.items) {
        if (differencesOnly && result.outcome == Outcome::Unchanged && !result.wanted) {
            continue;
        }
        // check's table shows the file's value, also one that cannot be written.
        const std::optional<Value>& after = differencesOnly && result.wanted ? result.wanted : result.after;
        std::vector<std::string> cells = {result.row->name, OutcomeName(result.outcome),
                                          Cell(*result.row, result.before, reveal), Cell(*result.row, after, reveal),
                                          result.message};
        if (differencesOnly) {
            cells.erase(cells.begin() + 1);
        }
        table.AddRow(std::move(cells));
    }
    if (!table.Empty()) {
        std::fputs(table.Render(StdoutTableWidth()).c_str(), stdout);
    }
}

std::string Summary(const ApplyReport& report) {
    int changed = 0, unchanged = 0, failed = 0, cannot = 0;
    for (const ItemResult& result : report.items) {
        if (result.outcome == Outcome::Unchanged && result.wanted) {
            ++cannot; // the file's value cannot be written: no change, no difference
        } else {
            (result.outcome == Outcome::Changed     ? changed
             : result.outcome == Outcome::Unchanged ? unchanged
                                                    : failed)++;
        }
    }
    const std::string same = cannot == 0 ? "all " + std::to_string(unchanged) : std::to_string(unchanged);
    std::string text;
    if (report.check) {
        text = changed + failed == 0 ? "no difference: " + same + " items match"
                                     : std::to_string(changed) + " to change, " + std::to_string(unchanged) +
                                           " unchanged, " + std::to_string(failed) + " failed";
    } else if (changed + failed == 0) {
        text = "nothing to change: " + same + " items already hold the file's values";
    } else {
        text = std::to_string(changed) + " changed, " + std::to_string(unchanged) + " unchanged, " +
               std::to_string(failed) + " failed";
    }
    if (cannot > 0) {
        text += ", " + std::to_string(cannot) + " cannot be written (empty in the file)";
    }
    if (report.interrupted) {
        text += "; interrupted, user setting mode left";
    }
    if (!report.failure.empty()) {
        text += "; " + report.failure + LeaveHint(report.session && report.session->leaveFailed);
    }
    if (!report.note.empty()) {
        text += "; " + report.note;
    }
    return text;
}

// Runs `job` for every target, at most `jobs` at a time, each on its own
// thread; `done` is called under a lock as each printer finishes.
std::vector<PrinterRun> ForEachPrinter(const std::vector<Target>& targets, int jobs,
                                       const std::function<PrinterRun(const Target&)>& job,
                                       const std::function<void(const PrinterRun&)>& done) {
    std::vector<PrinterRun> runs(targets.size());
    std::atomic<size_t> next{0};
    std::mutex lock;
    auto worker = [&] {
        for (size_t i = next++; i < targets.size(); i = next++) {
            if (PrintersStopped()) {
                // After a signal no further printer is even opened.
                runs[i] = {targets[i], kExitInterrupted, std::nullopt, "not started: interrupted", nullptr};
            } else {
                runs[i] = job(targets[i]);
            }
            std::lock_guard<std::mutex> hold(lock);
            done(runs[i]);
        }
    };
    std::vector<std::thread> threads;
    const size_t count = std::min(targets.size(), static_cast<size_t>(std::max(jobs, 1)));
    for (size_t i = 0; i < count; ++i) {
        threads.emplace_back(worker);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return runs;
}

// Descriptors a printer's session holds at most (its connection, a serial
// port's lock file), and those the tool keeps for itself (standard streams,
// the library, the settings file, a trace file).
constexpr long kDescriptorsPerPrinter = 2;
constexpr long kDescriptorReserve = 32;

// The printers served at a time: --jobs, or all of them up to 16, as far as
// the open-file limit allows once raised to its hard limit (as a sweep does);
// a smaller number than asked for is said on stderr.
int FleetJobs(const SettingsArgs& args, size_t printers) {
    const int wanted = args.jobs > 0 ? args.jobs : static_cast<int>(std::min<size_t>(printers, 16));
    const long limit = RaiseOpenFileLimit();
    if (limit <= 0) {
        return wanted; // no limit (or none known)
    }
    const int fit = static_cast<int>(std::max<long>(1, (limit - kDescriptorReserve) / kDescriptorsPerPrinter));
    const int useful = static_cast<int>(std::min<size_t>(printers, static_cast<size_t>(wanted)));
    if (useful <= fit) {
        return wanted;
    }
    std::fprintf(stderr, "prnif: serving %d printers at a time, not %d: the open-file limit is %ld\n", fit, useful,
                 limit);
    return fit;
}

// The one category a printer of a fleet is counted in.
enum class Counted { Ok, Changed, Failed, Interrupted };

Counted Category(const PrinterRun& run) {
    if (run.exitCode == kExitInterrupted) {
        return Counted::Interrupted;
    }
    if (!run.report || run.failure || run.report->Failed()) {
        return Counted::Failed;
    }
    return run.report->Changed() ? Counted::Changed : Counted::Ok;
}

// True when the connection opened but failed before the printer answered
// anything: no item read, none written, every one failed with the connection
// (PRNIF_ERR_CONNECTION, or found lost after it). A printer serving another
// client does that. The report carries messages, not result codes: this holds
// to the core's words, and the fleet tests hold both to each other.
bool ClosedAtOnce(const PrinterRun& run) {
    if (!run.report || run.report->items.empty()) {
        return false;
    }
    const std::string failed = DescribeResult(PRNIF_ERR_CONNECTION);
    return std::all_of(run.report->items.begin(), run.report->items.end(), [&](const ItemResult& item) {
        return item.outcome == Outcome::Failed && !item.before && !item.written &&
               (item.message.find(failed) != std::string::npos ||
                item.message.find("the connection was lost") != std::string::npos);
    });
}

// A printer's line as it finishes: streamed, so not a table whose columns
// would need every printer's line first. The name comes from the user's list
// and the rest may quote the printer: both are made safe for a terminal.
std::string PrinterLine(const PrinterRun& run, bool check) {
    const std::string name = TerminalText(run.target.name);
    if (ClosedAtOnce(run)) {
        return name + ": failed: " + find::kClosedAtOnceText;
    }
    if (!run.error.empty()) {
        return name + (run.exitCode == kExitInterrupted ? ": " : ": failed: ") + TerminalText(run.error);
    }
    const std::string verdict = run.report->interrupted ? "interrupted"
                                : run.report->Failed()  ? "failed"
                                : run.report->Changed() ? (check ? "differs" : "changed")
                                                        : "ok";
    return name + ": " + verdict + ": " + TerminalText(Summary(*run.report));
}

// A printer of the fleet document: its error is the error object a run on it
// alone prints.
nlohmann::json PrinterJson(const PrinterRun& run, bool reveal, bool differences) {
    nlohmann::json out = {{"name", run.target.name}, {"port", run.target.port}, {"exit", run.exitCode}};
    if (run.failure) {
        out["error"] = ErrorDocument(PrinterFailure(run.failure, differences))["error"];
    } else {
        if (ClosedAtOnce(run)) {
            Failure busy;
            busy.exitCode = run.exitCode;
            busy.message = find::kClosedAtOnceText;
            busy.stage = "connecting";
            busy.result = PRNIF_ERR_CONNECTION;
            out["error"] = ErrorDocument(busy)["error"];
        }
        out["report"] = differences ? DifferencesJson(*run.report, reveal) : ReportJson(*run.report, reveal);
    }
    return out;
}

int RunSettings(const GlobalOptions& global, const SettingsArgs& args, bool checkCommand) {
    const std::vector<Target> targets = Targets(global, args);
    const bool check = checkCommand || args.check;
    const SettingsFile file = LoadOrRefuse(args, !check);
    // Installed before the first printer: every session sees the one flag.
    const CInterruptHandlers handlers;

    // One printer named once gives the one printer's report; --ports or
    // several printers give the fleet's, whatever the number of lines.
    if (targets.size() == 1 && args.portsFile.empty()) {
        PrinterRun run = RunOn(targets[0], global, file, check, checkCommand, true);
        if (run.failure) {
            throw CDecidedFailure(PrinterFailure(run.failure, checkCommand));
        }
        const ApplyReport& report = *run.report;
        if (args.json) {
            std::printf("%s\n",
                        Dump(checkCommand ? DifferencesJson(report, global.reveal) : ReportJson(report, global.reveal))
                            .c_str());
        } else {
            PrintTable(report, global.reveal, checkCommand);
            std::printf("%s\n", Summary(report).c_str());
        }
        std::fflush(stdout);
        if (report.interrupted) {
            std::fprintf(stderr, "prnif: interrupted; the items not written are listed above\n");
            return kExitInterrupted;
        }
        if (report.Failed()) {
            return kExitFailure;
        }
        return checkCommand && report.Changed() ? kExitDiffers : 0;
    }

    // Many printers: a line per printer as it finishes, then a summary.
    const std::vector<PrinterRun> runs = ForEachPrinter(
        targets, FleetJobs(args, targets.size()),
        [&](const Target& target) { return RunOn(target, global, file, check, checkCommand, false); },
        [&](const PrinterRun& run) {
            if (!args.json) {
                std::printf("%s\n", PrinterLine(run, check).c_str());
                std::fflush(stdout);
            }
        });
    // Each printer is counted once: failed (out of reach, or an item or the
    // session failed, even when other items changed), interrupted, changed
    // (differs, for check) or ok (it held the file's values already).
    int failed = 0, changed = 0, interrupted = 0, ok = 0;
    nlohmann::json printers = nlohmann::json::array();
    for (const PrinterRun& run : runs) {
        switch (Category(run)) {
        case Counted::Failed:
            ++failed;
            break;
        case Counted::Interrupted:
            ++interrupted;
            break;
        case Counted::Changed:
            ++changed;
            break;
        case Counted::Ok:
            ++ok;
            break;
        }
        printers.push_back(PrinterJson(run, global.reveal, checkCommand));
    }
    const int total = static_cast<int>(runs.size());
    const char* changedKey = check ? "differ" : "changed";
    if (args.json) {
        std::printf("%s\n", Dump(nlohmann::json{{"printers", printers},
                                                {"summary",
                                                 {{"printers", total},
                                                  {"ok", ok},
                                                  {changedKey, changed},
                                                  {"failed", failed},
                                                  {"interrupted", interrupted}}}})
                                .c_str());
    } else {
        std::printf("%d printer%s: %d ok, %d %s, %d failed%s\n", total, total == 1 ? "" : "s", ok, changed, changedKey,
                    failed, interrupted > 0 ? (", " + std::to_string(interrupted) + " interrupted").c_str() : "");
    }
    std::fflush(stdout);
    if (interrupted > 0) {
        return kExitInterrupted;
    }
    if (failed > 0) {
        return kExitFailure;
    }
    return checkCommand && changed > 0 ? kExitDiffers : 0;
}

int RunCheck(const GlobalOptions& global, const SettingsArgs& args) {
    return RunSettings(global, args, true);
}

int RunApply(const GlobalOptions& global, const SettingsArgs& args) {
    return RunSettings(global, args, false);
}

void AddFleetOptions(CLI::App& command, SettingsArgs& args) {
    command
        .add_option("--ports", args.portsFile,
                    "More printers: a file with one URI per line, optionally followed by a name; # comments")
        ->check(UsableFileName());
    command
        .add_option("--jobs", args.jobs,
                    "Printers served at a time (default: all of them, at most 16; fewer when the open-file limit "
                    "allows fewer)")
        ->check(CLI::Range(1, 1024));
    AcceptSeveralPorts(command);
}

} // namespace

void AddCheckAndApplyCommands(CLI::App& app, GlobalOptions& global) {
    app.footer(app.get_footer() + (app.get_footer().empty() ? "" : "\n") +
               "Copy one printer's settings to another (docs/settings-file.md):\n"
               "  prnif --port tcp:192.168.1.50 export good.json\n"
               "  prnif --port tcp:192.168.1.51 check good.json\n"
               "  prnif --port tcp:192.168.1.51 apply good.json");
    auto checkArgs = std::make_shared<SettingsArgs>();
    CLI::App* check = app.add_subcommand("check", "Compare printers with a settings file and show what differs");
    check->add_option("FILE", checkArgs->file, "The settings file; - reads standard input")
        ->required()
        ->check(UsableFileName());
    check->add_flag("--json", checkArgs->json,
                    "Print {\"changed\": ..., \"items\": [{\"item\", \"before\", \"after\"}]}");
    AddFleetOptions(*check, *checkArgs);
    OnRun(*check, global, [checkArgs](const GlobalOptions& options) { return RunCheck(options, *checkArgs); });

    auto applyArgs = std::make_shared<SettingsArgs>();
    CLI::App* apply = app.add_subcommand(
        "apply", "Write the items of a settings file that differ, in one user-setting-mode session, read each "
                 "back, and report unchanged | changed | failed per item");
    apply->add_option("FILE", applyArgs->file, "The settings file; - reads standard input")
        ->required()
        ->check(UsableFileName());
    apply->add_flag("--check", applyArgs->check, "Report what would change; write nothing");
    apply->add_flag("--force", applyArgs->force, "Write a baud rate that is not one of the standard rates");
    apply->add_flag("--json", applyArgs->json, "Print the report as JSON");
    AddFleetOptions(*apply, *applyArgs);
    OnRun(*apply, global, [applyArgs](const GlobalOptions& options) { return RunApply(options, *applyArgs); });
}

} // namespace prnif::cli
