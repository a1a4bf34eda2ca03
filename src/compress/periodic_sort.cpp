// periodic_sort.cpp - the prefix-doubling sorter for a block that is a
// piece of p bytes repeated k >= 2 times, with exactly the steps, and so
// exactly the order of equal rotations, of the sorter with one rank class
// per position (doubling_sort.cpp), but with its classes kept per position
// of the piece: p entries that stay in cache instead of n that do not.
//
// Why the order of equal rotations cannot be had more cheaply.  That order
// decides the primary index, and it is what the range sort's swaps leave:
// measured on a few thousand periodic blocks, the unrotated block ends
// first among its k copies in some, last in others and in between in the
// rest, with no rule in terms of the piece alone.  Sorting only the piece
// and spreading its order over the copies would therefore change streams.
// What does hold is that the sorter's steps can be computed from the
// piece's classes, and that is what this file does.
//
// Proof that the steps are the same.  Rotations i and i + p are equal, so
// at every stage they agree in every prefix.  The groups of the doubling
// sorter are, at every stage, exactly the sets of rotations that agree in
// their first h bytes (h = 1 after the counting step, 2h after a pass at
// h), so equal rotations always share a group, and the class the pass at h
// gives position x, the head of the group of rotation x + h, is the class
// of every position x + cp: the position-indexed classes form a sequence
// of period p, and classOf(x) = pieceClass[x mod p].  The class of x is the
// head of the group that holds rotation x + h, and all copies of a piece
// position share a group, so it is groupOf[(x + h) mod p], groupOf[j] being
// the head of the group of piece position j after the previous pass's
// split (from the first-byte buckets before the first pass).  The split
// step visits every slot of every group of two or more and records its
// new head; a group of one slot never changes again.  So the key in each
// slot equals the key the position-indexed sorter reads there, without
// the scan of all n slots that sorter makes to write its classes.
// The range sort (doubling_steps.h) decides and moves by the keys in the
// slots of its range only, so, given the same slots holding the same
// positions before a pass, it makes the same moves; by induction over the
// passes, from the same counting order, the final orders are equal
// position for position.  The counting order is built
// from the piece: bucket v holds, for copies k - 1 down to 0, the piece
// positions with byte v in decreasing order, each plus copy * p, which is
// the order "positions decreasing inside a bucket" that counting the whole
// block gives.  Positions are held encoded during the passes (see below),
// which the steps cannot tell, since they read them only to look up their
// classes.  The diagnostic lines are printed by the same steps.
//
// Memory: sortIndex, and bucketTable for the group-head bits and the p
// piece classes, which limits the piece to what is left of its 65537
// entries after the bits (about 37000 bytes for 900,000-byte blocks).
// Longer pieces are left to the position-indexed sorter.  The p group
// heads of groupOf go in the block memory behind the block bytes (which
// holds n 32-bit entries in all); the block bytes are only read, so
// nothing needs rebuilding.
//
// Speed: every class read or written is in a table of p entries rather
// than n, so a pass waits on memory far less than the position-indexed
// pass; a pass's classes cost p copies, not a scan of n slots; and the
// passes stop as soon as the groups are the p distinct rotations, for
// "abab..." before the first.
#include "doubling_steps.h"

#include <bit>
#include <cstring>

namespace qx {
namespace {

using namespace doubling;

// While the passes run, sortIndex holds each position x = c p + j (copy c,
// piece position j) as c * 2^b + j, 2^b >= p: the steps read these values
// only to look up their classes, and the piece position is then a mask
// away.  Decoded before returning.
constexpr uint32_t ENCODED_LIMIT = 1u << 31;

// One rank class per position of the piece, and the group of each piece
// position: groupOf[j] is the first slot of the group that holds the copies
// of rotation j (equal rotations, so one group), kept up to date by the
// split step, which visits every slot of every group that can still split.
// A pass's classes are then groupOf rotated by h, p entries instead of a
// scan of all n slots.
struct PieceClasses {
    uint32_t *pieceClass;
    uint32_t *groupOf;
    uint32_t period;
    uint32_t mask;  // 2^b - 1

    void beginPass(int32_t h, const uint32_t *, const uint32_t *, int32_t) {
        const uint32_t ahead = static_cast<uint32_t>(h) % period;
        std::memcpy(pieceClass, groupOf + ahead, (period - ahead) * sizeof(uint32_t));
        std::memcpy(pieceClass + (period - ahead), groupOf, ahead * sizeof(uint32_t));
    }
    void noteGroup(uint32_t encoded, uint32_t groupHead) { groupOf[encoded & mask] = groupHead; }
    uint32_t operator()(uint32_t encoded) const { return pieceClass[encoded & mask]; }
};

}  // namespace

bool sortPeriodicRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                                     int32_t blockLength, int32_t period, int32_t verboseLevel) {
    const int32_t n = blockLength;
    const int32_t p = period;
    if (p < 1 || p >= n || n % p != 0) return false;
    if (headBitWords(n) + p > BUCKET_TABLE_ENTRIES) return false;
    const int32_t copies = n / p;
    const int32_t shift = std::bit_width(static_cast<uint32_t>(p - 1));
    if ((static_cast<uint64_t>(copies) << shift) > ENCODED_LIMIT) return false;
    const uint32_t mask = (1u << shift) - 1;
    const uint8_t *block = reinterpret_cast<const uint8_t *>(classes);
    uint32_t *pieceClass = headBits + headBitWords(n);

    diagPrintf(verboseLevel, 4, "        bucket sorting ...\n");

    int32_t pieceCount[256] = {};
    for (int32_t j = 0; j < p; ++j) pieceCount[block[j]]++;
    int32_t bucketStart[256];
    int32_t groups = 0;
    for (int32_t v = 0, start = 0; v < 256; ++v) {
        bucketStart[v] = start;
        start += copies * pieceCount[v];
        groups += pieceCount[v] != 0;
    }

    // The counting order: the last copy's positions first in each bucket,
    // then each earlier copy, p lower.
    int32_t fill[256];
    std::memcpy(fill, bucketStart, sizeof fill);
    const uint32_t lastCopy = static_cast<uint32_t>(copies - 1) << shift;
    for (int32_t j = p - 1; j >= 0; --j) sortIndex[fill[block[j]]++] = lastCopy + static_cast<uint32_t>(j);
    for (int32_t v = 0; v < 256; ++v) {
        const int32_t count = pieceCount[v];
        if (count == 0) continue;
        const uint32_t *first = sortIndex + bucketStart[v];
        for (int32_t c = 1; c < copies; ++c) {
            uint32_t *to = sortIndex + bucketStart[v] + c * count;
            const uint32_t down = static_cast<uint32_t>(c) << shift;
            for (int32_t e = 0; e < count; ++e) to[e] = first[e] - down;
        }
    }
    markBuckets(headBits, bucketStart, n);

    // Behind the block bytes, in the block memory (n 32-bit entries).
    uint32_t *groupOf = classes + (n + 3) / 4;
    for (int32_t j = 0; j < p; ++j) groupOf[j] = static_cast<uint32_t>(bucketStart[block[j]]);
    PieceClasses store{pieceClass, groupOf, static_cast<uint32_t>(p), mask};
    runDoublingPasses(sortIndex, headBits, n, groups, p, verboseLevel, store);
    for (int32_t i = 0; i < n; ++i)
        sortIndex[i] = (sortIndex[i] >> shift) * static_cast<uint32_t>(p) + (sortIndex[i] & mask);

    diagPrintf(verboseLevel, 4, "        reconstructing block ...\n");
    return true;
}

}  // namespace qx
