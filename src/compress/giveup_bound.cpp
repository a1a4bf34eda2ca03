// giveup_bound.cpp - proof, for a periodic block, that the bucket sorter
// would run out of its budget, so that the driver can go straight to the
// doubling sorter, whose result then stands anyway.
//
// Let the block be u repeated k >= 2 times, u not itself a repetition
// (so n = k |u|).  Every rotation then has exactly k equal copies, and:
//   - Until the first non-empty first-byte group is complete, every rank
//     hint is 0, so a comparison of two equal rotations walks the whole
//     block and charges floor(n / 8) + 2 effort units.
//   - That group, g, sorts its buckets (g, b), b != g, from scratch.  Equal
//     rotations share every key of the radix quicksort, so each class of
//     k copies ends in one range of the Shell sort, whose last pass is an
//     insertion sort that moves entries only past strictly greater ones:
//     every copy but the first inserted stops at a copy already in place,
//     one full comparison each, so the class costs at least k - 1 of them.
//   - Group g holds count(g) - count(g g) rotations outside bucket (g, g)
//     (count(g g): positions i with block[i] = block[i + 1] = g, cyclic), in
//     (count(g) - count(g g)) / k classes.
// If for every byte value g present that lower bound exceeds the budget,
// then whichever group comes first runs the budget out before the group is
// complete, the sorter gives up, and its partial result is discarded.  Only
// a block of one repeated byte (count(g g) = count(g)) is never proved
// this way; there the bucket sorter compares nothing and finishes.
//
// Cost: one memcmp per prime factor step of n to find k, and one pass over
// the repeated piece (n / k bytes) for the counts.
#include "sort_internal.h"

#include <cstdint>
#include <cstring>

namespace qx {

int32_t repetitionCount(const uint8_t *block, int32_t n) {
    // The periods of the block that divide n are the multiples of the
    // smallest one (two such periods p, q <= n / 2 give gcd(p, q) as one),
    // so dividing the period by prime factors while the block keeps it
    // reaches the smallest.
    int32_t period = n;
    int32_t rest = n;
    for (int32_t q = 2; rest > 1; ++q) {
        if (static_cast<int64_t>(q) * q > rest) q = rest;  // what is left is prime
        if (rest % q != 0) continue;
        while (rest % q == 0) {
            rest /= q;
            const int32_t shorter = period / q;
            if (std::memcmp(block, block + shorter, static_cast<size_t>(n - shorter)) == 0)
                period = shorter;
        }
    }
    return n / period;
}

bool blockIsPeriodic(const uint8_t *block, int32_t n) { return repetitionCount(block, n) > 1; }

bool bucketSorterMustGiveUp(const uint8_t *block, int32_t n, int32_t effortAllowed) {
    const int64_t k = repetitionCount(block, n);
    if (k < 2) return false;
    // The block is its first m = n / k bytes k times over, and so are its
    // cyclic pairs of neighbours (the piece's last byte is followed by its
    // first in every copy): both counts are k times the piece's own.  Four
    // sets of counters, so that runs of one byte value do not make every
    // increment wait for the one before.
    const int32_t m = static_cast<int32_t>(n / k);
    int32_t lanes[4][2][256] = {};
    int32_t i = 0;
    for (; i + 4 < m; i += 4) {
        for (int32_t lane = 0; lane < 4; ++lane) {
            const uint8_t b = block[i + lane];
            ++lanes[lane][0][b];
            lanes[lane][1][b] += b == block[i + lane + 1];
        }
    }
    for (; i + 1 < m; ++i) {
        ++lanes[0][0][block[i]];
        lanes[0][1][block[i]] += block[i] == block[i + 1];
    }
    ++lanes[0][0][block[m - 1]];
    lanes[0][1][block[0]] += block[m - 1] == block[0];
    int64_t count[256], selfPairs[256];
    for (int32_t v = 0; v < 256; ++v) {
        count[v] = k * (int64_t{lanes[0][0][v]} + lanes[1][0][v] + lanes[2][0][v] + lanes[3][0][v]);
        selfPairs[v] = k * (int64_t{lanes[0][1][v]} + lanes[1][1][v] + lanes[2][1][v] + lanes[3][1][v]);
    }
    const int64_t perComparison = n / 8 + 2;
    for (int32_t g = 0; g < 256; ++g) {
        if (count[g] == 0) continue;
        const int64_t classes = (count[g] - selfPairs[g]) / k;
        if (classes * (k - 1) * perComparison <= effortAllowed) return false;
    }
    return true;
}

}  // namespace qx
