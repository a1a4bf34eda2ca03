// Suspension and resumption: any split of the input and output over calls
// gives the same bytes, statuses and consumed counts as one call; and the
// fast paths (symbol lookahead, block output in locals) behave exactly like
// the bit-by-bit parser and step-by-step output, call by call.
#include "dec_crafted.h"
#include "dec_driver.h"
#include "stream_builder.h"

#include "decompress/decompress_internal.h"

#include <gtest/gtest.h>

namespace {

using qxtest::Bytes;
using qxtest::toBytes;

Bytes textLike(size_t n, uint32_t seed) {
    static const char *words[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dog ", "and ",
                                  "then ", "sleeps ", "under ", "a ", "tree ", "while ", "rain ", "falls.\n"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < n) s += words[rng() % 17];
    s.resize(n);
    return toBytes(s);
}

Bytes randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

struct Sample {
    const char *name;
    Bytes stream;
    Bytes output;
};

std::vector<Sample> samples() {
    std::vector<Sample> s;
    qxtest::BlockOptions six;
    six.tableCount = 6;
    auto a = qxtest::buildStream({textLike(3000, 1), qxtest::runLengthEncode(Bytes(700, 'r')), toBytes("z")}, '1', six);
    s.push_back({"three blocks, six tables", a.stream, a.output});
    qxtest::BlockOptions rnd;
    rnd.randomised = true;
    auto b = qxtest::buildStream({textLike(2500, 2)}, '2', rnd);
    s.push_back({"randomised block", b.stream, b.output});
    // Over 3840 moves of list positions 16 and above: the list gets packed.
    auto c = qxtest::buildStream({randomBytes(12000, 3)}, '1');
    s.push_back({"random bytes", c.stream, c.output});
    auto d = qxtest::buildStream({toBytes(std::string(2000, 'a') + std::string(2000, 'b'))}, '1');
    s.push_back({"long equal runs", d.stream, d.output});
    // Runs of 1 to 9 equal bytes back to back: pairs, triples and runs
    // with their count byte fall at every place of the output's
    // sixteen-byte steps.
    std::mt19937 rng(5);
    Bytes runs;
    while (runs.size() < 9000) runs.insert(runs.end(), 1 + rng() % 9, static_cast<uint8_t>("abc"[rng() % 3]));
    auto e = qxtest::buildStream({qxtest::runLengthEncode(runs)}, '1');
    s.push_back({"short runs of few values", e.stream, e.output});
    return s;
}

// Chunk schedules: sizes per call, zero included.
struct Schedule {
    const char *name;
    qxtest::ChunkFn in, out;
};

std::vector<Schedule> schedules() {
    return {
        {"1-byte input, 0-byte calls between", [](int i) { return i % 3 == 1 ? 0u : 1u; }, [](int) { return 1u << 20; }},
        {"1-byte output", [](int) { return 1u << 20; }, [](int) { return 1u; }},
        {"1-byte input and output, empty calls", [](int i) { return i % 4 == 0 ? 0u : 1u; },
         [](int i) { return i % 5 == 0 ? 0u : 1u; }},
        {"odd sizes", [](int i) { return static_cast<unsigned>((i * 7919) % 23); },
         [](int i) { return static_cast<unsigned>((i * 104729) % 37); }},
    };
}

TEST(DecResumable, AnySplitGivesTheSameResult) {
    for (const auto &sm : samples()) {
        for (int low : {0, 1}) {
            auto whole = qxtest::decodeAll(sm.stream, low);
            ASSERT_EQ(whole.status, QX_STREAM_COMPLETE) << sm.name;
            ASSERT_EQ(whole.output, sm.output) << sm.name;
            for (const auto &sc : schedules()) {
                SCOPED_TRACE(std::string(sm.name) + ", " + sc.name + ", low=" + std::to_string(low));
                auto r = qxtest::decodeChunked(sm.stream, low, sc.in, sc.out);
                EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
                EXPECT_EQ(r.output, sm.output);
                EXPECT_EQ(r.consumed, sm.stream.size());
                EXPECT_EQ(r.inTotal, sm.stream.size());
                EXPECT_EQ(r.outTotal, sm.output.size());
            }
        }
    }
}

// Runs two decoders side by side on the same chunks, one of them limited to
// the reference paths, and compares every call.
void lockstep(const Bytes &stream, int low, uint32_t seed) {
    QxStream fast{}, ref{};
    ASSERT_EQ(QX9_qxDecompressInit(&fast, 0, low), QX_OK);
    ASSERT_EQ(QX9_qxDecompressInit(&ref, 0, low), QX_OK);
    static_cast<qx::DecoderState *>(ref.internal)->referencePathsOnly = 1;
    std::mt19937 rng(seed);
    size_t pos = 0;
    std::vector<char> outA(5000), outB(5000);
    for (int call = 0; call < 1000000; ++call) {
        // Mostly large input chunks, so the fast path really runs, with
        // random cut points; output chunks of any size.
        unsigned wantIn = rng() % 4 == 0 ? rng() % 4 : rng() % 600;
        unsigned wantOut = rng() % 3 == 0 ? rng() % 3 : rng() % 5000;
        unsigned give = static_cast<unsigned>(std::min<size_t>(wantIn, stream.size() - pos));
        for (QxStream *s : {&fast, &ref}) {
            s->inPtr = const_cast<char *>(reinterpret_cast<const char *>(stream.data() + pos));
            s->inAvail = give;
            s->outPtr = (s == &fast ? outA : outB).data();
            s->outAvail = wantOut;
        }
        int a = QX9_qxDecompress(&fast);
        int b = QX9_qxDecompress(&ref);
        ASSERT_EQ(a, b) << "call " << call;
        ASSERT_EQ(fast.inAvail, ref.inAvail) << "call " << call;
        ASSERT_EQ(fast.outAvail, ref.outAvail) << "call " << call;
        ASSERT_EQ(std::memcmp(outA.data(), outB.data(), wantOut - fast.outAvail), 0) << "call " << call;
        ASSERT_EQ(fast.inTotalLo, ref.inTotalLo);
        ASSERT_EQ(fast.outTotalLo, ref.outTotalLo);
        pos += give - fast.inAvail;
        if (a != QX_OK) break;
        if (pos == stream.size() && wantOut > 0 && fast.outAvail == wantOut && give == 0) break;
    }
    QX9_qxDecompressEnd(&fast);
    QX9_qxDecompressEnd(&ref);
}

TEST(DecResumable, FastPathsMatchTheReferenceCallByCall) {
    for (const auto &sm : samples()) {
        for (int low : {0, 1}) {
            for (uint32_t seed = 1; seed <= 12; ++seed) {
                SCOPED_TRACE(std::string(sm.name) + " low=" + std::to_string(low) + " seed=" + std::to_string(seed));
                lockstep(sm.stream, low, seed);
            }
        }
    }
    // Damaged streams too: the verdict and where it falls must not differ.
    const Bytes good = samples()[0].stream;
    std::mt19937 rng(99);
    for (int i = 0; i < 60; ++i) {
        Bytes bad = good;
        size_t at = 40 + rng() % (bad.size() - 40);  // damage inside the symbol codes
        bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        SCOPED_TRACE("flipped byte " + std::to_string(at));
        lockstep(bad, i % 2, static_cast<uint32_t>(i));
    }
}

}  // namespace
