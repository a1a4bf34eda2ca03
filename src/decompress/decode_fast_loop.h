// decode_fast_loop.h - the body of the symbol fast path, compiled once per
// instruction-set form (decode_fast.cpp includes it with each form's name,
// attributes and move-to-front step; it has no include guard on purpose).
//
// The unread bits sit at the top of a 64-bit window, refilled with one
// unaligned eight-byte load per symbol while eight bytes are at hand;
// near the end of the input a byte at a time.  Everything else is said in
// decode_fast.cpp.
#if !defined(QX_FAST_LOOP_NAME) || !defined(QX_FAST_LOOP_ATTRIBUTES) || !defined(QX_FAST_LOOP_MTF_MOVE)
#error "decode_fast_loop.h is included by decode_fast.cpp only"
#endif

namespace qx {
namespace {

template <typename Entry, bool Flat>
QX_FAST_LOOP_ATTRIBUTES int32_t QX_FAST_LOOP_NAME(DecoderState *s, int32_t context, Entry *vector) {
    QxStream *strm = s->header.owner;
    const uint8_t *const inStart = reinterpret_cast<const uint8_t *>(strm->inPtr);
    const uint8_t *const inEnd = inStart + strm->inAvail;
    const uint8_t *in = inStart;
    // The unread bits sit at the top of `window`, `count` of them; the
    // bits below are zero or the true bits that follow, so a refill may
    // OR the next eight bytes in at any count.  At a symbol boundary the
    // parser holds at most 7 bits.
    int32_t count = s->inputBitCount;
    uint64_t window = count == 0 ? 0 : static_cast<uint64_t>(s->inputBits & ((1u << count) - 1u)) << (64 - count);

    int32_t groupIndex = s->groupIndex;
    int32_t groupRemaining = s->groupRemaining;
    int32_t groupTable = s->groupTable;
    const uint16_t *row = s->fastLookup[groupTable];
    bool midSymbol = false;  // the loop left a symbol after its group step
    const int32_t selectorCount = s->selectorCount;
    Entry *out = vector + s->blockLength;
    Entry *const outEnd = vector + s->vectorCapacity;
    const uint32_t endOfBlock = static_cast<uint32_t>(s->endOfBlockSymbol);
    // A run digit of weight w comes after at least w - 1 copies, so a run
    // that reaches the weight limit no longer fits any block.
    static_assert(9 * BLOCK_UNIT + 17 < RUN_WEIGHT_LIMIT);
    // A run digit doubles the weight it adds when it is RUN2.
    static_assert(RUN1 == 0 && RUN2 == 1);
    // The pending zero run: `run` copies owed so far (0: none), and the
    // weight of its next digit.
    const bool inRunAtStart = context == DEC_RUN_CODE;
    uint32_t run = inRunAtStart ? static_cast<uint32_t>(s->runTotal + 1) : 0;
    uint32_t weight = inRunAtStart ? static_cast<uint32_t>(s->runWeight) : 1;
    int32_t *byteCounts = s->byteCounts;
    const uint8_t *symbolToByte = s->symbolToByte;
    FlatMtf flat;
    if constexpr (Flat) mtfToFlat(s, &flat);

    for (;;) {
        if (inEnd - in >= 8) {
            // Whole bytes up to 56 or more bits, in one load.
            window |= loadBig64(in) >> count;
            in += (63 - count) >> 3;
            count |= 56;
        } else {
            while (count <= 56 && in < inEnd) {
                window |= static_cast<uint64_t>(*in++) << (56 - count);
                count += 8;
            }
            if (count < READ_CODE_LENGTH_MAX) break;
        }

        // Group of this symbol (committed only with the symbol).
        // Group of this symbol.  Should the symbol not be taken, the exit
        // below undoes this: at a symbol boundary at most GROUP_LENGTH - 1
        // symbols of the group remain, so after the decrement that many
        // remain only where a new group began.
        if (groupRemaining == 0) {
            if (groupIndex + 1 >= selectorCount) break;
            groupIndex += 1;
            groupRemaining = GROUP_LENGTH;
            groupTable = s->groupSelectors[groupIndex];
            row = s->fastLookup[groupTable];
        }
        groupRemaining -= 1;
        midSymbol = true;
        const int32_t gt = groupTable;
        const uint16_t *const r = row;

        const uint32_t entry = r[window >> (64 - FAST_LOOKUP_BITS)];
        uint32_t len, sym;
        if (entry - 1u < FAST_LOOKUP_STOP - 1u) {
            len = entry & 31;
            sym = entry >> 5;
        } else {
            if (entry >= FAST_LOOKUP_STOP) break;  // rejected, or the block's end
            // Longer than the lookup: the limit walk from the first length
            // the lookup did not cover.
            const int32_t *limit = s->decodeLimit[gt];
            int32_t l = s->minCodeLength[gt];
            if (l <= FAST_LOOKUP_BITS) l = FAST_LOOKUP_BITS + 1;
            int32_t value = static_cast<int32_t>(window >> (64 - l));
            while (value > limit[l]) {
                l += 1;
                if (l > READ_CODE_LENGTH_MAX) break;
                value = static_cast<int32_t>(window >> (64 - l));
            }
            if (l > READ_CODE_LENGTH_MAX) break;
            const int32_t rank = value - s->decodeBase[gt][l];
            if (rank < 0 || rank >= MAX_ALPHABET) break;
            len = static_cast<uint32_t>(l);
            sym = static_cast<uint32_t>(s->decodeSymbol[gt][rank]);
            // A long code of the block's end (a short one was stopped above).
            if (sym == endOfBlock) break;
        }

        // The parser's verdict on this symbol: no room for the pending run
        // and a byte (counted for every symbol, with room for the copies
        // below).  The same test stops a run digit past the weight limit,
        // which the parser rejects: the run is then longer than any block.
        const uint32_t isRun = sym <= RUN2 ? 1u : 0u;
        if (static_cast<size_t>(outEnd - out) < static_cast<size_t>(run) + 17) break;

        // No branch on the kind of symbol (it would mispredict often): a
        // run digit adds to the run and moves position 0, which changes
        // nothing; a byte symbol writes the run's copies of the front
        // byte, always sixteen at a time, then its own byte.  The masks
        // keep the compiler from turning the choice back into a branch.
        const uint32_t runMask = 0u - isRun;
        const uint32_t flush = run & ~runMask;
        const uint8_t front = symbolToByte[Flat ? flat.list[0] : mtfFront(s)];
        for (int32_t i = 0; i < 16; ++i) out[i] = front;
        for (uint32_t i = 16; i < flush; i += 16) {
            for (int32_t k = 0; k < 16; ++k) out[i + static_cast<uint32_t>(k)] = front;
        }
        byteCounts[front] += static_cast<int32_t>(flush);
        out += flush;
        const int32_t position = static_cast<int32_t>((sym - 1u) & ~runMask);
        const uint8_t b = symbolToByte[Flat ? QX_FAST_LOOP_MTF_MOVE(&flat, position) : mtfMoveToFront(s, position)];
        *out = b;
        out += 1u - isRun;
        byteCounts[b] += static_cast<int32_t>(1u - isRun);
        run = (run + (weight << (sym & 1u))) & runMask;  // RUN1 adds w, RUN2 2w
        weight = ((weight << 1) & runMask) | (1u - isRun);

        window <<= len;
        count -= static_cast<int32_t>(len);
        midSymbol = false;
    }
    if (midSymbol) {
        if (groupRemaining == GROUP_LENGTH - 1) {
            groupIndex -= 1;
            groupRemaining = 0;
            groupTable = s->groupSelectors[groupIndex];
        } else {
            groupRemaining += 1;
        }
    }

    if constexpr (Flat) mtfFromFlat(s, &flat);

    // Give back the whole bytes not used.
    in -= count >> 3;
    count &= 7;
    s->inputBits = count == 0 ? 0 : static_cast<uint32_t>(window >> (64 - count));
    s->inputBitCount = count;
    const uint32_t taken = static_cast<uint32_t>(in - inStart);
    strm->inPtr = const_cast<char *>(reinterpret_cast<const char *>(in));
    strm->inAvail -= taken;
    addToTotal(strm->inTotalLo, strm->inTotalHi, taken);

    s->groupIndex = groupIndex;
    s->groupRemaining = groupRemaining;
    s->groupTable = groupTable;
    s->groupMinLength = s->minCodeLength[groupTable];
    s->blockLength = static_cast<int32_t>(out - vector);
    const bool inRun = run != 0;
    if (inRun) {
        s->runTotal = static_cast<int32_t>(run) - 1;
        s->runWeight = static_cast<int32_t>(weight);
    }
    return inRun ? DEC_RUN_CODE : DEC_NEXT_CODE;
}

}  // namespace
}  // namespace qx
