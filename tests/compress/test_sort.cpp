// Block sorters: the prefix-doubling sorter, the bucket sorter and the
// driver that chooses between them.
//
// Both sorters are checked against reference orders computed here: a plain
// comparison sort of the rotations (fast enough on blocks without long
// repeats) and a rank-doubling sort over (rank, rank of the rotation k
// further) pairs for very repetitive blocks.  Blocks used for that are
// checked to have no two equal rotations, since only then is the order
// unique.  For blocks with equal rotations the tests pin the tie order the
// sorters give.  Diagnostics are compared byte for byte.
#include "compress/sort_internal.h"

#include "sort_arena.h"
#include "sort_blocks.h"
#include "words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using qxtest::binaryBytes;
using qxtest::Bytes;
using qxtest::compareBytes;
using qxtest::comparisonOrder;
using qxtest::Order;
using qxtest::periodWithDefect;
using qxtest::positionOfZero;
using qxtest::randomBytes;
using qxtest::repeated;
using qxtest::textBytes;

// ---- reference orders --------------------------------------------------

// Rank doubling: after the pass for k, rank[p] orders rotations by their
// first 2k bytes.  O(n log^2 n) whatever the data.
Order doublingOrder(const Bytes &block) {
    const size_t n = block.size();
    std::vector<uint32_t> rank(block.begin(), block.end()), next(n);
    Order order(n);
    std::iota(order.begin(), order.end(), 0u);
    for (size_t k = 1;; k *= 2) {
        auto key = [&](uint32_t p) { return std::make_pair(rank[p], rank[(p + k) % n]); };
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
        next[order[0]] = 0;
        for (size_t i = 1; i < n; ++i)
            next[order[i]] = next[order[i - 1]] + (key(order[i - 1]) < key(order[i]) ? 1 : 0);
        rank = next;
        if (rank[order[n - 1]] == n - 1 || k >= n) break;
    }
    return order;
}

// True when `order` lists every rotation once, in non-decreasing order.
bool isSortedPermutation(const Bytes &block, const Order &order) {
    const size_t n = block.size();
    if (order.size() != n) return false;
    std::vector<bool> seen(n, false);
    for (uint32_t p : order) {
        if (p >= n || seen[p]) return false;
        seen[p] = true;
    }
    Bytes twice(block);
    twice.insert(twice.end(), block.begin(), block.end());
    for (size_t i = 1; i < n; ++i)
        if (compareBytes(&twice[order[i - 1]], &twice[order[i]], n) > 0) return false;
    return true;
}

bool allRotationsDistinct(const Bytes &block, const Order &sorted) {
    const size_t n = block.size();
    Bytes twice(block);
    twice.insert(twice.end(), block.begin(), block.end());
    for (size_t i = 1; i < n; ++i)
        if (compareBytes(&twice[sorted[i - 1]], &twice[sorted[i]], n) == 0) return false;
    return true;
}

// ---- test blocks ---------------------------------------------------------

// One byte value with a single different byte: the extreme of repetition
// while the rotations stay distinct.
Bytes runWithMark(size_t n) {
    Bytes b(n, 'a');
    b[n / 3] = 'b';
    return b;
}

// A random stretch of 40 bytes repeated through random data: comparisons
// of the repeats run past their first 12 bytes.
Bytes randomWithRepeats(size_t n, uint32_t seed) {
    Bytes b = randomBytes(n, seed);
    Bytes piece = randomBytes(40, seed + 1);
    for (size_t at = 100; at + piece.size() < n; at += 997)
        std::copy(piece.begin(), piece.end(), b.begin() + static_cast<long>(at));
    return b;
}

// Random bytes with a stretch of alternating 'a' and 'b' in them: costly
// comparisons inside the stretch, cheap ones elsewhere.
Bytes alternatingStretch(size_t n, uint32_t seed, size_t length) {
    Bytes b = randomBytes(n, seed);
    for (size_t k = 0; k < length; ++k) b[1000 + k] = "ab"[k % 2];
    return b;
}

struct Case {
    const char *name;
    Bytes block;
    bool repetitive;  // reference by rank doubling instead of comparison
};

// ---- working memory ------------------------------------------------------

// The driver's working memory (sort_arena.h) with the two sorters run
// one at a time.
struct SortArena : qxtest::Arena {
    explicit SortArena(const Bytes &block, int32_t sortEffort = 30, int32_t verbose = 0)
        : Arena(block, verbose, sortEffort) {}
    uint32_t *classes() { return reinterpret_cast<uint32_t *>(blockBytes.data()); }

    void runDoubling(int32_t verbose = 0) {
        qx::sortRotationsByDoubling(sortIndex.data(), classes(), bucketTable.data(), n(), verbose);
    }
    // Runs the bucket sorter alone; returns the effort left.
    int32_t runBucket(int32_t effort, int32_t verbose = 0) {
        qx::bucketSortRotations(sortIndex.data(), blockBytes.data(),
                                qx::rankHintsOf(blockBytes.data(), n()), bucketTable.data(), n(),
                                verbose, effort);
        return effort;
    }
};

Order referenceFor(const Case &c) {
    Order ref = c.repetitive ? doublingOrder(c.block) : comparisonOrder(c.block);
    EXPECT_TRUE(allRotationsDistinct(c.block, ref)) << c.name << ": test block has equal rotations";
    return ref;
}

// ---- the references agree with each other --------------------------------

TEST(SortReference, ComparisonAndDoublingAgree) {
    for (const Bytes &b : {textBytes(3000, 1), periodWithDefect(2000, "abc"), randomBytes(500, 2, 3)}) {
        Order a = comparisonOrder(b), d = doublingOrder(b);
        EXPECT_EQ(a, d);
        EXPECT_TRUE(isSortedPermutation(b, a));
    }
}

// ---- prefix-doubling sorter ---------------------------------------------

TEST(DoublingSorter, MatchesReferenceAndRestoresBytes) {
    const std::vector<Case> cases = {
        {"two bytes", {'b', 'a'}, false},
        {"banana", {'b', 'a', 'n', 'a', 'n', 'a', 's'}, false},
        {"all byte values descending", [] { Bytes b(256); for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(255 - i); return b; }(), false},
        {"text 4000", textBytes(4000, 3), false},
        {"text 33", textBytes(33, 4), false},
        {"binary 3000", binaryBytes(3000, 5), false},
        {"random 4097", randomBytes(4097, 6), false},
        {"random two values 1000", randomBytes(1000, 7, 2), false},
        {"run with mark 5000", runWithMark(5000), true},
        {"period ab with defect 4000", periodWithDefect(4000, "ab"), true},
        {"period abcabd with defect 3001", periodWithDefect(3001, "abcabd"), true},
        {"repeats in random 5000", randomWithRepeats(5000, 8), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SortArena arena(c.block);
        arena.runDoubling();
        EXPECT_EQ(arena.order(), referenceFor(c));
        EXPECT_EQ(arena.bytes(), c.block);
    }
}

TEST(DoublingSorter, TieOrderOfPeriodicBlocks) {
    // When every group holds only equal rotations, no stage moves anything:
    // the counting order stands (positions decreasing inside a bucket).
    struct Tie {
        const char *name;
        Bytes block;
        Order expected;
    };
    const std::vector<Tie> ties = {
        {"one byte", {'q'}, {0}},
        {"five equal", Bytes(5, 7), {4, 3, 2, 1, 0}},
        {"abab", {'a', 'b', 'a', 'b'}, {2, 0, 3, 1}},
        {"abcabc", {'a', 'b', 'c', 'a', 'b', 'c'}, {3, 0, 4, 1, 5, 2}},
    };
    for (const Tie &t : ties) {
        SCOPED_TRACE(t.name);
        SortArena arena(t.block);
        arena.runDoubling();
        EXPECT_EQ(arena.order(), t.expected);
        EXPECT_EQ(arena.bytes(), t.block);
    }
    // A long periodic block: still a valid sorted order.
    Bytes periodic;
    for (int i = 0; i < 700; ++i) periodic.insert(periodic.end(), {'x', 'y', 'x', 'z'});
    SortArena arena(periodic);
    arena.runDoubling();
    EXPECT_TRUE(isSortedPermutation(periodic, arena.order()));
    EXPECT_EQ(arena.bytes(), periodic);
}

TEST(DoublingSorter, RangeAndInsertionSortByClass) {
    std::mt19937 rng(11);
    for (int32_t count : {2, 5, 10, 11, 64, 1000}) {
        SCOPED_TRACE(count);
        std::vector<uint32_t> classes(count);
        for (auto &c : classes) c = rng() % (count / 2 + 1);
        Order slots(count + 4);
        std::iota(slots.begin(), slots.end(), 0u);
        std::shuffle(slots.begin() + 2, slots.begin() + 2 + count, rng);
        slots[0] = slots[1] = 0xffffffff;  // slots outside lo..hi stay as they are
        slots[count + 2] = slots[count + 3] = 0xffffffff;
        for (int32_t i = 2; i < count + 2; ++i) slots[i] -= 2;
        Order before = slots;
        qx::doublingRangeSort(slots.data(), classes.data(), 2, count + 1);
        EXPECT_EQ(slots[0], 0xffffffffu);
        EXPECT_EQ(slots[count + 3], 0xffffffffu);
        EXPECT_TRUE(std::is_permutation(slots.begin(), slots.end(), before.begin()));
        for (int32_t i = 3; i < count + 2; ++i) EXPECT_LE(classes[slots[i - 1]], classes[slots[i]]);
    }
    // Partitions worked through by hand: 12 slots; the first pivot is the
    // middle slot's key (1), not the first (2) or last one; equal keys end
    // in the order the swaps leave them, which decides the order of equal
    // rotations.
    {
        const std::vector<uint32_t> keys = {2, 0, 1, 2, 1, 1, 0, 2, 1, 0, 2, 1};
        Order slots(12);
        std::iota(slots.begin(), slots.end(), 0u);
        qx::doublingRangeSort(slots.data(), keys.data(), 0, 11);
        EXPECT_EQ(slots, (Order{6, 1, 9, 2, 4, 5, 8, 11, 10, 0, 3, 7}));
    }
    {
        const std::vector<uint32_t> keys = {2, 0, 1, 2, 1, 1, 0, 2, 1, 0, 2, 0};
        Order slots(12);
        std::iota(slots.begin(), slots.end(), 0u);
        qx::doublingRangeSort(slots.data(), keys.data(), 0, 11);
        EXPECT_EQ(slots, (Order{1, 11, 6, 9, 2, 4, 5, 8, 0, 3, 10, 7}));
    }
    // Insertion sort: a pass with step 4, then step 1; an entry moves only
    // past strictly smaller keys.  The order of equal keys (here the three
    // 5s) follows from the two passes, worked through by hand.
    const std::vector<uint32_t> classes = {5, 1, 5, 1, 3, 5, 0, 3};
    Order slots = {0, 1, 2, 3, 4, 5, 6, 7};
    qx::doublingInsertionSort(slots.data(), classes.data(), 0, 7);
    EXPECT_EQ(slots, (Order{6, 1, 3, 4, 7, 0, 5, 2}));
    Order same = {3, 1, 0};
    const std::vector<uint32_t> equalKeys = {9, 9, 9, 9};
    qx::doublingInsertionSort(same.data(), equalKeys.data(), 0, 2);
    EXPECT_EQ(same, (Order{3, 1, 0}));
}

// ---- bucket sorter -----------------------------------------------------------

TEST(BucketSorter, MatchesReference) {
    const std::vector<Case> cases = {
        {"text 30000", textBytes(30000, 21), false},
        {"binary 20000", binaryBytes(20000, 22), false},
        {"random 10000", randomBytes(10000, 23), false},
        {"random four values 25000", randomBytes(25000, 24, 4), false},
        {"repeats in random 30000", randomWithRepeats(30000, 25), false},
        {"run with mark 30000", runWithMark(30000), true},
        {"period ab with defect 10000", periodWithDefect(10000, "ab"), true},
        {"period of 7 with defect 12000", periodWithDefect(12000, "qxpack!"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SortArena arena(c.block);
        int32_t left = arena.runBucket(1 << 30);
        ASSERT_GE(left, 0);
        EXPECT_EQ(arena.order(), referenceFor(c));
        EXPECT_EQ(arena.bytes(), c.block);
    }
}

// Both sorters that work through the two-byte buckets keep to the buckets
// of the byte values in the block: u values take u * u + 1 entries of the
// bucket table and the rest stays as it was.  Value sets with gaps, with
// the extreme values 0 and 255, and with all 256 values.
TEST(BucketSorter, BucketsOfTheValuesInUseOnly) {
    auto fromValues = [](const std::vector<uint8_t> &values, size_t n, uint32_t seed) {
        Bytes b = randomBytes(n, seed, static_cast<int>(values.size()));
        for (uint8_t &x : b) x = values[x];
        return b;
    };
    std::vector<uint8_t> allButOne;
    for (int v = 0; v < 256; ++v)
        if (v != 97) allButOne.push_back(static_cast<uint8_t>(v));
    const std::vector<Case> cases = {
        {"run with mark 12000", runWithMark(12000), true},
        {"values 0 and 255", fromValues({0, 255}, 15000, 41), false},
        {"values 3, 17, 200", fromValues({3, 17, 200}, 20000, 42), false},
        {"text 30000", textBytes(30000, 43), false},
        {"255 values", fromValues(allButOne, 20000, 44), false},
        {"random 20000", randomBytes(20000, 45), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool present[256] = {};
        for (uint8_t x : c.block) present[x] = true;
        const size_t used = static_cast<size_t>(std::count(present, present + 256, true));
        const Order reference = referenceFor(c);
        for (const bool fast : {false, true}) {
            SCOPED_TRACE(fast ? "cached-key sorter" : "bucket sorter");
            SortArena arena(c.block);
            if (fast)
                ASSERT_TRUE(arena.runCachedKey());
            else
                ASSERT_GE(arena.runBucket(1 << 30), 0);
            EXPECT_EQ(arena.order(), reference);
            EXPECT_EQ(arena.bytes(), c.block);
            const size_t firstUnused = used * used + 1;
            const auto untouched = std::count(arena.bucketTable.begin() + static_cast<long>(firstUnused),
                                              arena.bucketTable.end(), 0xdeadbeefu);
            EXPECT_EQ(static_cast<size_t>(untouched), arena.bucketTable.size() - firstUnused);
        }
    }
}

TEST(BucketSorter, LargeGroupScalesRankHints) {
    // Two values, about 70000 rotations each: the group completed first
    // records rank hints shifted right by one, so neighbours share hints;
    // the order must stay exact.
    Bytes block = randomBytes(140000, 31, 2);
    const auto zeros = std::count(block.begin(), block.end(), 0);
    ASSERT_GT(std::min<long>(zeros, 140000 - zeros), 65534);  // both groups need the shift
    Case c{"random two values 140000", block, false};
    SortArena arena(block);
    ASSERT_GE(arena.runBucket(1 << 30), 0);
    EXPECT_EQ(arena.order(), referenceFor(c));
}

// rotationGreater as stated position by position, for comparison with the
// word-at-a-time version.
bool greaterByBytes(uint32_t i1, uint32_t i2, const uint8_t *block, const uint16_t *hints,
                    int32_t n, int32_t &effort) {
    for (int k = 0; k < 12; ++k, ++i1, ++i2)
        if (block[i1] != block[i2]) return block[i1] > block[i2];
    int32_t remaining = n + 8;
    for (;;) {
        for (int k = 0; k < 8; ++k, ++i1, ++i2) {
            if (block[i1] != block[i2]) return block[i1] > block[i2];
            if (hints[i1] != hints[i2]) return hints[i1] > hints[i2];
        }
        effort--;
        remaining -= 8;
        if (remaining < 0) return false;
        if (i1 >= static_cast<uint32_t>(n)) i1 -= static_cast<uint32_t>(n);
        if (i2 >= static_cast<uint32_t>(n)) i2 -= static_cast<uint32_t>(n);
    }
}

TEST(BucketSorter, RotationGreaterByHandAndAgainstBytewise) {
    const int32_t n = 200;
    Bytes block(n + 34, 'a');
    std::vector<uint16_t> hints(n + 34, 0);
    int32_t effort = 0;
    // Equal rotations: false both ways, floor(n / 8) + 2 effort units.
    EXPECT_FALSE(qx::rotationGreater(3, 50, block.data(), hints.data(), n, effort));
    EXPECT_EQ(effort, -(n / 8 + 2));
    // A byte difference inside the leading twelve is decided without hints
    // or effort; hints are never consulted there.
    block[10] = 'b';
    hints[5] = 9;
    effort = 0;
    EXPECT_TRUE(qx::rotationGreater(0, 100, block.data(), hints.data(), n, effort));
    EXPECT_FALSE(qx::rotationGreater(100, 0, block.data(), hints.data(), n, effort));
    EXPECT_EQ(effort, 0);
    // Past the leading twelve a hint difference before the byte difference
    // decides; at the same position the byte decides first.
    block[10] = 'a';
    hints[5] = 0;
    block[40] = 'b';   // position 40: 'b' > 'a'
    hints[130] = 7;   // rotation 100 at offset 30 has a larger hint
    effort = 0;
    EXPECT_FALSE(qx::rotationGreater(0 + 10, 100 + 10, block.data(), hints.data(), n, effort));
    EXPECT_EQ(effort, -1);  // one full group of eight (offsets 12..19) was equal
    hints[130] = 0;
    hints[140] = 7;  // same offset as the byte difference
    EXPECT_TRUE(qx::rotationGreater(0 + 10, 100 + 10, block.data(), hints.data(), n, effort));

    // Random small-alphabet blocks with random hints: same answers and same
    // effort as the position-by-position comparison.
    std::mt19937 rng(41);
    for (int round = 0; round < 200; ++round) {
        const int32_t m = 50 + static_cast<int32_t>(rng() % 300);
        Bytes b = randomBytes(static_cast<size_t>(m), rng(), round % 3 == 0 ? 1 : 2);
        std::vector<uint16_t> h(static_cast<size_t>(m) + 34, 0);
        for (int32_t k = 0; k < m; ++k)
            if (rng() % 20 == 0) h[static_cast<size_t>(k)] = static_cast<uint16_t>(rng() % 3);
        for (int32_t k = 0; k < 34; ++k) {
            b.push_back(b[static_cast<size_t>(k)]);
            h[static_cast<size_t>(m + k)] = h[static_cast<size_t>(k)];
        }
        for (int pair = 0; pair < 50; ++pair) {
            uint32_t a = static_cast<uint32_t>(rng() % m + rng() % 16);
            uint32_t c = static_cast<uint32_t>(rng() % m + rng() % 16);
            int32_t e1 = 5, e2 = 5;
            bool fast = qx::rotationGreater(a, c, b.data(), h.data(), m, e1);
            bool slow = greaterByBytes(a, c, b.data(), h.data(), m, e2);
            ASSERT_EQ(fast, slow) << "m " << m << " a " << a << " c " << c;
            ASSERT_EQ(e1, e2);
        }
    }
}

TEST(BucketSorter, EqualBytesAndBoundaries) {
    for (size_t n : {10000u, 10001u, 30000u}) {
        SCOPED_TRACE(n);
        SortArena arena(Bytes(n, 0x5a));
        testing::internal::CaptureStderr();
        int32_t left = arena.runBucket(0, 4);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(left, 0);  // nothing compared, nothing charged
        Order o = arena.order();
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(o[i], i);
        EXPECT_EQ(err, "        main sort initialise ...\n"
                       "        bucket sorting ...\n"
                       "        " + std::to_string(n) + " pointers, 0 sorted, " +
                           std::to_string(n) + " scanned\n");
    }
}

TEST(BucketSorter, LevelFourLinesForTwoValues) {
    // Bytes 'a' (rarer) and 'b': group 'a' is completed first and needs only
    // its bucket (a, b) sorted; everything else comes from the copy step.
    std::mt19937 rng(51);
    Bytes block(12000);
    for (auto &x : block) x = rng() % 10 < 3 ? 'a' : 'b';
    int32_t ab = 0;
    for (size_t i = 0; i < block.size(); ++i)
        if (block[i] == 'a' && block[(i + 1) % block.size()] == 'b') ++ab;
    SortArena arena(block);
    testing::internal::CaptureStderr();
    ASSERT_GE(arena.runBucket(1 << 30, 4), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "        main sort initialise ...\n"
                   "        bucket sorting ...\n"
                   "        qsort [0x61, 0x62]   done 0   this " + std::to_string(ab) + "\n"
                   "        12000 pointers, " + std::to_string(ab) + " sorted, " +
                       std::to_string(12000 - ab) + " scanned\n");
    EXPECT_EQ(arena.order(), comparisonOrder(block));
}

TEST(BucketSorter, GroupsOfEqualSizeInValueOrder) {
    // Three groups of exactly 4000 rotations: they are completed in the
    // order a, b, c, which shows in the buckets the quicksort gets.
    Bytes block;
    for (uint8_t c : {'a', 'b', 'c'}) block.insert(block.end(), 4000, c);
    std::mt19937 rng(52);
    std::shuffle(block.begin(), block.end(), rng);
    auto pairs = [&](uint8_t x, uint8_t y) {
        int32_t count = 0;
        for (size_t i = 0; i < block.size(); ++i)
            if (block[i] == x && block[(i + 1) % block.size()] == y) ++count;
        return count;
    };
    const int32_t ab = pairs('a', 'b'), ac = pairs('a', 'c'), bc = pairs('b', 'c');
    SortArena arena(block);
    testing::internal::CaptureStderr();
    ASSERT_GE(arena.runBucket(1 << 30, 4), 0);
    std::string err = testing::internal::GetCapturedStderr();
    auto qsortLine = [](const char *bucket, int32_t done, int32_t count) {
        return "        qsort [" + std::string(bucket) + "]   done " + std::to_string(done) +
               "   this " + std::to_string(count) + "\n";
    };
    const int32_t sorted = ab + ac + bc;
    EXPECT_EQ(err, "        main sort initialise ...\n"
                   "        bucket sorting ...\n" +
                       qsortLine("0x61, 0x62", 0, ab) + qsortLine("0x61, 0x63", ab, ac) +
                       qsortLine("0x62, 0x63", ab + ac, bc) + "        12000 pointers, " +
                       std::to_string(sorted) + " sorted, " + std::to_string(12000 - sorted) +
                       " scanned\n");
    EXPECT_EQ(arena.order(), comparisonOrder(block));
}

TEST(BucketSorter, ShellSortTestsBudgetAfterEveryThirdInsertion) {
    // Six rotations that agree in 20 bytes and differ in the 21st: every
    // comparison costs exactly one effort unit.  Already in order, each
    // insertion makes one comparison.  Gap 4 makes two insertions and ends
    // untested; gap 1 is tested after its third insertion: 5 units charged.
    const int32_t n = 400;
    Bytes block(n + qx::WRAP_COPY_LENGTH, 'a');
    Order slots;
    for (int32_t k = 0; k < 6; ++k) {
        block[static_cast<size_t>(50 * k + 20)] = static_cast<uint8_t>('b' + k);
        slots.push_back(static_cast<uint32_t>(50 * k));
    }
    std::vector<uint16_t> hints(n + qx::WRAP_COPY_LENGTH, 0);
    int32_t effort = 0;
    Order sorted = slots;
    qx::gapInsertionSort(sorted.data(), block.data(), hints.data(), n, 0, 5, 0, effort);
    EXPECT_EQ(effort, -5);
    EXPECT_EQ(sorted, slots);
    // With budget to spare a reversed range comes out sorted.
    Order reversed(slots.rbegin(), slots.rend());
    effort = 1000;
    qx::gapInsertionSort(reversed.data(), block.data(), hints.data(), n, 0, 5, 0, effort);
    EXPECT_EQ(reversed, slots);
    EXPECT_LT(effort, 1000);
}

TEST(BucketSorter, BudgetRunsOutInsideBucket) {
    // The sorter returns right after the bucket whose sort used the budget
    // up: no final line.
    SortArena arena(periodWithDefect(10000, "ab"));
    testing::internal::CaptureStderr();
    int32_t left = arena.runBucket(100, 4);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_LT(left, 0);
    EXPECT_EQ(err.find("pointers"), std::string::npos) << err;
    EXPECT_NE(err.find("qsort [0x"), std::string::npos) << err;
}

// The driver's level-3 line, formatted independently of the driver.
std::string workLine(int32_t work, int32_t n) {
    char line[100];
    std::snprintf(line, sizeof line, "      %d work, %d block, ratio %5.2f\n", work, n,
                  static_cast<double>(static_cast<float>(work) / static_cast<float>(n)));
    return line;
}

int32_t parseWork(const std::string &err) {
    int work = -1;
    if (std::sscanf(err.c_str(), "      %d work,", &work) != 1) ADD_FAILURE() << "no work line: " << err;
    return work;
}

// ---- driver ------------------------------------------------------------------

TEST(Driver, MatchesReferenceOnBothPaths) {
    const std::vector<Case> cases = {
        {"one byte", {0x00}, false},
        {"text 9999", textBytes(9999, 61), false},
        {"text 10000", textBytes(10000, 61), false},
        {"binary 25000", binaryBytes(25000, 62), false},
        {"random 10000", randomBytes(10000, 63), false},
        {"run with mark 20000", runWithMark(20000), true},  // main sorter, no comparisons
        {"period ab with defect 10000", periodWithDefect(10000, "ab"), true},  // budget runs out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SortArena arena(c.block);
        arena.runDriver();
        Order ref = referenceFor(c);
        EXPECT_EQ(arena.order(), ref);
        EXPECT_EQ(arena.state->primaryIndex, positionOfZero(ref));
        EXPECT_EQ(arena.bytes(), c.block);
    }
}

// Blocks below 10000 bytes: distinct rotations go to the cached-key or the
// linear-time sorter (by their byte values against their length), which
// must give the exact sorters' order and leave its last column; periodic
// and very short blocks stay on the doubling sorter.  Lengths and byte
// counts sit on both sides of each limit.
TEST(Driver, SmallBlocksMatchTheExactSorters) {
    struct SmallCase {
        const char *name;
        Bytes block;
        bool quickRoute;  // false: the doubling sorter, no last column
    };
    const Bytes piece = textBytes(700, 71);
    const SmallCase cases[] = {
        {"text 255", textBytes(255, 72), false},
        {"text 256", textBytes(256, 72), true},
        {"random 256", randomBytes(256, 73), true},
        {"text 1000", textBytes(1000, 74), true},
        {"text 9999", textBytes(9999, 75), true},
        {"binary 9999", binaryBytes(9999, 76), true},
        {"random 9999", randomBytes(9999, 77), true},
        // 100 values: u * u = 10000 against 2 n = 10000 and 9998.
        {"100 values, 5000", randomBytes(5000, 78, 100), true},
        {"100 values, 4999", randomBytes(4999, 78, 100), true},
        {"period ab with defect 5000", periodWithDefect(5000, "ab"), true},
        {"abc cycled, 9001 bytes", qxtest::cycled({'a', 'b', 'c'}, 9001), true},
        {"text piece cycled, 9001 bytes", qxtest::cycled(piece, 9001), true},
        {"Fibonacci word 9000", qxtest::fibonacciPrefix(9000), true},
        {"run with mark 5000", runWithMark(5000), true},
        {"repeats in random 5000", randomWithRepeats(5000, 79), true},
        {"abc cycled, 9000 bytes", qxtest::cycled({'a', 'b', 'c'}, 9000), false},
        {"text piece 13 times", repeated(piece, 13), false},
        {"one byte value 5000", Bytes(5000, 'q'), false},
    };
    for (const SmallCase &c : cases) {
        SCOPED_TRACE(c.name);
        const qxtest::Exact exact = qxtest::exactResult(c.block);
        SortArena arena(c.block);
        arena.runDriver();
        EXPECT_EQ(arena.order(), exact.order);
        EXPECT_EQ(arena.state->primaryIndex, exact.primaryIndex);
        EXPECT_EQ(arena.bytes(), c.block);
        ASSERT_EQ(arena.state->lastColumn != nullptr, c.quickRoute);
        if (c.quickRoute) {
            EXPECT_EQ(Bytes(arena.state->lastColumn, arena.state->lastColumn + arena.n()),
                      qxtest::lastColumnOf(c.block, exact.order));
        }
    }
}

TEST(Driver, EqualByteBlocks) {
    struct EqualCase {
        size_t n;
        bool reversed;  // doubling sorter: slot i holds n-1-i
    };
    for (EqualCase e : {EqualCase{1, true}, {2, true}, {700, true}, {9999, true}, {10000, false}, {10001, false}, {50000, false}}) {
        SCOPED_TRACE(e.n);
        SortArena arena(Bytes(e.n, 0xff), 30, 3);
        testing::internal::CaptureStderr();
        arena.runDriver();
        std::string err = testing::internal::GetCapturedStderr();
        Order o = arena.order();
        for (size_t i = 0; i < e.n; ++i) ASSERT_EQ(o[i], e.reversed ? e.n - 1 - i : i);
        EXPECT_EQ(arena.state->primaryIndex, e.reversed ? static_cast<int32_t>(e.n) - 1 : 0);
        EXPECT_EQ(arena.bytes(), Bytes(e.n, 0xff));
        EXPECT_EQ(err, e.reversed ? "" : "      0 work, " + std::to_string(e.n) + " block, ratio  0.00\n");
    }
}

TEST(Driver, DiagnosticsOfTheDoublingSorter) {
    {
        SortArena arena(Bytes{'z'}, 30, 4);
        testing::internal::CaptureStderr();
        arena.runDriver();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "        bucket sorting ...\n"
                  "        depth      1 has      0 unresolved strings\n"
                  "        reconstructing block ...\n");
        EXPECT_EQ(arena.state->primaryIndex, 0);
    }
    {
        // "banana": groups a{5,3,1} n{4,2} b{0}; after one byte 5 slots are
        // unresolved, after two the groups "an" (1, 3) and "na" (2, 4) still
        // are, after four all are apart.
        SortArena arena(Bytes{'b', 'a', 'n', 'a', 'n', 'a'}, 30, 4);
        testing::internal::CaptureStderr();
        arena.runDriver();
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "        bucket sorting ...\n"
                  "        depth      1 has      5 unresolved strings\n"
                  "        depth      2 has      4 unresolved strings\n"
                  "        depth      4 has      0 unresolved strings\n"
                  "        reconstructing block ...\n");
        EXPECT_EQ(arena.order(), (Order{5, 3, 1, 0, 4, 2}));
        EXPECT_EQ(arena.state->primaryIndex, 3);
    }
}

TEST(Driver, TooRepetitiveBlocksUseTheDoublingSorter) {
    // Two alternating values: the rotations fall into two classes of equal
    // rotations, comparisons run the whole block, the budget runs out.
    Bytes block;
    for (int i = 0; i < 5000; ++i) block.insert(block.end(), {'a', 'b'});
    for (int level : {2, 3, 4}) {
        SCOPED_TRACE(level);
        SortArena arena(block, 30, level);
        arena.exactSortersOnly();  // the bucket sorter runs, and gives up
        testing::internal::CaptureStderr();
        arena.runDriver();
        std::string err = testing::internal::GetCapturedStderr();

        SortArena alone(block);
        alone.runDoubling();
        EXPECT_EQ(arena.order(), alone.order());
        EXPECT_EQ(arena.state->primaryIndex, positionOfZero(alone.order()));
        EXPECT_EQ(arena.bytes(), block);

        const std::string tooRepetitive = "    too repetitive; using fallback sorting algorithm\n";
        if (level == 2) {
            EXPECT_EQ(err, tooRepetitive);
        } else if (level == 3) {
            const int32_t work = parseWork(err);
            EXPECT_GT(work, 9 * 10000);
            EXPECT_EQ(err, workLine(work, 10000) + tooRepetitive);
        } else {
            // The bucket sorter gives up inside its first bucket (a, b); the
            // doubling sorter never tells the two classes of equal rotations
            // apart, so every pass up to prefix 8192 leaves all 10000 open.
            const std::string head = "        main sort initialise ...\n"
                                     "        bucket sorting ...\n"
                                     "        qsort [0x61, 0x62]   done 0   this 5000\n";
            ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
            const int32_t work = parseWork(err.substr(head.size()));
            std::string expected = head + workLine(work, 10000) + tooRepetitive +
                                   "        bucket sorting ...\n";
            for (int depth = 1; depth <= 8192; depth *= 2) {
                char line[80];
                std::snprintf(line, sizeof line, "        depth %6d has  10000 unresolved strings\n", depth);
                expected += line;
            }
            expected += "        reconstructing block ...\n";
            EXPECT_EQ(err, expected);
        }
    }
}

// Diagnostics never choose the route: at every verbosity the driver takes
// the route it takes quietly, with the same result, and a block that skips
// the bucket sorter gets one line at verbosity 2 naming the sorter that ran
// instead; the bucket and doubling sorters print their own lines only when
// they run.
TEST(Driver, DiagnosticsDescribeTheRouteTaken) {
    Bytes rareByte = textBytes(15000, 93);
    for (size_t i = 0; i < 10; ++i) rareByte[100 + 1400 * i] = 0x01;
    Bytes halfPeriodic = randomBytes(30000, 91);
    const Bytes ab = qxtest::cycled({'a', 'b'}, 70000);
    halfPeriodic.insert(halfPeriodic.end(), ab.begin(), ab.end());
    struct RouteCase {
        const char *name;
        Bytes block;
        std::string level2;  // the sorter's lines at verbosity 2
    };
    const RouteCase cases[] = {
        {"text 30000", textBytes(30000, 92), "    rotations distinct: fast sorting, no bucket sorting\n"},
        {"abc cycled, 30001 bytes", qxtest::cycled({'a', 'b', 'c'}, 30001),
         "    rotations distinct, period 3: near-periodic sorting, no bucket sorting\n"},
        {"Fibonacci word 60000", qxtest::fibonacciPrefix(60000),
         "    rotations distinct, block repetitive: linear-time sorting, no bucket sorting\n"},
        {"random, then ab cycled", halfPeriodic,
         "    rotations distinct, fast sorting gave up: linear-time sorting, no bucket sorting\n"},
        {"ab repeated 5000 times", qxtest::cycled({'a', 'b'}, 10000),
         "    periodic, bucket sorting certain to give up: using fallback sorting algorithm\n"},
        // Periodic, and the bound proves nothing (a rare byte value): the
        // bucket sorter runs, and its rank hints let it finish.
        {"text with a rare byte 15000, twice", repeated(rareByte, 2), ""},
        {"one byte value 30000", Bytes(30000, 'x'), ""},  // the bucket sorter finishes
        {"random 12000", randomBytes(12000, 95),
         "    rotations distinct, many byte values: linear-time sorting, no bucket sorting\n"},
        // Below 10000 bytes no route line: distinct rotations go to the
        // quicker sorters, periodic blocks to the doubling sorter.
        {"text 9000", textBytes(9000, 94), ""},
        {"abc cycled, 9000 bytes", qxtest::cycled({'a', 'b', 'c'}, 9000), ""},
    };
    for (const RouteCase &c : cases) {
        SCOPED_TRACE(c.name);
        const qxtest::Exact exact = qxtest::exactResult(c.block);
        for (int level : {0, 2, 3, 4}) {
            SCOPED_TRACE(level);
            SortArena arena(c.block, 30, level);
            testing::internal::CaptureStderr();
            arena.runDriver();
            const std::string err = testing::internal::GetCapturedStderr();
            EXPECT_EQ(arena.order(), exact.order);
            EXPECT_EQ(arena.state->primaryIndex, exact.primaryIndex);
            EXPECT_EQ(arena.bytes(), c.block);
            if (level == 0) {
                EXPECT_EQ(err, "");
            } else if (level == 2) {
                EXPECT_EQ(err, c.level2);
            } else {
                // The route line is there, and the bucket sorter's own lines
                // only where it ran.
                EXPECT_EQ(err.compare(0, c.level2.size(), c.level2), 0) << err;
                const bool bucketRan = c.block.size() >= 10000 && c.level2.empty();
                EXPECT_EQ(err.find(" work, ") != std::string::npos, bucketRan) << err;
                EXPECT_EQ(err.find("main sort initialise") != std::string::npos,
                          bucketRan && level == 4)
                    << err;
                const bool doublingRan =
                    (c.block.size() < 10000 && qx::blockIsPeriodic(c.block.data(), arena.n())) ||
                    c.level2.find("fallback") != std::string::npos;
                EXPECT_EQ(err.find("reconstructing block") != std::string::npos,
                          doublingRan && level == 4)
                    << err;
            }
        }
    }
}

// Work charged by the bucket sorter with an unlimited budget.
int32_t workNeeded(const Bytes &block) {
    SortArena arena(block);
    const int32_t big = 1 << 30;
    return big - arena.runBucket(big);
}

// The exact sorters' lines at verbosity 3.
std::string driverLines(const Bytes &block, int32_t sortEffort, Order *order = nullptr) {
    SortArena arena(block, sortEffort, 3);
    arena.exactSortersOnly();
    testing::internal::CaptureStderr();
    arena.runDriver();
    if (order) *order = arena.order();
    return testing::internal::GetCapturedStderr();
}

TEST(Driver, EffortBudget) {
    const std::string tooRepetitive = "    too repetitive; using fallback sorting algorithm\n";
    // No comparison of this block gets past its first 12 bytes.
    Bytes random = randomBytes(20000, 71);
    ASSERT_EQ(workNeeded(random), 0);
    for (int32_t effort : {1, 2, 3})
        EXPECT_EQ(driverLines(random, effort), "      0 work, 20000 block, ratio  0.00\n");

    // Repeats of 40 bytes: some comparisons run a group of eight past the
    // first 12 bytes.  Budget 0 (effort 1..3) sends it to the doubling
    // sorter; effort 4 gives a budget of n, which is enough.
    Bytes repeats = randomWithRepeats(20000, 72);
    const int32_t work = workNeeded(repeats);
    ASSERT_GT(work, 0);
    ASSERT_LE(work, 20000);
    Order ref = comparisonOrder(repeats);
    for (int32_t effort : {1, 2, 3}) {
        SCOPED_TRACE(effort);
        Order o;
        std::string err = driverLines(repeats, effort, &o);
        const int32_t charged = parseWork(err);
        EXPECT_GT(charged, 0);
        EXPECT_EQ(err, workLine(charged, 20000) + tooRepetitive);
        EXPECT_EQ(o, ref);
    }
    Order o;
    std::string err = driverLines(repeats, 4, &o);
    EXPECT_EQ(err.find("too repetitive"), std::string::npos) << err;
    EXPECT_EQ(err, workLine(work, 20000));
    EXPECT_EQ(o, ref);
}

TEST(Driver, EffortAbove100ActsAs100) {
    // This block needs more work than the largest budget (33 n) but less
    // than 250 would give without the cap (83 n).
    const Bytes block = alternatingStretch(10000, 81, 1400);
    const int32_t work = workNeeded(block);
    ASSERT_GT(work, 33 * 10000);
    ASSERT_LE(work, 83 * 10000);
    Order ref = comparisonOrder(block);
    const std::string at100 = driverLines(block, 100);
    EXPECT_GT(parseWork(at100), 33 * 10000);
    EXPECT_NE(at100.find("too repetitive"), std::string::npos) << at100;
    for (int32_t effort : {101, 180, 250}) {
        SCOPED_TRACE(effort);
        Order o;
        EXPECT_EQ(driverLines(block, effort, &o), at100);
        EXPECT_EQ(o, ref);
    }
}

}  // namespace
