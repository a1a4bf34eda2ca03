// block_sort.cpp - the block sorting driver: picks the sorter for a block,
// runs it, and finds the row of the unrotated block among the sorted
// rotations.
//
// Routing, row by row in the order the driver tries them (n is the block
// length; "distinct" means no two rotations are equal, so the block has one
// sorted order and any correct sort writes the same stream):
//
// | block kind             | probe (file)             | sorter (file)            | why | proof |
// |------------------------|--------------------------|--------------------------|-----|-------|
// | n < 256                | the length               | doubling (doubling_sort) | (a) | [1]   |
// | n < 10000, periodic    | blockIsPeriodic          | doubling                 | (c) | [3]   |
// | n < 10000, distinct,   | the byte values in use   | cached-key, linear-time  | (i) | [6]   |
// |   u * u <= 2 n         |   (byteUsed)             |   if it gave up          |     |       |
// | n < 10000, distinct,   | the byte values in use   | linear-time              | (i) | [5]   |
// |   the rest             |                          |                          |     |       |
// | n < 10000, linear-time | its memory check         | doubling                 | (g) | [1]   |
// |   sorter lacked memory |                          |                          |     |       |
// | periodic               | blockIsPeriodic          | bucket (bucket_sort),    | (c) | [3]   |
// |                        |   (giveup_bound)         |   doubling if it gave up |     |       |
// | periodic, bucket       | bucketSorterMustGiveUp   | doubling                 | (b) | [2]   |
// |   sorter sure to fail  |   (giveup_bound)         |                          |     |       |
// | distinct, smallest     | nearPeriodOf             | near-periodic            | (d) | [4]   |
// |   period not dividing n|   (near_periodic_sort)   |   (near_periodic_sort)   |     |       |
// | distinct, repetitive   | blockLooksRepetitive     | linear-time              | (e) | [5]   |
// |                        |   (repeat_probe)         |   (linear_sort)          |     |       |
// | distinct, u * u > 2 n  | the byte values in use   | linear-time              | (j) | [5]   |
// | distinct, the rest     | none                     | cached-key               | (f) | [6]   |
// |                        |                          |   (cached_key_sort)      |     |       |
// | distinct, cached-key   | its work budget          | linear-time              | (e) | [5]   |
// |   sorter gave up       |   (cached_key_sort)      |                          |     |       |
// | distinct, linear-time  | its memory check         | bucket, then doubling    | (g) | [6]   |
// |   sorter lacked memory |   (linear_sort)          |                          |     |       |
// | any, exactSortingOnly  | the flag (tests only)    | bucket, then doubling    | (h) | -     |
//
// Why:
//   (a) the doubling sorter is quick on blocks this short, and the others'
//       fixed set-up work (tables of 256 entries or more) is not.
//   (b) its partial result would be thrown away anyway.
//   (c) equal rotations have many sorted orders and the one written, which
//       shows in the primary index, is what the exact sorters' steps leave;
//       the doubling sorter takes the periodic form of its steps
//       (periodic_sort.cpp) when the repeated piece's classes fit.
//   (d) comparisons slow down on long repeats; sorting the rotations of the
//       first 3 p + n mod p bytes and expanding them gives the whole order.
//   (e) its cost does not depend on the data; the cached-key sorter would
//       spend its whole budget first (a wrong guess of the probe costs
//       speed, never bytes).
//   (f) quickest on ordinary blocks.
//   (g) the exact sorters need no memory beyond the block's.
//   (h) lets tests compare the quicker routes with the exact sorters.
//   (i) on blocks below 10000 bytes the doubling sorter takes several
//       times as long as these; the cached-key sorter is the quicker of
//       the two while its two-byte buckets (u * u of them, u the byte
//       values in use) are few against the block's length, the
//       linear-time sorter when they are many (executables, short blocks).
//   (j) every pass of the cached-key sorter over its u * u buckets costs
//       more than the block's own work once they outnumber its rotations.
// Where the argument lives (opening comment of each file unless named):
//   [1] doubling_sort.cpp: no bad cases, at most about log2(n) + 1 passes.
//   [2] giveup_bound.cpp: a lower bound on the bucket sorter's work.
//   [3] periodic_sort.cpp, "Why the order of equal rotations cannot be had
//       more cheaply" and "Proof that the steps are the same";
//       doubling_steps.h for why equal keys give equal moves.
//   [4] near_periodic_sort.cpp: the case analysis around the seam.
//   [5] linear_sort.cpp, "Rotations to suffixes"; repeat_probe.cpp for the
//       probe's thresholds as measured.
//   [6] cached_key_sort.cpp: distinct rotations have one sorted order, so
//       every correct sort gives the exact sorters' result.
//
// The budget is what keeps compression time bounded on repetitive data: the
// bucket sorter is fast on ordinary blocks but its comparisons grow with the
// length of repeated stretches, while the doubling sorter's cost grows only
// with log2(n).  Blocks below 10000 bytes never see the bucket sorter,
// which saves its fixed set-up work: periodic ones go to the doubling
// sorter, the others to the cached-key or the linear-time sorter.
//
// When the linear-time or the cached-key sorter's result stands, the last
// column of the sorted rotations it wrote on the way is handed to
// move-to-front (lastColumn), which then reads it in order; every other
// route leaves lastColumn null and move-to-front reads through the sort
// index.
//
// The two sorters may order rotations that are equal as whole sequences
// differently; whichever result stands is the one written, so the choice
// shows in the primary index but never in the decoded data.
//
// Diagnostics describe the route taken and never choose it: at verbosity 2
// a block that skips the bucket sorter gets a line saying which sorter ran
// instead, and the bucket and doubling sorters print their own lines
// (levels 3 and 4) only when they run.  Blocks below 10000 bytes, for
// which the bucket sorter is never an option, get no such line.  Only
// exactSortingOnly (set by tests, to compare the quicker routes with the
// exact sorters) sends every block to the bucket sorter first.
#include "sort_internal.h"
#include "../core/diag.h"


namespace qx {
namespace {

// Blocks shorter than this always go to the doubling sorter.
constexpr int32_t TINY_BLOCK_LIMIT = 256;

// True when the block's two-byte buckets (u * u, u the byte values in
// use, from the block summary's flags: usedByteCount is set only later,
// by move-to-front) outnumber twice its rotations: the cached-key
// sorter's passes over the buckets would then cost more than its sorting.
bool manyBucketsForLength(const EncoderState *s) {
    int64_t u = 0;
    for (int32_t v = 0; v < 256; ++v) u += s->byteUsed[v] != 0 ? 1 : 0;
    return u * u > 2 * static_cast<int64_t>(s->blockLength);
}

// Sorts a block shorter than 10000 bytes (and at least TINY_BLOCK_LIMIT)
// without equal rotations: the cached-key sorter unless the block has many
// byte values for its length or that sorter gives up, else the linear-time
// sorter, whose last column is handed on.  False only if the linear-time
// sorter lacked memory.  Prints nothing.
bool sortSmallDistinctRotations(EncoderState *s, size_t blockBytesSize) {
    const int32_t n = s->blockLength;
    if (!manyBucketsForLength(s) &&
        sortRotationsByCachedKeys(s->sortIndex, s->blockBytes, blockBytesSize, s->bucketTable, n)) {
        s->lastColumn = lastColumnOf(s->blockBytes, blockBytesSize, n);
        return true;
    }
    if (!sortRotationsLinear(s->sortIndex, s->blockBytes, blockBytesSize, n)) return false;
    s->lastColumn = lastColumnOf(s->blockBytes, blockBytesSize, n);
    return true;
}

// Sorts a block of 10000 bytes or more without equal rotations: a block
// that repeats a short piece not dividing it goes to the near-periodic
// sorter, other very repetitive blocks and blocks with many byte values
// for their length straight to the linear-time sorter, the rest to the
// cached-key sorter and, if that gives up, to the linear-time sorter; the
// last column either of these two wrote is handed on to move-to-front.
// Says at verbosity 2 which ran.  False only if neither could (the linear
// sorter lacked memory).
bool sortDistinctRotations(EncoderState *s, size_t blockBytesSize) {
    const int32_t n = s->blockLength;
    const int32_t period = nearPeriodOf(s->blockBytes, n);
    if (period > 0 &&
        sortNearPeriodicRotations(s->sortIndex, s->blockBytes, blockBytesSize, n, period)) {
        diagPrintf(s->verboseLevel, 2,
                   "    rotations distinct, period %d: near-periodic sorting, no bucket sorting\n",
                   period);
        return true;
    }
    const bool manyBuckets = manyBucketsForLength(s);
    const bool repetitive = !manyBuckets && blockLooksRepetitive(s->blockBytes, n, s->bucketTable);
    if (!manyBuckets && !repetitive &&
        sortRotationsByCachedKeys(s->sortIndex, s->blockBytes, blockBytesSize, s->bucketTable, n)) {
        s->lastColumn = lastColumnOf(s->blockBytes, blockBytesSize, n);
        diagPrintf(s->verboseLevel, 2, "    rotations distinct: fast sorting, no bucket sorting\n");
        return true;
    }
    if (!sortRotationsLinear(s->sortIndex, s->blockBytes, blockBytesSize, n)) return false;
    s->lastColumn = lastColumnOf(s->blockBytes, blockBytesSize, n);
    diagPrintf(s->verboseLevel, 2,
               manyBuckets  ? "    rotations distinct, many byte values: linear-time sorting, "
                              "no bucket sorting\n"
               : repetitive ? "    rotations distinct, block repetitive: linear-time sorting, "
                              "no bucket sorting\n"
                            : "    rotations distinct, fast sorting gave up: linear-time sorting, "
                              "no bucket sorting\n");
    return true;
}

// The exact sorters: the bucket sorter within the work factor's budget,
// then, if it gave up, the doubling sorter.  With skipProvedGiveUp the
// bucket sorter is left out when it is certain to give up (its work would
// be thrown away), which a line at verbosity 2 says.
void sortByExactSorters(EncoderState *s, bool skipProvedGiveUp) {
    const int32_t n = s->blockLength;
    uint32_t *classes = reinterpret_cast<uint32_t *>(s->blockBytes);
    uint16_t *rankHints = rankHintsOf(s->blockBytes, n);

    int32_t f = s->sortEffort;
    if (f < 1) f = 1;
    if (f > 100) f = 100;
    const int32_t effortAllowed = n * ((f - 1) / 3);
    int32_t effortLeft = effortAllowed;
    if (skipProvedGiveUp && bucketSorterMustGiveUp(s->blockBytes, n, effortAllowed)) {
        diagPrintf(s->verboseLevel, 2,
                   "    periodic, bucket sorting certain to give up: using fallback sorting "
                   "algorithm\n");
        sortRotationsByDoubling(s->sortIndex, classes, s->bucketTable, n, s->verboseLevel);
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
        diagPrintf(s->verboseLevel, 2, "    too repetitive; using fallback sorting algorithm\n");
        sortRotationsByDoubling(s->sortIndex, classes, s->bucketTable, n, s->verboseLevel);
    }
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
    const size_t blockBytesSize = s->blockBytesSize;
    s->lastColumn = nullptr;

    if (n < SMALL_BLOCK_LIMIT) {
        if (n < TINY_BLOCK_LIMIT || s->exactSortingOnly || blockIsPeriodic(s->blockBytes, n) ||
            !sortSmallDistinctRotations(s, blockBytesSize)) {
            s->lastColumn = nullptr;
            sortRotationsByDoubling(s->sortIndex, reinterpret_cast<uint32_t *>(s->blockBytes),
                                    s->bucketTable, n, s->verboseLevel);
        }
    } else if (s->exactSortingOnly) {
        sortByExactSorters(s, false);
    } else if (blockIsPeriodic(s->blockBytes, n) || !sortDistinctRotations(s, blockBytesSize)) {
        sortByExactSorters(s, true);
    }

    setPrimaryIndex(s);
}

}  // namespace qx
