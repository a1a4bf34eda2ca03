// walk_cursor.h - where the fast output path takes the next byte of the
// block from: the link walk or a stored piece of it.
//
// A fast-mode vector entry holds byte | link << 8 | nibble << 28.  The
// walk reads the entry at its position, yields the byte and moves to the
// link.  Before a block is written out, side walks (side_walks.cpp) have
// already walked some pieces of the chain in parallel and stored their
// bytes, a nibble per entry, in the entries' top four bits; each piece's
// first entry is marked by the link value LINK_MARK (no real link reaches
// it) and holds the piece's number in its byte.  The walk reaching a
// marked entry replays the piece from storage instead and then carries on
// from the slot where the side walk stopped.  Without side walks no entry
// is marked and the cursor is the plain walk.
//
// Every index stays inside the vector whatever the data: links are below
// the block length, the stop slots are links or piece starts, and a
// replay never reads past its piece's stored length.
#ifndef QXPACK_WALK_CURSOR_H
#define QXPACK_WALK_CURSOR_H

#include "decompress_internal.h"

namespace qx {

inline constexpr uint32_t LINK_MASK = 0xFFFFFu;
inline constexpr uint32_t LINK_MARK = LINK_MASK;
inline constexpr uint32_t ENTRY_LINK_BITS = LINK_MASK << 8;

// Byte `index` of a stored piece whose nibbles start at entry `base`.
inline uint32_t storedByte(const uint32_t *links, uint32_t base, uint32_t index) {
    const uint32_t at = base + 2 * index;
    return ((links[at] >> 24) & 0xF0u) | (links[at + 1] >> 28);
}

struct WalkCursor {
    uint32_t pos;          // walk position (meaningful while not replaying)
    uint32_t replayIndex;  // next stored byte of the piece being replayed
    uint32_t replayEnd;    // its length; replayIndex == replayEnd: walking
    uint32_t replayBase;   // entry holding its first nibble
    uint32_t replayStop;   // where the walk resumes after it

    void load(const DecoderState *s) {
        pos = s->chainPos;
        replayIndex = s->replayIndex;
        replayEnd = s->replayEnd;
        replayBase = s->replayBase;
        replayStop = s->replayStop;
    }
    void store(DecoderState *s) const {
        s->chainPos = pos;
        s->replayIndex = replayIndex;
        s->replayEnd = replayEnd;
        s->replayBase = replayBase;
        s->replayStop = replayStop;
    }

    // The next byte of the block (past its end: bytes of the cycle, never
    // used but always read from inside the vector).
    uint32_t next(const uint32_t *links, const DecoderState *s) {
        if (replayIndex == replayEnd) {
            const uint32_t entry = links[pos];
            if ((entry & ENTRY_LINK_BITS) != (LINK_MARK << 8)) {
                pos = (entry >> 8) & LINK_MASK;
                return entry & 0xFFu;
            }
            const uint32_t piece = entry & 0xFFu;
            replayIndex = 0;
            replayEnd = s->sidePieceLength[piece];
            replayBase = s->sidePieceBase[piece];
            replayStop = s->sidePieceStop[piece];
        }
        const uint32_t b = storedByte(links, replayBase, replayIndex);
        if (++replayIndex == replayEnd) pos = replayStop;
        return b;
    }
};

}  // namespace qx

#endif
