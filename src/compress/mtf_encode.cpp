// mtf_encode.cpp - move-to-front and zero-run coding of a sorted block.
//
// For each sorted rotation the byte before its start (the last column of
// the sorted rotations) is replaced by its position in a move-to-front list
// of the dense indices of the byte values in use.  Runs of position 0 are
// written in bijective base 2 with the digits RUN1 (1) and RUN2 (2), least
// significant digit first; other positions p become the symbol p + 1; the
// sequence ends with END_OF_BLOCK = usedByteCount + 1.
//
// The 16-bit symbols are written over the sort index in place.  That is
// safe: each sorted position yields at most one symbol, so when entry i is
// read at most i symbols (2i bytes) have been stored, short of entry i's
// bytes 4i..4i+3.
//
// Hard cases: the rotation starting at 0 takes its byte from the end of the
// block; a run still open after the last position is written before the
// end symbol.
#include "compress_internal.h"

namespace qx {
namespace {

// Writes a run of n >= 1 zero positions; returns the new output index.
inline int32_t emitZeroRun(uint16_t *out, int32_t *freq, int32_t k, int32_t n) {
    int32_t m = n - 1;
    for (;;) {
        const int32_t digit = m & 1;  // 1 means RUN2, 0 means RUN1
        out[k++] = static_cast<uint16_t>(digit);
        freq[digit] += 1;
        if (m < 2) return k;
        m = (m - 2) >> 1;
    }
}

}  // namespace

void encodeMoveToFront(EncoderState *s) {
    int32_t used = 0;
    for (int32_t b = 0; b < 256; ++b) {
        if (s->byteUsed[b]) s->byteToSymbol[b] = static_cast<uint8_t>(used++);
    }
    s->usedByteCount = used;
    const int32_t endOfBlock = used + 1;
    int32_t *freq = s->symbolFreq;
    for (int32_t v = 0; v <= endOfBlock; ++v) freq[v] = 0;

    uint8_t list[256];
    for (int32_t i = 0; i < used; ++i) list[i] = static_cast<uint8_t>(i);

    const int32_t n = s->blockLength;
    const uint32_t *sortIndex = s->sortIndex;
    const uint8_t *block = s->blockBytes;
    const uint8_t *toSymbol = s->byteToSymbol;
    uint16_t *out = s->symbolSequence;
    int32_t k = 0;
    int32_t zeros = 0;

    for (int32_t i = 0; i < n; ++i) {
        int32_t j = static_cast<int32_t>(sortIndex[i]) - 1;
        if (j < 0) j += n;
        const uint8_t sym = toSymbol[block[j]];
        if (list[0] == sym) {
            zeros += 1;
            continue;
        }
        if (zeros > 0) {
            k = emitZeroRun(out, freq, k, zeros);
            zeros = 0;
        }
        // Shift the entries passed over one place back while searching.
        uint8_t held = list[0];
        int32_t p = 0;
        do {
            p += 1;
            const uint8_t here = list[p];
            list[p] = held;
            held = here;
        } while (held != sym);
        list[0] = sym;
        out[k++] = static_cast<uint16_t>(p + 1);
        freq[p + 1] += 1;
    }
    if (zeros > 0) k = emitZeroRun(out, freq, k, zeros);

    out[k] = static_cast<uint16_t>(endOfBlock);
    freq[endOfBlock] += 1;
    s->symbolCount = k + 1;
}

}  // namespace qx
