// bit_join.cpp - in-place bit shift of a coded block behind the stream's
// carry bits (see bit_join.h).
//
// The shift runs over the whole coded block on the writer's thread, so it
// moves eight bytes per step as big-endian 64-bit words; the tail goes
// byte by byte.  Working forwards in place is safe: each step reads its
// bytes before it stores over them, and carries the low bits it shifted
// out into the next step.
//
// Hard cases: a shift that pushes the last bits of the string past its last
// byte (they end up in the carry, not in the buffer); a string of 0 bits;
// stray bits below the end of the string, which are masked off the carry.
#include "parallel/bit_join.h"

#include "core/bit_ops.h"

namespace qx::mt {
namespace {

uint8_t topBits(uint8_t byte, int32_t bits) {
    return static_cast<uint8_t>(byte & (0xFF00u >> bits));
}

}  // namespace

uint64_t splitCarry(const uint8_t *bytes, uint64_t bitLength, BitCarry &carry) {
    const uint64_t whole = bitLength / 8;
    carry.bits = static_cast<int32_t>(bitLength % 8);
    carry.byte = carry.bits > 0 ? topBits(bytes[whole], carry.bits) : 0;
    return whole;
}

uint64_t joinBits(uint8_t *bytes, uint64_t bitLength, BitCarry &carry) {
    const int32_t k = carry.bits;
    if (k == 0) return splitCarry(bytes, bitLength, carry);

    const uint64_t n = (bitLength + 7) / 8;
    uint64_t held = static_cast<uint64_t>(carry.byte) << 56;  // k bits waiting at the top
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t w = loadBig64(bytes + i);
        storeBig64(bytes + i, held | (w >> k));
        held = w << (64 - k);
    }
    for (; i < n; ++i) {
        const uint64_t x = bytes[i];
        bytes[i] = static_cast<uint8_t>((held >> 56) | (x >> k));
        held = x << (64 - k);
    }

    const uint64_t total = bitLength + static_cast<uint64_t>(k);
    const uint64_t whole = total / 8;
    carry.bits = static_cast<int32_t>(total % 8);
    const uint8_t last = whole < n ? bytes[whole] : static_cast<uint8_t>(held >> 56);
    carry.byte = carry.bits > 0 ? topBits(last, carry.bits) : 0;
    return whole;
}

}  // namespace qx::mt
