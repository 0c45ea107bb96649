#pragma once

// The one way every benchmark program runs and reports: the usual table, then one line per
// ratio, `NAME / REFERENCE = RATIO (a ms / b ms)`, both figures medians of this run (of the
// repetitions when there are some, as a busy machine wants). A benchmark name with arguments
// reads "function/arg".

#include <functional>
#include <string>
#include <vector>

namespace benchsupport {

struct Ratio {
    std::string name;
    std::string reference;
    // What the line calls them, when not the benchmarks' own names (figures followed over
    // time keep one wording).
    std::string title = {};
    std::string referenceTitle = {};
};

// `count` runs of a benchmark against a fixed span: `TITLE / REFERENCE = RATIO`, for a cost per
// second of a stream (count frames against one second).
struct Share {
    std::string title;
    std::string name;
    double count;
    std::string reference;
    double referenceMilliseconds;
};

// What to print after the table.
struct Ratios {
    // Which time the ratios compare: real (wall) time by default, for work spread over several
    // threads; CPU time for single-threaded work on a machine others share.
    enum class Time { real, cpu };
    Time time = Time::real;
    // Every other benchmark of the run against this one, when not empty.
    std::string reference = {};
    // And these.
    std::vector<Ratio> pairs = {};
    std::vector<Share> shares = {};
};

// Runs the benchmarks registered in the program; `prepare`, when given, runs once before
// anything is timed (making fixtures). Then prints the ratios. Returns the exit status.
int runBenchmarks(int argc, char** argv, const Ratios& ratios,
                  const std::function<void()>& prepare = {});

// Prints one line in the same form, for figures measured outside the benchmark library (peak
// memory, processor time of all threads): `NAME / REFERENCE = RATIO (a unit / b unit)`.
void printRatio(const std::string& name, const std::string& reference, double value, double base,
                const char* unit);

} // namespace benchsupport
