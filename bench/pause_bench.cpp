// Pause fidelity: the protocol's fixed pauses measured through the exports,
// which sleep for real. A silent printer makes StartSettingMode read 51 times
// with 50 pauses of 100 ms (5.0 s); a writer that stays busy makes
// ExitSettingMode write 6 times with 5 pauses of 500 ms (2.5 s).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "prnif/prnif.h"

namespace {

constexpr double kSilentSeconds = 5.0;
constexpr double kBusySeconds = 2.5;
// Ratio of wall time to mandated time: 1.02 corresponds to 5.1 s for the silent printer and 2.55 s
// for the busy writer.
constexpr double kFidelityTarget = 1.02;

// Takes every command and never answers.
class CSilentPrinter final : public CHostTransport {
public:
    uint32_t Read(uint8_t*, uint32_t, uint32_t* count, int32_t) override {
        // Counting the calls lets SilentPrinter confirm how often the library polled, not just how
        // long it took.
        ++reads;
        *count = 0;
        return PRNIF_TS_NO_DATA;
    }
    // Reports the whole command as taken, so the waiting falls on the reads and not on repeated
    // writes.
    uint32_t Write(const uint8_t*, uint32_t size, uint32_t* count, int32_t) override {
        *count = size;
        return PRNIF_TS_OK;
    }
    uint32_t GetStatus() override { return PRNIF_TS_OK; }
    uint32_t Purge() override { return PRNIF_TS_OK; }
    int reads = 0;
};

// Answers every write with "busy" and takes nothing.
class CBusyWriter final : public CHostTransport {
public:
    uint32_t Read(uint8_t*, uint32_t, uint32_t* count, int32_t) override {
        *count = 0;
        return PRNIF_TS_NO_DATA;
    }
    // A count of 0 together with the busy status leaves the whole command still to be sent after
    // each attempt.
    uint32_t Write(const uint8_t*, uint32_t, uint32_t* count, int32_t) override {
        ++writes;
        *count = 0;
        return PRNIF_TS_WRITE_BUSY;
    }
    uint32_t GetStatus() override { return PRNIF_TS_OK; }
    uint32_t Purge() override { return PRNIF_TS_OK; }
    int writes = 0;
};

void SilentPrinter(benchmark::State& state) {
    for (auto _ : state) {
        // A new printer for each iteration starts the count at 0. It is declared before the handle
        // and outlives it, since the library calls it through the pointer given to Initialize.
        CSilentPrinter printer;
        PrnifHandle handle = Initialize(&printer);
        const int32_t result = StartSettingMode(handle);
        Finalize(&handle);
        // Both the result and the count must match, because a time near 5 s alone would not prove
        // the right number of polls. With one pause between neighbouring reads, 51 reads make 50
        // pauses.
        if (result != PRNIF_ERR_NO_REPLY || printer.reads != 51) {
            state.SkipWithError(("expected -64 after 51 reads, got " + std::to_string(result) + " after " +
                                 std::to_string(printer.reads))
                                    .c_str());
        }
    }
}

void BusyWriter(benchmark::State& state) {
    for (auto _ : state) {
        CBusyWriter printer;
        PrnifHandle handle = Initialize(&printer);
        const int32_t result = ExitSettingMode(handle);
        Finalize(&handle);
        // Six attempts have five gaps between them, so a different count would make kBusySeconds
        // the wrong yardstick.
        if (result != PRNIF_ERR_UNEXPECTED_REPLY || printer.writes != 6) {
            state.SkipWithError(("expected -50 after 6 writes, got " + std::to_string(result) + " after " +
                                 std::to_string(printer.writes))
                                    .c_str());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    // The program's own options are taken before the remaining arguments go to
    // RunRegisteredBenchmarks.
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");
    // One run of each is the measurement in quick mode; the full run repeats it.
    const int repetitions = quick ? 1 : 3;
    // One iteration already lasts seconds, so the count is fixed instead of left to the library.
    // Real time is needed because a sleeping thread uses hardly any CPU time. Both cases together
    // take about 7.5 s in quick mode and 22.5 s in a full run.
    benchmark::RegisterBenchmark("pause/StartSettingMode_silent", SilentPrinter)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("pause/ExitSettingMode_busy", BusyWriter)
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    CCollectingReporter results(rawOutput.empty());
    if (!RunRegisteredBenchmarks(&argc, argv, rawOutput, results)) {
        return 1;
    }

    // The names must equal the registered ones exactly, as the medians are looked up by them.
    const double silent = results.MedianSeconds("pause/StartSettingMode_silent");
    const double busy = results.MedianSeconds("pause/ExitSettingMode_busy");
    std::printf("\nPause fidelity (wall time against the pauses the protocol mandates, median of %d)\n", repetitions);
    std::printf("%-40s %10s %10s %8s\n", "case", "wall s", "mandated s", "ratio");
    std::printf("%-40s %10.4f %10.4f %8.4f\n", "StartSettingMode, silent printer", silent, kSilentSeconds,
                silent / kSilentSeconds);
    std::printf("%-40s %10.4f %10.4f %8.4f\n", "ExitSettingMode, busy writer", busy, kBusySeconds, busy / kBusySeconds);
    std::printf("\n");
    PrintGoals({{"pause_silent_StartSettingMode", silent / kSilentSeconds, kFidelityTarget},
                {"pause_busy_ExitSettingMode", busy / kBusySeconds, kFidelityTarget}});
    // The exit status depends on both cases having produced a time; a ratio above the target does
    // not enter into it.
    return silent > 0 && busy > 0 ? 0 : 1;
}
