// bit_writer.h - the compressor's bit writer: a 32-bit accumulator that
// appends fields of 1 to 24 bits, most significant bit first, to the
// current block's output area.
//
// Bytes leave the accumulator lazily, at the start of the next write and
// never after it, so up to 31 bits may be pending between writes.  Those
// bits survive the end of a block: the next block's output starts with
// them, and only the stream trailer is flushed and padded.  After draining
// whole bytes at most 7 bits remain, which is why 24 bits always fit.
//
// The writer never checks the room left in the output area: the block
// memory behind a block is always far larger than one block's output.
// writeBits works on locals and writes the state back once; a byte store
// through outputArea could alias any field of the state.  Loops that write
// many fields (the coded symbols) use a BitCursor instead: the same writer
// held entirely in locals for the loop, stored back at its end, draining
// the whole bytes with one 4-byte store (the bytes past the new length are
// rewritten by later writes before they count).
#ifndef QXPACK_BIT_WRITER_H
#define QXPACK_BIT_WRITER_H

#include "compress_internal.h"

#include "../core/bit_ops.h"

#include <cstring>

namespace qx {

inline void resetBitWriter(EncoderState *s) {
    s->bitBuffer = 0;
    s->bitCount = 0;
}

// Appends the n low bits of v (1 <= n <= 24, v < 2^n).
inline void writeBits(EncoderState *s, int32_t n, uint32_t v) {
    uint32_t buffer = s->bitBuffer;
    int32_t count = s->bitCount;
    if (count >= 8) {
        uint8_t *out = s->outputArea;
        int32_t length = s->outputLength;
        do {
            out[length++] = static_cast<uint8_t>(buffer >> 24);
            buffer <<= 8;
            count -= 8;
        } while (count >= 8);
        s->outputLength = length;
    }
    s->bitBuffer = buffer | (v << (32 - count - n));
    s->bitCount = count + n;
}

// The bit writer's fields, taken out of the state for a loop of writes.
// put leaves exactly the state writeBits would.
struct BitCursor {
    uint8_t *out;
    int32_t length;
    uint32_t buffer;
    int32_t count;

    explicit BitCursor(const EncoderState *s)
        : out(s->outputArea), length(s->outputLength), buffer(s->bitBuffer), count(s->bitCount) {}

    void storeTo(EncoderState *s) const {
        s->outputLength = length;
        s->bitBuffer = buffer;
        s->bitCount = count;
    }

    // Appends the n low bits of v (1 <= n <= 24, v < 2^n).
    QX_ALWAYS_INLINE void put(int32_t n, uint32_t v) {
        storeBig32(out + length, buffer);
        const int32_t whole = count >> 3;
        length += whole;
        buffer <<= whole * 8;  // count <= 31 between writes, so whole <= 3
        count &= 7;
        buffer |= v << (32 - count - n);
        count += n;
    }
};

// The bit writer in locals with a 64-bit accumulator, for the coded
// symbols: fields of up to 17 bits go in with add, and drain stores the
// whole bytes (one 8-byte store) after every third field or so, as long as
// no more than 64 bits pile up.  Emitting bytes earlier than writeBits
// does changes no byte of the output, only when it is stored; storeTo
// leaves exactly the state writeBits would have left after the same
// fields (whole bytes emitted before each field, never after it: the last
// field's bits and the odd bits before it stay pending).  At least one
// field must be added before storeTo.
struct WideBitCursor {
    uint8_t *out;
    int32_t length;
    uint64_t buffer;
    int32_t count;
    int32_t lastWidth = 0;

    explicit WideBitCursor(const EncoderState *s)
        : out(s->outputArea), length(s->outputLength), buffer(uint64_t{s->bitBuffer} << 32), count(s->bitCount) {
        drain();
    }

    // Appends the n low bits of v (v < 2^n); count + n must stay <= 64.
    QX_ALWAYS_INLINE void add(int32_t n, uint32_t v) {
        buffer |= uint64_t{v} << (64 - count - n);
        count += n;
        lastWidth = n;
    }

    // Stores the whole bytes pending; at most 7 bits stay.
    QX_ALWAYS_INLINE void drain() {
        storeBig64(out + length, buffer);
        const int32_t whole = count >> 3;  // count <= 63 here
        length += whole;
        buffer <<= whole * 8;
        count &= 7;
    }

    // The bytes that writeBits would not have emitted yet (some may have
    // been drained already) are read back from the output area, where the
    // last store left them.
    void storeTo(EncoderState *s) {
        storeBig64(out + length, buffer);
        const int32_t total = 8 * length + count;
        const int32_t emitted = (total - lastWidth) >> 3;
        const int32_t pending = total - 8 * emitted;  // 1 .. 7 + 17 bits
        s->outputLength = emitted;
        s->bitBuffer = static_cast<uint32_t>(loadBig64(out + emitted) >> 32) & (~0u << (32 - pending));
        s->bitCount = pending;
    }
};

// Appends a 32-bit value big-endian, as four 8-bit writes.
inline void writeWord32(EncoderState *s, uint32_t v) {
    writeBits(s, 8, v >> 24);
    writeBits(s, 8, (v >> 16) & 0xFFu);
    writeBits(s, 8, (v >> 8) & 0xFFu);
    writeBits(s, 8, v & 0xFFu);
}

// Emits every pending bit; the last byte is padded with zero bits.
inline void flushBitWriter(EncoderState *s) {
    while (s->bitCount > 0) {
        s->outputArea[s->outputLength] = static_cast<uint8_t>(s->bitBuffer >> 24);
        s->outputLength += 1;
        s->bitBuffer <<= 8;
        s->bitCount -= 8;
    }
}

}  // namespace qx

#endif
