// mtf_decode.h - the decoder's move-to-front list of dense byte indices.
//
// The 256-entry list is kept as 16 segments of 16 entries inside a
// 4096-byte array.  Moving position n to the front shifts at most 15
// entries inside n's segment and then one entry per segment below it,
// instead of up to 255 entries.  Segment 0 creeps toward the start of the
// array; when it reaches index 0 the segments are packed back to the top.
// The result is always that of a plain 256-entry move-to-front list.
#ifndef QXPACK_MTF_DECODE_H
#define QXPACK_MTF_DECODE_H

#include "decompress_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

}  // namespace qx

#endif
