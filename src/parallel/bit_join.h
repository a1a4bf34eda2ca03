// bit_join.h - joins the bit strings of separately coded blocks into one
// stream, bit after bit.
//
// Blocks are not byte-aligned in a stream, but each worker codes its block
// into a string that starts at bit 0 of its own buffer.  The writer keeps
// the 0 to 7 bits of the stream that do not yet fill a byte (the carry);
// joining a block shifts its string right by that many bits, in place, with
// the carry in front.  Its whole bytes can then go out, and the bits left
// over become the next carry.
#ifndef QXPACK_MT_BIT_JOIN_H
#define QXPACK_MT_BIT_JOIN_H

#include "parallel/mt_internal.h"

namespace qx::mt {

// 0..7 stream bits that do not fill a byte yet, at the top of `byte` (the
// bits below them are zero).
struct BitCarry {
    uint8_t byte;
    int32_t bits;
};

// bytes holds a string of bitLength bits from its first bit (most
// significant first), in (bitLength + 7) / 8 bytes.  Rewrites it in place
// as carry followed by the string and returns how many whole bytes that
// makes at the front; the remaining bits become the new carry.
uint64_t joinBits(uint8_t *bytes, uint64_t bitLength, BitCarry &carry);

// Splits a string that already starts with the carry (as the writer's own
// bit writer produced it) into whole bytes, returned, and the new carry.
uint64_t splitCarry(const uint8_t *bytes, uint64_t bitLength, BitCarry &carry);

}  // namespace qx::mt

#endif
