// test_options.cpp - the tool's command-line parser and output naming,
// checked without running the tool.
#include "case_label.h"
#include "file_ops.h"
#include "job.h"
#include "list_mode.h"
#include "options.h"
#include "progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace qx::tool {
using qxtest::labelOf;
namespace {

// Runs the parser as main would, with a program name in front of the words. With no `error`
// pointer a parse failure fails the test here; with one, the message is handed back and checking
// it is left to the caller. `args` is taken by value, so adding the name leaves the caller's table
// untouched.
Options parse(std::vector<const char *> args, std::string *error = nullptr,
              const Environment &env = {}, const char *program = "qxpack") {
    // The parser gets a count and an array, as argv: {"-T4"} becomes {"qxpack", "-T4"} with a
    // count of 2. No null pointer follows the last word, so the count is what bounds the array.
    args.insert(args.begin(), program);
    Options o;
    std::string e = parseArguments(static_cast<int>(args.size()), args.data(), o, env);
    // EXPECT_EQ does not stop the test, so after an unexpected error the caller still gets `o` as
    // the parser left it.
    if (error != nullptr) *error = e;
    else EXPECT_EQ(e, "");
    return o;
}

// One row of the table below. The rows are brace-initialized, so the order of the fields is part
// of how they are written.
struct ParseCase {
    const char *label;
    // GoogleTest finds this by argument-dependent lookup when it prints the parameter of a failed
    // case; without it the output would be a dump of the object's bytes.
    friend void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.label; }
    std::vector<const char *> args;
    // Checks just the fields the case is about; a change to another option goes unnoticed by that
    // case.
    std::function<bool(const Options &)> holds;
};

class Parse : public ::testing::TestWithParam<ParseCase> {};

// A failed predicate reports only the case, not the field that differed. A parse error also fails
// the test, inside parse(), and shows its message.
TEST_P(Parse, GivesTheExpectedOptions) {
    Options o = parse(GetParam().args);
    EXPECT_TRUE(GetParam().holds(o));
}

// The last argument, labelOf, supplies the name of each test. GoogleTest needs these names to be
// unique and made of letters, digits and underscores, so keep new labels in that form.
INSTANTIATE_TEST_SUITE_P(
    Cases, Parse,
    ::testing::Values(
        ParseCase{"Defaults", {}, [](const Options &o) {
                      // Level 9 is also the default, so `level` alone cannot tell "-9" from no
                      // level. `levelGiven` can, and the benchmark relies on it: without a given
                      // level it runs both 1 and 9.
                      return o.mode == Mode::Compress && o.level == 9 && !o.levelGiven &&
                             !o.toStdout && !o.keep && !o.force && o.files.empty() &&
                             o.progress == ProgressMode::Auto && o.threads == 0;
                  }},
        ParseCase{"ThreadsInTheSameWord", {"-T4"}, [](const Options &o) { return o.threads == 4; }},
        ParseCase{"ThreadsAsNextWord", {"-kT", "12", "f"}, [](const Options &o) {
                      // `T` ends its word, so its argument is the next word, "12"; only "f" is
                      // left over as a file.
                      return o.keep && o.threads == 12 && o.files == std::vector<std::string>{"f"};
                  }},
        ParseCase{"ThreadsLongForms", {"--threads=3", "--threads", "0"},
                  [](const Options &o) { return o.threads == 0; }},
        ParseCase{"ThreadsLastWins", {"-T1", "-T", "1024"},
                  [](const Options &o) { return o.threads == kMaxThreads; }},
        ParseCase{"ThreadsLeadingZeros", {"-T0008"}, [](const Options &o) { return o.threads == 8; }},
        ParseCase{"CombinedShort", {"-kv9c"}, [](const Options &o) {
                      // The level digit may stand among the letters of a word, and the letters
                      // after it are still read: `c` sets toStdout here.
                      return o.keep && o.verbose == 1 && o.level == 9 && o.levelGiven && o.toStdout;
                  }},
        ParseCase{"DecompressToStdout", {"-dc", "a.qx9"}, [](const Options &o) {
                      return o.mode == Mode::Decompress && o.toStdout &&
                             o.files == std::vector<std::string>{"a.qx9"};
                  }},
        ParseCase{"LastModeWins", {"-d", "--compress"},
                  [](const Options &o) { return o.mode == Mode::Compress; }},
        ParseCase{"TestAndBench", {"-t", "-b"}, [](const Options &o) { return o.mode == Mode::Bench; }},
        ParseCase{"LevelsAndAliases", {"-3", "--fast"},
                  [](const Options &o) { return o.level == 1 && o.levelGiven; }},
        ParseCase{"Best", {"-1", "--best"}, [](const Options &o) { return o.level == 9; }},
        ParseCase{"VerboseCounts", {"-vv", "--verbose", "-v"},
                  [](const Options &o) { return o.verbose == 4 && !o.quiet; }},
        ParseCase{"QuietAfterVerbose", {"-vv", "-q"},
                  [](const Options &o) { return o.quiet && o.verbose == 0; }},
        ParseCase{"VerboseAfterQuiet", {"-q", "-v"},
                  [](const Options &o) { return !o.quiet && o.verbose == 1; }},
        ParseCase{"DashIsAFile", {"-", "x"}, [](const Options &o) {
                      // A lone "-" is kept in the file list in its place, not taken as an option;
                      // the benchmark later reads standard input for it.
                      return o.files == std::vector<std::string>{"-", "x"};
                  }},
        ParseCase{"DoubleDashEndsOptions", {"-k", "--", "-d", "--force"}, [](const Options &o) {
                      // "--" itself is not stored. The words after it become files even when they
                      // look like options, so mode stays Compress and `force` stays unset.
                      return o.keep && o.mode == Mode::Compress && !o.force &&
                             o.files == std::vector<std::string>{"-d", "--force"};
                  }},
        ParseCase{"OptionsAfterFiles", {"a", "-d", "b"}, [](const Options &o) {
                      return o.mode == Mode::Decompress &&
                             o.files == std::vector<std::string>{"a", "b"};
                  }},
        ParseCase{"LongNames",
                  {"--decompress", "--stdout", "--keep", "--force", "--small", "--quiet"},
                  [](const Options &o) {
                      return o.mode == Mode::Decompress && o.toStdout && o.keep && o.force &&
                             o.small && o.quiet;
                  }},
        ParseCase{"ProgressSwitches", {"--progress", "--no-progress", "--assume-tty-stderr"},
                  [](const Options &o) {
                      // The later of the two progress switches wins, while assumeTtyStderr is kept
                      // separately and is not affected by either.
                      return o.progress == ProgressMode::Never && o.assumeTtyStderr;
                  }},
        ParseCase{"ListAndRecursive", {"-lr", "--recursive"}, [](const Options &o) {
                      return o.mode == Mode::List && o.recursive;
                  }},
        ParseCase{"OutputAsNextWord", {"-ko", "out", "in"}, [](const Options &o) {
                      return o.keep && o.output == "out" &&
                             o.files == std::vector<std::string>{"in"};
                  }},
        ParseCase{"OutputInTheSameWord", {"-dofile"}, [](const Options &o) {
                      // Once `o` is reached the rest of the word is its argument: "-dofile" is
                      // `d`, then `o` with "file", and no further letters are read as options.
                      return o.mode == Mode::Decompress && o.output == "file" && o.files.empty();
                  }},
        ParseCase{"OutputLongForms", {"--output=a", "--output", "-"},
                  [](const Options &o) { return o.output == "-"; }},
        ParseCase{"OutputMayLookLikeAnOption", {"-o", "-d", "x"}, [](const Options &o) {
                      // The word after "-o" is taken as it stands, so "-d" becomes the output name
                      // and does not switch to decompression.
                      return o.output == "-d" && o.mode == Mode::Compress;
                  }},
        ParseCase{"SuffixForms", {"-S", ".a", "-kS.b", "--suffix=.c", "--suffix", ".d"},
                  [](const Options &o) { return o.suffix == ".d" && o.keep; }},
        ParseCase{"DefaultSuffix", {"-d"}, [](const Options &o) { return o.suffix == ".qx9"; }},
        ParseCase{"LongPrefixes", {"--decomp", "--stdo", "--kee", "--thr=3", "--suf", ".z"},
                  [](const Options &o) {
                      // An unambiguous beginning of a long name is enough, and it takes an
                      // argument in both forms: "--thr=3" in the same word, "--suf" from the next
                      // one.
                      return o.mode == Mode::Decompress && o.toStdout && o.keep &&
                             o.threads == 3 && o.suffix == ".z";
                  }},
        ParseCase{"PrefixOfALongOnlyOption", {"--no-p", "--fas"}, [](const Options &o) {
                      return o.progress == ProgressMode::Never && o.level == 1;
                  }},
        ParseCase{"StdoutAndOutputToStdoutAgree", {"-c", "-o", "-", "a"},
                  [](const Options &o) { return o.toStdout && o.output == "-"; }},
        ParseCase{"HelpAndVersion", {"-h", "-V"},
                  [](const Options &o) { return o.showHelp && o.showVersion; }}),
    labelOf<ParseCase>);

// Each row must fail to parse, and the message must quote what the user typed. In a cluster only
// the bad letter is named ("-kZ" gives '-Z'). "-T -1" takes "-1" as the argument and then rejects
// it as a number, and "-T 4" given as one word is rejected for its leading space.
TEST(ParseErrors, NameTheOffendingOption) {
    struct {
        std::vector<const char *> args;
        // Only a part of the message, so the wording around it may change without touching the
        // table.
        const char *mentions;
    } cases[] = {{{"-x"}, "'-x'"},
                 {{"-0"}, "'-0'"},
                 {{"-kZ"}, "'-Z'"},
                 {{"--bogus"}, "'--bogus'"},
                 {{"--fastx"}, "unknown option '--fastx'"},
                 {{"--s"}, "option '--s' is ambiguous; it could be '--stdout', '--small' or "
                           "'--suffix'"},
                 {{"--t", "a"}, "'--test', '--to-stdout' or '--threads'"},
                 {{"--assume"}, "unknown option '--assume'"},  // hidden: full name only
                 {{"--stdo=1"}, "unknown option '--stdo=1' (--stdout takes no argument)"},
                 {{"--="}, "unknown option '--='"},
                 {{"--best=9"}, "'--best=9'"},
                 {{"--keep=yes"}, "'--keep=yes'"},
                 {{"-o"}, "'-o' needs an argument"},
                 {{"-kS"}, "'-S' needs an argument"},
                 {{"--output"}, "'--output' needs an argument"},
                 {{"--output="}, "output file name is empty"},
                 {{"-S", ""}, "suffix is empty"},
                 {{"--suffix=a/b"}, "holds a '/'"},
                 {{"-T"}, "'-T' needs an argument"},
                 {{"--threads"}, "'--threads' needs an argument"},
                 {{"--threads="}, "thread count '' is not a number"},
                 {{"-Tx"}, "thread count 'x' is not a number from 0 to 1024"},
                 {{"-T", "-1"}, "thread count '-1'"},
                 {{"-T1025"}, "thread count '1025'"},
                 {{"-T99999999999"}, "thread count '99999999999'"},
                 {{"-T 4"}, "thread count ' 4'"},
                 {{"--threads=4x"}, "thread count '4x'"},
                 {{"-o", "x", "a", "b"}, "single input"},
                 {{"-r", "-o", "x", "dir"}, "single input"},
                 {{"-t", "-o", "x", "a"}, "-o is for compressing and decompressing"},
                 {{"-l", "-o", "x", "a"}, "-o is for compressing and decompressing"},
                 {{"-c", "-o", "x", "a"}, "-c and -o cannot be used together"},
                 {{"-o", "x", "--stdout", "a"}, "-c and -o cannot be used together"}};
    for (auto &c : cases) {
        std::string error;
        // Passing &error keeps parse() from expecting success.
        parse(c.args, &error);
        // If the parse wrongly succeeds, `error` is empty and the search finds nothing, so the row
        // fails as it should.
        EXPECT_NE(error.find(c.mentions), std::string::npos) << c.mentions << ": " << error;
    }
}

// The rows show that directories are cut off at '/' and at '\', and that one ".exe" in either case
// is ignored. What remains must equal a known name exactly: "qxcat" means decompress to stdout,
// "unqxpack" just decompress.
TEST(ProgramName, SetsTheModeBeforeTheOptions) {
    struct {
        const char *program;
        std::vector<const char *> args;
        Mode mode;
        // Set by the name "qxcat" and left set when an option changes the mode: "qxcat -z"
        // compresses, still to stdout.
        bool toStdout;
    } cases[] = {
        {"qxpack", {}, Mode::Compress, false},
        {"/usr/local/bin/qxcat", {}, Mode::Decompress, true},
        {"qxcat.EXE", {}, Mode::Decompress, true},
        {"C:\\tools\\unqxpack.exe", {}, Mode::Decompress, false},
        {"unqxpack", {"-c"}, Mode::Decompress, true},
        {"qxcat", {"-t"}, Mode::Test, true},       // the options still win
        {"qxcat", {"-z"}, Mode::Compress, true},
        {"qxcat2", {}, Mode::Compress, false},      // the whole name must match
        {"dir.qxcat/qxpack", {}, Mode::Compress, false},
        {"qxcat.exe.old", {}, Mode::Compress, false},
    };
    for (auto &c : cases) {
        Options o = parse(c.args, nullptr, {}, c.program);
        EXPECT_EQ(o.mode, c.mode) << c.program;
        EXPECT_EQ(o.toStdout, c.toStdout) << c.program;
    }
}

// Settings are applied from weakest to strongest: QXPACK_THREADS, then QXPACK_OPT, then the
// command line. With 7 in the first and "-T 2" in the second the result is 2.
TEST(Environment, GivesDefaultsTheCommandLineOverrides) {
    struct {
        const char *label;
        // nullptr stands for a variable that is not set, here and in `threads`; an empty `threads`
        // has the same effect and leaves the count at 0.
        const char *opt;
        const char *threads;
        std::vector<const char *> args;
        std::function<bool(const Options &)> holds;
    } cases[] = {
        {"threads", nullptr, "3", {}, [](const Options &o) { return o.threads == 3; }},
        {"empty threads is unset", nullptr, "", {}, [](const Options &o) { return o.threads == 0; }},
        {"-T wins over QXPACK_THREADS", nullptr, "3", {"-T5"},
         [](const Options &o) { return o.threads == 5; }},
        {"QXPACK_OPT -T wins over QXPACK_THREADS", "-T 2", "7", {},
         [](const Options &o) { return o.threads == 2; }},
        {"words split on any white space", " -k\t-v\n --thr=4 ", nullptr, {"f"},
         [](const Options &o) {
             // The string splits into "-k", "-v" and "--thr=4", with no empty words from the
             // blanks at its ends. The file comes from the command line, since QXPACK_OPT may not
             // name one.
             return o.keep && o.verbose == 1 && o.threads == 4 &&
                    o.files == std::vector<std::string>{"f"};
         }},
        {"command line wins", "-q -5 -d", nullptr, {"-v", "-z", "-7"},
         [](const Options &o) {
             // The command line continues from the state the variable left: "-v" clears the
             // earlier "-q" and counts from 0 to 1, "-7" replaces "-5", and "-z" undoes "-d".
             return !o.quiet && o.verbose == 1 && o.level == 7 && o.mode == Mode::Compress;
         }},
        {"blank", "  ", nullptr, {}, [](const Options &o) { return o.files.empty(); }},
    };
    for (auto &c : cases) {
        Environment env;
        env.options = c.opt;
        env.threads = c.threads;
        Options o = parse(c.args, nullptr, env);
        EXPECT_TRUE(c.holds(o)) << c.label;
    }
}

// A bad variable is reported even when the command line would override it, as with 2000 threads
// and "-T1". The last row has no variable name in its message, because "-c" is fine by itself and
// clashes only with the "-o" of the command line.
TEST(Environment, BadContentNamesTheVariable) {
    struct {
        const char *opt;
        const char *threads;
        std::vector<const char *> args;
        const char *expected;
    } cases[] = {
        {nullptr, "many", {}, "QXPACK_THREADS: the thread count 'many' is not a number"},
        {nullptr, "2000", {"-T1"}, "QXPACK_THREADS: the thread count '2000'"},
        {"-x", nullptr, {}, "QXPACK_OPT: unknown option '-x'"},
        {"-k file", nullptr, {}, "QXPACK_OPT: 'file' is not an option"},
        {"-k -", nullptr, {}, "QXPACK_OPT: '-' is not an option"},
        {"-- -k", nullptr, {}, "QXPACK_OPT: '--' is not allowed here"},
        // An argument is not taken from the command line.
        {"-k -S", nullptr, {".z", "f"}, "QXPACK_OPT: option '-S' needs an argument"},
        {"--s", nullptr, {}, "QXPACK_OPT: option '--s' is ambiguous"},
        {"-c", nullptr, {"-o", "out", "in"}, "-c and -o cannot be used together"},
    };
    for (auto &c : cases) {
        Environment env;
        env.options = c.opt;
        env.threads = c.threads;
        std::string error;
        parse(c.args, &error, env);
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test: the variable's name must come first in the message.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << c.expected << ": " << error;
    }
}

// Only the last part of the path counts, and one suffix is removed at a time: "a.qx9.qx9" becomes
// "a.qx9". Where nothing can be removed, ".out" is added, so the output name still differs from
// the input name.
TEST(OutputNaming, SuffixRules) {
    EXPECT_EQ(compressedName("dir/file"), "dir/file.qx9");
    struct {
        const char *in;
        const char *out;
        bool unknown;
    } cases[] = {
        {"file.qx9", "file", false},
        {"dir.qx9/file.qx9", "dir.qx9/file", false},
        {"dir.qx9/file", "dir.qx9/file.out", true},
        {".qx9", ".qx9.out", true},           // nothing would be left of the name
        {"dir/.qx9", "dir/.qx9.out", true},
        {"file.QX9", "file.QX9.out", true},   // the suffix is case-sensitive
        {"a.qx9.qx9", "a.qx9", false},
    };
    for (auto &c : cases) {
        DecompressedName n = decompressedName(c.in);
        EXPECT_EQ(n.path, c.out) << c.in;
        EXPECT_EQ(n.unknownSuffix, c.unknown) << c.in;
        // The two functions must agree: a name has the suffix exactly when decompressedName() can
        // strip it, which excludes a bare ".qx9".
        EXPECT_EQ(hasCompressedSuffix(c.in), !c.unknown) << c.in;
    }
}

TEST(OutputNaming, OtherSuffix) {
    EXPECT_EQ(compressedName("dir/file", ".qz"), "dir/file.qz");
    EXPECT_EQ(decompressedName("dir/file.qz", ".qz").path, "dir/file");
    // A given suffix replaces the default and is not added to it, so ".qx9" is unknown here.
    EXPECT_TRUE(decompressedName("dir/file.qx9", ".qz").unknownSuffix);
    EXPECT_FALSE(hasCompressedSuffix("dir/.qz", ".qz"));
    // The whole base name is the suffix, so stripping it would leave nothing, although the name
    // holds two dots.
    EXPECT_FALSE(hasCompressedSuffix("d/.tar.qz", ".tar.qz"));
    EXPECT_TRUE(hasCompressedSuffix("a.tar.qz", ".tar.qz"));
    // Just the end of the name is compared: with ".qz" the part left over is "b.tar".
    EXPECT_TRUE(hasCompressedSuffix("b.tar.qz", ".qz"));
}

TEST(ProgressText, ShowsPercentSpeedAndTimeLeft) {
    // 25 MB of 100 MB read in 5 seconds, as much written: 5 MB/s, 15 s to go.
    std::string s = formatProgress("f", 25000000, 100000000, 25000000, 5.0);
    EXPECT_NE(s.find("25.0%"), std::string::npos) << s;
    EXPECT_NE(s.find("5.0 MB/s"), std::string::npos) << s;
    EXPECT_NE(s.find("0:15 left"), std::string::npos) << s;
    // Decompressing: the share of the compressed input read gives the
    // percentage and the time left, the uncompressed bytes the speed.
    s = formatProgress("f", 1000000, 4000000, 60000000, 3.0);
    EXPECT_NE(s.find("25.0%"), std::string::npos) << s;
    EXPECT_NE(s.find("20.0 MB/s"), std::string::npos) << s;
    EXPECT_NE(s.find("0:09 left"), std::string::npos) << s;
    // Unknown size: no percentage.
    s = formatProgress("f", 3000000, 0, 3000000, 2.0);
    // A total of 0 means the size is not known. The speed is still shown: 3 MB in 2 s is 1.5 MB/s.
    EXPECT_EQ(s.find('%'), std::string::npos) << s;
    EXPECT_NE(s.find("1.5 MB/s"), std::string::npos) << s;
    // Long names are shortened so that the line stays short.
    s = formatProgress(std::string(200, 'n'), 1, 2, 1, 1.0);
    // The name alone has 200 characters, so this holds only if it is cut.
    EXPECT_LT(s.size(), 80u) << s;
}

// In auto mode progress needs both a terminal on stderr and a named output. "--progress" overrides
// both conditions, but "-q" beats it, and "-vv" turns auto progress off even on a terminal.
TEST(ProgressChoice, FollowsTheOptionsTheTerminalAndTheOutput) {
    struct {
        const char *label;
        std::vector<const char *> args;
        bool stderrTty, namedOutput;
        // `immediate` is expected only where progress is forced and really shown; with "--progress
        // -q" both are false.
        bool enabled, immediate;
    } cases[] = {
        {"auto, stderr a terminal, output a file", {}, true, true, true, false},
        {"auto, stderr not a terminal", {}, false, true, false, false},
        {"auto, output on stdout", {"-dc"}, true, false, false, false},
        {"forced, output on stdout", {"--progress"}, false, false, true, true},
        {"forced but quiet", {"--progress", "-q"}, true, true, false, false},
        {"library diagnostics", {"-vv"}, true, true, false, false},
        {"never", {"--no-progress"}, true, true, false, false},
    };
    for (auto &c : cases) {
        ProgressSettings p = progressSettingsFor(parse(c.args), c.stderrTty, c.namedOutput);
        EXPECT_EQ(p.enabled, c.enabled) << c.label;
        EXPECT_EQ(p.immediate, c.immediate) << c.label;
    }
}

TEST(ListLevels, FitTheColumnForEveryMix) {
    // Level l is bit l, so bit 0 stays unused: {1, 9} gives 0x202. levelsText() expects this
    // layout.
    auto bits = [](std::initializer_list<int> levels) {
        unsigned b = 0;
        for (int l : levels) b |= 1u << l;
        return b;
    };
    // Three or more levels in a row are joined by a dash, two are not: 2,3,4 gives "2-4" but 2,3
    // stays "2,3". No levels at all give "-".
    struct {
        unsigned levels;
        const char *text;
    } cases[] = {
        {0, "-"},
        {bits({9}), "9"},
        {bits({1, 9}), "1,9"},
        {bits({1, 2, 9}), "1,2,9"},
        {bits({1, 2, 3}), "1-3"},
        {bits({1, 2, 3, 4, 6, 8, 9}), "1-4,6,8,9"},
        {bits({1, 3, 5, 7, 9}), "1,3,5,7,9"},
        {bits({1, 2, 3, 4, 5, 6, 7, 8, 9}), "1-9"},
        {bits({2, 3, 4, 6, 7, 8}), "2-4,6-8"},
        {bits({2, 3, 5, 6, 8, 9}), "2,3,5,6,8,9"},
    };
    for (auto &c : cases) EXPECT_EQ(levelsText(c.levels), c.text) << c.text;
    // The widest text of all 512 mixes: the -l column is this wide.
    size_t widest = 0;
    // The nine bits of `mix` stand for levels 1 to 9, and the shift moves them to bits 1 to 9; 511
    // becomes 1022, which prints as "1-9".
    for (unsigned mix = 0; mix < 512; ++mix) widest = std::max(widest, levelsText(mix << 1).size());
    // Reached by "2,3,5,6,8,9", six digits and five commas. A change to the text format that
    // alters this figure also affects the list column.
    EXPECT_EQ(widest, 11u);
}

}  // namespace
}  // namespace qx::tool
