// qxsortbench: level-9 compression speed of qxpack on hard inputs, next to
// libdivsufsort's divbwt on the same bytes, in one process.
//
//   qxsortbench [--repeat N] [--size BYTES] [--work-factor W] [--text FILE]
//               [--dump DIR] [FILE...]
//
// The inputs are synthetic worst cases generated here, deterministically
// (long repeats, short periods, Fibonacci and Thue-Morse words, runs,
// near-identical copies, random bytes), a few derived from the prose of
// --text (the text itself, half of it twice, its zlib-compressed bytes),
// and any FILE given.  For each input the table shows, as medians of N
// runs (default 3) round-robin:
//   - qxpack level-9 compression (default work factor, or --work-factor)
//     in MB/s;
//   - divbwt over consecutive 900,000-byte blocks, in MB/s;
//   - their ratio, the figure that travels between machines: the goal is
//     at least 0.5x on every input;
//   - qxpack fast-mode decompression in MB/s and its ratio to the
//     decompression of the prose input (goal for random bytes: 0.5x).
// --dump DIR writes each generated input to DIR/NN.bin (NN its row number,
// from 00) and times nothing, so that a profiler can be run on one input
// at a time.  divbwt is a reference only: the library does not use it.  The exit status
// is 1 if a round trip fails, 2 on bad arguments, else 0.
#include "qxpack.h"
#include "words.h"

#include <divsufsort.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Input {
    std::string name;
    Bytes data;
};

size_t SIZE = 4000000;  // bytes of each synthetic input (--size)
int WORK_FACTOR = 0;    // sortEffort of every compression (0: the default, 30)
constexpr int DIVBWT_BLOCK = 900000;

// xorshift64: the same bytes on every machine.
struct Random {
    uint64_t x;
    uint8_t next() {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        return static_cast<uint8_t>(x >> 24);
    }
};

Bytes randomBytes(size_t n, uint64_t seed) {
    Random r{seed};
    Bytes b(n);
    for (auto &c : b) c = r.next();
    return b;
}

Bytes repeatToSize(const Bytes &piece, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = piece[i % piece.size()];
    return b;
}

Bytes nearCopies(size_t pieceSize, int copies) {
    const Bytes piece = randomBytes(pieceSize, 77);
    Bytes b;
    for (int c = 0; c < copies; ++c) {
        Bytes copy = piece;
        copy[(static_cast<size_t>(c) * 7919 + 13) % pieceSize] ^= 0x5a;
        b.insert(b.end(), copy.begin(), copy.end());
    }
    return b;
}

Bytes zlibBytes(const Bytes &in) {
    uLongf len = compressBound(in.size());
    Bytes out(len);
    if (compress2(out.data(), &len, in.data(), in.size(), 6) != Z_OK) return {};
    out.resize(len);
    return out;
}

// Text-like lines with a 10 KB period: words drawn from a fixed list.
Bytes textChunk(size_t n) {
    static const char *words[] = {"the ", "block ", "sort ", "of ", "rotation ", "and ",
                                  "data ", "compress ", "stream ", "table\n"};
    Random r{99};
    Bytes b;
    while (b.size() < n) {
        const char *w = words[r.next() % 10];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

bool writeFile(const std::string &path, const Bytes &data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool readFile(const char *path, Bytes &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad();
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Row {
    double comp = 0, bwt = 0, decomp = 0;  // seconds (medians)
    size_t compressed = 0;
    unsigned long crc = 0;  // CRC-32 of the compressed bytes
    bool ok = true;
};

Row measure(const Bytes &in, int repeat) {
    Row row;
    std::vector<char> out(in.size() + in.size() / 100 + 700);
    std::vector<char> back(in.size() + 1);
    Bytes bwtOut(DIVBWT_BLOCK);
    std::vector<saidx_t> work(DIVBWT_BLOCK);
    std::vector<double> tc, tb, td;
    for (int r = 0; r < repeat; ++r) {
        unsigned outLen = static_cast<unsigned>(out.size());
        auto t0 = std::chrono::steady_clock::now();
        int rc = QX9_qxBuffToBuffCompress(out.data(), &outLen,
                                          reinterpret_cast<const char *>(in.data()),
                                          static_cast<unsigned>(in.size()), 9, 0,
                                          WORK_FACTOR);
        tc.push_back(seconds(t0));
        row.ok = row.ok && rc == QX_OK;
        row.compressed = outLen;
        row.crc = crc32(0, reinterpret_cast<const Bytef *>(out.data()), outLen);

        t0 = std::chrono::steady_clock::now();
        for (size_t at = 0; at < in.size(); at += DIVBWT_BLOCK) {
            const int n = static_cast<int>(std::min<size_t>(DIVBWT_BLOCK, in.size() - at));
            if (divbwt(in.data() + at, bwtOut.data(), work.data(), n) < 0) row.ok = false;
        }
        tb.push_back(seconds(t0));

        unsigned backLen = static_cast<unsigned>(back.size());
        t0 = std::chrono::steady_clock::now();
        rc = QX9_qxBuffToBuffDecompress(back.data(), &backLen, out.data(), outLen, 0, 0);
        td.push_back(seconds(t0));
        row.ok = row.ok && rc == QX_OK && backLen == in.size() &&
                 std::memcmp(back.data(), in.data(), in.size()) == 0;
    }
    row.comp = median(tc);
    row.bwt = median(tb);
    row.decomp = median(td);
    return row;
}

}  // namespace

int main(int argc, char **argv) {
    int repeat = 3;
    const char *textPath = "/usr/share/common-licenses/GPL-3";
    const char *dumpDir = nullptr;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
            SIZE = static_cast<size_t>(std::atol(argv[++i]));
        } else if (!std::strcmp(argv[i], "--work-factor") && i + 1 < argc) {
            WORK_FACTOR = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--dump") && i + 1 < argc) {
            dumpDir = argv[++i];
        } else if (!std::strcmp(argv[i], "--text") && i + 1 < argc) {
            textPath = argv[++i];
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr,
                         "usage: qxsortbench [--repeat N] [--size BYTES] [--work-factor W]\n"
                         "                   [--text FILE] [--dump DIR] [FILE...]\n");
            return 2;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (repeat < 1 || SIZE < 1000 || WORK_FACTOR < 0 || WORK_FACTOR > 250) return 2;

    Bytes text;
    if (!readFile(textPath, text) || text.empty()) {
        std::fprintf(stderr, "qxsortbench: cannot read %s\n", textPath);
        return 2;
    }
    const Bytes prose = repeatToSize(text, std::min<size_t>(SIZE, text.size()));
    Bytes half(prose.begin(), prose.begin() + static_cast<long>(std::min<size_t>(450000, prose.size())));
    Bytes twice = half;
    twice.insert(twice.end(), half.begin(), half.end());

    std::vector<Input> inputs;
    inputs.push_back({"prose (--text)", prose});
    inputs.push_back({"text 450 KB twice", twice});
    inputs.push_back({"10 KB chunk repeated", repeatToSize(textChunk(10240), SIZE)});
    inputs.push_back({"abab...", repeatToSize(Bytes{'a', 'b'}, SIZE)});
    inputs.push_back({"period 3", repeatToSize(Bytes{'x', 'y', 'z'}, SIZE)});
    inputs.push_back({"period 256", repeatToSize(randomBytes(256, 5), SIZE)});
    inputs.push_back({"period 1000", repeatToSize(randomBytes(1000, 6), SIZE)});
    inputs.push_back({"period 65536", repeatToSize(randomBytes(65536, 7), SIZE)});
    inputs.push_back({"Fibonacci word", qxtest::fibonacciPrefix(SIZE)});
    inputs.push_back({"Thue-Morse word", qxtest::thueMorsePrefix(SIZE)});
    inputs.push_back({"100 KB x10, 1 byte changed", nearCopies(std::min<size_t>(100000, SIZE / 10), 10)});
    inputs.push_back({"runs aaaab", repeatToSize(Bytes{'a', 'a', 'a', 'a', 'b'}, SIZE)});
    inputs.push_back({"random bytes", randomBytes(SIZE, 12345)});
    inputs.push_back({"zlib of prose", zlibBytes(repeatToSize(text, 3 * SIZE))});
    for (const char *f : files) {
        Input in{f, {}};
        if (!readFile(f, in.data) || in.data.empty()) {
            std::fprintf(stderr, "qxsortbench: cannot read %s\n", f);
            return 2;
        }
        inputs.push_back(std::move(in));
    }

    if (dumpDir) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/%02zu.bin", i);
            const std::string path = std::string(dumpDir) + name;
            if (!writeFile(path, inputs[i].data)) {
                std::fprintf(stderr, "qxsortbench: cannot write %s\n", path.c_str());
                return 2;
            }
            std::printf("%s  %s\n", path.c_str(), inputs[i].name.c_str());
        }
        return 0;
    }

    std::printf("%-28s %10s %10s %10s %9s %9s %10s  %s\n", "input", "bytes", "comp MB/s",
                "divbwt", "ratio", "dec MB/s", "dec/prose", "compressed (CRC-32)");
    bool allOk = true;
    double proseDecomp = 0;
    for (const Input &in : inputs) {
        const Row row = measure(in.data, repeat);
        allOk = allOk && row.ok;
        const double mb = static_cast<double>(in.data.size()) / 1e6;
        const double decomp = mb / row.decomp;
        if (proseDecomp == 0) proseDecomp = decomp;
        std::printf("%-28s %10zu %10.2f %10.2f %8.2fx %9.2f %9.2fx  %zu (%08lx)%s\n",
                    in.name.c_str(), in.data.size(), mb / row.comp, mb / row.bwt,
                    row.bwt / row.comp, decomp, decomp / proseDecomp, row.compressed, row.crc,
                    row.ok ? "" : "  ROUND TRIP FAILED");
        std::fflush(stdout);
    }
    return allOk ? 0 : 1;
}
