// The block encoder on hand-made symbol sequences: its output is read back
// with the reference decoder's block-body reader, so every test sees what
// a decoder sees.  Covered: the table count at each threshold, one selector
// per 50 symbols, the byte-usage map's size, code lengths within 1..17 and
// written from a start equal to symbol 0's length, the symbols decoding
// back, and the six-table fast path agreeing with a plain model of the
// table refinement.
#include "compress/bit_writer.h"
#include "compress/compress_internal.h"
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using qx::EncoderState;

// A symbol sequence over `used` byte values: symbols 0..used drawn with a
// skew towards the small ones, then END_OF_BLOCK (used + 1).
std::vector<uint16_t> makeSymbols(int count, int used, uint32_t seed) {
    std::vector<uint16_t> v;
    uint32_t x = seed * 2654435761u + 1;
    for (int i = 0; i < count - 1; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t r = x % 1000;
        int sym = r < 500 ? static_cast<int>(r % 2) : static_cast<int>(r % static_cast<uint32_t>(used + 1));
        // Drift the distribution along the block so tables differ by group.
        if ((i / 700) % 3 == 1) sym = used - sym % (used + 1);
        v.push_back(static_cast<uint16_t>(sym < 0 ? 0 : sym));
    }
    v.push_back(static_cast<uint16_t>(used + 1));
    return v;
}

struct Encoded {
    qxtest::ReferenceBlock body;
    bool ok = false;
    std::string error;
    std::vector<uint8_t> codeLengthsWritten[qx::TABLE_COUNT_MAX];
};

// Encodes `symbols` over the byte values `values` and reads the result back.
Encoded encode(const std::vector<uint16_t> &symbols, const std::vector<int> &values, int verbose = 0) {
    auto s = std::make_unique<EncoderState>();
    std::vector<uint16_t> seq = symbols;
    std::vector<uint8_t> out(4 * symbols.size() + 70000);
    for (int v : values) s->byteUsed[v] = 1;
    s->usedByteCount = static_cast<int32_t>(values.size());
    s->symbolSequence = seq.data();
    s->symbolCount = static_cast<int32_t>(seq.size());
    for (uint16_t v : seq) s->symbolFreq[v] += 1;
    s->blockLength = static_cast<int32_t>(seq.size());
    s->verboseLevel = verbose;
    s->outputArea = out.data();
    qx::encodeBlockSymbols(s.get());
    qx::flushBitWriter(s.get());

    Encoded e;
    qxtest::BitReader in(out.data(), static_cast<size_t>(s->outputLength));
    e.ok = qxtest::decodeBlockBody(in, e.body, e.error);
    for (int t = 0; t < qx::TABLE_COUNT_MAX; ++t) {
        e.codeLengthsWritten[t].assign(s->codeLength[t], s->codeLength[t] + values.size() + 2);
    }
    return e;
}

std::vector<int> firstValues(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(i * 255 / (n > 1 ? n - 1 : 1));
    return v;
}

TEST(BlockEncoder, TableAndSelectorCountsAtTheThresholds) {
    struct Case {
        int symbols, tables;
    } cases[] = {{2, 2},    {50, 2},    {51, 2},    {199, 2},   {200, 3},   {599, 3},
                 {600, 4},  {1199, 4},  {1200, 5},  {2399, 5},  {2400, 6},  {10001, 6}};
    for (auto c : cases) {
        SCOPED_TRACE(c.symbols);
        auto values = firstValues(12);
        auto symbols = makeSymbols(c.symbols, 12, static_cast<uint32_t>(c.symbols));
        auto e = encode(symbols, values);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(e.body.tableCount, c.tables);
        EXPECT_EQ(e.body.selectorCount, (c.symbols + 49) / 50);
        EXPECT_EQ(e.body.symbols, symbols);
        EXPECT_EQ(e.body.usedValues, std::vector<uint8_t>(values.begin(), values.end()));
        for (int t = 0; t < e.body.tableCount; ++t) {
            EXPECT_EQ(e.body.lengthStarts[t], e.body.codeLengths[t][0]) << "table " << t;
            for (int len : e.body.codeLengths[t]) {
                EXPECT_GE(len, 1);
                EXPECT_LE(len, 17);
            }
        }
        // A group that keeps the previous group's table has rank 0.
        for (size_t i = 1; i < e.body.selectors.size(); ++i) {
            if (e.body.selectors[i] == e.body.selectors[i - 1]) {
                EXPECT_EQ(e.body.selectorRanks[i], 0) << i;
            }
        }
    }
}

TEST(BlockEncoder, ByteMapCostsOneBitPerUnusedRange) {
    struct Case {
        const char *name;
        std::vector<int> values;
        size_t mapBits;
    } cases[] = {
        {"one value", {17}, 32},
        {"one value in every range", firstValues(16), 16 + 16 * 16},
        {"first range only", {0, 1, 2, 15}, 32},
        {"both ends", {0, 255}, 48},
        {"all values", [] {
             std::vector<int> v;
             for (int i = 0; i < 256; ++i) v.push_back(i);
             return v;
         }(),
         272},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto symbols = makeSymbols(300, static_cast<int>(c.values.size()), 5);
        auto e = encode(symbols, c.values);
        ASSERT_TRUE(e.ok) << e.error;
        EXPECT_EQ(e.body.mapBits, c.mapBits);
        EXPECT_EQ(e.body.usedValues, std::vector<uint8_t>(c.values.begin(), c.values.end()));
        EXPECT_EQ(e.body.symbols, symbols);
    }
}

TEST(BlockEncoder, SingleByteBlock) {
    // RUN1, END_OF_BLOCK over one used value: both tables tie on every
    // pass and the lower-numbered one wins.
    auto e = encode({0, 2}, {'A'});
    ASSERT_TRUE(e.ok) << e.error;
    EXPECT_EQ(e.body.tableCount, 2);
    EXPECT_EQ(e.body.selectorCount, 1);
    EXPECT_EQ(e.body.selectors, std::vector<int>{0});
    EXPECT_EQ(e.body.codeLengths[0], (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(e.body.symbols, (std::vector<uint16_t>{0, 2}));
}

// A plain model of the table choice: starting ranges, then four passes of
// choosing the cheapest table per group and rebuilding the lengths.  It
// uses no packed lengths and no unrolling, so it checks the fast path.
struct Model {
    int tables = 0;
    std::vector<int> selectors;
    std::vector<std::vector<uint8_t>> lengths;
};
Model modelTables(const std::vector<uint16_t> &seq, int alphabetSize) {
    Model m;
    const int n = static_cast<int>(seq.size());
    m.tables = n < 200 ? 2 : n < 600 ? 3 : n < 1200 ? 4 : n < 2400 ? 5 : 6;
    std::vector<int32_t> freq(alphabetSize, 0);
    for (uint16_t v : seq) freq[v] += 1;
    m.lengths.assign(m.tables, std::vector<uint8_t>(alphabetSize, 15));
    int remaining = n, start = 0;
    for (int left = m.tables; left >= 1; --left) {
        int target = remaining / left, end = start - 1, taken = 0;
        while (taken < target && end < alphabetSize - 1) taken += freq[++end];
        if (end > start && left != m.tables && left != 1 && (m.tables - left) % 2 == 1) taken -= freq[end--];
        for (int v = 0; v < alphabetSize; ++v) m.lengths[left - 1][v] = (v >= start && v <= end) ? 0 : 15;
        start = end + 1;
        remaining -= taken;
    }
    for (int pass = 0; pass < 4; ++pass) {
        std::vector<std::vector<int32_t>> counts(m.tables, std::vector<int32_t>(alphabetSize, 0));
        m.selectors.clear();
        for (int first = 0; first < n; first += 50) {
            const int last = std::min(first + 50, n);
            int best = 0, bestCost = 1 << 30;
            for (int t = 0; t < m.tables; ++t) {
                int cost = 0;
                for (int i = first; i < last; ++i) cost += m.lengths[t][seq[i]];
                if (cost < bestCost) {
                    bestCost = cost;
                    best = t;
                }
            }
            m.selectors.push_back(best);
            for (int i = first; i < last; ++i) counts[best][seq[i]] += 1;
        }
        for (int t = 0; t < m.tables; ++t) {
            qx::computeCodeLengths(m.lengths[t].data(), counts[t].data(), alphabetSize, 17);
        }
    }
    return m;
}

TEST(BlockEncoder, TableChoiceMatchesAPlainModel) {
    struct Case {
        const char *name;
        int symbols, used;
    } cases[] = {
        {"six tables, full last group", 20000, 40},
        {"six tables, short last group", 20017, 255},
        {"six tables, small alphabet", 5003, 1},
        {"five tables", 2000, 30},
        {"three tables", 450, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto symbols = makeSymbols(c.symbols, c.used, static_cast<uint32_t>(c.symbols + c.used));
        auto values = firstValues(c.used);
        auto e = encode(symbols, values);
        ASSERT_TRUE(e.ok) << e.error;
        auto m = modelTables(symbols, c.used + 2);
        ASSERT_EQ(e.body.tableCount, m.tables);
        EXPECT_EQ(e.body.selectors, m.selectors);
        for (int t = 0; t < m.tables; ++t) {
            EXPECT_EQ(e.codeLengthsWritten[t], m.lengths[t]) << "table " << t;
            EXPECT_EQ(std::vector<int>(m.lengths[t].begin(), m.lengths[t].end()), e.body.codeLengths[t]);
        }
        EXPECT_EQ(e.body.symbols, symbols);
    }
}

using BlockEncoderDeathTest = ::testing::Test;

TEST_F(BlockEncoderDeathTest, NoSymbolsEndsTheProcess) {
    // The move-to-front stage always adds END_OF_BLOCK, so a block without
    // symbols is a broken invariant.
    EXPECT_EXIT(
        {
            auto s = std::make_unique<EncoderState>();
            std::vector<uint8_t> out(1024);
            s->usedByteCount = 1;
            s->byteUsed[uint8_t{'a'}] = 1;
            s->symbolCount = 0;
            s->outputArea = out.data();
            qx::encodeBlockSymbols(s.get());
        },
        ::testing::ExitedWithCode(3), "internal error number 3001\\.");
}

}  // namespace
