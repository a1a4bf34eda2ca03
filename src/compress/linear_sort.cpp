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
// Memory: the suffix array is sortIndex.  The block is rotated in place and
// rotated back before returning.  The type bits of every level (at most
// n/4 bytes in all) and the bucket table of the levels below the first (at
// most n/2 entries) live in the block memory behind the block, which holds
// about 3n bytes; the byte level's buckets are locals.  Nothing is
// allocated.  The recursion is at most about log2(n) levels deep.
#include "sort_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qx {
namespace {

constexpr uint32_t EMPTY = 0xffffffffu;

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
};

template <class Ch>
void classify(const Ch *s, int32_t n, uint64_t *bits) {
    const int32_t words = n / 64 + 1;
    std::memset(bits, 0, static_cast<size_t>(words) * 8);
    bits[n >> 6] |= 1ull << (n & 63);
    bool nextS = false;  // position n - 1 is L: it is greater than the sentinel
    for (int32_t i = n - 2; i >= 0; --i) {
        const bool isS = s[i] < s[i + 1] || (s[i] == s[i + 1] && nextS);
        if (isS) bits[i >> 6] |= 1ull << (i & 63);
        nextS = isS;
    }
}

// bucket[c] = first slot of character c (heads) or one past its last slot
// (tails), for the K characters 0..K-1.
template <class Ch>
void bucketBounds(const Ch *s, int32_t n, uint32_t *bucket, int32_t K, bool tails) {
    std::fill(bucket, bucket + K, 0u);
    for (int32_t i = 0; i < n; ++i) ++bucket[s[i]];
    uint32_t sum = 0;
    for (int32_t c = 0; c < K; ++c) {
        sum += bucket[c];
        bucket[c] = tails ? sum : sum - bucket[c];
    }
}

// From the sorted seeds in SA, places every L suffix in order (bucket
// heads), starting with n - 1, the one the sentinel induces.
template <class Ch>
void induceL(const Ch *s, uint32_t *sa, int32_t n, Types t, uint32_t *bucket, int32_t K) {
    bucketBounds(s, n, bucket, K, false);
    sa[bucket[s[n - 1]]++] = static_cast<uint32_t>(n - 1);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t j = sa[i];
        if (j != EMPTY && j > 0 && !t.s(j - 1)) sa[bucket[s[j - 1]]++] = j - 1;
    }
}

// Then every S suffix, right to left from the bucket tails.
template <class Ch>
void induceS(const Ch *s, uint32_t *sa, int32_t n, Types t, uint32_t *bucket, int32_t K) {
    bucketBounds(s, n, bucket, K, true);
    for (int32_t i = n - 1; i >= 0; --i) {
        const uint32_t j = sa[i];
        if (j != EMPTY && j > 0 && t.s(j - 1)) sa[--bucket[s[j - 1]]] = j - 1;
    }
}

// True when the LMS substrings at a and b (both LMS, a != b) are equal:
// the same characters and types up to and including the next LMS position.
// The one that reaches the sentinel is unique.
template <class Ch>
bool sameLmsSubstring(const Ch *s, int32_t n, Types t, uint32_t a, uint32_t b) {
    for (uint32_t d = 0;; ++d) {
        if (a + d == static_cast<uint32_t>(n) || b + d == static_cast<uint32_t>(n)) return false;
        if (s[a + d] != s[b + d] || t.s(a + d) != t.s(b + d)) return false;
        if (d > 0 && t.lms(a + d)) return true;  // then b + d is LMS too
    }
}

// Suffix array of s[0..n) (characters 0..K-1, n >= 1) into sa[0..n).
// `bucket` has room for K entries, or is null: then it is taken from
// scratch behind this level's type bits.  The level below may reuse that
// table's memory, since every pass here recomputes it first.  Returns false
// when scratch runs out.
template <class Ch>
bool suffixSort(const Ch *s, uint32_t *sa, int32_t n, int32_t K, uint32_t *bucket,
                Scratch scratch) {
    uint64_t *bits = scratch.take<uint64_t>(static_cast<size_t>(n / 64 + 1));
    if (!bits) return false;
    const Scratch below = scratch;
    if (!bucket) bucket = scratch.take<uint32_t>(static_cast<size_t>(K));
    if (!bucket) return false;
    classify(s, n, bits);
    const Types t{bits};

    // 1. Sort the LMS substrings: LMS positions at their bucket tails, then
    //    the two induced passes.
    std::fill(sa, sa + n, EMPTY);
    bucketBounds(s, n, bucket, K, true);
    for (int32_t i = n - 1; i >= 1; --i)
        if (t.lms(static_cast<uint32_t>(i))) sa[--bucket[s[i]]] = static_cast<uint32_t>(i);
    induceL(s, sa, n, t, bucket, K);
    induceS(s, sa, n, t, bucket, K);

    // 2. The sorted LMS positions to the front; name them, equal substrings
    //    alike, the names stored at n1 + position / 2.
    int32_t n1 = 0;
    for (int32_t i = 0; i < n; ++i)
        if (t.lms(sa[i])) sa[n1++] = sa[i];
    if (n1 > 0) {
        std::fill(sa + n1, sa + n, EMPTY);
        uint32_t names = 0;
        uint32_t prev = EMPTY;
        for (int32_t i = 0; i < n1; ++i) {
            const uint32_t pos = sa[i];
            if (prev == EMPTY || !sameLmsSubstring(s, n, t, pos, prev)) {
                ++names;
                prev = pos;
            }
            sa[n1 + pos / 2] = names - 1;
        }
        // The reduced string, in position order, at the end of sa.
        uint32_t *s1 = sa + n - n1;
        for (int32_t i = n - 1, j = n - 1; i >= n1; --i)
            if (sa[i] != EMPTY) sa[j--] = sa[i];

        // 3. Order of the LMS suffixes: the suffix array of the names.
        if (names < static_cast<uint32_t>(n1)) {
            if (!suffixSort<uint32_t>(s1, sa, n1, static_cast<int32_t>(names), nullptr, below))
                return false;
        } else {
            for (int32_t i = 0; i < n1; ++i) sa[s1[i]] = static_cast<uint32_t>(i);
        }
        // Ranks of the reduced string back to positions.
        for (int32_t i = 1, j = 0; i < n; ++i)
            if (t.lms(static_cast<uint32_t>(i))) s1[j++] = static_cast<uint32_t>(i);
        for (int32_t i = 0; i < n1; ++i) sa[i] = s1[sa[i]];
        std::fill(sa + n1, sa + n, EMPTY);
    }

    // 4. The sorted LMS suffixes at their bucket tails, then all suffixes.
    bucketBounds(s, n, bucket, K, true);
    for (int32_t i = n1 - 1; i >= 0; --i) {
        const uint32_t j = sa[i];
        sa[i] = EMPTY;
        sa[--bucket[s[j]]] = j;
    }
    induceL(s, sa, n, t, bucket, K);
    induceS(s, sa, n, t, bucket, K);
    return true;
}

// Start of the least rotation of the block (the first of them if the block
// is periodic), by the two-candidate scan: a mismatch after k equal bytes
// rules out the k + 1 starts of the greater candidate.
int32_t leastRotation(const uint8_t *s, int32_t n) {
    int32_t i = 0, j = 1, k = 0;
    while (i < n && j < n && k < n) {
        int32_t a = i + k, b = j + k;
        if (a >= n) a -= n;
        if (b >= n) b -= n;
        if (s[a] == s[b]) {
            ++k;
            continue;
        }
        if (s[a] > s[b])
            i += k + 1;
        else
            j += k + 1;
        if (i == j) ++j;
        k = 0;
    }
    return std::min(i, j);
}

}  // namespace

bool sortRotationsLinear(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                         int32_t blockLength) {
    const int32_t n = blockLength;
    if (n < 2) {
        sortIndex[0] = 0;
        return true;
    }
    const int32_t m = leastRotation(blockBytes, n);
    std::rotate(blockBytes, blockBytes + m, blockBytes + n);
    uint32_t bucket[256];
    const bool done = suffixSort<uint8_t>(blockBytes, sortIndex, n, 256, bucket,
                                          Scratch{blockBytes + n, blockBytes + blockBytesSize});
    std::rotate(blockBytes, blockBytes + (n - m), blockBytes + n);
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
