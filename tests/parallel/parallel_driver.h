// parallel_driver.h - drives QX9_qxMtDecompress with chosen input and
// output chunk sizes (RUN while input remains, FINISH once the last byte
// is offered; or RUN only, as the single-threaded decoder is driven, until
// a call with the whole input offered moves nothing), and compares it with
// the single-threaded decoder.
#ifndef QXPACK_TESTS_PARALLEL_DRIVER_H
#define QXPACK_TESTS_PARALLEL_DRIVER_H

#include "dec_driver.h"
#include "qxpack_mt.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

struct ParallelResult {
    int status = 0;
    std::vector<uint8_t> output;
    uint64_t inTotal = 0;
    uint64_t outTotal = 0;
    std::vector<uint8_t> unused;  // after QX_STREAM_COMPLETE
    size_t offered = 0;           // input bytes the record has seen offered
    size_t left = 0;              // of those, still at inPtr at the end
    int offsetStatus = 0;         // QX9_qxMtDecompressErrorOffset at the end
    uint64_t errorOffset = 0;     // what it gave
    int calls = 0;                // work calls made
    int lastInputCall = -1;       // the call that first had the last input byte offered
};

struct ParallelOptions {
    int threads = 2;
    int lowMemory = 0;
    ChunkFn inChunk = [](int) { return 1u << 30; };
    ChunkFn outChunk = [](int) { return 1u << 24; };
    bool finish = true;  // FINISH with the last byte; else RUN throughout
};

inline ParallelResult decodeParallel(const std::vector<uint8_t> &input, const ParallelOptions &o,
                                     int maxCalls = 50000000) {
    ParallelResult r;
    QxStream strm{};
    if (QX9_qxMtDecompressInit(&strm, 0, o.lowMemory, o.threads) != QX_OK) {
        r.status = -100;
        return r;
    }
    std::vector<char> out;
    size_t inPos = 0;      // first byte not yet offered
    size_t pending = 0;    // offered bytes still at inPtr
    for (int call = 0; call < maxCalls; ++call) {
        const unsigned wantIn = o.inChunk(call);
        const unsigned wantOut = o.outChunk(call);
        const size_t more = std::min<size_t>(wantIn, input.size() - inPos);
        inPos += more;
        pending += more;
        const char *base = reinterpret_cast<const char *>(input.data()) + (inPos - pending);
        strm.inPtr = const_cast<char *>(base);
        strm.inAvail = static_cast<unsigned>(pending);
        out.assign(wantOut, 0);
        strm.outPtr = out.data();
        strm.outAvail = wantOut;
        if (inPos == input.size() && r.lastInputCall < 0) r.lastInputCall = call;
        const int action = o.finish && inPos == input.size() ? QX_ACTION_FINISH : QX_ACTION_RUN;
        const int st = QX9_qxMtDecompress(&strm, action);
        r.calls += 1;
        const size_t used = static_cast<size_t>(strm.inPtr - base);
        if (used + strm.inAvail != pending) {
            r.status = -101;
            break;
        }
        pending -= used;
        const size_t produced = wantOut - strm.outAvail;
        if (static_cast<size_t>(strm.outPtr - out.data()) != produced) {
            r.status = -102;
            break;
        }
        r.output.insert(r.output.end(), out.begin(), out.begin() + static_cast<long>(produced));
        r.status = st;
        if (st != QX_OK) break;
        // RUN only: a call with all input offered that moves nothing ends
        // it, as it ends the single-threaded decoder.
        if (!o.finish && inPos == input.size() && more == 0 && used == 0 && produced == 0 && wantOut > 0) break;
    }
    r.offered = inPos;
    r.left = pending;
    r.inTotal = (static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo;
    r.outTotal = (static_cast<uint64_t>(strm.outTotalHi) << 32) | strm.outTotalLo;
    if (r.status == QX_STREAM_COMPLETE) {
        const char *unused = nullptr;
        unsigned count = 0;
        if (QX9_qxMtDecompressGetUnused(&strm, &unused, &count) == QX_OK) {
            r.unused.assign(unused, unused + count);
        } else {
            r.status = -103;
        }
    }
    unsigned long long offset = 0;
    r.offsetStatus = QX9_qxMtDecompressErrorOffset(&strm, &offset);
    r.errorOffset = offset;
    QX9_qxMtDecompressEnd(&strm);
    return r;
}

// Concatenated streams: one record made with QX_MT_CONCATENATED, called
// on after each QX_STREAM_COMPLETE until the input is used up with nothing
// held, or another status.
struct ConcatenatedResult {
    int status = 0;                   // the last status
    std::vector<uint8_t> output;
    std::vector<uint64_t> starts;     // QX9_qxMtDecompressStreamStart at each end
    std::vector<int> levels;
    std::vector<uint64_t> blocks;     // QX9_qxMtUnpackedBlocks at each end
    std::vector<uint64_t> heldCounts; // QX9_qxMtDecompressGetUnused's count at each end
    std::vector<uint64_t> inTotals;   // inTotalLo/Hi at each end
    int offsetStatus = 0;
    uint64_t errorOffset = 0;
    uint64_t lastStart = 0;           // StreamStart at the end of the run
    int lastLevel = -1;
    int workers = 0;                  // QX9_qxMtWorkerCount at the end
};

inline ConcatenatedResult decodeConcatenated(const std::vector<uint8_t> &input, const ParallelOptions &o,
                                             int maxCalls = 50000000) {
    ConcatenatedResult r;
    QxStream strm{};
    if (QX9_qxMtDecompressInitEx(&strm, 0, o.lowMemory, o.threads, QX_MT_CONCATENATED) != QX_OK) {
        r.status = -100;
        return r;
    }
    std::vector<char> out;
    size_t inPos = 0, pending = 0;
    for (int call = 0; call < maxCalls; ++call) {
        const unsigned wantIn = o.inChunk(call);
        const unsigned wantOut = o.outChunk(call);
        const size_t more = std::min<size_t>(wantIn, input.size() - inPos);
        inPos += more;
        pending += more;
        const char *base = reinterpret_cast<const char *>(input.data()) + (inPos - pending);
        strm.inPtr = const_cast<char *>(base);
        strm.inAvail = static_cast<unsigned>(pending);
        out.assign(wantOut, 0);
        strm.outPtr = out.data();
        strm.outAvail = wantOut;
        const int action = o.finish && inPos == input.size() ? QX_ACTION_FINISH : QX_ACTION_RUN;
        const int st = QX9_qxMtDecompress(&strm, action);
        const size_t used = static_cast<size_t>(strm.inPtr - base);
        pending -= used;
        const size_t produced = wantOut - strm.outAvail;
        r.output.insert(r.output.end(), out.begin(), out.begin() + static_cast<long>(produced));
        r.status = st;
        if (st == QX_STREAM_COMPLETE) {
            unsigned long long start = 0, blocks = 0;
            int level = 0;
            const char *unused = reinterpret_cast<const char *>(&r);
            unsigned count = 0;
            if (QX9_qxMtDecompressStreamStart(&strm, &start, &level) != QX_OK ||
                QX9_qxMtUnpackedBlocks(&strm, &blocks) != QX_OK ||
                QX9_qxMtDecompressGetUnused(&strm, &unused, &count) != QX_OK || unused != nullptr) {
                r.status = -103;
                break;
            }
            r.starts.push_back(start);
            r.levels.push_back(level);
            r.blocks.push_back(blocks);
            r.heldCounts.push_back(count);
            r.inTotals.push_back((static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo);
            if (count == 0 && pending == 0 && inPos == input.size()) break;
            continue;
        }
        if (st != QX_OK) break;
        if (!o.finish && inPos == input.size() && more == 0 && used == 0 && produced == 0 && wantOut > 0) break;
    }
    unsigned long long offset = 0;
    r.offsetStatus = QX9_qxMtDecompressErrorOffset(&strm, &offset);
    r.errorOffset = offset;
    unsigned long long start = 0;
    int level = 0;
    if (QX9_qxMtDecompressStreamStart(&strm, &start, &level) == QX_OK) {
        r.lastStart = start;
        r.lastLevel = level;
    }
    QX9_qxMtWorkerCount(&strm, &r.workers);
    QX9_qxMtDecompressEnd(&strm);
    return r;
}

// The single-threaded verdict in the parallel decoder's terms: input that
// runs out inside the stream is QX_UNEXPECTED_EOF there.
inline int expectedParallelStatus(const DecodeResult &single) {
    return single.status == QX_OK ? QX_UNEXPECTED_EOF : single.status;
}

}  // namespace qxtest

#endif
