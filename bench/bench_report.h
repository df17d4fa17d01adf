// Collecting benchmark results while they print, and turning pairs of them into
// the ratios and goal lines that the benchmark run ends with.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints like the console reporter and keeps, for every benchmark, the time
// per iteration of each repetition in seconds, and its user counters.
class CCollectingReporter : public benchmark::ConsoleReporter {
public:
    // Colour only where the per-benchmark lines go to a terminal.
    explicit CCollectingReporter(bool color) : benchmark::ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& reports) override;

    // Median of the repetitions' seconds per iteration; 0 when the benchmark did not run.
    double MedianSeconds(const std::string& name) const;
    // A user counter of the benchmark's last repetition; 0 when absent.
    double Counter(const std::string& name, const std::string& counter) const;
    bool Has(const std::string& name) const { return samples.count(name) != 0; }
    // Every benchmark that ran, in name order.
    std::vector<std::string> Names() const;

private:
    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, benchmark::UserCounters> counters;
};

struct Goal {
    std::string name;
    double ratio;
    double target;
};

// "goal NAME ratio VALUE target VALUE", one line per goal; "goal NAME did not
// run target VALUE" for a goal whose ratio is 0 (its benchmarks did not run).
void PrintGoals(const std::vector<Goal>& goals);

// Initialises Google Benchmark with the arguments, runs every registered
// benchmark into `results` (their per-benchmark lines go to the file
// `rawOutput` when it is set) and shuts down. False on unrecognised arguments.
bool RunRegisteredBenchmarks(int* argc, char** argv, const std::string& rawOutput, CCollectingReporter& results);

// Removes "--NAME=VALUE" from the arguments and returns VALUE ("" when absent).
std::string TakeOption(int* argc, char** argv, const std::string& name);
// Removes "--NAME" from the arguments and tells whether it was there.
bool TakeFlag(int* argc, char** argv, const std::string& name);
