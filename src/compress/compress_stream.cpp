// compress_stream.cpp - the streaming compression interface: init, the
// compress call with its phase machine, and end.
//
// The compress call alternates between two halves of a pump: taking the
// caller's input through the run-length stage into the current block, and
// copying a written block's bytes out to the caller.  Everything is
// resumable at byte granularity: a call does what the caller's input and
// output space allow and the next call goes on from there.
//
// Hard cases:
// - A run still pending when a block reaches capacity is not closed: it
//   belongs, with its CRC contribution, to the next block.  Only a flush or
//   finish closes it.  Because a block is written as soon as it reaches
//   capacity and one input byte adds at most 5 block bytes, a block always
//   stays below 100000 x blockSize bytes.
// - During a flush or finish the caller must not touch the input fields;
//   exactly the input present at the request is taken, and every call
//   checks that inAvail still equals expectedInAvail.
// - Writing a block counts as no progress: only bytes taken from or stored
//   for the caller do.  A finish call that moves nothing is a sequence
//   error, but the block it wrote waits for the next call.
// - A record is taken only when its state names it as owner and carries
//   the Compress kind tag (state_tag.h): a decompressor's record, an ended
//   one or a zeroed one gives QX_PARAM_ERROR.  End clears the tag before
//   the state is freed.
//
// The multi-threaded engine cuts its blocks with the same run-length stage
// and block boundaries (takeInput, closeRun, startBlock) and answers its
// calls with the same phase machine (runCompressAction, in the header).
//
// The run-length stage (takeInput) carries the whole input rate; it keeps
// the run and the block length in locals while it loops, copies stretches
// without runs of four in one piece, and leaves the block's byte usage to
// be read off the finished block.
#include "compress_internal.h"
#include "run_scan.h"

#include "../core/crc_fold.h"
#include "../core/crc_internal.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qx {

bool runStageEmpty(const EncoderState *s) { return s->inRunByte >= 256 || s->inRunLength <= 0; }

void startBlock(EncoderState *s) {
    s->blockLength = 0;
    s->outputLength = 0;
    s->outputCursor = 0;
    s->currentBlockCRC = 0xFFFFFFFFu;
    s->blockSummarised = false;
    s->blockNumber += 1;
}

namespace {

// Writes the pending run (n copies of b, 1 <= n <= 255) into the block in
// its run-length form.  Returns the new block length.
inline int32_t appendRun(uint8_t *block, int32_t length, uint8_t b, int32_t n) {
    uint8_t *out = block + length;
    if (n < 4) {
        for (int32_t i = 0; i < n; ++i) out[i] = b;
        return length + n;
    }
    out[0] = b;
    out[1] = b;
    out[2] = b;
    out[3] = b;
    out[4] = static_cast<uint8_t>(n - 4);
    return length + 5;
}

}  // namespace

void closeRun(EncoderState *s) {
    if (s->inRunByte < 256) {
        const auto b = static_cast<uint8_t>(s->inRunByte);
        if (s->crcWhileTaking) {
            uint32_t crc = s->currentBlockCRC;
            for (int32_t i = 0; i < s->inRunLength; ++i) crc = crcAddByte(crc, b);
            s->currentBlockCRC = crc;
        }
        s->blockLength = appendRun(s->blockBytes, s->blockLength, b, s->inRunLength);
    }
    s->inRunByte = 256;
    s->inRunLength = 0;
}

// Takes input bytes into the block until the input (or, in a flush or
// finish, the input present at the request) is used up or the block is
// full.  Returns whether any byte was taken.
//
// The run-length stage, as if one byte at a time: an equal byte extends
// the pending run (up to 255); any other byte writes the pending run into
// the block and becomes the new pending run; after each byte the block is
// full once it holds blockCapacity bytes or more.
//
// Runs shorter than four are written as they stand, so between two places
// where four equal bytes begin (findFourEqual) the block receives the input
// unchanged: such a stretch is copied in one piece, up to the start of its
// last run, which becomes the pending run.  Where the block fills inside a
// stretch, the copy ends at the first run start at or past the capacity,
// which is where the byte-by-byte rule would stop.
//
// The block CRC is brought up to date once per call, over a span of the
// caller's input (by carry-less folding where the processor has it): the bytes a block's CRC covers are exactly those whose
// run has been written, and the pending run is always the last bytes seen.
// The multi-threaded engine turns this off (crcWhileTaking) and has the CRC
// read off the finished block on a worker instead; the byte values used
// are always read off the finished block (block_summary.cpp).  The stage's
// fields live in locals while it loops (a byte store into the block could
// otherwise alias any field of the state).
bool takeInput(EncoderState *s) {
    if (s->blockLength >= s->blockCapacity) return false;
    QxStream *strm = s->header.owner;
    uint32_t avail = strm->inAvail;
    const bool limited = s->phase != PHASE_ACCEPTING;
    if (limited && s->expectedInAvail < avail) avail = s->expectedInAvail;
    if (avail == 0) return false;

    const uint8_t *in = reinterpret_cast<const uint8_t *>(strm->inPtr);
    const int32_t capacity = s->blockCapacity;
    uint8_t *block = s->blockBytes;
    const uint32_t heldByte = s->inRunByte;
    const size_t heldBefore = heldByte < 256 ? static_cast<size_t>(s->inRunLength) : 0;
    uint32_t runByte = heldByte;
    int32_t runLength = s->inRunLength;
    int32_t length = s->blockLength;
    size_t taken = 0;
    while (taken < avail) {
        const uint32_t x = in[taken];
        if (x == runByte && runLength < 255) {
            const size_t more = equalBytesAhead(in + taken, static_cast<uint8_t>(x),
                                                std::min<size_t>(avail - taken, static_cast<size_t>(255 - runLength)));
            runLength += static_cast<int32_t>(more);
            taken += more;
            continue;
        }
        if (runByte < 256) length = appendRun(block, length, static_cast<uint8_t>(runByte), runLength);
        runByte = x;
        runLength = 1;
        taken += 1;
        if (length >= capacity) break;

        // A stretch from the new run's first byte s0 to the next place where
        // four equal bytes begin, or, if none is in sight, to the last run
        // start that later input cannot extend into a run of four.
        const size_t s0 = taken - 1;
        if (avail - s0 < 8 || in[taken] == x) continue;  // the new run goes on first
        const size_t e = findFourEqual(in, s0, avail - 3);
        size_t r = e;  // the run start at or before e: the stretch's end
        while (r > s0 && in[r - 1] == in[r]) --r;
        if (r <= s0) continue;
        size_t end = r;
        const size_t room = static_cast<size_t>(capacity - length);
        if (r - s0 >= room) {
            end = s0 + room;  // the first run start from here fills the block
            while (in[end - 1] == in[end]) ++end;
        }
        const size_t count = end - s0;
        if (count <= 16 && avail - s0 >= 16) {
            // Short stretches (between runs close together) as one fixed
            // move; the bytes past `count` are rewritten later.
            std::memcpy(block + length, in + s0, 16);
        } else {
            std::memcpy(block + length, in + s0, count);
        }
        length += static_cast<int32_t>(count);
        runByte = in[end];
        taken = end + 1;
        if (length >= capacity) break;
    }

    if (s->crcWhileTaking) {
        // The bytes whose runs were written: those of the run pending before
        // the call, then the input taken, all but the run pending now.
        const size_t heldAfter = runByte < 256 ? static_cast<size_t>(runLength) : 0;
        const size_t written = heldBefore + taken - heldAfter;
        uint32_t crc = s->currentBlockCRC;
        const size_t fromHeld = written < heldBefore ? written : heldBefore;
        for (size_t i = 0; i < fromHeld; ++i) crc = crcAddByte(crc, static_cast<uint8_t>(heldByte));
        if (written > heldBefore) crc = crcAddSpanFolded(crc, in, written - heldBefore);
        s->currentBlockCRC = crc;
    }
    s->inRunByte = runByte;
    s->inRunLength = runLength;
    s->blockLength = length;
    strm->inPtr += taken;
    strm->inAvail -= static_cast<uint32_t>(taken);
    addToTotal(strm->inTotalLo, strm->inTotalHi, static_cast<uint32_t>(taken));
    if (limited) s->expectedInAvail -= static_cast<uint32_t>(taken);
    return true;
}

namespace {

// Copies owed output bytes to the caller.  Returns whether any was stored.
bool deliverOutput(EncoderState *s) {
    QxStream *strm = s->header.owner;
    uint32_t owed = static_cast<uint32_t>(s->outputLength - s->outputCursor);
    uint32_t n = owed < strm->outAvail ? owed : strm->outAvail;
    if (n == 0) return false;
    std::memcpy(strm->outPtr, s->outputArea + s->outputCursor, n);
    s->outputCursor += static_cast<int32_t>(n);
    strm->outPtr += n;
    strm->outAvail -= n;
    addToTotal(strm->outTotalLo, strm->outTotalHi, n);
    return true;
}

// One round of the pump: as much input and output as the caller's buffers
// allow.  Returns whether any byte moved in or out.
bool pumpCompression(EncoderState *s) {
    bool movedIn = false;
    bool movedOut = false;
    QxStream *strm = s->header.owner;
    for (;;) {
        if (s->pump == PUMP_COPY_OUT) {
            if (deliverOutput(s)) movedOut = true;
            if (s->outputCursor < s->outputLength) break;  // caller's buffer full
            if (s->phase == PHASE_IN_FINISH && s->expectedInAvail == 0 && runStageEmpty(s)) {
                break;  // stream complete: no new block
            }
            startBlock(s);
            s->pump = PUMP_TAKE_IN;
            if (s->phase == PHASE_IN_FLUSH && s->expectedInAvail == 0 && runStageEmpty(s)) {
                break;  // flush complete
            }
        }
        if (takeInput(s)) movedIn = true;
        if (s->phase != PHASE_ACCEPTING && s->expectedInAvail == 0) {
            closeRun(s);
            writeBlock(s, s->phase == PHASE_IN_FINISH);
            s->pump = PUMP_COPY_OUT;
        } else if (s->blockLength >= s->blockCapacity) {
            writeBlock(s, false);  // the pending run carries over
            s->pump = PUMP_COPY_OUT;
        } else if (strm->inAvail == 0) {
            break;
        }
    }
    return movedIn || movedOut;
}

bool workDone(const EncoderState *s) {
    return s->expectedInAvail == 0 && runStageEmpty(s) && s->outputCursor >= s->outputLength;
}

// The state of a record, or null when the record is not a compression
// stream initialised on this very record (never initialised, ended, or
// initialised for decompression or by the parallel engine).
EncoderState *ownedState(QxStream *strm) { return stateOfKind<EncoderState>(strm, StateKind::Compress); }

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// Init with block memory of the given sizes; blockSize is already checked.
int initCompressor(QxStream *strm, int blockSize, int verboseLevel, int sortEffort,
                   int32_t indexEntries, int32_t bytesLength) {
    if (strm == nullptr) return QX_PARAM_ERROR;
    if (!validSortEffort(sortEffort)) return QX_PARAM_ERROR;
    if (sortEffort == 0) sortEffort = SORT_EFFORT_DEFAULT;
    installDefaultHooks(strm);

    auto *s = static_cast<EncoderState *>(hookAlloc(strm, static_cast<int32_t>(sizeof(EncoderState))));
    if (s == nullptr) return QX_MEM_ERROR;
    s->header.owner = strm;
    s->header.kind = StateKind::Compress;
    s->sortIndex = nullptr;
    s->blockBytes = nullptr;
    s->bucketTable = nullptr;

    // All three requests are made even when one fails, so that a caller's
    // hook sees the same sequence every time.
    s->sortIndex = static_cast<uint32_t *>(hookAlloc(strm, 4 * indexEntries));
    s->blockBytes = static_cast<uint8_t *>(hookAlloc(strm, bytesLength));
    s->bucketTable = static_cast<uint32_t *>(hookAlloc(strm, 4 * BUCKET_TABLE_ENTRIES));
    if (s->sortIndex == nullptr || s->blockBytes == nullptr || s->bucketTable == nullptr) {
        hookFree(strm, s->sortIndex);
        hookFree(strm, s->blockBytes);
        hookFree(strm, s->bucketTable);
        hookFree(strm, s);
        return QX_MEM_ERROR;
    }

    s->blockBytesSize = static_cast<size_t>(bytesLength);
    s->symbolSequence = reinterpret_cast<uint16_t *>(s->sortIndex);
    s->outputArea = nullptr;
    s->blockCapacity = blockCapacityFor(blockSize);
    s->pump = PUMP_TAKE_IN;
    s->phase = PHASE_ACCEPTING;
    s->streamCRC = 0;
    s->blockSize = blockSize;
    s->verboseLevel = verboseLevel;
    s->sortEffort = sortEffort;
    s->inRunByte = 256;
    s->inRunLength = 0;
    s->crcWhileTaking = true;
    s->exactSortingOnly = false;
    s->symbolCoder = nullptr;
    s->blockNumber = 0;
    s->expectedInAvail = 0;
    s->bitBuffer = 0;
    s->bitCount = 0;

    strm->internal = s;
    strm->inTotalLo = 0;
    strm->inTotalHi = 0;
    strm->outTotalLo = 0;
    strm->outTotalHi = 0;
    startBlock(s);
    return QX_OK;
}

}  // namespace

int initCompressorForInput(QxStream *strm, int blockSize, int verboseLevel, int sortEffort,
                           uint32_t inputLength) {
    if (!validBlockSize(blockSize)) return QX_PARAM_ERROR;
    return initCompressor(strm, blockSize, verboseLevel, sortEffort,
                          sortIndexEntriesFor(blockSize, inputLength),
                          blockBytesLengthFor(blockSize, inputLength));
}

}  // namespace qx

extern "C" QX_API int QX9_qxCompressInit(QxStream *strm, int blockSize, int verboseLevel,
                                         int sortEffort) {
    using namespace qx;
    if (!validBlockSize(blockSize)) return QX_PARAM_ERROR;
    return initCompressor(strm, blockSize, verboseLevel, sortEffort, sortIndexEntries(blockSize),
                          blockBytesLength(blockSize));
}

extern "C" QX_API int QX9_qxCompress(QxStream *strm, int action) {
    using namespace qx;
    EncoderState *s = ownedState(strm);
    if (s == nullptr) return QX_PARAM_ERROR;
    return runCompressAction(
        s->phase, s->expectedInAvail, strm, action, [s] { return pumpCompression(s); },
        [s] { return workDone(s); });
}

extern "C" QX_API int QX9_qxCompressEnd(QxStream *strm) {
    using namespace qx;
    EncoderState *s = ownedState(strm);
    if (s == nullptr) return QX_PARAM_ERROR;
    hookFree(strm, s->sortIndex);
    hookFree(strm, s->blockBytes);
    hookFree(strm, s->bucketTable);
    s->header.kind = StateKind::Released;
    hookFree(strm, s);
    strm->internal = nullptr;
    return QX_OK;
}
