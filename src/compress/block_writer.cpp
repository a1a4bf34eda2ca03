// block_writer.cpp - turns the current block into compressed bytes: the
// stream header before the first block, the block itself (header fields,
// then the stages that sort, recode and entropy-code it), and the stream
// trailer after the last block.
//
// Hard cases:
// - The output area lies behind the block's bytes, in the space the sorters
//   use as scratch, so nothing is written to it before the block is sorted.
// - Blocks are not byte-aligned.  The bits pending from the previous block
//   are the first bits of this block's output area; only the trailer is
//   flushed and padded.
// - The block's byte usage and CRC are read off its bytes first, unless
//   the caller did that already (the multi-threaded engine may, to show
//   the running combined CRC in order).
// - An empty block (a flush with nothing new, or a finish right after a
//   flush) writes nothing of its own and leaves the combined CRC alone; the
//   header and trailer are still written when it is the first or last.
#include "bit_writer.h"
#include "../core/diag.h"
#include "compress_internal.h"

#include "../core/crc_internal.h"


namespace qx {

void writeBlock(EncoderState *s, bool isLastBlock) {
    if (s->blockLength > 0) {
        if (!s->blockSummarised) summariseBlock(s);
        s->currentBlockCRC = ~s->currentBlockCRC;
        s->streamCRC = combineBlockCRC(s->streamCRC, s->currentBlockCRC);
        diagPrintf(s->verboseLevel, 2,
                   "    block %d: crc = 0x%08x, combined CRC = 0x%08x, size = %d\n",
                   s->blockNumber, s->currentBlockCRC, s->streamCRC, s->blockLength);
        sortBlockRotations(s);
    }

    s->outputArea = s->blockBytes + s->blockLength;

    if (s->blockNumber == 1) {
        resetBitWriter(s);
        for (uint8_t c : STREAM_SIGNATURE) writeBits(s, 8, c);
        writeBits(s, 8, static_cast<uint32_t>(LEVEL_DIGIT_BASE + s->blockSize));
    }

    if (s->blockLength > 0) {
        for (uint8_t c : BLOCK_SIGNATURE) writeBits(s, 8, c);
        writeWord32(s, s->currentBlockCRC);
        writeBits(s, 1, 0);  // never randomised
        writeBits(s, 24, static_cast<uint32_t>(s->primaryIndex));
        encodeMoveToFront(s);
        if (s->symbolCoder != nullptr) {
            s->symbolCoder(s);
        } else {
            encodeBlockSymbols(s);
        }
    }

    if (isLastBlock) {
        for (uint8_t c : END_SIGNATURE) writeBits(s, 8, c);
        writeWord32(s, s->streamCRC);
        diagPrintf(s->verboseLevel, 2, "    final combined CRC = 0x%08x\n   ", s->streamCRC);
        flushBitWriter(s);
    }
}

}  // namespace qx
