// sort_internal.h - the inner stages of the block sorters (the exact bucket
// and doubling sorters, the cached-key, the near-periodic and the linear-time
// sorter for blocks without equal rotations) and the tests the driver
// routes by, exposed so
// that the sorter tests can drive them one at a time.  The compressor itself
// only calls sortBlockRotations (compress_internal.h).
//
// Conventions shared by the sorters: n is the block length; positions,
// slots and counters are signed 32-bit; every range lo..hi is inclusive.
#ifndef QXPACK_SORT_INTERNAL_H
#define QXPACK_SORT_INTERNAL_H

#include "compress_internal.h"

#include "../core/bit_ops.h"

#include <bit>
#include <cstring>

namespace qx {

// Blocks shorter than this skip the bucket sorter.
inline constexpr int32_t SMALL_BLOCK_LIMIT = 10000;
// Bytes of the block copied behind its end for the bucket sorter, and the
// number of rank-hint entries mirrored behind the last one.
inline constexpr int32_t WRAP_COPY_LENGTH = 34;

// ---- prefix-doubling sorter (doubling_sort.cpp, periodic_sort.cpp) -------
// sortRotationsByDoubling (compress_internal.h) takes the periodic form for
// a block that is a repetition of a shorter piece, when its classes fit,
// and the per-position form otherwise; both make the same steps.
//
// The per-position form, for any block (what the periodic form must match).
void sortRotationsByDoublingPerPosition(uint32_t *sortIndex, uint32_t *classes,
                                        uint32_t *headBits, int32_t blockLength,
                                        int32_t verboseLevel);
// The periodic form, for a block that is its first `period` bytes repeated
// (period < n, dividing n): false, with nothing touched, when the piece is
// too long for its classes to fit in the bit table's memory.  `classes` is
// the block memory (room for n 32-bit entries): the block bytes at its
// start are only read, the memory behind them is scratch.
bool sortPeriodicRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                                     int32_t blockLength, int32_t period, int32_t verboseLevel);
// Sorts slots lo..hi (lo < hi) of sortIndex by classes[sortIndex[slot]].
void doublingRangeSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi);
// The same for short ranges (lo <= hi).
void doublingInsertionSort(uint32_t *sortIndex, const uint32_t *classes, int32_t lo, int32_t hi);

// ---- bucket sorter (bucket_sort.cpp) ----------------------------------------
// Sorts slots lo..hi whose rotations agree in their first `depth` bytes.
// Both return early once effortLeft is negative.
void partitionSortRange(uint32_t *sortIndex, const uint8_t *blockBytes, const uint16_t *rankHints,
                        int32_t blockLength, int32_t lo, int32_t hi, int32_t depth,
                        int32_t &effortLeft);
void gapInsertionSort(uint32_t *sortIndex, const uint8_t *blockBytes, const uint16_t *rankHints,
                      int32_t blockLength, int32_t lo, int32_t hi, int32_t depth,
                      int32_t &effortLeft);
// True when the rotation read from startA is greater than the one read from
// startB; both may lie up to 15 positions past the block's end (wrap copy).
bool rotationGreater(uint32_t startA, uint32_t startB, const uint8_t *blockBytes,
                     const uint16_t *rankHints, int32_t blockLength, int32_t &effortLeft);

// ---- cached-key sorter for blocks without equal rotations (cached_key_sort.cpp)
// Sorts the rotations of a block (the driver sends it blocks of 256 bytes
// or more) whose rotations are all distinct; blockBytesSize is the size of the whole block memory.
// Returns false when it gave up (too much work); sortIndex, bucketTable and
// the memory behind the block are then scratch.  When it finishes it also
// leaves the last column of the sorted rotations at lastColumnOf (which
// needs blockBytesSize >= 2 blockLength).  Prints nothing.
bool sortRotationsByCachedKeys(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                               uint32_t *bucketTable, int32_t blockLength);

// ---- linear-time sorter for blocks without equal rotations (linear_sort.cpp)
// Sorts the rotations of a block (n >= 1) that is not a repetition of a
// shorter string, and leaves the last column of the sorted rotations (the
// byte before each one's start) at lastColumnOf.  Works in sortIndex and in
// the block memory behind the block (blockBytesSize bytes in all, at least
// 3 n + 64 of them behind the block); the block is moved and put back.
// Returns false, with sortIndex and the memory behind the block as
// scratch, only when that memory is too small (and at once, with nothing
// written, when it is smaller than 4 n + 64 bytes).  Prints nothing.
bool sortRotationsLinear(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                         int32_t blockLength);
// The last n bytes of the block memory, where the linear-time sorter
// writes the last column: past the block and its first compressed bytes.
inline uint8_t *lastColumnOf(uint8_t *blockBytes, size_t blockBytesSize, int32_t blockLength) {
    return blockBytes + blockBytesSize - static_cast<size_t>(blockLength);
}

// ---- blocks that repeat a piece not dividing them (near_periodic_sort.cpp)
// The smallest period p of the block as a linear string (block[i] ==
// block[i + p] for all i < n - p) when the piece fits at least four times
// and p does not divide n; 0 otherwise, or when checking candidates took
// too long.  Reads the block only.
int32_t nearPeriodOf(const uint8_t *block, int32_t blockLength);
// Sorts the rotations of a block whose smallest period `period` (from
// nearPeriodOf) does not divide it and fits at least four times, through
// the linear-time sorter on its first 3 period + n mod period bytes.  The
// same memory contract as sortRotationsLinear; the block is intact on
// return either way.
bool sortNearPeriodicRotations(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                               int32_t blockLength, int32_t period);

// True when few of the block's 32-byte windows are distinct (repeat_probe.cpp):
// the cached-key sorter would most likely give up on it.  Uses up to 65536
// bytes of `table` (bucketTable) as scratch.
bool blockLooksRepetitive(const uint8_t *block, int32_t blockLength, uint32_t *table);

// ---- periodic blocks (giveup_bound.cpp) -----------------------------------
// k when the block (n >= 1) is some string repeated k times, k as large as
// possible; 1 when it is no repetition.
int32_t repetitionCount(const uint8_t *block, int32_t blockLength);
// True when the block (n >= 1) is a repetition of a shorter string, that is
// when some of its rotations are equal.
bool blockIsPeriodic(const uint8_t *block, int32_t blockLength);
// True when the bucket sorter, run with this budget on this block, is
// certain to give up (a lower bound on its work exceeds the budget), so
// that the doubling sorter's result stands.
bool bucketSorterMustGiveUp(const uint8_t *block, int32_t blockLength, int32_t effortAllowed);

// ---- pieces shared by the bucket and the cached-key sorter (bucket_sort.cpp)
// Bit of a bucketTable entry that marks a bucket in final order; slots use
// the bits below it.
inline constexpr uint32_t BUCKET_SORTED_FLAG = 1u << 21;
inline constexpr uint32_t BUCKET_SLOT_MASK = ~BUCKET_SORTED_FLAG;
// Largest scaled rank hint a group records.
inline constexpr int32_t RANK_HINT_BOUND = 65534;

// The two-byte buckets of a block, one for every pair (x, y) of byte
// values that occur in it, laid out in the order of the pairs: with u
// values in use, bucket (x, y) is entry row[x] + column[y] of bucketTable
// (row[x] = u * column[x], column the value's rank among those in use), the
// buckets of first byte x fill entries row[x] .. row[x] + u - 1, and entry
// u * u is the end of the last one.  With all 256 values in use this is
// the table indexed by x * 256 + y.  Keeping to the values in use makes
// every pass over the buckets (counting, sums, the group loop, the copy
// step) cost u * u steps, not 65536: a small block uses few byte values.
// Entries of values not in use are 0.
struct TwoByteGrid {
    int32_t used;          // u
    uint8_t values[256];   // the values in use, increasing
    bool inUse[256];
    uint8_t column[256];
    int32_t row[256];

    int32_t bucket(int32_t x, int32_t y) const { return row[x] + column[y]; }
    // Entries of bucketTable in use: the buckets and the end entry.
    int32_t entries() const { return used * used + 1; }
};

// Radix counting step: sets up the grid of the block's byte values and
// counts in bucketTable the rotations starting with each pair of bytes
// (block[0] follows the last byte); all rank hints are cleared and the
// first WRAP_COPY_LENGTH bytes (and zero hints) are copied behind the
// block.  scratch (sortIndex: at least blockLength entries) is overwritten.
void countTwoByteKeys(uint8_t *block, uint16_t *rankHints, uint32_t *bucketTable,
                      int32_t blockLength, TwoByteGrid &grid, uint32_t *scratch);

// The number of rotations starting with each byte value, from the bucket
// starts (placeRotationsInBuckets), 0 for values not in use.
void firstByteGroupSizes(const TwoByteGrid &grid, const uint32_t *bucketTable, uint32_t *sizes);

// Completes group ss once its own buckets (ss, b), b != ss, are sorted: the
// predecessors of its rotations, scanned from both ends, land in final order
// in the buckets (b, ss) of every group not yet done, (ss, ss) included.
// Flags the buckets (b, ss) and marks the group done.  With rankHints not
// null it also records the group's rank hints, scaled down by hintShift
// (rankHintShift of the group's size), exactly as recordRankHints does.
// With tagLastColumn it also puts the last-column byte of every slot of
// the group (the byte before its rotation's start) into the slot's bits
// from LAST_COLUMN_SHIFT up; nothing of the group loop reads a completed
// group's slots again.
void completeGroupByCopy(uint32_t *sortIndex, const uint8_t *block, uint32_t *bucketTable,
                         const TwoByteGrid &grid, bool *groupDone, int32_t blockLength,
                         int32_t ss, uint16_t *rankHints, int32_t hintShift, bool tagLastColumn);

// Where completeGroupByCopy puts a slot's last-column byte: above every
// position of a block (blocks stay below 2^LAST_COLUMN_SHIFT bytes).
inline constexpr uint32_t LAST_COLUMN_SHIFT = 24;
inline constexpr uint32_t LAST_COLUMN_POSITION_MASK = (1u << LAST_COLUMN_SHIFT) - 1;

// Blocks shorter than this keep the block, the sort index and the rank
// hints in the core's own cache; the placing step does not prefetch for
// them.
inline constexpr int32_t PREFETCH_MIN_BLOCK = 65536;

// How far a group of `size` rotations shifts its ranks down to fit the
// hints: the smallest shift >= 0 leaving them at most RANK_HINT_BOUND.
int32_t rankHintShift(int32_t size);

// Records the scaled rank of every rotation of the completed group that
// occupies `size` slots from groupStart; returns the shift used.
int32_t recordRankHints(const uint32_t *sortIndex, uint16_t *rankHints, int32_t groupStart,
                        int32_t size, int32_t blockLength);

// Four rank hints with the first position in the lowest 16 bits.
inline uint64_t loadHints4(const uint16_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) {
        v = ((v & 0xffffull) << 48) | ((v & 0xffff0000ull) << 16) | ((v >> 16) & 0xffff0000ull) |
            (v >> 48);
    }
    return v;
}

// Where the bucket sorter's rank hints live inside blockBytes: the first even
// byte position at or after n + WRAP_COPY_LENGTH.
inline uint16_t *rankHintsOf(uint8_t *blockBytes, int32_t blockLength) {
    int32_t offset = blockLength + WRAP_COPY_LENGTH;
    offset += offset & 1;
    return reinterpret_cast<uint16_t *>(blockBytes + offset);
}

}  // namespace qx

#endif
