// The extreme mode of the parallel compressor (QX_MT_EXTREME): every stream
// it writes decodes, single- and multi-threaded, to the input; it is never
// longer than the default stream, and shorter where content changes inside
// a block or across the boundary of two; its bytes are the same at every
// thread count and however the input arrives, and flushes stay block
// boundaries.
#include "compress_driver.h"
#include "mt_compress_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

using qxtest::Schedule;

constexpr size_t capacity(int level) { return 100000u * static_cast<size_t>(level) - 19u; }

int extremeInit(QxStream *s, int level, int verbose, int effort, int threads) {
    return QX9_qxMtCompressInitEx(s, level, verbose, effort, threads, QX_MT_EXTREME);
}
const qxtest::Compressor kExtreme{extremeInit, QX9_qxMtCompress, QX9_qxMtCompressEnd};

using Bytes = std::vector<uint8_t>;

struct Decoded {
    int status = 0;
    Bytes output;
};

// Decodes the whole stream with the single-threaded decoder (lowMemory 0
// or 1) or, with threads > 0, the parallel one; output space in pieces of
// 64 kB so that every call has to stop and go on.
Decoded decode(const Bytes &stream, int lowMemory, int threads) {
    Decoded d;
    QxStream s{};
    const int rc = threads > 0 ? QX9_qxMtDecompressInit(&s, 0, lowMemory, threads)
                               : QX9_qxDecompressInit(&s, 0, lowMemory);
    if (rc != QX_OK) {
        d.status = -100;
        return d;
    }
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(stream.data()));
    s.inAvail = static_cast<unsigned>(stream.size());
    std::vector<char> out(1 << 16);
    for (int call = 0; call < 1000000; ++call) {
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        d.status = threads > 0 ? QX9_qxMtDecompress(&s, QX_ACTION_FINISH) : QX9_qxDecompress(&s);
        d.output.insert(d.output.end(), out.data(), s.outPtr);
        if (d.status != QX_OK) break;
    }
    if (threads > 0) {
        QX9_qxMtDecompressEnd(&s);
    } else {
        QX9_qxDecompressEnd(&s);
    }
    return d;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes v;
    for (const Bytes &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Stretches of unlike content, `piece` bytes each, `count` of them in turn.
Bytes patchwork(size_t piece, int count) {
    Bytes v;
    for (int i = 0; i < count; ++i) {
        const auto seed = static_cast<uint32_t>(i + 1);
        switch (i % 4) {
        case 0: v = concat({v, qxtest::textBytes(piece, seed)}); break;
        case 1: v = concat({v, qxtest::noiseBytes(piece, seed)}); break;
        case 2: v = concat({v, qxtest::runsBytes(piece, 300, seed)}); break;
        default: v = concat({v, qxtest::distinctNeighbours(piece, seed)}); break;
        }
    }
    return v;
}

// Text, 30000 bytes of noise around the boundary of the default's third
// and fourth blocks at level 1 (299943 block bytes, about 300000 input
// bytes: the text has few runs), text again.
Bytes acrossBoundary() {
    return concat({qxtest::textBytes(285000, 1), qxtest::noiseBytes(30000, 2), qxtest::textBytes(85000, 3)});
}

struct InputCase {
    const char *name;
    int level;
    bool mustShrink;  // content changes inside a block: some cut must pay
    std::function<Bytes()> make;
};

const InputCase kInputs[] = {
    {"empty", 9, false, [] { return Bytes{}; }},
    {"oneByte", 5, false, [] { return Bytes{'x'}; }},
    {"tinyText", 1, false, [] { return qxtest::textBytes(3000); }},
    {"exactlyOneBlockL1", 1, false, [] { return qxtest::distinctNeighbours(capacity(1)); }},
    {"patchworkOneBlockL1", 1, true, [] { return patchwork(30000, 3); }},
    {"patchworkManyBlocksL1", 1, true, [] { return patchwork(45000, 14); }},
    {"patchworkL5", 5, true, [] { return patchwork(130000, 7); }},
    {"patchworkL9", 9, true, [] { return patchwork(300000, 4); }},
    // Runs of 255 and more across the grid points a block is cut at; runs
    // of four and more (run headers) next to a change of content.
    {"longRunsL1", 1, false, [] { return qxtest::runsBytes(400000, 900, 5); }},
    {"runsThenTextL1", 1, true,
     [] { return concat({qxtest::runsBytes(50000, 8, 7), qxtest::textBytes(60000)}); }},
    {"uniformTextL9", 9, false, [] { return qxtest::textBytes(1000000); }},
    // Unlike content across a boundary of the default's blocks: the cut
    // moves across it.
    {"changeAcrossBoundaryL1", 1, true, [] { return acrossBoundary(); }},
    {"changeNearBoundaryL3", 3, true,
     [] {
         return concat({qxtest::textBytes(270000, 3), qxtest::noiseBytes(60000, 4),
                        qxtest::textBytes(200000, 5)});
     }},
};

const Schedule kFinishAll{"finishAll", 0, 0, 0, 0, true, 0};
const Schedule kChunkings[] = {
    kFinishAll,
    {"randomChunks", 1, 70000, 0, 0, false, 0},
    {"randomChunksSmallOutput", 1, 30000, 0, 997, false, 0},
};

const Bytes &inputOf(size_t i) {
    static std::map<size_t, Bytes> cache;
    auto it = cache.find(i);
    if (it == cache.end()) it = cache.emplace(i, kInputs[i].make()).first;
    return it->second;
}

class ExtremeStreams : public ::testing::TestWithParam<size_t> {};

TEST_P(ExtremeStreams, DecodeToTheInputAndAreNeverLonger) {
    const InputCase &c = kInputs[GetParam()];
    const Bytes &input = inputOf(GetParam());
    const auto plain = qxtest::drive(qxtest::kSingle, input, c.level, 1, kFinishAll);
    const auto extreme = qxtest::drive(kExtreme, input, c.level, 1, kFinishAll);
    ASSERT_EQ(plain.failure, "");
    ASSERT_EQ(extreme.failure, "");

    const struct {
        const char *name;
        int lowMemory, threads;
    } decoders[] = {{"single-threaded", 0, 0}, {"low-memory", 1, 0}, {"parallel", 0, 4}};
    for (const auto &d : decoders) {
        const Decoded got = decode(extreme.out, d.lowMemory, d.threads);
        EXPECT_EQ(got.status, QX_STREAM_COMPLETE) << d.name;
        EXPECT_TRUE(got.output == input) << d.name;
    }

    EXPECT_LE(extreme.out.size(), plain.out.size());
    if (c.mustShrink) {
        EXPECT_LT(extreme.out.size(), plain.out.size());
    }
}

TEST_P(ExtremeStreams, SameBytesAtEveryThreadCountAndChunking) {
    const InputCase &c = kInputs[GetParam()];
    const Bytes &input = inputOf(GetParam());
    const auto reference = qxtest::drive(kExtreme, input, c.level, 1, kFinishAll);
    ASSERT_EQ(reference.failure, "");
    for (const int threads : {1, 2, 8}) {
        for (const Schedule &sch : kChunkings) {
            const auto got = qxtest::drive(kExtreme, input, c.level, threads, sch);
            ASSERT_EQ(got.failure, "") << threads << " threads, " << sch.name;
            EXPECT_TRUE(got.out == reference.out) << threads << " threads, " << sch.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ExtremeStreams, ::testing::Range<size_t>(0, std::size(kInputs)),
                         [](const auto &param) { return std::string(kInputs[param.param].name); });

// A flush ends a block as in the default mode; the stream still decodes,
// and the same schedule gives the same bytes at any thread count.
TEST(ExtremeFlushes, FlushedStreamsDecodeAndMatchAcrossThreads) {
    const Bytes input = patchwork(40000, 9);
    const Schedule flushes{"flushesInBetween", 1, 120000, 3, 5000, true, 2};
    const auto one = qxtest::drive(kExtreme, input, 1, 1, flushes);
    const auto eight = qxtest::drive(kExtreme, input, 1, 8, flushes);
    ASSERT_EQ(one.failure, "");
    ASSERT_EQ(eight.failure, "");
    EXPECT_TRUE(one.out == eight.out);
    const Decoded decoded = decode(one.out, 0, 0);
    EXPECT_EQ(decoded.status, QX_STREAM_COMPLETE);
    EXPECT_TRUE(decoded.output == input);
}

// Where each block of a stream ends in the input: its blocks are listed,
// each is extracted into a stream of its own and decoded.
std::vector<size_t> blockInputEnds(const Bytes &stream) {
    const char *data = reinterpret_cast<const char *>(stream.data());
    unsigned long long count = 0;
    const int rc = QX9_qxMtListBlocks(data, stream.size(), 2, nullptr, 0, &count, nullptr);
    EXPECT_EQ(rc, count == 0 ? QX_OK : QX_OUTBUFF_FULL);
    std::vector<QxBlockSpan> spans(count);
    EXPECT_EQ(QX9_qxMtListBlocks(data, stream.size(), 2, spans.data(), count, &count, nullptr), QX_OK);
    std::vector<size_t> ends;
    size_t at = 0;
    for (const QxBlockSpan &span : spans) {
        Bytes one(stream.size() + 16);
        unsigned long long length = 0;
        EXPECT_EQ(QX9_qxMtExtractBlocks(data, stream.size(), &span, 1, reinterpret_cast<char *>(one.data()),
                                        one.size(), &length),
                  QX_OK);
        one.resize(length);
        const Decoded d = decode(one, 0, 0);
        EXPECT_EQ(d.status, QX_STREAM_COMPLETE);
        at += d.output.size();
        ends.push_back(at);
    }
    return ends;
}

// Content that changes across the default's block boundary is cut where it
// changes: some block of the extreme stream reaches across a boundary of
// the default's blocks.
TEST(ExtremeCuts, MoveAcrossTheDefaultsBlockBoundaries) {
    const Bytes input = acrossBoundary();
    const auto plain = qxtest::drive(qxtest::kSingle, input, 1, 1, kFinishAll);
    const auto extreme = qxtest::drive(kExtreme, input, 1, 2, kFinishAll);
    ASSERT_EQ(plain.failure, "");
    ASSERT_EQ(extreme.failure, "");
    const std::vector<size_t> defaultEnds = blockInputEnds(plain.out);
    const std::vector<size_t> extremeEnds = blockInputEnds(extreme.out);
    ASSERT_GE(defaultEnds.size(), 4u);
    ASSERT_LT(defaultEnds[2], 315000u);  // the noise reaches across the third block's end
    ASSERT_GT(defaultEnds[2], 285000u);
    ASSERT_FALSE(extremeEnds.empty());
    EXPECT_EQ(extremeEnds.back(), input.size());
    bool across = false;
    size_t start = 0;
    for (const size_t end : extremeEnds) {
        for (const size_t boundary : defaultEnds) {
            if (start < boundary && boundary < end) across = true;
        }
        start = end;
    }
    EXPECT_TRUE(across);
}

// A stretch of unlike content inside a block, where a cut at either end
// alone does not pay (it splits the text around the stretch and still
// leaves the stretch with text): the stretch becomes a block of its own,
// cut out at both ends.
TEST(ExtremeCuts, CutOutAStretchNeitherEndAlonePays) {
    const Bytes input =
        concat({qxtest::textBytes(40000, 1), qxtest::distinctNeighbours(15000, 5), qxtest::textBytes(40000, 2)});
    const auto plain = qxtest::drive(qxtest::kSingle, input, 1, 1, kFinishAll);
    const auto extreme = qxtest::drive(kExtreme, input, 1, 2, kFinishAll);
    ASSERT_EQ(plain.failure, "");
    ASSERT_EQ(extreme.failure, "");
    ASSERT_EQ(blockInputEnds(plain.out).size(), 1u);
    const std::vector<size_t> ends = blockInputEnds(extreme.out);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_NEAR(static_cast<double>(ends[0]), 40000.0, 1000.0);
    EXPECT_NEAR(static_cast<double>(ends[1]), 55000.0, 1000.0);
    EXPECT_LT(extreme.out.size(), plain.out.size());
    const Decoded d = decode(extreme.out, 0, 0);
    EXPECT_EQ(d.status, QX_STREAM_COMPLETE);
    EXPECT_TRUE(d.output == input);
}

// Where no cut pays, the blocks stay where the default cuts them and are
// still coded shorter: their tables and selectors are chosen again, with
// each selector's own bits counted.  Text of one kind, so that the
// default's blocks are already the best cuts; one block at level 1
// (below the shortest stretch worth cutting) and two at level 9.
TEST(ExtremeTables, DefaultCutsCodeShorter) {
    const struct {
        int level;
        size_t length;
    } cases[] = {{1, 7000}, {9, 1000000}};
    for (const auto &c : cases) {
        const Bytes input = qxtest::textBytes(c.length, 11);
        const auto plain = qxtest::drive(qxtest::kSingle, input, c.level, 1, kFinishAll);
        const auto extreme = qxtest::drive(kExtreme, input, c.level, 2, kFinishAll);
        ASSERT_EQ(plain.failure, "");
        ASSERT_EQ(extreme.failure, "");
        ASSERT_EQ(blockInputEnds(extreme.out), blockInputEnds(plain.out)) << c.length;
        EXPECT_LT(extreme.out.size(), plain.out.size()) << c.length;
        const Decoded d = decode(extreme.out, 0, 0);
        EXPECT_EQ(d.status, QX_STREAM_COMPLETE);
        EXPECT_TRUE(d.output == input) << c.length;
    }
}

// Every flush is a block boundary, also where the extreme mode would
// rather cut elsewhere.
TEST(ExtremeFlushes, CutWhereTheCallerFlushed) {
    const Bytes input = patchwork(40000, 9);  // 360000 bytes, flushed at 150000 and 300000
    const Schedule flushes{"flushEvery150000", 150000, 150000, 1, 0, true, 0};
    const auto got = qxtest::drive(kExtreme, input, 1, 4, flushes);
    ASSERT_EQ(got.failure, "");
    const std::vector<size_t> ends = blockInputEnds(got.out);
    for (const size_t flushAt : {size_t{150000}, size_t{300000}, input.size()}) {
        EXPECT_NE(std::find(ends.begin(), ends.end(), flushAt), ends.end()) << flushAt;
    }
}

TEST(ExtremeInit, RefusesUnknownFlagsAndTakesNone) {
    QxStream s{};
    EXPECT_EQ(QX9_qxMtCompressInitEx(&s, 9, 0, 0, 1, 2), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressInitEx(&s, 9, 0, 0, 1, -1), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressInitEx(&s, 0, 0, 0, 1, QX_MT_EXTREME), QX_PARAM_ERROR);
    // Flags 0 is the default engine: the same bytes as QX9_qxMtCompressInit.
    const Bytes input = patchwork(30000, 5);
    const auto viaEx = qxtest::drive(
        qxtest::Compressor{[](QxStream *r, int l, int v, int e, int t) {
                               return QX9_qxMtCompressInitEx(r, l, v, e, t, 0);
                           },
                           QX9_qxMtCompress, QX9_qxMtCompressEnd},
        input, 1, 2, kFinishAll);
    const auto plain = qxtest::drive(qxtest::kParallel, input, 1, 2, kFinishAll);
    EXPECT_TRUE(viaEx.out == plain.out);
}

}  // namespace
