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
//     It stops early, too, when the vector has less room than the
//     pending run plus seventeen entries (the loop writes run copies
//     sixteen at a time); the parser then finishes the block.
//   - It refills the lookahead with one eight-byte load per symbol (near
//     the end of the input a byte at a time) and, when it returns, gives
//     back the whole bytes it has not used: afterwards at most 7 bits are
//     buffered, exactly as after the parser's own fields.
//
// The loop itself is in decode_fast_loop.h, compiled here once per
// instruction-set form: plain bytes, SSE2 and AVX2 with BMI2, which
// differ in the move-to-front step and in the shifts the compiler may
// use.  The form the processor supports best runs (vector_path.h).
#include "decompress_internal.h"
#include "mtf_decode.h"

#include "../core/bit_ops.h"

#include <cstring>

namespace qx {
namespace {

// Input at hand below which the move-to-front list stays in its segment
// form: taking it flat and back costs about as much as a few dozen moves.
constexpr uint32_t FLAT_LIST_MIN_INPUT = 256;

}  // namespace
}  // namespace qx

#define QX_FAST_LOOP_NAME fastLoopPlain
#define QX_FAST_LOOP_ATTRIBUTES
#define QX_FAST_LOOP_MTF_MOVE mtfFlatMovePlain
#include "decode_fast_loop.h"
#undef QX_FAST_LOOP_NAME
#undef QX_FAST_LOOP_ATTRIBUTES
#undef QX_FAST_LOOP_MTF_MOVE

#if defined(__SSE2__)
#define QX_FAST_LOOP_NAME fastLoopSse2
#define QX_FAST_LOOP_ATTRIBUTES
#define QX_FAST_LOOP_MTF_MOVE mtfFlatMoveSse2
#include "decode_fast_loop.h"
#undef QX_FAST_LOOP_NAME
#undef QX_FAST_LOOP_ATTRIBUTES
#undef QX_FAST_LOOP_MTF_MOVE
#endif

#if defined(QX_HAVE_AVX2_PATH)
#define QX_FAST_LOOP_NAME fastLoopAvx2
#define QX_FAST_LOOP_ATTRIBUTES QX_TARGET_AVX2
#define QX_FAST_LOOP_MTF_MOVE mtfFlatMoveAvx2
#include "decode_fast_loop.h"
#undef QX_FAST_LOOP_NAME
#undef QX_FAST_LOOP_ATTRIBUTES
#undef QX_FAST_LOOP_MTF_MOVE
#endif

namespace qx {
namespace {

template <typename Entry, bool Flat>
int32_t fastLoop(DecoderState *s, int32_t context, Entry *vector) {
    switch (vectorPath()) {
#if defined(QX_HAVE_AVX2_PATH)
    case VectorPath::Avx2:
        return fastLoopAvx2<Entry, Flat>(s, context, vector);
#endif
#if defined(__SSE2__)
    case VectorPath::Sse2:
        return fastLoopSse2<Entry, Flat>(s, context, vector);
#endif
    default:
        return fastLoopPlain<Entry, Flat>(s, context, vector);
    }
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
