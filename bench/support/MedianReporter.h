#pragma once

#include <algorithm>
#include <benchmark/benchmark.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchsupport {

// Keeps the real time per iteration of each run (named by function and arguments), so that a
// benchmark can print ratios of medians at the end. Run with --benchmark_repetitions=N on a
// busy machine; the reported medians are used when there are any.
class MedianReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            if (run.run_type == Run::RT_Iteration)
                m_times[name].push_back(run.GetAdjustedRealTime());
            else if (run.aggregate_name == "median")
                m_medians[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    [[nodiscard]] std::optional<double> median(const std::string& name) const {
        if (const auto known = m_medians.find(name); known != m_medians.end())
            return known->second;
        const auto found = m_times.find(name);
        if (found == m_times.end() || found->second.empty())
            return std::nullopt;
        std::vector<double> times = found->second;
        std::sort(times.begin(), times.end());
        const std::size_t n = times.size();
        return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    }

  private:
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

} // namespace benchsupport
