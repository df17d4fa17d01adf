// Result collection and goal lines shared by the benchmark programs.
#include "bench_report.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

// Prints each batch of benchmark runs and keeps the times and user counters by benchmark name, so
// that they can be looked up after the run. ReportRuns fills the two maps that the lookups read,
// so those give nothing before RunRegisteredBenchmarks has done its work. TakeOption and TakeFlag
// must take a program's own arguments out first, because RunRegisteredBenchmarks returns false on
// an argument the benchmark library does not know. PrintGoals prints ratios that its caller has
// already worked out.
void CCollectingReporter::ReportRuns(const std::vector<Run>& reports) {
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
        // With repetitions the library also reports aggregates such as the mean, which must not
        // count as further samples. The zero check guards the division below.
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
            continue;
        }
        // Built from function name and arguments alone, so suffixes such as "/iterations:1" are
        // not part of the lookup key.
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) {
            name += "/" + run.run_name.args;
        }
        samples[name].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        counters[name] = run.counters;
    }
}

double CCollectingReporter::MedianSeconds(const std::string& name) const {
    const auto found = samples.find(name);
    if (found == samples.end() || found->second.empty()) {
        return 0.0;
    }
    std::vector<double> values = found->second;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // With four samples this averages values[1] and values[2]; with five it takes values[2].
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::vector<std::string> CCollectingReporter::Names() const {
    std::vector<std::string> names;
    for (const auto& entry : samples) {
        names.push_back(entry.first);
    }
    return names;
}

double CCollectingReporter::Counter(const std::string& name, const std::string& counter) const {
    const auto found = counters.find(name);
    if (found == counters.end()) {
        return 0.0;
    }
    const auto value = found->second.find(counter);
    return value == found->second.end() ? 0.0 : static_cast<double>(value->second.value);
}

void PrintGoals(const std::vector<Goal>& goals) {
    for (const Goal& goal : goals) {
        if (goal.ratio > 0) {
            std::printf("goal %s ratio %.3f target %.2f\n", goal.name.c_str(), goal.ratio, goal.target);
        } else {
            // Its benchmarks were filtered out or failed: no ratio to give.
            std::printf("goal %s did not run target %.2f\n", goal.name.c_str(), goal.target);
        }
    }
    std::fflush(stdout);
}

std::string TakeOption(int* argc, char** argv, const std::string& name) {
    const std::string prefix = "--" + name + "=";
    std::string value;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
            // The option may be repeated: the last value wins.
            value = argv[i] + prefix.size();
        } else {
            // out never passes i, so moving the kept arguments down overwrites no unread one.
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    return value;
}

bool TakeFlag(int* argc, char** argv, const std::string& name) {
    const std::string flag = "--" + name;
    bool found = false;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        // The whole argument must match: "--quick=1" stays in the list.
        if (flag == argv[i]) {
            found = true;
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    return found;
}

bool RunRegisteredBenchmarks(int* argc, char** argv, const std::string& rawOutput, CCollectingReporter& results) {
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return false;
    }
    std::ofstream raw;
    if (!rawOutput.empty()) {
        raw.open(rawOutput);
        results.SetOutputStream(&raw);
        results.SetErrorStream(&raw);
    }
    benchmark::RunSpecifiedBenchmarks(&results);
    benchmark::Shutdown();
    return true;
}
