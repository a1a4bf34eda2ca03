// Valid streams made by the test stream builder decode back to the bytes
// they stand for, in both memory modes, whole or split into any chunks.
#include "dec_driver.h"
#include "decompress/decompress_internal.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

namespace {

using qxtest::Bytes;
using qxtest::toBytes;

Bytes repeat(const std::string &unit, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += unit;
    return toBytes(s);
}

// Values run from 0 to range - 1. A fixed seed gives the same bytes on every run, so a failing
// case can be repeated.
Bytes randomBytes(size_t n, uint32_t seed, int range = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng() % range);
    return b;
}

// blockBytes is what the block holds after run-length coding, not the final output: four equal
// bytes must be followed by a count byte.
struct BlockCase {
    const char *name;
    Bytes blockBytes;
};

std::vector<BlockCase> blockCases() {
    std::vector<BlockCase> c;
    c.push_back({"one byte", toBytes("x")});
    c.push_back({"abc", toBytes("abc")});
    c.push_back({"text", toBytes("the quick brown fox jumps over the lazy dog, again and again.")});
    // Count 0 is the lowest: the five block bytes stand for just "aaaa". Count 255 in the next
    // case stands for 4 + 255 = 259 bytes.
    c.push_back({"four equal + count 0", Bytes{'a', 'a', 'a', 'a', 0}});
    c.push_back({"four equal + count 255", Bytes{'a', 'a', 'a', 'a', 255}});
    // The count 97 is itself the code of 'a', so the block holds six equal bytes. They stand for 4
    // + 97 = 101 times 'a', and then one more that starts a new run, 102 in all; a decoder that
    // took the count for data would go wrong.
    c.push_back({"count equal to the byte", Bytes{'a', 'a', 'a', 'a', 97, 'a'}});
    c.push_back({"ab x 1000 (short walk cycle)", repeat("ab", 1000)});
    c.push_back({"abc x 333", repeat("abc", 333)});
    c.push_back({"random 256 values", randomBytes(3000, 7)});
    c.push_back({"random 4 values (long zero runs)", randomBytes(3000, 8, 4)});
    c.push_back({"all 256 byte values", [] {
                     Bytes b(256);
                     for (int i = 0; i < 256; ++i) b[i] = static_cast<uint8_t>(255 - i);
                     return b;
                 }()});
    // Fast-mode output walks pieces of the chain in parallel from blocks of
    // SIDE_WALK_MIN_BLOCK bytes on: blocks just below and at that size, and
    // blocks with many walk cycles (every slot its own cycle when all bytes
    // are equal), which fill the table of pieces.
    const size_t sideWalks = static_cast<size_t>(qx::SIDE_WALK_MIN_BLOCK);
    c.push_back({"random, just below the side-walk size", randomBytes(sideWalks - 1, 11)});
    c.push_back({"random, side-walk size", randomBytes(sideWalks, 12)});
    c.push_back({"4 values, side-walk size + 1", randomBytes(sideWalks + 1, 13, 4)});
    // Every fifth 'q' acts as a count of 113, so each five block bytes stand for 117, and the 600
    // groups for 70200 bytes.
    c.push_back({"one value x 3000 (3000 cycles)", Bytes(3000, 'q')});
    c.push_back({"abcdefg x 3000 (3000 cycles)", repeat("abcdefg", 3000)});
    c.push_back({"random, 40000", randomBytes(40000, 14)});
    // This text has runs longer than four, so it must be encoded first; used raw, the fifth byte
    // of a run would be taken as a count.
    c.push_back({"run-length coded text", qxtest::runLengthEncode(toBytes(
                     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabbbbbbbbbbbbbbbbbbcxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                     "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx!"))});
    return c;
}

// Each case is decoded eight times: with and without randomising, with 2 and 6 tables, in both
// memory modes. One stream serves both modes, so they are held to the same output.
TEST(DecValidStreams, EveryBlockKindDecodesInBothModes) {
    for (const auto &bc : blockCases()) {
        for (bool randomised : {false, true}) {
            for (int tables : {2, 6}) {
                qxtest::BlockOptions opt;
                opt.randomised = randomised;
                opt.tableCount = tables;
                auto built = qxtest::buildStream({bc.blockBytes}, '9', opt);
                for (int low : {0, 1}) {
                    SCOPED_TRACE(std::string(bc.name) + (randomised ? " randomised" : "") +
                                 " tables=" + std::to_string(tables) + " low=" + std::to_string(low));
                    auto r = qxtest::decodeAll(built.stream, low);
                    EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
                    // Compared with the builder's output, not with blockBytes, which still contain
                    // the run counts.
                    EXPECT_EQ(r.output, built.output);
                    // consumed and inTotal are checked separately against the stream size, so
                    // neither may stop short of the trailer's last byte.
                    EXPECT_EQ(r.consumed, built.stream.size());
                    EXPECT_EQ(r.inTotal, built.stream.size());
                    EXPECT_EQ(r.outTotal, built.output.size());
                }
            }
        }
    }
}

}  // namespace
