// Helpers the benchmark programs share: reading a whole file, the median of
// repeated timings, MB/s, and the facts about the machine a run prints
// beside its figures (CPU model, load average, date).
//
// Figures from a shared machine are only comparable with their context, so
// every program prints the same context lines through these.
#ifndef QXBENCH_BENCH_UTIL_H
#define QXBENCH_BENCH_UTIL_H

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qxbench {

using Bytes = std::vector<char>;

// The timings of one operation, one entry per repeat.
struct Timing {
    std::vector<double> seconds;
    double median() const; // 0 when there are no timings
};

// Reads the whole file: `out` receives exactly its bytes.
bool readFile(const char *path, Bytes &out);

// The "model name" of /proc/cpuinfo, or "unknown".
std::string cpuModel();

// The 1-minute load average: other work on the machine skews the figures.
std::string loadAverage();

// The current time as "YYYY-MM-DD HH:MM UTC".
std::string utcDate();

const char *baseName(const char *path);

double seconds(std::chrono::steady_clock::time_point a,
               std::chrono::steady_clock::time_point b);

// 10^6 bytes per second; 0 for a zero time.
double mbps(std::size_t bytes, double s);

// Parses a decimal integer in [lo, hi]; false if the text is anything else.
bool parseInt(const char *text, long lo, long hi, long &value);

} // namespace qxbench

#endif
