// Huffman code lengths with a length limit and canonical codes: the fixed
// tie-breaks on small examples, the flattening when a length is too long,
// and the properties every result must have (each length within 1..limit,
// a complete prefix code, canonical order of the code values).
#include "compress/compress_internal.h"
#include "compress_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::vector<int> lengthsOf(const std::vector<int32_t> &freqs, int maxLength) {
    std::vector<uint8_t> len(freqs.size(), 0xEE);
    qx::computeCodeLengths(len.data(), freqs.data(), static_cast<int32_t>(freqs.size()), maxLength);
    return std::vector<int>(len.begin(), len.end());
}

std::vector<std::string> codesOf(const std::vector<int> &lengths) {
    std::vector<uint8_t> len(lengths.begin(), lengths.end());
    int lo = 99, hi = 0;
    for (int l : lengths) {
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    std::vector<int32_t> codes(lengths.size(), -1);
    qx::assignCanonicalCodes(codes.data(), len.data(), lo, hi, static_cast<int32_t>(len.size()));
    std::vector<std::string> out;
    for (size_t i = 0; i < len.size(); ++i) {
        std::string bits;
        for (int b = lengths[i] - 1; b >= 0; --b) bits += ((codes[i] >> b) & 1) ? '1' : '0';
        out.push_back(bits);
    }
    return out;
}

// Sum of 2^(limit - length) over the symbols equals 2^limit exactly when
// the lengths form a complete prefix code.
void expectCompleteCode(const std::vector<int> &lengths, int maxLength) {
    uint64_t kraft = 0;
    for (int l : lengths) {
        ASSERT_GE(l, 1);
        ASSERT_LE(l, maxLength);
        kraft += uint64_t{1} << (maxLength - l);
    }
    EXPECT_EQ(kraft, uint64_t{1} << maxLength);
}

TEST(Huffman, SmallExamples) {
    struct Case {
        std::vector<int32_t> freqs;
        std::vector<int> lengths;
        std::vector<std::string> codes;
    } cases[] = {
        // All weights equal (zero counts as one): 0 and 1 are joined first.
        {{0, 0, 0}, {2, 2, 1}, {"10", "11", "0"}},
        // The joined node (2, depth 1) is heavier than the leaves of 2.
        {{1, 1, 2, 2}, {2, 2, 2, 2}, {"00", "01", "10", "11"}},
        {{1, 2, 3, 4, 5}, {3, 3, 2, 2, 2}, {"110", "111", "00", "01", "10"}},
        {{10, 1, 1, 1}, {1, 3, 2, 3}, {"0", "110", "10", "111"}},
        {{5, 0}, {1, 1}, {"0", "1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.freqs));
        auto len = lengthsOf(c.freqs, 17);
        EXPECT_EQ(len, c.lengths);
        EXPECT_EQ(codesOf(len), c.codes);
    }
}

TEST(Huffman, FlatteningKeepsLengthsWithinTheLimit) {
    std::vector<int32_t> fib = {1, 1};
    while (fib.size() < 20) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    ASSERT_EQ(fib.back(), 6765);

    // Without a binding limit the tree is as deep as 19.
    auto deep = lengthsOf(fib, 20);
    EXPECT_EQ(*std::max_element(deep.begin(), deep.end()), 19);
    expectCompleteCode(deep, 20);

    // With 17, one flattening (1, 1, 2, 2, 3, 5, 7, 11, 18, 28, ...) gives
    // lengths from 10 down to 2.
    auto flat = lengthsOf(fib, 17);
    EXPECT_EQ(*std::max_element(flat.begin(), flat.end()), 10);
    EXPECT_EQ(*std::min_element(flat.begin(), flat.end()), 2);
    expectCompleteCode(flat, 17);
    for (size_t i = 1; i < flat.size(); ++i) EXPECT_LE(flat[i], flat[i - 1]) << i;

    // The same frequencies flattened by hand give the same lengths as the
    // builder's own flattening.
    std::vector<int32_t> once;
    for (int32_t f : fib) once.push_back(1 + f / 2);
    EXPECT_EQ(lengthsOf(once, 17), flat);
}

TEST(Huffman, EverySymbolGetsACodeOnAnyDistribution) {
    struct Case {
        const char *name;
        std::vector<int32_t> freqs;
        int maxLength;
    };
    std::vector<Case> cases;
    cases.push_back({"258 equal", std::vector<int32_t>(258, 3), 17});
    cases.push_back({"258 equal at limit 9", std::vector<int32_t>(258, 1), 9});
    std::vector<int32_t> skew(258, 0);
    skew[0] = 900000;
    skew[257] = 1;
    cases.push_back({"one dominant, rest unused", skew, 17});
    std::vector<int32_t> geometric;
    for (int i = 0; i < 258; ++i) geometric.push_back(i < 30 ? (1 << (29 - i)) / 600 + 1 : 1);
    cases.push_back({"geometric", geometric, 17});
    // Capped so that the total stays within a block's symbol count, as the
    // builder assumes.
    std::vector<int32_t> fib258 = {1, 1};
    while (fib258.size() < 258) fib258.push_back(std::min(fib258[fib258.size() - 1] + fib258[fib258.size() - 2], 3000));
    cases.push_back({"Fibonacci capped", fib258, 17});
    auto noise = qxtest::noiseBytes(258, 17);
    cases.push_back({"random", std::vector<int32_t>(noise.begin(), noise.end()), 17});
    cases.push_back({"two symbols", {0, 0}, 17});

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto len = lengthsOf(c.freqs, c.maxLength);
        expectCompleteCode(len, c.maxLength);
        // Canonical codes of these lengths must be prefix-free.
        auto codes = codesOf(len);
        for (size_t i = 0; i < codes.size(); ++i) {
            for (size_t j = 0; j < codes.size(); ++j) {
                if (i != j) {
                    ASSERT_NE(codes[j].rfind(codes[i], 0), 0u) << i << " prefixes " << j;
                }
            }
        }
    }
}

// The builder as a plain heap of node numbers compared by weight[node]:
// the moves and tie-breaks the builder is defined by, whatever form its
// heap takes.
std::vector<int> lengthsByNodeHeap(const std::vector<int32_t> &freqs, int maxLength) {
    const int n = static_cast<int>(freqs.size());
    std::vector<int32_t> weight(2 * n + 2), parent(2 * n + 2), heap(n + 2);
    for (int i = 0; i < n; ++i) weight[i + 1] = (freqs[i] == 0 ? 1 : freqs[i]) << 8;
    auto up = [&](int z) {
        const int32_t t = heap[z];
        while (weight[t] < weight[heap[z >> 1]]) {
            heap[z] = heap[z >> 1];
            z >>= 1;
        }
        heap[z] = t;
    };
    auto down = [&](int size, int z) {
        const int32_t t = heap[z];
        for (;;) {
            int y = z << 1;
            if (y > size) break;
            if (y < size && weight[heap[y + 1]] < weight[heap[y]]) y += 1;
            if (weight[t] < weight[heap[y]]) break;
            heap[z] = heap[y];
            z = y;
        }
        heap[z] = t;
    };
    for (;;) {
        int nodes = n, size = 0;
        heap[0] = 0;
        weight[0] = 0;
        for (int k = 1; k <= n; ++k) {
            parent[k] = -1;
            heap[++size] = k;
            up(size);
        }
        while (size > 1) {
            const int32_t a = heap[1];
            heap[1] = heap[size--];
            down(size, 1);
            const int32_t b = heap[1];
            heap[1] = heap[size--];
            down(size, 1);
            parent[a] = parent[b] = ++nodes;
            const int32_t da = weight[a] & 0xFF, db = weight[b] & 0xFF;
            weight[nodes] = ((weight[a] & ~0xFF) + (weight[b] & ~0xFF)) | (1 + std::max(da, db));
            parent[nodes] = -1;
            heap[++size] = nodes;
            up(size);
        }
        std::vector<int> lengths(n);
        bool tooLong = false;
        for (int i = 1; i <= n; ++i) {
            for (int k = i; parent[k] >= 0; k = parent[k]) lengths[i - 1] += 1;
            tooLong |= lengths[i - 1] > maxLength;
        }
        if (!tooLong) return lengths;
        for (int k = 1; k <= n; ++k) weight[k] = (1 + (weight[k] >> 8) / 2) << 8;
    }
}

// Equal weights are where heap forms part: which of several equally light
// nodes is joined first decides the lengths of particular symbols.  Counts
// drawn from a few small values (most symbols of a table in a small block
// are unused or rare) give many ties; small limits force flattening.
TEST(Huffman, TiesResolveAsInAHeapOfNodes) {
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int round = 0; round < 400; ++round) {
        const int alphabet = 3 + static_cast<int>(next() % 256);
        const int maxLength = round % 4 == 0 ? 9 + static_cast<int>(next() % 4) : 17;
        std::vector<int32_t> freqs(alphabet);
        const uint32_t spread = round % 3 == 0 ? 4 : round % 3 == 1 ? 40 : 3000;
        for (int32_t &f : freqs) f = next() % 3 == 0 ? 0 : static_cast<int32_t>(next() % spread);
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << alphabet
                                          << " symbols, limit " << maxLength);
        ASSERT_EQ(lengthsOf(freqs, maxLength), lengthsByNodeHeap(freqs, maxLength));
    }
}

TEST(Huffman, CanonicalCodesFollowLengthThenSymbolOrder) {
    std::vector<int> lengths = {3, 1, 4, 3, 4, 4, 4};
    EXPECT_EQ(codesOf(lengths), (std::vector<std::string>{"100", "0", "1100", "101", "1101", "1110", "1111"}));

    // Symbols whose length lies outside the given range are left untouched.
    std::vector<uint8_t> len = {2, 5, 2, 3};
    std::vector<int32_t> codes(4, -9);
    qx::assignCanonicalCodes(codes.data(), len.data(), 2, 3, 4);
    EXPECT_EQ(codes, (std::vector<int32_t>{0, -9, 1, 4}));
}

}  // namespace
