// sort_skeleton.h - the steps the block sorters share, written once: the
// three-way partition of the exact sorters (bucket and doubling) and the
// group loop of the bucket sorter and the cached-key sorter.
//
// Hard case: the order of equal rotations (periodic blocks) and the effort
// charged follow from the exact sequence of swaps, comparisons and bucket
// visits, so these are shared only where the sorters did the same steps in
// the same order; they are templates over the key read or the bucket sort,
// so that the sorters' inner loops stay as fast as their own copies were.
// Deliberately not shared:
//   - the choice of pivot and the order in which the parts of a partition
//     are pushed (the bucket sorter pushes three parts largest first with
//     the middle one a byte deeper, the doubling sorter two, larger first,
//     after a pseudo-random pivot); they decide tie order;
//   - the order of the first-byte groups: the bucket sorter orders them by
//     size with a Shell sort (gaps 121, 40, 13, 4, 1), which decides its
//     tie order and its work; the cached-key sorter, whose result does not
//     depend on the order, picks the order that leaves it least to sort;
//   - the cached-key sorter's three-way partition (cached_key_sort.cpp), which
//     partitions cached 64-bit keys in one pass with its own swaps.
#ifndef QXPACK_SORT_SKELETON_H
#define QXPACK_SORT_SKELETON_H

#include "sort_internal.h"

namespace qx {

inline void swapSlots(uint32_t *sortIndex, int32_t a, int32_t b) {
    uint32_t t = sortIndex[a];
    sortIndex[a] = sortIndex[b];
    sortIndex[b] = t;
}

// Exchanges count slots starting at a with count slots starting at b.
inline void swapRuns(uint32_t *sortIndex, int32_t a, int32_t b, int32_t count) {
    for (; count > 0; --count, ++a, ++b) swapSlots(sortIndex, a, b);
}

// Outcome of a three-way partition of lo..hi: slots lo..lessEnd hold keys
// below the pivot, lessEnd + 1 .. greaterStart - 1 keys equal to it, and
// greaterStart..hi keys above it.  allEqual: every key equals the pivot,
// nothing moved out of place and the bounds are not set.
struct ThreeWaySplit {
    bool allEqual;
    int32_t lessEnd;
    int32_t greaterStart;
};

// Three-way partition of slots lo..hi by key(slot) (an int32_t) around
// pivot: keys equal to the pivot are first gathered at both ends, then
// swapped into the middle.
template <class KeyOf>
inline ThreeWaySplit partitionThreeWay(uint32_t *sortIndex, int32_t lo, int32_t hi, int32_t pivot,
                                       KeyOf key) {
    int32_t ltLo = lo, unLo = lo, gtHi = hi, unHi = hi;
    for (;;) {
        while (unLo <= unHi) {
            const int32_t diff = key(unLo) - pivot;
            if (diff == 0) {
                swapSlots(sortIndex, unLo, ltLo);
                ++ltLo;
                ++unLo;
                continue;
            }
            if (diff > 0) break;
            ++unLo;
        }
        while (unLo <= unHi) {
            const int32_t diff = key(unHi) - pivot;
            if (diff == 0) {
                swapSlots(sortIndex, unHi, gtHi);
                --gtHi;
                --unHi;
                continue;
            }
            if (diff < 0) break;
            --unHi;
        }
        if (unLo > unHi) break;
        swapSlots(sortIndex, unLo, unHi);
        ++unLo;
        --unHi;
    }
    if (gtHi < ltLo) return ThreeWaySplit{true, 0, 0};

    const int32_t a = ltLo - lo < unLo - ltLo ? ltLo - lo : unLo - ltLo;
    swapRuns(sortIndex, lo, unLo - a, a);
    const int32_t b = hi - gtHi < gtHi - unHi ? hi - gtHi : gtHi - unHi;
    swapRuns(sortIndex, unLo, hi - b + 1, b);
    return ThreeWaySplit{false, lo + unLo - ltLo - 1, hi - (gtHi - unHi) + 1};
}

// Prefetch distance of placeRotationsInBuckets: placing rotations into
// their buckets writes all over the index.
inline constexpr int32_t PLACE_AHEAD = 16;

// Turns the two-byte key counts of bucketTable (countTwoByteKeys) into
// bucket starts and places every rotation into its bucket, positions
// decreasing inside a bucket.  The slots written are scattered over the
// whole index; it prefetches the fill point of the bucket of the rotation
// PLACE_AHEAD positions on (it moves little in between, and the slot
// written sits just below it), unless the block is short enough for the
// index to stay in the cache (PREFETCH_MIN_BLOCK).
inline void placeRotationsInBuckets(uint32_t *sortIndex, const uint8_t *block,
                                    uint32_t *bucketTable, const TwoByteGrid &grid, int32_t n) {
    uint32_t *ftab = bucketTable;
    const int32_t endEntry = grid.used * grid.used;
    for (int32_t k = 1; k <= endEntry; ++k) ftab[k] += ftab[k - 1];
    uint32_t nextColumn = grid.column[block[0]];
    int32_t i = n - 1;
    const int32_t aheadStop = n >= PREFETCH_MIN_BLOCK ? PLACE_AHEAD : n;
    for (; i >= aheadStop; --i) {
        const uint8_t b = block[i];
        const uint32_t key = static_cast<uint32_t>(grid.row[b]) + nextColumn;
        nextColumn = grid.column[b];
        const int32_t ahead = grid.bucket(block[i - PLACE_AHEAD], block[i - PLACE_AHEAD + 1]);
        prefetchWrite(sortIndex + ftab[ahead]);
        sortIndex[--ftab[key]] = static_cast<uint32_t>(i);
    }
    for (; i >= 0; --i) {
        const uint8_t b = block[i];
        const uint32_t key = static_cast<uint32_t>(grid.row[b]) + nextColumn;
        nextColumn = grid.column[b];
        sortIndex[--ftab[key]] = static_cast<uint32_t>(i);
    }
}

// The group loop: completes the first-byte groups in groupOrder.  For
// group ss it sorts every bucket (ss, j), j != ss, not yet in final order
// and of two or more slots by sortBucket(lo, hi, ss, j), in increasing j,
// stopping (false) as soon as that returns false (the budget ran out);
// flags those buckets; completes the group by the copy step; and, for the
// first hintGroups groups of the order, records its rank hints and stores
// their shift in groupShift[ss].  Groups of byte values not in the block
// are empty: they are only marked done.  With tagLastColumn every slot
// ends up with its last-column byte in its top bits (completeGroupByCopy).
template <class SortBucket>
bool sortGroupsInOrder(uint32_t *sortIndex, const uint8_t *block, uint16_t *rankHints,
                       uint32_t *bucketTable, const TwoByteGrid &grid, const int32_t *groupOrder,
                       int32_t hintGroups, bool *groupDone, uint8_t *groupShift, int32_t n,
                       bool tagLastColumn, SortBucket &&sortBucket) {
    uint32_t *ftab = bucketTable;
    const int32_t u = grid.used;
    for (int32_t order = 0; order <= 255; ++order) {
        const int32_t ss = groupOrder[order];
        if (!grid.inUse[ss]) {
            if (groupDone[ss]) fatalInternalError(INTERNAL_GROUP_ALREADY_DONE);
            groupDone[ss] = true;
            groupShift[ss] = 0;
            continue;
        }
        // (ss, ss) is left to the copy step below.
        const int32_t rowStart = grid.row[ss];
        for (int32_t r = 0; r < u; ++r) {
            const int32_t j = grid.values[r];
            if (j == ss) continue;
            const int32_t sb = rowStart + r;
            if (!(ftab[sb] & BUCKET_SORTED_FLAG)) {
                const int32_t lo = static_cast<int32_t>(ftab[sb] & BUCKET_SLOT_MASK);
                const int32_t hi = static_cast<int32_t>(ftab[sb + 1] & BUCKET_SLOT_MASK) - 1;
                if (hi > lo && !sortBucket(lo, hi, ss, j)) return false;
            }
            ftab[sb] |= BUCKET_SORTED_FLAG;
        }

        if (groupDone[ss]) fatalInternalError(INTERNAL_GROUP_ALREADY_DONE);
        // The copy step records the rank hints of the completed group,
        // scaled to 16 bits, as it scans it.
        const bool hinted = order < hintGroups;
        const int32_t groupStart = static_cast<int32_t>(ftab[rowStart] & BUCKET_SLOT_MASK);
        const int32_t size =
            static_cast<int32_t>(ftab[rowStart + u] & BUCKET_SLOT_MASK) - groupStart;
        const int32_t shift = rankHintShift(size);
        completeGroupByCopy(sortIndex, block, ftab, grid, groupDone, n, ss,
                            hinted ? rankHints : nullptr, shift, tagLastColumn);
        if (hinted) {
            if (((size - 1) >> shift) > 65535) fatalInternalError(INTERNAL_RANK_HINT_OVERFLOW);
            groupShift[ss] = static_cast<uint8_t>(shift);
        }
    }
    return true;
}

}  // namespace qx

#endif
