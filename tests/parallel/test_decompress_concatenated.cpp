// The parallel decoder with QX_MT_CONCATENATED against the single-threaded
// decoder run stream after stream (a fresh record for each, on the bytes
// the one before left), as a reader of concatenated files runs it: the
// same bytes, the same status at the end (a stream that fails, bytes that
// are no stream after the last, input that ends inside one), every
// stream's start and level, and after a data error the single-threaded
// decoder's input count in the failing stream.  The inputs hold streams of
// one and of many blocks, of mixed levels, empty and one-byte streams, a
// damaged second stream and garbage after the last; they run at 1, 2, 3
// and 8 threads, in both memory modes, fed whole, in pieces and byte by
// byte, with FINISH and with RUN only, and with the input split at every
// byte around a stream boundary.
#include "compress_driver.h"
#include "parallel/block_search.h"
#include "parallel_driver.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qxtest::Bytes;

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes flipBit(Bytes s, uint64_t bit) {
    s[bit / 8] ^= static_cast<uint8_t>(0x80u >> (bit % 8));
    return s;
}

// Bit offset of the n-th block signature in a compressor-made stream.
uint64_t blockStart(const Bytes &s, size_t n) {
    Bytes padded = s;
    padded.insert(padded.end(), 8, 0);
    uint64_t from = 0;
    qx::mt::SignatureHit hit;
    size_t seen = 0;
    while (qx::mt::findSignature(padded.data() + from / 8, s.size() - from / 8, from % 8, hit)) {
        const uint64_t bit = from / 8 * 8 + hit.bit;
        if (hit.kind == qx::mt::SignatureKind::Block && seen++ == n) return bit;
        from = bit + 1;
    }
    ADD_FAILURE() << "no block " << n;
    return 0;
}

// What a reader of concatenated streams sees with the single-threaded
// decoder.
struct StreamByStream {
    int status = 0;  // QX_STREAM_COMPLETE when the input ends right after a stream
    Bytes output;
    std::vector<uint64_t> starts, ends;
    std::vector<int> levels;
    uint64_t lastStart = 0;  // the stream that ended the run otherwise
    uint64_t errorInTotal = 0;
};

StreamByStream singleStreams(const Bytes &in, int lowMemory, bool runOnly) {
    StreamByStream r;
    size_t at = 0;
    for (;;) {
        const Bytes rest(in.begin() + static_cast<long>(at), in.end());
        const qxtest::DecodeResult d = qxtest::decodeAll(rest, lowMemory);
        r.output.insert(r.output.end(), d.output.begin(), d.output.end());
        if (d.status == QX_STREAM_COMPLETE) {
            r.starts.push_back(at);
            r.levels.push_back(rest[3] - '0');
            at += d.consumed;
            r.ends.push_back(at);
            if (at == in.size()) {
                r.status = QX_STREAM_COMPLETE;
                return r;
            }
            continue;
        }
        r.status = d.status == QX_OK && !runOnly ? QX_UNEXPECTED_EOF : d.status;
        r.lastStart = at;
        r.errorInTotal = d.inTotal;
        return r;
    }
}

struct NamedInput {
    std::string name;
    Bytes bytes;
};

std::vector<NamedInput> buildInputs() {
    std::vector<NamedInput> v;
    const Bytes four = qxtest::compressBytes(qxtest::textBytes(330000, 31), 1);
    const Bytes small = qxtest::compressBytes(qxtest::toBytes("second"), 9);
    const Bytes empty = qxtest::compressBytes({}, 5);
    v.push_back({"four blocks, then a small stream", concat(four, small)});
    v.push_back({"four-block stream twice", concat(four, four)});
    Bytes forty;
    for (uint32_t i = 0; i < 40; ++i) {
        forty = concat(forty, qxtest::compressBytes(qxtest::textBytes(16000, 200 + i), 1 + i % 9));
    }
    v.push_back({"forty one-block streams of levels 1 to 9", forty});
    Bytes ones;
    for (int i = 0; i < 30; ++i) ones = concat(ones, qxtest::compressBytes(Bytes(1, static_cast<uint8_t>('a' + i)), 9));
    v.push_back({"thirty one-byte streams", ones});
    v.push_back({"empty streams around a four-block one", concat(concat(concat(empty, four), empty), empty)});
    // Parallel work begins in a level-1 stream; the next needs bigger
    // blocks than its slots have.
    v.push_back({"four blocks at level 1, then two at level 2",
                 concat(four, qxtest::compressBytes(qxtest::textBytes(250000, 41), 2))});

    // The second stream damaged.
    const uint64_t third = blockStart(four, 2);
    const uint64_t base = four.size() * 8;
    v.push_back({"second stream, bit flipped in its third block", concat(four, flipBit(four, third + 4000))});
    v.push_back({"second stream, third block's CRC altered", concat(four, flipBit(four, third + 48 + 5))});
    v.push_back({"second stream, combined CRC altered", concat(four, flipBit(four, (four.size() - 2) * 8))});
    v.push_back({"second stream, header damaged", flipBit(concat(four, four), base + 9)});
    v.push_back({"second stream, level digit 0", flipBit(concat(four, four), base + 24 + 7)});
    const Bytes twice = concat(four, four);
    v.push_back({"second stream cut short", Bytes(twice.begin(), twice.end() - 100)});
    v.push_back({"second stream, first block's signature damaged", flipBit(concat(four, four), base + 32 + 11)});

    // After the last stream.
    v.push_back({"two streams, then trailing data", concat(concat(four, small), qxtest::toBytes("trailing bytes, not a stream"))});
    v.push_back({"two streams, then a header's first two bytes", concat(concat(four, small), qxtest::toBytes("QX"))});
    v.push_back({"two streams, then a header alone", concat(concat(four, small), qxtest::toBytes("QXh9"))});
    v.push_back({"forty streams, then a zero byte", concat(forty, Bytes(1, 0))});
    return v;
}

const std::vector<NamedInput> &inputs() {
    static const std::vector<NamedInput> v = buildInputs();
    return v;
}

void expectSame(const Bytes &input, const qxtest::ParallelOptions &o) {
    const StreamByStream single = singleStreams(input, o.lowMemory, !o.finish);
    const qxtest::ConcatenatedResult par = qxtest::decodeConcatenated(input, o);
    EXPECT_EQ(par.status, single.status);
    EXPECT_TRUE(par.output == single.output)
        << "delivered " << par.output.size() << " bytes, the single-threaded decoder " << single.output.size();
    EXPECT_EQ(par.starts, single.starts);
    EXPECT_EQ(par.levels, single.levels);
    // Taken so far less what is held: exactly up to the stream's end.
    ASSERT_EQ(par.inTotals.size(), single.ends.size());
    for (size_t i = 0; i < single.ends.size(); ++i) {
        EXPECT_EQ(par.inTotals[i] - par.heldCounts[i], single.ends[i]) << "stream " << i + 1;
    }
    if (single.status != QX_STREAM_COMPLETE) {
        EXPECT_EQ(par.lastStart, single.lastStart);
    }
    if (single.status == QX_DATA_ERROR || single.status == QX_DATA_ERROR_MAGIC) {
        EXPECT_EQ(par.offsetStatus, QX_OK);
        EXPECT_EQ(par.errorOffset, single.errorInTotal);
    } else {
        EXPECT_EQ(par.offsetStatus, QX_SEQUENCE_ERROR);
    }
}

using qxtest::Chunking;
using Param = qxtest::TableParam;

const Chunking kChunkings[] = {
    {"Whole", 1u << 30, 1u << 24, SIZE_MAX},
    {"Pieces", 65521, 4093, SIZE_MAX},
    {"SmallPieces", 61, 1013, 1u << 19},
    {"Bytewise", 1, 7, 1u << 13},
};

class ConcatenatedEquivalence : public ::testing::TestWithParam<Param> {};

TEST_P(ConcatenatedEquivalence, SameAsTheSingleThreadedDecoderStreamAfterStream) {
    const Param p = GetParam();
    for (const NamedInput &in : inputs()) {
        if (in.bytes.size() > p.chunking.maxInput) continue;
        SCOPED_TRACE(in.name);
        qxtest::ParallelOptions o;
        o.threads = p.threads;
        o.lowMemory = p.lowMemory;
        const unsigned chunkIn = p.chunking.in, chunkOut = p.chunking.out;
        o.inChunk = [chunkIn](int) { return chunkIn; };
        o.outChunk = [chunkOut](int) { return chunkOut; };
        o.finish = !p.runOnly;
        expectSame(in.bytes, o);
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

INSTANTIATE_TEST_SUITE_P(Inputs, ConcatenatedEquivalence, ::testing::ValuesIn(params()),
                         [](const ::testing::TestParamInfo<Param> &param) {
                             return std::string(param.param.lowMemory ? "LowMemory" : "Fast") + "_T" +
                                    std::to_string(param.param.threads) + "_" + param.param.chunking.name +
                                    (param.param.runOnly ? "_RunOnly" : "");
                         });

// The first call ends at every byte from a little before the end of one
// stream to a little after the next stream's header, so that the search
// meets the trailer, the header and the first block signature of the next
// stream cut at each place; the rest comes in a second call.
TEST(ConcatenatedBoundary, InputSplitAtEveryByteAroundAStreamBoundary) {
    const Bytes first = qxtest::compressBytes(qxtest::textBytes(120000, 51), 1);
    const Bytes second = qxtest::compressBytes(qxtest::textBytes(120000, 52), 1);
    const Bytes third = qxtest::compressBytes(qxtest::textBytes(30000, 53), 3);
    const Bytes input = concat(concat(first, second), third);
    for (size_t boundary : {first.size(), first.size() + second.size()}) {
        for (size_t cut = boundary - 12; cut <= boundary + 12; ++cut) {
            SCOPED_TRACE("first call " + std::to_string(cut) + " bytes, boundary at " + std::to_string(boundary));
            for (bool runOnly : {false, true}) {
                qxtest::ParallelOptions o;
                o.threads = 4;
                o.finish = !runOnly;
                const unsigned n = static_cast<unsigned>(cut);
                o.inChunk = [n](int call) { return call == 0 ? n : 1u << 30; };
                expectSame(input, o);
            }
        }
    }
}

// Streams of one block each give a worker nothing within a stream: only a
// search that goes on into the following streams does.
TEST(ConcatenatedBoundary, OneBlockStreamsAreDecodedOnWorkers) {
    Bytes input;
    for (uint32_t i = 0; i < 12; ++i) input = concat(input, qxtest::compressBytes(qxtest::textBytes(20000, 300 + i), 9));
    qxtest::ParallelOptions o;
    o.threads = 4;
    const qxtest::ConcatenatedResult r = qxtest::decodeConcatenated(input, o);
    EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
    EXPECT_EQ(r.starts.size(), 12u);
    EXPECT_GT(r.workers, 0);
}

}  // namespace
