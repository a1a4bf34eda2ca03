// block_sort.cpp - the block sorting driver: picks the sorter for a block,
// runs the bucket sorter against an effort budget, falls back to the
// prefix-doubling sorter when that budget runs out, and finds the row of the
// unrotated block among the sorted rotations.
//
// The budget is what keeps compression time bounded on repetitive data: the
// bucket sorter is fast on ordinary blocks but its comparisons grow with the
// length of repeated stretches, while the doubling sorter's cost grows only
// with log2(n).  Blocks below 10000 bytes go straight to the doubling sorter,
// which saves the bucket sorter's fixed set-up work.
//
// When the linear-time sorter's result stands, the last column of the
// sorted rotations it wrote on the way is handed to move-to-front
// (lastColumn), which then reads it in order; every other route leaves
// lastColumn null and move-to-front reads through the sort index.
//
// The two sorters may order rotations that are equal as whole sequences
// differently; whichever result stands is the one written, so the choice
// shows in the primary index but never in the decoded data.
//
// Blocks without equal rotations have one sorted order only, so any correct
// sort writes the same stream.  For them, when no sorter diagnostics are
// asked for, the driver takes the near-periodic sorter when the block
// repeats a short piece that does not divide it (near_periodic_sort.cpp),
// else the fast sorter (fast_sort.cpp), or, when the block looks very
// repetitive (repeat_probe.cpp) or the fast sorter gives up, the
// linear-time sorter (linear_sort.cpp), whose cost does not depend on the
// data.  Periodic blocks, whose tie order depends on the exact
// sorters' steps, never take these routes: they keep the bucket sorter and
// the doubling sorter, in that order, as do all blocks when diagnostics are
// asked for.  Only when the bucket sorter is certain to give up on a
// periodic block (giveup_bound.cpp) is it skipped, silently.  The doubling
// sorter itself computes its steps from the repeated piece for such blocks
// (periodic_sort.cpp), with the same result.
#include "sort_internal.h"
#include "../core/diag.h"


namespace qx {
namespace {

// Sorts a block of 10000 bytes or more without equal rotations: a block
// that repeats a short piece not dividing it goes to the near-periodic
// sorter, other very repetitive blocks straight to the linear-time sorter,
// the rest to the fast sorter and, if that gives up, to the linear-time
// sorter, whose last column is then handed on to move-to-front.
// False only if neither could (the linear sorter lacked memory).
bool sortDistinctRotations(EncoderState *s, size_t blockBytesSize) {
    const int32_t n = s->blockLength;
    const int32_t period = nearPeriodOf(s->blockBytes, n);
    if (period > 0 &&
        sortNearPeriodicRotations(s->sortIndex, s->blockBytes, blockBytesSize, n, period))
        return true;
    if (!blockLooksRepetitive(s->blockBytes, n, s->bucketTable) &&
        sortRotationsFast(s->sortIndex, s->blockBytes, blockBytesSize, s->bucketTable, n))
        return true;
    if (!sortRotationsLinear(s->sortIndex, s->blockBytes, blockBytesSize, n)) return false;
    s->lastColumn = lastColumnOf(s->blockBytes, blockBytesSize, n);
    return true;
}

// The slot that holds the unrotated block.
void setPrimaryIndex(EncoderState *s) {
    s->primaryIndex = -1;
    for (int32_t i = 0; i < s->blockLength; ++i) {
        if (s->sortIndex[i] == 0) {
            s->primaryIndex = i;
            break;
        }
    }
    if (s->primaryIndex == -1) fatalInternalError(INTERNAL_PRIMARY_INDEX_MISSING);
}

}  // namespace

void sortBlockRotations(EncoderState *s) {
    const int32_t n = s->blockLength;
    uint32_t *classes = reinterpret_cast<uint32_t *>(s->blockBytes);
    const size_t blockBytesSize = static_cast<size_t>(blockBytesLength(s->blockSize));
    s->lastColumn = nullptr;

    if (n < SMALL_BLOCK_LIMIT) {
        sortRotationsByDoubling(s->sortIndex, classes, s->bucketTable, n, s->verboseLevel);
    } else if (s->verboseLevel >= 2 || blockIsPeriodic(s->blockBytes, n) ||
               !sortDistinctRotations(s, blockBytesSize)) {
        uint16_t *rankHints = rankHintsOf(s->blockBytes, n);

        int32_t f = s->sortEffort;
        if (f < 1) f = 1;
        if (f > 100) f = 100;
        const int32_t effortAllowed = n * ((f - 1) / 3);
        int32_t effortLeft = effortAllowed;
        if (s->verboseLevel < 2 && bucketSorterMustGiveUp(s->blockBytes, n, effortAllowed)) {
            // The bucket sorter's work would be thrown away unseen.
            sortRotationsByDoubling(s->sortIndex, classes, s->bucketTable, n, s->verboseLevel);
            setPrimaryIndex(s);
            return;
        }
        bucketSortRotations(s->sortIndex, s->blockBytes, rankHints, s->bucketTable, n,
                            s->verboseLevel, effortLeft);

        if (s->verboseLevel >= 3) {
            const int32_t work = effortAllowed - effortLeft;
            const float ratio = static_cast<float>(work) / static_cast<float>(n);
            diagPrintf(s->verboseLevel, 3, "      %d work, %d block, ratio %5.2f\n", work, n,
                       static_cast<double>(ratio));
        }
        if (effortLeft < 0) {
            diagPrintf(s->verboseLevel, 2,
                       "    too repetitive; using fallback sorting algorithm\n");
            sortRotationsByDoubling(s->sortIndex, classes, s->bucketTable, n, s->verboseLevel);
        }
    }

    setPrimaryIndex(s);
}

}  // namespace qx
