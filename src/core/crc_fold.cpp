// crc_fold.cpp - the folding CRC of crc_fold.h and its choice of form.
#include "crc_fold.h"

#include "crc_internal.h"
#include "crc_slices.h"
#include "vector_path.h"

#if defined(QX_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace qx {
namespace {

// x^e mod P, as the 32 coefficients below x^32.
constexpr uint32_t powerModP(int e) {
    uint32_t r = 1;
    for (int i = 0; i < e; ++i) r = (r & 0x80000000u) ? (r << 1) ^ CRC_POLYNOMIAL : r << 1;
    return r;
}

// Below this many bytes the table steps are as fast.
constexpr size_t kFoldMinBytes = 64;

#if defined(QX_HAVE_AVX2_PATH)
QX_TARGET_AVX2 uint32_t crcFoldClmul(uint32_t crc, const uint8_t *p, size_t n) {
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m128i k = _mm_set_epi64x(static_cast<long long>(powerModP(192)), static_cast<long long>(powerModP(128)));
    __m128i x = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
    x = _mm_xor_si128(x, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(crc)), 12));
    p += 16;
    n -= 16;
    if (n >= 112) {
        // Four registers, each folded over the 64 bytes that follow it, so
        // that four carry-less multiplications overlap; then folded into
        // one, 16 bytes at a time.
        const __m128i k4 = _mm_set_epi64x(static_cast<long long>(powerModP(576)), static_cast<long long>(powerModP(512)));
        __m128i y[4] = {x};
        for (int i = 1; i < 4; ++i) {
            y[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
            p += 16;
            n -= 16;
        }
        while (n >= 64) {
            for (int i = 0; i < 4; ++i) {
                const __m128i next = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), reverse);
                y[i] = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(y[i], k4, 0x11), _mm_clmulepi64_si128(y[i], k4, 0x00)), next);
            }
            p += 64;
            n -= 64;
        }
        x = y[0];
        for (int i = 1; i < 4; ++i) {
            x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), y[i]);
        }
    }
    while (n >= 16) {
        const __m128i next = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), reverse);
        x = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00)), next);
        p += 16;
        n -= 16;
    }
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(rest), _mm_shuffle_epi8(x, reverse));
    return crcAddSpan(crcAddSpan(0, rest, 16), p, n);
}
#endif

}  // namespace

uint32_t crcAddSpanFolded(uint32_t crc, const uint8_t *p, size_t n) {
#if defined(QX_HAVE_AVX2_PATH)
    if (n >= kFoldMinBytes && vectorPath() == VectorPath::Avx2) return crcFoldClmul(crc, p, n);
#endif
    return crcAddSpan(crc, p, n);
}

}  // namespace qx
