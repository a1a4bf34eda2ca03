// block_coder.h - the calls through which the multi-threaded engine drives
// the single-threaded compressor: its front end on a block slot, the coding
// of one block into a bit string of its own, and the writer of the stream
// header, empty blocks and trailer behind bits left by other blocks.
//
// The engine cuts the input into blocks with the front end's own run-length
// stage (takeInput, closeRun) and codes each block on a worker, from bit 0
// of an empty bit writer, as a block that is not the stream's first unless
// it is block 1; the strings are joined in stream order elsewhere.  A run
// still pending when a block fills belongs to the next block, so the
// run-length state is carried from one slot's state to the next one's.
//
// Fields the engine touches directly: none is written.  It reads
// blockBytes and blockLength (the current block's bytes, through
// blockView) and blockCapacity (through blockFull); everything else goes
// through the calls below.
#ifndef QXPACK_BLOCK_CODER_H
#define QXPACK_BLOCK_CODER_H

#include "bit_writer.h"
#include "compress_internal.h"

#include "../core/crc_internal.h"

#include <cstring>

namespace qx {

// ---- a block slot's front end ---------------------------------------------

// What outlives a block cut: the pending run and the block number.
struct RunCarry {
    uint32_t runByte;    // 256: no run pending
    int32_t runLength;
    int32_t blockNumber;  // the block being filled
};

inline RunCarry runCarryOf(const EncoderState *s) {
    return RunCarry{s->inRunByte, s->inRunLength, s->blockNumber};
}

inline bool runCarryEmpty(const RunCarry &c) { return c.runByte >= 256 || c.runLength <= 0; }

// Opens the block after the one `c` was taken from, on state s: the pending
// run carries over and the block number goes on.
inline void openBlockAfter(EncoderState *s, const RunCarry &c) {
    s->inRunByte = c.runByte;
    s->inRunLength = c.runLength;
    s->blockNumber = c.blockNumber;
    startBlock(s);
}

// takeInput on the input fields of s's own record, in the given phase of
// the caller's stream (a flush or finish takes at most `expectedInAvail`
// bytes, which is updated).
inline bool takeInputInPhase(EncoderState *s, int32_t phase, uint32_t &expectedInAvail) {
    s->phase = phase;
    s->expectedInAvail = expectedInAvail;
    const bool took = takeInput(s);
    expectedInAvail = s->expectedInAvail;
    return took;
}

inline bool blockFull(const EncoderState *s) { return s->blockLength >= s->blockCapacity; }

struct BlockView {
    const uint8_t *bytes;
    int32_t length;
};

inline BlockView blockView(const EncoderState *s) { return BlockView{s->blockBytes, s->blockLength}; }

// Sets s up as an engine's block slot: the block CRC is read off the
// block's bytes when it is coded (on a worker), not while input is taken;
// `quiet` silences the per-block diagnostics.
inline void useAsBlockSlot(EncoderState *s, bool quiet) {
    s->crcWhileTaking = false;
    if (quiet) s->verboseLevel = 0;
}

// Summarises the finished block now (byte usage and CRC, which writeBlock
// would do) and folds its CRC into `streamCRC`, so that the block's
// diagnostic line can show the running combined CRC.
inline void foldBlockCRCNow(EncoderState *s, uint32_t &streamCRC) {
    summariseBlock(s);
    s->streamCRC = streamCRC;
    streamCRC = combineBlockCRC(streamCRC, ~s->currentBlockCRC);
}

// ---- coding one block into a bit string from bit 0 ------------------------

struct CodedBlock {
    const uint8_t *bytes;  // (bits + 7) / 8 bytes, the last one padded with zeros
    int64_t bits;
    uint32_t blockCRC;     // the block's final CRC
};

// Codes the current block as block `blockNumber` would be coded (the stream
// header in front when it is 1), from an empty bit writer.  The string lies
// in the state's block memory until the state codes again.
inline CodedBlock encodeBlockToBits(EncoderState *s) {
    resetBitWriter(s);
    writeBlock(s, false);
    flushBitWriter(s);  // the last byte is padded; bitCount is now -7..0
    return CodedBlock{s->outputArea, int64_t{s->outputLength} * 8 + s->bitCount, s->currentBlockCRC};
}

// Codes `length` bytes at `src` (closed runs of the run-length form, at
// most blockLengthMax of the state's level) as one block, the stream
// header first when `withHeader`.
inline CodedBlock encodeBytesToBits(EncoderState *s, const uint8_t *src, int32_t length, bool withHeader) {
    if (src != s->blockBytes) std::memcpy(s->blockBytes, src, static_cast<size_t>(length));
    s->blockLength = length;
    s->blockSummarised = false;
    s->blockNumber = withHeader ? 1 : 2;
    s->outputLength = 0;
    return encodeBlockToBits(s);
}

// Makes a string kept elsewhere (`bits` bits at `bytes`, standing for
// blocks whose CRCs fold to `blockCRC`) what encodeBlockToBits returned
// last, so that whoever reads the state's coded block finds it.
inline void setCodedBlock(EncoderState *s, uint8_t *bytes, int64_t bits, uint32_t blockCRC) {
    const auto whole = static_cast<int32_t>((bits + 7) / 8);
    s->outputArea = bytes;
    s->outputLength = whole;
    s->bitCount = static_cast<int32_t>(bits - int64_t{whole} * 8);
    s->currentBlockCRC = blockCRC;
}

inline CodedBlock codedBlockOf(const EncoderState *s) {
    return CodedBlock{s->outputArea, int64_t{s->outputLength} * 8 + s->bitCount, s->currentBlockCRC};
}

// ---- the stream's writer ---------------------------------------------------

// Sets up a state without block memory (only `bytes`, at least 32 bytes,
// for its output) that writes stream headers, empty blocks and trailers.
inline void initStreamWriter(EncoderState *w, uint8_t *bytes, int32_t blockSize, int32_t verboseLevel) {
    std::memset(static_cast<void *>(w), 0, sizeof(EncoderState));
    w->blockBytes = bytes;
    w->blockSize = blockSize;
    w->verboseLevel = verboseLevel;
}

// Writes an empty block `blockNumber` (the stream header when it is 1)
// and, when `last`, the trailer with `streamCRC`, behind `carryBits` (0..7)
// pending bits at the top of `carryByte`.  Returns the string, which starts
// with the carry bits; after the trailer it ends on a byte boundary.
inline CodedBlock writeEmptyBlockAfter(EncoderState *w, int32_t blockNumber, bool last, uint32_t streamCRC,
                                       uint8_t carryByte, int32_t carryBits) {
    w->blockNumber = blockNumber;
    w->blockLength = 0;
    w->streamCRC = streamCRC;
    w->outputLength = 0;
    w->bitBuffer = static_cast<uint32_t>(carryByte) << 24;
    w->bitCount = carryBits;
    writeBlock(w, last);
    if (!last) flushBitWriter(w);
    return CodedBlock{w->outputArea, int64_t{w->outputLength} * 8 + (last ? 0 : w->bitCount), 0};
}

}  // namespace qx

#endif
