// mt_compress_driver.h - drives the single-threaded and the parallel
// compressor through the same schedule of calls (input chunks, flushes,
// output space per call) so their output can be compared byte for byte.
#ifndef QXPACK_TESTS_MT_COMPRESS_DRIVER_H
#define QXPACK_TESTS_MT_COMPRESS_DRIVER_H

#include "alloc_hooks.h"
#include "qxpack.h"
#include "qxpack_mt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// How the input arrives.
struct Schedule {
    const char *name;
    size_t chunkMin, chunkMax;  // input per call, drawn in this range; 0: all in one
    size_t flushEvery;          // every n-th chunk goes in with a FLUSH; 0: none
    size_t outSpace;            // output space per call; 0: plenty
    bool finishWithInput;       // the last chunk goes in with the FINISH
    int leadingFlushes;         // flushes before any input (empty blocks)
};

struct Compressor {
    int (*init)(QxStream *, int level, int verbose, int effort, int threads);
    int (*compress)(QxStream *, int action);
    int (*end)(QxStream *);
};

inline int singleInit(QxStream *s, int level, int verbose, int effort, int) {
    return QX9_qxCompressInit(s, level, verbose, effort);
}
inline const Compressor kSingle{singleInit, QX9_qxCompress, QX9_qxCompressEnd};
inline const Compressor kParallel{QX9_qxMtCompressInit, QX9_qxMtCompress, QX9_qxMtCompressEnd};

struct DriveResult {
    std::vector<uint8_t> out;
    std::string failure;  // empty when every call gave an expected status
};

inline DriveResult drive(const Compressor &c, const std::vector<uint8_t> &input, int level,
                         int threads, const Schedule &sch, AllocLog *log = nullptr) {
    DriveResult r;
    QxStream s{};
    if (log != nullptr) log->attach(s);
    int rc = c.init(&s, level, 0, 0, threads);
    if (rc != QX_OK) {
        r.failure = "init gave " + std::to_string(rc);
        return r;
    }
    const size_t space = sch.outSpace ? sch.outSpace : input.size() + input.size() / 20 + 4096;
    std::vector<char> buf(space);
    auto call = [&](int action) {
        s.outPtr = buf.data();
        s.outAvail = static_cast<unsigned>(space);
        int status = c.compress(&s, action);
        r.out.insert(r.out.end(), buf.data(), s.outPtr);
        return status;
    };
    auto flush = [&] {
        for (;;) {
            int status = call(QX_ACTION_FLUSH);
            if (status == QX_RUN_ACCEPTED) return true;
            if (status != QX_FLUSH_PENDING) {
                r.failure = "flush gave " + std::to_string(status);
                return false;
            }
        }
    };
    for (int i = 0; i < sch.leadingFlushes; ++i) {
        s.inAvail = 0;
        if (!flush()) return r;
    }

    uint32_t x = 0x9E3779B9u;
    size_t pos = 0, chunks = 0;
    const char *data = reinterpret_cast<const char *>(input.data());
    for (;;) {
        size_t len = input.size() - pos;
        if (sch.chunkMax > 0) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const size_t want = sch.chunkMin + x % (sch.chunkMax - sch.chunkMin + 1);
            if (want < len) len = want;
        }
        const bool lastChunk = pos + len == input.size();
        if (lastChunk && sch.finishWithInput) break;
        s.inPtr = const_cast<char *>(data + pos);
        s.inAvail = static_cast<unsigned>(len);
        pos += len;
        chunks += 1;
        if (sch.flushEvery && chunks % sch.flushEvery == 0) {
            if (!flush()) return r;
        } else {
            while (s.inAvail > 0) {
                int status = call(QX_ACTION_RUN);
                if (status != QX_RUN_ACCEPTED) {
                    r.failure = "run gave " + std::to_string(status);
                    c.end(&s);
                    return r;
                }
            }
        }
        if (lastChunk) break;
    }
    s.inPtr = const_cast<char *>(data + pos);
    s.inAvail = static_cast<unsigned>(input.size() - pos);
    for (;;) {
        int status = call(QX_ACTION_FINISH);
        if (status == QX_STREAM_COMPLETE) break;
        if (status != QX_FINISH_PENDING) {
            r.failure = "finish gave " + std::to_string(status);
            break;
        }
    }
    const uint64_t inTotal = (uint64_t{s.inTotalHi} << 32) | s.inTotalLo;
    const uint64_t outTotal = (uint64_t{s.outTotalHi} << 32) | s.outTotalLo;
    if (r.failure.empty() && (inTotal != input.size() || outTotal != r.out.size())) {
        r.failure = "totals " + std::to_string(inTotal) + " in, " + std::to_string(outTotal) + " out";
    }
    c.end(&s);
    return r;
}

// Input without two equal neighbours: the run-length stage copies it
// unchanged, so its length in the block is its own length.
inline std::vector<uint8_t> distinctNeighbours(size_t n, uint32_t seed = 4242) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        auto b = static_cast<uint8_t>(x >> 24);
        if (i > 0 && b == v[i - 1]) b = static_cast<uint8_t>(b + 1);
        v[i] = b;
    }
    return v;
}

}  // namespace qxtest

#endif
