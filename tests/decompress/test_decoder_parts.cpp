// The decoder's building blocks on their own: decode arrays and the
// lookahead built from them, the segmented move-to-front list, and the
// binary search of the low-memory output.
#include "stream_builder.h"

#include "decompress/decompress_internal.h"
#include "decompress/mtf_decode.h"

#include "core/vector_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

struct Tables {
    int32_t limit[qx::MAX_ALPHABET], base[qx::MAX_ALPHABET], symbols[qx::MAX_ALPHABET];
    int32_t minLen = 0;
    void build(const std::vector<int> &lengths) {
        std::vector<uint8_t> l(lengths.begin(), lengths.end());
        int maxLen = 0;
        minLen = 32;
        for (int x : lengths) {
            minLen = std::min(minLen, x);
            maxLen = std::max(maxLen, x);
        }
        qx::buildDecodeTables(limit, base, symbols, l.data(), minLen, maxLen, static_cast<int>(l.size()));
    }
    // The parser's limit walk over a bit string given as text ("0110...").
    int decode(const std::string &bits, int *used) const {
        int len = minLen;
        int32_t v = 0;
        for (int i = 0; i < len; ++i) v = 2 * v + (bits[i] - '0');
        while (v > limit[len]) {
            if (++len > 20) return -1;
            v = 2 * v + (bits[len - 1] - '0');
        }
        *used = len;
        int rank = v - base[len];
        return rank < 0 || rank > 257 ? -1 : symbols[rank];
    }
};

TEST(DecDecodeTables, SmallCanonicalCode) {
    Tables t;
    t.build({2, 1, 3, 3});
    EXPECT_EQ(t.minLen, 1);
    EXPECT_EQ((std::vector<int>(t.symbols, t.symbols + 4)), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(t.limit[1], 0);
    EXPECT_EQ(t.limit[2], 2);
    EXPECT_EQ(t.limit[3], 7);
    EXPECT_EQ(t.base[1], 0);
    EXPECT_EQ(t.base[2], 1);
    EXPECT_EQ(t.base[3], 4);
    int used = 0;
    for (auto [bits, sym, len] : {std::tuple{"0000", 1, 1}, {"1000", 0, 2}, {"1100", 2, 3}, {"1110", 3, 3}}) {
        EXPECT_EQ(t.decode(bits, &used), sym) << bits;
        EXPECT_EQ(used, len) << bits;
    }
}

TEST(DecDecodeTables, OneLengthForAllAndUnusedPatterns) {
    Tables t;
    t.build(std::vector<int>(5, 3));  // codes 000..100; 101..111 match nothing
    EXPECT_EQ(t.limit[3], 4);
    EXPECT_EQ(t.base[3], 0);
    int used = 0;
    EXPECT_EQ(t.decode("011" + std::string(20, '0'), &used), 3);
    EXPECT_EQ(t.decode(std::string(24, '1'), &used), -1);
    EXPECT_EQ(t.decode("101" + std::string(21, '0'), &used), -1);
}

// Every symbol's canonical code decodes to it, for random complete and
// incomplete codes up to 20 bits, through both the limit walk and the
// 10-bit lookahead (which must agree with the walk on every pattern, and
// mark the one symbol it is told to stop at).
TEST(DecDecodeTables, RandomCodesDecodeAndLookupAgreesWithTheWalk) {
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        int alphabet = 3 + static_cast<int>(rng() % 256);
        std::vector<uint64_t> freq(alphabet);
        for (auto &f : freq) f = (rng() % 3 == 0) ? (1ull << (rng() % 30)) : rng() % 50;
        std::vector<int> lengths = qxtest::huffmanLengths(freq, 20);
        if (round % 4 == 1) {
            // Make it incomplete: lengthen one code (never beyond 20).
            int s = static_cast<int>(rng() % alphabet);
            if (lengths[s] < 20) lengths[s] += 1;
        }
        Tables t;
        t.build(lengths);
        std::vector<uint32_t> codes = qxtest::canonicalCodes(lengths);
        for (int s = 0; s < alphabet; ++s) {
            std::string bits;
            for (int i = lengths[s] - 1; i >= 0; --i) bits += ((codes[s] >> i) & 1) ? '1' : '0';
            bits += std::string(21, static_cast<char>('0' + (rng() & 1)));
            int used = 0;
            ASSERT_EQ(t.decode(bits, &used), s) << "round " << round;
            ASSERT_EQ(used, lengths[s]);
        }
        // One symbol, as the block's end is, must get the stop mark.
        const int slow = static_cast<int>(rng() % alphabet);
        uint16_t lookup[1 << qx::FAST_LOOKUP_BITS];
        qx::buildFastLookup(lookup, t.limit, t.base, t.symbols, t.minLen, slow);
        for (int p = 0; p < (1 << qx::FAST_LOOKUP_BITS); ++p) {
            std::string bits;
            for (int i = qx::FAST_LOOKUP_BITS - 1; i >= 0; --i) bits += ((p >> i) & 1) ? '1' : '0';
            bits += std::string(11, '0');
            int used = 0;
            int sym = t.decode(bits, &used);
            if (sym >= 0 && used <= qx::FAST_LOOKUP_BITS && sym == slow) {
                ASSERT_EQ(lookup[p], qx::FAST_LOOKUP_STOP) << "round " << round << " pattern " << p;
            } else if (sym >= 0 && used <= qx::FAST_LOOKUP_BITS) {
                ASSERT_EQ(lookup[p], (sym << 5) | used) << "round " << round << " pattern " << p;
            } else {
                ASSERT_EQ(lookup[p], 0) << "round " << round << " pattern " << p;
            }
        }
    }
}

// The segmented list against a plain 256-entry list, with enough moves of
// far positions to force the list to be packed several times.
TEST(DecMoveToFrontList, MatchesAPlainList) {
    auto s = std::make_unique<qx::DecoderState>();
    qx::mtfReset(s.get());
    std::vector<int> plain(256);
    std::iota(plain.begin(), plain.end(), 0);
    std::mt19937 rng(11);
    for (int i = 0; i < 40000; ++i) {
        int n = 1 + static_cast<int>(i % 3 == 0 ? rng() % 15 : rng() % 255);
        int v = qx::mtfMoveToFront(s.get(), n);
        int expected = plain[n];
        plain.erase(plain.begin() + n);
        plain.insert(plain.begin(), expected);
        ASSERT_EQ(v, expected) << "move " << i;
        ASSERT_EQ(qx::mtfFront(s.get()), plain[0]);
        ASSERT_GE(s->mtfSegmentStart[0], 0);
    }
    for (int n = 0; n < 256; ++n) {
        int seg = n / 16;
        EXPECT_EQ(s->mtfList[s->mtfSegmentStart[seg] + n % 16], plain[n]) << n;
    }
}

// The flat form against a plain list, taken from the segment form and given
// back to it every few hundred moves (with segmented moves in between), for
// lists whose used part ends inside, or at the end of, a 16-entry chunk, in
// every form of the move this build has and this processor runs.  A move
// rewrites whole 16- or 32-byte chunks, so entries past the moved one (and
// past the used ones) must stay where they are; position 0 (a run digit's
// move) must change nothing.
TEST(DecMoveToFrontList, FlatFormMatchesAPlainList) {
    struct Form {
        const char *name;
        qx::VectorPath path;
        uint8_t (*move)(qx::FlatMtf *, int32_t);
    };
    const Form forms[] = {
        {"plain", qx::VectorPath::Plain, qx::mtfFlatMovePlain},
#if defined(__SSE2__)
        {"sse2", qx::VectorPath::Sse2, qx::mtfFlatMoveSse2},
#endif
#if defined(QX_HAVE_AVX2_PATH)
        {"avx2", qx::VectorPath::Avx2, qx::mtfFlatMoveAvx2},
#endif
    };
    for (const Form &form : forms) {
        if (!qx::vectorPathAvailable(form.path)) continue;
        for (int used : {2, 16, 17, 32, 33, 100, 255, 256}) {
            SCOPED_TRACE(std::string(form.name) + ", used values " + std::to_string(used));
            auto s = std::make_unique<qx::DecoderState>();
            qx::mtfReset(s.get());
            std::vector<int> plain(256);
            std::iota(plain.begin(), plain.end(), 0);
            std::mt19937 rng(static_cast<unsigned>(used));
            qx::FlatMtf flat;
            for (int round = 0; round < 40; ++round) {
                const bool flatRound = round % 2 == 0;
                if (flatRound) qx::mtfToFlat(s.get(), &flat);
                for (int i = 0; i < 300; ++i) {
                    int n = 1 + static_cast<int>(i % 3 == 0 ? rng() % std::min(15, used - 1) : rng() % (used - 1));
                    if (flatRound && i % 7 == 0) n = 0;
                    const int v = flatRound ? form.move(&flat, n) : qx::mtfMoveToFront(s.get(), n);
                    const int expected = plain[n];
                    plain.erase(plain.begin() + n);
                    plain.insert(plain.begin(), expected);
                    ASSERT_EQ(v, expected) << "round " << round << " move " << i << " position " << n;
                }
                if (flatRound) qx::mtfFromFlat(s.get(), &flat);
                for (int n = 0; n < 256; ++n) {
                    ASSERT_EQ(s->mtfList[s->mtfSegmentStart[n / 16] + n % 16], plain[n]) << "round " << round << " position " << n;
                }
            }
        }
    }
}

// Forcing a form: an available one is used from then on, an unavailable
// one is refused and changes nothing, and the reset goes back to the
// processor's choice, which is always available.
TEST(DecVectorPath, ForcingTakesOnlyAvailableForms) {
    const qx::VectorPath start = qx::vectorPath();  // this run's form, put back at the end
    qx::resetVectorPath();
    const qx::VectorPath usual = qx::vectorPath();
    EXPECT_TRUE(qx::vectorPathAvailable(usual));
    EXPECT_TRUE(qx::vectorPathAvailable(qx::VectorPath::Plain));
    for (qx::VectorPath path : {qx::VectorPath::Plain, qx::VectorPath::Sse2, qx::VectorPath::Avx2}) {
        SCOPED_TRACE(static_cast<int>(path));
        const qx::VectorPath before = qx::vectorPath();
        const bool taken = qx::forceVectorPath(path);
        EXPECT_EQ(taken, qx::vectorPathAvailable(path));
        EXPECT_EQ(qx::vectorPath(), taken ? path : before);
    }
    qx::resetVectorPath();
    EXPECT_EQ(qx::vectorPath(), usual);
    EXPECT_TRUE(qx::forceVectorPath(start));
}

TEST(DecByteAtPosition, FindsTheRangeAcrossUnusedValues) {
    // Values 3, 4, 200 and 255 occur (counts 2, 1, 5, 3); the rest not.
    int32_t counts[256] = {};
    counts[3] = 2;
    counts[4] = 1;
    counts[200] = 5;
    counts[255] = 3;
    int32_t start[257];
    start[0] = 0;
    for (int b = 0; b < 256; ++b) start[b + 1] = start[b] + counts[b];
    std::vector<int> expected = {3, 3, 4, 200, 200, 200, 200, 200, 255, 255, 255};
    for (int p = 0; p < static_cast<int>(expected.size()); ++p) {
        EXPECT_EQ(qx::byteAtPosition(p, start), expected[p]) << p;
    }
}

}  // namespace
