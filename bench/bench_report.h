#pragma once
// The lines scripts/bench.sh collects: one figure per target, on a line of
// its own, next to the target it is held against.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace orvandel::bench {

struct TargetLine {
    std::string what;
    double value;
    double limit;
    const char* unit; // "x" for a ratio, "ms", ...
    bool below = false; // the figure must stay under the limit, not merely reach it
};

inline std::vector<TargetLine>& Targets()
{
    static std::vector<TargetLine> lines;
    return lines;
}

// Kept until PrintTargets(); a figure measured twice keeps the later value.
inline void Target(std::string what, double value, double limit, const char* unit = "x", bool below = false)
{
    for (TargetLine& line : Targets())
        if (line.what == what) {
            line.value = value;
            return;
        }
    Targets().push_back({std::move(what), value, limit, unit, below});
}

// The steady state of runs whose first was the first in the process: the
// median of the later ones (the first alone when there are no others).
inline double SteadyMedian(std::vector<double> runs)
{
    if (runs.size() < 2)
        return runs.empty() ? 0.0 : runs.front();
    runs.erase(runs.begin());
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

// A figure kept for comparison with earlier runs but held against no target
// (one given up knowingly): "FIGURE <what>: <value>", at once.
inline void Figure(const std::string& what, double value, const char* unit = "x")
{
    std::printf("FIGURE %s: %.2f%s\n", what.c_str(), value, unit);
}

// "TARGET <what>: <value> (target <= <limit>) met|MISSED", after the benchmark tables.
inline void PrintTargets()
{
    for (const TargetLine& line : Targets()) {
        const bool met = line.below ? line.value < line.limit : line.value <= line.limit;
        std::printf("TARGET %s: %.2f%s (target %s %.2f%s) %s\n", line.what.c_str(), line.value, line.unit,
                    line.below ? "<" : "<=", line.limit, line.unit, met ? "met" : "MISSED");
    }
    std::fflush(stdout);
}

} // namespace orvandel::bench
