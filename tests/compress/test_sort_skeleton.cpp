// The three-way partition the bucket and doubling sorters share
// (sort_skeleton.h).  Its exact arrangement of equal keys decides the tie
// order of periodic blocks, so besides the regions it promises, one
// arrangement traced by hand is pinned.
#include "compress/sort_skeleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct PartitionCase {
    std::string name;
    std::vector<int32_t> keys;  // key of each position; sortIndex starts as 0, 1, 2, ...
    int32_t pivot;
    bool allEqual;
    friend void PrintTo(const PartitionCase &c, std::ostream *os) { *os << c.name; }
};

const PartitionCase PARTITION_CASES[] = {
    {"Mixed", {2, 1, 2, 3, 2, 0}, 2, false},
    {"AllEqual", {5, 5, 5, 5}, 5, true},
    {"PivotIsTheSmallest", {1, 4, 1, 3, 9, 1}, 1, false},
    {"PivotIsTheLargest", {7, 2, 7, 0, 7, 7, 3}, 7, false},
    {"OnePivotAmongOthers", {9, 8, 7, 4, 6, 5, 3}, 4, false},
    {"PivotKeysAtBothEnds", {3, 1, 5, 0, 6, 3, 3}, 3, false},
    {"TwoSlots", {1, 0}, 1, false},
};

class ThreeWayPartition : public testing::TestWithParam<PartitionCase> {};

TEST_P(ThreeWayPartition, SplitsIntoSmallerEqualAndLarger) {
    const PartitionCase &c = GetParam();
    const int32_t n = static_cast<int32_t>(c.keys.size());
    // Slots 0 and n + 1 are guards the partition must leave alone.
    std::vector<uint32_t> slots(n + 2);
    slots[0] = slots[n + 1] = 0xdeadu;
    for (int32_t i = 1; i <= n; ++i) slots[i] = static_cast<uint32_t>(i - 1);
    auto key = [&](int32_t slot) { return c.keys[slots[slot]]; };

    const qx::ThreeWaySplit split = qx::partitionThreeWay(slots.data(), 1, n, c.pivot, key);

    EXPECT_EQ(split.allEqual, c.allEqual);
    EXPECT_EQ(slots[0], 0xdeadu);
    EXPECT_EQ(slots[n + 1], 0xdeadu);
    std::vector<uint32_t> moved(slots.begin() + 1, slots.end() - 1);
    std::sort(moved.begin(), moved.end());
    for (int32_t i = 0; i < n; ++i)
        EXPECT_EQ(moved[i], static_cast<uint32_t>(i)) << "not a permutation";
    if (c.allEqual) return;
    ASSERT_GE(split.lessEnd, 0);
    ASSERT_LE(split.lessEnd + 1, split.greaterStart);
    ASSERT_LE(split.greaterStart, n + 1);
    for (int32_t s = 1; s <= split.lessEnd; ++s) EXPECT_LT(key(s), c.pivot) << "slot " << s;
    for (int32_t s = split.lessEnd + 1; s < split.greaterStart; ++s)
        EXPECT_EQ(key(s), c.pivot) << "slot " << s;
    for (int32_t s = split.greaterStart; s <= n; ++s) EXPECT_GT(key(s), c.pivot) << "slot " << s;
    const auto pivots = std::count(c.keys.begin(), c.keys.end(), c.pivot);
    EXPECT_EQ(split.greaterStart - split.lessEnd - 1, pivots);
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreeWayPartition, testing::ValuesIn(PARTITION_CASES),
                         [](const testing::TestParamInfo<PartitionCase> &i) {
                             return i.param.name;
                         });

TEST(ThreeWayPartitionOrder, EqualKeysEndInTheTracedOrder) {
    struct Traced {
        std::vector<int32_t> keys;  // sortIndex starts as 0, 1, 2, ...
        int32_t pivot;
        int32_t lessEnd, greaterStart;
        std::vector<uint32_t> result;
    };
    const Traced cases[] = {
        // The 2s of positions 0 and 2 are gathered at the front, position
        // 4's after the exchange of 3 and 0; the run swapped into the
        // middle then gives 5 1 | 4 0 2 | 3.
        {{2, 1, 2, 3, 2, 0}, 2, 1, 5, {5, 1, 4, 0, 2, 3}},
        // 3s gathered at both ends (position 0 in front, 6 and 5 at the
        // back), 5 and 0 exchanged; both runs swapped in: 3 1 | 0 5 6 | 2 4.
        {{3, 1, 5, 0, 6, 3, 3}, 3, 1, 5, {3, 1, 0, 5, 6, 2, 4}},
    };
    for (const Traced &c : cases) {
        std::vector<uint32_t> slots(c.keys.size());
        for (size_t i = 0; i < slots.size(); ++i) slots[i] = static_cast<uint32_t>(i);
        const qx::ThreeWaySplit split = qx::partitionThreeWay(
            slots.data(), 0, static_cast<int32_t>(slots.size()) - 1, c.pivot,
            [&](int32_t slot) { return c.keys[slots[slot]]; });
        EXPECT_FALSE(split.allEqual);
        EXPECT_EQ(split.lessEnd, c.lessEnd);
        EXPECT_EQ(split.greaterStart, c.greaterStart);
        EXPECT_EQ(slots, c.result) << "pivot " << c.pivot;
    }
}

}  // namespace
