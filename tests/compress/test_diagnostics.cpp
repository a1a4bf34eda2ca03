// Diagnostic text of the compressor on standard error, byte for byte: the
// block, sorting-route and final-CRC lines at verbosity 2, the encoder's
// lines at 3, and at 4 the same plus the sorter's own lines.  Levels 0 and
// 1 print nothing.
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>

namespace {

std::string compressCapturingStderr(const std::vector<uint8_t> &input, int level, int verbose,
                                    std::vector<uint8_t> *out = nullptr) {
    qxtest::CompressOptions o;
    o.level = level;
    o.verbose = verbose;
    ::testing::internal::CaptureStderr();
    auto run = qxtest::compressWith(input, o);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.finalStatus, QX_STREAM_COMPLETE);
    if (out) *out = run.out;
    return err;
}

// The single-byte text below with its three CRC placeholders filled in.
std::string withCRCs(const char *fmt, unsigned a, unsigned b, unsigned c) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, a, b, c);
    return buf;
}

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) v.push_back(line);
    return v;
}

TEST(Diagnostics, Level2BlockAndFinalLines) {
    EXPECT_EQ(compressCapturingStderr(qxtest::bytesOf("abc"), 9, 2),
              "    block 1: crc = 0x648cbb73, combined CRC = 0x648cbb73, size = 3\n"
              "    final combined CRC = 0x648cbb73\n   ");

    // Three blocks of random bytes at level 1: one line per block with the
    // running combined CRC, then the line of the route the sorting took (all
    // rotations are distinct: the cached-key sorter), then the final line.
    auto input = qxtest::noiseBytes(250000, 31);
    std::vector<uint8_t> out;
    std::string err = compressCapturingStderr(input, 1, 2, &out);
    auto dec = qxtest::decodeReference(out);
    ASSERT_TRUE(dec.ok) << dec.error;
    ASSERT_EQ(dec.blocks.size(), 3u);
    std::string want;
    uint32_t combined = 0;
    for (size_t i = 0; i < dec.blocks.size(); ++i) {
        const uint32_t crc = dec.blocks[i].storedCRC;
        combined = ((combined << 1) | (combined >> 31)) ^ crc;
        char line[128];
        std::snprintf(line, sizeof line, "    block %d: crc = 0x%08x, combined CRC = 0x%08x, size = %d\n",
                      static_cast<int>(i + 1), crc, combined, static_cast<int>(dec.blocks[i].blockByteCount));
        want += line;
        want += "    rotations distinct: fast sorting, no bucket sorting\n";
    }
    char last[64];
    std::snprintf(last, sizeof last, "    final combined CRC = 0x%08x\n   ", combined);
    want += last;
    EXPECT_EQ(err, want);
}

TEST(Diagnostics, Levels0And1AreSilentAndAnEmptyStreamPrintsOnlyTheFinalLine) {
    auto input = qxtest::textBytes(30000, 2);
    for (int verbose : {0, 1, -5}) EXPECT_EQ(compressCapturingStderr(input, 9, verbose), "") << verbose;
    EXPECT_EQ(compressCapturingStderr({}, 9, 4), "    final combined CRC = 0x00000000\n   ");
}

// The single byte "A": symbols RUN1 and END_OF_BLOCK, two tables that tie
// on every pass, and section sizes that follow from the lazy bit writer
// (the 137 bits of header and block header leave 25 bits pending).
const char *const kLevel3SingleByte =
    "    block 1: crc = 0x%08x, combined CRC = 0x%08x, size = 1\n"
    "      1 in block, 2 after MTF & 1-2 coding, 1+2 syms in use\n"
    "      initial group 2, [0 .. 0], has 1 syms (50.0%%)\n"
    "      initial group 1, [1 .. 2], has 1 syms (50.0%%)\n"
    "      pass 1: size is 1, grp uses are 1 0 \n"
    "      pass 2: size is 0, grp uses are 1 0 \n"
    "      pass 3: size is 0, grp uses are 1 0 \n"
    "      pass 4: size is 0, grp uses are 1 0 \n"
    "      bytes: mapping 7, selectors 2, code lengths 2, codes 1\n"
    "    final combined CRC = 0x%08x\n   ";

TEST(Diagnostics, Level3SingleByteBlockExactly) {
    const uint8_t a = 'A';
    const uint32_t crc = qxtest::referenceCrc(&a, 1);
    EXPECT_EQ(compressCapturingStderr({'A'}, 9, 3), withCRCs(kLevel3SingleByte, crc, crc, crc));
}

TEST(Diagnostics, Level4AddsOnlyTheSortersLines) {
    const uint8_t a = 'A';
    const uint32_t crc = qxtest::referenceCrc(&a, 1);
    std::string err = compressCapturingStderr({'A'}, 9, 4);
    // The sorter's own lines are indented by eight blanks; everything else
    // is the level-3 text.
    std::string mine;
    int sorterLines = 0;
    for (const auto &line : linesOf(err)) {
        if (line.rfind("        ", 0) == 0) {
            ++sorterLines;
            continue;
        }
        mine += line + "\n";
    }
    EXPECT_GT(sorterLines, 0);
    std::string want = withCRCs(kLevel3SingleByte, crc, crc, crc);
    EXPECT_EQ(mine, want + "\n") << "(the final line's three blanks are read as a line)";
}

// A six-table block: one summary line, starting ranges for tables 6 down to
// 1, four pass lines whose group uses add up to the number of selectors,
// and one line of section sizes.
TEST(Diagnostics, Level3SixTableBlockStructure) {
    auto input = qxtest::textBytes(40000, 8);
    std::vector<uint8_t> out;
    std::string err = compressCapturingStderr(input, 9, 3, &out);
    auto dec = qxtest::decodeReference(out);
    ASSERT_TRUE(dec.ok) << dec.error;
    ASSERT_EQ(dec.blocks.size(), 1u);
    const auto &b = dec.blocks[0];
    ASSERT_EQ(b.tableCount, 6);

    auto lines = linesOf(err);
    std::vector<std::string> encoderLines;
    for (const auto &line : lines) {
        if (line.rfind("      ", 0) == 0 && line.find(" work, ") == std::string::npos) encoderLines.push_back(line);
    }
    ASSERT_EQ(encoderLines.size(), 1u + 6u + 4u + 1u) << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(encoderLines[0], m,
                                 std::regex(R"(      (\d+) in block, (\d+) after MTF & 1-2 coding, (\d+)\+2 syms in use)")))
        << encoderLines[0];
    EXPECT_EQ(std::stoul(m[1]), b.blockByteCount);
    EXPECT_EQ(std::stoi(m[2]), b.symbolCount);
    EXPECT_EQ(std::stoi(m[3]), b.usedByteCount);

    int expectedStart = 0;
    long coveredSyms = 0;
    for (int k = 0; k < 6; ++k) {
        ASSERT_TRUE(std::regex_match(
            encoderLines[1 + k], m,
            std::regex(R"(      initial group (\d), \[(\d+) \.\. (\d+)\], has (\d+) syms \( ?\d+\.\d%\))")))
            << encoderLines[1 + k];
        EXPECT_EQ(std::stoi(m[1]), 6 - k);
        EXPECT_EQ(std::stoi(m[2]), expectedStart);
        expectedStart = std::stoi(m[3]) + 1;
        coveredSyms += std::stol(m[4]);
    }
    EXPECT_EQ(expectedStart, b.usedByteCount + 2) << "the ranges cover the alphabet";
    EXPECT_EQ(coveredSyms, b.symbolCount);

    for (int p = 0; p < 4; ++p) {
        const std::string &line = encoderLines[7 + p];
        ASSERT_TRUE(std::regex_match(line, m,
                                     std::regex(R"(      pass (\d): size is (\d+), grp uses are ((\d+ ){6}))")))
            << line;
        EXPECT_EQ(std::stoi(m[1]), p + 1);
        std::istringstream uses(m[3].str());
        int sum = 0;
        for (int u; uses >> u;) sum += u;
        EXPECT_EQ(sum, b.selectorCount);
    }
    ASSERT_TRUE(std::regex_match(encoderLines[11], m,
                                 std::regex(R"(      bytes: mapping (\d+), selectors (\d+), code lengths (\d+), codes (\d+))")))
        << encoderLines[11];
    // The four counts add up to the block's body, give or take the bits
    // the lazy writer held back.
    const long body = std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    EXPECT_NEAR(static_cast<double>(body), static_cast<double>(out.size()) - 28.0, 5.0);
}

}  // namespace
