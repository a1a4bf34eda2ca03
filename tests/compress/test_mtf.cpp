// Move-to-front and zero-run coding of a sorted block, on a hand-built
// compression state.  The sort order is given directly: with sortIndex[i] =
// i + 1 (mod n) the last column is the block itself, which makes the
// expected symbols easy to state.  The output overlays sortIndex in place,
// as it does in the compressor.
#include "compress/compress_internal.h"
#include "compress_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using qx::EncoderState;

struct MtfBlock {
    std::unique_ptr<EncoderState> s = std::make_unique<EncoderState>();
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> index;

    // `lastColumn` becomes the block; its sort order is chosen so that the
    // last column of the sorted rotations is exactly these bytes.
    explicit MtfBlock(const std::vector<uint8_t> &lastColumn) : MtfBlock(lastColumn, identityOrder(lastColumn.size())) {}
    MtfBlock(const std::vector<uint8_t> &block, const std::vector<uint32_t> &order) : bytes(block), index(order) {
        for (uint8_t b : bytes) s->byteUsed[b] = 1;
        s->blockBytes = bytes.data();
        s->blockLength = static_cast<int32_t>(bytes.size());
        s->sortIndex = index.data();
        s->symbolSequence = reinterpret_cast<uint16_t *>(index.data());
        for (int v = 0; v < qx::MAX_ALPHABET; ++v) s->symbolFreq[v] = -7;  // untouched marker
        qx::encodeMoveToFront(s.get());
    }
    // The last column handed over as the linear sorter hands it over; the
    // sort index holds no order at all then, only room for the symbols.
    struct HandedOver {};
    MtfBlock(const std::vector<uint8_t> &block, HandedOver, const std::vector<uint8_t> &column)
        : bytes(block), index(block.size(), 0xdeadbeef) {
        for (uint8_t b : bytes) s->byteUsed[b] = 1;
        s->blockBytes = bytes.data();
        s->blockLength = static_cast<int32_t>(bytes.size());
        s->sortIndex = index.data();
        s->symbolSequence = reinterpret_cast<uint16_t *>(index.data());
        s->lastColumn = column.data();
        for (int v = 0; v < qx::MAX_ALPHABET; ++v) s->symbolFreq[v] = -7;
        qx::encodeMoveToFront(s.get());
    }
    static std::vector<uint32_t> identityOrder(size_t n) {
        std::vector<uint32_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>((i + 1) % n);
        return v;
    }
    std::vector<uint16_t> symbols() const {
        return std::vector<uint16_t>(s->symbolSequence, s->symbolSequence + s->symbolCount);
    }
};

std::vector<uint8_t> rep(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }

TEST(MoveToFront, SmallBlocks) {
    struct Case {
        const char *name;
        std::vector<uint8_t> lastColumn;
        std::vector<uint16_t> symbols;
        int used;
    } cases[] = {
        {"single byte", {'x'}, {0, 2}, 1},
        {"three equal bytes", rep(3, 'x'), {0, 0, 2}, 1},
        // b, c, a, b, c, a over {a, b, c}: never the front entry, no runs.
        {"no runs", {'b', 'c', 'a', 'b', 'c', 'a'}, {2, 3, 3, 3, 3, 3, 4}, 3},
        // Starting with the smallest value is a run of length 1.
        {"smallest first", {'a', 'b', 'b', 'a'}, {0, 2, 0, 2, 3}, 2},
        {"run at the end", {'b', 'a', 'a', 'a', 'a'}, {2, 2, 0, 0, 3}, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MtfBlock m(c.lastColumn);
        EXPECT_EQ(m.s->usedByteCount, c.used);
        EXPECT_EQ(m.symbols(), c.symbols);
        // Frequencies count exactly the symbols; entries past END_OF_BLOCK
        // are left alone.
        std::vector<int32_t> freq(c.used + 2, 0);
        for (uint16_t v : c.symbols) freq[v] += 1;
        EXPECT_EQ(std::vector<int32_t>(m.s->symbolFreq, m.s->symbolFreq + c.used + 2), freq);
        EXPECT_EQ(m.s->symbolFreq[c.used + 2], -7);
    }
}

TEST(MoveToFront, ZeroRunDigits) {
    // A run of n zero positions, then one other position, then the end.
    struct Case {
        int n;
        std::vector<uint16_t> digits;
    } cases[] = {
        {1, {0}}, {2, {1}}, {3, {0, 0}}, {4, {1, 0}}, {5, {0, 1}}, {6, {1, 1}}, {7, {0, 0, 0}},
        {1000, {1, 0, 0, 1, 0, 1, 1, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        auto col = rep(static_cast<size_t>(c.n), 'a');
        col.push_back('b');
        MtfBlock m(col);
        auto want = c.digits;
        want.push_back(2);  // 'b' at position 1
        want.push_back(3);  // END_OF_BLOCK
        EXPECT_EQ(m.symbols(), want);
        // The digits add up to the run length in bijective base 2.
        long sum = 0;
        for (size_t k = 0; k < c.digits.size(); ++k) sum += (c.digits[k] + 1L) << k;
        EXPECT_EQ(sum, c.n);
    }
}

TEST(MoveToFront, ByteMapRanksUsedValuesInOrder) {
    MtfBlock m({200, 7, 5, 200, 255, 0});
    EXPECT_EQ(m.s->usedByteCount, 5);
    const uint8_t values[] = {0, 5, 7, 200, 255};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m.s->byteToSymbol[values[i]], i) << int(values[i]);
}

TEST(MoveToFront, RotationStartingAtZeroTakesTheLastByte) {
    // Block "abc" with the order 0, 1, 2: the last column is c, a, b.
    MtfBlock m({'a', 'b', 'c'}, {0, 1, 2});
    EXPECT_EQ(m.symbols(), (std::vector<uint16_t>{3, 2, 3, 4}));
}

// The symbols of a plain model: the last column's bytes through a list of
// used values, position 0 collected into runs.
std::vector<uint16_t> plainModelSymbols(const std::vector<uint8_t> &block, const std::vector<uint32_t> &order,
                                        size_t *usedCount) {
    std::vector<uint8_t> used;
    for (int v = 0; v < 256; ++v) {
        if (std::find(block.begin(), block.end(), v) != block.end()) used.push_back(static_cast<uint8_t>(v));
    }
    std::vector<uint8_t> list = used;
    std::vector<uint16_t> want;
    long zeros = 0;
    auto flush = [&] {
        for (long m = zeros; m > 0; m = (m - 1) / 2) want.push_back(m % 2 == 1 ? 0 : 1);
        zeros = 0;
    };
    const size_t n = block.size();
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = block[(order[i] + n - 1) % n];
        const size_t pos = static_cast<size_t>(std::find(list.begin(), list.end(), b) - list.begin());
        if (pos == 0) {
            ++zeros;
            continue;
        }
        flush();
        list.erase(list.begin() + static_cast<long>(pos));
        list.insert(list.begin(), b);
        want.push_back(static_cast<uint16_t>(pos + 1));
    }
    flush();
    want.push_back(static_cast<uint16_t>(used.size() + 1));
    *usedCount = used.size();
    return want;
}

// 20000 bytes of text, then noise.
std::vector<uint8_t> textThenNoise(uint32_t seed, size_t noiseLength) {
    auto block = qxtest::textBytes(20000, seed);
    auto noise = qxtest::noiseBytes(noiseLength, seed + 2);
    block.insert(block.end(), noise.begin(), noise.end());
    return block;
}

// Slot i holds rotation 7919 i: 7919 is prime and divides none of the
// sizes used, so this is a permutation.
std::vector<uint32_t> strideOrder(size_t n) {
    std::vector<uint32_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>((i * 7919) % n);
    return order;
}

// A long block against the plain model.
TEST(MoveToFront, LongBlockMatchesAPlainModel) {
    const auto block = textThenNoise(3, 3000);
    const auto order = strideOrder(block.size());

    size_t used = 0;
    const auto want = plainModelSymbols(block, order, &used);
    MtfBlock m(block, order);
    EXPECT_EQ(m.s->usedByteCount, static_cast<int32_t>(used));
    EXPECT_TRUE(m.symbols() == want) << m.s->symbolCount << " symbols, model " << want.size();
}

// A last column handed over by the sorter gives the symbols and counts the
// same column read through the sort index gives, in both forms of the list
// (text, then noise).
TEST(MoveToFront, ColumnHandedOverMatchesColumnThroughTheIndex) {
    const auto block = textThenNoise(4, 6000);
    const auto order = strideOrder(block.size());
    std::vector<uint8_t> column;
    for (uint32_t start : order) column.push_back(block[(start + block.size() - 1) % block.size()]);

    MtfBlock throughIndex(block, order);
    MtfBlock handedOver(block, MtfBlock::HandedOver{}, column);
    EXPECT_EQ(handedOver.symbols(), throughIndex.symbols());
    const int32_t used = throughIndex.s->usedByteCount;
    EXPECT_EQ(handedOver.s->usedByteCount, used);
    EXPECT_TRUE(std::equal(handedOver.s->symbolFreq, handedOver.s->symbolFreq + used + 3,
                           throughIndex.s->symbolFreq));
}

// The list is searched and shifted 16 entries at a time.  Cycling through
// u values makes every symbol after the first round sit at position u - 1,
// the last used entry, so u on either side of a 16-entry boundary moves
// entries across whole chunks and stops exactly at, before and after a
// chunk's last lane; the reversed cycles add positions below the end.
TEST(MoveToFront, SymbolsAtEveryListDepthMatchThePlainModel) {
    const int counts[] = {2, 15, 16, 17, 31, 32, 33, 128, 255, 256};
    for (int u : counts) {
        SCOPED_TRACE(u);
        std::vector<uint8_t> lastColumn;
        for (int round = 0; round < 3; ++round) {
            for (int v = 0; v < u; ++v) lastColumn.push_back(static_cast<uint8_t>(255 - v * (256 / u)));
        }
        for (int round = 0; round < 2; ++round) {
            for (int v = u - 1; v >= 0; v -= 1 + round) lastColumn.push_back(static_cast<uint8_t>(255 - v * (256 / u)));
        }
        const auto order = MtfBlock::identityOrder(lastColumn.size());
        size_t used = 0;
        const auto want = plainModelSymbols(lastColumn, order, &used);
        ASSERT_EQ(used, static_cast<size_t>(u));
        MtfBlock m(lastColumn);
        EXPECT_EQ(m.symbols(), want);
    }
}

}  // namespace

namespace {

// Stretches of large positions (random bytes over u values) switch the
// coder to the position form of the list and stretches of text switch it
// back; the symbols must not show where the form changed.  Alphabets on
// both sides of a 16-entry chunk boundary, and all 256 values.
TEST(MoveToFront, SwitchingListFormsMatchesThePlainModel) {
    for (int u : {17, 64, 200, 256}) {
        SCOPED_TRACE(u);
        std::vector<uint8_t> block;
        for (int part = 0; part < 6; ++part) {
            if (part % 2 == 0) {
                auto noise = qxtest::noiseBytes(3000 + 97 * part, 11 + part);
                for (auto &b : noise) block.push_back(static_cast<uint8_t>(b % u));
            } else {
                auto text = qxtest::textBytes(2000 + 131 * part, 20 + part);
                block.insert(block.end(), text.begin(), text.end());
            }
        }
        const auto order = MtfBlock::identityOrder(block.size());
        size_t used = 0;
        const auto want = plainModelSymbols(block, order, &used);
        MtfBlock m(block);
        EXPECT_EQ(m.s->usedByteCount, static_cast<int32_t>(used));
        EXPECT_EQ(m.symbols(), want);
    }
}

}  // namespace

namespace {

// Zero runs of lengths around the steps of a wide coder (32 positions per
// scan, 4096 per piece of the column, digits stored 16 at a time below
// 65535), one after another, so that many cross from one piece to the
// next; the block starts with a run of its smallest value and ends inside
// a run.  The same column read through the sort index and handed over.
TEST(MoveToFront, RunsOfEveryLengthMatchThePlainModel) {
    const int lengths[] = {1,    2,    3,    30,   31,   32,    33,    63,    64,    65,   4094,
                           4095, 4096, 4097, 8191, 8192, 65533, 65534, 65535, 65536, 70001, 5};
    std::vector<uint8_t> lastColumn;
    uint8_t b = 'a';
    for (int n : lengths) {
        lastColumn.insert(lastColumn.end(), static_cast<size_t>(n), b);
        b = static_cast<uint8_t>('a' + (b - 'a' + 7) % 40);  // positions up to 39
    }
    const auto order = MtfBlock::identityOrder(lastColumn.size());
    size_t used = 0;
    const auto want = plainModelSymbols(lastColumn, order, &used);
    MtfBlock throughIndex(lastColumn);
    EXPECT_TRUE(throughIndex.symbols() == want) << throughIndex.s->symbolCount << " symbols, model " << want.size();
    MtfBlock handedOver(lastColumn, MtfBlock::HandedOver{}, lastColumn);
    EXPECT_TRUE(handedOver.symbols() == want);
    std::vector<int32_t> freq(used + 2, 0);
    for (uint16_t v : want) freq[v] += 1;
    EXPECT_EQ(std::vector<int32_t>(handedOver.s->symbolFreq, handedOver.s->symbolFreq + used + 2), freq);
}

// Blocks of 1 to 40 bytes, whose symbols fill all of the sort index (no
// slack past it for wide stores), over alphabets of 1 to 4 values.
TEST(MoveToFront, TinyBlocksMatchThePlainModel) {
    for (size_t n = 1; n <= 40; ++n) {
        for (uint32_t alphabet = 1; alphabet <= 4; ++alphabet) {
            SCOPED_TRACE(testing::Message() << n << " bytes over " << alphabet);
            auto noise = qxtest::noiseBytes(n, static_cast<uint32_t>(n * 7 + alphabet));
            for (auto &v : noise) v = static_cast<uint8_t>('p' + v % alphabet);
            const auto order = MtfBlock::identityOrder(n);
            size_t used = 0;
            const auto want = plainModelSymbols(noise, order, &used);
            MtfBlock m(noise);
            EXPECT_EQ(m.symbols(), want);
        }
    }
}

}  // namespace
