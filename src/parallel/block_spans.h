/*
 * block_spans.h - two calls of the block index that the Python package
 * links from the static engine library: they are not exported from the
 * shared library and are not part of qxpack_mt.h.
 *
 * A reader that splits one file among processes can plan from the block
 * and trailer signatures alone (findSignatures: no block is parsed, so
 * the search costs a table look-up per byte) and leave it to whoever
 * decodes a block to prove that it ends where the plan says the next mark
 * begins (decodeSpans).  A plan built from a chance signature inside
 * a block's data then fails at decoding with a status, never with other
 * bytes.  C-compatible (C and C++ see the same table).
 */
#ifndef QXPACK_MT_BLOCK_SPANS_H
#define QXPACK_MT_BLOCK_SPANS_H

#include "qxpack_mt.h"

/*
 * The two calls, through one table of function pointers: the static
 * library keeps every global name it defines in namespace qx, so that
 * linking it cannot clash with a program's names, and a C caller reaches
 * the table under its C++ name.
 */
typedef struct QxSpanCalls {
    /*
     * The block and trailer signatures that start in bits [firstBit, lastBit)
     * of data[0, length), in bit order, each with the 32-bit field that
     * follows it (a block's CRC, a trailer's combined CRC).  A mark's endBit
     * is the first bit after that field and its length is 0; a signature
     * whose field runs past the data is left out.  Up to `capacity` marks
     * are filled; *count receives the number found, which may be larger
     * (then QX_OUTBUFF_FULL).  QX_OK or QX_PARAM_ERROR.  Allocates nothing.
     */
    int (*findSignatures)(const char *data, unsigned long long length,
                          unsigned long long firstBit, unsigned long long lastBit,
                          QxBlockMark *marks, unsigned long long capacity,
                          unsigned long long *count);
    /*
     * Decodes the blocks of `spans` (offsets in bits from the start of
     * data, each decoded as a block of its own span's level) one after the
     * other into out[0, outCapacity); spans of the same stream must follow
     * one another (each starting where the one before it ends, at its
     * level).  Each block must start at its span's startBit, carry the
     * span's blockCRC, decode to bytes of that CRC and end exactly at its
     * span's endBit.  *blocksDone receives the number of blocks written
     * whole and *outLength their bytes.  Returns QX_OK; QX_OUTBUFF_FULL
     * when block *blocksDone does not fit in what is left of out (call
     * again from that block with more space); QX_PARAM_ERROR (null
     * pointers, a span outside data or of no level 1..9, spans of a stream
     * that do not follow on); QX_MEM_ERROR; or, for block *blocksDone,
     * QX_DATA_ERROR: its bits are not a good block or it ends elsewhere;
     * then *endBit receives the bit after it when it decoded whole and
     * well (so it is the span's end that is wrong), else ~0.
     */
    int (*decodeSpans)(const char *data, unsigned long long length,
                       const QxBlockSpan *spans, unsigned long long spanCount,
                       char *out, unsigned long long outCapacity,
                       unsigned long long *blocksDone, unsigned long long *outLength,
                       unsigned long long *endBit);
} QxSpanCalls;

#ifdef __cplusplus
namespace qx::mt {
extern const QxSpanCalls spanCalls;
}  // namespace qx::mt
#elif defined(__GNUC__)
/* qx::mt::spanCalls under the name the C++ compiler gives it. */
extern const QxSpanCalls qx_mt_span_calls __asm__("_ZN2qx2mt9spanCallsE");
#else
#error "block_spans.h: a C caller needs GCC or Clang (the table's C++ name)"
#endif

#endif
