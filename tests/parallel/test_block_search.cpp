// The signature scan (findSignature) in every instruction-set form this
// build and processor have, against a bit-by-bit search: planted block and
// end signatures at every shift, at the first and last byte a scan may
// start at, on both sides of the vector form's 32-byte steps and in its
// scalar tail, with near misses (one bit off) that pass the two-byte
// prefilter and must not be reported.
#include "core/format_internal.h"
#include "core/vector_path.h"
#include "parallel/block_search.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using qx::mt::SignatureHit;
using qx::mt::SignatureKind;

struct Found {
    uint64_t bit;
    SignatureKind kind;
    bool operator==(const Found &o) const { return bit == o.bit && kind == o.kind; }
};

uint64_t value48(const uint8_t (&s)[6]) {
    uint64_t v = 0;
    for (uint8_t b : s) v = v << 8 | b;
    return v;
}

bool bitAt(const std::vector<uint8_t> &b, uint64_t i) { return (b[i / 8] >> (7 - i % 8)) & 1u; }

void writeBits(std::vector<uint8_t> &b, uint64_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) {
        const uint64_t pos = at + static_cast<uint64_t>(i);
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (pos % 8));
        if ((v >> (n - 1 - i)) & 1u) {
            b[pos / 8] = static_cast<uint8_t>(b[pos / 8] | mask);
        } else {
            b[pos / 8] = static_cast<uint8_t>(b[pos / 8] & ~mask);
        }
    }
}

// Every signature starting in bytes [0, count) at bit firstBit or later,
// bit by bit.
std::vector<Found> reference(const std::vector<uint8_t> &b, size_t count, unsigned firstBit) {
    const uint64_t block = value48(qx::BLOCK_SIGNATURE), end = value48(qx::END_SIGNATURE);
    const uint64_t mask = (uint64_t{1} << 48) - 1;
    std::vector<Found> all;
    uint64_t v = 0;  // the 48 bits from bit i on
    for (uint64_t k = 0; k < 47; ++k) v = v << 1 | (bitAt(b, k) ? 1u : 0u);
    for (uint64_t i = 0; i < count * 8; ++i) {
        v = (v << 1 | (bitAt(b, i + 47) ? 1u : 0u)) & mask;
        if (i < firstBit) continue;
        if (v == block) all.push_back({i, SignatureKind::Block});
        if (v == end) all.push_back({i, SignatureKind::End});
    }
    return all;
}

// Every signature the scan reports, resuming one bit after each hit as
// the parallel decoder does.
std::vector<Found> scanAll(const std::vector<uint8_t> &b, size_t count, unsigned firstBit) {
    std::vector<Found> all;
    uint64_t cursor = firstBit;
    while (cursor / 8 < count) {
        const size_t j0 = static_cast<size_t>(cursor / 8);
        SignatureHit hit{};
        if (!qx::mt::findSignature(b.data() + j0, count - j0, static_cast<unsigned>(cursor % 8), hit)) break;
        all.push_back({j0 * 8 + hit.bit, hit.kind});
        cursor = j0 * 8 + hit.bit + 1;
    }
    return all;
}

struct Plant {
    uint64_t bit;
    bool end;
    bool nearMiss;  // the signature's last bit flipped
};

// A buffer of `count` scanned bytes (plus the six the scan may read past
// them) of fixed noise, with the plants written in order.
std::vector<uint8_t> planted(size_t count, const std::vector<Plant> &plants, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> b(count + 6);
    for (uint8_t &x : b) x = static_cast<uint8_t>(rng());
    for (const Plant &p : plants) {
        const uint64_t v = value48(p.end ? qx::END_SIGNATURE : qx::BLOCK_SIGNATURE) ^ (p.nearMiss ? 1u : 0u);
        writeBits(b, p.bit, v, 48);
    }
    return b;
}

class BlockSearch : public ::testing::Test {
protected:
    void TearDown() override { qx::resetVectorPath(); }

    // Scans the case in every form and expects the bit-by-bit answer.
    static void expectSameInEveryForm(const std::vector<uint8_t> &b, size_t count, unsigned firstBit,
                                      const char *what) {
        const std::vector<Found> want = reference(b, count, firstBit);
        for (qx::VectorPath path : {qx::VectorPath::Plain, qx::VectorPath::Sse2, qx::VectorPath::Avx2}) {
            if (!qx::forceVectorPath(path)) continue;
            EXPECT_EQ(scanAll(b, count, firstBit), want)
                << what << ", form " << static_cast<int>(path) << ", count " << count << ", first bit " << firstBit;
        }
        qx::resetVectorPath();
    }
};

TEST_F(BlockSearch, PlantedSignaturesAtEveryShiftAndEdge) {
    const size_t count = 200;  // six 32-byte steps and an 8-byte scalar tail
    std::vector<uint64_t> starts;
    for (uint64_t byte : {0u, 1u, 30u, 31u, 32u, 33u, 63u, 64u, 191u, 192u, 198u, 199u}) {
        for (uint64_t k = 0; k < 8; ++k) starts.push_back(byte * 8 + k);
    }
    for (uint64_t s : starts) {
        for (bool end : {false, true}) {
            const std::vector<uint8_t> b = planted(count, {{s, end, false}}, static_cast<uint32_t>(s));
            ASSERT_FALSE(reference(b, count, 0).empty());
            for (unsigned firstBit : {0u, 3u, 7u}) expectSameInEveryForm(b, count, firstBit, "one signature");
        }
    }
}

TEST_F(BlockSearch, NearMissesAndSeveralSignatures) {
    const size_t count = 500;
    const std::vector<Plant> plants = {
        {13, false, true},  {70, false, false}, {260, true, true},   {261, true, false},
        {1030, false, true}, {1100, true, false}, {2000, false, false}, {2049, false, true},
        {3951, true, false},
    };
    const std::vector<uint8_t> b = planted(count, plants, 7);
    ASSERT_EQ(reference(b, count, 0).size(), 5u);
    for (unsigned firstBit : {0u, 5u}) expectSameInEveryForm(b, count, firstBit, "several signatures");
    // Short scans end inside the plants: only what starts before count.
    for (size_t shorter : {9u, 31u, 32u, 33u, 137u, 250u, 256u, 257u, 494u}) {
        expectSameInEveryForm(b, shorter, 0, "shorter scan");
    }
}

TEST_F(BlockSearch, NoiseWithoutSignatures) {
    // Long noise hits the prefilter now and then; nothing is confirmed.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const std::vector<uint8_t> b = planted(1 << 15, {}, seed);
        expectSameInEveryForm(b, b.size() - 6, 0, "noise");
    }
}

}  // namespace
