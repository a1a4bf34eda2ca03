// doubling_sort.cpp - sorting the block's rotations by prefix doubling.
//
// This sorter is slower than the bucket sorter on ordinary data but has no
// bad cases: each pass doubles the prefix length by which rotations are
// told apart, so even a block of one repeated byte takes at most about
// log2(n) + 1 passes.  Once the groups are as many as the block's distinct
// rotations (n over its repetition count) they are sets of equal rotations
// and the passes after would move nothing, so only their diagnostic lines
// are printed (doubling_steps.h, which holds the steps themselves).  It is
// used directly for blocks below 10000 bytes and whenever the bucket sorter
// runs out of its effort budget.  A block that is a repetition of a piece
// short enough goes to the periodic form of the same steps
// (periodic_sort.cpp); this file holds the form with one class per
// position, for every other block.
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
// pattern behind the last slot stops every bit search by slot n + 1.
#include "doubling_steps.h"

namespace qx {
namespace {

using namespace doubling;

// One rank class per block position.
struct PositionClasses {
    uint32_t *rankClass;
    int32_t n;

    void beginPass(int32_t h, const uint32_t *sortIndex, const uint32_t *headBits, int32_t) {
        uint32_t *rank = rankClass;
        const int32_t length = n;
        recordGroupHeads(sortIndex, headBits, n, [=](uint32_t position, uint32_t groupHead) {
            int32_t p = static_cast<int32_t>(position) - h;
            if (p < 0) p += length;
            rank[p] = groupHead;
        });
    }
    void noteGroup(uint32_t, uint32_t) {}
    uint32_t operator()(uint32_t position) const { return rankClass[position]; }
};

// Classes read from an array indexed by position.
struct ClassArray {
    const uint32_t *classes;
    uint32_t operator()(uint32_t position) const { return classes[position]; }
};

// The doubling sorter with one class per position: any block.
void sortAllRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                                int32_t blockLength, int32_t distinct, int32_t verboseLevel) {
    const int32_t n = blockLength;
    uint8_t *block = reinterpret_cast<uint8_t *>(classes);
    int32_t valueCounts[257];
    int32_t valueCountsSaved[256];

    diagPrintf(verboseLevel, 4, "        bucket sorting ...\n");

    // Counting sort by the first byte; inside a bucket positions end up in
    // decreasing order.
    for (int32_t v = 0; v < 257; ++v) valueCounts[v] = 0;
    for (int32_t i = 0; i < n; ++i) valueCounts[block[i]]++;
    int32_t groups = 0;
    for (int32_t v = 0; v < 256; ++v) {
        valueCountsSaved[v] = valueCounts[v];
        groups += valueCounts[v] != 0;
    }
    for (int32_t v = 1; v < 257; ++v) valueCounts[v] += valueCounts[v - 1];
    for (int32_t i = 0; i < n; ++i) {
        int32_t v = block[i];
        valueCounts[v]--;
        sortIndex[valueCounts[v]] = static_cast<uint32_t>(i);
    }
    markBuckets(headBits, valueCounts, n);

    PositionClasses store{classes, n};
    runDoublingPasses(sortIndex, headBits, n, groups, distinct, verboseLevel, store);

    diagPrintf(verboseLevel, 4, "        reconstructing block ...\n");
    int32_t v = 0;
    for (int32_t i = 0; i < n; ++i) {
        while (valueCountsSaved[v] == 0) {
            ++v;
            if (v >= 256) fatalInternalError(INTERNAL_DOUBLING_REBUILD_OVERRUN);
        }
        valueCountsSaved[v]--;
        block[sortIndex[i]] = static_cast<uint8_t>(v);
    }
    if (v >= 256) fatalInternalError(INTERNAL_DOUBLING_REBUILD_OVERRUN);
}

}  // namespace

void doublingInsertionSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi) {
    insertionSortByClass(sortIndex, ClassArray{classes}, lo, hi);
}

void doublingRangeSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi) {
    rangeSortByClass(sortIndex, ClassArray{classes}, lo, hi);
}

void sortRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                             int32_t blockLength, int32_t verboseLevel) {
    const uint8_t *block = reinterpret_cast<const uint8_t *>(classes);
    const int32_t distinct = blockLength / repetitionCount(block, blockLength);
    if (distinct < blockLength &&
        sortPeriodicRotationsByDoubling(sortIndex, classes, headBits, blockLength, distinct,
                                        verboseLevel))
        return;
    sortAllRotationsByDoubling(sortIndex, classes, headBits, blockLength, distinct, verboseLevel);
}

void sortRotationsByDoublingPerPosition(uint32_t *sortIndex, uint32_t *classes,
                                        uint32_t *headBits, int32_t blockLength,
                                        int32_t verboseLevel) {
    const uint8_t *block = reinterpret_cast<const uint8_t *>(classes);
    sortAllRotationsByDoubling(sortIndex, classes, headBits, blockLength,
                               blockLength / repetitionCount(block, blockLength), verboseLevel);
}

}  // namespace qx
