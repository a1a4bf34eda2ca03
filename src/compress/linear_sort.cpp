// linear_sort.cpp - a linear-time sorter of the rotations of a block whose
// rotations are all distinct, for the blocks on which the comparison-based
// sorters slow down (long repeats, short periods that do not divide the
// block, random-like data with long shared stretches).
//
// Rotations to suffixes: let w be the block rotated to start at its least
// rotation.  For a block that is not a repetition of a shorter string that
// rotation is unique and w is a Lyndon word (strictly smaller than each of
// its proper suffixes, and sharing no border with itself).  For such a word
// the order of the rotations equals the order of the suffixes, a suffix
// that is a prefix of another counting as smaller: suffixes that differ
// within their common length order their rotations the same way, and when
// suffix j is a prefix of suffix i (i < j), rotation j continues with w
// itself while rotation i continues with the suffix of w of length j - i,
// which is greater than w and differs from it within its length.  So the
// rotation order of the block is the suffix array of w, each entry shifted
// by the rotation offset.
//
// Suffixes: induced sorting (SA-IS) with a virtual sentinel behind the last
// byte.  Every position is typed S (its suffix is smaller than the next
// one) or L; S positions preceded by an L one (LMS) cut the string into
// LMS substrings.  Sorting those by one induced pass, naming them and
// sorting the suffixes of the string of names (recursively, unless every
// name is distinct) gives the order of the LMS suffixes, from which two
// more induced passes give all suffixes.  LMS positions are at least two
// apart, so the names fit beside the suffix array of the next level inside
// sortIndex.
//
// Memory: the suffix array is sortIndex.  The block is rotated (through
// the memory behind it) and rotated back before returning.  The type bits
// of every level (at most n/4 bytes in all) and the bucket table of the
// levels below the first (at most n/2 entries) live in the block memory
// behind the block, which holds about 3n bytes; the byte level's buckets
// are locals.  The last pass writes the last column of the sorted
// rotations into the final n bytes of that memory, over the levels below,
// which are done by then, and past the byte level's type bits, which it
// still reads.  Nothing is allocated.  The recursion is at most about
// log2(n) levels deep.
#include "sort_internal.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qx {
namespace {

constexpr uint32_t EMPTY = 0xffffffffu;
// Slots the induced passes look ahead to prefetch characters.
constexpr int32_t PREFETCH_AHEAD = 16;

// Bump allocator over the block memory behind the block.
struct Scratch {
    uint8_t *at;
    uint8_t *end;

    template <class T>
    T *take(size_t count) {
        uintptr_t p = reinterpret_cast<uintptr_t>(at);
        p = (p + alignof(T) - 1) / alignof(T) * alignof(T);
        uint8_t *start = reinterpret_cast<uint8_t *>(p);
        if (start > end || static_cast<size_t>(end - start) / sizeof(T) < count) return nullptr;
        at = start + count * sizeof(T);
        return reinterpret_cast<T *>(start);
    }
};

// Bit i set: position i is of type S.  Bit n (the sentinel) is set.
struct Types {
    const uint64_t *bits;
    bool s(uint32_t i) const { return (bits[i >> 6] >> (i & 63)) & 1; }
    // LMS: an S position preceded by an L one; position 0 never is.
    bool lms(uint32_t i) const { return i > 0 && s(i) && !s(i - 1); }
    // The same as 0 or 1, without a branch (for i = 0 it reads bit 0 twice).
    int32_t lmsAt(uint32_t i) const {
        return static_cast<int32_t>(s(i)) & static_cast<int32_t>(!s(i - (i != 0)));
    }
    // The LMS positions among 64 w .. 64 w + 63, below n, as bits.
    uint64_t lmsWord(int32_t w, int32_t n) const {
        const uint64_t here = bits[w];
        const uint64_t before = (here << 1) | (w > 0 ? bits[w - 1] >> 63 : 1);
        uint64_t m = here & ~before;
        if (w == n >> 6) m &= (uint64_t{1} << (n & 63)) - 1;
        return m;
    }
};

// True when the `count` characters from a and from b are equal.  LMS
// substrings are short on most data, too short for a library call to pay.
template <class Ch>
bool sameChars(const Ch *a, const Ch *b, uint32_t count) {
    for (uint32_t k = 0; k < count; ++k)
        if (a[k] != b[k]) return false;
    return true;
}

template <class Ch>
void classify(const Ch *s, int32_t n, uint64_t *bits) {
    const int32_t words = n / 64 + 1;
    std::memset(bits, 0, static_cast<size_t>(words) * 8);
    bits[n >> 6] |= 1ull << (n & 63);
    // Right to left, the bits of a word gathered in a register; position
    // n - 1 is L: it is greater than the sentinel.
    uint64_t nextS = 0;
    uint64_t word = 0;
    for (int32_t i = n - 2; i >= 0; --i) {
        const uint64_t isS = static_cast<uint64_t>(s[i] < s[i + 1]) |
                             (static_cast<uint64_t>(s[i] == s[i + 1]) & nextS);
        word |= isS << (i & 63);
        nextS = isS;
        if ((i & 63) == 0) {
            bits[i >> 6] |= word;
            word = 0;
        }
    }
}

// Character counts of one level: kept when there is room for them (always
// for the byte level), recounted from the string otherwise.
template <class Ch>
struct Buckets {
    const Ch *s;
    int32_t n;
    int32_t K;
    uint32_t *bucket;       // K entries: the moving heads or tails of a pass
    const uint32_t *count;  // K entries, or null

    // bucket[c] = first slot of character c (heads) or one past its last
    // slot (tails).
    void bounds(bool tails) const {
        if (count) {
            std::copy(count, count + K, bucket);
        } else {
            std::fill(bucket, bucket + K, 0u);
            for (int32_t i = 0; i < n; ++i) ++bucket[s[i]];
        }
        uint32_t sum = 0;
        for (int32_t c = 0; c < K; ++c) {
            sum += bucket[c];
            bucket[c] = tails ? sum : sum - bucket[c];
        }
    }
};

// From the sorted seeds in SA (LMS positions), places every L suffix in
// order at the bucket heads, starting with n - 1, the one the sentinel
// induces.  The scanned entries are L suffixes or LMS seeds, so the
// predecessor j - 1 of entry j is L exactly when s[j - 1] >= s[j].  Empty
// slots and position 0 fail the one unsigned test j - 1 < n - 1.
template <class Ch>
void induceL(const Buckets<Ch> &b, uint32_t *sa) {
    const Ch *s = b.s;
    uint32_t *bucket = b.bucket;
    const uint32_t last = static_cast<uint32_t>(b.n - 1);
    b.bounds(false);
    sa[bucket[s[last]]++] = last;
    const int32_t ahead = b.n - PREFETCH_AHEAD;
    for (int32_t i = 0; i < b.n; ++i) {
        // The characters read are scattered; fetch those of an entry a
        // little ahead (already final: it lies below the heads written).
        if (i < ahead) {
            const uint32_t next = sa[i + PREFETCH_AHEAD] - 1;
            if (next < last) prefetchRead(s + next);
        }
        const uint32_t j = sa[i] - 1;
        if (j < last && s[j] >= s[j + 1]) sa[bucket[s[j]]++] = j;
    }
}

// Then every S suffix, right to left from the bucket tails.  The entry at
// slot i is an S suffix exactly when i lies in the part of its bucket that
// S suffixes have filled so far (i >= the tail of s[j + 1]): every S suffix
// of a bucket is placed before the scan reaches the bucket's L part.  The
// predecessor j is S when s[j] < s[j + 1], or when they are equal and
// j + 1 is S.
//
// With a column (the last pass of the byte level), the character before
// each suffix (the last one for suffix 0) goes to column[i] as slot i is
// scanned, final by then: the last column of the sorted rotations, which
// move-to-front then reads in order instead of through the sort index.
template <bool WriteColumn, class Ch>
void induceS(const Buckets<Ch> &b, uint32_t *sa, uint8_t *column = nullptr) {
    const Ch *s = b.s;
    uint32_t *bucket = b.bucket;
    const uint32_t last = static_cast<uint32_t>(b.n - 1);
    b.bounds(true);
    for (int32_t i = b.n - 1; i >= 0; --i) {
        if (i >= PREFETCH_AHEAD) {
            const uint32_t next = sa[i - PREFETCH_AHEAD] - 1;
            if (next < last) prefetchRead(s + next);
        }
        const uint32_t j = sa[i] - 1;
        if (j >= last) {
            if constexpr (WriteColumn) column[i] = static_cast<uint8_t>(s[last]);  // suffix 0
            continue;
        }
        const Ch c0 = s[j], c1 = s[j + 1];
        if constexpr (WriteColumn) column[i] = static_cast<uint8_t>(c0);
        if (c0 < c1 || (c0 == c1 && static_cast<uint32_t>(i) >= bucket[c1]))
            sa[--bucket[c0]] = j;
    }
}

// Suffix array of s[0..n) (characters 0..K-1, n >= 1) into sa[0..n).
// `bucket` has room for K entries and `count` holds the character counts
// (byte level), or both are null: then they are taken from scratch behind
// this level's type bits, the counts only if there is room.  The level
// below may reuse the bucket table's memory, since every pass here rebuilds
// it first.  With `column` (the byte level only), the character before each
// suffix in sa is written to column[0..n).  Returns false when scratch runs
// out.
template <class Ch>
bool suffixSort(const Ch *s, uint32_t *sa, int32_t n, int32_t K, uint32_t *bucket,
                const uint32_t *count, Scratch scratch, uint8_t *column) {
    uint64_t *bits = scratch.take<uint64_t>(static_cast<size_t>(n / 64 + 1));
    if (!bits) return false;
    if (!bucket) {
        // Counts kept behind the type bits, out of reach of the level below,
        // when there is room for them and the bucket table both.
        Scratch withCounts = scratch;
        uint32_t *counts = withCounts.take<uint32_t>(static_cast<size_t>(K));
        Scratch probe = withCounts;
        if (counts && probe.take<uint32_t>(static_cast<size_t>(K))) {
            std::fill(counts, counts + K, 0u);
            for (int32_t i = 0; i < n; ++i) ++counts[s[i]];
            count = counts;
            scratch = withCounts;
        }
    }
    const Scratch below = scratch;
    if (!bucket) bucket = scratch.take<uint32_t>(static_cast<size_t>(K));
    if (!bucket) return false;
    classify(s, n, bits);
    const Types t{bits};
    const Buckets<Ch> b{s, n, K, bucket, count};

    // 1. Sort the LMS substrings: LMS positions at their bucket tails, then
    //    the two induced passes.
    std::fill(sa, sa + n, EMPTY);
    b.bounds(true);
    for (int32_t w = (n - 1) >> 6; w >= 0; --w) {
        // Right to left, 64 positions at a time.
        for (uint64_t m = t.lmsWord(w, n); m != 0; m &= ~(uint64_t{1} << (63 - std::countl_zero(m)))) {
            const uint32_t i = static_cast<uint32_t>(w * 64 + 63 - std::countl_zero(m));
            sa[--bucket[s[i]]] = i;
        }
    }
    induceL(b, sa);
    induceS<false>(b, sa);

    // 2. The sorted LMS positions to the front; name them, equal substrings
    //    alike, the names stored at n1 + position / 2.
    //    The loops that gather entries write every one and advance only
    //    past those kept: which entries those are follows no pattern a
    //    branch could learn.
    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t p = sa[i];
        sa[n1] = p;
        n1 += t.lmsAt(p);
    }
    if (n1 > 0) {
        std::fill(sa + n1, sa + n, EMPTY);
        // First the distance from each LMS position to the next, in the
        // slot of its name; 0 for the last, whose substring reaches the
        // sentinel and is unique.  Two LMS substrings of the same length
        // with the same characters have the same types too (both end at an
        // S position, and the types follow from the characters leftwards).
        uint32_t before = EMPTY;
        for (int32_t w = 0; w <= (n - 1) >> 6; ++w) {
            for (uint64_t m = t.lmsWord(w, n); m != 0; m &= m - 1) {
                const uint32_t pos = static_cast<uint32_t>(w * 64 + std::countr_zero(m));
                if (before != EMPTY) sa[n1 + before / 2] = pos - before;
                before = pos;
            }
        }
        sa[n1 + before / 2] = 0;
        uint32_t names = 0;
        uint32_t prev = EMPTY;
        uint32_t prevLength = 0;
        for (int32_t i = 0; i < n1; ++i) {
            const uint32_t pos = sa[i];
            const uint32_t length = sa[n1 + pos / 2];
            const bool same = prev != EMPTY && length != 0 && length == prevLength &&
                              sameChars(s + pos, s + prev, length + 1);
            if (!same) {
                ++names;
                prev = pos;
                prevLength = length;
            }
            sa[n1 + pos / 2] = names - 1;
        }
        // The reduced string, in position order, at the end of sa.
        uint32_t *s1 = sa + n - n1;
        for (int32_t i = n - 1, j = n - 1; i >= n1; --i) {
            const uint32_t name = sa[i];
            sa[j] = name;  // j >= i: a slot already read
            j -= name != EMPTY;
        }

        // 3. Order of the LMS suffixes: the suffix array of the names.  The
        //    level below works in the memory behind this level's type bits
        //    (over this level's bucket table, rebuilt below).
        if (names < static_cast<uint32_t>(n1)) {
            if (!suffixSort<uint32_t>(s1, sa, n1, static_cast<int32_t>(names), nullptr, nullptr,
                                      below, nullptr))
                return false;
        } else {
            for (int32_t i = 0; i < n1; ++i) sa[s1[i]] = static_cast<uint32_t>(i);
        }
        // Ranks of the reduced string back to positions.
        for (int32_t w = 0, j = 0; w <= (n - 1) >> 6; ++w)
            for (uint64_t m = t.lmsWord(w, n); m != 0; m &= m - 1)
                s1[j++] = static_cast<uint32_t>(w * 64 + std::countr_zero(m));
        for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
        std::fill(sa + n1, sa + n, EMPTY);
    }

    // 4. The sorted LMS suffixes at their bucket tails, then all suffixes.
    b.bounds(true);
    for (int32_t i = n1 - 1; i >= 0; --i) {
        const uint32_t j = sa[i];
        sa[i] = EMPTY;
        sa[--bucket[s[j]]] = j;
    }
    induceL(b, sa);
    if (column)
        induceS<true>(b, sa, column);
    else
        induceS<false>(b, sa);
    return true;
}

// Start of the least rotation of the block (the first of them if the block
// is periodic), by the two-candidate scan: a mismatch after k equal bytes
// rules out the k + 1 starts of the greater candidate.  A start whose byte
// is not the block's smallest cannot be the least rotation, so a candidate
// moves straight on to the next start with the smallest byte: on
// random-like data that skips almost every start, each of which would
// otherwise cost a comparison whose outcome no branch predictor guesses.
// The first eight bytes are copied behind the block (`wrapRoom` bytes of
// scratch there), so that a rotation is read eight bytes at a time also
// across the block's end.
int32_t leastRotation(uint8_t *s, int32_t n, size_t wrapRoom) {
    const uint8_t least = *std::min_element(s, s + n);
    const bool wide = n >= 8 && wrapRoom >= 8;
    if (wide) std::memcpy(s + n, s, 8);
    // The first start at or after x with the smallest byte; n if none.
    const auto nextStart = [s, n, least](int32_t x) {
        if (x >= n || s[x] == least) return x;
        const void *at = std::memchr(s + x, least, static_cast<size_t>(n - x));
        return at ? static_cast<int32_t>(static_cast<const uint8_t *>(at) - s) : n;
    };
    int32_t i = nextStart(0), j = nextStart(i + 1), k = 0;
    while (i < n && j < n && k < n) {
        int32_t a = i + k, b = j + k;
        if (a >= n) a -= n;
        if (b >= n) b -= n;
        int32_t ruledOut;  // starts of the greater candidate ruled out
        bool aGreater;
        if (wide && k + 8 <= n) {
            const uint64_t x = loadBig64(s + a), y = loadBig64(s + b);
            if (x == y) {
                k += 8;
                continue;
            }
            ruledOut = k + (std::countl_zero(x ^ y) >> 3) + 1;
            aGreater = x > y;
        } else {
            if (s[a] == s[b]) {
                ++k;
                continue;
            }
            ruledOut = k + 1;
            aGreater = s[a] > s[b];
        }
        if (aGreater)
            i = nextStart(i + ruledOut);
        else
            j = nextStart(j + ruledOut);
        if (i == j) j = nextStart(j + 1);
        k = 0;
    }
    return std::min(i, j);
}

// Rotates the block left by m bytes through the memory behind it (scratch
// of the sort): three block copies instead of std::rotate's byte-by-byte
// cycles.
void rotateLeft(uint8_t *block, size_t blockBytesSize, int32_t n, int32_t m) {
    if (m == 0 || m == n) return;
    if (blockBytesSize - static_cast<size_t>(n) < static_cast<size_t>(m)) {
        std::rotate(block, block + m, block + n);
        return;
    }
    uint8_t *behind = block + n;
    std::memcpy(behind, block, static_cast<size_t>(m));
    std::memmove(block, block + m, static_cast<size_t>(n - m));
    std::memcpy(block + (n - m), behind, static_cast<size_t>(m));
}

}  // namespace

bool sortRotationsLinear(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                         int32_t blockLength) {
    const int32_t n = blockLength;
    // The room the scratch and the last column need (3 n + 64 behind the
    // block), checked before anything is written.
    if (blockBytesSize / 4 < static_cast<size_t>(n) + 16) return false;
    if (n < 2) {
        sortIndex[0] = 0;
        *lastColumnOf(blockBytes, blockBytesSize, n) = blockBytes[0];
        return true;
    }
    const int32_t m = leastRotation(blockBytes, n, blockBytesSize - static_cast<size_t>(n));
    rotateLeft(blockBytes, blockBytesSize, n, m);
    uint32_t bucket[256];
    uint32_t count[256] = {};
    for (int32_t i = 0; i < n; ++i) ++count[blockBytes[i]];
    const bool done = suffixSort<uint8_t>(blockBytes, sortIndex, n, 256, bucket, count,
                                          Scratch{blockBytes + n, blockBytes + blockBytesSize},
                                          lastColumnOf(blockBytes, blockBytesSize, n));
    rotateLeft(blockBytes, blockBytesSize, n, n - m);
    if (!done) return false;
    const uint32_t shift = static_cast<uint32_t>(m);
    const uint32_t un = static_cast<uint32_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        uint32_t p = sortIndex[i] + shift;
        if (p >= un) p -= un;
        sortIndex[i] = p;
    }
    return true;
}

}  // namespace qx
