// test_cli_list.cpp - the -l table: sizes, ratio, streams, blocks and level
// per file, the total row, and files that fail among others.
#include "cli_fixture.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Compresses samples, lists them with -l and reads the printed table back. parseList turns the
// text into Rows keyed by name, which the tests compare with file sizes, the lengths of the
// original data and the block count that blocksByDiagnostics gets from a separate -tvv run. The
// cases cover joined streams and the total row, then damaged, missing and trailing data. The
// alignment test reads the raw lines instead, because parsing discards the spacing.
struct Row {
    unsigned long long streams = 0, blocks = 0;
    std::string level;
    unsigned long long packed = 0, plain = 0;
    std::string ratio, name;
};

// The rows of -l output after the heading, by name.
std::map<std::string, Row> parseList(const std::string &out) {
    std::map<std::string, Row> rows;
    std::istringstream lines(out);
    std::string line;
    std::getline(lines, line);
    // An EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a map.
    EXPECT_NE(line.find("streams"), std::string::npos) << "heading: " << line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        Row r;
        f >> r.streams >> r.blocks >> r.level >> r.packed >> r.plain >> r.ratio;
        // Takes the rest of the line after the padding, so names with spaces, such as "(4 files)",
        // stay whole.
        std::getline(f >> std::ws, r.name);
        // Rows with the same name would overwrite each other, so callers also check the number of
        // rows.
        rows[r.name] = r;
    }
    return rows;
}

// Blocks as the library's own diagnostics count them (one "[N:" each).
unsigned long long blocksByDiagnostics(const std::string &file) {
    RunResult r = runTool({"-tvv", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    unsigned long long n = 0;
    // The newline in the pattern ties each match to the start of a line, and searching on from at
    // + 1 keeps a match from being counted twice.
    for (size_t at = r.err.find("\n    ["); at != std::string::npos;
         at = r.err.find("\n    [", at + 1)) {
        ++n;
    }
    return n;
}

TEST_F(CliTest, ListShowsSizesRatioStreamsBlocksAndLevel) {
    // Despite its name, rep is random too, so run-length coding hardly shrinks it: 450000 bytes in
    // blocks of 200k come to 2.25, hence three.
    const std::string text = licenseText(), rnd = randomBytes(250000, 21),
                      rep = randomBytes(450000, 22);  // three blocks at -2
    RunResult a = runTool({"-c", "-1", put("a", text)});
    RunResult b = runTool({"-c", "-9", put("b", rnd)});
    RunResult c = runTool({"-c", "-2", put("c", rep)});
    ASSERT_EQ(a.exitCode + b.exitCode + c.exitCode, 0);
    const std::string fa = put("a.qx9", a.out), fb = put("b.qx9", b.out), fc = put("c.qx9", c.out);
    const std::string fm = put("multi.qx9", a.out + b.out + c.out);
    const std::vector<std::string> before = names();

    RunResult r = runTool({"-l", fa, fb, fc, fm});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(names(), before) << "-l writes nothing";
    std::map<std::string, Row> rows = parseList(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;

    // Levels are expected in ascending order, not stream order: multi.qx9 holds levels 1, 9, 2 and
    // must show "1,2,9".
    struct Expect {
        std::string file, level;
        unsigned long long streams, plain;
    } expected[] = {{fa, "1", 1, text.size()},
                    {fb, "9", 1, rnd.size()},
                    {fc, "2", 1, rep.size()},
                    {fm, "1,2,9", 3, text.size() + rnd.size() + rep.size()}};
    for (const Expect &e : expected) {
        const Row &row = rows[e.file];
        EXPECT_EQ(row.streams, e.streams) << e.file;
        EXPECT_EQ(row.level, e.level) << e.file;
        EXPECT_EQ(row.packed, fs::file_size(e.file)) << e.file;
        EXPECT_EQ(row.plain, e.plain) << e.file;
        EXPECT_EQ(row.blocks, blocksByDiagnostics(e.file)) << e.file;
        char ratio[32];
        // Packed size as a share of the plain size, so 50 bytes from 200 give "25.00%"; random
        // data can pass 100%.
        std::snprintf(ratio, sizeof ratio, "%.2f%%", 100.0 * row.packed / row.plain);
        EXPECT_EQ(row.ratio, ratio) << e.file;
    }
    // Several blocks where the data needs them.
    EXPECT_GE(rows[fb].blocks, 1u);
    EXPECT_GT(rows[fc].blocks, 1u);
    EXPECT_EQ(rows[fm].blocks, rows[fa].blocks + rows[fb].blocks + rows[fc].blocks);

    // multi.qx9 repeats the three other files, so the totals are twice its own row: 1 + 1 + 1 + 3
    // = 6 streams.
    const Row &total = rows["(4 files)"];
    EXPECT_EQ(total.streams, 6u);
    EXPECT_EQ(total.blocks, rows[fm].blocks * 2);
    EXPECT_EQ(total.packed, rows[fm].packed * 2);
    EXPECT_EQ(total.plain, rows[fm].plain * 2);
    EXPECT_EQ(total.level, "1,2,9");
}

TEST_F(CliTest, ListOfOneFileHasNoTotalAndBadFilesHaveNoRow) {
    RunResult packed = runTool({"-c", put("x", systemHeaders())});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string good = put("x.qx9", packed.out);
    RunResult r = runTool({"--list", good});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(parseList(r.out).size(), 1u) << r.out;

    // A damaged file and a missing one are errors; the good one is listed.
    std::string damaged = packed.out;
    // Flips one bit in the middle, leaving the length and the header as they were, so the damage
    // has to be found in the data.
    damaged[damaged.size() / 2] ^= 0x20;
    const std::string bad = put("bad.qx9", damaged);
    r = runTool({"-l", bad, good, path("missing.qx9")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(bad + ": data integrity error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing.qx9"), std::string::npos) << r.err;
    std::map<std::string, Row> rows = parseList(r.out);
    // Three names were given but one could be listed, so there is no total row either.
    EXPECT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows.count(good), 1u) << r.out;

    // Trailing data: listed with a warning.
    const std::string tail = put("tail.qx9", packed.out + "junk");
    r = runTool({"-l", tail});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("trailing garbage"), std::string::npos) << r.err;
    // The packed size is that of the whole file, so the 4 bytes of "junk" count.
    EXPECT_EQ(parseList(r.out)[tail].packed, packed.out.size() + 4);
}

TEST_F(CliTest, ListColumnsStayInLineForAnyMixOfLevels) {
    // Streams of six levels in one file: the widest level text there is.
    std::string mixed;
    for (const char *level : {"-1", "-2", "-4", "-5", "-7", "-8"}) {
        RunResult part = runTool({"-c", level, put("part", "a little text\n")});
        ASSERT_EQ(part.exitCode, 0) << part.err;
        mixed += part.out;
    }
    RunResult one = runTool({"-c", "-2", put("part", "other text\n")});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    const std::string fm = put("m.qx9", mixed), fo = put("o.qx9", one.out);
    RunResult r = runTool({"-l", fm, fo});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(" 1,2,4,5,7,8 "), std::string::npos) << r.out;

    // Every line ends in its name, which starts in the same column.
    std::istringstream lines(r.out);
    std::string line;
    std::vector<size_t> starts;
    // The heading, the files in argument order, then the total: the order in which the lines are
    // printed.
    for (const char *name : {"name", fm.c_str(), fo.c_str(), "(2 files)"}) {
        ASSERT_TRUE(std::getline(lines, line)) << r.out;
        const std::string n = name;
        // Guards the subtraction below, which would wrap around on a line shorter than its name.
        ASSERT_GE(line.size(), n.size());
        EXPECT_EQ(line.substr(line.size() - n.size()), n) << line;
        // The name's column is what precedes it: a 60-character line ending in "name" gives 56.
        starts.push_back(line.size() - n.size());
    }
    for (size_t s : starts) EXPECT_EQ(s, starts[0]) << r.out;
}

}  // namespace
}  // namespace qxtest
