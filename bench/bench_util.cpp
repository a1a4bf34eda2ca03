// Implementation of the shared benchmark helpers (see bench_util.h).  The
// context lines read Linux's /proc files and say "unknown" where those are
// missing, so a benchmark never fails for want of them.
#include "bench_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>

namespace qxbench {

double Timing::median() const {
    if (seconds.empty()) return 0;
    // Sorts a copy, which keeps the recorded timings in repeat order. {4, 1, 3, 2} gives (2 + 3) /
    // 2 = 2.5, and {5, 1, 3} gives 3.
    std::vector<double> s = seconds;
    std::sort(s.begin(), s.end());
    std::size_t n = s.size();
    return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

bool readFile(const char *path, Bytes &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

std::string cpuModel() {
    std::ifstream f("/proc/cpuinfo");
    std::string line;
    while (std::getline(f, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a prefix test. The first processor listed wins.
        if (line.rfind("model name", 0) == 0) {
            std::size_t colon = line.find(':');
            // Skips the colon and the space after it.
            if (colon != std::string::npos) return line.substr(colon + 2);
        }
    }
    return "unknown";
}

std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string one;
    return (f >> one) ? one : "unknown";
}

std::string utcDate() {
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return date;
}

const char *baseName(const char *path) {
    const char *slash = std::strrchr(path, '/');
    // The result points into `path` and lives only as long as it does.
    return slash ? slash + 1 : path;
}

double seconds(std::chrono::steady_clock::time_point a,
               std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double mbps(std::size_t bytes, double s) { return s > 0 ? bytes / s / 1e6 : 0; }

bool parseInt(const char *text, long lo, long hi, long &value) {
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise reject
    // a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // `end == text` catches text without digits and `*end` catches trailing characters, as in
    // "12x". `value` keeps its old content on failure.
    if (end == text || *end != '\0' || errno != 0 || v < lo || v > hi) return false;
    value = v;
    return true;
}

} // namespace qxbench
