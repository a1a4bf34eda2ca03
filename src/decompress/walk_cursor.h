// walk_cursor.h - where the fast output path takes the next byte of the
// block from: the link walk, or a stored piece of it.
//
// After the links are built, entry i of a fast-mode vector holds the link
// of slot i in bits 8..27, and the walk no longer needs the entries' low
// bytes: the byte that a visit of slot i yields is the value whose run of
// slots contains i, found from the running byte counts (a table per 128
// slots, then a short forward scan).  Read this way the walk starts at
// the primary index itself and yields the block's first byte there.
//
// That frees the low bytes for storage.  Before a block is written out,
// side walks (side_walks.cpp) take pieces of the chain in parallel and
// store each piece's bytes in the low bytes of a stretch of entries.  The
// entry of a piece's first slot gets, in place of its link, the value
// LINK_MASK - piece, which no real link reaches (links are below the block
// length).  The walk reaching such an entry replays the piece from
// storage and then carries on from the slot where the side walk stopped.
//
// Every index stays inside the vector whatever the data: links and stop
// slots are below the block length, piece numbers were checked when the
// pieces were made, and a replay never reads past its piece's length.
#ifndef QXPACK_WALK_CURSOR_H
#define QXPACK_WALK_CURSOR_H

#include "decompress_internal.h"

#include <bit>
#include <cstddef>

namespace qx {

inline constexpr uint32_t LINK_MASK = 0xFFFFFu;

// The byte a visit of slot `pos` yields.
inline uint32_t byteOfSlot(const DecoderState *s, uint32_t pos) {
    uint32_t b = s->slotChunkByte[pos >> SLOT_CHUNK_SHIFT];
    while (static_cast<uint32_t>(s->byteStart[b + 1]) <= pos) ++b;
    return b;
}

// Low byte of entry `at` (stored piece bytes).
inline uint32_t storedByte(const uint32_t *links, uint32_t at) { return links[at] & 0xFFu; }

// Sets the low byte of entry `at` to b with a one-byte store: no load of
// the entry, so the store waits for nothing.
inline void storeLowByte(uint32_t *links, uint32_t at, uint32_t b) {
    constexpr size_t lowByte = std::endian::native == std::endian::little ? 0 : sizeof(uint32_t) - 1;
    reinterpret_cast<uint8_t *>(links + at)[lowByte] = static_cast<uint8_t>(b);
}

struct WalkCursor {
    uint32_t pos;          // walk position (meaningful while not replaying)
    uint32_t replayIndex;  // next entry of the piece being replayed
    uint32_t replayEnd;    // one past its last; replayIndex == replayEnd: walking
    uint32_t replayStop;   // where the walk resumes after it
    uint32_t blockLength;  // links below it are real, those above marks

    void load(const DecoderState *s) {
        blockLength = static_cast<uint32_t>(s->blockLength);
        pos = s->chainPos;
        replayIndex = s->replayIndex;
        replayEnd = s->replayEnd;
        replayStop = s->replayStop;
    }
    void store(DecoderState *s) const {
        s->chainPos = pos;
        s->replayIndex = replayIndex;
        s->replayEnd = replayEnd;
        s->replayStop = replayStop;
    }

    // The next byte of the block (past its end: bytes of the cycle, never
    // used but always read from inside the vector).
    uint32_t next(const uint32_t *links, const DecoderState *s) {
        if (replayIndex == replayEnd) {
            const uint32_t link = (links[pos] >> 8) & LINK_MASK;
            if (link < blockLength) {
                const uint32_t b = byteOfSlot(s, pos);
                pos = link;
                return b;
            }
            const uint32_t piece = LINK_MASK - link;
            replayIndex = s->pieceBase[piece];
            replayEnd = replayIndex + s->pieceLength[piece];
            replayStop = s->pieceStop[piece];
        }
        const uint32_t b = storedByte(links, replayIndex);
        if (++replayIndex == replayEnd) pos = replayStop;
        return b;
    }
};

}  // namespace qx

#endif
