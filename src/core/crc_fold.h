// crc_fold.h - the stream CRC over a long span, by carry-less multiplication
// where the processor has it, else eight bytes per step (crc_slices.h).
//
// The span is taken sixteen bytes at a time as a polynomial of degree
// below 128 (first byte highest).  Folding a chunk H x^64 + L into the
// next one replaces it by H * (x^192 mod P) + L * (x^128 mod P), two
// carry-less products of at most 96 bits, which leaves the remainder
// modulo P unchanged; the running CRC enters as the top 32 bits of the
// first chunk.  What is left after the last whole chunk is sixteen bytes
// whose CRC from a zero register is the CRC of everything folded; the
// table steps finish those and the tail.  The result equals crcAddSpan's
// for any length and alignment, in every form (vector_path.h).
#ifndef QXPACK_CRC_FOLD_H
#define QXPACK_CRC_FOLD_H

#include <cstddef>
#include <cstdint>

namespace qx {

uint32_t crcAddSpanFolded(uint32_t crc, const uint8_t *p, size_t n);

}  // namespace qx

#endif
