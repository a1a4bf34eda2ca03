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

// Calls visit(bit, kind) for each signature that starts in bits
// [firstBit, lastBit) of data[0, length), in bit order, as long as visit
// returns true.  A signature is seen only when the seven bytes from its
// first byte lie in the data.
template <class Visit>
void forEachSignature(const uint8_t *data, uint64_t length, uint64_t firstBit, uint64_t lastBit, Visit &&visit) {
    if (length < 7 || firstBit >= lastBit) return;
    const uint64_t scanEnd = (lastBit + 7) / 8 < length - 6 ? (lastBit + 7) / 8 : length - 6;
    uint64_t at = firstBit;
    while (at / 8 < scanEnd) {
        SignatureHit hit{};
        const uint64_t byte = at / 8;
        if (!findSignature(data + byte, static_cast<size_t>(scanEnd - byte), static_cast<unsigned>(at % 8), hit)) {
            return;
        }
        const uint64_t bit = byte * 8 + hit.bit;
        if (bit >= lastBit || !visit(bit, hit.kind)) return;
        at = bit + 1;
    }
}

// Bits [bit, bit + 32) of data[0, length), most significant first (the
// field after a signature); bits past the end read as zeros.
inline uint32_t field32(const uint8_t *data, uint64_t length, uint64_t bit) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < 5; ++i) {
        const uint64_t at = bit / 8 + i;
        v = (v << 8) | (at < length ? data[at] : 0u);
    }
    return static_cast<uint32_t>(v >> (8 - bit % 8));
}

}  // namespace qx::mt

#endif
