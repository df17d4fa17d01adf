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
#include "cli/file_names.h"
#include "cli/session.h"
#include "common/os_support.h"
#include "core/apply.h"
#include "core/apply_report.h"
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

constexpr int kExitDiffers = 3;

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
        throw CFileError("--ports: cannot read " + path + ": " + std::strerror(errno));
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
        throw CFileError("--ports: " + path + " names no printer");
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
[[noreturn]] void Refuse(const std::string& path, const std::vector<Problem>& problems, bool json) {
    if (json) {
        std::printf("%s\n", nlohmann::json{{"error", "invalid settings file"},
                                           {"file", path},
                                           {"problems", settings::ProblemsJson(problems)}}
                                .dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                                .c_str());
    }
    const std::string message = (path == "-" ? std::string("the settings on standard input are") : path + " is") +
                                " not a valid settings file:\n" + settings::DescribeProblems(problems) +
                                "nothing was sent to any printer";
    throw CFileError(message, json);
}

// The file, checked against the rules every write follows (a baud rate that
// is not a standard one needs --force, as with `set`).
SettingsFile LoadOrRefuse(const SettingsArgs& args, bool writing) {
    LoadResult loaded = settings::LoadSettingsFile(args.file);
    if (!loaded.file) {
        Refuse(args.file, loaded.problems, args.json);
    }
    std::vector<Problem> problems = settings::CheckWrites(*loaded.file, {args.force, writing});
    for (Problem& problem : problems) {
        problem.message += ForceHint(problem.forceable);
    }
    if (!problems.empty()) {
        Refuse(args.file, problems, args.json);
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

// check (`check`) or apply on one printer.
PrinterRun RunOn(const Target& target, const GlobalOptions& global, const SettingsFile& file, bool check,
                 bool showProgress) {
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
        run.exitCode = run.report->interrupted ? kExitInterrupted : run.report->Failed() ? kExitFailure : 0;
    } catch (const CConnectFailure& error) {
        run.error = error.what();
        run.failure = std::current_exception();
        run.exitCode = PrintersStopped() ? kExitInterrupted : kExitConnect;
    } catch (const std::exception& error) {
        run.error = error.what();
        run.failure = std::current_exception();
        run.exitCode = PrintersStopped() ? kExitInterrupted : kExitFailure;
    }
    return run;
}

void PrintTable(const ApplyReport& report, bool reveal, bool differencesOnly) {
    struct Row {
        std::string item, status, before, after, message;
    };
    std::vector<Row> rows;
    size_t widths[3] = {4, 7, 6};
    for (const ItemResult& result : report.items) {
        if (differencesOnly && result.outcome == Outcome::Unchanged) {
            continue;
        }
        Row row{result.row->name, OutcomeName(result.outcome), Cell(*result.row, result.before, reveal),
                Cell(*result.row, result.after, reveal), result.message};
        widths[0] = std::max(widths[0], row.item.size());
        widths[1] = std::max(widths[1], row.before.size());
        widths[2] = std::max(widths[2], row.after.size());
        rows.push_back(row);
    }
    if (rows.empty()) {
        return;
    }
    const int w0 = static_cast<int>(widths[0]), w1 = static_cast<int>(widths[1]), w2 = static_cast<int>(widths[2]);
    if (differencesOnly) {
        std::printf("%-*s  %-*s  %-*s\n", w0, "ITEM", w1, "PRINTER", w2, "FILE");
    } else {
        std::printf("%-*s  %-9s  %-*s  %-*s\n", w0, "ITEM", "STATUS", w1, "BEFORE", w2, "AFTER");
    }
    for (const Row& row : rows) {
        if (differencesOnly) {
            std::printf("%-*s  %-*s  %-*s%s%s\n", w0, row.item.c_str(), w1, row.before.c_str(), w2, row.after.c_str(),
                        row.message.empty() ? "" : "  ", row.message.c_str());
        } else {
            std::printf("%-*s  %-9s  %-*s  %-*s%s%s\n", w0, row.item.c_str(), row.status.c_str(), w1,
                        row.before.c_str(), w2, row.after.c_str(), row.message.empty() ? "" : "  ",
                        row.message.c_str());
        }
    }
}

std::string Summary(const ApplyReport& report) {
    int changed = 0, unchanged = 0, failed = 0;
    for (const ItemResult& result : report.items) {
        (result.outcome == Outcome::Changed ? changed : result.outcome == Outcome::Unchanged ? unchanged : failed)++;
    }
    std::string text;
    if (report.check) {
        text = changed + failed == 0 ? "no difference: all " + std::to_string(unchanged) + " items match"
                                     : std::to_string(changed) + " to change, " + std::to_string(unchanged) +
                                           " unchanged, " + std::to_string(failed) + " failed";
    } else if (changed + failed == 0) {
        text = "nothing to change: all " + std::to_string(unchanged) + " items already hold the file's values";
    } else {
        text = std::to_string(changed) + " changed, " + std::to_string(unchanged) + " unchanged, " +
               std::to_string(failed) + " failed";
    }
    if (report.interrupted) {
        text += "; interrupted, user setting mode left";
    }
    if (!report.failure.empty()) {
        text += "; " + report.failure + LeaveHint(report.session && report.session->leaveFailed);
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

int DefaultJobs(const SettingsArgs& args, size_t printers) {
    return args.jobs > 0 ? args.jobs : static_cast<int>(std::min<size_t>(printers, 16));
}

std::string PrinterLine(const PrinterRun& run, bool check) {
    if (!run.error.empty()) {
        return run.target.name + (run.exitCode == kExitInterrupted ? ": " : ": failed: ") + run.error;
    }
    const std::string verdict = run.report->interrupted ? "interrupted"
                                : run.report->Failed()  ? "failed"
                                : run.report->Changed() ? (check ? "differs" : "changed")
                                                        : "ok";
    return run.target.name + ": " + verdict + ": " + Summary(*run.report);
}

nlohmann::json PrinterJson(const PrinterRun& run, bool reveal, bool differences) {
    nlohmann::json out = {{"name", run.target.name}, {"port", run.target.port}, {"exit", run.exitCode}};
    if (!run.error.empty()) {
        out["error"] = run.error;
    } else {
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

    if (targets.size() == 1) {
        PrinterRun run = RunOn(targets[0], global, file, check, true);
        if (run.failure) {
            // The failure as any command reports it: a printer out of reach is exit 3.
            std::rethrow_exception(run.failure);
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
        targets, DefaultJobs(args, targets.size()),
        [&](const Target& target) { return RunOn(target, global, file, check, false); },
        [&](const PrinterRun& run) {
            if (!args.json) {
                std::printf("%s\n", PrinterLine(run, check).c_str());
                std::fflush(stdout);
            }
        });
    int failed = 0, changed = 0, interrupted = 0;
    nlohmann::json printers = nlohmann::json::array();
    for (const PrinterRun& run : runs) {
        failed += run.exitCode == kExitFailure || run.exitCode == kExitConnect ? 1 : 0;
        interrupted += run.exitCode == kExitInterrupted ? 1 : 0;
        changed += run.report && run.report->Changed() ? 1 : 0;
        printers.push_back(PrinterJson(run, global.reveal, checkCommand));
    }
    const int total = static_cast<int>(runs.size());
    const int ok = total - failed - interrupted;
    if (args.json) {
        std::printf("%s\n", Dump(nlohmann::json{{"printers", printers},
                                                {"summary",
                                                 {{"printers", total},
                                                  {"ok", ok},
                                                  {"failed", failed},
                                                  {"interrupted", interrupted},
                                                  {check ? "differ" : "changed", changed}}}})
                                .c_str());
    } else {
        std::printf("%d printers: %d ok, %d failed%s, %d %s\n", total, ok, failed,
                    interrupted > 0 ? (", " + std::to_string(interrupted) + " interrupted").c_str() : "", changed,
                    check ? "differ" : "changed");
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
    command.add_option("--jobs", args.jobs, "Printers served at a time (default: all of them, at most 16)")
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
    CLI::App* check = app.add_subcommand(
        "check", "Compare printers with a settings file and show what differs. Exit 0: no difference, 3: "
                 "something differs, 1: failure, 2: usage error or invalid file");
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
                 "back, and report unchanged | changed | failed per item. Exit 0, 1 on any failure, 130 when "
                 "interrupted (the mode is left)");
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
