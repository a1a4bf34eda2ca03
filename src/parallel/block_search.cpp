// block_search.cpp - the two-byte prefilter table and the scan of
// block_search.h.
//
// Table entry (b1 << 8 | b2) has bit 2k + kind set when a signature of that
// kind starting at bit k of some byte j puts b1 and b2 into bytes j + 1 and
// j + 2.  For every shift those two bytes lie wholly inside the 48 bits, so
// no signature can be missed; a hit is then confirmed on the seven bytes
// j .. j + 6 read as one big-endian value.
#include "parallel/block_search.h"

#include "core/format_internal.h"

#include <array>

namespace qx::mt {
namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

constexpr uint64_t signatureValue(const uint8_t (&bytes)[6]) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

constexpr uint64_t kSignatures[2] = {signatureValue(BLOCK_SIGNATURE), signatureValue(END_SIGNATURE)};

constexpr std::array<uint16_t, 65536> makeTable() {
    std::array<uint16_t, 65536> t{};
    for (unsigned kind = 0; kind < 2; ++kind) {
        for (unsigned k = 0; k < 8; ++k) {
            // The signature at bit k of byte j, within the 56 bits of bytes j .. j + 6.
            const uint64_t v56 = kSignatures[kind] << (8 - k);
            const unsigned pair = static_cast<unsigned>((v56 >> 32) & 0xFFFFu);
            t[pair] = static_cast<uint16_t>(t[pair] | (1u << (2 * k + kind)));
        }
    }
    return t;
}

constexpr std::array<uint16_t, 65536> kPairTable = makeTable();

inline uint64_t load56(const uint8_t *p) {
    uint64_t v = 0;
    for (int i = 0; i < 7; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

bool findSignature(const uint8_t *p, size_t count, unsigned firstBit, SignatureHit &hit) {
    for (size_t j = 0; j < count; ++j) {
        unsigned m = kPairTable[(static_cast<unsigned>(p[j + 1]) << 8) | p[j + 2]];
        if (m == 0) [[likely]] continue;
        if (j == 0) m &= ~((1u << (2 * firstBit)) - 1u);
        const uint64_t v56 = load56(p + j);
        while (m != 0) {
            const unsigned bit = static_cast<unsigned>(__builtin_ctz(m));
            m &= m - 1;
            const unsigned k = bit >> 1, kind = bit & 1u;
            if (((v56 >> (8 - k)) & kMask48) == kSignatures[kind]) {
                hit.bit = j * 8 + k;
                hit.kind = kind ? SignatureKind::End : SignatureKind::Block;
                return true;
            }
        }
    }
    return false;
}

}  // namespace qx::mt
