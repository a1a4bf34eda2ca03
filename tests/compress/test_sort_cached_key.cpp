// The cached-key sorter for blocks without equal rotations: it must give
// exactly the sortIndex and primary index of the exact sorters (bucket
// sorter, then the doubling sorter when the budget runs out), never touch
// memory outside the three arrays, leave the block bytes intact and the
// last column of the sorted rotations behind them, and give
// up rather than work without bound on very repetitive blocks.  Periodic
// blocks must never take it, since their tie order belongs to the exact
// sorters.
//
// The exact result comes from the driver sent to the exact sorters only
// (sort_arena.h).
#include "compress/sort_internal.h"

#include "sort_arena.h"
#include "sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using qxtest::Arena;
using qxtest::binaryBytes;
using qxtest::Bytes;
using qxtest::Exact;
using qxtest::exactResult;
using qxtest::lastColumnOf;
using qxtest::Order;
using qxtest::periodWithDefect;
using qxtest::positionOfZero;
using qxtest::randomBytes;
using qxtest::repeated;
using qxtest::textBytes;

// ---- test blocks ---------------------------------------------------------

// Source-like: lines drawn from a small set, so whole lines repeat many
// times and comparisons run past the cached words.
Bytes sourceBytes(size_t n, uint32_t seed) {
    static const char *const lines[] = {
        "#include <stdint.h>\n", "    for (int i = 0; i < count; ++i) {\n",
        "        total += values[i] * weights[i];\n", "    }\n", "    return total;\n",
        "}\n\n", "static int32_t sumOfProducts(const int32_t *values, size_t count) {\n",
        "/* Copyright notice: this file is part of the test corpus. */\n"};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char *l = lines[rng() % (sizeof lines / sizeof *lines)];
        b.insert(b.end(), l, l + std::strlen(l));
        if (rng() % 5 == 0) b.push_back(static_cast<uint8_t>('a' + rng() % 26));
    }
    b.resize(n);
    return b;
}

// Random data with a stretch of `length` random bytes copied `copies` times:
// long shared prefixes among the copies only.
Bytes randomWithLongRepeats(size_t n, uint32_t seed, size_t length, size_t copies) {
    Bytes b = randomBytes(n, seed);
    Bytes piece = randomBytes(length, seed + 1);
    const size_t step = n / (copies + 1);
    for (size_t c = 1; c <= copies; ++c)
        std::copy(piece.begin(), piece.end(), b.begin() + static_cast<long>(c * step));
    return b;
}

struct Case {
    const char *name;
    Bytes block;
    bool fastFinishes;  // false: the cached-key sorter must give up on it
};

std::vector<Case> nonPeriodicCases() {
    return {
        {"text 10000", textBytes(10000, 1), true},
        {"text 10001", textBytes(10001, 2), true},
        {"text 899000", textBytes(899000, 3), true},
        {"source 250000", sourceBytes(250000, 4), true},
        {"binary 60000", binaryBytes(60000, 5, 40), true},
        {"binary 899986", binaryBytes(899986, 6, 40), true},  // largest block of size 9
        {"random 99986", randomBytes(99986, 7), true},    // largest block of size 1
        {"random two letters 50000", randomBytes(50000, 8, 2), true},
        // Buckets larger than the word cache: sorted by comparisons alone.
        {"random two letters 99986", randomBytes(99986, 14, 2), true},
        {"random four letters 30000", randomBytes(30000, 9, 4), true},
        // Groups above 65534 rotations: scaled rank hints can tie.
        {"random three letters 250000", randomBytes(250000, 15, 3), true},
        {"one byte with a mark 40000", [] { Bytes b(40000, 'a'); b[12345] = 'b'; return b; }(), true},
        {"repeats of 3000 bytes 200000", randomWithLongRepeats(200000, 10, 3000, 30), true},
        {"period abc with defect 30000", periodWithDefect(30000, "abc"), false},
        {"period of 7 with defect 20000", periodWithDefect(20000, "qxpack!"), false},
    };
}

// ---- the cached-key sorter against the exact sorters ---------------------------------

TEST(FastSort, SameOrderAsExactSorters) {
    for (const Case &c : nonPeriodicCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(qx::blockIsPeriodic(c.block.data(), static_cast<int32_t>(c.block.size())));

        const Exact exact = exactResult(c.block);
        Arena fast(c.block);
        const bool finished = fast.runCachedKey();
        EXPECT_EQ(finished, c.fastFinishes);
        EXPECT_EQ(fast.bytes(), c.block);
        if (finished) {
            EXPECT_EQ(fast.order(), exact.order);
            EXPECT_EQ(fast.sortedLastColumn(), lastColumnOf(c.block, exact.order));
        }

        // The driver (cached-key sorter, or another route after giving up) gives
        // the exact result too.
        Arena driver(c.block, 0);
        driver.runDriver();
        EXPECT_EQ(driver.order(), exact.order);
        EXPECT_EQ(driver.state->primaryIndex, exact.primaryIndex);
        EXPECT_EQ(driver.state->primaryIndex, positionOfZero(exact.order));
        EXPECT_EQ(driver.bytes(), c.block);
    }
}

TEST(FastSort, ManySmallRandomBlocks) {
    // Mixed alphabets and lengths just above the short-block limit; a
    // different seed per block.
    std::mt19937 rng(99);
    for (int t = 0; t < 24; ++t) {
        const size_t n = 10000 + rng() % 3000;
        const int alphabet = 2 + static_cast<int>(rng() % 60);
        Bytes block = randomBytes(n, 1000 + static_cast<uint32_t>(t), alphabet);
        // Splice in copies of a stretch so that some ranges run deep.
        const size_t len = 20 + rng() % 200;
        for (int k = 0; k < 5; ++k)
            std::copy(block.begin(), block.begin() + static_cast<long>(len),
                      block.begin() + static_cast<long>(1000 + k * 1700));
        SCOPED_TRACE(t);
        const Exact exact = exactResult(block);
        Arena fast(block);
        ASSERT_TRUE(fast.runCachedKey());
        EXPECT_EQ(fast.order(), exact.order);
        EXPECT_EQ(fast.sortedLastColumn(), lastColumnOf(block, exact.order));
    }
}

// ---- periodic blocks ---------------------------------------------------------

TEST(FastSort, PeriodDetection) {
    struct P {
        const char *block;
        bool periodic;
    };
    const P cases[] = {
        {"a", false},      {"aa", true},        {"ab", false},      {"abab", true},
        {"ababa", false},  {"abcabcabc", true}, {"abcabcab", false}, {"aabaab", true},
        {"aabaaba", false}, {"abaaba", true},   {"baaaa", false},   {"xyxyxyxyxz", false},
        // Five copies of a piece of three: only the shift by 3 (n / 5) shows it.
        {"abcabcabcabcabc", true}, {"abcabcabcabcabd", false}, {"ababababababababab", true},
    };
    for (const P &p : cases) {
        SCOPED_TRACE(p.block);
        const Bytes b(p.block, p.block + std::strlen(p.block));
        EXPECT_EQ(qx::blockIsPeriodic(b.data(), static_cast<int32_t>(b.size())), p.periodic);
    }
    // Large blocks: a period that divides the length, one that does not.
    const Bytes piece = randomBytes(1234, 5);
    Bytes big = repeated(piece, 50);
    EXPECT_TRUE(qx::blockIsPeriodic(big.data(), static_cast<int32_t>(big.size())));
    big.push_back(piece[0]);
    EXPECT_FALSE(qx::blockIsPeriodic(big.data(), static_cast<int32_t>(big.size())));
}

TEST(FastSort, PeriodicBlocksKeepTheExactTieOrder) {
    const Bytes cases[] = {
        repeated({'a', 'b'}, 10000),          // bucket sorter gives up
        Bytes(30000, 0x00),                   // one bucket, nothing compared
        repeated(randomBytes(2500, 11), 8),   // eight equal copies of random data
        repeated(textBytes(5000, 12), 3),
    };
    for (const Bytes &block : cases) {
        SCOPED_TRACE(block.size());
        const Exact exact = exactResult(block);
        Arena driver(block, 0);
        driver.runDriver();
        EXPECT_EQ(driver.order(), exact.order);
        EXPECT_EQ(driver.state->primaryIndex, exact.primaryIndex);
        EXPECT_EQ(driver.bytes(), block);
    }
    // A second line of defence behind the period check: on a periodic block
    // with more than one byte value the cached-key sorter meets equal rotations
    // in the first group it sorts, where no rank hints exist yet, and gives
    // up.
    for (const Bytes &block : {cases[0], cases[2], cases[3]}) {
        SCOPED_TRACE(block.size());
        Arena fast(block);
        EXPECT_FALSE(fast.runCachedKey());
        EXPECT_EQ(fast.bytes(), block);
    }
    // The tie order is the exact one, not merely some order: for one
    // repeated byte the bucket sorter leaves slot i holding position i.
    Arena zeros(Bytes(30000, 0x00), 0);
    zeros.runDriver();
    const Order o = zeros.order();
    for (size_t i = 0; i < o.size(); ++i) ASSERT_EQ(o[i], i);
}

// ---- whole streams -----------------------------------------------------------

TEST(FastSort, StreamsIdenticalToExactPath) {
    // Blocks of 100000 bytes: text, source, binary, a periodic stretch, a
    // repetitive one that makes the cached-key sorter give up, random data, and
    // a short last block.  Diagnostics change nothing either.
    Bytes input;
    auto add = [&](const Bytes &b) { input.insert(input.end(), b.begin(), b.end()); };
    add(textBytes(120000, 21));
    add(sourceBytes(90000, 22));
    add(binaryBytes(110000, 23, 40));
    add(repeated({'x', 'y', 'z'}, 40000));
    add(periodWithDefect(70000, "abc"));
    add(randomBytes(60000, 24));
    add(textBytes(15000, 25));
    const Bytes quiet = qxtest::compress(input, 1, 0);
    ASSERT_GT(quiet.size(), 100u);
    EXPECT_EQ(quiet, qxtest::compressExact(input, 1));
    EXPECT_EQ(quiet, qxtest::compress(input, 1, 2));
}

}  // namespace
