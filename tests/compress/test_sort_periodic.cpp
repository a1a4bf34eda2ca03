// The doubling sorter's periodic form (classes per piece position) against
// its per-position form, and the driver against the plain exact path
// (bucket sorter, then the per-position doubling sorter if it gives up).
//
// Blocks with equal rotations have many sorted orders; the one written is
// the one these steps leave, so every comparison here is of whole orders,
// position for position, not just of sortedness.  The table covers periods
// 1, 2, 3, primes, half the block, pieces that are themselves nearly
// periodic, pieces of every byte value, and block lengths on both sides of
// the bucket sorter's threshold.
#include "compress/sort_internal.h"

#include "sort_arena.h"
#include "sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

using qxtest::Arena;
using qxtest::Bytes;
using qxtest::cycled;
using qxtest::Order;
using qxtest::positionOfZero;
using qxtest::randomBytes;
using qxtest::repeated;
using qxtest::textBytes;

Bytes bytesOf(const char *s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// A piece of length p that is a period q < p with one byte changed: its
// rotations share long prefixes, so the passes run deep.
Bytes nearlyPeriodicPiece(size_t p, size_t q, uint32_t seed) {
    const Bytes base = randomBytes(q, seed, 3);
    Bytes b(p);
    for (size_t i = 0; i < p; ++i) b[i] = base[i % q];
    b[p - 1] ^= 1;
    return b;
}

// After the run-length stage "aaaab" becomes this six-byte piece.
Bytes runPiece() { return Bytes{'a', 'a', 'a', 'a', 0, 'b'}; }

Bytes everyByteValue() {
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[static_cast<size_t>(i)] = static_cast<uint8_t>((i * 167) % 256);
    return b;
}

struct Periodic {
    std::string name;
    Bytes piece;
    size_t copies;
};

std::vector<Periodic> periodicBlocks() {
    std::vector<Periodic> t;
    auto add = [&](std::string name, Bytes piece, size_t copies) {
        t.push_back({std::move(name), std::move(piece), copies});
    };
    for (size_t copies : {2u, 7u, 3000u, 30000u}) {
        const std::string c = "_x" + std::to_string(copies);
        add("period_1" + c, bytesOf("q"), copies);
        add("period_2" + c, bytesOf("ab"), copies);
        add("period_3" + c, bytesOf("xyz"), copies);
        add("period_3_two_letters" + c, bytesOf("aab"), copies);
        add("runs_aaaab" + c, runPiece(), copies);
    }
    for (size_t copies : {2u, 5u, 40u, 600u}) {
        const std::string c = "_x" + std::to_string(copies);
        add("prime_7" + c, bytesOf("qxpack!"), copies);
        add("prime_101_random" + c, randomBytes(101, 1), copies);
        add("prime_101_two_letters" + c, randomBytes(101, 2, 2), copies);
        add("near_period_5_in_97" + c, nearlyPeriodicPiece(97, 5, 3), copies);
        add("near_period_2_in_500" + c, nearlyPeriodicPiece(500, 2, 4), copies);
        add("every_byte_value" + c, everyByteValue(), copies);
        add("text_60" + c, textBytes(60, 5), copies);
    }
    add("prime_9973_text_x2", textBytes(9973, 6), 2);
    add("half_text_30000", textBytes(30000, 7), 2);
    add("half_near_period_3_in_25000", nearlyPeriodicPiece(25000, 3, 8), 2);
    add("third_random_4_letters_20000", randomBytes(20000, 9, 4), 3);
    add("near_period_1_in_1000_x50", nearlyPeriodicPiece(1000, 1, 10), 50);
    return t;
}

std::string nameOf(const testing::TestParamInfo<Periodic> &info) { return info.param.name; }
void PrintTo(const Periodic &p, std::ostream *os) { *os << p.name; }

class PeriodicDoubling : public testing::TestWithParam<Periodic> {};

TEST_P(PeriodicDoubling, SameOrderAndDiagnosticsAsPerPositionForm) {
    const Bytes block = repeated(GetParam().piece, GetParam().copies);
    const int32_t n = static_cast<int32_t>(block.size());
    ASSERT_EQ(qx::repetitionCount(block.data(), n), static_cast<int32_t>(GetParam().copies));

    Arena periodic(block), perPosition(block);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(qx::sortPeriodicRotationsByDoubling(
        periodic.sortIndex.data(), reinterpret_cast<uint32_t *>(periodic.blockBytes.data()),
        periodic.bucketTable.data(), n, static_cast<int32_t>(GetParam().piece.size()), 4));
    const std::string periodicLines = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    qx::sortRotationsByDoublingPerPosition(
        perPosition.sortIndex.data(), reinterpret_cast<uint32_t *>(perPosition.blockBytes.data()),
        perPosition.bucketTable.data(), n, 4);
    const std::string perPositionLines = testing::internal::GetCapturedStderr();

    EXPECT_EQ(periodic.order(), perPosition.order());
    EXPECT_EQ(periodic.bytes(), block);
    EXPECT_EQ(perPosition.bytes(), block);
    EXPECT_EQ(periodicLines, perPositionLines);
}

// The driver's choice of sorter, stated plainly: blocks below the
// threshold go to the doubling sorter; others to the bucket sorter with the
// work factor's budget, and to the per-position doubling sorter when it
// gives up.  No give-up bound, no periodic form.
int32_t plainExactPrimaryIndex(const Bytes &block, int32_t workFactor) {
    const int32_t n = static_cast<int32_t>(block.size());
    if (n >= qx::SMALL_BLOCK_LIMIT) {
        Arena bucket(block);
        const int32_t f = std::min(std::max(workFactor, 1), 100);
        int32_t effortLeft = n * ((f - 1) / 3);
        qx::bucketSortRotations(bucket.sortIndex.data(), bucket.blockBytes.data(),
                                qx::rankHintsOf(bucket.blockBytes.data(), n),
                                bucket.bucketTable.data(), n, 0, effortLeft);
        if (effortLeft >= 0) return positionOfZero(bucket.order());
    }
    Arena doubling(block);
    qx::sortRotationsByDoublingPerPosition(doubling.sortIndex.data(),
                                           reinterpret_cast<uint32_t *>(doubling.blockBytes.data()),
                                           doubling.bucketTable.data(), n, 0);
    return positionOfZero(doubling.order());
}

TEST_P(PeriodicDoubling, DriverGivesThePlainExactPrimaryIndexAtEveryWorkFactor) {
    const Bytes block = repeated(GetParam().piece, GetParam().copies);
    // 1..3: no budget; 4: the smallest; 30: the default; 100 and 250: the
    // largest (the same budget).
    for (int32_t workFactor : {1, 3, 4, 7, 30, 100, 250}) {
        SCOPED_TRACE(workFactor);
        Arena driver(block, 0, workFactor);
        driver.runDriver();
        EXPECT_EQ(driver.state->primaryIndex, plainExactPrimaryIndex(block, workFactor));
        EXPECT_EQ(driver.state->primaryIndex, positionOfZero(driver.order()));
        EXPECT_EQ(driver.bytes(), block);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PeriodicDoubling, testing::ValuesIn(periodicBlocks()), nameOf);

TEST(PeriodicDoublingLimits, PieceTooLongForTheTableIsLeftToThePerPositionForm) {
    // 2 x 70000 bytes: 70000 piece classes do not fit beside the bits.
    const Bytes block = repeated(randomBytes(70000, 11, 3), 2);
    const int32_t n = static_cast<int32_t>(block.size());
    Arena arena(block);
    const Order untouched = arena.order();
    EXPECT_FALSE(qx::sortPeriodicRotationsByDoubling(
        arena.sortIndex.data(), reinterpret_cast<uint32_t *>(arena.blockBytes.data()),
        arena.bucketTable.data(), n, 70000, 0));
    EXPECT_EQ(arena.order(), untouched);
    EXPECT_EQ(arena.bytes(), block);

    // The entry point then takes the per-position form: the same order.
    Arena viaEntry(block), perPosition(block);
    qx::sortRotationsByDoubling(viaEntry.sortIndex.data(),
                                reinterpret_cast<uint32_t *>(viaEntry.blockBytes.data()),
                                viaEntry.bucketTable.data(), n, 0);
    qx::sortRotationsByDoublingPerPosition(
        perPosition.sortIndex.data(), reinterpret_cast<uint32_t *>(perPosition.blockBytes.data()),
        perPosition.bucketTable.data(), n, 0);
    EXPECT_EQ(viaEntry.order(), perPosition.order());
    EXPECT_EQ(viaEntry.bytes(), block);
}

TEST(PeriodicDoublingLimits, RefusesBlocksThatAreNoRepetitionOfThePiece) {
    const Bytes block = repeated(bytesOf("abc"), 5);
    Arena arena(block);
    const Order untouched = arena.order();
    for (int32_t period : {0, 2, 15}) {
        SCOPED_TRACE(period);
        EXPECT_FALSE(qx::sortPeriodicRotationsByDoubling(
            arena.sortIndex.data(), reinterpret_cast<uint32_t *>(arena.blockBytes.data()),
            arena.bucketTable.data(), 15, period, 0));
        EXPECT_EQ(arena.order(), untouched);
    }
}

// Primary indices pinned for periodic blocks of 60000 bytes or so, through
// the driver (kept from the time the linear-time sorter and the doubling
// sorter's early stop were added, hence the suite name).
TEST(LinearSort, PeriodicBlocksKeepTheirPrimaryIndex) {
    // Primary indices recorded from the exact sorters before the doubling
    // sorter learnt to stop once no group splits: the tie order of equal
    // rotations must not move.  At work factor 1 the bucket sorter has no
    // budget, so the doubling sorter decides (except for one repeated byte,
    // where the bucket sorter compares nothing).
    const size_t n = 60000;
    struct Pinned {
        const char *name;
        Bytes block;
        int32_t primaryIndex;
    };
    const Pinned pinned[] = {
        {"period_1", Bytes(n, 'q'), 0},
        {"period_2", cycled({'a', 'b'}, n), 29999},
        {"period_3", cycled({'x', 'y', 'z'}, n), 19999},
        {"period_prime_101", cycled(randomBytes(101, 7), 101 * 500), 33499},
        {"period_half", repeated(textBytes(n / 2, 8), 2), 37167},
        {"period_1000_random", repeated(randomBytes(1000, 9), 40), 19319},
    };
    for (const Pinned &p : pinned) {
        SCOPED_TRACE(p.name);
        for (const int32_t effort : {1, 30}) {
            SCOPED_TRACE(effort);
            Arena driver(p.block, 0, effort);
            driver.runDriver();
            EXPECT_EQ(driver.state->primaryIndex, p.primaryIndex);
        }
    }
}

}  // namespace
