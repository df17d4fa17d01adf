// The in-memory benchmark program: builders, parsers, full operations against
// their hand-written baseline, heap traffic per operation, and payload scaling.
// Prints the per-benchmark results, then the summary tables and goal lines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_report.h"
#include "core_cases.h"

namespace {

// Runs the in-memory benchmarks and turns their medians into tables and a closing list of goals.
// main takes out its own two options, prepares the operation cases, registers them and the scale
// cases, and passes the remaining arguments to the library behind a set of defaults. The Print
// functions find results by registered name, such as "op/NAME/library", so a name changed at
// registration must change here too. PrintOperations and PrintScale append to the goal list that
// is printed last, where a ratio of 0 stands for a missing result.
constexpr double kOverheadTarget = 1.5;
// Linear growth keeps the cost of one more payload byte the same at every size;
// quadratic growth would make it four times larger from the 4-16 KiB step to
// the 16-64 KiB step.
constexpr double kLinearityTarget = 1.5;

// The returned pointers refer to the strings in storage, so the caller must keep storage alive and
// unchanged for as long as the arguments are in use.
std::vector<char*> WithDefaults(int argc, char** argv, bool quick, std::vector<std::string>& storage) {
    storage = {quick ? "--benchmark_min_time=0.02" : "--benchmark_min_time=0.3",
               quick ? "--benchmark_repetitions=3" : "--benchmark_repetitions=9",
               "--benchmark_enable_random_interleaving=true"};
    // The program name stays in front, because argument parsing starts at index 1.
    std::vector<char*> args{argv[0]};
    for (std::string& s : storage) {
        args.push_back(s.data());
    }
    // The caller's own benchmark flags come later and so take precedence.
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    return args;
}

// Builders and parsers: every benchmark outside the op/ and scale/ families.
void PrintMicro(const CCollectingReporter& results) {
    std::printf("\nBuilders and parsers (median time per call)\n");
    std::printf("%-44s %10s\n", "benchmark", "ns/call");
    for (const std::string& name : results.Names()) {
        // rfind with position 0 can match only at the start, so it is a prefix test: "op/x" gives
        // 0, while "TableCommand/enter_40" gives npos.
        if (name.rfind("op/", 0) != 0 && name.rfind("scale/", 0) != 0) {
            std::printf("%-44s %10.1f\n", name.c_str(), results.MedianSeconds(name) * 1e9);
        }
    }
}

void PrintOperations(const CCollectingReporter& results, const std::vector<OperationCase>& cases,
                     std::vector<Goal>& goals) {
    std::printf("\nLibrary overhead: full operations against the instant printer (median time per call)\n");
    std::printf("(baseline: the same transport calls by a hand-written loop; minimum: the baseline plus one\n"
                " heap buffer of exactly the reply's length per reply, as the engine's reply buffer needs)\n");
    std::printf("%-34s %9s %11s %12s %8s %11s %9s %9s\n", "operation", "exchanges", "library ns", "baseline ns",
                "ratio", "minimum ns", "min/base", "lib/min");
    for (const OperationCase& c : cases) {
        const double library = results.MedianSeconds("op/" + c.name + "/library") * 1e9;
        const double baseline = results.MedianSeconds("op/" + c.name + "/baseline") * 1e9;
        const double minimum = results.MedianSeconds("op/" + c.name + "/minimum") * 1e9;
        // A median of 0 means no result, so each division is guarded and prints 0.00 in that case.
        // A library time of 300 ns over a baseline of 200 ns gives 1.50, which is just the target.
        const double ratio = baseline > 0 ? library / baseline : 0.0;
        std::printf("%-34s %9zu %11.0f %12.0f %8.2f %11.0f %9.2f %9.2f\n", c.name.c_str(), c.exchange.ReplyCount(),
                    library, baseline, ratio, minimum, baseline > 0 ? minimum / baseline : 0.0,
                    minimum > 0 ? library / minimum : 0.0);
        // Added even when the ratio is 0, so that PrintGoals can say that the goal did not run.
        goals.push_back({"overhead_" + c.name, ratio, kOverheadTarget});
    }

    std::printf("\nHeap traffic per operation (counted by the interposed allocator)\n");
    std::printf("%-34s %8s %8s %12s %12s\n", "operation", "allocs", "bytes", "min allocs", "min bytes");
    for (const OperationCase& c : cases) {
        // The counts are uint64_t, whose underlying type differs between platforms; the casts make
        // them fit %llu everywhere.
        std::printf("%-34s %8llu %8llu %12llu %12llu\n", c.name.c_str(),
                    static_cast<unsigned long long>(c.heap.allocations), static_cast<unsigned long long>(c.heap.bytes),
                    static_cast<unsigned long long>(c.minimum.allocations),
                    static_cast<unsigned long long>(c.minimum.bytes));
    }
    std::printf("(minimum: one reply buffer of exactly the reply's length per reply; commands need no heap)\n");
}

void PrintScale(const CCollectingReporter& results, std::vector<Goal>& goals) {
    std::printf("\nScale: cost per call and per payload byte\n");
    std::printf("%-22s %8s %12s %10s %8s %12s %10s\n", "operation", "payload", "ns/call", "ns/byte", "allocs",
                "heap bytes", "heap/byte");
    for (const char* op : {"SetBluetoothIFSetting", "GetCommand"}) {
        std::vector<double> times;
        for (const uint32_t size : ScaleSizes()) {
            const std::string name = std::string("scale/") + op + "/" + std::to_string(size);
            const double ns = results.MedianSeconds(name) * 1e9;
            // One entry per size, also for a size without a result, keeps times and ScaleSizes()
            // in step for the indexing below.
            times.push_back(ns);
            const double heapBytes = results.Counter(name, "heap_bytes");
            std::printf("%-22s %8u %12.1f %10.3f %8.0f %12.0f %10.2f\n", op, size, ns, ns / size,
                        results.Counter(name, "allocs"), heapBytes, heapBytes / size);
        }
        // Marginal cost per byte of the step 16384 -> 65533 against 4096 -> 16384.
        const std::vector<uint32_t>& s = ScaleSizes();
        // The steps below reach back to n - 3, so there must be at least three sizes, in ascending
        // order.
        const size_t n = s.size();
        // Subtracting two times cancels the fixed cost of a call and leaves the cost of the added
        // bytes. With 5000, 17288 and 66437 ns at the last three sizes, lower is 12288 / 12288 and
        // upper is 49149 / 49149, so the ratio is 1.0.
        const double lower = (times[n - 2] - times[n - 3]) / (s[n - 2] - s[n - 3]);
        const double upper = (times[n - 1] - times[n - 2]) / (s[n - 1] - s[n - 2]);
        // If the lower step is zero or negative, through missing results or noise, the goal gets 0
        // and is printed as not run.
        goals.push_back({std::string("scale_linear_") + op, lower > 0 ? upper / lower : 0.0, kLinearityTarget});
    }
}

} // namespace

int main(int argc, char** argv) {
    // Both options have to go before the library parses the arguments, since it would reject them
    // as unrecognised.
    const bool quick = TakeFlag(&argc, argv, "quick");
    const std::string rawOutput = TakeOption(&argc, argv, "raw-output");

    std::vector<OperationCase> cases;
    std::string error;
    // A failed preparation ends the program before any benchmark is registered or timed.
    if (!PrepareOperations(cases, &error)) {
        std::fprintf(stderr, "prnif_bench_core: %s\n", error.c_str());
        return 1;
    }
    RegisterOperationBenchmarks(cases);
    RegisterScaleBenchmarks();

    // Lives in main because args points into it until the benchmarks have run.
    std::vector<std::string> storage;
    std::vector<char*> args = WithDefaults(argc, argv, quick, storage);
    int count = static_cast<int>(args.size());
    CCollectingReporter results(rawOutput.empty());
    if (!RunRegisteredBenchmarks(&count, args.data(), rawOutput, results)) {
        return 1;
    }

    std::vector<Goal> goals;
    PrintMicro(results);
    PrintOperations(results, cases, goals);
    PrintScale(results, goals);
    std::printf("\n");
    PrintGoals(goals);
    return 0;
}
