// fallback_sort.cpp - sorting the block's rotations by prefix doubling.
//
// This sorter is slower than the bucket sorter on ordinary data but has no
// bad cases: each pass doubles the prefix length by which rotations are
// told apart, so even a block of one repeated byte takes at most about
// log2(n) + 1 passes.  A pass that splits no group shows that the groups
// left are sets of equal rotations (a periodic block); the passes after it
// would move nothing, so only their diagnostic lines are printed.  It is
// used directly for blocks below 10000 bytes and whenever the bucket sorter
// runs out of its effort budget.
//
// Memory: the block's own bytes are overwritten by an array of n 32-bit rank
// classes (the block memory is four times the block's capacity), and the
// bucket table is used as a bit table whose set bits mark the first slot of
// every group of rotations not yet told apart.  The bytes are rebuilt at the
// end from the sorted order and the byte counts, since the rotation in slot
// i begins with the i-th smallest byte of the block.
//
// Hard cases: rotations that are equal as whole sequences (periodic blocks)
// are never told apart; their relative order is whatever the counting step
// (positions decreasing inside a first-byte bucket) and the partitions left,
// and it shows in the primary index, so every step here is kept exactly as
// designed rather than replaced by an "equivalent" sort.  A block of one
// repeated byte keeps the counting order untouched.  A 64-bit sentinel
// pattern behind the last slot stops every bit search by slot n + 1.  The
// three-way partition is the bucket sorter's (sort_skeleton.h); the
// pseudo-random pivot and the order of the two parts pushed are this
// sorter's own.
#include "sort_skeleton.h"
#include "../core/diag.h"


namespace qx {
namespace {

constexpr int32_t FALLBACK_SMALL_RANGE = 10;
constexpr int32_t FALLBACK_STACK_ENTRIES = 100;

inline bool bitIsSet(const uint32_t *bits, int32_t i) {
    return (bits[i >> 5] >> (i & 31)) & 1u;
}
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

}  // namespace

void fallbackInsertionSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi) {
    if (lo == hi) return;
    // A pass with step 4, then a plain insertion pass; entries move only past
    // strictly smaller keys.
    if (hi - lo > 3) {
        for (int32_t i = hi - 4; i >= lo; --i) {
            uint32_t t = sortIndex[i];
            uint32_t key = classes[t];
            int32_t j = i + 4;
            for (; j <= hi && key > classes[sortIndex[j]]; j += 4) sortIndex[j - 4] = sortIndex[j];
            sortIndex[j - 4] = t;
        }
    }
    for (int32_t i = hi - 1; i >= lo; --i) {
        uint32_t t = sortIndex[i];
        uint32_t key = classes[t];
        int32_t j = i + 1;
        for (; j <= hi && key > classes[sortIndex[j]]; ++j) sortIndex[j - 1] = sortIndex[j];
        sortIndex[j - 1] = t;
    }
}

void fallbackRangeSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi) {
    int32_t stackLo[FALLBACK_STACK_ENTRIES];
    int32_t stackHi[FALLBACK_STACK_ENTRIES];
    int32_t depth = 0;
    int32_t classRandom = 0;

    stackLo[depth] = lo;
    stackHi[depth] = hi;
    ++depth;
    while (depth > 0) {
        if (depth >= FALLBACK_STACK_ENTRIES - 1) fatalInternalError(INTERNAL_FALLBACK_STACK_FULL);
        --depth;
        lo = stackLo[depth];
        hi = stackHi[depth];
        if (hi - lo < FALLBACK_SMALL_RANGE) {
            fallbackInsertionSort(sortIndex, classes, lo, hi);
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
        const int32_t pivot = static_cast<int32_t>(classes[sortIndex[pivotSlot]]);

        const ThreeWaySplit split = partitionThreeWay(
            sortIndex, lo, hi, pivot,
            [&](int32_t slot) { return static_cast<int32_t>(classes[sortIndex[slot]]); });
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

void sortRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                             int32_t blockLength, int32_t verboseLevel) {
    const int32_t n = blockLength;
    uint8_t *block = reinterpret_cast<uint8_t *>(classes);
    uint32_t *rankClass = classes;
    int32_t valueCounts[257];
    int32_t valueCountsSaved[256];

    diagPrintf(verboseLevel, 4, "        bucket sorting ...\n");

    // Counting sort by the first byte; inside a bucket positions end up in
    // decreasing order.
    for (int32_t v = 0; v < 257; ++v) valueCounts[v] = 0;
    for (int32_t i = 0; i < n; ++i) valueCounts[block[i]]++;
    for (int32_t v = 0; v < 256; ++v) valueCountsSaved[v] = valueCounts[v];
    for (int32_t v = 1; v < 257; ++v) valueCounts[v] += valueCounts[v - 1];
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = block[i];
        valueCounts[v]--;
        sortIndex[valueCounts[v]] = static_cast<uint32_t>(i);
    }

    // Group heads: the first slot of every bucket, then an alternating
    // sentinel of 64 bits behind slot n - 1.
    for (int32_t w = 0; w <= n / 32 + 1; ++w) headBits[w] = 0;
    for (int32_t v = 0; v < 256; ++v) setBit(headBits, valueCounts[v]);
    for (int32_t k = 0; k < 32; ++k) {
        setBit(headBits, n + 2 * k);
        clearBit(headBits, n + 2 * k + 1);
    }

    int32_t prefixLength = 1;
    for (;;) {
        diagPrintf(verboseLevel, 4, "        depth %6d has ", prefixLength);

        // Each position p gets the first slot of the group that holds the
        // rotation starting prefixLength positions after p.
        int32_t g = 0;
        for (int32_t i = 0; i < n; ++i) {
            if (bitIsSet(headBits, i)) g = i;
            int32_t p = static_cast<int32_t>(sortIndex[i]) - prefixLength;
            if (p < 0) p += n;
            rankClass[p] = static_cast<uint32_t>(g);
        }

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
                fallbackRangeSort(sortIndex, rankClass, l, r);
                uint32_t last = rankClass[sortIndex[l]];
                for (int32_t i = l + 1; i <= r; ++i) {
                    uint32_t key = rankClass[sortIndex[i]];
                    if (key != last) {
                        setBit(headBits, i);
                        last = key;
                        ++splitCount;
                    }
                }
            }
        }

        diagPrintf(verboseLevel, 4, "%6d unresolved strings\n", unresolvedCount);
        prefixLength *= 2;
        if (prefixLength > n || unresolvedCount == 0) break;
        if (splitCount == 0) {
            // No group split: rotations that agree in their first h bytes
            // agree in their first 2h, hence in all of them (they are equal
            // rotations of a periodic block).  Every later pass would find
            // all keys of each group equal and move nothing, so only its
            // diagnostic line is left to print.
            for (; prefixLength <= n; prefixLength *= 2) {
                diagPrintf(verboseLevel, 4, "        depth %6d has %6d unresolved strings\n",
                           prefixLength, unresolvedCount);
            }
            break;
        }
    }

    diagPrintf(verboseLevel, 4, "        reconstructing block ...\n");
    int32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        while (valueCountsSaved[v] == 0) {
            ++v;
            if (v >= 256) fatalInternalError(INTERNAL_FALLBACK_REBUILD_OVERRUN);
        }
        valueCountsSaved[v]--;
        block[sortIndex[i]] = static_cast<uint8_t>(v);
    }
    if (v >= 256) fatalInternalError(INTERNAL_FALLBACK_REBUILD_OVERRUN);
}

}  // namespace qx
