/*
 * Runs Google Benchmark through a console reporter that also records each run's per-iteration
 * times and any median aggregate, then prints ratios of medians. One ratio goes against a named
 * reference benchmark, others are explicit pairs, and shares compare a median scaled by a count to
 * a fixed span in milliseconds. The ratios come only after every benchmark has run, because the
 * reporter fills its tables during the run.
 */
#include "bench/support/BenchMain.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <optional>

namespace benchsupport {

namespace {

// Keeps the time per iteration of each run (real or CPU), in the order the runs came.
class MedianReporter final : public benchmark::ConsoleReporter {
  public:
    explicit MedianReporter(Ratios::Time time) : m_time(time) {}

    // Errored runs are skipped, so a benchmark that called SkipWithError yields no median and no
    // ratio.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            // Iterations and aggregates of one benchmark share a name, so both land under the same
            // key.
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            // Names are kept in first-seen order, each once, and drive the reference ratios.
            if (std::find(m_names.begin(), m_names.end(), name) == m_names.end())
                m_names.push_back(name);
            if (run.run_type == Run::RT_Iteration)
                m_times[name].push_back(toMilliseconds(run));
            else if (run.aggregate_name == "median")
                m_medians[name] = toMilliseconds(run);
        }
        // The console output stays as the library prints it.
        ConsoleReporter::ReportRuns(runs);
    }

    // In milliseconds; none when the benchmark did not run.
    [[nodiscard]] std::optional<double> median(const std::string& name) const {
        // The library's median aggregate wins; otherwise the median is computed from the stored
        // times, e.g. 3, 1, 2, 5 sorts to 1, 2, 3, 5 and gives (2 + 3) / 2 = 2.5.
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

    [[nodiscard]] const std::vector<std::string>& names() const { return m_names; }

  private:
    [[nodiscard]] double toMilliseconds(const Run& run) const {
        const double time =
            m_time == Ratios::Time::real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
        // Converts through units per second, e.g. 2,000,000 ns times 1e3 / 1e9 gives 2 ms.
        return time * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
               benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    Ratios::Time m_time;
    std::vector<std::string> m_names;
    std::map<std::string, std::vector<double>> m_times;
    std::map<std::string, double> m_medians;
};

} // namespace

int runBenchmarks(int argc, char** argv, const Ratios& ratios,
                  const std::function<void()>& prepare) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed its own flags, so anything left over ends the program with 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (prepare)
        prepare();
    MedianReporter reporter(ratios.time);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::vector<Ratio> lines;
    // With a reference set, every other benchmark seen gets a ratio against it, followed by the
    // explicit pairs.
    if (!ratios.reference.empty())
        for (const std::string& name : reporter.names())
            if (name != ratios.reference)
                lines.push_back({name, ratios.reference});
    lines.insert(lines.end(), ratios.pairs.begin(), ratios.pairs.end());
    std::printf("\n");
    for (const Ratio& ratio : lines) {
        const auto time = reporter.median(ratio.name);
        const auto base = reporter.median(ratio.reference);
        // A missing median on either side drops that line silently.
        if (time && base)
            printRatio(ratio.title.empty() ? ratio.name : ratio.title,
                       ratio.referenceTitle.empty() ? ratio.reference : ratio.referenceTitle, *time,
                       *base, "ms");
    }
    for (const Share& share : ratios.shares)
        if (const auto time = reporter.median(share.name))
            printRatio(share.title, share.reference, *time * share.count,
                       share.referenceMilliseconds, "ms");
    benchmark::Shutdown();
    return 0;
}

void printRatio(const std::string& name, const std::string& reference, double value, double base,
                const char* unit) {
    // A base of zero or below prints nothing rather than dividing by it.
    if (base > 0)
        std::printf("%s / %s = %.2f (%.3f %s / %.3f %s)\n", name.c_str(), reference.c_str(),
                    value / base, value, unit, base, unit);
}

} // namespace benchsupport
