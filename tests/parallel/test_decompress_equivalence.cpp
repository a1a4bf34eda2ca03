// The parallel decoder against the single-threaded one on the same bytes:
// crafted streams (the single-threaded decoder's table), compressor-made
// streams of many blocks with one block damaged in each way the format can
// be damaged, truncations, randomised blocks, trailing data, concatenated
// streams, thousands of tiny blocks, blocks whose
// output overflows a slot, and a block longer than the ring.  Every stream
// runs at 1, 2, 3 and 8 threads, in both memory modes, fed whole, in pieces,
// in small pieces and byte by byte: the bytes delivered and the status must
// be the single-threaded decoder's, after the end of the stream the bytes
// handed back must be exactly those after it, and after a data error the
// engine names the single-threaded decoder's input count at it (which
// that decoder, fed in the same pieces, must give whatever the pieces).
// Driven with RUN only, as the single-threaded decoder is, the engine must
// come to the same end without a finishing call: the stream's end when
// the input holds it (on the very call that brings it, when the output
// has room), else the same error, or every byte that input gives.
#include "compress_driver.h"
#include "crafted_cases.h"
#include "parallel/block_search.h"
#include "parallel_driver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qxtest::Bytes;

struct NamedStream {
    std::string name;
    Bytes bytes;
};

// Bit offsets of the block signatures in a stream made by the compressor.
std::vector<uint64_t> blockStarts(const Bytes &s) {
    std::vector<uint64_t> starts;
    Bytes padded = s;
    padded.insert(padded.end(), 8, 0);
    uint64_t from = 0;
    qx::mt::SignatureHit hit;
    while (from / 8 < s.size() &&
           qx::mt::findSignature(padded.data() + from / 8, s.size() - from / 8, from % 8, hit)) {
        const uint64_t bit = from / 8 * 8 + hit.bit;
        if (hit.kind == qx::mt::SignatureKind::Block) starts.push_back(bit);
        from = bit + 1;
    }
    return starts;
}

Bytes flipBit(Bytes s, uint64_t bit) {
    s[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    return s;
}

Bytes head(const Bytes &s, size_t n) { return Bytes(s.begin(), s.begin() + static_cast<long>(n)); }

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Code lengths of table 0 that wander up and down `detours` times before
// settling: a valid block whose header alone is detours / 2 bytes long.
Bytes blockWithLongLengths(long detours) {
    qxtest::CraftedStream c = qxtest::crafted::base();
    auto tl = c.tableLengths();
    c.lengthWriter = [tl, detours](qxtest::StreamWriter &w) {
        w.put(static_cast<uint32_t>(tl[0][0]), 5);
        for (long i = 0; i < detours; ++i) w.put(0xB, 4);  // "10" +1, "11" -1
        w.putBit(0);
        for (size_t k = 1; k < tl[0].size(); ++k) w.putBit(0);
        for (size_t t = 1; t < tl.size(); ++t) w.codeLengths(tl[t]);
    };
    return c.write();
}

// A stream whose blocks are ended by a flush every `every` input bytes.
Bytes flushedEvery(const Bytes &input, size_t every, int level) {
    QxStream s{};
    if (QX9_qxCompressInit(&s, level, 0, 0) != QX_OK) return {};
    Bytes out;
    std::vector<char> buf(1 << 16);
    auto call = [&](int action) {
        s.outPtr = buf.data();
        s.outAvail = static_cast<unsigned>(buf.size());
        const int rc = QX9_qxCompress(&s, action);
        out.insert(out.end(), buf.data(), s.outPtr);
        return rc;
    };
    for (size_t pos = 0; pos < input.size(); pos += every) {
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + pos));
        s.inAvail = static_cast<unsigned>(std::min(every, input.size() - pos));
        while (s.inAvail > 0) call(QX_ACTION_RUN);
        while (call(QX_ACTION_FLUSH) == QX_FLUSH_PENDING) {
        }
    }
    while (call(QX_ACTION_FINISH) == QX_FINISH_PENDING) {
    }
    QX9_qxCompressEnd(&s);
    return out;
}

std::vector<NamedStream> buildStreams() {
    std::vector<NamedStream> v;
    for (const auto &tc : qxtest::crafted::cases()) v.push_back({std::string("crafted: ") + tc.name, tc.make()});

    // Six blocks at level 1, damaged in its third block.
    const Bytes text = qxtest::textBytes(560000, 31);
    const Bytes stream = qxtest::compressBytes(text, 1);
    const std::vector<uint64_t> starts = blockStarts(stream);
    const uint64_t third = starts.at(2);
    const uint64_t fourth = starts.at(3);
    v.push_back({"six blocks", stream});
    v.push_back({"six blocks, bit flipped in the third block's data", flipBit(stream, (third + fourth) / 2)});
    v.push_back({"six blocks, third block's CRC altered", flipBit(stream, third + 48 + 5)});
    v.push_back({"six blocks, third block's signature damaged", flipBit(stream, third + 20)});
    v.push_back({"six blocks, third block's primaryIndex raised", flipBit(stream, third + 48 + 32 + 1)});
    v.push_back({"six blocks, third block's table count damaged", flipBit(stream, third + 48 + 32 + 1 + 24 + 16 + 2)});
    v.push_back({"six blocks, first block's first byte", flipBit(stream, 32 + 2)});
    v.push_back({"six blocks, combined CRC altered", flipBit(stream, (stream.size() - 2) * 8)});
    v.push_back({"six blocks, end signature damaged", flipBit(stream, (stream.size() - 8) * 8 + 3)});
    for (int percent : {1, 30, 50, 99}) {
        v.push_back({"six blocks, cut at " + std::to_string(percent) + "%", head(stream, stream.size() * percent / 100)});
    }
    v.push_back({"six blocks, cut at the third block's start", head(stream, third / 8)});
    v.push_back({"six blocks, cut inside the trailer", head(stream, stream.size() - 3)});
    v.push_back({"six blocks, one byte missing", head(stream, stream.size() - 1)});
    v.push_back({"six blocks, then trailing data", concat(stream, qxtest::toBytes("trailing bytes, not a stream"))});
    v.push_back({"two streams back to back", concat(stream, qxtest::compressBytes(qxtest::toBytes("second"), 9))});
    // Streams of one block each, and two of six, back to back: the engine
    // reads ahead into the next stream and hands those bytes back.
    Bytes many;
    for (uint32_t i = 0; i < 40; ++i) many = concat(many, qxtest::compressBytes(qxtest::textBytes(16000, 200 + i), 1 + i % 9));
    v.push_back({"forty one-block streams", many});
    v.push_back({"six-block stream twice", concat(stream, stream)});

    // Many tiny blocks (a flush every 20 bytes), with and without damage.
    const Bytes tiny = flushedEvery(qxtest::textBytes(40000, 61), 20, 1);
    const std::vector<uint64_t> tinyStarts = blockStarts(tiny);
    v.push_back({"2000 tiny blocks", tiny});
    v.push_back({"2000 tiny blocks, one CRC altered", flipBit(tiny, tinyStarts.at(1500) + 48 + 7)});
    v.push_back({"2000 tiny blocks, cut in the middle", head(tiny, tiny.size() / 2)});

    // Blocks that expand far beyond their slot's output buffer.
    v.push_back({"runs of up to 5000 equal bytes", qxtest::compressBytes(qxtest::runsBytes(700000, 5000, 5), 1)});
    v.push_back({"two megabytes of zeros", qxtest::compressBytes(Bytes(2000000, 0), 1)});

    // Randomised blocks, written by the test's own encoder.
    std::vector<Bytes> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(qxtest::textBytes(1500 + 300 * i, 100 + i));
    qxtest::BlockOptions randomised;
    randomised.randomised = true;
    v.push_back({"five randomised blocks", qxtest::buildStream(blocks, '1', randomised).stream});

    // A block header longer than the ring of eight threads at level 1.
    v.push_back({"block header longer than the ring", blockWithLongLengths(6000000)});
    return v;
}

const std::vector<NamedStream> &streams() {
    static const std::vector<NamedStream> v = buildStreams();
    return v;
}

using qxtest::Chunking;
using Param = qxtest::TableParam;

const Chunking kChunkings[] = {
    {"Whole", 1u << 30, 1u << 24, SIZE_MAX},
    {"Pieces", 65521, 4093, SIZE_MAX},
    {"SmallPieces", 61, 1013, 1u << 20},
    {"Bytewise", 1, 7, 1u << 14},
};

class ParallelEquivalence : public ::testing::TestWithParam<Param> {};

TEST_P(ParallelEquivalence, SameBytesAndStatusAsTheSingleThreadedDecoder) {
    const Param p = GetParam();
    for (const NamedStream &s : streams()) {
        if (s.bytes.size() > p.chunking.maxInput) continue;
        SCOPED_TRACE(s.name);
        const qxtest::DecodeResult single = qxtest::decodeAll(s.bytes, p.lowMemory);
        qxtest::ParallelOptions o;
        o.threads = p.threads;
        o.lowMemory = p.lowMemory;
        const unsigned in = p.chunking.in, out = p.chunking.out;
        o.inChunk = [in](int) { return in; };
        o.outChunk = [out](int) { return out; };
        o.finish = !p.runOnly;
        const qxtest::ParallelResult par = qxtest::decodeParallel(s.bytes, o);
        EXPECT_EQ(par.status, p.runOnly ? single.status : qxtest::expectedParallelStatus(single));
        if (p.runOnly && single.status == QX_STREAM_COMPLETE && single.output.size() <= out) {
            EXPECT_EQ(par.calls - 1, par.lastInputCall) << "the stream's end came only in a later call";
        }
        EXPECT_TRUE(par.output == single.output)
            << "delivered " << par.output.size() << " bytes, the single-threaded decoder " << single.output.size();
        EXPECT_EQ(par.outTotal, par.output.size());
        if (single.status == QX_DATA_ERROR || single.status == QX_DATA_ERROR_MAGIC) {
            const qxtest::DecodeResult singlePieces = qxtest::decodeChunked(
                s.bytes, p.lowMemory, [in](int) { return in; }, [out](int) { return out; });
            EXPECT_EQ(singlePieces.status, single.status);
            EXPECT_EQ(singlePieces.inTotal, single.inTotal) << "the single-threaded count depends on the pieces";
            EXPECT_EQ(par.offsetStatus, QX_OK);
            EXPECT_EQ(par.errorOffset, single.inTotal);
        } else {
            EXPECT_EQ(par.offsetStatus, QX_SEQUENCE_ERROR);
        }
        if (single.status == QX_STREAM_COMPLETE) {
            // Taken beyond the stream and handed back, plus never taken:
            // exactly the bytes after the stream.
            ASSERT_GE(par.inTotal, par.unused.size());
            EXPECT_EQ(par.inTotal - par.unused.size(), single.consumed);
            EXPECT_EQ(par.unused.size() + par.left + (s.bytes.size() - par.offered), s.bytes.size() - single.consumed);
            EXPECT_TRUE(std::equal(par.unused.begin(), par.unused.end(),
                                   s.bytes.begin() + static_cast<long>(single.consumed)));
        }
    }
}

std::vector<Param> params() {
    std::vector<Param> v;
    for (int threads : {1, 2, 3, 8}) {
        for (int low : {0, 1}) {
            for (const Chunking &c : kChunkings) {
                for (bool runOnly : {false, true}) v.push_back({threads, low, c, runOnly});
            }
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Streams, ParallelEquivalence, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param> &param) {
                             return std::string(param.param.lowMemory ? "LowMemory" : "Fast") + "_T" +
                                    std::to_string(param.param.threads) + "_" + param.param.chunking.name +
                                    (param.param.runOnly ? "_RunOnly" : "");
                         });

}  // namespace

namespace {

// Parallel work that begins between two blocks the caller's thread has
// decoded, wherever in its byte the next block starts: the first call
// brings the first block and a little of the second, too little to hand
// the second to a worker, the next call the rest.
TEST(ParallelEquivalenceSwitch, WorkersTakeOverBetweenBlocksAtAnyBit) {
    const Bytes text = qxtest::textBytes(700000, 71);
    for (int level : {1, 2}) {
        const Bytes stream = qxtest::compressBytes(text, level);
        const std::vector<uint64_t> starts = blockStarts(stream);
        ASSERT_GE(starts.size(), 3u);
        for (size_t k : {size_t{1}, size_t{2}}) {
            for (unsigned extra : {1u, 7u, 100u, 900u}) {
                const unsigned first = static_cast<unsigned>(starts[k] / 8 + extra);
                SCOPED_TRACE("level " + std::to_string(level) + ", block " + std::to_string(k + 1) + " start bit " +
                             std::to_string(starts[k] % 8) + ", " + std::to_string(extra) + " bytes of it");
                for (bool runOnly : {false, true}) {
                    qxtest::ParallelOptions o;
                    o.threads = 4;
                    o.finish = !runOnly;
                    o.inChunk = [first](int call) { return call == 0 ? first : 1u << 30; };
                    const qxtest::ParallelResult r = qxtest::decodeParallel(stream, o);
                    EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
                    EXPECT_TRUE(r.output == text);
                }
            }
        }
    }
}

}  // namespace
