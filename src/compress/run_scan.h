// run_scan.h - finds where four equal bytes begin, the only place where
// the run-length form of a stretch of bytes differs from the bytes, and
// how far a run goes on.
//
// Both the run-length stage (takeInput) and the block CRC (which reads the
// run headers back) spend most of their time between such places, so the
// search looks at sixteen positions per step (SSE2, or two eight-byte words
// elsewhere), comparing each byte with the three after it.
#ifndef QXPACK_RUN_SCAN_H
#define QXPACK_RUN_SCAN_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qx {

// The first q in [from, limit) with p[q] == p[q+1] == p[q+2] == p[q+3], or
// limit when there is none.  p[0 .. limit+2] must be readable.
inline size_t findFourEqual(const uint8_t *p, size_t from, size_t limit) {
    size_t q = from;
#ifdef __SSE2__
    for (; q + 16 <= limit; q += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + q));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + q + 1));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + q + 2));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + q + 3));
        const __m128i all = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(a, b), _mm_cmpeq_epi8(a, c)),
                                          _mm_cmpeq_epi8(a, d));
        const auto mask = static_cast<uint32_t>(_mm_movemask_epi8(all));
        if (mask != 0) return q + static_cast<size_t>(std::countr_zero(mask));
    }
#else
    // Exact per-byte equality flags (no borrow between bytes), eight at a time.
    auto equalBytes = [](uint64_t x, uint64_t y) {
        const uint64_t v = x ^ y;
        const uint64_t low = 0x7F7F7F7F7F7F7F7Full;
        return ~(((v & low) + low) | v | low);
    };
    for (; q + 8 <= limit; q += 8) {
        uint64_t a, b, c, d;
        std::memcpy(&a, p + q, 8);
        std::memcpy(&b, p + q + 1, 8);
        std::memcpy(&c, p + q + 2, 8);
        std::memcpy(&d, p + q + 3, 8);
        const uint64_t all = equalBytes(a, b) & equalBytes(a, c) & equalBytes(a, d);
        if (all != 0) {
            // Byte k of the words is position q + k on little-endian
            // machines and position q + 7 - k on big-endian ones.
            const int k = std::endian::native == std::endian::little ? std::countr_zero(all) >> 3
                                                                      : std::countl_zero(all) >> 3;
            return q + static_cast<size_t>(k);
        }
    }
#endif
    for (; q < limit; ++q) {
        if (p[q] == p[q + 1] && p[q] == p[q + 2] && p[q] == p[q + 3]) return q;
    }
    return limit;
}

// How many of p[0 .. limit) equal b, counted from p[0] up to the first
// other byte (limit >= 1 and p[0] == b are the caller's case: a run goes
// on).  Eight bytes per step.
inline size_t equalBytesAhead(const uint8_t *p, uint8_t b, size_t limit) {
    const uint64_t all = 0x0101010101010101ull * b;
    size_t k = 0;
    for (; k + 8 <= limit; k += 8) {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        w ^= all;
        if (w != 0) {
            const int z = std::endian::native == std::endian::little ? std::countr_zero(w) : std::countl_zero(w);
            return k + static_cast<size_t>(z >> 3);
        }
    }
    while (k < limit && p[k] == b) ++k;
    return k;
}

}  // namespace qx

#endif
