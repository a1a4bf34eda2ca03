// bucket_sort.cpp - the bucket sorter: the first of the two exact sorters
// for blocks of 10000 bytes or more (the doubling sorter is the other).
//
// Four stages: a radix step over two-byte keys puts every rotation into one
// of 65536 buckets; the first-byte groups are then completed smallest
// first, each by sorting its still unsorted buckets with a three-way radix
// quicksort (small or deep ranges go to a Shell sort) and then deriving the
// final order of every bucket (b, ss) of the groups not yet done from the
// completed group ss by one scan from each end, without comparisons.  A
// completed group finally leaves a 16-bit scaled rank for each of its
// rotations; later comparisons that reach such a position decide on the
// ranks instead of reading on.
//
// Hard cases: long repeated stretches make comparisons expensive.  Every
// eight positions compared past the first twelve cost one unit of the
// caller's effort budget; once the budget is negative the sorter returns at
// the next test point and the caller switches to the doubling sorter.  The
// exact accounting matters, because it decides which sorter's order stands.
// A block of one repeated byte is one single bucket: nothing is compared
// and slot i keeps position i.
//
// Speed: the time splits between the quicksort's key reads, the Shell
// sort's comparisons and the radix and copy passes, all bound by cache
// misses and mispredicted branches rather than by arithmetic.  Comparisons
// read eight bytes at a time as big-endian words (whose order is the order
// of the byte strings) and read rank hints only where one could decide
// before the first differing byte, so results and effort charges are those
// of a position-by-position comparison.  The exact sequence of swaps and
// comparisons is kept, since it decides the order of equal rotations and
// the effort charged.  The three-way partition (shared with the doubling
// sorter), the placing step and the group loop (shared with the
// cached-key sorter) live in sort_skeleton.h; the pivot choice, the order of pushed
// parts and the Shell sort of the groups stay here, since they decide tie
// order and effort.
#include "sort_skeleton.h"
#include "../core/diag.h"

#include <bit>
#include <cstring>

namespace qx {
namespace {

constexpr int32_t PARTITION_SMALL_RANGE = 20;
constexpr int32_t PARTITION_DEPTH_LIMIT = 14;
constexpr int32_t PARTITION_STACK_ENTRIES = 100;

constexpr int32_t SHELL_GAPS[14] = {1,     4,     13,     40,     121,    364,    1093,
                                    3280,  9841,  29524,  88573,  265720, 797161, 2391484};

// Position (0..7) of the first byte in which two different big-endian
// words differ.
inline int32_t firstByteDiff(uint64_t a, uint64_t b) { return std::countl_zero(a ^ b) >> 3; }

// The part of the comparison past the twelve leading bytes: groups of eight
// positions, the first one whose byte or hint differs decides (the byte
// before the hint at the same position); one effort unit per equal group.
[[gnu::noinline]] bool greaterLong(uint32_t i1, uint32_t i2, const uint8_t *block,
                                   const uint16_t *hints, int32_t n, int32_t &effortLeft) {
    int32_t remaining = n + 8;
    const uint32_t un = static_cast<uint32_t>(n);
    int32_t effort = effortLeft;
    for (;;) {
        const uint64_t a = loadBig64(block + i1);
        const uint64_t b = loadBig64(block + i2);
        // Only the hints before the first differing byte can decide first.
        const int32_t byteK = a != b ? firstByteDiff(a, b) : 8;
        if (byteK > 0) {
            const uint64_t h1 = loadHints4(hints + i1) ^ loadHints4(hints + i2);
            if (h1) {
                const int32_t hintK = std::countr_zero(h1) >> 4;
                if (hintK < byteK) {
                    effortLeft = effort;
                    return hints[i1 + hintK] > hints[i2 + hintK];
                }
            }
            if (byteK > 4) {
                const uint64_t h2 = loadHints4(hints + i1 + 4) ^ loadHints4(hints + i2 + 4);
                if (h2) {
                    const int32_t hintK = 4 + (std::countr_zero(h2) >> 4);
                    if (hintK < byteK) {
                        effortLeft = effort;
                        return hints[i1 + hintK] > hints[i2 + hintK];
                    }
                }
            }
        }
        if (byteK < 8) {
            effortLeft = effort;
            return a > b;  // the first differing byte decides
        }
        i1 += 8;
        i2 += 8;
        effort--;
        remaining -= 8;
        if (remaining < 0) {
            effortLeft = effort;
            return false;
        }
        if (i1 >= un) i1 -= un;
        if (i2 >= un) i2 -= un;
    }
}

// The comparison: the twelve leading bytes as two overlapping words
// (positions 0..7, then 4..11), then the long part.
inline bool greaterImpl(uint32_t i1, uint32_t i2, const uint8_t *block, const uint16_t *hints,
                        int32_t n, int32_t &effortLeft) {
    uint64_t a = loadBig64(block + i1);
    uint64_t b = loadBig64(block + i2);
    if (a != b) return a > b;
    a = loadBig64(block + i1 + 4);
    b = loadBig64(block + i2 + 4);
    if (a != b) return a > b;
    return greaterLong(i1 + 12, i2 + 12, block, hints, n, effortLeft);
}

inline uint32_t median3(uint32_t a, uint32_t b, uint32_t c) {
    if (a > b) { uint32_t t = a; a = b; b = t; }
    if (b > c) {
        b = c;
        if (a > b) b = a;
    }
    return b;
}

}  // namespace

bool rotationGreater(uint32_t startA, uint32_t startB, const uint8_t *blockBytes,
                     const uint16_t *rankHints, int32_t blockLength, int32_t &effortLeft) {
    return greaterImpl(startA, startB, blockBytes, rankHints, blockLength, effortLeft);
}

void gapInsertionSort(uint32_t *sortIndex, const uint8_t *blockBytes, const uint16_t *rankHints,
                      int32_t blockLength, int32_t lo, int32_t hi, int32_t depth,
                      int32_t &effortLeft) {
    const int32_t count = hi - lo + 1;
    if (count < 2) return;
    int32_t k = 0;
    while (SHELL_GAPS[k] < count) ++k;
    --k;
    const uint32_t d = static_cast<uint32_t>(depth);
    int32_t effort = effortLeft;

    for (; k >= 0; --k) {
        const int32_t h = SHELL_GAPS[k];
        const int32_t stop = lo + h - 1;
        // The budget is tested after every third insertion of a gap.
        int32_t untilTest = 3;
        for (int32_t i = lo + h; i <= hi; ++i) {
            const uint32_t v = sortIndex[i];
            int32_t j = i;
            while (greaterImpl(sortIndex[j - h] + d, v + d, blockBytes, rankHints, blockLength,
                               effort)) {
                sortIndex[j] = sortIndex[j - h];
                j -= h;
                if (j <= stop) break;
            }
            sortIndex[j] = v;
            if (--untilTest == 0) {
                if (effort < 0) {
                    effortLeft = effort;
                    return;
                }
                untilTest = 3;
            }
        }
    }
    effortLeft = effort;
}

void partitionSortRange(uint32_t *sortIndex, const uint8_t *blockBytes, const uint16_t *rankHints,
                        int32_t blockLength, int32_t lo, int32_t hi, int32_t depth,
                        int32_t &effortLeft) {
    int32_t stackLo[PARTITION_STACK_ENTRIES];
    int32_t stackHi[PARTITION_STACK_ENTRIES];
    int32_t stackDepth[PARTITION_STACK_ENTRIES];
    int32_t sp = 0;
    const uint8_t *block = blockBytes;

    auto push = [&](int32_t l, int32_t h, int32_t d) {
        stackLo[sp] = l;
        stackHi[sp] = h;
        stackDepth[sp] = d;
        ++sp;
    };
    push(lo, hi, depth);

    while (sp > 0) {
        if (sp >= PARTITION_STACK_ENTRIES - 2) fatalInternalError(INTERNAL_MAIN_SORT_STACK_FULL);
        --sp;
        lo = stackLo[sp];
        hi = stackHi[sp];
        const int32_t d = stackDepth[sp];

        if (hi - lo < PARTITION_SMALL_RANGE || d > PARTITION_DEPTH_LIMIT) {
            gapInsertionSort(sortIndex, blockBytes, rankHints, blockLength, lo, hi, d, effortLeft);
            if (effortLeft < 0) return;
            continue;
        }

        const uint8_t *keys = block + d;  // key(slot) = keys[sortIndex[slot]]
        const int32_t pivot = static_cast<int32_t>(
            median3(keys[sortIndex[lo]], keys[sortIndex[hi]], keys[sortIndex[(lo + hi) >> 1]]));

        const ThreeWaySplit split = partitionThreeWay(
            sortIndex, lo, hi, pivot,
            [&](int32_t slot) { return static_cast<int32_t>(keys[sortIndex[slot]]); });
        if (split.allEqual) {  // every key equals the pivot: look one byte further
            push(lo, hi, d + 1);
            continue;
        }
        const int32_t e = split.lessEnd;
        const int32_t g = split.greaterStart;
        // Parts as (start, end, depth); pushed largest first so that the
        // smallest is popped first.
        int32_t p0[3] = {lo, e, d};
        int32_t p1[3] = {g, hi, d};
        int32_t p2[3] = {e + 1, g - 1, d + 1};
        auto size = [](const int32_t *p) { return p[1] - p[0]; };
        auto exchange = [](int32_t *x, int32_t *y) {
            for (int t = 0; t < 3; ++t) {
                int32_t v = x[t];
                x[t] = y[t];
                y[t] = v;
            }
        };
        if (size(p0) < size(p1)) exchange(p0, p1);
        if (size(p1) < size(p2)) exchange(p1, p2);
        if (size(p0) < size(p1)) exchange(p0, p1);
        push(p0[0], p0[1], p0[2]);
        push(p1[0], p1[1], p1[2]);
        push(p2[0], p2[1], p2[2]);
    }
}

void bucketSortRotations(uint32_t *sortIndex, uint8_t *blockBytes, uint16_t *rankHints,
                         uint32_t *bucketTable, int32_t blockLength, int32_t verboseLevel,
                         int32_t &effortLeft) {
    const int32_t n = blockLength;
    uint8_t *block = blockBytes;
    uint32_t *ftab = bucketTable;
    int32_t groupOrder[256];
    bool groupDone[256];
    uint8_t groupShift[256];  // the rank hints' shifts: unused here

    diagPrintf(verboseLevel, 4, "        main sort initialise ...\n");

    // Radix step: count the two-byte keys (key i = block[i], block[i + 1],
    // with block[0] after the last byte), visiting positions downward.
    TwoByteGrid grid;
    countTwoByteKeys(block, rankHints, ftab, n, grid, sortIndex);

    diagPrintf(verboseLevel, 4, "        bucket sorting ...\n");

    placeRotationsInBuckets(sortIndex, block, ftab, grid, n);

    for (int32_t g = 0; g < 256; ++g) {
        groupOrder[g] = g;
        groupDone[g] = false;
    }

    // Groups by size, smallest first (Shell sort, gaps 121, 40, 13, 4, 1).
    uint32_t groupSizes[256];
    firstByteGroupSizes(grid, ftab, groupSizes);
    auto groupSize = [&](int32_t g) { return groupSizes[g]; };
    {
        int32_t h = 1;
        do h = 3 * h + 1; while (h <= 256);
        do {
            h = h / 3;
            for (int32_t i = h; i <= 255; ++i) {
                const int32_t v = groupOrder[i];
                const uint32_t vSize = groupSize(v);
                int32_t j = i;
                while (groupSize(groupOrder[j - h]) > vSize) {
                    groupOrder[j] = groupOrder[j - h];
                    j = j - h;
                    if (j <= h - 1) break;
                }
                groupOrder[j] = v;
            }
        } while (h != 1);
    }

    int32_t sortedCount = 0;
    const bool complete = sortGroupsInOrder(
        sortIndex, block, rankHints, ftab, grid, groupOrder, 255, groupDone, groupShift, n, false,
        [&](int32_t lo, int32_t hi, int32_t ss, int32_t j) {
            diagPrintf(verboseLevel, 4, "        qsort [0x%x, 0x%x]   done %d   this %d\n", ss, j,
                       sortedCount, hi - lo + 1);
            partitionSortRange(sortIndex, block, rankHints, n, lo, hi, 2, effortLeft);
            sortedCount += hi - lo + 1;
            return effortLeft >= 0;
        });
    if (!complete) return;

    diagPrintf(verboseLevel, 4, "        %d pointers, %d sorted, %d scanned\n", n, sortedCount,
               n - sortedCount);
}

void completeGroupByCopy(uint32_t *sortIndex, const uint8_t *block, uint32_t *bucketTable,
                         const TwoByteGrid &grid, bool *groupDone, int32_t n, int32_t ss,
                         uint16_t *rankHints, int32_t hintShift, bool tagLastColumn) {
    uint32_t *ftab = bucketTable;
    const int32_t u = grid.used;
    const int32_t column = grid.column[ss];
    // Fill points of the buckets (b, ss).  Predecessors whose group b is
    // done are written to a slot of their own instead of being skipped by a
    // branch, which mispredicts as often as done and open groups mix.
    uint32_t discard[1];
    uint32_t *fillFront[256];
    uint32_t *fillBack[256];
    uint32_t step[256];  // 1 for groups still open, 0 for the discard slot
    for (int32_t r = 0; r < u; ++r) {
        const int32_t b = grid.values[r];
        const int32_t entry = r * u + column;  // bucket (b, ss)
        if (groupDone[b]) {
            fillFront[b] = discard;
            fillBack[b] = discard;
            step[b] = 0;
        } else {
            fillFront[b] = sortIndex + (ftab[entry] & BUCKET_SLOT_MASK);
            fillBack[b] = sortIndex + (ftab[entry + 1] & BUCKET_SLOT_MASK) - 1;
            step[b] = 1;
        }
    }
    const int32_t groupStart = static_cast<int32_t>(ftab[grid.row[ss]] & BUCKET_SLOT_MASK);
    const int32_t groupEnd = static_cast<int32_t>(ftab[grid.row[ss] + u] & BUCKET_SLOT_MASK);
    const uint32_t un = static_cast<uint32_t>(n);
    // Every slot of the group is read exactly once, by one of the two
    // scans, and only once it holds its final rotation: the scans meet
    // where bucket (ss, ss) ends up filled.  That makes them the place to
    // record the group's rank hints too (slot j's rotation gets
    // (j - groupStart) >> hintShift, as recordRankHints gives it).
    // (Prefetching the predecessor bytes and hint entries a few slots ahead
    // was measured and gained nothing.)
    // Slot j's rotation q: its rank hint recorded, and, with tagLastColumn,
    // its predecessor byte c (its entry of the last column) kept in the
    // slot's top bits, which no later step of the group loop reads.
    const bool tagged = tagLastColumn;
    auto visit = [&](int32_t j, uint32_t q, uint8_t c) {
        if (rankHints != nullptr) {
            const uint16_t h = static_cast<uint16_t>((j - groupStart) >> hintShift);
            rankHints[q] = h;
            if (q < static_cast<uint32_t>(WRAP_COPY_LENGTH)) rankHints[q + un] = h;
        }
        if (tagged) sortIndex[j] = q | (static_cast<uint32_t>(c) << LAST_COLUMN_SHIFT);
    };
    auto predecessor = [n](uint32_t q) { return q == 0 ? n - 1 : static_cast<int32_t>(q) - 1; };
    // The bounds are read afresh at every step: bucket (ss, ss) grows from
    // both ends while it is scanned.
    for (int32_t j = groupStart; sortIndex + j < fillFront[ss]; ++j) {
        const uint32_t q = sortIndex[j];
        const int32_t p = predecessor(q);
        const uint8_t c = block[p];
        visit(j, q, c);
        uint32_t *to = fillFront[c];
        *to = static_cast<uint32_t>(p);
        fillFront[c] = to + step[c];
    }
    for (int32_t j = groupEnd - 1; sortIndex + j > fillBack[ss]; --j) {
        const uint32_t q = sortIndex[j];
        const int32_t p = predecessor(q);
        const uint8_t c = block[p];
        visit(j, q, c);
        uint32_t *to = fillBack[c];
        *to = static_cast<uint32_t>(p);
        fillBack[c] = to - step[c];
    }
    const int64_t front = fillFront[ss] - sortIndex;
    const int64_t back = fillBack[ss] - sortIndex;
    const bool wholeBlock = front == 0 && back == n - 1;
    if (!(front - 1 == back || wholeBlock)) fatalInternalError(INTERNAL_COPY_STEP_MISMATCH);
    // Bucket (ss, ss) is the whole block: neither scan ran.
    if (wholeBlock && rankHints != nullptr)
        recordRankHints(sortIndex, rankHints, groupStart, groupEnd - groupStart, n);
    if (wholeBlock && tagLastColumn)
        for (int32_t j = 0; j < n; ++j)
            sortIndex[j] |= static_cast<uint32_t>(ss) << LAST_COLUMN_SHIFT;

    for (int32_t r = 0; r < u; ++r) ftab[r * u + column] |= BUCKET_SORTED_FLAG;
    groupDone[ss] = true;
}

void firstByteGroupSizes(const TwoByteGrid &grid, const uint32_t *bucketTable, uint32_t *sizes) {
    for (int32_t g = 0; g < 256; ++g) {
        sizes[g] = grid.inUse[g] ? bucketTable[grid.row[g] + grid.used] - bucketTable[grid.row[g]]
                                 : 0;
    }
}

int32_t rankHintShift(int32_t size) {
    int32_t shift = 0;
    while ((size >> shift) > RANK_HINT_BOUND) ++shift;
    return shift;
}

int32_t recordRankHints(const uint32_t *sortIndex, uint16_t *rankHints, int32_t groupStart,
                        int32_t size, int32_t n) {
    const int32_t shift = rankHintShift(size);
    for (int32_t j = size - 1; j >= 0; --j) {
        const uint32_t p = sortIndex[groupStart + j];
        const uint16_t h = static_cast<uint16_t>(j >> shift);
        rankHints[p] = h;
        if (p < static_cast<uint32_t>(WRAP_COPY_LENGTH)) rankHints[p + n] = h;
    }
    return shift;
}

namespace {

// Counts the two-byte key of every position into bucketTable, position i
// (other than the last) into table i % W: bucketTable and W - 1 tables of
// grid.entries() entries in scratch, added up at the end.
template <int W>
void countPairsInto(const uint8_t *block, const TwoByteGrid &grid, int32_t n,
                    uint32_t *bucketTable, uint32_t *scratch) {
    const int32_t entries = grid.entries();
    uint32_t *table[W];
    table[0] = bucketTable;
    for (int w = 1; w < W; ++w) table[w] = scratch + static_cast<size_t>(w - 1) * entries;
    for (int w = 0; w < W; ++w)
        std::memset(table[w], 0, sizeof(uint32_t) * static_cast<size_t>(entries));
    auto keyOf = [&grid](uint8_t x, uint8_t y) {
        return static_cast<uint32_t>(grid.row[x]) + grid.column[y];
    };
    table[0][keyOf(block[n - 1], block[0])]++;  // block[0] follows the last byte
    const int32_t last = n - 1;                 // positions 0 .. last - 1 remain
    int32_t i = 0;
    for (; i + W <= last; i += W)
        for (int w = 0; w < W; ++w) table[w][keyOf(block[i + w], block[i + w + 1])]++;
    for (; i < last; ++i) table[0][keyOf(block[i], block[i + 1])]++;
    for (int w = 1; w < W; ++w)
        for (int32_t k = 0; k < entries; ++k) table[0][k] += table[w][k];
}

}  // namespace

void countTwoByteKeys(uint8_t *block, uint16_t *rankHints, uint32_t *bucketTable, int32_t n,
                      TwoByteGrid &grid, uint32_t *scratch) {
    // The byte values in use, eight bytes per load (a byte loop would
    // reload the block after every flag stored).
    for (int32_t v = 0; v < 256; ++v) grid.inUse[v] = false;
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, block + i, 8);
        for (int32_t k = 0; k < 8; ++k) grid.inUse[(w >> (8 * k)) & 0xFFu] = true;
    }
    for (; i < n; ++i) grid.inUse[block[i]] = true;
    int32_t u = 0;
    for (int32_t v = 0; v < 256; ++v) {
        grid.column[v] = 0;
        grid.row[v] = 0;
        if (grid.inUse[v]) grid.values[u++] = static_cast<uint8_t>(v);
    }
    grid.used = u;
    for (int32_t r = 0; r < u; ++r) {
        grid.column[grid.values[r]] = static_cast<uint8_t>(r);
        grid.row[grid.values[r]] = r * u;
    }

    // Counting in one table chains every increment of a frequent key (a run
    // of zeros, a common pair of letters) on the one before through memory;
    // counting positions in turn into several tables, kept in the scratch
    // memory while it is free, breaks those chains.  More tables than fit
    // the core's cache would cost more than they save.
    const int32_t entries = grid.entries();
    if (static_cast<int64_t>(3) * entries <= n && entries <= 16384)
        countPairsInto<4>(block, grid, n, bucketTable, scratch);
    else if (entries <= n)
        countPairsInto<2>(block, grid, n, bucketTable, scratch);
    else
        countPairsInto<1>(block, grid, n, bucketTable, scratch);
    std::memset(rankHints, 0, sizeof(uint16_t) * static_cast<size_t>(n));
    for (int32_t k = 0; k < WRAP_COPY_LENGTH; ++k) {
        block[n + k] = block[k];
        rankHints[n + k] = 0;
    }
}

}  // namespace qx
