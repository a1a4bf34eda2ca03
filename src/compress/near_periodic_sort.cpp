// near_periodic_sort.cpp - sorts the rotations of a block that repeats a
// short piece without the piece dividing the block ("abab...a", a period
// of 3 in a block of 899,981 bytes, a 65536-byte period), by sorting the
// rotations of a much shorter block and expanding that order in one pass.
//
// The block: s = u^k v, where p = |u| is the smallest period of s as a
// linear string (s[i] == s[i + p] for all i < n - p), v is the first
// r = n mod p bytes of u, 0 < r.  Then u is primitive (for k >= 2 a
// shorter period of u would be one of s), so its rotations are distinct,
// and so are those of s.  Position j p + c of s is copy j of class c.
//
// Every rotation reads u^inf from phase c up to the seam (the wrap from
// s[n-1] to s[0]), then s again from phase 0: crossing the seam shifts the
// phase by -r.  Let b be the number of bytes a rotation reads before its
// seam.  Two reads of u^inf at different phases differ within p bytes, so
// the outcome of a comparison is fixed by the classes and by where the two
// seams fall, never by more than about p bytes around them:
// - same class: rotations j p + c < j' p + c agree up to the seam of the
//   later one, after which the earlier reads u^inf from phase r and the
//   later from phase 0; so a class is ordered by position, ascending iff
//   u^inf from phase r is less than u (one comparison of p bytes), whatever
//   the other rotations;
// - different classes, b of both at least p: decided within the first p
//   bytes, by the classes alone;
// - one rotation x near the seam (b_x < p) against a rotation y with
//   b_y >= 2p + r + 1: after x's seam the phase difference is either
//   nonzero, and the comparison ends before b_x + p < b_y, or zero, and the
//   two agree up to y's seam, after which x reads u^inf from phase r and y
//   reads u (x has p bytes left before its next seam, b_x + c_y being a
//   positive multiple of p): the same test as within a class.  Either way
//   the outcome does not depend on how far beyond 2p + r y's seam lies;
// - two rotations whose seams are less than n - p bytes apart share less
//   than p bytes past the later seam (the phase difference is nonzero on
//   one side of it).
// So let s' = u^K v (K = KEPT_COPIES = 3: s' is the first K p + r bytes of
// s, and its last as well).  Copy 0 of s' has b >= 3p + r - c > 2p + r, so
// it stands for copies 0 .. k - K of s of the same class, which all compare
// alike with every other rotation and are ordered among themselves by
// position.  Rotations of the other copies (b <= 2p + r) read the same
// bytes in s and s' for b + K p + r bytes, more than the prefix any two of
// them share, so they compare alike in both.  The order of s is the order
// of s' with each entry c of copy 0 replaced by c, c + p, ..., c + (k - K) p
// (or the reverse) and every other entry moved up by (k - K) p.  With K = 2
// the bound on copy 0 drops below 2p + r and the expansion fails (for
// example u = "abaaaba", r = 1); the tests check the construction slot by
// slot against a plain sort of the rotations.
//
// Cost: the rotations of s' are sorted by the linear-time sorter (s' has
// no equal rotations: its period p does not divide K p + r), then one pass
// writes the n slots from the back, in place in sortIndex.  The sorter
// works in the memory behind s', which holds the rest of s: those bytes
// are written back from the period afterwards.
//
// Finding the period: the first bytes of the block are searched for within
// the first n / MIN_COPIES positions (memchr on the rarest of the first
// eight bytes, then all eight and the last sixteen must match), and each
// surviving candidate is checked against the whole block by memcmp in
// growing chunks, at most CHECK_BUDGET_BLOCKS block lengths of comparisons
// in all, so a block whose period breaks late (one byte changed near the
// end) costs a few passes at most and is sorted the ordinary way.  On
// ordinary blocks the search takes about 20 us per 900,000 bytes.
#include "sort_internal.h"

#include <algorithm>
#include <cstring>

namespace qx {
namespace {

// Copies of the piece in the short block that is sorted.
constexpr int32_t KEPT_COPIES = 3;
// The route is taken when the piece fits this many times into the block.
constexpr int32_t MIN_COPIES = 4;
// Period checks stop once they compared this many block lengths of bytes.
constexpr int64_t CHECK_BUDGET_BLOCKS = 2;
constexpr int32_t FIRST_CHUNK = 256;
constexpr int32_t LAST_CHUNK = 65536;
constexpr int32_t KEY_BYTES = 8;
constexpr int32_t TAIL_BYTES = 16;
constexpr int32_t SAMPLE_BYTES = 4096;

// True when block[i] == block[i + q] for all i < n - q; charges the bytes
// compared to `budget` and gives up (false) when it runs out.
// Chunks double from FIRST_CHUNK, so a candidate that fails early costs
// little of the budget.
bool hasPeriod(const uint8_t *block, int32_t n, int32_t q, int64_t &budget) {
    int32_t chunk = FIRST_CHUNK;
    for (int32_t at = 0; at < n - q; at += chunk, chunk = std::min(2 * chunk, LAST_CHUNK)) {
        const int32_t len = std::min(chunk, n - q - at);
        budget -= len;
        if (budget < 0 || std::memcmp(block + at, block + at + q, static_cast<size_t>(len)) != 0)
            return false;
    }
    return true;
}

// Writes block[from .. n) from the period p, given that block[0 .. from)
// holds it (from >= p), copying ever longer whole multiples of p.
void refillFromPeriod(uint8_t *block, int32_t from, int32_t n, int32_t p) {
    int32_t at = from;
    while (at < n) {
        const int32_t span = at / p * p;
        const int32_t len = std::min(span, n - at);
        std::memcpy(block + at, block + at - span, static_cast<size_t>(len));
        at += len;
    }
}

}  // namespace

int32_t nearPeriodOf(const uint8_t *block, int32_t blockLength) {
    const int32_t n = blockLength;
    const int32_t maxPeriod = n / MIN_COPIES;
    if (maxPeriod < 1 || n < KEY_BYTES + TAIL_BYTES + maxPeriod) return 0;
    int64_t budget = CHECK_BUDGET_BLOCKS * static_cast<int64_t>(n);
    // memchr looks for the rarest of the first KEY_BYTES bytes (rarest in the
    // sample at the start of the block), so ordinary blocks stop it seldom.
    uint16_t seen[256] = {};
    const int32_t sample = std::min(n, SAMPLE_BYTES);
    for (int32_t i = 0; i < sample; ++i) ++seen[block[i]];
    int32_t lead = 0;
    for (int32_t j = 1; j < KEY_BYTES; ++j)
        if (seen[block[j]] < seen[block[lead]]) lead = j;
    const uint8_t wanted = block[lead];
    for (int32_t q = 1; q <= maxPeriod; ++q) {
        const void *hit =
            std::memchr(block + q + lead, wanted, static_cast<size_t>(maxPeriod - q + 1));
        if (hit == nullptr) return 0;
        q = static_cast<int32_t>(static_cast<const uint8_t *>(hit) - block) - lead;
        if (std::memcmp(block + q, block, KEY_BYTES) != 0 ||
            std::memcmp(block + n - q - TAIL_BYTES, block + n - TAIL_BYTES, TAIL_BYTES) != 0)
            continue;
        if (hasPeriod(block, n, q, budget)) return n % q == 0 ? 0 : q;
        if (budget < 0) return 0;
    }
    return 0;
}

bool sortNearPeriodicRotations(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                               int32_t blockLength, int32_t period) {
    const int32_t n = blockLength, p = period;
    const int32_t k = n / p, r = n % p;
    const int32_t shortLength = KEPT_COPIES * p + r;
    const bool sorted = sortRotationsLinear(sortIndex, blockBytes, blockBytesSize, shortLength);
    refillFromPeriod(blockBytes, shortLength, n, p);
    if (!sorted) return false;

    // Copy 0 of class c stands for copies 0 .. extra of s, in position
    // order when u^inf from phase r is less than u.
    const int32_t extra = k - KEPT_COPIES;
    const uint32_t shift = static_cast<uint32_t>(extra) * static_cast<uint32_t>(p);
    const bool ascending = std::memcmp(blockBytes + r, blockBytes, static_cast<size_t>(p)) < 0;
    // From the back, slot `to` never falls below the slot being read.
    int32_t to = n - 1;
    for (int32_t from = shortLength - 1; from >= 0; --from) {
        const uint32_t pos = sortIndex[from];
        if (pos >= static_cast<uint32_t>(p)) {
            sortIndex[to--] = pos + shift;
            continue;
        }
        for (int32_t t = 0; t <= extra; ++t) {
            const int32_t copy = ascending ? extra - t : t;
            sortIndex[to--] = pos + static_cast<uint32_t>(copy) * static_cast<uint32_t>(p);
        }
    }
    return true;
}

}  // namespace qx
