// block_summary.cpp - the two facts about a block that its header needs and
// that are read off the finished block rather than gathered byte by byte
// while input arrives: which byte values occur in it, and the CRC of the
// input bytes it stands for.
//
// Keeping them out of the run-length stage keeps that stage (which carries
// the whole input rate, on the caller's thread) to the run logic and the
// stores; the summary then runs wherever the block is coded, which for the
// multi-threaded engine is a worker.
//
// The CRC is taken over the block with its runs expanded again.  The block
// holds only closed runs (a pending run belongs to the next block), so it
// reads back exactly as the decoder reads it: four equal bytes are followed
// by a count of further copies, and the byte after the count starts afresh.
// Spans of bytes between run headers go through the span CRC as they stand;
// a run's extra copies go through it from a buffer of the run's byte.
//
// Hard cases: a count byte equal to the run's byte or to the byte after it
// (the fresh start after a count is what keeps it out of the next run); a
// run of 255 followed by more of the same byte (two headers in a row); runs
// of exactly four (count 0); a header in the last five bytes.
#include "compress_internal.h"

#include "../core/crc_internal.h"
#include "../core/crc_slices.h"

#include <cstring>

namespace qx {
namespace {

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Whether some byte of w is zero.
inline bool hasZeroByte(uint64_t w) {
    return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

// Position of the first run header at or after `from` (the first of four
// equal bytes, counting from a fresh start at `from`), or n when there is
// none.  Eight positions are skipped at a time while no byte equals the one
// after it.
int32_t nextRunHeader(const uint8_t *b, int32_t from, int32_t n) {
    int32_t i = from;
    while (i + 3 < n) {
        if (i + 9 <= n && !hasZeroByte(load64(b + i) ^ load64(b + i + 1))) {
            i += 8;  // b[i..i+8] holds no equal neighbours: no header starts in b[i..i+7]
            continue;
        }
        if (b[i] == b[i + 1] && b[i] == b[i + 2] && b[i] == b[i + 3]) return i;
        i += 1;
    }
    return n;
}

}  // namespace

uint32_t blockInputCRC(const uint8_t *block, int32_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    uint8_t copies[256];
    int32_t spanStart = 0;
    int32_t i = 0;
    for (;;) {
        const int32_t h = nextRunHeader(block, i, length);
        if (h + 4 >= length) break;  // no header with its count byte
        crc = crcAddSpan(crc, block + spanStart, static_cast<size_t>(h + 4 - spanStart));
        const uint8_t extra = block[h + 4];
        if (extra > 0) {
            std::memset(copies, block[h], extra);
            crc = crcAddSpan(crc, copies, extra);
        }
        i = h + 5;
        spanStart = i;
    }
    return crcAddSpan(crc, block + spanStart, static_cast<size_t>(length - spanStart));
}

void summariseBlock(EncoderState *s) {
    const uint8_t *b = s->blockBytes;
    const int32_t n = s->blockLength;
    uint8_t *used = s->byteUsed;
    std::memset(used, 0, sizeof s->byteUsed);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = load64(b + i);
        for (int32_t k = 0; k < 8; ++k) used[(w >> (8 * k)) & 0xFFu] = 1;
    }
    for (; i < n; ++i) used[b[i]] = 1;
    s->currentBlockCRC = blockInputCRC(b, n);
    s->blockSummarised = true;
}

}  // namespace qx
