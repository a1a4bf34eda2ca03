// mtf_decode.h - the decoder's move-to-front list of dense byte indices.
//
// The 256-entry list is kept as 16 segments of 16 entries inside a
// 4096-byte array.  Moving position n to the front shifts at most 15
// entries inside n's segment and then one entry per segment below it,
// instead of up to 255 entries.  Segment 0 creeps toward the start of the
// array; when it reaches index 0 the segments are packed back to the top.
// The result is always that of a plain 256-entry move-to-front list.
//
// The symbol fast path, which runs for thousands of symbols at a time, can
// instead take the list into a flat 256-byte form (FlatMtf) and give it
// back afterwards packed to the top.  There a move is a few wide, branch-
// free steps over 16-byte chunks and no per-entry work: on random-like
// data positions are large (about 128 on average), where the segmented
// move walks every segment below n entry by entry.
#ifndef QXPACK_MTF_DECODE_H
#define QXPACK_MTF_DECODE_H

#include "decompress_internal.h"

#include <cstring>

#include "../core/bit_ops.h"
#include "../core/vector_path.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QX_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace qx {

// The list 0, 1, ..., 255 packed against the top of mtfList.
inline void mtfReset(DecoderState *s) {
    int32_t k = MTF_LIST_SIZE - 1;
    for (int32_t seg = MTF_SEGMENT_COUNT - 1; seg >= 0; --seg) {
        for (int32_t e = MTF_SEGMENT_LENGTH - 1; e >= 0; --e) {
            s->mtfList[k--] = static_cast<uint8_t>(seg * MTF_SEGMENT_LENGTH + e);
        }
        s->mtfSegmentStart[seg] = k + 1;
    }
}

// Dense index at the front of the list.
inline uint8_t mtfFront(const DecoderState *s) { return s->mtfList[s->mtfSegmentStart[0]]; }

// Within the 16 entries at `segment`, moves entries 0..count-1 up by one
// place (entry 0 keeps its old value).  A segment always lies inside
// mtfList, so the 16-byte access stays in bounds.
inline void mtfShiftUp(uint8_t *segment, int32_t count) {
#if defined(__SSE2__)
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i *>(segment));
    const __m128i shifted = _mm_slli_si128(old, 1);
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    // Entries 1..count take their lower neighbour; the others stay.
    const __m128i take = _mm_and_si128(_mm_cmpgt_epi8(index, _mm_setzero_si128()),
                                       _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(count + 1))));
    const __m128i merged = _mm_or_si128(_mm_and_si128(take, shifted), _mm_andnot_si128(take, old));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(segment), merged);
#else
    for (int32_t i = count; i > 0; --i) segment[i] = segment[i - 1];
#endif
}

// Moves logical position n (1..255) to the front and returns its entry.
inline uint8_t mtfMoveToFront(DecoderState *s, int32_t n) {
    uint8_t *list = s->mtfList;
    int32_t *start = s->mtfSegmentStart;
    if (n < MTF_SEGMENT_LENGTH) {
        int32_t p = start[0];
        uint8_t v = list[p + n];
        mtfShiftUp(list + p, n);
        list[p] = v;
        return v;
    }
    int32_t seg = n / MTF_SEGMENT_LENGTH;
    int32_t off = n % MTF_SEGMENT_LENGTH;
    uint8_t v = list[start[seg] + off];
    mtfShiftUp(list + start[seg], off);
    start[seg] += 1;
    for (; seg > 0; --seg) {
        start[seg] -= 1;
        list[start[seg]] = list[start[seg - 1] + MTF_SEGMENT_LENGTH - 1];
    }
    start[0] -= 1;
    list[start[0]] = v;
    if (start[0] == 0) {
        // Pack to the top; copying from the top segment down never
        // overwrites an entry before it has been copied.
        int32_t k = MTF_LIST_SIZE - 1;
        for (int32_t sg = MTF_SEGMENT_COUNT - 1; sg >= 0; --sg) {
            for (int32_t e = MTF_SEGMENT_LENGTH - 1; e >= 0; --e) {
                list[k--] = list[start[sg] + e];
            }
            start[sg] = k + 1;
        }
    }
    return v;
}

// The list as 256 plain bytes, position p at list[p], with slack in front
// (the list starts on a 32-byte boundary).
struct FlatMtf {
    alignas(32) uint8_t slack[32];
    uint8_t list[256];
};

inline void mtfToFlat(const DecoderState *s, FlatMtf *f) {
    std::memset(f->slack, 0, sizeof f->slack);
    for (int32_t seg = 0; seg < MTF_SEGMENT_COUNT; ++seg) {
        std::memcpy(f->list + seg * MTF_SEGMENT_LENGTH, s->mtfList + s->mtfSegmentStart[seg],
                    MTF_SEGMENT_LENGTH);
    }
}

// Back into the segment form, packed against the top of mtfList.
inline void mtfFromFlat(DecoderState *s, const FlatMtf *f) {
    constexpr int32_t top = MTF_LIST_SIZE - MTF_SEGMENT_COUNT * MTF_SEGMENT_LENGTH;
    std::memcpy(s->mtfList + top, f->list, sizeof f->list);
    for (int32_t seg = 0; seg < MTF_SEGMENT_COUNT; ++seg) s->mtfSegmentStart[seg] = top + seg * MTF_SEGMENT_LENGTH;
}

// Moving position n (0..255; 0 changes nothing) of the flat list to the
// front, in three forms that give the same list: plain bytes, 16-byte and
// 32-byte vectors.  Every entry at a position up to n takes the one below
// it, the others stay.  The vector forms load every chunk once, aligned,
// and build its shifted copy in registers from it and the chunk below: a
// load one byte lower would span two earlier stores and wait for both to
// reach the cache.  A near position (n < 16) touches the first 16 bytes
// only.  A far one rewrites every chunk, each lane picking old or shifted
// by its position: on random-like data n is spread evenly, and a loop that
// stops at n's chunk would mispredict its exit on nearly every move, which
// costs more than the chunks above n.
inline uint8_t mtfFlatMovePlain(FlatMtf *f, int32_t n) {
    uint8_t *list = f->list;
    const uint8_t v = list[n];
    std::memmove(list + 1, list, static_cast<size_t>(n));
    list[0] = v;
    return v;
}

#if defined(__SSE2__)
// kFlatTables.lanesUpTo[k]: byte lanes 0..k set, the rest clear.
// kFlatTables.position: the positions 0..255 biased by 0x80, so that
// signed byte compares order them.
struct FlatTables {
    alignas(32) uint8_t lanesUpTo[16][16];
    alignas(32) int8_t position[256];
};
constexpr FlatTables makeFlatTables() {
    FlatTables t{};
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i) t.lanesUpTo[k][i] = i <= k ? 0xFF : 0x00;
    }
    for (int p = 0; p < 256; ++p) t.position[p] = static_cast<int8_t>(p ^ 0x80);
    return t;
}
alignas(32) inline constexpr FlatTables kFlatTables = makeFlatTables();

// The first 16 bytes for a near move: lanes up to n take the lane below,
// lane 0 the moved entry.
#define QX_MTF_NEAR_MOVE(list, n, v)                                                                        \
    do {                                                                                                     \
        const __m128i take_ = _mm_load_si128(reinterpret_cast<const __m128i *>(kFlatTables.lanesUpTo[n])); \
        const __m128i here_ = _mm_load_si128(reinterpret_cast<const __m128i *>(list));                       \
        const __m128i shifted_ = _mm_or_si128(_mm_slli_si128(here_, 1), _mm_cvtsi32_si128(v));              \
        _mm_store_si128(reinterpret_cast<__m128i *>(list),                                                   \
                        _mm_xor_si128(here_, _mm_and_si128(take_, _mm_xor_si128(shifted_, here_))));         \
    } while (0)

inline uint8_t mtfFlatMoveSse2(FlatMtf *f, int32_t n) {
    uint8_t *list = f->list;
    const uint8_t v = list[n];
    if (n < 16) {
        QX_MTF_NEAR_MOVE(list, n, v);
        return v;
    }
    const __m128i key = _mm_set1_epi8(static_cast<char>(n ^ 0x80));
    __m128i upper = _mm_load_si128(reinterpret_cast<const __m128i *>(list + 240));
    for (int32_t c = 15; c >= 0; --c) {
        const __m128i lower = c > 0 ? _mm_load_si128(reinterpret_cast<const __m128i *>(list + 16 * c - 16))
                                    : _mm_slli_si128(_mm_cvtsi32_si128(v), 15);
        const __m128i shifted = _mm_or_si128(_mm_slli_si128(upper, 1), _mm_srli_si128(lower, 15));
        const __m128i position = _mm_load_si128(reinterpret_cast<const __m128i *>(kFlatTables.position + 16 * c));
        // keep: lanes past n; there the old byte stays.
        const __m128i keep = _mm_cmpgt_epi8(position, key);
        _mm_store_si128(reinterpret_cast<__m128i *>(list + 16 * c),
                        _mm_xor_si128(shifted, _mm_and_si128(keep, _mm_xor_si128(upper, shifted))));
        upper = lower;
    }
    return v;
}

#if defined(QX_HAVE_AVX2_PATH)
// The same with 32-byte chunks: the shifted copy of a chunk takes its
// lower half's top byte from the chunk below, through a lane permute.
QX_TARGET_AVX2 inline uint8_t mtfFlatMoveAvx2(FlatMtf *f, int32_t n) {
    uint8_t *list = f->list;
    const uint8_t v = list[n];
    if (n < 16) {
        QX_MTF_NEAR_MOVE(list, n, v);
        return v;
    }
    const __m256i key = _mm256_set1_epi8(static_cast<char>(n ^ 0x80));
    __m256i upper = _mm256_load_si256(reinterpret_cast<const __m256i *>(list + 224));
    for (int32_t c = 7; c >= 0; --c) {
        const __m256i lower =
            c > 0 ? _mm256_load_si256(reinterpret_cast<const __m256i *>(list + 32 * c - 32))
                  : _mm256_castsi128_si256(_mm_setzero_si128());
        // Low half: the chunk below's top half; high half: this chunk's low half.
        __m256i carry = _mm256_permute2x128_si256(upper, lower, 0x03);
        if (c == 0) carry = _mm256_permute2x128_si256(upper, _mm256_castsi128_si256(_mm_slli_si128(_mm_cvtsi32_si128(v), 15)), 0x02);
        const __m256i shifted = _mm256_alignr_epi8(upper, carry, 15);
        const __m256i position = _mm256_load_si256(reinterpret_cast<const __m256i *>(kFlatTables.position + 32 * c));
        const __m256i keep = _mm256_cmpgt_epi8(position, key);
        _mm256_store_si256(reinterpret_cast<__m256i *>(list + 32 * c),
                           _mm256_blendv_epi8(shifted, upper, keep));
        upper = lower;
    }
    return v;
}
#endif
#endif

}  // namespace qx

#endif
