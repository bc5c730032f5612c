// Medians with their spread, and goals that decide a benchmark's exit status.
//
// Every benchmark prints the median of its runs beside the smallest and the
// largest, and every goal it prints is checked through a Goals record: a
// missed goal prints "MISSED" and makes the benchmark exit with status 1.
#pragma once

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
    std::size_t runs = 0;
};

// The median (the mean of the two middle values for an even count), the
// smallest and the largest of values.
inline Spread SpreadOf(std::vector<double> values)
{
    if (values.empty())
        throw std::invalid_argument("no values to take the median of");
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back(), n};
}

// "1.234 (1.100-1.400, 7 runs)" with values scaled by `scale` and printed
// with `digits` decimals.
inline std::string Show(const Spread& s, double scale = 1.0, int digits = 3)
{
    char text[128];
    std::snprintf(text, sizeof text, "%.*f (%.*f-%.*f, %zu runs)", digits, s.median * scale, digits,
                  s.min * scale, digits, s.max * scale, s.runs);
    return text;
}

// Collects the verdicts of a benchmark's goals.
class Goals {
public:
    // Prints the verdict of one goal and remembers it; returns met.
    bool Check(const std::string& what, bool met)
    {
        std::printf("  goal %-56s %s\n", what.c_str(), met ? "met" : "MISSED");
        all_met_ = all_met_ && met;
        return met;
    }
    bool AtMost(const std::string& what, double value, double goal)
    {
        char text[200];
        std::snprintf(text, sizeof text, "%s: %.3f <= %.3f", what.c_str(), value, goal);
        return Check(text, value <= goal);
    }
    bool AtLeast(const std::string& what, double value, double goal)
    {
        char text[200];
        std::snprintf(text, sizeof text, "%s: %.3f >= %.3f", what.c_str(), value, goal);
        return Check(text, value >= goal);
    }
    bool AllMet() const { return all_met_; }
    // The exit status: 0 when every goal was met, else 1 (after a closing line).
    int ExitStatus() const
    {
        std::printf("%s\n", all_met_ ? "all goals met" : "some goals MISSED");
        return all_met_ ? 0 : 1;
    }

private:
    bool all_met_ = true;
};

}  // namespace bench
