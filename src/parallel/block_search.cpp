// block_search.cpp - the two-byte prefilter table and the scan of
// block_search.h.
//
// Table entry (b1 << 8 | b2) has bit 2k + kind set when a signature of that
// kind starting at bit k of some byte j puts b1 and b2 into bytes j + 1 and
// j + 2.  For every shift those two bytes lie wholly inside the 48 bits, so
// no signature can be missed; a hit is then confirmed on the seven bytes
// j .. j + 6 read as one big-endian value.
//
// The AVX2 form finds the same candidates 32 bytes at a time: for each
// kind, bit k of a lane's mask says that bytes j + 1 and j + 2 are the two
// bytes a signature at shift k puts there, each byte compared through a
// pair of 16-entry nibble tables (bit k is set in the low-nibble and the
// high-nibble entry of that one byte value, so their AND is exact).  A
// lane with any bit set goes to the scalar confirmation, so both forms
// report the same first signature.  The caller's thread of the parallel
// decoder scans every compressed byte this way, which would otherwise be
// serial work the workers wait on.
#include "parallel/block_search.h"

#include "core/format_internal.h"
#include "core/vector_path.h"

#include <array>

#if defined(QX_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace qx::mt {
namespace {

constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;

constexpr uint64_t signatureValue(const uint8_t (&bytes)[6]) {
    uint64_t v = 0;
    for (uint8_t b : bytes) v = (v << 8) | b;
    return v;
}

constexpr uint64_t kSignatures[2] = {signatureValue(BLOCK_SIGNATURE), signatureValue(END_SIGNATURE)};

// Bytes j + 1 and j + 2 of a signature of `kind` at bit k of byte j, as
// (byte j + 1) << 8 | byte j + 2.
constexpr unsigned signaturePair(unsigned kind, unsigned k) {
    // The signature at bit k of byte j, within the 56 bits of bytes j .. j + 6.
    const uint64_t v56 = kSignatures[kind] << (8 - k);
    return static_cast<unsigned>((v56 >> 32) & 0xFFFFu);
}

constexpr std::array<uint16_t, 65536> makeTable() {
    std::array<uint16_t, 65536> t{};
    for (unsigned kind = 0; kind < 2; ++kind) {
        for (unsigned k = 0; k < 8; ++k) {
            const unsigned pair = signaturePair(kind, k);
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

// The signatures whose two-byte prefilter matched at byte j (mask m, bits
// 2k + kind), confirmed on the seven bytes from j: true with the first.
bool confirmAt(const uint8_t *p, size_t j, unsigned m, SignatureHit &hit) {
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
    return false;
}

// The scalar scan of bytes [from, count).
bool findFrom(const uint8_t *p, size_t from, size_t count, unsigned firstBit, SignatureHit &hit) {
    for (size_t j = from; j < count; ++j) {
        unsigned m = kPairTable[(static_cast<unsigned>(p[j + 1]) << 8) | p[j + 2]];
        if (m == 0) [[likely]] continue;
        if (j == 0) m &= ~((1u << (2 * firstBit)) - 1u);
        if (confirmAt(p, j, m, hit)) return true;
    }
    return false;
}

#if defined(QX_HAVE_AVX2_PATH)

// Nibble tables for one byte position of one kind: bit k of
// low[n] & high[h] is set when n and h are the nibbles of the byte a
// signature at shift k puts there.  `second` picks byte j + 2, else j + 1.
struct NibbleTables {
    uint8_t low[16];
    uint8_t high[16];
};

constexpr NibbleTables makeNibbles(unsigned kind, bool second) {
    NibbleTables t{};
    for (unsigned k = 0; k < 8; ++k) {
        const unsigned pair = signaturePair(kind, k);
        const unsigned b = second ? pair & 0xFFu : pair >> 8;
        t.low[b & 15u] = static_cast<uint8_t>(t.low[b & 15u] | (1u << k));
        t.high[b >> 4] = static_cast<uint8_t>(t.high[b >> 4] | (1u << k));
    }
    return t;
}

constexpr NibbleTables kNibbles[2][2] = {{makeNibbles(0, false), makeNibbles(0, true)},
                                         {makeNibbles(1, false), makeNibbles(1, true)}};

QX_TARGET_AVX2 inline __m256i broadcast16(const uint8_t (&t)[16]) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t)));
}

QX_TARGET_AVX2 bool findSignatureAvx2(const uint8_t *p, size_t count, unsigned firstBit, SignatureHit &hit) {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    __m256i low[2][2], high[2][2];
    for (int kind = 0; kind < 2; ++kind) {
        for (int at = 0; at < 2; ++at) {
            low[kind][at] = broadcast16(kNibbles[kind][at].low);
            high[kind][at] = broadcast16(kNibbles[kind][at].high);
        }
    }
    size_t j = 0;
    // Lanes j .. j + 31 read bytes j + 1 .. j + 33, inside p[0 .. count + 5].
    for (; j + 32 <= count; j += 32) {
        __m256i byteAt[2], lo[2], hi[2];
        byteAt[0] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + j + 1));
        byteAt[1] = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + j + 2));
        for (int at = 0; at < 2; ++at) {
            lo[at] = _mm256_and_si256(byteAt[at], nibble);
            hi[at] = _mm256_and_si256(_mm256_srli_epi16(byteAt[at], 4), nibble);
        }
        __m256i any = zero;
        for (int kind = 0; kind < 2; ++kind) {
            const __m256i first = _mm256_and_si256(_mm256_shuffle_epi8(low[kind][0], lo[0]),
                                                   _mm256_shuffle_epi8(high[kind][0], hi[0]));
            const __m256i second = _mm256_and_si256(_mm256_shuffle_epi8(low[kind][1], lo[1]),
                                                    _mm256_shuffle_epi8(high[kind][1], hi[1]));
            any = _mm256_or_si256(any, _mm256_and_si256(first, second));
        }
        uint32_t lanes = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, zero)));
        while (lanes != 0) [[unlikely]] {
            const size_t at = j + static_cast<unsigned>(__builtin_ctz(lanes));
            lanes &= lanes - 1;
            unsigned m = kPairTable[(static_cast<unsigned>(p[at + 1]) << 8) | p[at + 2]];
            if (at == 0) m &= ~((1u << (2 * firstBit)) - 1u);
            if (confirmAt(p, at, m, hit)) return true;
        }
    }
    return findFrom(p, j, count, firstBit, hit);
}

#endif

}  // namespace

bool findSignature(const uint8_t *p, size_t count, unsigned firstBit, SignatureHit &hit) {
#if defined(QX_HAVE_AVX2_PATH)
    if (vectorPath() == VectorPath::Avx2) return findSignatureAvx2(p, count, firstBit, hit);
#endif
    return findFrom(p, 0, count, firstBit, hit);
}

}  // namespace qx::mt
