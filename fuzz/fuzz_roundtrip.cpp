// fuzz_roundtrip.cpp - libFuzzer target for the resumable compressor and
// the three block sorters: compress the fuzzer's data, decompress it, and
// compare.
//
// Input: four control bytes, then the data.  Byte 0 picks the level
// (1..9), byte 1 the work factor (0..250), bit 1 of bytes 2 xor 3 the
// compressor (the streaming one, or the parallel engine's extreme mode on
// the caller's thread, whose blocks may be cut short), bytes 2 and 3 seed
// the pieces:
// how much input each call gets, how much output room, and whether a piece
// is taken with RUN calls or ends in a FLUSH; the rest goes in with the
// FINISH calls.  Blocks below 10000 bytes take the prefix-doubling sorter;
// longer ones the cached-key sorter, or the bucket sorter when the block
// is periodic or the cached-key sorter gives up, and the doubling sorter
// again when
// the bucket sorter's budget (the work factor) runs out, so repetitive
// seeds reach all three.  Run it with -max_len of 64 KB or more.
//
// Besides the round trip, every call's status is checked against the
// compressor's contract: a call with output room always moves a byte
// unless its flush or finish completes; RUN may refuse (QX_PARAM_ERROR)
// and FINISH fail (QX_SEQUENCE_ERROR) only when there was nothing they
// could move; the 64-bit totals match the bytes moved.  Any breach aborts.
#include "qxpack.h"
#ifdef QX_FUZZ_EXTREME
#include "qxpack_mt.h"
#endif
#include "fuzz_chunker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Compressor {
    QxStream strm{};
    std::vector<char> out;
    Chunker outChunks;
    size_t taken = 0;
    int (*compress)(QxStream *, int) = QX9_qxCompress;
    int (*end)(QxStream *) = QX9_qxCompressEnd;

    // Initialises the streaming compressor, or the extreme mode where the
    // threaded engine is built.
    bool start(int level, int workFactor, bool extreme) {
#ifdef QX_FUZZ_EXTREME
        if (extreme) {
            compress = QX9_qxMtCompress;
            end = QX9_qxMtCompressEnd;
            return QX9_qxMtCompressInitEx(&strm, level, 0, workFactor, 1, QX_MT_EXTREME) == QX_OK;
        }
#else
        (void)extreme;
#endif
        return QX9_qxCompressInit(&strm, level, 0, workFactor) == QX_OK;
    }

    // One compress call with a fresh piece of output room; returns the
    // status after checking what the call may and may not do.
    int call(int action, bool &moved) {
        unsigned room = outChunks.next();
        const size_t have = out.size();
        out.resize(have + room);
        const unsigned inBefore = strm.inAvail;
        const char *inPtrBefore = strm.inPtr;
        strm.outPtr = out.data() + have;
        strm.outAvail = room;
        const int st = compress(&strm, action);
        const size_t made = room - strm.outAvail;
        const size_t used = inBefore - strm.inAvail;
        if (strm.outPtr != out.data() + have + made || strm.inPtr != inPtrBefore + used) std::abort();
        out.resize(have + made);
        taken += used;
        moved = made > 0 || used > 0;
        if (room > 0 && !moved && !(action == QX_ACTION_FLUSH && st == QX_RUN_ACCEPTED) &&
            !(action == QX_ACTION_FINISH && st == QX_STREAM_COMPLETE)) {
            std::abort();  // output room given, nothing moved, not done
        }
        if (st == QX_PARAM_ERROR && (action != QX_ACTION_RUN || moved)) std::abort();
        if (st == QX_SEQUENCE_ERROR && (action != QX_ACTION_FINISH || moved)) std::abort();
        return st;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const int level = data[0] % 9 + 1;
    const int workFactor = data[1] % 251;
    const bool alsoLowMemory = ((data[2] ^ data[3]) & 1) != 0;
    const bool extreme = ((data[2] ^ data[3]) & 2) != 0;
    Chunker pieces{data[2] * 2654435761u + 3u};
    Compressor c;
    c.outChunks = Chunker{data[3] * 2246822519u + 5u};
    data += 4;
    size -= 4;

    if (!c.start(level, workFactor, extreme)) std::abort();
    size_t pos = 0;
    // RUN and FLUSH pieces over the first part of the data.
    for (;;) {
        const unsigned draw = pieces.draw();
        const size_t want = (draw & 15) == 0 ? 0 : pieces.next() * ((draw >> 4) % 16 + 1);
        if (want == 0 || pos + want >= size) break;
        c.strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data + pos));
        c.strm.inAvail = static_cast<unsigned>(want);
        const int action = (draw >> 8) % 4 == 0 ? QX_ACTION_FLUSH : QX_ACTION_RUN;
        bool moved = false;
        if (action == QX_ACTION_RUN) {
            while (c.strm.inAvail > 0) {
                const int st = c.call(QX_ACTION_RUN, moved);
                if (st != QX_RUN_ACCEPTED && st != QX_PARAM_ERROR) std::abort();
            }
        } else {
            for (;;) {
                const int st = c.call(QX_ACTION_FLUSH, moved);
                if (st == QX_RUN_ACCEPTED) break;
                if (st != QX_FLUSH_PENDING) std::abort();
            }
            if (c.strm.inAvail != 0) std::abort();  // a flush takes all its input
        }
        pos += want;
    }
    // The rest with FINISH.
    c.strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data + pos));
    c.strm.inAvail = static_cast<unsigned>(size - pos);
    for (;;) {
        bool moved = false;
        const int st = c.call(QX_ACTION_FINISH, moved);
        if (st == QX_STREAM_COMPLETE) break;
        if (st != QX_FINISH_PENDING && st != QX_SEQUENCE_ERROR) std::abort();
    }
    if (c.strm.inAvail != 0 || c.taken != size) std::abort();
    char spare[16];
    c.strm.outPtr = spare;
    c.strm.outAvail = sizeof spare;
    if (c.compress(&c.strm, QX_ACTION_FINISH) != QX_SEQUENCE_ERROR || c.strm.outAvail != sizeof spare) {
        std::abort();  // the stream has ended
    }
    const uint64_t inTotal = (static_cast<uint64_t>(c.strm.inTotalHi) << 32) | c.strm.inTotalLo;
    const uint64_t outTotal = (static_cast<uint64_t>(c.strm.outTotalHi) << 32) | c.strm.outTotalLo;
    if (inTotal != size || outTotal != c.out.size()) std::abort();
    if (c.end(&c.strm) != QX_OK) std::abort();

    // One decompression call with room for one byte more than expected: it
    // must complete, use every compressed byte and give the data back.
    for (int lowMemory : {0, 1}) {
        if (lowMemory == 1 && !alsoLowMemory) continue;  // half the runs
        QxStream d{};
        if (QX9_qxDecompressInit(&d, 0, lowMemory) != QX_OK) std::abort();
        std::vector<char> back(size + 1);
        d.inPtr = c.out.data();
        d.inAvail = static_cast<unsigned>(c.out.size());
        d.outPtr = back.data();
        d.outAvail = static_cast<unsigned>(back.size());
        if (QX9_qxDecompress(&d) != QX_STREAM_COMPLETE) std::abort();
        if (d.inAvail != 0 || d.outAvail != 1) std::abort();
        if (size > 0 && std::memcmp(back.data(), data, size) != 0) std::abort();
        QX9_qxDecompressEnd(&d);
    }
    return 0;
}
