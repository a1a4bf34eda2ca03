// compress_driver.h - drives the streaming compressor for tests: whole
// input at once or in slices, output into one buffer or a few bytes per
// call, and a few deterministic inputs of different character.
#ifndef QXPACK_TESTS_COMPRESS_DRIVER_H
#define QXPACK_TESTS_COMPRESS_DRIVER_H

#include "qxpack.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

struct CompressOptions {
    int level = 9;
    int verbose = 0;
    int effort = 0;
    size_t inSlice = 0;   // input bytes offered per call; 0 = all at once
    size_t outSlice = 0;  // output space per call; 0 = one large buffer
};

struct CompressRun {
    int initStatus = 0;
    int finalStatus = 0;        // last status of the finish calls
    bool unexpected = false;    // a status outside the expected set was seen
    std::vector<uint8_t> out;
    uint64_t inTotal = 0, outTotal = 0;
};

// Compresses `input` with RUN calls while input is offered in slices, then
// FINISH calls until the stream is complete.
inline CompressRun compressWith(const std::vector<uint8_t> &input, const CompressOptions &o) {
    CompressRun r;
    QxStream s{};
    r.initStatus = QX9_qxCompressInit(&s, o.level, o.verbose, o.effort);
    if (r.initStatus != QX_OK) return r;

    const size_t outChunk = o.outSlice ? o.outSlice : input.size() + input.size() / 50 + 1024;
    std::vector<char> outBuf(outChunk);
    auto give = [&] {
        s.outPtr = outBuf.data();
        s.outAvail = static_cast<unsigned>(outChunk);
    };
    auto take = [&] { r.out.insert(r.out.end(), outBuf.data(), s.outPtr); };

    size_t offered = 0;
    const size_t slice = o.inSlice ? o.inSlice : input.size();
    // In RUN mode offer slices; leave the last slice for the finish.
    while (input.size() - offered > slice) {
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + offered));
        s.inAvail = static_cast<unsigned>(slice);
        while (s.inAvail > 0) {
            give();
            int rc = QX9_qxCompress(&s, QX_ACTION_RUN);
            take();
            if (rc != QX_RUN_ACCEPTED) {
                r.unexpected = true;
                QX9_qxCompressEnd(&s);
                return r;
            }
        }
        offered += slice;
    }
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + offered));
    s.inAvail = static_cast<unsigned>(input.size() - offered);
    for (;;) {
        give();
        int rc = QX9_qxCompress(&s, QX_ACTION_FINISH);
        take();
        r.finalStatus = rc;
        if (rc == QX_STREAM_COMPLETE) break;
        if (rc != QX_FINISH_PENDING) {
            r.unexpected = true;
            break;
        }
    }
    r.inTotal = (uint64_t{s.inTotalHi} << 32) | s.inTotalLo;
    r.outTotal = (uint64_t{s.outTotalHi} << 32) | s.outTotalLo;
    QX9_qxCompressEnd(&s);
    return r;
}

inline std::vector<uint8_t> compressBytes(const std::vector<uint8_t> &input, int level = 9) {
    CompressOptions o;
    o.level = level;
    return compressWith(input, o).out;
}

inline std::vector<uint8_t> bytesOf(const std::string &text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Deterministic pseudo-random bytes (xorshift), all 256 values.
inline std::vector<uint8_t> noiseBytes(size_t n, uint32_t seed = 12345) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed ? seed : 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

// Text-like bytes: words from a small vocabulary, with runs and newlines.
inline std::vector<uint8_t> textBytes(size_t n, uint32_t seed = 777) {
    static const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ",
                                  "dog ", "and ", "runs ", "away\n", "aaaaaaa ", "zzz ", "0123 "};
    std::vector<uint8_t> v;
    v.reserve(n);
    uint32_t x = seed;
    while (v.size() < n) {
        x = x * 1103515245u + 12345u;
        const char *w = words[(x >> 16) % (sizeof words / sizeof words[0])];
        for (const char *p = w; *p && v.size() < n; ++p) v.push_back(static_cast<uint8_t>(*p));
    }
    return v;
}

// Runs of random bytes with random lengths 1..maxRun: exercises the
// run-length stage, including runs longer than 255.
inline std::vector<uint8_t> runsBytes(size_t n, uint32_t maxRun, uint32_t seed = 99) {
    std::vector<uint8_t> v;
    v.reserve(n);
    uint32_t x = seed;
    while (v.size() < n) {
        x = x * 1664525u + 1013904223u;
        const uint8_t b = static_cast<uint8_t>(x >> 24);
        x = x * 1664525u + 1013904223u;
        size_t len = 1 + (x >> 8) % maxRun;
        if (len > n - v.size()) len = n - v.size();
        v.insert(v.end(), len, b);
    }
    return v;
}

}  // namespace qxtest

#endif
