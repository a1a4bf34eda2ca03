// block_search.h - finding the 48-bit block and end signatures at any bit
// position of a byte buffer.
//
// Blocks are not byte-aligned, so a signature may start at any of the
// eight bit positions of a byte.  Whatever the shift, the second and third
// bytes the signature touches are wholly inside it, so a table indexed by
// those two bytes names the (signature, shift) pairs that could start one
// byte earlier; only those are compared in full.  Random data hits the
// table about once per 4000 bytes, so the scan costs one 16-bit load and
// one table load per byte.
#ifndef QXPACK_MT_BLOCK_SEARCH_H
#define QXPACK_MT_BLOCK_SEARCH_H

#include <cstddef>
#include <cstdint>

namespace qx::mt {

enum class SignatureKind : uint8_t { Block, End };

struct SignatureHit {
    uint64_t bit;  // bit offset from the start of the scanned bytes
    SignatureKind kind;
};

// The first signature that starts in bytes [0, count) of p at a bit offset
// of at least firstBit (0..7 within byte 0).  Reads p[0 .. count + 5]: the
// caller guarantees that those bytes exist.  False when there is none.
bool findSignature(const uint8_t *p, size_t count, unsigned firstBit, SignatureHit &hit);

}  // namespace qx::mt

#endif
