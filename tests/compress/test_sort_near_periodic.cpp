// The near-periodic sorter (a block u^k v whose period |u| does not divide
// it, sorted through u^3 v) and the driver's route to it.
//
// The construction is checked slot by slot against a plain comparison sort
// of the rotations: for every primitive piece over two letters up to 8
// bytes and over three letters up to 5, every remainder and a range of
// copy counts, and for random longer pieces shaped to have long borders
// (where a comparison runs furthest past the seam).  The period search is
// checked on a table of blocks that must and must not take the route; the
// driver's result (order and primary index) against the exact sorters at
// every work factor that switches path, and whole streams against the
// exact path.
#include "sort_arena.h"
#include "sort_blocks.h"

#include <gtest/gtest.h>

#include <random>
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
using qxtest::randomBytes;
using qxtest::textBytes;
using qxtest::withByteChanged;

bool primitive(const Bytes &u) {
    const size_t p = u.size();
    for (size_t q = 1; q < p; ++q) {
        if (p % q != 0) continue;
        bool periodic = true;
        for (size_t i = q; i < p && periodic; ++i) periodic = u[i] == u[i - q];
        if (periodic) return false;
    }
    return true;
}

// The near-periodic sorter on `block` (smallest period p) in memory sized
// as the encoder sizes it; checks that the block is left intact.
Order nearPeriodicOrder(const Bytes &block, int32_t p) {
    const size_t n = block.size();
    Order order(n, 0xdeadbeef);
    Bytes memory(4 * n + 136, 0xa5);
    std::copy(block.begin(), block.end(), memory.begin());
    EXPECT_TRUE(qx::sortNearPeriodicRotations(order.data(), memory.data(), memory.size(),
                                              static_cast<int32_t>(n), p));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), memory.begin()));
    return order;
}

std::string text(const Bytes &b) { return std::string(b.begin(), b.end()); }

TEST(NearPeriodicSort, EveryShortPieceEveryRemainder) {
    // Copies from 4 (one more than the sorted short block keeps) to 11.
    struct Alphabet {
        int letters;
        size_t longest;
    };
    for (const Alphabet a : {Alphabet{2, 8}, Alphabet{3, 5}}) {
        for (size_t p = 2; p <= a.longest; ++p) {
            size_t words = 1;
            for (size_t i = 0; i < p; ++i) words *= static_cast<size_t>(a.letters);
            for (size_t code = 0; code < words; ++code) {
                Bytes u;
                for (size_t x = code, i = 0; i < p; ++i, x /= static_cast<size_t>(a.letters))
                    u.push_back(static_cast<uint8_t>('a' + x % static_cast<size_t>(a.letters)));
                if (!primitive(u)) continue;
                for (size_t r = 1; r < p; ++r) {
                    for (size_t k = 4; k <= 11; ++k) {
                        const Bytes block = cycled(u, k * p + r);
                        ASSERT_EQ(nearPeriodicOrder(block, static_cast<int32_t>(p)),
                                  comparisonOrder(block))
                            << "u=" << text(u) << " r=" << r << " k=" << k;
                    }
                }
            }
        }
    }
}

TEST(NearPeriodicSort, RandomLongerPieces) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 400; ++round) {
        const size_t p = 2 + rng() % 150;
        Bytes u;
        switch (round % 4) {
            case 0:  // two letters, random
                u = randomBytes(p, rng(), 2);
                break;
            case 1:  // any byte
                u = randomBytes(p, rng());
                break;
            case 2: {  // a short word repeated, its last byte changed: long borders
                const Bytes w = randomBytes(1 + rng() % 6, rng(), 2);
                u = cycled(w, p);
                u[p - 1] ^= 1;
                break;
            }
            default:  // a Fibonacci word's prefix
                u = fibonacciPrefix(p);
                break;
        }
        if (!primitive(u)) continue;
        const size_t r = 1 + rng() % (p - 1);
        const size_t k = 4 + rng() % 16;
        const Bytes block = cycled(u, k * p + r);
        ASSERT_EQ(nearPeriodicOrder(block, static_cast<int32_t>(p)), comparisonOrder(block))
            << "p=" << p << " r=" << r << " k=" << k << " round " << round;
    }
}

// ---- the period search ------------------------------------------------

struct PeriodCase {
    const char *name;
    Bytes block;
    int32_t period;  // what nearPeriodOf must find (0: not this route)
};

std::vector<PeriodCase> periodCases() {
    const size_t n = 60000;
    const Bytes prime = randomBytes(101, 21);
    const Bytes quarter = randomBytes(n / 4 - 7, 22);
    return {
        {"period_2_odd", cycled({'a', 'b'}, n + 1), 2},
        {"period_3", cycled({'x', 'y', 'z'}, n + 2), 3},
        {"runs_aaaab", cycled({'a', 'a', 'a', 'a', 'b'}, n + 3), 5},
        // The first bytes recur before the period does.
        {"first_bytes_recur_early", cycled({'a', 'a', 'b', 'a', 'a', 'b', 'a', 'c'}, n + 5), 8},
        {"prime_101", cycled(prime, n), 101},
        {"just_under_a_quarter", cycled(quarter, n), static_cast<int32_t>(n / 4 - 7)},
        {"over_a_quarter", cycled(randomBytes(n / 4 + 3, 23), n), 0},
        {"period_divides", cycled({'x', 'y', 'z'}, n), 0},
        {"period_2_broken_near_end", withByteChanged(cycled({'a', 'b'}, n + 1), n - 40), 0},
        {"period_2_broken_last_byte", withByteChanged(cycled({'a', 'b'}, n + 1), n), 0},
        {"period_3_broken_at_start", withByteChanged(cycled({'x', 'y', 'z'}, n + 1), 1), 0},
        {"prime_broken_mid", withByteChanged(cycled(prime, n), n / 2), 0},
        {"text", textBytes(n, 24), 0},
        {"random", randomBytes(n, 25), 0},
    };
}

TEST(NearPeriodOf, FindsTheSmallestPeriodOrNothing) {
    for (const PeriodCase &c : periodCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qx::nearPeriodOf(c.block.data(), static_cast<int32_t>(c.block.size())),
                  c.period);
    }
}

TEST(NearPeriodOf, PeriodBrokenAnywhereIsNotTaken) {
    // "ab" repeated with one byte changed: every even candidate passes the
    // first-bytes test, and only the whole-block check (or its budget)
    // turns each one down.
    const size_t n = 20001;
    for (size_t at : {size_t{17}, n / 3, n / 2, n - 17}) {
        SCOPED_TRACE(at);
        const Bytes block = withByteChanged(cycled({'a', 'b'}, n), at);
        EXPECT_EQ(qx::nearPeriodOf(block.data(), static_cast<int32_t>(n)), 0);
    }
}

// ---- the driver -------------------------------------------------------

// Work factors at which the driver's path changes: 1 gives the bucket
// sorter no budget, 4 the smallest, 100 and 250 the largest.
const int32_t WORK_FACTORS[] = {1, 4, 30, 100, 250};

TEST(NearPeriodicSort, DriverGivesTheExactOrderAtEveryWorkFactor) {
    for (const PeriodCase &c : periodCases()) {
        SCOPED_TRACE(c.name);
        for (int32_t effort : WORK_FACTORS) {
            SCOPED_TRACE(effort);
            const Exact exact = exactResult(c.block, effort);
            Arena driver(c.block, 0, effort);
            driver.runDriver();
            EXPECT_EQ(driver.order(), exact.order);
            EXPECT_EQ(driver.state->primaryIndex, exact.primaryIndex);
            EXPECT_EQ(driver.bytes(), c.block);
        }
    }
}

TEST(NearPeriodicSort, StreamsIdenticalToExactPathAtEveryWorkFactor) {
    // Blocks of 100000 bytes (level 1); the pieces have no runs, so the
    // blocks keep their period through the run-length stage, and the block
    // boundaries cut them at various phases.
    const Bytes pieces[] = {
        cycled({'a', 'b'}, 250001),
        cycled({'x', 'y', 'z'}, 170000),
        cycled(randomBytes(997, 31), 330000),
        cycled(randomBytes(15000, 32), 160000),
        withByteChanged(cycled({'p', 'q', 'r', 's', 't'}, 99000), 98990),
    };
    Bytes input;
    for (const Bytes &piece : pieces) {
        const size_t at = input.size();
        input.resize(at + piece.size());
        std::copy(piece.begin(), piece.end(), input.begin() + static_cast<long>(at));
    }
    for (int32_t effort : WORK_FACTORS) {
        SCOPED_TRACE(effort);
        const Bytes quiet = compress(input, 1, 0, effort);
        ASSERT_GT(quiet.size(), 100u);
        EXPECT_EQ(quiet, compressExact(input, 1, effort));
        EXPECT_EQ(quiet, compress(input, 1, 2, effort));
    }
}

}  // namespace
