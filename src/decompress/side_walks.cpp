// side_walks.cpp - pieces of the inverse-transform walk taken side by
// side, before a fast-mode block is written out.
//
// Writing a block out follows a chain of links through the whole vector,
// one dependent load per byte; the load misses the cache most of the time,
// so a single walk leaves the memory system idle.  Here SIDE_WALKS walks
// run in lockstep, so their loads overlap.  The first starts at the
// primary index (where the block starts), the others at slots spread over
// the vector, whose places in the block are unknown, which does not
// matter: the output walk (walk_cursor.h) replays the pieces in block
// order and walks only what no piece covers.
//
// Each walk stores the bytes it yields in the low bytes of a stretch of
// entries taken from the vector's front (walk_cursor.h explains why they
// are free), and sets the top bit of every entry it visits.  A piece ends
// when its walk reaches the first slot of a piece (its own included): the
// walk then starts a new piece, in the rest of its stretch, at a slot that
// no walk has visited, found by probing slots spread over the vector.  A
// piece also ends when its stretch is full, and the walk goes on as a new
// piece in a new stretch.  A walk stops for good when the storage or the
// piece table runs out or probing finds nothing.
//
// Every step stores a byte or ends a piece, and every piece stores at
// least one byte, so the work is bounded by the block length whatever the
// data.  A block with several cycles (one that repeats itself) may get
// pieces in cycles the output never visits; they are simply not replayed.
#include "decompress_internal.h"
#include "walk_cursor.h"

#include "../core/bit_ops.h"

namespace qx {
namespace {

constexpr uint32_t VISITED = 0x80000000u;
// Slots probed for an unvisited one before a walk gives up.
constexpr int32_t PROBES = 32;

struct SideWalk {
    uint32_t pos;    // next slot to visit
    uint32_t at;     // next entry of storage
    uint32_t end;    // end of the walk's stretch
    int32_t piece;
};

struct PieceMaker {
    DecoderState *s;
    uint32_t *links;
    uint32_t n;
    uint32_t stretch;   // entries of storage handed out at a time
    uint32_t nextFree;  // first entry of storage not yet handed out
    uint32_t probe;     // last slot probed for a new start

    void storeByte(uint32_t at, uint32_t b) const { storeLowByte(links, at, b); }

    bool takeStretch(SideWalk &w) {
        if (nextFree >= n) return false;
        w.at = nextFree;
        w.end = n - nextFree > stretch ? nextFree + stretch : n;
        nextFree = w.end;
        return true;
    }

    // Begins a piece of walk w at slot p, storing from w.at (room for one
    // byte at least): false when p was visited or begins a piece, or the
    // piece table is full.
    bool begin(SideWalk &w, uint32_t p) {
        if (s->pieceCount >= MAX_PIECES) return false;
        const uint32_t entry = links[p];
        const uint32_t link = (entry >> 8) & LINK_MASK;
        if ((entry & VISITED) || link >= n) return false;
        const int32_t piece = s->pieceCount++;
        // The mark replaces the link; the low byte may hold stored bytes.
        links[p] = (entry & 0xFFu) | ((LINK_MASK - static_cast<uint32_t>(piece)) << 8) | VISITED;
        w.piece = piece;
        s->pieceBase[piece] = w.at;
        storeByte(w.at++, byteOfSlot(s, p));
        w.pos = link;
        return true;
    }

    void finish(const SideWalk &w) const {
        s->pieceLength[w.piece] = w.at - s->pieceBase[w.piece];
        s->pieceStop[w.piece] = w.pos;
    }

    // A new piece at an unvisited slot for a walk whose piece has ended.
    bool restart(SideWalk &w) {
        if (w.at == w.end && !takeStretch(w)) return false;
        // A step of about 0.618 n visits slots far apart from each other.
        const uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(n) * 2654435769u) >> 32) | 1u;
        for (int32_t i = 0; i < PROBES; ++i) {
            probe += step;
            if (probe >= n) probe -= n;
            if (begin(w, probe)) return true;
        }
        return false;
    }
};

}  // namespace

void runSideWalks(DecoderState *s) {
    s->replayIndex = 0;
    s->replayEnd = 0;
    s->replayStop = 0;
    s->pieceCount = 0;
    const uint32_t n = static_cast<uint32_t>(s->blockLength);

    // Byte of the first slot of every chunk (the byte counts sum to n, so
    // the scan ends at a byte whose slots reach past the chunk's start).
    uint32_t b = 0;
    for (uint32_t c = 0; c <= (n - 1) >> SLOT_CHUNK_SHIFT; ++c) {
        const uint32_t first = c << SLOT_CHUNK_SHIFT;
        while (static_cast<uint32_t>(s->byteStart[b + 1]) <= first) ++b;
        s->slotChunkByte[c] = static_cast<uint8_t>(b);
    }
    if (n < static_cast<uint32_t>(SIDE_WALK_MIN_BLOCK)) return;

    uint32_t *links = s->fastLinks;
    PieceMaker maker{s, links, n, n / 64, 0, 0};
    // The walks still going are walks[0 .. live); one that stops for good
    // takes the place of the last.
    SideWalk walks[SIDE_WALKS];
    int32_t live = 0;
    for (int32_t w = 0; w < SIDE_WALKS; ++w) {
        const uint32_t p = w == 0 ? s->chainPos : static_cast<uint32_t>(w) * (n / SIDE_WALKS);
        SideWalk &walk = walks[live];
        if (maker.takeStretch(walk) && (maker.begin(walk, p) || maker.restart(walk))) live += 1;
    }

    while (live > 0) {
        // A walk whose stretch is full goes on as a new piece in a new one.
        for (int32_t i = 0; i < live;) {
            SideWalk &w = walks[i];
            if (w.at != w.end) {
                ++i;
                continue;
            }
            maker.finish(w);
            if (!(maker.takeStretch(w) && (maker.begin(w, w.pos) || maker.restart(w)))) walks[i] = walks[--live];
        }
        // Every step takes one entry of storage (a stored byte, or the
        // first byte of a new piece), so for `room` rounds no stretch
        // fills up and the steps need not look.
        uint32_t room = ~0u;
        for (int32_t i = 0; i < live; ++i) {
            const uint32_t left = walks[i].end - walks[i].at;
            room = left < room ? left : room;
        }
        for (; room > 0 && live > 0; --room) {
            for (int32_t i = 0; i < live; ++i) {
                SideWalk &w = walks[i];
                const uint32_t pos = w.pos;
                const uint32_t entry = links[pos];
                const uint32_t link = (entry >> 8) & LINK_MASK;
                if (link >= n) {  // the first slot of a piece
                    maker.finish(w);
                    if (!maker.restart(w)) {
                        // The last walk takes this place and its step now.
                        walks[i] = walks[--live];
                        --i;
                    }
                    continue;
                }
                prefetchWrite(links + link);
                links[pos] = entry | VISITED;
                storeLowByte(links, w.at++, byteOfSlot(s, pos));
                w.pos = link;
            }
        }
    }
}

}  // namespace qx
