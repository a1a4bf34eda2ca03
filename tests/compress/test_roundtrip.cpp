// Round trips through the test-only reference decoder: whatever the
// compressor writes must decode to exactly its input, for every level,
// for inputs of different character and for multi-block streams.
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

namespace {

using qxtest::CompressOptions;
using qxtest::compressWith;
using qxtest::decodeReference;

// The fatal ASSERT checks return from this helper alone, so a caller's loop goes on to its next
// sample or level. They come in order of dependence: the output is decoded only after compression
// reached its end, and the decoded fields are compared only if decoding succeeded.
void expectRoundTrip(const std::vector<uint8_t> &input, const CompressOptions &o) {
    auto run = compressWith(input, o);
    ASSERT_EQ(run.initStatus, QX_OK);
    ASSERT_FALSE(run.unexpected) << "status " << run.finalStatus;
    ASSERT_EQ(run.finalStatus, QX_STREAM_COMPLETE);
    EXPECT_EQ(run.inTotal, input.size());
    EXPECT_EQ(run.outTotal, run.out.size());
    auto dec = decodeReference(run.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(dec.level, o.level);
    // Equality here means the stream ends at the last byte written, with nothing trailing it.
    EXPECT_EQ(dec.bytesConsumed, run.out.size());
    EXPECT_TRUE(dec.paddingZero);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both vectors; the message gives
    // the two sizes instead.
    EXPECT_TRUE(dec.data == input) << "decoded " << dec.data.size() << " of " << input.size();
}

struct Sample {
    const char *name;
    std::vector<uint8_t> bytes;
};

std::vector<Sample> samples() {
    std::vector<Sample> v;
    v.push_back({"one byte", {0x41}});
    v.push_back({"abc", qxtest::bytesOf("abc")});
    v.push_back({"four equal", std::vector<uint8_t>(4, 'x')});
    v.push_back({"run of 300", std::vector<uint8_t>(300, 0)});
    v.push_back({"runs at every length", [] {
                     std::vector<uint8_t> b;
                     // The value wraps modulo 256, but neighbouring runs differ by 7 and so never
                     // merge. Lengths above 255 split: 520 becomes 255, 255 and 10.
                     for (int n = 1; n <= 520; ++n) b.insert(b.end(), n, static_cast<uint8_t>(n * 7));
                     return b;
                 }()});
    v.push_back({"noise 70000", qxtest::noiseBytes(70000)});
    v.push_back({"text 150000", qxtest::textBytes(150000)});
    v.push_back({"all values", [] {
                     std::vector<uint8_t> b;
                     // 255 is followed by 0, so no run forms across rounds. The 10240 bytes have
                     // period 256, which gives the sorter groups of 40 equal rotations.
                     for (int r = 0; r < 40; ++r)
                         for (int x = 0; x < 256; ++x) b.push_back(static_cast<uint8_t>(x));
                     return b;
                 }()});
    return v;
}

TEST(RoundTrip, SamplesAtLevels1And9) {
    for (const auto &s : samples()) {
        for (int level : {1, 9}) {
            SCOPED_TRACE(std::string(s.name) + " level " + std::to_string(level));
            CompressOptions o;
            o.level = level;
            expectRoundTrip(s.bytes, o);
        }
    }
}

TEST(RoundTrip, EveryLevelWithSeveralBlocks) {
    // Text, noise and long runs in one input of 420000 bytes: three to five
    // blocks at the low levels, one at the high ones.
    auto input = qxtest::textBytes(200000, 11);
    auto noise = qxtest::noiseBytes(120000, 12);
    auto runs = qxtest::runsBytes(100000, 900, 13);
    input.insert(input.end(), noise.begin(), noise.end());
    input.insert(input.end(), runs.begin(), runs.end());
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        CompressOptions o;
        o.level = level;
        expectRoundTrip(input, o);
    }
}

TEST(RoundTrip, SortEffortDoesNotChangeTheData) {
    auto input = qxtest::textBytes(60000, 21);
    // Split at 255, this run becomes 274 full pieces and one of 130, each stored as five block
    // bytes: about 1375 in all, and highly repetitive for the sorter.
    input.insert(input.end(), 70000, 'k');
    auto tail = qxtest::textBytes(30000, 22);
    input.insert(input.end(), tail.begin(), tail.end());
    // Effort 1 gives the bucket sorter a budget of zero, so the first charged comparison sends the
    // block to the doubling sorter; 250 acts as 100.
    for (int effort : {1, 30, 250}) {
        SCOPED_TRACE(effort);
        CompressOptions o;
        o.level = 1;
        o.effort = effort;
        expectRoundTrip(input, o);
    }
}

}  // namespace
