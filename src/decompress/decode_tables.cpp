// decode_tables.cpp - decode arrays for one canonical prefix code, built
// from its code lengths alone.
//
// buildDecodeTables produces, per code length L, the largest code value of
// length L (limit) and the offset that turns an L-bit code into its rank in
// code order (base), plus the symbols in code order.  The parser reads a
// code from the shortest length upward, one comparison per bit.  The
// lengths come from the stream and need not form a complete code: bit
// strings that match nothing simply never pass a limit test, and every rank
// that does pass lies below the alphabet size, so no completeness check is
// needed for memory safety.
//
// buildFastLookup precomputes that same walk for every 10-bit lookahead
// pattern, so the fast symbol path resolves short codes with one table read
// and stays bit-for-bit equivalent to the walk.  One symbol (the block's
// end) gets a stop mark instead, so that the fast path meets it among its
// rare cases and needs no test for it on every symbol.
#include "decompress_internal.h"

namespace qx {

void buildDecodeTables(int32_t *limit, int32_t *base, int32_t *symbols, const uint8_t *lengths,
                       int32_t minLen, int32_t maxLen, int32_t alphabetSize) {
    // Symbols in code order: by length, then by symbol value.
    int32_t k = 0;
    for (int32_t len = minLen; len <= maxLen; ++len) {
        for (int32_t sym = 0; sym < alphabetSize; ++sym) {
            if (lengths[sym] == len) symbols[k++] = sym;
        }
    }

    // base[L] = number of symbols shorter than L.
    for (int32_t i = 0; i < CODE_LENGTH_SLOTS; ++i) base[i] = 0;
    for (int32_t sym = 0; sym < alphabetSize; ++sym) base[lengths[sym] + 1] += 1;
    for (int32_t i = 1; i < CODE_LENGTH_SLOTS; ++i) base[i] += base[i - 1];

    // limit[L] = last code value of length L.
    for (int32_t i = 0; i < CODE_LENGTH_SLOTS; ++i) limit[i] = 0;
    int32_t vec = 0;
    for (int32_t len = minLen; len <= maxLen; ++len) {
        vec += base[len + 1] - base[len];
        limit[len] = vec - 1;
        vec <<= 1;
    }

    // base[L] = first code of length L minus the symbols shorter than L.
    for (int32_t len = minLen + 1; len <= maxLen; ++len) {
        base[len] = ((limit[len - 1] + 1) << 1) - base[len];
    }
}

void buildFastLookup(uint16_t *lookup, const int32_t *limit, const int32_t *base,
                     const int32_t *symbols, int32_t minLen, int32_t slowSymbol) {
    constexpr int32_t bits = FAST_LOOKUP_BITS;
    for (int32_t pattern = 0; pattern < (1 << bits); ++pattern) {
        uint16_t entry = 0;  // no code ends within the lookahead
        for (int32_t len = minLen; len <= bits; ++len) {
            int32_t value = pattern >> (bits - len);
            if (value <= limit[len]) {
                int32_t rank = value - base[len];
                if (rank < 0 || rank >= MAX_ALPHABET) {
                    entry = FAST_LOOKUP_REJECT;
                } else if (symbols[rank] == slowSymbol) {
                    entry = FAST_LOOKUP_STOP;
                } else {
                    entry = static_cast<uint16_t>((symbols[rank] << 5) | len);
                }
                break;
            }
        }
        lookup[pattern] = entry;
    }
}

}  // namespace qx
