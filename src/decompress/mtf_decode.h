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

// The list as 256 plain bytes, position p at list[p], with a byte of slack
// in front for the one-lower loads of the move.
struct FlatMtf {
    alignas(16) uint8_t slack[16];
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

#if defined(__SSE2__)
// kFlatTables.lanesUpTo[k]: byte lanes 0..k set, the rest clear.
// kFlatTables.position[c]: the positions of chunk c's lanes, biased by 0x80
// so that signed byte compares order positions 0..255.
struct FlatTables {
    alignas(16) uint8_t lanesUpTo[16][16];
    alignas(16) int8_t position[16][16];
};
constexpr FlatTables makeFlatTables() {
    FlatTables t{};
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i) {
            t.lanesUpTo[k][i] = i <= k ? 0xFF : 0x00;
            t.position[k][i] = static_cast<int8_t>((16 * k + i) ^ 0x80);
        }
    }
    return t;
}
alignas(16) inline constexpr FlatTables kFlatTables = makeFlatTables();
#endif

// Moves position n (1..255) of the flat list to the front and returns its
// entry.  Every entry at a position up to n takes the one below it (the
// 16-byte load one byte lower), the others stay; going downwards, each load
// still sees the old bytes below the chunk just stored.  A near position
// (n < 16) touches chunk 0 only.  A far one rewrites all 16 chunks, each
// lane picking old or shifted by its position: on random-like data n is
// spread evenly, and a loop that stops at n's chunk would mispredict its
// exit on nearly every move, which costs more than the chunks above n.
inline uint8_t mtfFlatMoveToFront(FlatMtf *f, int32_t n) {
    uint8_t *list = f->list;
    const uint8_t v = list[n];
#if defined(__SSE2__)
    if (n < 16) {
        const __m128i take = _mm_load_si128(reinterpret_cast<const __m128i *>(kFlatTables.lanesUpTo[n]));
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list));
        const __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list - 1));
        const __m128i merged = _mm_or_si128(_mm_and_si128(take, shifted), _mm_andnot_si128(take, here));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(list), merged);
    } else {
        const __m128i key = _mm_set1_epi8(static_cast<char>(n ^ 0x80));
        for (int32_t c = 15; c >= 0; --c) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list + 16 * c));
            const __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list + 16 * c - 1));
            const __m128i position = _mm_load_si128(reinterpret_cast<const __m128i *>(kFlatTables.position[c]));
            // keep: lanes past n; there the old byte stays.
            const __m128i keep = _mm_cmpgt_epi8(position, key);
            const __m128i merged = _mm_xor_si128(shifted, _mm_and_si128(keep, _mm_xor_si128(here, shifted)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(list + 16 * c), merged);
        }
    }
#else
    std::memmove(list + 1, list, static_cast<size_t>(n));
#endif
    list[0] = v;
    return v;
}

}  // namespace qx

#endif
