// decode_fast.cpp - the fast path of symbol decoding: many symbols per
// call from a 64-bit lookahead, with the parser's values in locals.
//
// The parser (decode_step.cpp) reads codes bit by bit through its state
// machine, which is exact but slow.  Between two symbols of a block it
// calls decodeSymbolsFast, which produces exactly what the parser would:
//
//   - It only runs while at least 20 unread bits are at hand, so every
//     symbol it takes is complete; with less input it returns and the
//     parser goes on bit by bit.
//   - A code is resolved from a 10-bit lookup (built by running the
//     parser's limit walk on every pattern) or, for longer codes, by the
//     same limit walk on the peeked bits.
//   - Before it commits a symbol it checks everything the parser would
//     reject (selectors exhausted, no code within 20 bits, bad rank, run
//     weight, block overflow).  On any of these, and on END_OF_BLOCK, it
//     returns before that symbol, leaving the parser to decode it and to
//     give the verdict, so errors, states and consumed bytes are the
//     parser's own.
//   - It reads input a byte at a time into the lookahead and, when it
//     returns, gives back the whole bytes it has not used: afterwards at
//     most 7 bits are buffered, exactly as after the parser's own fields.
#include "decompress_internal.h"
#include "mtf_decode.h"

#include "../core/bit_ops.h"

#include <cstring>

namespace qx {
namespace {

// Input at hand below which the move-to-front list stays in its segment
// form: taking it flat and back costs about as much as a few dozen moves.
constexpr uint32_t FLAT_LIST_MIN_INPUT = 256;

template <typename Entry, bool Flat>
int32_t fastLoop(DecoderState *s, int32_t context, Entry *vector) {
    QxStream *strm = s->header.owner;
    const uint8_t *in = reinterpret_cast<const uint8_t *>(strm->inPtr);
    uint32_t avail = strm->inAvail;
    uint32_t taken = 0;
    // At a symbol boundary the parser holds at most 7 bits.
    int32_t count = s->inputBitCount;
    uint64_t bits = s->inputBits & ((1u << count) - 1u);

    int32_t groupIndex = s->groupIndex;
    int32_t groupRemaining = s->groupRemaining;
    int32_t groupTable = s->groupTable;
    const int32_t selectorCount = s->selectorCount;
    int32_t blockLength = s->blockLength;
    const int32_t capacity = s->vectorCapacity;
    const int32_t endOfBlock = s->endOfBlockSymbol;
    bool inRun = context == DEC_RUN_CODE;
    int32_t runTotal = s->runTotal;
    int32_t runWeight = s->runWeight;
    int32_t *byteCounts = s->byteCounts;
    const uint8_t *symbolToByte = s->symbolToByte;
    FlatMtf flat;
    if constexpr (Flat) mtfToFlat(s, &flat);

    for (;;) {
        // Refill only when the next code might not be complete; with input
        // at hand a refill brings the lookahead to 56 bits or more, enough
        // for several symbols.
        if (count < READ_CODE_LENGTH_MAX) {
            if (avail >= 8) {
                if (count <= 56) {
                    // 1 to 7 whole bytes in one load.
                    uint32_t bytes = static_cast<uint32_t>(64 - count) >> 3;
                    if (bytes > 7) bytes = 7;
                    const uint64_t word = loadBig64(in);
                    bits = (bits << (bytes * 8)) | (word >> (64 - bytes * 8));
                    count += static_cast<int32_t>(bytes * 8);
                    in += bytes;
                    avail -= bytes;
                    taken += bytes;
                }
            } else {
                while (count <= 56 && avail > 0) {
                    bits = (bits << 8) | *in++;
                    count += 8;
                    avail -= 1;
                    taken += 1;
                }
            }
            if (count < READ_CODE_LENGTH_MAX) break;
        }

        // Group of this symbol (committed only with the symbol).
        int32_t gi = groupIndex, gr = groupRemaining, gt = groupTable;
        if (gr == 0) {
            if (gi + 1 >= selectorCount) break;
            gi += 1;
            gr = GROUP_LENGTH;
            gt = s->groupSelectors[gi];
        }
        gr -= 1;

        const uint32_t peek = static_cast<uint32_t>(bits >> (count - READ_CODE_LENGTH_MAX)) & 0xFFFFFu;
        const uint16_t entry = s->fastLookup[gt][peek >> (READ_CODE_LENGTH_MAX - FAST_LOOKUP_BITS)];
        int32_t len, sym;
        if (entry != 0) {
            if (entry == FAST_LOOKUP_REJECT) break;
            len = entry & 31;
            sym = entry >> 5;
        } else {
            // Longer than the lookup: the limit walk from the first length
            // the lookup did not cover.
            const int32_t *limit = s->decodeLimit[gt];
            len = s->minCodeLength[gt];
            if (len <= FAST_LOOKUP_BITS) len = FAST_LOOKUP_BITS + 1;
            int32_t value = static_cast<int32_t>(peek >> (READ_CODE_LENGTH_MAX - len));
            while (value > limit[len]) {
                len += 1;
                if (len > READ_CODE_LENGTH_MAX) break;
                value = static_cast<int32_t>(peek >> (READ_CODE_LENGTH_MAX - len));
            }
            if (len > READ_CODE_LENGTH_MAX) break;
            int32_t rank = value - s->decodeBase[gt][len];
            if (rank < 0 || rank >= MAX_ALPHABET) break;
            sym = s->decodeSymbol[gt][rank];
        }

        if (sym <= RUN2) {
            int32_t total = inRun ? runTotal : -1;
            int32_t weight = inRun ? runWeight : 1;
            if (weight >= RUN_WEIGHT_LIMIT) break;
            runTotal = total + (weight << sym);
            runWeight = weight << 1;
            inRun = true;
        } else {
            if (sym == endOfBlock) break;
            // The run's copies (if one ends here) and this symbol's byte.
            int32_t needed = inRun ? runTotal + 2 : 1;
            if (needed > capacity - blockLength) break;
            if (inRun) {
                const int32_t length = runTotal + 1;
                const uint8_t b = symbolToByte[Flat ? flat.list[0] : mtfFront(s)];
                byteCounts[b] += length;
                Entry *dst = vector + blockLength;
                for (int32_t i = 0; i < length; ++i) dst[i] = b;
                blockLength += length;
                inRun = false;
            }
            const uint8_t b = symbolToByte[Flat ? mtfFlatMoveToFront(&flat, sym - 1)
                                                : mtfMoveToFront(s, sym - 1)];
            byteCounts[b] += 1;
            vector[blockLength++] = b;
        }
        count -= len;
        groupIndex = gi;
        groupRemaining = gr;
        groupTable = gt;
    }

    if constexpr (Flat) mtfFromFlat(s, &flat);

    // Give back the whole bytes not used.
    const uint32_t unused = static_cast<uint32_t>(count) / 8;
    in -= unused;
    avail += unused;
    taken -= unused;
    count -= static_cast<int32_t>(unused * 8);
    const uint64_t kept = unused >= 8 ? 0 : bits >> (unused * 8);
    s->inputBits = static_cast<uint32_t>(kept) & ((1u << count) - 1u);
    s->inputBitCount = count;
    strm->inPtr = const_cast<char *>(reinterpret_cast<const char *>(in));
    strm->inAvail = avail;
    addToTotal(strm->inTotalLo, strm->inTotalHi, taken);

    s->groupIndex = groupIndex;
    s->groupRemaining = groupRemaining;
    s->groupTable = groupTable;
    s->groupMinLength = s->minCodeLength[groupTable];
    s->blockLength = blockLength;
    s->runTotal = runTotal;
    s->runWeight = runWeight;
    return inRun ? DEC_RUN_CODE : DEC_NEXT_CODE;
}

}  // namespace

int32_t decodeSymbolsFast(DecoderState *s, int32_t context) {
    const bool flat = s->header.owner->inAvail >= FLAT_LIST_MIN_INPUT;
    if (s->lowMemory) {
        return flat ? fastLoop<uint16_t, true>(s, context, s->linkLow16)
                    : fastLoop<uint16_t, false>(s, context, s->linkLow16);
    }
    return flat ? fastLoop<uint32_t, true>(s, context, s->fastLinks)
                : fastLoop<uint32_t, false>(s, context, s->fastLinks);
}

}  // namespace qx
