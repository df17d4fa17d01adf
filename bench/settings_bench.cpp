// Applying a settings file that changes five items to 1, 16, 64 and 256
// simulated printers (2 ms reply delay each) with the prnif tool and --jobs 64:
// the tool's wall time against ceil(N / 64) one-printer applies, and the
// tool's peak memory per printer. And files of 1 MiB refused by `prnif check`:
// time and peak memory against fixed bounds.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench_report.h"
#include "sim/sim_server.h"
#include "sim/simulated_printer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kJobs = 64;
constexpr int kFleetSizes[] = {1, 16, 64, 256};
constexpr double kGoalFactor = 1.3;

// The five items the file changes, each unlike the simulator's default.
const char kSettingsFile[] = R"({"format": "prnif-settings", "version": 1, "items": {
  "serial-item-2": 9, "serial-item-3": 8, "bt-item-1": "Till 42", "usb-class": 3, "baud-rate": 57600}})";

struct ServedPrinter {
    ServedPrinter() : server("127.0.0.1", 0), thread([this] { server.Run(printer, stop); }) {}
    ~ServedPrinter() {
        stop = true;
        thread.join();
    }
    prnif::sim::CSimulatedPrinter printer{prnif::sim::DefaultState(), [] {
                                              prnif::sim::SimOptions options;
                                              options.replyDelay = std::chrono::milliseconds(2);
                                              return options;
                                          }()};
    prnif::sim::CSimTcpServer server;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct ToolResult {
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0; // the child's peak resident set
    std::string out;
};

// Runs the tool (or `program`, which runs it) with stdout into a file; stderr
// goes to `errPath`, stdin comes from `inPath`.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& outPath,
                   const std::string& inPath = "/dev/null", const std::string& errPath = "/dev/null",
                   const std::vector<std::string>& program = {PRNIF_TOOL_PATH}) {
    std::vector<char*> argv;
    for (const std::string& word : program) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ToolResult result;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.peakKiB = usage.ru_maxrss;
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(outPath);
    result.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

std::string TempPath(const std::string& name) {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr ? folder : "/tmp") + "/prnif-bench-" + std::to_string(getpid()) + "-" + name;
}

class CFleet {
public:
    explicit CFleet(int count) {
        for (int i = 0; i < count; ++i) {
            printers.push_back(std::make_unique<ServedPrinter>());
        }
    }
    // A --ports file naming the first `count` printers.
    std::string PortsFile(int count) const {
        const std::string path = TempPath("ports-" + std::to_string(count) + ".txt");
        std::ofstream out(path);
        for (int i = 0; i < count; ++i) {
            out << "tcp:127.0.0.1:" << printers[static_cast<size_t>(i)]->server.Port() << " printer-" << i + 1 << "\n";
        }
        return path;
    }
    // Back to the default state, so that every apply changes the five items.
    void Reset() {
        for (auto& served : printers) {
            served->printer.SetState(prnif::sim::DefaultState());
        }
    }

private:
    std::vector<std::unique_ptr<ServedPrinter>> printers;
};

CFleet& Fleet() {
    static CFleet fleet(kFleetSizes[std::size(kFleetSizes) - 1]);
    return fleet;
}

void ApplyToFleet(benchmark::State& state, int count) {
    CFleet& fleet = Fleet();
    const std::string ports = fleet.PortsFile(count);
    const std::string file = TempPath("five-items.json");
    std::ofstream(file) << kSettingsFile;
    const std::string out = TempPath("out.txt");
    // Each printer is counted once: every one of them changed.
    const std::string expected = std::to_string(count) + (count == 1 ? " printer: " : " printers: ") + "0 ok, " +
                                 std::to_string(count) + " changed, 0 failed";
    for (auto _ : state) {
        fleet.Reset();
        const ToolResult run =
            RunTool({"--no-progress", "apply", file, "--ports", ports, "--jobs", std::to_string(kJobs)}, out);
        // A ports file gives the fleet's summary line, whatever its length.
        const bool good = run.exitCode == 0 && run.out.find(expected) != std::string::npos;
        if (!good) {
            state.SkipWithError(("the apply did not change five items on every printer: " + run.out).c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        state.counters["peak_KiB"] = static_cast<double>(run.peakKiB);
        state.counters["KiB_per_printer"] = static_cast<double>(run.peakKiB) / count;
    }
    std::remove(ports.c_str());
    std::remove(file.c_str());
    std::remove(out.c_str());
}

std::string Name(int count) {
    return "settings/apply_five_items/" + std::to_string(count);
}

// A file of 1 MiB refused by `prnif check`, within these bounds (10 MB as
// 10,000,000 bytes).
constexpr double kRefuseMs = 50;
constexpr double kRefuseKiB = 10e6 / 1024;
constexpr size_t kMiB = 1024 * 1024;

struct RefusedFile {
    const char* name;
    size_t size;       // bytes
    bool onStandardIn; // given as `-`
    const char* says;  // what the refusal says
    bool goals;        // held to the bounds; otherwise shown beside them
};

// Too large, on the command line (refused unread): the case the bounds are
// for. Shown beside it: the same on standard input (read up to the limit, so
// 1 MiB more), the largest file taken (parsed whole, refused for its metadata
// text), and a small refused file, the tool's own floor.
constexpr RefusedFile kRefusedFiles[] = {
    {"oversized_file", kMiB + 1, false, "larger than 1048576 bytes", true},
    {"oversized_stdin", kMiB + 1, true, "larger than 1048576 bytes", false},
    {"largest_file_parsed", kMiB, false, "$.metadata.x: must be a text of at most 256 characters", false},
    {"small_file", 400, false, "$.metadata.x: must be a text of at most 256 characters", false},
};

std::string RefuseName(const RefusedFile& file) {
    return std::string("settings/refuse/") + file.name;
}

// The peak resident set comes from GNU time, whose small process forks the
// tool: a child spawned from this large one would count its pages too.
void RefuseFile(benchmark::State& state, const RefusedFile& kind) {
    const std::string file = TempPath(std::string(kind.name) + ".json");
    {
        const std::string head = R"({"format": "prnif-settings", "version": 1, "items": {}, "metadata": {"x": ")";
        std::ofstream(file) << head << std::string(kind.size - head.size() - 3, 'x') << "\"}}";
    }
    const std::string out = TempPath("refuse-out.txt");
    const std::string err = TempPath("refuse-err.txt");
    const std::string peak = TempPath("refuse-peak.txt");
    std::vector<std::string> args = {"--no-progress", "check", kind.onStandardIn ? "-" : file};
    for (auto _ : state) {
        const ToolResult run = RunTool(args, out, kind.onStandardIn ? file : "/dev/null", err,
                                       {"/usr/bin/time", "-f", "%M", "-o", peak, PRNIF_TOOL_PATH});
        std::ifstream errors(err);
        const std::string said((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
        // Its last line (a "Command exited with non-zero status 2" line comes first).
        long peakKiB = 0;
        std::ifstream measured(peak);
        for (std::string line; std::getline(measured, line);) {
            peakKiB = std::atol(line.c_str());
        }
        if (run.exitCode != 2 || said.find(kind.says) == std::string::npos || peakKiB <= 0) {
            state.SkipWithError(("the file was not refused as expected (is /usr/bin/time there?): " + said).c_str());
            break;
        }
        state.SetIterationTime(run.seconds);
        state.counters["peak_KiB"] = static_cast<double>(peakKiB);
    }
    for (const std::string& path : {file, out, err, peak}) {
        std::remove(path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");
    // First, while this process is small and the fleet not yet made.
    for (const RefusedFile& file : kRefusedFiles) {
        benchmark::RegisterBenchmark(RefuseName(file).c_str(),
                                     [&file](benchmark::State& state) { RefuseFile(state, file); })
            ->Iterations(1)
            ->Repetitions(quick ? 3 : 9)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const int count : kFleetSizes) {
        benchmark::RegisterBenchmark(Name(count).c_str(),
                                     [count](benchmark::State& state) { ApplyToFleet(state, count); })
            ->Iterations(1)
            ->Repetitions(quick ? 2 : 7)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    CCollectingReporter results(rawOutput.empty());
    if (!RunRegisteredBenchmarks(&argc, argv, rawOutput, results)) {
        return 1;
    }
    const double one = results.MedianSeconds(Name(1));
    std::printf("\nApplying five items with --jobs %d (median; goal: at most %.1f x ceil(N/%d) x one printer)\n", kJobs,
                kGoalFactor, kJobs);
    std::printf("%-10s %10s %12s %8s %12s %14s\n", "printers", "ms", "budget ms", "ratio", "peak KiB", "KiB/printer");
    std::vector<Goal> goals;
    bool ran = one > 0;
    for (const int count : kFleetSizes) {
        const double seconds = results.MedianSeconds(Name(count));
        const double waves = std::ceil(static_cast<double>(count) / kJobs);
        const double ratio = one > 0 ? seconds / (waves * one) : 0;
        const double peak = results.Counter(Name(count), "peak_KiB");
        std::printf("%-10d %10.1f %12.1f %8.3f %12.0f %14.1f\n", count, seconds * 1e3, kGoalFactor * waves * one * 1e3,
                    ratio, peak, peak / count);
        ran = ran && seconds > 0;
        if (count > 1) {
            goals.push_back({"settings_apply_" + std::to_string(count) + "_printers", ratio, kGoalFactor});
        }
    }
    std::printf(
        "\nRefusing a file of 1 MiB with `prnif check` (median ms, peak of the last run; bounds %.0f ms, %.0f KiB)\n",
        kRefuseMs, kRefuseKiB);
    std::printf("%-22s %10s %12s\n", "file", "ms", "peak KiB (last run)");
    for (const RefusedFile& file : kRefusedFiles) {
        const double seconds = results.MedianSeconds(RefuseName(file));
        const double peak = results.Counter(RefuseName(file), "peak_KiB");
        std::printf("%-22s %10.1f %12.0f%s\n", file.name, seconds * 1e3, peak, file.goals ? "  (goals)" : "");
        if (file.goals) {
            goals.push_back(
                {std::string("settings_refuse_1MiB_") + file.name + "_time", seconds * 1e3 / kRefuseMs, 1.0});
            goals.push_back({std::string("settings_refuse_1MiB_") + file.name + "_memory", peak / kRefuseKiB, 1.0});
        }
    }
    std::printf("\n");
    PrintGoals(goals);
    return ran ? 0 : 1;
}
