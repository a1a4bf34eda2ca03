// parallel_driver.h - drives QX9_qxMtDecompress with chosen input and
// output chunk sizes (RUN while input remains, FINISH once the last byte
// is offered; or RUN only, as the single-threaded decoder is driven, until
// a call with the whole input offered moves nothing), and compares it with
// the single-threaded decoder.
#ifndef QXPACK_TESTS_PARALLEL_DRIVER_H
#define QXPACK_TESTS_PARALLEL_DRIVER_H

#include "dec_driver.h"
#include "qxpack_mt.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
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

// One row of the decoder tables: how input and output are cut, and the
// longest input fed that way (byte-wise feeding is slow).
struct Chunking {
    const char *name;
    unsigned in;
    unsigned out;
    size_t maxInput;
};

struct TableParam {
    int threads;
    int lowMemory;
    Chunking chunking;
    bool runOnly;
};

inline void PrintTo(const TableParam &p, std::ostream *os) {
    *os << p.threads << " threads, " << (p.lowMemory ? "low memory, " : "fast, ") << p.chunking.name
        << (p.runOnly ? ", RUN only" : "");
}

// Offers the input in the pieces a test asks for: the bytes the decoder
// has not taken stay at inPtr and each call adds the next piece behind
// them; the output goes into a fresh buffer of the asked size.
struct PieceFeed {
    explicit PieceFeed(const std::vector<uint8_t> &bytes) : input(bytes) {}

    const std::vector<uint8_t> &input;
    size_t inPos = 0;             // first byte not yet offered
    size_t pending = 0;           // offered bytes still at inPtr
    size_t more = 0;              // bytes the last offer added
    const char *base = nullptr;   // inPtr as offered
    std::vector<char> out;
    unsigned wantOut = 0;

    void offer(QxStream &strm, unsigned wantIn, unsigned outBytes) {
        more = std::min<size_t>(wantIn, input.size() - inPos);
        inPos += more;
        pending += more;
        base = reinterpret_cast<const char *>(input.data()) + (inPos - pending);
        strm.inPtr = const_cast<char *>(base);
        strm.inAvail = static_cast<unsigned>(pending);
        wantOut = outBytes;
        out.assign(wantOut, 0);
        strm.outPtr = out.data();
        strm.outAvail = wantOut;
    }
    bool allOffered() const { return inPos == input.size(); }
    size_t used(const QxStream &strm) const { return static_cast<size_t>(strm.inPtr - base); }
    size_t produced(const QxStream &strm) const { return wantOut - strm.outAvail; }
    // RUN only: a call with all input offered that moves nothing ends the
    // run, as it ends the single-threaded decoder's.
    bool stalled(size_t used, size_t produced) const {
        return allOffered() && more == 0 && used == 0 && produced == 0 && wantOut > 0;
    }
};

inline ParallelResult decodeParallel(const std::vector<uint8_t> &input, const ParallelOptions &o,
                                     int maxCalls = 50000000) {
    ParallelResult r;
    QxStream strm{};
    if (QX9_qxMtDecompressInit(&strm, 0, o.lowMemory, o.threads) != QX_OK) {
        r.status = -100;
        return r;
    }
    PieceFeed feed(input);
    for (int call = 0; call < maxCalls; ++call) {
        feed.offer(strm, o.inChunk(call), o.outChunk(call));
        if (feed.allOffered() && r.lastInputCall < 0) r.lastInputCall = call;
        const int action = o.finish && feed.allOffered() ? QX_ACTION_FINISH : QX_ACTION_RUN;
        const int st = QX9_qxMtDecompress(&strm, action);
        r.calls += 1;
        const size_t used = feed.used(strm);
        if (used + strm.inAvail != feed.pending) {
            r.status = -101;
            break;
        }
        feed.pending -= used;
        const size_t produced = feed.produced(strm);
        if (static_cast<size_t>(strm.outPtr - feed.out.data()) != produced) {
            r.status = -102;
            break;
        }
        r.output.insert(r.output.end(), feed.out.begin(), feed.out.begin() + static_cast<long>(produced));
        r.status = st;
        if (st != QX_OK) break;
        if (!o.finish && feed.stalled(used, produced)) break;
    }
    r.offered = feed.inPos;
    r.left = feed.pending;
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
    PieceFeed feed(input);
    for (int call = 0; call < maxCalls; ++call) {
        feed.offer(strm, o.inChunk(call), o.outChunk(call));
        const int action = o.finish && feed.allOffered() ? QX_ACTION_FINISH : QX_ACTION_RUN;
        const int st = QX9_qxMtDecompress(&strm, action);
        const size_t used = feed.used(strm);
        feed.pending -= used;
        const size_t produced = feed.produced(strm);
        r.output.insert(r.output.end(), feed.out.begin(), feed.out.begin() + static_cast<long>(produced));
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
            if (count == 0 && feed.pending == 0 && feed.allOffered()) break;
            continue;
        }
        if (st != QX_OK) break;
        if (!o.finish && feed.stalled(used, produced)) break;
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
