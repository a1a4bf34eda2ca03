// cached_key_sort.cpp - the cached-key sorter: a quicker route to the
// rotation order of blocks whose rotations are all distinct, sorting each
// bucket by its rotations' next eight bytes read once into a key cache.
//
// When no two rotations of a block are equal, their sorted order is unique:
// every correct sort yields the same sortIndex and so the same primary index
// and the same compressed bytes.  The driver therefore takes this route for
// such blocks whenever no sorter diagnostics are asked for, and keeps the
// bucket sorter with its exact sequence of steps for everything else.
//
// The skeleton is the bucket sorter's: two-byte radix buckets, first-byte
// groups completed one by one (in an order of its own that leaves much to
// the copy step), the copy step that derives the buckets (b, ss) from a
// completed group ss without comparisons, and 16-bit rank hints of
// completed groups, the placing step and the group loop shared with it
// (sort_skeleton.h).  What differs is how a bucket is sorted: its
// rotations' next eight bytes are read once into a cache of big-endian
// words beside the slots; large ranges are split by a radix pass on the
// first byte of those words in which they do not all agree, smaller ones
// by a three-way quicksort, short ones by ranking; slots whose words are
// equal go on eight bytes deeper.  sortBucket takes ranges (struct Range)
// from a stack and runs each through named steps in a fixed order (load
// keys, skip shared key bytes, radix step, rank short ranges, three-way
// partition); that order, and where effort is charged between them,
// decide when the sort gives up.
// When a byte that all rotations of a range share belongs to a completed
// group, the rank hints at that offset order the range in one go.  Ties of
// scaled hints are finished by comparisons that read eight bytes at a time
// and stop at the first rank hint that decides.
//
// Hard cases: long repeated stretches.  A range whose cached words are all
// equal goes straight on to the next depth; a few rotations that share a
// long stretch (copies of a passage) are finished by comparisons, which
// walk it sequentially.  Work is counted (one unit per word compared, per
// key loaded and per slot of every pass over a range), and past a budget
// of 16 units per byte (more than twice what the most repetitive real
// texts we measured need) the sort gives up and reports failure; the
// caller then runs the exact sorters, which give the same order.  Equal
// rotations would also show up here as a comparison that runs the whole
// block; that too counts as giving up.
//
// Memory: the wrap copy and the rank hints sit behind the block exactly as
// for the bucket sorter; the word cache takes the rest of the block memory
// behind the hints (at least n / 8 words).  A bucket larger than the cache
// is sorted by comparisons alone; radix passes need 2.5 words per slot of
// the bucket and are skipped when that does not fit.  Nothing is
// allocated.
#include "sort_skeleton.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qx {
namespace {

// Deepest start at which a word can be read from the wrap-copied block:
// position n - 1 + depth + 7 must stay below n + WRAP_COPY_LENGTH.
constexpr int32_t WORD_DEPTH_LIMIT = WRAP_COPY_LENGTH - 8;
// Ranges of at most this many slots are finished by insertion, or by
// ranking when their keys are cached.
constexpr int32_t SHORT_RANGE = 24;
// Ranges of at most this many slots that agree past the wrap copy are
// finished by comparisons.
constexpr int32_t DEEP_COMPARE_RANGE = 8;
constexpr int32_t STACK_ENTRIES = 128;
// Ranges of at least this many slots are split by one radix pass on the
// next byte of their cached keys (256 parts at once) while the range stack
// of a bucket holds fewer than RADIX_STACK_LIMIT entries; its capacity
// leaves room for the parts of one pass and the quicksort below them.
constexpr int32_t RADIX_MIN = 128;
constexpr int32_t RADIX_STACK_LIMIT = 128;
// Counter sets of a radix pass, used by turns.
constexpr int32_t RADIX_WAYS = 4;
constexpr int32_t BUCKET_STACK_ENTRIES = 512;
constexpr int32_t HINT_EARLY_MIN = 64;
// Key loads read the block at random positions; prefetch this far ahead.
constexpr int32_t PREFETCH_AHEAD = 16;
// Work units allowed per byte of the block before the sort gives up.
constexpr int64_t EFFORT_PER_BYTE = 16;
// Rounds of moving each group to its cheapest place in the group order.
constexpr int32_t ORDER_ROUNDS = 3;

// One radix pass: splits slots lo..hi (keys k, rotations si, both indexed
// by slot) by the byte of their keys at bit `shift` into 256 parts, moving
// them through the buffers tk and ts and back.  On return part c occupies
// slots first[c] .. first[c + 1] - 1.  Slot lo + i is counted and placed
// with counter set i % RADIX_WAYS: with one set, runs of equal bytes (the
// usual case) would chain every increment on the one before through
// memory.  A function of its own, so that its loops keep everything in
// registers.
[[gnu::noinline]] void radixSplit(uint64_t *__restrict k, uint32_t *__restrict si,
                                  uint64_t *__restrict tk, uint32_t *__restrict ts, int32_t lo,
                                  int32_t hi, int32_t shift, int32_t *first) {
    constexpr int32_t W = RADIX_WAYS;
    int32_t cnt[W][256];
    for (int32_t w = 0; w < W; ++w)
        for (int32_t c = 0; c < 256; ++c) cnt[w][c] = 0;
    auto byteOf = [shift](uint64_t key) { return static_cast<uint32_t>(key >> shift) & 0xffu; };
    const int32_t count = hi - lo + 1;
    const int32_t groupsHi = lo + (count / W) * W;  // slots before it: whole groups of W
    for (int32_t s = lo; s < groupsHi; s += W)
        for (int32_t w = 0; w < W; ++w) cnt[w][byteOf(k[s + w])]++;
    for (int32_t s = groupsHi; s <= hi; ++s) cnt[s - groupsHi][byteOf(k[s])]++;
    // Part c holds the slots of counter set 0 first, then those of set 1...
    // Only the sum over parts is a chain; the rest runs across parts.
    int32_t total[256];
    for (int32_t c = 0; c < 256; ++c) total[c] = cnt[0][c];
    for (int32_t w = 1; w < W; ++w)
        for (int32_t c = 0; c < 256; ++c) total[c] += cnt[w][c];
    int32_t at = lo;
    for (int32_t c = 0; c < 256; ++c) {
        first[c] = at;
        at += total[c];
    }
    first[256] = at;
    for (int32_t c = 0; c < 256; ++c) {
        int32_t next = first[c];
        for (int32_t w = 0; w < W; ++w) {
            const int32_t m = cnt[w][c];
            cnt[w][c] = next;
            next += m;
        }
    }
    for (int32_t s = lo; s < groupsHi; s += W) {
        for (int32_t w = 0; w < W; ++w) {
            const uint64_t a = k[s + w];
            const int32_t t = cnt[w][byteOf(a)]++;
            tk[t] = a;
            ts[t] = si[s + w];
        }
    }
    for (int32_t s = groupsHi; s <= hi; ++s) {
        const int32_t t = cnt[s - groupsHi][byteOf(k[s])]++;
        tk[t] = k[s];
        ts[t] = si[s];
    }
    std::memcpy(k + lo, tk + lo, 8 * static_cast<size_t>(count));
    std::memcpy(si + lo, ts + lo, 4 * static_cast<size_t>(count));
}

// Sorts a short range of count <= SHORT_RANGE keys and their rotations by
// counting for each key how many go before it; equal keys keep their
// order.  The comparisons do not depend on one another and need no
// branches, which beats insertion and its mispredicted loop exits.  Each
// pair is compared once: of keys i < j, j goes after i unless it is
// smaller.
void sortShortRange(uint64_t *k, uint32_t *si, int32_t count) {
    uint64_t keys[SHORT_RANGE];
    uint32_t slots[SHORT_RANGE];
    int32_t rank[SHORT_RANGE];
    for (int32_t i = 0; i < count; ++i) {
        keys[i] = k[i];
        slots[i] = si[i];
        rank[i] = 0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t v = keys[i];
        int32_t before = rank[i];
        for (int32_t j = i + 1; j < count; ++j) {
            const int32_t smaller = keys[j] < v;
            before += smaller;
            rank[j] += 1 - smaller;
        }
        rank[i] = before;
    }
    for (int32_t i = 0; i < count; ++i) {
        k[rank[i]] = keys[i];
        si[rank[i]] = slots[i];
    }
}

struct CachedKeySorter {
    uint32_t *sortIndex;
    const uint8_t *block;
    const uint16_t *hints;
    uint64_t *keys;        // word cache, indexed by slot - keyBase
    int32_t keyCapacity;   // words in the cache
    uint64_t *radixKeys;   // radix passes: keys and slots in transit
    uint32_t *radixSlots;
    int32_t keyBase;
    int32_t n;
    int64_t effortLeft;    // negative: give up
    const bool *groupDone;        // first-byte groups in final order
    const uint8_t *groupShift;    // how far their ranks were scaled down

    // Position of rotation p read `depth` bytes further (depth < n).
    uint32_t shifted(uint32_t p, int32_t depth) const {
        uint32_t q = p + static_cast<uint32_t>(depth);
        if (q >= static_cast<uint32_t>(n)) q -= static_cast<uint32_t>(n);
        return q;
    }

    // True when rotation a is greater than rotation b, both known to agree
    // in their first `depth` bytes.  A comparison that exhausts the budget,
    // or finds the rotations equal, sets effortLeft negative and answers
    // false; the caller stops at its next test.
    bool greater(uint32_t a, uint32_t b, int32_t depth) {
        uint32_t i1 = shifted(a, depth);
        uint32_t i2 = shifted(b, depth);
        const uint32_t un = static_cast<uint32_t>(n);
        int32_t remaining = n - depth;
        for (;;) {
            const uint64_t x = loadBig64(block + i1);
            const uint64_t y = loadBig64(block + i2);
            const int32_t byteK = x != y ? std::countl_zero(x ^ y) >> 3 : 8;
            if (byteK > 0) {
                // A hint decides only at a position whose bytes agree.
                const uint64_t h1 = loadHints4(hints + i1) ^ loadHints4(hints + i2);
                if (h1) {
                    const int32_t k = std::countr_zero(h1) >> 4;
                    if (k < byteK) return hints[i1 + k] > hints[i2 + k];
                }
                if (byteK > 4) {
                    const uint64_t h2 = loadHints4(hints + i1 + 4) ^ loadHints4(hints + i2 + 4);
                    if (h2) {
                        const int32_t k = 4 + (std::countr_zero(h2) >> 4);
                        if (k < byteK) return hints[i1 + k] > hints[i2 + k];
                    }
                }
            }
            if (byteK < 8) return x > y;
            remaining -= 8;
            if (--effortLeft < 0 || remaining <= 0) {
                effortLeft = -1;
                return false;
            }
            i1 += 8;
            i2 += 8;
            if (i1 >= un) i1 -= un;
            if (i2 >= un) i2 -= un;
        }
    }

    void insertionSort(int32_t lo, int32_t hi, int32_t depth) {
        for (int32_t i = lo + 1; i <= hi; ++i) {
            const uint32_t v = sortIndex[i];
            int32_t j = i;
            while (j > lo && greater(sortIndex[j - 1], v, depth)) {
                sortIndex[j] = sortIndex[j - 1];
                --j;
            }
            sortIndex[j] = v;
            if (effortLeft < 0) return;
        }
    }

    // Quicksort by comparisons for ranges that agree in `depth` bytes.  All
    // loops are bounded by the range, so a comparison that gave up (and
    // answered at random) cannot lead outside it.
    void comparisonSort(int32_t lo, int32_t hi, int32_t depth) {
        int32_t stackLo[STACK_ENTRIES];
        int32_t stackHi[STACK_ENTRIES];
        int32_t sp = 0;
        stackLo[sp] = lo;
        stackHi[sp] = hi;
        ++sp;
        while (sp > 0) {
            if (sp > STACK_ENTRIES - 2) {  // cannot happen with smaller parts first
                effortLeft = -1;
                return;
            }
            --sp;
            lo = stackLo[sp];
            hi = stackHi[sp];
            if (hi - lo < SHORT_RANGE) {
                insertionSort(lo, hi, depth);
                if (effortLeft < 0) return;
                continue;
            }
            // Median of three as pivot, moved to slot lo.
            const int32_t mid = lo + ((hi - lo) >> 1);
            uint32_t a = sortIndex[lo], b = sortIndex[mid], c = sortIndex[hi];
            if (greater(a, b, depth)) { uint32_t t = a; a = b; b = t; }
            if (greater(b, c, depth)) {
                b = c;
                if (greater(a, b, depth)) b = a;
            }
            if (effortLeft < 0) return;
            int32_t pivotSlot = b == sortIndex[lo] ? lo : b == sortIndex[mid] ? mid : hi;
            uint32_t t = sortIndex[lo];
            sortIndex[lo] = sortIndex[pivotSlot];
            sortIndex[pivotSlot] = t;
            const uint32_t pivot = sortIndex[lo];
            // Hoare partition around the pivot (no rotation equals it).
            int32_t i = lo, j = hi + 1;
            for (;;) {
                do ++i; while (i <= hi && greater(pivot, sortIndex[i], depth));
                do --j; while (j > lo && greater(sortIndex[j], pivot, depth));
                if (i >= j) break;
                t = sortIndex[i];
                sortIndex[i] = sortIndex[j];
                sortIndex[j] = t;
            }
            sortIndex[lo] = sortIndex[j];
            sortIndex[j] = pivot;
            if (effortLeft < 0) return;
            // Larger part pushed first; the stack stays below 2 log2(n).
            if (j - lo > hi - j) {
                stackLo[sp] = lo; stackHi[sp] = j - 1; ++sp;
                stackLo[sp] = j + 1; stackHi[sp] = hi; ++sp;
            } else {
                stackLo[sp] = j + 1; stackHi[sp] = hi; ++sp;
                stackLo[sp] = lo; stackHi[sp] = j - 1; ++sp;
            }
        }
    }

    void swapSlots(int32_t a, int32_t b) {
        uint32_t t = sortIndex[a];
        sortIndex[a] = sortIndex[b];
        sortIndex[b] = t;
        uint64_t k = keys[a - keyBase];
        keys[a - keyBase] = keys[b - keyBase];
        keys[b - keyBase] = k;
    }

    // How the slots of a range on the stack are to be ordered next.
    enum RangeState : uint8_t {
        NEED_KEYS,  // rotations agree in d bytes; no keys cached yet
        WORD_KEYS,  // cached: the eight bytes at depth d
        HINT_KEYS,  // cached: rank hints at an offset below d
        COMPARE,    // agree in d bytes, hints tied: finish by comparisons
    };

    // A range of slots of the bucket being sorted (lo..hi) and how it is
    // to be ordered next.
    struct Range {
        int32_t lo, hi;
        int32_t d;             // its rotations agree in their first d bytes
        RangeState state;
        uint8_t keyByte;       // leading bytes of the cached keys all slots share
    };

    // The ranges of one bucket still to be ordered; the smallest part of
    // every split is pushed last, so that it is taken next.
    struct RangeStack {
        Range entries[BUCKET_STACK_ENTRIES];
        int32_t size = 0;
        void push(const Range &r) { entries[size++] = r; }
    };

    // Cached keys of the bucket being sorted, indexed by slot.
    uint64_t *slotKeys = nullptr;

    // Where slots lo..hi of r whose cached keys are equal go on: the next
    // depth for words, comparisons for tied hints.
    static Range tiesOf(const Range &r, int32_t lo, int32_t hi) {
        if (r.state == WORD_KEYS) return Range{lo, hi, r.d + 8, NEED_KEYS, 0};
        return Range{lo, hi, r.d, COMPARE, 0};
    }
    static int32_t keyBytesOf(const Range &r) { return r.state == WORD_KEYS ? 8 : 2; }

    // Step 1, load keys: caches for every slot of r the rank hint at the
    // deepest offset among d - 8 .. d - 1 whose shared byte belongs to a
    // completed group (the first unscaled one from the front), or else the
    // eight bytes at depth d.  One unit per key.
    void loadKeys(Range &r) {
        uint64_t *k = slotKeys;
        const int32_t lo = r.lo, hi = r.hi, d = r.d;
        // Shared bytes not looked at before: offsets d - 8 .. d - 1.
        const uint32_t p0 = sortIndex[lo];
        int32_t hintOffset = -1;
        for (int32_t off = d > 10 ? d - 8 : 2; off < d; ++off) {
            const uint8_t c = block[shifted(p0, off)];
            if (groupDone[c]) {
                hintOffset = off;
                if (groupShift[c] == 0) break;
            }
        }
        if (hintOffset >= 0) {
            const uint16_t *hb = hints + hintOffset;
            if (hintOffset < WRAP_COPY_LENGTH) {
                int32_t s = lo;
                for (; s + PREFETCH_AHEAD <= hi; ++s) {
                    prefetchRead(hb + sortIndex[s + PREFETCH_AHEAD]);
                    k[s] = static_cast<uint64_t>(hb[sortIndex[s]]) << 48;
                }
                for (; s <= hi; ++s) k[s] = static_cast<uint64_t>(hb[sortIndex[s]]) << 48;
            } else {
                for (int32_t s = lo; s <= hi; ++s)
                    k[s] = static_cast<uint64_t>(hints[shifted(sortIndex[s], hintOffset)]) << 48;
            }
            r.state = HINT_KEYS;
        } else if (d <= WORD_DEPTH_LIMIT) {
            const uint8_t *base = block + d;
            int32_t s = lo;
            for (; s + PREFETCH_AHEAD <= hi; ++s) {
                prefetchRead(base + sortIndex[s + PREFETCH_AHEAD]);
                k[s] = loadBig64(base + sortIndex[s]);
            }
            for (; s <= hi; ++s) k[s] = loadBig64(base + sortIndex[s]);
            r.state = WORD_KEYS;
        } else {
            for (int32_t s = lo; s <= hi; ++s) k[s] = loadBig64(block + shifted(sortIndex[s], d));
            r.state = WORD_KEYS;
        }
        r.keyByte = 0;
        effortLeft -= hi - lo + 1;
    }

    // Step 2, skip shared key bytes: leading key bytes that all slots share
    // split nothing.  All keys equal (long repeats): the range goes straight
    // on to its ties' next step.  Before a radix pass, the pass is moved to
    // the first byte that differs or, when a skipped byte belongs to a
    // completed group, the range goes back to loading keys below the first
    // one (its rank hints take over).  True when r was pushed on.
    bool skipSharedKeyBytes(Range &r, bool radixNext, RangeStack &stack) {
        const uint64_t *k = slotKeys;
        uint64_t differ = 0;
        for (int32_t s = r.lo + 1; s <= r.hi; ++s) differ |= k[s] ^ k[r.lo];
        const int32_t shared = std::countl_zero(differ) >> 3;
        if (shared >= keyBytesOf(r)) {
            stack.push(tiesOf(r, r.lo, r.hi));
            return true;
        }
        if (radixNext && shared > r.keyByte) {
            if (r.state == WORD_KEYS && r.hi - r.lo + 1 >= HINT_EARLY_MIN) {
                bool doneByte = false;
                for (int32_t j = r.keyByte; j < shared; ++j)
                    doneByte |= groupDone[(k[r.lo] >> (56 - 8 * j)) & 0xff];
                if (doneByte) {
                    stack.push(Range{r.lo, r.hi, r.d + shared, NEED_KEYS, 0});
                    return true;
                }
            }
            r.keyByte = static_cast<uint8_t>(shared);
        }
        return false;
    }

    // Step 3, radix step: splits r by key byte keyByte into 256 parts,
    // pushed from the largest byte down.  A part of a completed group's byte
    // goes back to loading keys (its rank hints order it), when large.
    void radixStep(const Range &r, RangeStack &stack) {
        int32_t first[257];
        radixSplit(slotKeys, sortIndex, radixKeys - keyBase, radixSlots - keyBase, r.lo, r.hi,
                   56 - 8 * r.keyByte, first);
        const bool lastByte = r.keyByte + 1 >= keyBytesOf(r);
        for (int32_t c = 255; c >= 0; --c) {
            const int32_t partLo = first[c];
            const int32_t partHi = first[c + 1] - 1;
            if (partHi <= partLo) continue;
            if (lastByte)
                stack.push(tiesOf(r, partLo, partHi));
            else if (r.state == WORD_KEYS && groupDone[c] && partHi - partLo + 1 >= HINT_EARLY_MIN)
                stack.push(Range{partLo, partHi, r.d + r.keyByte + 1, NEED_KEYS, 0});  // shares byte c
            else
                stack.push(Range{partLo, partHi, r.d, r.state, static_cast<uint8_t>(r.keyByte + 1)});
        }
    }

    // Step 4, rank short ranges: orders r (fewer than SHORT_RANGE + 1
    // slots) by its cached keys and pushes every run of equal keys on.
    void rankShortRange(const Range &r, RangeStack &stack) {
        const uint64_t *k = slotKeys;
        const int32_t lo = r.lo, hi = r.hi;
        sortShortRange(slotKeys + lo, sortIndex + lo, hi - lo + 1);
        for (int32_t i = lo; i < hi;) {
            int32_t j = i + 1;
            while (j <= hi && k[j] == k[i]) ++j;
            if (j - i > 1) stack.push(tiesOf(r, i, j - 1));
            i = j;
        }
    }

    // Step 5, three-way partition of r around the median of three keys;
    // the parts are pushed largest first.
    void threeWayPartition(const Range &r, RangeStack &stack) {
        const uint64_t *k = slotKeys;
        const int32_t lo = r.lo, hi = r.hi;
        uint64_t a = k[lo], b = k[lo + ((hi - lo) >> 1)], c = k[hi];
        if (a > b) { uint64_t t = a; a = b; b = t; }
        if (b > c) {
            b = c;
            if (a > b) b = a;
        }
        const uint64_t pivot = b;
        // [lo, lt) smaller, [lt, gt] equal, (gt, hi] larger.
        int32_t lt = lo, i = lo, gt = hi;
        while (i <= gt) {
            const uint64_t v = k[i];
            if (v < pivot) {
                swapSlots(lt, i);
                ++lt;
                ++i;
            } else if (v > pivot) {
                swapSlots(i, gt);
                --gt;
            } else {
                ++i;
            }
        }
        Range parts[3] = {Range{lo, lt - 1, r.d, r.state, r.keyByte},
                          Range{gt + 1, hi, r.d, r.state, r.keyByte}, tiesOf(r, lt, gt)};
        auto size = [](const Range &p) { return p.hi - p.lo; };
        if (size(parts[0]) < size(parts[1])) std::swap(parts[0], parts[1]);
        if (size(parts[1]) < size(parts[2])) std::swap(parts[1], parts[2]);
        if (size(parts[0]) < size(parts[1])) std::swap(parts[0], parts[1]);
        for (const Range &p : parts) stack.push(p);
    }

    // Sorts one bucket (rotations agree in two bytes).  Mostly a multikey
    // quicksort on cached eight-byte words, a range whose slots share their
    // word at depth d going on at depth d + 8.  When one of the bytes that
    // all rotations of a range share belongs to a completed group, the rank
    // hints at that offset order the range at once (up to hints that
    // scaling made equal).  Each range taken from the stack goes through
    // the steps above in order; the effort test after every step that
    // charged work is where the sort gives up.
    void sortBucket(int32_t lo, int32_t hi) {
        if (hi - lo + 1 > keyCapacity) {
            comparisonSort(lo, hi, 2);
            return;
        }
        keyBase = lo;
        slotKeys = keys - keyBase;
        // Radix passes need room for a second copy of keys and slots.
        const int64_t bucketSize = hi - lo + 1;
        const bool radixFits = 5 * bucketSize / 2 + 2 <= keyCapacity;
        radixKeys = keys + bucketSize;
        radixSlots = reinterpret_cast<uint32_t *>(keys + 2 * bucketSize);
        RangeStack stack;
        stack.push(Range{lo, hi, 2, NEED_KEYS, 0});
        while (stack.size > 0) {
            if (stack.size > BUCKET_STACK_ENTRIES - 3) {  // cannot happen: see RADIX_STACK_LIMIT
                effortLeft = -1;
                return;
            }
            Range r = stack.entries[--stack.size];
            if (r.hi <= r.lo) continue;
            if (r.state == COMPARE || r.d >= n - 8) {
                comparisonSort(r.lo, r.hi, r.d);
                if (effortLeft < 0) return;
                continue;
            }
            if (r.state == NEED_KEYS && r.d > WORD_DEPTH_LIMIT && r.hi - r.lo < DEEP_COMPARE_RANGE) {
                // A few rotations sharing a long stretch (copies of a
                // passage): comparisons walk it far faster than rounds of
                // key loads.
                insertionSort(r.lo, r.hi, r.d);
                if (effortLeft < 0) return;
                continue;
            }
            bool fresh = false;  // keys just loaded
            if (r.state == NEED_KEYS) {
                loadKeys(r);
                if (effortLeft < 0) return;
                fresh = true;
            }
            const bool radixNext =
                radixFits && r.hi - r.lo + 1 >= RADIX_MIN && stack.size < RADIX_STACK_LIMIT;
            if ((fresh || radixNext) && skipSharedKeyBytes(r, radixNext, stack)) continue;
            // Every pass below over the range costs one unit per slot.
            effortLeft -= r.hi - r.lo + 1;
            if (effortLeft < 0) return;
            if (radixNext)
                radixStep(r, stack);
            else if (r.hi - r.lo < SHORT_RANGE)
                rankShortRange(r, stack);
            else
                threeWayPartition(r, stack);
        }
    }
};

}  // namespace

bool sortRotationsByCachedKeys(uint32_t *sortIndex, uint8_t *blockBytes, size_t blockBytesSize,
                               uint32_t *bucketTable, int32_t blockLength) {
    const int32_t n = blockLength;
    uint8_t *block = blockBytes;
    uint32_t *ftab = bucketTable;
    uint16_t *rankHints = rankHintsOf(blockBytes, n);
    int32_t groupOrder[256];
    bool groupDone[256];
    uint8_t groupShift[256];

    // Word cache: the block memory behind the rank hints, 8-byte aligned.
    uint8_t *cacheStart = reinterpret_cast<uint8_t *>(rankHints + n + WRAP_COPY_LENGTH);
    cacheStart += (8 - reinterpret_cast<uintptr_t>(cacheStart) % 8) % 8;
    const uint8_t *memoryEnd = blockBytes + blockBytesSize;
    const int64_t cacheWords = cacheStart < memoryEnd ? (memoryEnd - cacheStart) / 8 : 0;

    CachedKeySorter sorter{sortIndex,
                           block,
                           rankHints,
                           reinterpret_cast<uint64_t *>(cacheStart),
                           static_cast<int32_t>(cacheWords < n ? cacheWords : n),
                           nullptr,
                           nullptr,
                           0,
                           n,
                           EFFORT_PER_BYTE * n,
                           groupDone,
                           groupShift};

    // Radix step over two-byte keys, as in the bucket sorter.
    TwoByteGrid grid;
    countTwoByteKeys(block, rankHints, ftab, n, grid, sortIndex);

    // The order of the groups decides how much is sorted at all: when group
    // a is completed before group b, the rotations of bucket (a, b) are
    // sorted and those of (b, a) come from the copy step of a for free.
    // Picking next, among the groups left, the one whose buckets towards
    // the other groups left hold the fewest rotations less those of their
    // buckets towards it (what completing it now costs, less what it saves
    // them) sorts about a sixth fewer rotations than taking the smallest
    // group first on text, program code and executables.  Ties go to the
    // smaller byte value; groups of values not in the block come first.
    // Any order gives the same result; the order only changes the work,
    // and so where this sort gives up.
    // Worked out on the counts, before they become bucket starts.
    {
        const int32_t u = grid.used;
        auto count = [ftab](int32_t k) { return static_cast<int32_t>(ftab[k]); };
        int32_t balance[256];
        int32_t towards[256];  // rotations of the buckets (x, r), over all x
        bool picked[256];
        for (int32_t r = 0; r < u; ++r) {
            towards[r] = 0;
            picked[r] = false;
        }
        // Row sums in a register and column sums in an array of their own:
        // adding both into balance would chain every step on the store
        // before it (the two may be the same entry).
        for (int32_t ra = 0; ra < u; ++ra) {
            const uint32_t *row = ftab + ra * u;
            int32_t from = 0;
            for (int32_t rb = 0; rb < u; ++rb) {
                const int32_t c = static_cast<int32_t>(row[rb]);
                from += c;
                towards[rb] += c;
            }
            balance[ra] = from;
        }
        for (int32_t r = 0; r < u; ++r) balance[r] -= towards[r];
        int32_t at = 0;
        for (int32_t g = 0; g < 256; ++g) {
            groupDone[g] = false;
            if (!grid.inUse[g]) groupOrder[at++] = g;
        }
        int32_t order[256];  // ranks of the values in use
        for (int32_t step = 0; step < u; ++step) {
            int32_t best = -1;
            for (int32_t r = 0; r < u; ++r)
                if (!picked[r] && (best < 0 || balance[r] < balance[best])) best = r;
            picked[best] = true;
            order[step] = best;
            for (int32_t r = 0; r < u; ++r)
                balance[r] -= count(r * u + best) - count(best * u + r);
        }
        // Then each group in turn moves to the place in the order where it
        // costs least against the others (with x before y costing the
        // rotations of (x, y)), for a few rounds or until none moves.  On
        // executables this sorts about a quarter fewer rotations again.  A
        // round costs about 3 u * u steps, too many for a block that is
        // short against that.
        const int32_t rounds = n >= 4 * u * u ? ORDER_ROUNDS : 0;
        for (int32_t round = 0; round < rounds; ++round) {
            int32_t snapshot[256];
            std::memcpy(snapshot, order, sizeof(int32_t) * static_cast<size_t>(u));
            bool moved = false;
            for (int32_t t = 0; t < u; ++t) {
                const int32_t x = snapshot[t];
                int32_t from = 0;
                while (order[from] != x) ++from;
                for (int32_t i = from; i + 1 < u; ++i) order[i] = order[i + 1];
                // Cost of x at place p among the other u - 1: the rotations
                // of (y, x) for the y before it and of (x, y) for those after.
                int32_t cost = 0;
                for (int32_t i = 0; i + 1 < u; ++i) cost += count(x * u + order[i]);
                int32_t bestCost = cost, to = 0;
                for (int32_t i = 0; i + 1 < u; ++i) {
                    const int32_t y = order[i];
                    cost += count(y * u + x) - count(x * u + y);
                    if (cost < bestCost) {
                        bestCost = cost;
                        to = i + 1;
                    }
                }
                for (int32_t i = u - 1; i > to; --i) order[i] = order[i - 1];
                order[to] = x;
                moved |= to != from;
            }
            if (!moved) break;
        }
        for (int32_t step = 0; step < u; ++step) groupOrder[at++] = grid.values[order[step]];
    }
    placeRotationsInBuckets(sortIndex, block, ftab, grid, n);

    // Rank hints serve the groups still to be sorted.  The last group sorts
    // nothing (each of its buckets was filled by the copy step of another
    // group, or is (ss, ss)), so the last two record none.
    // The copy steps leave every slot's last-column byte in its top bits;
    // one pass in order takes them out into the last column, which
    // move-to-front then reads in order instead of through the index.  The
    // memory it goes to, the word cache's, is free by then.
    static_assert(sortIndexEntries(9) <= static_cast<int64_t>(LAST_COLUMN_POSITION_MASK) + 1);
    if (!sortGroupsInOrder(sortIndex, block, rankHints, ftab, grid, groupOrder, 254, groupDone,
                           groupShift, n, true, [&](int32_t lo, int32_t hi, int32_t, int32_t) {
                               sorter.sortBucket(lo, hi);
                               return sorter.effortLeft >= 0;
                           }))
        return false;
    uint8_t *lastColumn = lastColumnOf(blockBytes, blockBytesSize, n);
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t v = sortIndex[i];
        lastColumn[i] = static_cast<uint8_t>(v >> LAST_COLUMN_SHIFT);
        sortIndex[i] = v & LAST_COLUMN_POSITION_MASK;
    }
    return true;
}

}  // namespace qx
