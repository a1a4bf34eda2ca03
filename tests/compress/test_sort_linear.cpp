// The linear-time sorter of rotations, and the driver's routing around it.
//
// The sorter is checked against a plain comparison sort of all rotations on
// small blocks of many shapes (every short two-letter block among them),
// and, through the driver, against the exact sorters on large repetitive
// blocks at every work factor that changes the bucket sorter's budget:
// blocks without equal rotations have one sorted order, periodic blocks
// must keep the exact sorters' tie order and so their primary index.
#include "sort_arena.h"
#include "sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using qxtest::Arena;
using qxtest::Bytes;
using qxtest::comparisonOrder;
using qxtest::compress;
using qxtest::compressExact;
using qxtest::cycled;
using qxtest::Exact;
using qxtest::exactResult;
using qxtest::fibonacciPrefix;
using qxtest::Order;
using qxtest::periodWithDefect;
using qxtest::positionOfZero;
using qxtest::randomBytes;
using qxtest::repeated;
using qxtest::lastColumnOf;
using qxtest::textBytes;
using qxtest::thueMorsePrefix;
using qxtest::withByteChanged;

Bytes descending(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(255 - i % 256);
    return b;
}

// Random bytes above 0 with a 0 at each of the given places (taken modulo
// n): the least rotation starts at one of them, and the scan for it skips
// every other start.
Bytes zerosAt(size_t n, std::initializer_list<size_t> places) {
    Bytes b = randomBytes(n, 8, 255);
    for (uint8_t &c : b) ++c;
    for (size_t at : places) b[at % n] = 0;
    return b;
}

// Five copies of a random piece, one byte changed in each: the scan for the
// least rotation compares candidates over a whole copy, some across the
// block's end.
Bytes nearCopies(size_t n) {
    const Bytes piece = randomBytes(n / 5 + 1, 9, 4);
    Bytes b;
    for (size_t c = 0; c < 5; ++c) {
        Bytes copy = piece;
        copy[(c * 7 + 3) % copy.size()] ^= 1;
        b.insert(b.end(), copy.begin(), copy.end());
    }
    b.resize(n);
    return b;
}

struct Shape {
    const char *name;
    Bytes (*make)(size_t n);
};

const Shape SHAPES[] = {
    {"random", [](size_t n) { return randomBytes(n, 3); }},
    {"random_two_letters", [](size_t n) { return randomBytes(n, 4, 2); }},
    {"text", [](size_t n) { return textBytes(n, 5); }},
    {"fibonacci", fibonacciPrefix},
    {"thue_morse", thueMorsePrefix},
    {"runs_aaaab", [](size_t n) { return cycled({'a', 'a', 'a', 'a', 'b'}, n); }},
    {"period_3_defect", [](size_t n) { return periodWithDefect(n, "abc"); }},
    {"period_2_odd_length", [](size_t n) { return cycled({'a', 'b'}, n | 1); }},
    {"one_mark_in_zeros", [](size_t n) { Bytes b(n, 0); b[n / 3] = 1; return b; }},
    {"mark_at_end", [](size_t n) { Bytes b(n, 'z'); b[n - 1] = 'a'; return b; }},
    {"descending", descending},
    {"least_byte_once", [](size_t n) { return zerosAt(n, {n / 2}); }},
    {"least_bytes_across_the_end", [](size_t n) { return zerosAt(n, {0, n - 1, n / 3}); }},
    {"near_copies", nearCopies},
    {"half_twice_plus_one", [](size_t n) {
         Bytes h = randomBytes(n / 2, 6, 4);
         Bytes b = repeated(h, 2);
         b.push_back('x');
         return b;
     }},
};

class LinearSortShapes : public testing::TestWithParam<Shape> {};

TEST_P(LinearSortShapes, MatchesComparisonSortOfRotations) {
    for (size_t n : {2u, 3u, 5u, 17u, 64u, 65u, 257u, 1000u, 2500u}) {
        const Bytes block = GetParam().make(n);
        const int32_t len = static_cast<int32_t>(block.size());
        if (qx::blockIsPeriodic(block.data(), len)) continue;
        SCOPED_TRACE(block.size());
        Arena arena(block);
        ASSERT_TRUE(arena.runLinear());
        EXPECT_EQ(arena.order(), comparisonOrder(block));
        EXPECT_EQ(arena.bytes(), block);
        EXPECT_EQ(arena.sortedLastColumn(), lastColumnOf(block, comparisonOrder(block)));
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinearSortShapes, testing::ValuesIn(SHAPES),
                         [](const testing::TestParamInfo<Shape> &i) { return i.param.name; });

TEST(LinearSort, EveryShortTwoLetterBlock) {
    // Every block of 1..12 bytes over {a, b} without equal rotations: all
    // type patterns and recursion shapes of short strings.
    for (size_t n = 1; n <= 12; ++n) {
        for (uint32_t bits = 0; bits < (1u << n); ++bits) {
            Bytes block;
            for (size_t i = 0; i < n; ++i) block.push_back((bits >> i) & 1 ? 'b' : 'a');
            if (qx::blockIsPeriodic(block.data(), static_cast<int32_t>(n))) continue;
            // Memory sized as the encoder sizes it for a block of n bytes.
            Order order(n);
            Bytes memory(4 * n + 136, 0xa5);
            std::copy(block.begin(), block.end(), memory.begin());
            ASSERT_TRUE(qx::sortRotationsLinear(order.data(), memory.data(), memory.size(),
                                                static_cast<int32_t>(n)));
            ASSERT_EQ(order, comparisonOrder(block)) << std::string(block.begin(), block.end());
            ASSERT_TRUE(std::equal(block.begin(), block.end(), memory.begin()));
            const uint8_t *column = qx::lastColumnOf(memory.data(), memory.size(), static_cast<int32_t>(n));
            ASSERT_EQ(Bytes(column, column + n), lastColumnOf(block, order))
                << std::string(block.begin(), block.end());
        }
    }
}

// ---- the driver against the exact sorters ---------------------------------

struct Block {
    const char *name;
    Bytes block;
};

std::vector<Block> largeBlocks() {
    const size_t n = 60000;
    return {
        // Periodic: equal rotations, the exact tie order must stand.
        {"period_1", Bytes(n, 'q')},
        {"period_2", cycled({'a', 'b'}, n)},
        {"period_3", cycled({'x', 'y', 'z'}, n)},
        {"period_prime_101", cycled(randomBytes(101, 7), 101 * 500)},
        {"period_half", repeated(textBytes(n / 2, 8), 2)},
        {"period_1000_random", repeated(randomBytes(1000, 9), 40)},
        // Without equal rotations: any correct sort gives the exact order.
        {"period_2_odd", cycled({'a', 'b'}, n + 1)},
        {"period_3_one_changed", withByteChanged(cycled({'x', 'y', 'z'}, n), n / 2)},
        {"half_twice_one_changed", withByteChanged(repeated(textBytes(n / 2, 10), 2), 77)},
        {"copies_each_changed", [] {
             const Bytes piece = randomBytes(5000, 11);
             Bytes b;
             for (size_t c = 0; c < 10; ++c) b.insert(b.end(), piece.begin(), piece.end());
             for (size_t c = 0; c < 10; ++c) b[c * 5000 + c * 397] ^= 1;
             return b;
         }()},
        {"fibonacci", fibonacciPrefix(n)},
        {"thue_morse", thueMorsePrefix(n)},
        {"runs_aaaab_plus_one", cycled({'a', 'a', 'a', 'a', 'b'}, n + 2)},
        {"random", randomBytes(n, 12)},
    };
}

// Work factors at which the bucket sorter's budget changes: 1..3 give none,
// 4 the smallest, 30 the default, 100 and 250 the largest.
const int32_t WORK_FACTORS[] = {1, 3, 4, 7, 30, 100, 250};

TEST(LinearSort, DriverGivesTheExactOrderAtEveryWorkFactor) {
    for (const Block &b : largeBlocks()) {
        SCOPED_TRACE(b.name);
        for (int32_t effort : WORK_FACTORS) {
            SCOPED_TRACE(effort);
            const Exact exact = exactResult(b.block, effort);
            Arena driver(b.block, 0, effort);
            driver.runDriver();
            EXPECT_EQ(driver.state->primaryIndex, exact.primaryIndex);
            EXPECT_EQ(driver.order(), exact.order);
            EXPECT_EQ(driver.bytes(), b.block);
            EXPECT_EQ(driver.state->primaryIndex, positionOfZero(exact.order));
        }
    }
}

TEST(GiveUpBound, RepetitionCount) {
    struct R {
        const char *block;
        int32_t copies;
    };
    const R cases[] = {{"a", 1},         {"aaaa", 4},         {"abab", 2},     {"ababab", 3},
                       {"abcabcabcabc", 4}, {"abaaba", 2},     {"abaab", 1},    {"aabaabaab", 3},
                       {"abababababab", 6}, {"ababababababa", 1}, {"xyzxyzxyzxyw", 1}};
    for (const R &r : cases) {
        SCOPED_TRACE(r.block);
        const Bytes b(r.block, r.block + std::strlen(r.block));
        EXPECT_EQ(qx::repetitionCount(b.data(), static_cast<int32_t>(b.size())), r.copies);
    }
    // 2 x 3 x 5 x 7 copies of 101 bytes: every prime factor step taken.
    EXPECT_EQ(qx::repetitionCount(repeated(randomBytes(101, 3), 210).data(), 101 * 210), 210);
}

TEST(GiveUpBound, BucketSorterReallyGivesUpWhenProved) {
    // Whenever the bound claims the bucket sorter must give up, running it
    // shows that it does; and the bound does prove it for the usual short
    // periods at the default budget, so the shortcut is taken.
    int proved = 0;
    for (const Block &b : largeBlocks()) {
        const int32_t n = static_cast<int32_t>(b.block.size());
        SCOPED_TRACE(b.name);
        for (int32_t effort : WORK_FACTORS) {
            SCOPED_TRACE(effort);
            const int32_t f = effort > 100 ? 100 : effort;
            const int32_t allowed = n * ((f - 1) / 3);
            if (!qx::bucketSorterMustGiveUp(b.block.data(), n, allowed)) continue;
            ++proved;
            EXPECT_TRUE(qx::blockIsPeriodic(b.block.data(), n));
            Arena arena(b.block);
            int32_t effortLeft = allowed;
            qx::bucketSortRotations(arena.sortIndex.data(), arena.blockBytes.data(),
                                    qx::rankHintsOf(arena.blockBytes.data(), n),
                                    arena.bucketTable.data(), n, 0, effortLeft);
            EXPECT_LT(effortLeft, 0);
        }
    }
    EXPECT_GT(proved, 0);
    for (const char *period : {"ab", "xyz", "aaaa\x01" "b"}) {
        SCOPED_TRACE(period);
        const Bytes block = cycled(Bytes(period, period + std::strlen(period)), 6 * 10000);
        EXPECT_TRUE(qx::bucketSorterMustGiveUp(block.data(), 60000, 60000 * 9));
    }
    // One repeated byte: the bucket sorter finishes without comparing.
    EXPECT_FALSE(qx::bucketSorterMustGiveUp(Bytes(60000, 'q').data(), 60000, 0));
}

TEST(LinearSort, WorstCaseForItsMemory) {
    // Low and high bytes alternating: an LMS position at every second
    // byte, so the names of the first level fill half of sortIndex and
    // their bucket table about 2n of the 3n bytes behind the block (too
    // little room to keep its counts as well); a stretch copied twice makes
    // some names equal, so the level below runs too.
    for (size_t n : {20001u, 250001u}) {
        SCOPED_TRACE(n);
        Bytes block = randomBytes(n, 31);
        for (size_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>(i % 2 ? 128 + block[i] % 128 : block[i] % 128);
        std::copy(block.begin(), block.begin() + 4000, block.begin() + static_cast<long>(n / 2));
        Arena arena(block);
        ASSERT_TRUE(arena.runLinear());
        EXPECT_EQ(arena.order(), exactResult(block).order);
        EXPECT_EQ(arena.bytes(), block);
    }
}

TEST(LinearSort, LinearSorterAloneGivesTheExactOrder) {
    for (const Block &b : largeBlocks()) {
        const int32_t n = static_cast<int32_t>(b.block.size());
        if (qx::blockIsPeriodic(b.block.data(), n)) continue;
        SCOPED_TRACE(b.name);
        Arena arena(b.block);
        ASSERT_TRUE(arena.runLinear());
        EXPECT_EQ(arena.order(), exactResult(b.block).order);
        EXPECT_EQ(arena.bytes(), b.block);
    }
}

TEST(LinearSort, StreamsIdenticalToExactPathAtEveryWorkFactor) {
    // Blocks of 100000 bytes (level 1): repetitive stretches with and
    // without equal rotations after the run-length stage.
    Bytes input;
    auto add = [&](const Bytes &b) { input.insert(input.end(), b.begin(), b.end()); };
    add(cycled({'a', 'b'}, 150000));
    add(fibonacciPrefix(120000));
    add(thueMorsePrefix(90000));
    add(repeated(textBytes(50000, 13), 2));
    add(cycled({'a', 'a', 'a', 'a', 'b'}, 130000));
    add(randomBytes(40000, 14));
    for (int32_t effort : WORK_FACTORS) {
        SCOPED_TRACE(effort);
        const Bytes quiet = compress(input, 1, 0, effort);
        ASSERT_GT(quiet.size(), 100u);
        EXPECT_EQ(quiet, compressExact(input, 1, effort));
        EXPECT_EQ(quiet, compress(input, 1, 2, effort));
    }
}

}  // namespace
