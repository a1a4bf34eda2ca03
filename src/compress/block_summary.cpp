// block_summary.cpp - facts about a block that its header needs and that
// are read off the finished block rather than gathered byte by byte while
// input arrives: which byte values occur in it, and (for the
// multi-threaded engine, whose caller's thread only cuts blocks) the CRC of
// the input bytes it stands for.
//
// Keeping them out of the run-length stage keeps that stage (which carries
// the whole input rate) to the run logic and the stores; the summary runs
// wherever the block is coded, which for the multi-threaded engine is a
// worker.  The single-threaded compressor still has the stage take the CRC
// over the caller's input, which is cheaper than reading the runs back.
//
// The CRC is taken over the block with its runs expanded again.  The block
// holds only closed runs (a pending run belongs to the next block), so it
// reads back exactly as the decoder reads it: four equal bytes are followed
// by a count of further copies, and the byte after the count starts afresh.
// Spans of bytes between run headers (found by findFourEqual) go through
// the span CRC as they stand (folded where the processor can); a run's extra copies go through it from a
// buffer of the run's byte.
//
// Hard cases: a count byte equal to the run's byte or to the byte after it
// (the fresh start after a count is what keeps it out of the next run); a
// run of 255 followed by more of the same byte (two headers in a row); runs
// of exactly four (count 0); a header in the last five bytes.
#include "compress_internal.h"
#include "run_scan.h"

#include "../core/crc_fold.h"
#include "../core/crc_internal.h"
#include "../core/crc_slices.h"

#include <cstring>

namespace qx {

uint32_t blockInputCRC(const uint8_t *block, int32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t copies[256];
    int32_t spanStart = 0;  // also where the next run header may start
    // A header needs its count byte, so it starts before length - 4.
    while (length - spanStart >= 5) {
        const auto h = static_cast<int32_t>(
            findFourEqual(block, static_cast<size_t>(spanStart), static_cast<size_t>(length - 4)));
        if (h >= length - 4) break;
        crc = crcAddSpanFolded(crc, block + spanStart, static_cast<size_t>(h + 4 - spanStart));
        const uint8_t extra = block[h + 4];
        if (extra > 0) {
            std::memset(copies, block[h], extra);
            crc = crcAddSpan(crc, copies, extra);
        }
        spanStart = h + 5;
    }
    return crcAddSpanFolded(crc, block + spanStart, static_cast<size_t>(length - spanStart));
}

void summariseBlock(EncoderState *s) {
    const uint8_t *b = s->blockBytes;
    const int32_t n = s->blockLength;
    uint8_t *used = s->byteUsed;
    std::memset(used, 0, sizeof s->byteUsed);
    // Eight bytes per load: a byte loop has to reload the block after every
    // store into `used` (both are byte arrays); it made whole compression of
    // run-dense input, whose blocks are cheap to sort, about 10 % slower.
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        for (int32_t k = 0; k < 8; ++k) used[(w >> (8 * k)) & 0xFFu] = 1;
    }
    for (; i < n; ++i) used[b[i]] = 1;
    if (!s->crcWhileTaking) s->currentBlockCRC = blockInputCRC(b, n);
    s->blockSummarised = true;
}

}  // namespace qx
