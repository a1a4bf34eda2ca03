// decoder_seam.h - the calls through which the threaded engine
// (src/parallel/decompress_*) drives a single-threaded decoder state.
//
// The engine runs the parser and the block output of decompress_internal.h
// (decodeStep, runDecoder, outputBlockFast, outputBlockLowMemory) on states
// it places itself: a worker's state at a candidate block found by the
// signature search, the caller's thread's state at the chain, and that
// state again at the start of each following stream.  It sets and reads
// a state only through the calls below: no field of DecoderState is the
// engine's to touch.  (The block search of QX9_qxMtFindBlocks,
// block_find.cpp, is another matter: it is a parser of its own over the
// decode tables and reads them directly.)
#ifndef QXPACK_DECODER_SEAM_H
#define QXPACK_DECODER_SEAM_H

#include "decompress_internal.h"

namespace qx {

// Positions the parser at the first bit of a block (or of a stream's
// trailer) of a stream of level `level`: when `bitsUsed` is 0 it reads
// from the next byte of its input, otherwise bit `bitsUsed` (1..7, most
// significant first) of `partialByte`, the byte before that, comes first.
// Its block vectors must be there and have room for `level`.
inline void positionParser(DecoderState *d, int32_t level, int32_t bitsUsed, uint8_t partialByte) {
    d->decodeState = DEC_BLOCK_START;
    d->blockSize = level;
    d->failedStatus = 0;
    d->inputBits = bitsUsed == 0 ? 0u : partialByte;
    d->inputBitCount = bitsUsed == 0 ? 0 : 8 - bitsUsed;
}

// The stream so far, for a state that goes on from a block boundary: the
// combined CRC of the blocks before it and their number (the next block's
// diagnostics line counts on from there).
inline void setStreamProgress(DecoderState *d, uint32_t combinedCRC, int32_t blocksBefore) {
    d->computedStreamCRC = combinedCRC;
    d->blockNumber = blocksBefore;
}

// Whether the block output has produced every byte of the block: all steps
// of the inverse transform taken and no run of the final stage left.
inline bool blockComplete(const DecoderState *d) {
    return d->stepsTaken == d->blockLength + 1 && d->runRemaining == 0;
}

// For a complete block: finishes its CRC (computedBlockCRC then holds the
// block's CRC) and says whether it matches the one the block carries.
// Call it once per block, as the stream interface does.
inline bool finishBlockCRC(DecoderState *d) {
    d->computedBlockCRC = ~d->computedBlockCRC;
    return d->computedBlockCRC == d->expectedBlockCRC;
}

// Where the parser stands: the bits it has taken from its input and not
// yet used (the low heldBitCount bits of heldBits), and whether it has
// parsed a whole block (the block output may run) or stands between two.
inline int32_t heldBitCount(const DecoderState *d) { return d->inputBitCount; }
inline uint32_t heldBits(const DecoderState *d) { return d->inputBits; }
inline bool blockParsed(const DecoderState *d) { return d->decodeState == DEC_OUTPUT; }
inline bool betweenBlocks(const DecoderState *d) { return d->decodeState == DEC_BLOCK_START; }

// A finished block's CRCs: the one computed (after finishBlockCRC, or after
// runDecoder has delivered the block) and the one the block carries.
inline uint32_t blockCRC(const DecoderState *d) { return d->computedBlockCRC; }
inline uint32_t storedBlockCRC(const DecoderState *d) { return d->expectedBlockCRC; }

// Takes block vectors for blocks of level `level` through the state's
// record; QX_OK or QX_MEM_ERROR (what was obtained is released at End).
inline int32_t takeBlockVectors(DecoderState *d, int32_t level) {
    d->blockSize = level;
    return allocateBlockVectors(d);
}

// Releases a state's block vectors (before they are taken again for a
// larger level); the state's End releases them otherwise.
inline void releaseBlockVectors(DecoderState *d) {
    QxStream *strm = d->header.owner;
    hookFree(strm, d->fastLinks);
    hookFree(strm, d->linkLow16);
    hookFree(strm, d->linkHigh4);
    d->fastLinks = nullptr;
    d->linkLow16 = nullptr;
    d->linkHigh4 = nullptr;
}

// Sets up a state for the blocks of another stream, whose header the
// caller has read: level `level`, nothing of the input held, no block
// before it.  Its block vectors must have room for `level`.
inline void beginStream(DecoderState *d, int32_t level) {
    positionParser(d, level, 0, 0);
    setStreamProgress(d, 0, 0);
}

}  // namespace qx

#endif
