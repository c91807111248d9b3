#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchpictures {

// Keeps the median of every benchmark (or its only run) for the table of ratios.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians[name] = run.GetAdjustedRealTime();
                cpuMedians[name] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Iteration && medians.count(name) == 0) {
                medians[name] = run.GetAdjustedRealTime();
                cpuMedians[name] = run.GetAdjustedCPUTime();
            }
        }
    }
    double operator()(const std::string& name) const {
        const auto found = medians.find(name);
        return found == medians.end() ? 0 : found->second;
    }
    // The median processor time, the whole process's where the benchmark measures it.
    double cpu(const std::string& name) const {
        const auto found = cpuMedians.find(name);
        return found == cpuMedians.end() ? 0 : found->second;
    }

private:
    std::map<std::string, double> medians;
    std::map<std::string, double> cpuMedians;
};

} // namespace benchpictures
