// dec_driver.h - test helpers that drive the streaming decompressor with
// chosen input and output chunk sizes, and allocation hooks that record or
// refuse requests.
#ifndef QXPACK_TESTS_DEC_DRIVER_H
#define QXPACK_TESTS_DEC_DRIVER_H

#include "qxpack.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace qxtest {

// Records every request; refuses the request numbered failAt (0-based).
struct AllocLog {
    std::vector<int> sizes;
    int failAt = -1;
    long live = 0;
};

inline void *loggingAlloc(void *context, int count, int size) {
    auto *log = static_cast<AllocLog *>(context);
    int n = static_cast<int>(log->sizes.size());
    log->sizes.push_back(count * size);
    if (n == log->failAt) return nullptr;
    ++log->live;
    return std::malloc(static_cast<size_t>(count) * static_cast<size_t>(size));
}

inline void loggingFree(void *context, void *p) {
    auto *log = static_cast<AllocLog *>(context);
    if (p != nullptr) --log->live;
    std::free(p);
}

struct DecodeResult {
    int status = 0;
    std::vector<uint8_t> output;
    size_t consumed = 0;   // input bytes taken (from inPtr movement)
    uint64_t inTotal = 0;  // from the record's totals
    uint64_t outTotal = 0;
    int calls = 0;
};

// Chunk size for call number i (always >= 0).
using ChunkFn = std::function<unsigned(int call)>;

// Decodes `input` until a status other than QX_OK or until no progress is
// possible with the whole input and a fresh output chunk.
inline DecodeResult decodeChunked(const std::vector<uint8_t> &input, int lowMemory,
                                  const ChunkFn &inChunk, const ChunkFn &outChunk,
                                  int maxCalls = 50000000) {
    DecodeResult r;
    QxStream strm{};
    if (QX9_qxDecompressInit(&strm, 0, lowMemory) != QX_OK) {
        r.status = -100;
        return r;
    }
    std::vector<char> out;
    size_t inPos = 0;
    int idle = 0;
    for (int call = 0; call < maxCalls; ++call) {
        unsigned wantIn = inChunk(call);
        unsigned wantOut = outChunk(call);
        size_t inLeft = input.size() - inPos;
        unsigned give = static_cast<unsigned>(wantIn < inLeft ? wantIn : inLeft);
        out.assign(wantOut, 0);
        strm.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data())) + inPos;
        strm.inAvail = give;
        strm.outPtr = out.data();
        strm.outAvail = wantOut;
        int st = QX9_qxDecompress(&strm);
        ++r.calls;
        size_t used = static_cast<size_t>(strm.inPtr - (reinterpret_cast<const char *>(input.data()) + inPos));
        if (used != give - strm.inAvail) {
            r.status = -101;  // inPtr and inAvail disagree
            break;
        }
        inPos += used;
        size_t produced = wantOut - strm.outAvail;
        if (static_cast<size_t>(strm.outPtr - out.data()) != produced) {
            r.status = -102;
            break;
        }
        r.output.insert(r.output.end(), out.begin(), out.begin() + static_cast<long>(produced));
        r.status = st;
        if (st != QX_OK) break;
        // Stop when the whole input is in and repeated calls do nothing.
        if (used == 0 && produced == 0 && inPos == input.size() && wantOut > 0) {
            if (++idle > 3) break;
        } else {
            idle = 0;
        }
    }
    r.consumed = inPos;
    r.inTotal = (static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo;
    r.outTotal = (static_cast<uint64_t>(strm.outTotalHi) << 32) | strm.outTotalLo;
    QX9_qxDecompressEnd(&strm);
    return r;
}

inline DecodeResult decodeAll(const std::vector<uint8_t> &input, int lowMemory,
                              unsigned outSpace = 1u << 24) {
    return decodeChunked(
        input, lowMemory, [&](int) { return static_cast<unsigned>(input.size()); },
        [=](int) { return outSpace; });
}

}  // namespace qxtest

#endif
