// qxscale: how qxpack's multi-threaded engine scales with the thread count,
// beside xz (liblzma's multi-threaded encoder and decoder) and zstd (worker
// threads), on one real input, in one process.
//
//   qxscale [--repeat N] [--threads LIST] [--level N] [--xz-preset N]
//           [--zstd-level N] [--chunk BYTES] [--codecs LIST] [--csv PATH]
//           FILE...
//
// The input is the concatenation of the FILEs (normally one file of 100 MB
// or more).  For every thread count of LIST (default 1,2,4,8,0; 0 = every
// processor of this process's affinity mask, as QX9_qxMtThreadCount(0)
// counts them) each codec compresses the whole input in memory and
// decompresses the result, N times (default 3).  The repeats run
// round-robin over the counts and codecs, so a burst of load on the shared
// machine hits them alike.  Figures are the median wall time as MB/s of
// uncompressed bytes (1 MB = 10^6 bytes), the speed-up over the same codec
// and direction at 1 thread, and the process CPU time over wall time (how
// many cores the operation kept busy).  The streaming calls of qxpack and
// xz get their input in pieces of BYTES (default 1 MiB; 0 = all at once).
// --codecs names the codecs to run (qxpack,xz,zstd by default).
//
// Checks: every decompression is compared byte for byte with the input,
// into a buffer poisoned beforehand; every qxpack stream the engine writes
// is compared with the single-threaded compressor's output for the same
// input and level (QX9_qxBuffToBuffCompress, computed once, untimed),
// since the engine promises the same bytes at every thread count.  The exit
// status is 1 if any check fails or a codec reports an error, 2 on bad
// arguments, 0 otherwise; the two goal lines (qxpack at all cores: 11x
// compression and decompression) are informational.
#include "bench_util.h"
#include "scale_codecs.h"

#include "qxpack_mt.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace qxbench;

namespace {

constexpr double COMPRESS_GOAL = 11;  // qxpack at all cores vs 1 thread
constexpr double DECOMPRESS_GOAL = 11;

struct Options {
    int repeat = 3;
    std::vector<int> threads = {1, 2, 4, 8, 0};
    int level = 9;
    int xzPreset = 6;
    int zstdLevel = 3;
    std::size_t chunk = 1 << 20;
    std::vector<std::string> codecs = {"qxpack", "xz", "zstd"};
    const char *csv = nullptr;
    std::vector<const char *> files;
};

// One codec, one direction, one thread count.
struct Cell {
    Timing wall, cpu;
    std::size_t compressedSize = 0;
};

enum Direction { COMPRESS = 0, DECOMPRESS = 1 };
const char *const DIRECTION_NAME[] = {"compress", "decompress"};

// One line of the table and of the CSV: the medians of one cell.
struct Row {
    const ScaleCodec *codec = nullptr;
    Direction direction = COMPRESS;
    int threads = 0;
    std::size_t compressedSize = 0;
    std::size_t repeats = 0; // 0: every attempt failed
    double seconds = 0, speed = 0;
    double speedup = 0;      // 0 when the run has no 1-thread figure
    double cpuPerWall = 0;
};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

void usage() {
    std::fprintf(stderr,
                 "usage: qxscale [--repeat N] [--threads LIST] [--level N] "
                 "[--xz-preset N] [--zstd-level N] [--chunk BYTES] [--codecs LIST] "
                 "[--csv PATH] FILE...\n"
                 "  N repeats 1..100 (default 3; the median is reported)\n"
                 "  LIST thread counts, comma-separated, 0 = all cores "
                 "(default 1,2,4,8,0)\n"
                 "  --level: qxpack block size 1..9 (default 9); --xz-preset 0..9 "
                 "(default 6); --zstd-level 1..19 (default 3)\n"
                 "  --chunk: input piece of each qxpack and xz call, bytes "
                 "(default 1048576; 0 = the whole input)\n"
                 "  --codecs: some of qxpack,xz,zstd (default all three)\n"
                 "  the input is the concatenation of the FILEs\n");
}

// The comma-separated items of `text` ("" items included).
std::vector<std::string> splitList(const char *text) {
    std::vector<std::string> items;
    std::string s(text);
    for (std::size_t pos = 0; pos <= s.size();) {
        std::size_t comma = std::min(s.find(',', pos), s.size());
        items.push_back(s.substr(pos, comma - pos));
        pos = comma + 1;
    }
    return items;
}

bool parseThreads(const char *text, std::vector<int> &out) {
    out.clear();
    for (const std::string &item : splitList(text)) {
        long v = 0;
        if (!parseInt(item.c_str(), 0, 1024, v)) return false;
        out.push_back(static_cast<int>(v));
    }
    return true;
}

// Codec families, each at most once.
bool parseCodecs(const char *text, std::vector<std::string> &out) {
    out.clear();
    for (const std::string &name : splitList(text)) {
        if (name != "qxpack" && name != "xz" && name != "zstd") return false;
        if (std::find(out.begin(), out.end(), name) != out.end()) return false;
        out.push_back(name);
    }
    return true;
}

bool parseOptions(int argc, char **argv, Options &o) {
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        bool hasValue = i + 1 < argc;
        long v = 0;
        if (std::strcmp(a, "--repeat") == 0 && hasValue) {
            if (!parseInt(argv[++i], 1, 100, v)) return false;
            o.repeat = static_cast<int>(v);
        } else if (std::strcmp(a, "--threads") == 0 && hasValue) {
            if (!parseThreads(argv[++i], o.threads)) return false;
        } else if (std::strcmp(a, "--level") == 0 && hasValue) {
            if (!parseInt(argv[++i], 1, 9, v)) return false;
            o.level = static_cast<int>(v);
        } else if (std::strcmp(a, "--xz-preset") == 0 && hasValue) {
            if (!parseInt(argv[++i], 0, 9, v)) return false;
            o.xzPreset = static_cast<int>(v);
        } else if (std::strcmp(a, "--zstd-level") == 0 && hasValue) {
            if (!parseInt(argv[++i], 1, 19, v)) return false;
            o.zstdLevel = static_cast<int>(v);
        } else if (std::strcmp(a, "--chunk") == 0 && hasValue) {
            if (!parseInt(argv[++i], 0, 1L << 30, v)) return false;
            o.chunk = static_cast<std::size_t>(v);
        } else if (std::strcmp(a, "--codecs") == 0 && hasValue) {
            if (!parseCodecs(argv[++i], o.codecs)) return false;
        } else if (std::strcmp(a, "--csv") == 0 && hasValue) {
            o.csv = argv[++i];
        } else if (a[0] == '-') {
            return false;
        } else {
            o.files.push_back(a);
        }
    }
    return !o.files.empty();
}

// The thread counts of the run: 0 resolved to all cores, duplicates
// dropped, in the order given.
std::vector<int> resolveCounts(const std::vector<int> &given) {
    std::vector<int> counts;
    for (int t : given) {
        int n = QX9_qxMtThreadCount(t);
        if (std::find(counts.begin(), counts.end(), n) == counts.end())
            counts.push_back(n);
    }
    return counts;
}

// The codecs of --codecs, in the order of scaleCodecs (qxpack first).
std::vector<ScaleCodec> chosenCodecs(const Options &o) {
    std::vector<ScaleCodec> chosen;
    for (const ScaleCodec &c : scaleCodecs(o.level, o.xzPreset, o.zstdLevel)) {
        std::string family = c.name.substr(0, c.name.find('-'));
        if (std::find(o.codecs.begin(), o.codecs.end(), family) != o.codecs.end())
            chosen.push_back(c);
    }
    return chosen;
}

class Run {
public:
    Run(const Options &o, const Bytes &data)
        : o_(o), data_(data), codecs_(chosenCodecs(o)), counts_(resolveCounts(o.threads)),
          cells_(codecs_.size() * counts_.size() * 2) {}

    bool measure();
    void printTable() const;
    void printGoals() const;
    bool writeCsv(std::FILE *f) const;
    const std::vector<int> &counts() const { return counts_; }
    bool hasQxpack() const { return !codecs_.empty() && codecs_[0].name.rfind("qxpack", 0) == 0; }
    // Every qxpack stream of the run equalled the single-threaded one.
    bool identical() const { return identical_; }

private:
    Cell &cell(std::size_t codec, std::size_t count, Direction d) {
        return cells_[(codec * counts_.size() + count) * 2 + d];
    }
    const Cell &cell(std::size_t codec, std::size_t count, Direction d) const {
        return cells_[(codec * counts_.size() + count) * 2 + d];
    }
    // Every cell's row, in table order (codec, direction, thread count).
    std::vector<Row> rows() const;
    // The median MB/s at 1 thread of the same codec and direction, or 0.
    double baseline(std::size_t codec, Direction d) const;
    bool makeReference();
    bool runOnce(std::size_t codec, std::size_t count);

    const Options &o_;
    const Bytes &data_;
    std::vector<ScaleCodec> codecs_;
    std::vector<int> counts_;
    std::vector<Cell> cells_;
    Bytes reference_;     // the single-threaded qxpack stream
    Bytes compressed_;    // one buffer for every codec, sized for the largest
    Bytes decoded_;
    bool identical_ = true;
};

bool Run::makeReference() {
    if (!hasQxpack()) return true;
    reference_.resize(codecs_[0].bound(data_.size()));
    std::size_t len = 0;
    std::string why;
    if (!qxpackReferenceCompress(o_.level, data_, reference_, len, why)) {
        std::printf("ERROR: single-threaded qxpack compression failed: %s\n", why.c_str());
        return false;
    }
    reference_.resize(len);
    std::printf("single-threaded qxpack-%d stream (the reference): %zu bytes\n",
                o_.level, len);
    std::fflush(stdout);
    return true;
}

bool Run::runOnce(std::size_t c, std::size_t k) {
    const ScaleCodec &codec = codecs_[c];
    const int threads = counts_[k];
    using clock = std::chrono::steady_clock;
    std::string why;
    std::size_t len = 0;
    double cpu0 = cpuSeconds();
    auto t0 = clock::now();
    bool done = codec.compress(codec.level, threads, o_.chunk, data_, compressed_, len, why);
    auto t1 = clock::now();
    double cpu1 = cpuSeconds();
    if (!done) {
        std::printf("ERROR: %s compression with %d threads failed: %s\n",
                    codec.name.c_str(), threads, why.c_str());
        return false;
    }
    Cell &comp = cell(c, k, COMPRESS);
    comp.wall.seconds.push_back(seconds(t0, t1));
    comp.cpu.seconds.push_back(cpu1 - cpu0);
    comp.compressedSize = len;
    bool ok = true;
    if (c == 0 && hasQxpack() && (len != reference_.size() ||
                   std::memcmp(compressed_.data(), reference_.data(), len) != 0)) {
        std::printf("ERROR: %s with %d threads wrote %zu bytes that differ from the "
                    "single-threaded compressor's %zu\n",
                    codec.name.c_str(), threads, len, reference_.size());
        identical_ = false;
        ok = false;
    }

    const char poison = static_cast<char>(~data_[0]);
    std::fill(decoded_.begin(), decoded_.end(), poison);
    std::size_t outLen = 0;
    cpu0 = cpuSeconds();
    t0 = clock::now();
    done = codec.decompress(threads, o_.chunk, compressed_, len, decoded_, outLen, why);
    t1 = clock::now();
    cpu1 = cpuSeconds();
    if (!done || outLen != data_.size() ||
        std::memcmp(decoded_.data(), data_.data(), data_.size()) != 0) {
        std::printf("ERROR: %s decompression with %d threads %s%s\n", codec.name.c_str(),
                    threads, done ? "does not reproduce the input" : "failed: ",
                    done ? "" : why.c_str());
        return false;
    }
    Cell &dec = cell(c, k, DECOMPRESS);
    dec.wall.seconds.push_back(seconds(t0, t1));
    dec.cpu.seconds.push_back(cpu1 - cpu0);
    return ok;
}

bool Run::measure() {
    if (!makeReference()) return false;
    std::size_t largest = 0;
    for (const ScaleCodec &c : codecs_) largest = std::max(largest, c.bound(data_.size()));
    compressed_.resize(largest);
    // One spare byte: a decoder that writes past the input's length is caught
    // by the length check instead of failing for want of space.
    decoded_.resize(data_.size() + 1);
    bool ok = true;
    for (int r = 0; r < o_.repeat; r++) {
        for (std::size_t k = 0; k < counts_.size(); k++)
            for (std::size_t c = 0; c < codecs_.size(); c++)
                if (!runOnce(c, k)) ok = false;
        std::printf("repeat %d of %d done (load average %s)\n", r + 1, o_.repeat,
                    loadAverage().c_str());
        std::fflush(stdout);
    }
    return ok;
}

double Run::baseline(std::size_t c, Direction d) const {
    for (std::size_t k = 0; k < counts_.size(); k++)
        if (counts_[k] == 1 && !cell(c, k, d).wall.seconds.empty())
            return mbps(data_.size(), cell(c, k, d).wall.median());
    return 0;
}

std::vector<Row> Run::rows() const {
    std::vector<Row> out;
    for (std::size_t c = 0; c < codecs_.size(); c++) {
        for (Direction d : {COMPRESS, DECOMPRESS}) {
            double base = baseline(c, d);
            for (std::size_t k = 0; k < counts_.size(); k++) {
                const Cell &x = cell(c, k, d);
                Row r;
                r.codec = &codecs_[c];
                r.direction = d;
                r.threads = counts_[k];
                r.compressedSize = cell(c, k, COMPRESS).compressedSize;
                r.repeats = x.wall.seconds.size();
                if (r.repeats > 0) {
                    r.seconds = x.wall.median();
                    r.speed = mbps(data_.size(), r.seconds);
                    r.speedup = base > 0 ? r.speed / base : 0;
                    r.cpuPerWall = r.seconds > 0 ? x.cpu.median() / r.seconds : 0;
                }
                out.push_back(r);
            }
        }
    }
    return out;
}

void Run::printTable() const {
    std::printf("\n  %-9s %-10s %7s %11s %7s %9s %9s %8s %8s\n", "codec", "direction",
                "threads", "compressed", "ratio", "median s", "MB/s", "speed-up",
                "cpu/wall");
    for (const Row &r : rows()) {
        std::printf("  %-9s %-10s %7d", r.codec->name.c_str(), DIRECTION_NAME[r.direction],
                    r.threads);
        if (r.repeats == 0) {
            std::printf("   (failed)\n");
            continue;
        }
        std::printf(" %11zu %7.3f %9.3f %9.2f", r.compressedSize,
                    r.compressedSize ? double(data_.size()) / r.compressedSize : 0.0,
                    r.seconds, r.speed);
        if (r.speedup > 0) std::printf(" %7.2fx", r.speedup);
        else std::printf(" %8s", "-");
        std::printf(" %8.2f%s\n", r.cpuPerWall,
                    r.direction == DECOMPRESS && !r.codec->threadedDecoder
                        ? "  (single-threaded decoder)"
                        : "");
    }
}

void Run::printGoals() const {
    if (!hasQxpack()) return;
    const int all = QX9_qxMtThreadCount(0);
    auto k = std::find(counts_.begin(), counts_.end(), all);
    std::printf("\n== goals (informational): qxpack-%d at all cores (%d threads) vs 1 "
                "thread\n",
                o_.level, all);
    if (k == counts_.end()) {
        std::printf("  (not measured: the run has no all-cores count)\n");
        return;
    }
    std::size_t idx = static_cast<std::size_t>(k - counts_.begin());
    const struct {
        Direction d;
        double goal;
    } goals[] = {{COMPRESS, COMPRESS_GOAL}, {DECOMPRESS, DECOMPRESS_GOAL}};
    for (const auto &g : goals) {
        double base = baseline(0, g.d);
        const Cell &x = cell(0, idx, g.d);
        if (base <= 0 || x.wall.seconds.empty()) {
            std::printf("  %s: not measured\n", DIRECTION_NAME[g.d]);
            continue;
        }
        double up = mbps(data_.size(), x.wall.median()) / base;
        std::printf("  %s %s: %.2fx the 1-thread speed (goal >= %.0fx)\n",
                    up >= g.goal ? "PASS" : "FAIL", DIRECTION_NAME[g.d], up, g.goal);
    }
}

bool Run::writeCsv(std::FILE *f) const {
    std::fprintf(f, "codec,direction,threads,threaded_decoder,input_bytes,"
                    "compressed_bytes,repeats,median_s,mb_per_s,speedup,cpu_per_wall\n");
    for (const Row &r : rows()) {
        if (r.repeats == 0) continue;
        std::fprintf(f, "%s,%s,%d,%d,%zu,%zu,%zu,%.6f,%.3f,", r.codec->name.c_str(),
                     DIRECTION_NAME[r.direction], r.threads, r.codec->threadedDecoder ? 1 : 0,
                     data_.size(), r.compressedSize, r.repeats, r.seconds, r.speed);
        if (r.speedup > 0) std::fprintf(f, "%.3f", r.speedup);
        std::fprintf(f, ",%.3f\n", r.cpuPerWall);
    }
    return std::ferror(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        usage();
        return 2;
    }
    Bytes data;
    for (const char *path : o.files) {
        Bytes part;
        if (!readFile(path, part)) {
            std::printf("ERROR: cannot read %s\n", path);
            return 1;
        }
        data.insert(data.end(), part.begin(), part.end());
    }
    if (data.empty() || data.size() >= (1u << 31)) {
        std::printf("ERROR: the input has %zu bytes (needs 1 byte to 2 GiB)\n", data.size());
        return 1;
    }

    Run run(o, data);
    std::printf("qxscale  %s\n", utcDate().c_str());
    std::printf("machine: %ld CPUs online, %d in this process's affinity mask, %s; "
                "load average %s\n",
                sysconf(_SC_NPROCESSORS_ONLN), QX9_qxMtThreadCount(0), cpuModel().c_str(),
                loadAverage().c_str());
    std::printf("%s\n", scaleCodecVersions().c_str());
    std::printf("input: %s%s, %zu bytes\n", baseName(o.files[0]),
                o.files.size() > 1 ? " and more files, concatenated" : "", data.size());
    if (o.chunk) std::printf("qxpack and xz calls take input in pieces of %zu bytes\n", o.chunk);
    else std::printf("qxpack and xz calls take the whole input at once\n");
    std::printf("thread counts:");
    for (int t : run.counts()) std::printf(" %d", t);
    std::printf("; median of %d repeats; MB/s = 10^6 uncompressed bytes per second; "
                "speed-up = MB/s over the same codec and direction at 1 thread; "
                "cpu/wall = process CPU time over wall time\n",
                o.repeat);
    std::fflush(stdout);

    bool ok = run.measure();
    run.printTable();
    run.printGoals();
    if (o.csv != nullptr) {
        std::FILE *f = std::fopen(o.csv, "w");
        bool written = f != nullptr && run.writeCsv(f);
        if (f != nullptr && std::fclose(f) != 0) written = false;
        if (!written) {
            std::printf("ERROR: cannot write %s\n", o.csv);
            ok = false;
        } else {
            std::printf("\nCSV written to %s\n", o.csv);
        }
    } else {
        std::printf("\n== CSV\n");
        run.writeCsv(stdout);
    }
    if (run.hasQxpack())
        std::printf("\nqxpack streams identical to the single-threaded compressor's at "
                    "every thread count: %s\n",
                    run.identical() ? "yes" : "NO");
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    std::printf("round trips and byte identity: %s\n",
                ok ? "all verified" : "FAILURES (see ERROR lines)");
    return ok ? 0 : 1;
}
