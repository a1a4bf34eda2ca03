// doubling_steps.h - the steps of the prefix-doubling sorter, written once
// for the two places its rank classes can live: one class per block
// position (doubling_sort.cpp, any block) or one per position of the
// repeated piece (periodic_sort.cpp).
//
// The sorter's result, and with it the order of equal rotations, follows
// from these steps alone: the range sort's decisions (pivot slot, which
// entries move where) depend only on the keys it finds in the slots of its
// range and on its own pivot counter, which starts afresh at every call.
// A key source therefore only has to answer "the class of this position";
// any two sources that give the same class for every position make the
// same moves.  The three-way partition is the bucket sorter's
// (sort_skeleton.h); the pseudo-random pivot and the order of the two
// parts pushed are this sorter's own.
//
// Class stores (template parameter C, the passes) provide:
//   void beginPass(int32_t h, const uint32_t *sortIndex, const uint32_t *headBits, int32_t n):
//     every position x gets, as its class for this pass, the first slot of
//     the group that holds the rotation starting h positions after x
//     (recordGroupHeads below does it by scanning all slots);
//   void noteGroup(uint32_t position, uint32_t groupHead): called, after a
//     pass has sorted and split its groups, for every slot of every group
//     of two or more slots: the slot holding `position` now lies in the
//     group that starts at slot groupHead (a store may ignore it);
//   uint32_t operator()(uint32_t position): the class of this pass.
// Positions are whatever sortIndex holds; the steps never read them but
// through the store.
#ifndef QXPACK_DOUBLING_STEPS_H
#define QXPACK_DOUBLING_STEPS_H

#include "sort_skeleton.h"
#include "../core/diag.h"

namespace qx::doubling {

inline constexpr int32_t SMALL_RANGE = 10;
inline constexpr int32_t STACK_ENTRIES = 100;

inline bool bitIsSet(const uint32_t *bits, int32_t i) { return (bits[i >> 5] >> (i & 31)) & 1u; }
inline void setBit(uint32_t *bits, int32_t i) { bits[i >> 5] |= 1u << (i & 31); }
inline void clearBit(uint32_t *bits, int32_t i) { bits[i >> 5] &= ~(1u << (i & 31)); }

// First clear bit at or after slot i.  The sentinel guarantees one by n + 1.
inline int32_t findClearBit(const uint32_t *bits, int32_t i) {
    int32_t word = i >> 5;
    uint32_t clear = ~bits[word] & (~0u << (i & 31));
    while (clear == 0) clear = ~bits[++word];
    return (word << 5) + countTrailingZeros32(clear);
}

// First set bit at or after slot i (i <= n, and bit n is always set).
inline int32_t findSetBit(const uint32_t *bits, int32_t i) {
    int32_t word = i >> 5;
    uint32_t set = bits[word] & (~0u << (i & 31));
    while (set == 0) set = bits[++word];
    return (word << 5) + countTrailingZeros32(set);
}

// Words of the bit table the passes touch for a block of n slots: the
// group heads, the 64-bit sentinel behind slot n - 1 and the word a search
// may read past it.
constexpr int32_t headBitWords(int32_t n) { return n / 32 + 4; }

// A pass with step 4, then a plain insertion pass; entries move only past
// strictly smaller keys.
template <class ClassOf>
void insertionSortByClass(uint32_t *sortIndex, const ClassOf &classOf, int32_t lo, int32_t hi) {
    if (lo == hi) return;
    if (hi - lo > 3) {
        for (int32_t i = hi - 4; i >= lo; --i) {
            const uint32_t t = sortIndex[i];
            const uint32_t key = classOf(t);
            int32_t j = i + 4;
            for (; j <= hi && key > classOf(sortIndex[j]); j += 4) sortIndex[j - 4] = sortIndex[j];
            sortIndex[j - 4] = t;
        }
    }
    for (int32_t i = hi - 1; i >= lo; --i) {
        const uint32_t t = sortIndex[i];
        const uint32_t key = classOf(t);
        int32_t j = i + 1;
        for (; j <= hi && key > classOf(sortIndex[j]); ++j) sortIndex[j - 1] = sortIndex[j];
        sortIndex[j - 1] = t;
    }
}

// Three-way quicksort of slots lo..hi (lo < hi) by class, short ranges by
// insertion sort.
template <class ClassOf>
void rangeSortByClass(uint32_t *sortIndex, const ClassOf &classOf, int32_t lo, int32_t hi) {
    int32_t stackLo[STACK_ENTRIES];
    int32_t stackHi[STACK_ENTRIES];
    int32_t depth = 0;
    int32_t classRandom = 0;

    stackLo[depth] = lo;
    stackHi[depth] = hi;
    ++depth;
    while (depth > 0) {
        if (depth >= STACK_ENTRIES - 1) fatalInternalError(INTERNAL_DOUBLING_STACK_FULL);
        --depth;
        lo = stackLo[depth];
        hi = stackHi[depth];
        if (hi - lo < SMALL_RANGE) {
            insertionSortByClass(sortIndex, classOf, lo, hi);
            continue;
        }

        // A cheap pseudo-random choice among first, middle and last slot
        // defeats inputs built to make a fixed pivot choice quadratic.
        classRandom = (classRandom * 7621 + 1) % 32768;
        int32_t pivotSlot = lo;
        switch (classRandom % 3) {
            case 1: pivotSlot = (lo + hi) >> 1; break;
            case 2: pivotSlot = hi; break;
            default: break;
        }
        const int32_t pivot = static_cast<int32_t>(classOf(sortIndex[pivotSlot]));

        const ThreeWaySplit split = partitionThreeWay(
            sortIndex, lo, hi, pivot,
            [&](int32_t slot) { return static_cast<int32_t>(classOf(sortIndex[slot])); });
        if (split.allEqual) continue;  // every key equals the pivot
        const int32_t e = split.lessEnd;
        const int32_t g = split.greaterStart;
        if (e - lo > hi - g) {
            stackLo[depth] = lo; stackHi[depth] = e; ++depth;
            stackLo[depth] = g; stackHi[depth] = hi; ++depth;
        } else {
            stackLo[depth] = g; stackHi[depth] = hi; ++depth;
            stackLo[depth] = lo; stackHi[depth] = e; ++depth;
        }
    }
}

// Marks the first slot of every first-byte bucket as a group head
// (bucketStart[v] for all 256 values, an empty bucket marking the start of
// the next one) and lays the sentinel behind slot n - 1: alternating bits,
// so that both bit searches stop by slot n + 1.
inline void markBuckets(uint32_t *headBits, const int32_t *bucketStart, int32_t n) {
    for (int32_t w = 0; w <= n / 32 + 1; ++w) headBits[w] = 0;
    for (int32_t v = 0; v < 256; ++v) setBit(headBits, bucketStart[v]);
    for (int32_t k = 0; k < 32; ++k) {
        setBit(headBits, n + 2 * k);
        clearBit(headBits, n + 2 * k + 1);
    }
}

// Calls record(position, head) for every slot, head being the first slot
// of the slot's group (the last set bit at or before it).
template <class Record>
inline void recordGroupHeads(const uint32_t *sortIndex, const uint32_t *headBits, int32_t n,
                             Record record) {
    int32_t g = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (bitIsSet(headBits, i)) g = i;
        record(sortIndex[i], static_cast<uint32_t>(g));
    }
}

// The doubling passes over slots already in first-byte order with their
// bucket heads marked.  `groups` is the number of groups marked (non-empty
// buckets), `distinct` the number of distinct rotations (n over the
// block's repetition count).  Once the groups are as many as the distinct
// rotations, each holds only equal rotations, all of one class at every
// later pass: such a pass would find every key of a group equal, and the
// range sort moves nothing then (every swap is of a slot with itself, and
// the insertion passes move entries only past strictly smaller keys).  So
// the passes stop there, and only the diagnostic lines of the passes left
// out are printed, with the counts those passes would have found.
template <class C>
void runDoublingPasses(uint32_t *sortIndex, uint32_t *headBits, int32_t n, int32_t groups,
                       int32_t distinct, int32_t verboseLevel, C &classes) {
    int32_t prefixLength = 1;
    for (;;) {
        if (groups == distinct) {
            // Every group holds equal rotations only.  A pass would count
            // every slot of a group of two or more (with all rotations
            // distinct there is none, and that pass is the last) and move
            // nothing.
            const int32_t left = distinct == n ? 0 : n;
            for (; prefixLength <= n; prefixLength *= 2) {
                diagPrintf(verboseLevel, 4, "        depth %6d has %6d unresolved strings\n",
                           prefixLength, left);
                if (left == 0) break;
            }
            break;
        }
        diagPrintf(verboseLevel, 4, "        depth %6d has ", prefixLength);

        // Each position p gets the first slot of the group that holds the
        // rotation starting prefixLength positions after p.
        classes.beginPass(prefixLength, sortIndex, headBits, n);

        // Sort every group of two or more slots by those classes and mark
        // where the classes change as new group heads.
        int32_t unresolvedCount = 0;
        int32_t splitCount = 0;
        int32_t r = -1;
        for (;;) {
            int32_t k = findClearBit(headBits, r + 1);
            int32_t l = k - 1;
            if (l >= n) break;
            k = findSetBit(headBits, k);
            r = k - 1;
            if (r >= n) break;
            if (r > l) {
                unresolvedCount += r - l + 1;
                rangeSortByClass(sortIndex, classes, l, r);
                uint32_t last = classes(sortIndex[l]);
                uint32_t head = static_cast<uint32_t>(l);
                classes.noteGroup(sortIndex[l], head);
                for (int32_t i = l + 1; i <= r; ++i) {
                    const uint32_t key = classes(sortIndex[i]);
                    if (key != last) {
                        setBit(headBits, i);
                        last = key;
                        head = static_cast<uint32_t>(i);
                        ++splitCount;
                    }
                    classes.noteGroup(sortIndex[i], head);
                }
            }
        }
        groups += splitCount;

        diagPrintf(verboseLevel, 4, "%6d unresolved strings\n", unresolvedCount);
        prefixLength *= 2;
        if (prefixLength > n || unresolvedCount == 0) break;
        // A pass that splits no group leaves the groups equal to the
        // distinct rotations (rotations that agree in their first h bytes
        // agree in their first 2h, hence in all), so the test above ends
        // the passes after it.
    }
}

}  // namespace qx::doubling

#endif
