// bench_mode.cpp - the -b mode.
//
// Each file is read into memory once (at most 2 GiB - 1, which the
// library's 32-bit buffer counts can take in one call; the size of a
// regular file is checked before anything is read, and a pipe is read no
// further than that); for each level (1 and 9, or just the one given
// with -N) it is compressed and decompressed in memory (coder.h),
// repeatedly until about half a second has been spent in
// that direction so that small files still give a stable figure.  Speeds
// are in MB/s (10^6 bytes) of uncompressed data in both directions, with
// the thread count of -T (every processor by default).  The
// decompressed copy must equal the original, or the file fails.
#include "bench_mode.h"

#include "coder.h"
#include "file_ops.h"
#include "messages.h"
#include "qxpack.h"  // status codes
#include "qxpack_mt.h"  // the thread count

#include <chrono>
#include <cstdio>
#include <vector>

namespace qx::tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMinSeconds = 0.5;
constexpr size_t kMaxBytes = 0x7FFFFFFF;
const char kTooLarge[] = "too large for the in-memory benchmark (over 2 GiB)";

double mbPerSecond(size_t bytes, int runs, double seconds) {
    return seconds > 0 ? static_cast<double>(bytes) * runs / 1e6 / seconds : 0.0;
}

void benchFile(const std::string &path, const Options &options) {
    int fd = path == "-" ? os::kStdin : os::openForReading(path, true);
    if (fd < 0) {
        reportError(path, errnoText("cannot open"));
        return;
    }
    os::FileInfo st;
    if (os::infoOfDescriptor(fd, st) && st.kind == os::FileKind::Regular && st.size > kMaxBytes) {
        if (fd != os::kStdin) os::closeFile(fd);
        reportError(path, kTooLarge);
        return;
    }
    std::vector<char> data;
    bool tooLarge = false;
    bool readOk = readWhole(fd, data, kMaxBytes, tooLarge);
    if (fd != os::kStdin) os::closeFile(fd);
    if (!readOk) {
        reportError(path, errnoText("read error"));
        return;
    }
    if (tooLarge) {
        reportError(path, kTooLarge);
        return;
    }
    const int threads = QX9_qxMtThreadCount(options.threads);
    std::vector<int> levels = options.levelGiven ? std::vector<int>{options.level}
                                                 : std::vector<int>{1, 9};
    for (int level : levels) {
        std::vector<char> packed, unpacked(data.size());
        int runs = 0;
        int rc = QX_OK;
        Clock::time_point start = Clock::now();
        double compSeconds = 0;
        do {
            rc = compressBuffer(data, packed, level, threads);
            ++runs;
            compSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (rc == QX_OK && compSeconds < kMinSeconds);
        if (rc != QX_OK) {
            reportError(path, "compression failed: " + statusText(rc));
            return;
        }
        double compRate = mbPerSecond(data.size(), runs, compSeconds);
        runs = 0;
        start = Clock::now();
        double decSeconds = 0;
        do {
            rc = decompressBuffer(packed, unpacked, threads);
            ++runs;
            decSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        } while (rc == QX_OK && decSeconds < kMinSeconds);
        if (rc != QX_OK) {
            reportError(path, "decompression failed: " + statusText(rc));
            return;
        }
        if (unpacked != data) {
            reportError(path, "round trip mismatch at level " + std::to_string(level));
            return;
        }
        double ratio = data.empty() ? 0.0 : 100.0 * static_cast<double>(packed.size()) /
                                                 static_cast<double>(data.size());
        std::printf("%s -%d: %zu -> %zu bytes (%.2f%%), compress %.2f MB/s, "
                    "decompress %.2f MB/s, %s\n",
                    path.c_str(), level, data.size(), packed.size(), ratio, compRate,
                    mbPerSecond(data.size(), runs, decSeconds), threadsText(threads).c_str());
        std::fflush(stdout);
    }
}

}  // namespace

void runBench(const Options &options) {
    if (options.files.empty()) {
        reportError("", "-b needs at least one file");
        return;
    }
    for (const std::string &path : options.files) benchFile(path, options);
}

}  // namespace qx::tool
