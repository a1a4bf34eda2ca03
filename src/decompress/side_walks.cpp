// side_walks.cpp - several pieces of the inverse-transform walk taken side
// by side, before a fast-mode block is written out.
//
// Writing a block out follows a chain of links through the whole vector,
// one dependent load per byte; that load misses the cache most of the
// time, so one walk leaves the memory system idle.  Here SIDE_WALKS walks
// run in lockstep from different slots: the slot of the block's first
// byte and slots spread evenly over the vector (whose place in the block
// nobody knows, which does not matter).  Their loads overlap.  Each walk
// stores its bytes, a nibble per entry, in the top four bits of its own
// share of the vector (the links need only 20 bits and the byte 8), and
// stops when it reaches the start of any walk, its own included, or when
// its share is full.  Starts are then marked (walk_cursor.h), and the
// output walk replays a stored piece whenever it reaches one.
//
// Stored bytes cover at most half the block (4 bits of every entry).  The
// walk of what is left stays a single chain.  A block with several cycles
// (one that repeats itself) may have walks in cycles the output never
// visits; their pieces are simply never replayed.
#include "decompress_internal.h"
#include "walk_cursor.h"

namespace qx {
namespace {

inline void storeNibbles(uint32_t *links, uint32_t base, uint32_t index, uint32_t b) {
    const uint32_t at = base + 2 * index;
    links[at] = (links[at] & 0x0FFFFFFFu) | ((b >> 4) << 28);
    links[at + 1] = (links[at + 1] & 0x0FFFFFFFu) | (b << 28);
}

}  // namespace

void runSideWalks(DecoderState *s) {
    s->replayIndex = 0;
    s->replayEnd = 0;
    s->replayBase = 0;
    s->replayStop = 0;
    const uint32_t n = static_cast<uint32_t>(s->blockLength);
    if (n < static_cast<uint32_t>(SIDE_WALK_MIN_BLOCK)) return;

    uint32_t *links = s->fastLinks;
    const uint32_t share = n / SIDE_WALKS;  // entries of storage per walk
    const uint32_t capacity = share / 2;    // bytes per walk
    uint32_t pos[SIDE_WALKS];
    uint32_t length[SIDE_WALKS];

    // Distinct starts: walk 0 at the block's first byte, the others at
    // multiples of share (moved by one where that is the first byte's).
    uint32_t start[SIDE_WALKS];
    start[0] = s->chainPos;
    for (int32_t w = 1; w < SIDE_WALKS; ++w) {
        start[w] = static_cast<uint32_t>(w) * share;
        if (start[w] == start[0]) start[w] += 1;
    }
    // First steps before any start is marked.
    for (int32_t w = 0; w < SIDE_WALKS; ++w) {
        const uint32_t entry = links[start[w]];
        storeNibbles(links, static_cast<uint32_t>(w) * share, 0, entry & 0xFFu);
        pos[w] = (entry >> 8) & LINK_MASK;
        length[w] = 1;
    }
    for (int32_t w = 0; w < SIDE_WALKS; ++w) {
        uint32_t &entry = links[start[w]];
        entry = (entry & 0xF0000000u) | (LINK_MARK << 8) | static_cast<uint32_t>(w);
    }

    uint32_t active = (1u << SIDE_WALKS) - 1;
    while (active != 0) {
        for (int32_t w = 0; w < SIDE_WALKS; ++w) {
            if (!(active & (1u << w))) continue;
            const uint32_t entry = links[pos[w]];
            if ((entry & ENTRY_LINK_BITS) == (LINK_MARK << 8)) {
                active &= ~(1u << w);  // reached a start: the piece is whole
                continue;
            }
            storeNibbles(links, static_cast<uint32_t>(w) * share, length[w], entry & 0xFFu);
            pos[w] = (entry >> 8) & LINK_MASK;
            if (++length[w] == capacity) active &= ~(1u << w);
        }
    }

    for (int32_t w = 0; w < SIDE_WALKS; ++w) {
        s->sidePieceLength[w] = length[w];
        s->sidePieceBase[w] = static_cast<uint32_t>(w) * share;
        s->sidePieceStop[w] = pos[w];
    }
}

}  // namespace qx
