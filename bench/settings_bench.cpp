// Applying a settings file that changes five items to 1, 16, 64 and 256
// simulated printers (2 ms reply delay each) with the prnif tool and --jobs 64:
// the tool's wall time against ceil(N / 64) one-printer applies, and the
// tool's peak memory per printer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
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

// Runs the tool with stdout into a file; stderr is dropped.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& outPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(PRNIF_TOOL_PATH));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ToolResult result;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, PRNIF_TOOL_PATH, &actions, nullptr, argv.data(), environ) == 0) {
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
    const std::string expected = std::to_string(count) + " printers: " + std::to_string(count) + " ok, 0 failed, " +
                                 std::to_string(count) + " changed";
    for (auto _ : state) {
        fleet.Reset();
        const ToolResult run =
            RunTool({"--no-progress", "apply", file, "--ports", ports, "--jobs", std::to_string(kJobs)}, out);
        // One printer gets the one-printer report, a fleet the summary line.
        const bool good = run.exitCode == 0 && run.out.find(count == 1 ? "5 changed, 0 unchanged, 0 failed"
                                                                       : expected.c_str()) != std::string::npos;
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

} // namespace

int main(int argc, char** argv) {
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");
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
    std::printf("\n");
    PrintGoals(goals);
    return ran ? 0 : 1;
}
