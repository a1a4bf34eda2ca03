// The run-length stage and block boundaries, seen through the compression
// state: which bytes enter the block, which byte values are marked used,
// what the block CRC covers, and how a run that is pending when a block
// fills carries over, with its CRC, into the next block.
#include "compress/compress_internal.h"
#include "compress_driver.h"
#include "reference_decoder.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <utility>

namespace {

using qxtest::decodeReference;

qx::EncoderState *stateOf(QxStream &s) { return static_cast<qx::EncoderState *>(s.internal); }

std::vector<uint8_t> rep(size_t n, uint8_t b) { return std::vector<uint8_t>(n, b); }
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> v;
    for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
}

// Bytes in which no two neighbours are equal (so no runs form) and which
// are not periodic.
std::vector<uint8_t> runFree(size_t n, uint32_t seed) {
    auto v = qxtest::noiseBytes(n, seed);
    for (size_t i = 1; i < n; ++i) {
        if (v[i] == v[i - 1]) v[i] = static_cast<uint8_t>(v[i] + 1);
    }
    return v;
}

// Feeds `input` to a finish call without output space: the run is closed
// and the block written, but nothing is delivered, so the block's bytes,
// flags and final CRC can be inspected.
struct ClosedBlock {
    std::vector<uint8_t> bytes;
    std::set<int> used;
    uint32_t crc;
};
ClosedBlock closeBlock(const std::vector<uint8_t> &input) {
    QxStream s{};
    EXPECT_EQ(QX9_qxCompressInit(&s, 9, 0, 0), QX_OK);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    s.inAvail = static_cast<unsigned>(input.size());
    s.outAvail = 0;
    EXPECT_EQ(QX9_qxCompress(&s, QX_ACTION_FINISH), QX_FINISH_PENDING);
    auto *st = stateOf(s);
    ClosedBlock b;
    b.bytes.assign(st->blockBytes, st->blockBytes + st->blockLength);
    for (int v = 0; v < 256; ++v) {
        if (st->byteUsed[v]) b.used.insert(v);
    }
    b.crc = st->currentBlockCRC;
    EXPECT_EQ(st->inRunByte, 256u);
    EXPECT_EQ(st->inRunLength, 0);
    QX9_qxCompressEnd(&s);
    return b;
}

TEST(RunLengthStage, BlockBytesOfClosedRuns) {
    const uint8_t A = 'A', B = 'B';
    struct Case {
        const char *name;
        std::vector<uint8_t> input, block;
        std::set<int> used;
    } cases[] = {
        {"one byte", {A}, {A}, {A}},
        {"three equal", rep(3, A), rep(3, A), {A}},
        {"four equal", rep(4, A), {A, A, A, A, 0}, {A, 0}},
        {"five equal", rep(5, A), {A, A, A, A, 1}, {A, 1}},
        {"255 equal", rep(255, A), {A, A, A, A, 251}, {A, 251}},
        {"256 equal", rep(256, A), {A, A, A, A, 251, A}, {A, 251}},
        {"259 equal", rep(259, A), {A, A, A, A, 251, A, A, A, A, 0}, {A, 251, 0}},
        {"300 equal", rep(300, A), {A, A, A, A, 251, A, A, A, A, 41}, {A, 251, 41}},
        {"AAAAB", cat({rep(4, A), {B}}), {A, A, A, A, 0, B}, {A, B, 0}},
        {"count equal to the byte", cat({rep(4 + 66, B), rep(2, A)}), {B, B, B, B, 66, A, A}, {A, B}},
        {"alternating", {A, B, A, B, A}, {A, B, A, B, A}, {A, B}},
        {"run of count value", cat({rep(4, 0), rep(6, 2)}), {0, 0, 0, 0, 0, 2, 2, 2, 2, 2}, {0, 2}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto b = closeBlock(c.input);
        EXPECT_EQ(b.bytes, c.block);
        EXPECT_EQ(b.used, c.used);
        EXPECT_EQ(b.crc, qxtest::referenceCrc(c.input.data(), c.input.size()));
    }
}

// Bytes without equal neighbours are taken several at a time; a run may
// begin at any offset within such a step, after any number of them, and
// the step must stop right before it.
TEST(RunLengthStage, RunsAtEveryOffsetAfterRunFreeBytes) {
    const auto pool = runFree(17, 7);
    for (size_t prefix = 0; prefix <= pool.size(); ++prefix) {
        for (size_t run : {2, 3, 4, 5, 9, 260}) {
            SCOPED_TRACE("prefix " + std::to_string(prefix) + ", run " + std::to_string(run));
            auto input = cat({std::vector<uint8_t>(pool.begin(), pool.begin() + static_cast<long>(prefix)),
                              rep(run, 'Z'), runFree(11, 3), rep(2, 'Q'), runFree(9, 5)});
            auto b = closeBlock(input);
            EXPECT_EQ(b.bytes, qxtest::runLengthEncode(input));
            EXPECT_EQ(b.used, std::set<int>(b.bytes.begin(), b.bytes.end()));
            EXPECT_EQ(b.crc, qxtest::referenceCrc(input.data(), input.size()));
        }
    }
}

TEST(RunLengthStage, PendingRunIsNotInTheBlockYet) {
    struct Case {
        const char *name;
        std::vector<uint8_t> input, block;
        uint32_t runByte;
        int runLength;
        size_t crcCovers;  // leading input bytes that the block CRC covers
    } cases[] = {
        {"nothing", {}, {}, 256, 0, 0},
        {"a single byte", {'x'}, {}, 'x', 1, 0},
        {"two different", {'x', 'y'}, {'x'}, 'y', 1, 1},
        {"run of 7", rep(7, 'q'), {}, 'q', 7, 0},
        {"AAAAB", cat({rep(4, 'A'), {'B'}}), {'A', 'A', 'A', 'A', 0}, 'B', 1, 4},
        {"255 then one", rep(256, 'z'), {'z', 'z', 'z', 'z', 251}, 'z', 1, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QxStream s{};
        ASSERT_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(c.input.data()));
        s.inAvail = static_cast<unsigned>(c.input.size());
        QX9_qxCompress(&s, QX_ACTION_RUN);
        auto *st = stateOf(s);
        EXPECT_EQ(std::vector<uint8_t>(st->blockBytes, st->blockBytes + st->blockLength), c.block);
        EXPECT_EQ(st->inRunByte, c.runByte);
        EXPECT_EQ(st->inRunLength, c.runLength);
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < c.crcCovers; ++i) crc = qxtest::referenceCrcUpdate(crc, c.input[i]);
        EXPECT_EQ(st->currentBlockCRC, crc);
        EXPECT_EQ(qx::blockInputCRC(st->blockBytes, st->blockLength), crc);
        EXPECT_EQ(s.inTotalLo, c.input.size());
        QX9_qxCompressEnd(&s);
    }
}

// A block is written as soon as it holds blockCapacity (100000 x level - 19)
// bytes or more; the run pending at that moment goes on in the next block
// and its bytes count toward that block's CRC.
TEST(BlockBoundary, PendingRunCarriesIntoTheNextBlock) {
    struct Case {
        const char *name;
        int level;
        size_t prefix;        // run-free bytes before the run of 'Z'
        size_t runLength;     // equal bytes 'Z' after them
        size_t firstBlock;    // block bytes of block 1
        size_t firstData;     // input bytes covered by block 1
        uint32_t pendingLength;
    } cases[] = {
        // The 99982nd byte fills the block to 99981 and is the pending run.
        {"single pending byte, level 1", 1, 99981, 300, 99981, 99981, 1},
        // A run of 255 is appended at 99979 and overshoots the capacity.
        {"run appended past capacity, level 1", 1, 99979, 600, 99984, 99979 + 255, 1},
        {"single pending byte, level 9", 9, 899981, 40, 899981, 899981, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto prefix = runFree(c.prefix, 41 + c.level);
        if (prefix.back() == 'Z') prefix.back() = 'Y';
        if (prefix.size() > 1 && prefix[prefix.size() - 2] == prefix.back()) prefix[prefix.size() - 2] ^= 0x40;
        auto input = cat({prefix, rep(c.runLength, 'Z')});

        QxStream s{};
        ASSERT_EQ(QX9_qxCompressInit(&s, c.level, 0, 0), QX_OK);
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
        s.inAvail = static_cast<unsigned>(input.size());
        s.outAvail = 0;
        ASSERT_EQ(QX9_qxCompress(&s, QX_ACTION_RUN), QX_RUN_ACCEPTED);
        auto *st = stateOf(s);
        const int capacity = qx::blockCapacityFor(c.level);
        EXPECT_EQ(st->blockLength, static_cast<int32_t>(c.firstBlock));
        EXPECT_GE(st->blockLength, capacity);
        EXPECT_LE(st->blockLength, capacity + 5);
        EXPECT_EQ(st->pump, qx::PUMP_COPY_OUT) << "the full block is written at once";
        EXPECT_EQ(st->inRunByte, uint32_t{'Z'});
        EXPECT_EQ(st->inRunLength, static_cast<int32_t>(c.pendingLength));
        EXPECT_EQ(st->currentBlockCRC, qxtest::referenceCrc(input.data(), c.firstData));
        const size_t takenBefore = s.inTotalLo;

        // Deliver and finish; the stream must hold two blocks that cut the
        // input exactly there.
        std::vector<uint8_t> out;
        std::vector<char> buf(1 << 16);
        int rc;
        do {
            s.outPtr = buf.data();
            s.outAvail = static_cast<unsigned>(buf.size());
            rc = QX9_qxCompress(&s, QX_ACTION_FINISH);
            out.insert(out.end(), buf.data(), s.outPtr);
        } while (rc == QX_FINISH_PENDING);
        ASSERT_EQ(rc, QX_STREAM_COMPLETE);
        EXPECT_GT(takenBefore, c.firstData) << "the pending run had been taken";
        QX9_qxCompressEnd(&s);

        auto dec = decodeReference(out);
        ASSERT_TRUE(dec.ok) << dec.error;
        ASSERT_EQ(dec.blocks.size(), 2u);
        EXPECT_EQ(dec.blocks[0].blockByteCount, c.firstBlock);
        EXPECT_EQ(dec.blocks[0].dataByteCount, c.firstData);
        EXPECT_EQ(dec.blocks[1].dataByteCount, input.size() - c.firstData);
        EXPECT_EQ(dec.blocks[1].storedCRC,
                  qxtest::referenceCrc(input.data() + c.firstData, input.size() - c.firstData));
        EXPECT_TRUE(dec.data == input);
    }
}

// Long runs at a low level: each block of up to 99981 block bytes stands for
// about 5 million input bytes, and every block is below 100000 bytes.
TEST(BlockBoundary, LongRunsFillBlocksBelowTheLimit) {
    auto input = qxtest::runsBytes(11000000, 5000, 21);
    qxtest::CompressOptions o;
    o.level = 1;
    auto run = qxtest::compressWith(input, o);
    ASSERT_EQ(run.finalStatus, QX_STREAM_COMPLETE);
    auto dec = decodeReference(run.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    ASSERT_GE(dec.blocks.size(), 2u);
    for (const auto &b : dec.blocks) EXPECT_LT(b.blockByteCount, 100000u);
    EXPECT_TRUE(dec.data == input);
}

// Where blocks end, by the byte-by-byte rule: an equal byte extends the
// pending run (up to 255), another byte writes it; the block is written once
// it holds `capacity` bytes or more, and the run pending then goes on in
// the next block.  Returns (input bytes, block bytes) of every block.
std::vector<std::pair<size_t, size_t>> referenceCuts(const std::vector<uint8_t> &in, size_t capacity) {
    std::vector<std::pair<size_t, size_t>> cuts;
    int runByte = 256, runLength = 0;
    size_t data = 0, length = 0;
    auto writeRun = [&] {
        if (runByte < 256) {
            length += runLength < 4 ? static_cast<size_t>(runLength) : 5;
            data += static_cast<size_t>(runLength);
        }
    };
    for (uint8_t x : in) {
        if (x == runByte && runLength < 255) {
            runLength += 1;
        } else {
            writeRun();
            runByte = x;
            runLength = 1;
        }
        if (length >= capacity) {
            cuts.emplace_back(data, length);
            data = length = 0;
        }
    }
    writeRun();
    if (length > 0) cuts.emplace_back(data, length);
    return cuts;
}

// Runs of one to three bytes, which the stage copies in stretches, mixed
// with runs of four and more, some past 255; the block ends must fall
// exactly where the byte-by-byte rule puts them however the input arrives,
// also where a block fills inside a stretch or inside a short run.
TEST(BlockBoundary, StretchesAndRunsCutWhereTheByteRuleCuts) {
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::mt19937 rng(seed);
        std::vector<uint8_t> input;
        while (input.size() < 1500000) {
            const uint32_t kind = rng() % 64;
            const size_t len = kind < 36 ? 1 : kind < 54 ? 2 + rng() % 2 : kind < 63 ? 4 + rng() % 12 : 250 + rng() % 300;
            input.insert(input.end(), len, static_cast<uint8_t>(rng() % 6));
        }
        const auto want = referenceCuts(input, static_cast<size_t>(qx::blockCapacityFor(1)));
        ASSERT_GE(want.size(), 3u);
        for (size_t slice : {size_t{0}, size_t{1}, size_t{5}, size_t{4093}}) {
            if (slice == 1 && seed > 1) continue;  // one byte per call: once is enough
            SCOPED_TRACE("seed " + std::to_string(seed) + ", slice " + std::to_string(slice));
            qxtest::CompressOptions o;
            o.level = 1;
            o.inSlice = slice;
            auto run = qxtest::compressWith(input, o);
            ASSERT_EQ(run.finalStatus, QX_STREAM_COMPLETE);
            auto dec = decodeReference(run.out);
            ASSERT_TRUE(dec.ok) << dec.error;
            ASSERT_EQ(dec.blocks.size(), want.size());
            for (size_t b = 0; b < want.size(); ++b) {
                EXPECT_EQ(dec.blocks[b].dataByteCount, want[b].first) << "block " << b;
                EXPECT_EQ(dec.blocks[b].blockByteCount, want[b].second) << "block " << b;
            }
            EXPECT_TRUE(dec.data == input);
        }
    }
}

}  // namespace
