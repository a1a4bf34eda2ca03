// The bit join of coded blocks: shifting a string behind 0..7 carry bits
// must give exactly the concatenated bits, whatever the string's length
// (empty, inside one byte, across the eight-byte steps, and strings whose
// last bits spill out of their buffer into the carry).
#include "parallel/bit_join.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bits = std::vector<int>;

Bits bitsOf(const uint8_t *bytes, uint64_t n) {
    Bits b;
    for (uint64_t i = 0; i < n; ++i) b.push_back((bytes[i / 8] >> (7 - i % 8)) & 1);
    return b;
}

// A string of n pseudo-random bits packed into (n + 7) / 8 bytes; the bits
// after the string are set to ones when `dirty`, to show they are ignored.
std::vector<uint8_t> packedString(uint64_t n, uint32_t seed, bool dirty) {
    std::vector<uint8_t> v((n + 7) / 8, 0);
    uint32_t x = seed | 1;
    for (uint64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if (x & 0x100) v[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    }
    if (dirty && n % 8) v.back() |= static_cast<uint8_t>(0xFF >> (n % 8));
    return v;
}

struct JoinCase {
    uint64_t length;
    int carryBits;
    bool dirtyTail;
};

class BitJoin : public ::testing::TestWithParam<JoinCase> {};

TEST_P(BitJoin, GivesTheCarryFollowedByTheString) {
    const JoinCase c = GetParam();
    auto bytes = packedString(c.length, static_cast<uint32_t>(c.length * 31 + c.carryBits), c.dirtyTail);
    const Bits string = bitsOf(bytes.data(), c.length);
    const uint8_t carryByte = static_cast<uint8_t>(0xA5 & (0xFF00 >> c.carryBits));
    Bits expected = bitsOf(&carryByte, static_cast<uint64_t>(c.carryBits));
    expected.insert(expected.end(), string.begin(), string.end());

    qx::mt::BitCarry carry{carryByte, c.carryBits};
    const uint64_t whole = qx::mt::joinBits(bytes.data(), c.length, carry);

    ASSERT_EQ(whole, expected.size() / 8);
    ASSERT_EQ(carry.bits, static_cast<int>(expected.size() % 8));
    Bits got = bitsOf(bytes.data(), whole * 8);
    const Bits tail = bitsOf(&carry.byte, static_cast<uint64_t>(carry.bits));
    got.insert(got.end(), tail.begin(), tail.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(carry.byte & (0xFF >> carry.bits), 0) << "bits below the carry must be clear";
}

std::vector<JoinCase> joinCases() {
    std::vector<JoinCase> v;
    for (uint64_t n : {0, 1, 5, 7, 8, 9, 15, 63, 64, 65, 71, 72, 127, 200, 1001}) {
        for (int k = 0; k < 8; ++k) {
            v.push_back({n, k, false});
            if (n % 8) v.push_back({n, k, true});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitJoin, ::testing::ValuesIn(joinCases()), [](const auto &param_info) {
    return "bits" + std::to_string(param_info.param.length) + "_carry" + std::to_string(param_info.param.carryBits) +
           (param_info.param.dirtyTail ? "_strayTailBits" : "");
});

// splitCarry leaves a string that already starts with the carry in place.
TEST(BitSplit, WholeBytesOutAndTheRestAsCarry) {
    const uint8_t bytes[] = {0x12, 0x34, 0xF0};
    qx::mt::BitCarry carry{0, 0};
    EXPECT_EQ(qx::mt::splitCarry(bytes, 20, carry), 2u);
    EXPECT_EQ(carry.bits, 4);
    EXPECT_EQ(carry.byte, 0xF0);
    EXPECT_EQ(qx::mt::splitCarry(bytes, 16, carry), 2u);
    EXPECT_EQ(carry.bits, 0);
    EXPECT_EQ(carry.byte, 0);
}

}  // namespace
