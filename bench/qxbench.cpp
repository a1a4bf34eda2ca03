// qxbench: throughput, compression ratio and stream memory of qxpack next
// to zlib, xz and zstd, on real files.
//
//   qxbench [--repeat N] [--prefixes SIZES] FILE...
//
// For every file each codec compresses and decompresses the whole file in
// memory, N times (default 5), in one process; with --prefixes (a comma
// list of byte counts, e.g. 1000,11000,100000) also the first SIZE bytes of
// each file shorter than it, as rows of their own before the whole file.
// Small inputs show the costs of every call and every block that do not
// shrink with the input (set-up, tables).  A timing of an operation that
// takes less than MIN_TIMING_SECONDS repeats it back to back, as many
// times as one untimed call says fill that time, and reports the time per
// call.  The repeats run round-robin
// over the codecs, so a burst of load on the machine hits every codec alike;
// the table shows the median time of each operation as MB/s of uncompressed
// bytes (1 MB = 10^6 bytes).  Every decompression is checked byte for byte
// against the original, into a buffer poisoned beforehand.
//
// Absolute speeds vary between machines, so the figures that matter are the
// throughput ratios qxpack / zlib-6, which are printed per file together
// with two goals (informational PASS/FAIL lines): level-9 compression at
// least 0.5x zlib-6, fast-mode decompression at least 0.12x zlib-6.  The
// exit status is 0 unless a codec fails or a round trip does not verify.
#include "bench_codecs.h"
#include "bench_memory.h"
#include "bench_util.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace qxbench;

namespace {

constexpr double COMPRESS_GOAL = 0.5;    // qxpack-9 vs zlib-6 compression
constexpr double DECOMPRESS_GOAL = 0.12; // qxpack fast vs zlib-6 decompression
constexpr double MIN_TIMING_SECONDS = 0.02;
constexpr long MAX_CALLS_PER_TIMING = 100000;

// Calls per timing for an operation whose one call took `once` seconds.
long callsFor(double once) {
    if (once >= MIN_TIMING_SECONDS) return 1;
    const double calls = once > 0 ? MIN_TIMING_SECONDS / once : double(MAX_CALLS_PER_TIMING);
    return calls >= double(MAX_CALLS_PER_TIMING) ? MAX_CALLS_PER_TIMING : long(calls) + 1;
}

struct CodecResult {
    std::size_t compressedSize = 0;
    Timing compress;
    std::vector<Timing> decompress; // one per decoder of the codec
};

// Runs every codec `repeat` times on `data`; false if anything failed.
bool runCodecs(const std::vector<Codec> &codecs, const Bytes &data, int repeat,
               std::vector<CodecResult> &results) {
    using clock = std::chrono::steady_clock;
    std::vector<Bytes> compressed(codecs.size());
    // Calls per timing: compression, then each decoder.
    std::vector<std::vector<long>> calls(codecs.size());
    for (std::size_t c = 0; c < codecs.size(); c++) {
        compressed[c].resize(codecs[c].bound(data.size()));
        results[c].decompress.resize(codecs[c].decoders.size());
        calls[c].assign(1 + codecs[c].decoders.size(), 1);
    }
    Bytes decoded(data.size());
    const char poison = static_cast<char>(data.empty() ? 0 : ~data[0]);
    bool ok = true;
    // One untimed call of each operation sets its calls per timing.
    for (std::size_t c = 0; c < codecs.size(); c++) {
        const Codec &codec = codecs[c];
        std::size_t len = 0;
        auto t0 = clock::now();
        bool done = codec.compress(codec.level, data, compressed[c], len);
        auto t1 = clock::now();
        if (!done) continue;  // reported by the timed runs
        calls[c][0] = callsFor(seconds(t0, t1));
        for (std::size_t d = 0; d < codec.decoders.size(); d++) {
            const Decoder &dec = codec.decoders[d];
            std::size_t outLen = 0;
            t0 = clock::now();
            dec.fn(dec.mode, compressed[c], len, decoded, outLen);
            t1 = clock::now();
            calls[c][1 + d] = callsFor(seconds(t0, t1));
        }
    }
    for (int r = 0; r < repeat; r++) {
        for (std::size_t c = 0; c < codecs.size(); c++) {
            const Codec &codec = codecs[c];
            std::size_t len = 0;
            bool done = true;
            const long compressCalls = calls[c][0];
            auto t0 = clock::now();
            for (long k = 0; k < compressCalls && done; k++)
                done = codec.compress(codec.level, data, compressed[c], len);
            auto t1 = clock::now();
            if (!done) {
                std::printf("ERROR: %s compression failed\n", codec.name.c_str());
                ok = false;
                continue;
            }
            results[c].compress.seconds.push_back(seconds(t0, t1) / double(compressCalls));
            results[c].compressedSize = len;
            for (std::size_t d = 0; d < codec.decoders.size(); d++) {
                const Decoder &dec = codec.decoders[d];
                const long decodeCalls = calls[c][1 + d];
                std::fill(decoded.begin(), decoded.end(), poison);
                std::size_t outLen = 0;
                t0 = clock::now();
                done = true;
                for (long k = 0; k < decodeCalls && done; k++)
                    done = dec.fn(dec.mode, compressed[c], len, decoded, outLen);
                t1 = clock::now();
                if (!done || outLen != data.size() ||
                    std::memcmp(decoded.data(), data.data(), data.size()) != 0) {
                    std::printf("ERROR: %s %s decompression %s\n", codec.name.c_str(),
                                dec.label.c_str(),
                                done ? "does not reproduce the input" : "failed");
                    ok = false;
                    continue;
                }
                results[c].decompress[d].seconds.push_back(seconds(t0, t1) / double(decodeCalls));
            }
        }
    }
    return ok;
}

void printTable(const std::vector<Codec> &codecs, const std::vector<CodecResult> &res,
                std::size_t n) {
    std::printf("  %-9s %12s %7s %10s %12s %14s\n", "codec", "compressed", "ratio",
                "comp MB/s", "decomp MB/s", "low-mem MB/s");
    for (std::size_t c = 0; c < codecs.size(); c++) {
        const CodecResult &r = res[c];
        if (r.compress.seconds.empty()) {
            std::printf("  %-9s   (failed)\n", codecs[c].name.c_str());
            continue;
        }
        std::printf("  %-9s %12zu %7.3f %10.2f", codecs[c].name.c_str(), r.compressedSize,
                    r.compressedSize ? double(n) / r.compressedSize : 0.0,
                    mbps(n, r.compress.median()));
        for (std::size_t d = 0; d < 2; d++) {
            int width = d == 0 ? 12 : 14;
            if (d < r.decompress.size() && !r.decompress[d].seconds.empty())
                std::printf(" %*.2f", width, mbps(n, r.decompress[d].median()));
            else
                std::printf(" %*s", width, "-");
        }
        std::printf("\n");
    }
}

// Throughput ratio qxpack / zlib-6 of one operation (0 if either failed).
double ratio(const Timing &qx, const Timing &zlib) {
    if (qx.seconds.empty() || zlib.seconds.empty()) return 0;
    return zlib.median() / qx.median();
}

void goalLine(std::vector<std::string> &goals, const char *file, const char *what,
              double value, double goal) {
    char line[256];
    std::snprintf(line, sizeof line, "%s %s: %s %.3fx zlib-6 (goal >= %.2fx)",
                  value >= goal ? "PASS" : "FAIL", file, what, value, goal);
    goals.push_back(line);
    std::printf("  %s\n", line);
}

void printRatios(const std::vector<CodecResult> &res, const char *file,
                 std::vector<std::string> &goals) {
    // Table order of allCodecs(): 0 qxpack-1, 1 qxpack-9, 2 zlib-6.
    const CodecResult &q1 = res[0], &q9 = res[1], &z = res[2];
    const Timing none;
    auto dec = [&](const CodecResult &r, std::size_t d) -> const Timing & {
        return d < r.decompress.size() ? r.decompress[d] : none;
    };
    const Timing &zd = dec(z, 0);
    std::printf("  qxpack / zlib-6 throughput:\n");
    std::printf("    compression     level 1 %.2fx   level 9 %.2fx\n",
                ratio(q1.compress, z.compress), ratio(q9.compress, z.compress));
    std::printf("    decompression   fast: level 1 %.2fx  level 9 %.2fx   "
                "low-mem: level 1 %.2fx  level 9 %.2fx\n",
                ratio(dec(q1, 0), zd), ratio(dec(q9, 0), zd), ratio(dec(q1, 1), zd),
                ratio(dec(q9, 1), zd));
    if (z.compressedSize)
        std::printf("    compressed size level 1 %.3fx   level 9 %.3fx of zlib-6\n",
                    double(q1.compressedSize) / z.compressedSize,
                    double(q9.compressedSize) / z.compressedSize);
    goalLine(goals, file, "qxpack-9 compression", ratio(q9.compress, z.compress),
             COMPRESS_GOAL);
    goalLine(goals, file, "fast decompression of qxpack-1", ratio(dec(q1, 0), zd),
             DECOMPRESS_GOAL);
    goalLine(goals, file, "fast decompression of qxpack-9", ratio(dec(q9, 0), zd),
             DECOMPRESS_GOAL);
}

// Parses a comma list of byte counts (1 .. 2^31 - 1 each).
bool parsePrefixes(const char *text, std::vector<std::size_t> &out) {
    std::string rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string item = rest.substr(0, comma);
        long v = 0;
        if (!parseInt(item.c_str(), 1, 2147483647L, v)) return false;
        out.push_back(static_cast<std::size_t>(v));
        if (comma == std::string::npos) break;
        rest = rest.substr(comma + 1);
        if (rest.empty()) return false;
    }
    return !out.empty();
}

void usage() {
    std::fprintf(stderr, "usage: qxbench [--repeat N] [--prefixes SIZES] FILE...\n"
                         "  N: repeats per operation, 1..100 (default 5); "
                         "the median is reported\n"
                         "  SIZES: comma list of byte counts; the first SIZE bytes of "
                         "each longer FILE get a row of their own\n");
}

} // namespace

int main(int argc, char **argv) {
    int repeat = 5;
    std::vector<const char *> files;
    std::vector<std::size_t> prefixes;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
            long v = 0;
            if (!parseInt(argv[++i], 1, 100, v)) {
                usage();
                return 2;
            }
            repeat = static_cast<int>(v);
        } else if (std::strcmp(argv[i], "--prefixes") == 0 && i + 1 < argc) {
            if (!parsePrefixes(argv[++i], prefixes)) {
                usage();
                return 2;
            }
        } else if (argv[i][0] == '-') {
            usage();
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty()) {
        usage();
        return 2;
    }

    std::printf("qxbench  %s\n", utcDate().c_str());
    std::printf("machine: %ld CPUs online, %s; load average %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), cpuModel().c_str(),
                loadAverage().c_str());
    std::printf("%s\n", codecVersions().c_str());
    std::printf("median of %d repeats; MB/s = 10^6 uncompressed bytes per second; "
                "ratio = input / compressed\n",
                repeat);

    const std::vector<Codec> codecs = allCodecs();
    std::vector<std::string> goals;
    bool ok = true;
    Bytes memoryInput;
    const char *memoryFile = nullptr;
    for (const char *path : files) {
        Bytes data;
        if (!readFile(path, data)) {
            std::printf("\nERROR: cannot read %s\n", path);
            ok = false;
            continue;
        }
        if (data.empty() || data.size() >= (1u << 31)) {
            std::printf("\nskipped %s: %zu bytes (needs 1 byte to 2 GiB)\n", path,
                        data.size());
            continue;
        }
        for (std::size_t size : prefixes) {
            if (size >= data.size()) continue;
            const Bytes head(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size));
            const std::string label = std::string(baseName(path)) + ":" + std::to_string(size);
            std::printf("\n== %s: the first %zu bytes of %s\n", label.c_str(), size,
                        baseName(path));
            std::vector<CodecResult> results(codecs.size());
            if (!runCodecs(codecs, head, repeat, results)) ok = false;
            printTable(codecs, results, head.size());
            printRatios(results, label.c_str(), goals);
        }
        std::printf("\n== %s: %zu bytes\n", baseName(path), data.size());
        std::vector<CodecResult> results(codecs.size());
        if (!runCodecs(codecs, data, repeat, results)) ok = false;
        printTable(codecs, results, data.size());
        printRatios(results, baseName(path), goals);
        if (memoryFile == nullptr) {
            memoryFile = path;
            memoryInput.swap(data);
        }
    }

    if (memoryFile != nullptr) {
        std::printf("\n== peak memory of one level-9 stream (counting allocation "
                    "hooks, input %s)\n",
                    baseName(memoryFile));
        std::vector<MemoryReport> reports = measureStreamMemory(memoryInput);
        printMemoryReports(reports);
        for (const MemoryReport &r : reports)
            if (!r.ran) ok = false;
    }
    std::printf("\nload average at the end: %s\n", loadAverage().c_str());
    std::printf("whole process peak RSS: %ld KiB (getrusage; includes the "
                "benchmark's own buffers)\n",
                processPeakRssKiB());

    std::printf("\n== goals (informational)\n");
    for (const std::string &g : goals) std::printf("  %s\n", g.c_str());
    std::printf("\nround trips: %s\n", ok ? "all verified" : "FAILURES (see ERROR lines)");
    return ok ? 0 : 1;
}
