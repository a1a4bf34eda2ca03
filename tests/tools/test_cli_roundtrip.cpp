// test_cli_roundtrip.cpp - the tool's data paths end to end: in-place round
// trips at several levels and kinds of data, pipes and -c, files made of
// several streams, trailing garbage, and damaged or foreign input.
#include "case_label.h"
#include "cli_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

// Sends data through the tool and back and compares the bytes, by named files, standard input,
// pipes and joined streams, then does the same with input that is damaged, cut short or never
// compressed. The parameterised suites each pair a case struct with a fixture built on CliTest;
// its label names the test and its other fields give the input and, where it varies, the expected
// result. Most tests use runTool; those that need a special descriptor or input in timed pieces
// use spawnTool and collect the result themselves. Throughout, exit status 2 goes with a warning
// and 1 with an error.
struct RoundTripCase {
    const char *label;
    // GoogleTest finds this by argument-dependent lookup and prints the label in messages;
    // otherwise it would dump the bytes of the struct.
    friend void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.label; }
    // A function and not a string, so the data is made when the test runs and not when the cases
    // are registered.
    std::function<std::string()> data;
    const char *levelFlag;       // e.g. "-1"; nullptr for the default
    char headerDigit;            // level digit expected in the stream header
    const char *decompressFlag;  // "-d" or "-ds"
};

// CliTest supplies the directory and the helpers, WithParamInterface supplies GetParam().
class RoundTrip : public CliTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(RoundTrip, CompressesInPlaceAndRestoresTheOriginal) {
    const RoundTripCase &c = GetParam();
    const std::string original = c.data();
    const std::string in = put("sample", original);

    std::vector<std::string> args;
    // The null default has to be skipped, since a std::string must not be built from a null
    // pointer.
    if (c.levelFlag != nullptr) args.push_back(c.levelFlag);
    args.push_back(in);
    RunResult r = runTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The exact list shows both halves of working in place: the output is there and the input is
    // gone.
    ASSERT_EQ(names(), std::vector<std::string>{"sample.qx9"});
    const std::string packed = readFile(in + ".qx9");
    // Also guards the read of packed[3] below.
    ASSERT_GE(packed.size(), 14u);
    EXPECT_EQ(packed.substr(0, 3), "QXh");
    EXPECT_EQ(packed[3], c.headerDigit);

    r = runTool({c.decompressFlag, in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(names(), std::vector<std::string>{"sample"});
    // Compared inside EXPECT_TRUE so that a failure does not print both files in full.
    EXPECT_TRUE(readFile(in) == original) << "restored file differs";
}

// The expected digit shows how the flags map to levels: --fast must write '1', --best '9', and no
// flag at all '9' as well. The Empty case shows that zero bytes of input still give a stream with
// a header.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RoundTrip,
    ::testing::Values(
        RoundTripCase{"LicenseDefault", licenseText, nullptr, '9', "-d"},
        RoundTripCase{"HeadersLevel1", systemHeaders, "-1", '1', "-d"},
        RoundTripCase{"BinaryLevel5", systemBinary, "-5", '5', "-d"},
        RoundTripCase{"BinaryLowMemory", systemBinary, "--fast", '1', "-ds"},
        RoundTripCase{"RandomLevel9", [] { return randomBytes(300000, 7); }, "--best", '9', "-d"},
        RoundTripCase{"RepetitiveManyBlocks", [] { return repetitiveBytes(2500000); }, "-1", '1',
                      "-d"},
        RoundTripCase{"Empty", [] { return std::string(); }, "-3", '3', "-d"},
        RoundTripCase{"OneByte", [] { return std::string("x"); }, nullptr, '9', "-ds"}),
    labelOf<RoundTripCase>);

TEST_F(CliTest, RepetitiveDataReallyShrinks) {
    const std::string in = put("rep", repetitiveBytes(1000000));
    RunResult r = runTool({"-k", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 1000000 bytes must come out below 20000, at least fifty times smaller. A round trip alone
    // would also pass if the data were merely stored.
    EXPECT_LT(readFile(in + ".qx9").size(), 20000u);
}

TEST_F(CliTest, PipesAndStdout) {
    const std::string text = systemHeaders();
    const std::string in = put("text", text);

    // No operands: standard input to standard output.
    RunResult packed = runTool({}, in);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string viaStdin = put("stdin.qx9", packed.out);
    RunResult back = runTool({"-d"}, viaStdin);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == text);

    // "-" as an operand, and -c on a named file (which keeps the file).
    back = runTool({"-d", "-"}, viaStdin);
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == text);
    RunResult c = runTool({"-c", in});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    EXPECT_TRUE(readFile(in) == text) << "-c must keep the input";
    const std::string named = put("named.qx9", c.out);
    back = runTool({"-dc", named});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == text);
    EXPECT_TRUE(std::filesystem::exists(named)) << "-dc must keep the input";

    // A relative name that starts with a dash, after "--".
    put("-dash", "dash file\n");
    // The third argument is the directory the tool runs in, so that the bare name is found there.
    // Without "--" the name would be read as a group of options starting with -d.
    c = runTool({"-c", "--", "-dash"}, "/dev/null", dir_);
    ASSERT_EQ(c.exitCode, 0) << c.err;
    back = runTool({"-d"}, put("dash.qx9", c.out));
    EXPECT_EQ(back.out, "dash file\n");

    // -c with several files writes one stream per file, back to back.
    const std::string second = put("second", licenseText());
    // The expected text below is in the order of the operands.
    c = runTool({"-c", in, second});
    ASSERT_EQ(c.exitCode, 0) << c.err;
    back = runTool({"-d"}, put("both.qx9", c.out));
    ASSERT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == text + licenseText());
}

TEST_F(CliTest, WriteErrorsAreReported) {
    // On Linux each write to /dev/full fails for lack of space; where the device is absent there
    // is nothing to test with.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string in = put("text", licenseText());
    for (const char *mode : {"-c", "-dc"}) {
        std::string file = in;
        // The second character tells "-dc" from "-c". Decompression needs a valid stream to read,
        // so one is made first; otherwise the run would fail on its input and never reach the
        // write.
        if (mode[1] == 'd') {
            RunResult packed = runTool({"-c", in});
            file = put("text.qx9", packed.out);
        }
        int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        FILE *err = std::tmpfile();
        RunResult r;
        // The tool gets /dev/full itself as standard output, so the failure happens in its own
        // writes.
        waitTool(spawnTool({mode, file}, devnull, full, fileno(err)), r);
        // The child left the shared file offset at the end of its message, so go back before
        // reading.
        lseek(fileno(err), 0, SEEK_SET);
        r.err = readDescriptor(fileno(err));
        std::fclose(err);
        close(full);
        close(devnull);
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_NE(r.err.find("write error: No space left on device"), std::string::npos)
            << mode << ": " << r.err;
        // A failed write must not cost the user the input.
        EXPECT_TRUE(std::filesystem::exists(file)) << mode;
    }
}

TEST_F(CliTest, ConcatenatedStreamsDecompressToTheConcatenation) {
    const std::string a = licenseText(), b = randomBytes(150000, 3), c = systemHeaders();
    std::vector<std::string> streams;
    // Pointers keep the initializer list from copying the three large strings.
    for (const std::string *part : {&a, &b, &c}) {
        RunResult r = runTool({"-c", "-2", put("part", *part)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        streams.push_back(r.out);
    }
    RunResult empty = runTool({"-c"}, "/dev/null");  // an empty stream in the middle
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    // The empty stream is second, so the tool has to go on to the next stream after one that
    // yields no bytes.
    const std::string joined = streams[0] + empty.out + streams[1] + streams[2];
    const std::string multi = put("multi.qx9", joined);

    // -t goes first because it keeps the file, while -d replaces it with the output.
    RunResult t = runTool({"-t", multi});
    EXPECT_EQ(t.exitCode, 0) << t.err;
    RunResult r = runTool({"-d", multi});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path("multi")) == a + b + c);
}

TEST_F(CliTest, StreamBoundaryInsideASignatureSplitAcrossReads) {
    // Standard input is a pipe fed in pieces with pauses, so the tool's
    // reads end in the middle of the second stream's signature.
    const std::string a = licenseText(), b = systemHeaders();
    RunResult pa = runTool({"-c", put("a", a)});
    RunResult pb = runTool({"-c", "-4", put("b", b)});
    ASSERT_EQ(pa.exitCode, 0);
    ASSERT_EQ(pb.exitCode, 0);
    // The first piece ends exactly between the streams. The signature "QXh" of the second is then
    // cut into "QX" and "h", with the level digit and the rest in the last piece.
    const std::vector<std::string> pieces = {pa.out, pb.out.substr(0, 2), pb.out.substr(2, 1),
                                             pb.out.substr(3)};
    int fds[2];
    // O_CLOEXEC matters here: if the tool inherited the write end, its own copy would keep the
    // pipe open and it would wait for the end of input forever.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool({"-d"}, fds[0], fileno(out), fileno(err));
    // Leaves the tool as the only reader, so that if it exits early the writer's next write fails
    // and does not block on a full pipe.
    close(fds[0]);
    // Writing is done in a thread so that the pauses between pieces run while this one waits for
    // the tool.
    std::thread writer = feedPieces(fds[1], pieces, std::chrono::milliseconds(150));
    const RunResult r = collectTool(pid, out, err);
    // Must be reached on every path, as destroying a thread that is still joinable ends the whole
    // program. For this reason no ASSERT_ may stand between its creation and this line.
    writer.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == a + b) << "output size " << r.out.size();
}

struct GarbageCase {
    const char *label;
    friend void PrintTo(const GarbageCase &c, std::ostream *os) { *os << c.label; }
    // A std::string, because the Zeros case has 4096 NUL bytes and a C string would end at the
    // first.
    std::string tail;
    int exitCode;
    const char *message;
};

class TrailingData : public CliTest, public ::testing::WithParamInterface<GarbageCase> {};

// The same file goes through -t, -dc and -d in that order. The original "text" is removed before
// the last run, since that is the name the output gets and its presence afterwards is what is
// checked.
TEST_P(TrailingData, IsWarnedAboutOrRejected) {
    const GarbageCase &g = GetParam();
    const std::string text = licenseText();
    RunResult packed = runTool({"-c", put("text", text)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string file = put("text.qx9", packed.out + g.tail);

    RunResult t = runTool({"-t", file});
    EXPECT_EQ(t.exitCode, g.exitCode) << t.err;
    EXPECT_NE(t.err.find(g.message), std::string::npos) << t.err;
    EXPECT_NE(t.err.find(file), std::string::npos) << t.err;

    RunResult d = runTool({"-dc", file});
    EXPECT_EQ(d.exitCode, g.exitCode) << d.err;
    // The data before the garbage comes out complete in every case.
    EXPECT_TRUE(d.out == text) << "output size " << d.out.size();

    // In place: the output is kept only after a warning, and the input,
    // whose last bytes are in no output, stays in every case.
    std::filesystem::remove(path("text"));
    d = runTool({"-d", file});
    EXPECT_EQ(d.exitCode, g.exitCode) << d.err;
    EXPECT_TRUE(readFile(file) == packed.out + g.tail);
    // One comparison covers both outcomes: the output must exist after a warning (2) and must not
    // after an error (1).
    EXPECT_EQ(std::filesystem::exists(path("text")), g.exitCode == 2);
    if (g.exitCode == 2) {
        EXPECT_TRUE(readFile(path("text")) == text);
        EXPECT_NE(d.err.find("input kept"), std::string::npos) << d.err;
    }
}

// The cases mark where garbage turns into a broken stream. "QX" is only part of a signature and
// draws a warning, but "QXh9" is a signature with a valid level digit, so what follows must be a
// stream: with nothing after it the file ends too early, with junk after it the data is corrupt.
INSTANTIATE_TEST_SUITE_P(
    Tails, TrailingData,
    ::testing::Values(GarbageCase{"Text", "garbage after the stream\n", 2, "trailing garbage"},
                      GarbageCase{"Zeros", std::string(4096, '\0'), 2, "trailing garbage"},
                      GarbageCase{"PartialSignature", "QX", 2, "trailing garbage"},
                      GarbageCase{"SignatureThenJunk", "QXh9 not really a stream", 1,
                                  "data integrity error"},
                      GarbageCase{"TruncatedSecondStream", "QXh9", 1, "unexpected end of file"}),
    labelOf<GarbageCase>);

// -dcf, as zcat -f: what is not compressed comes out as it is.
struct PassThroughCase {
    const char *label;
    friend void PrintTo(const PassThroughCase &c, std::ostream *os) { *os << c.label; }
    std::function<std::string()> data;
};

class PassThrough : public CliTest, public ::testing::WithParamInterface<PassThroughCase> {};

TEST_P(PassThrough, CopiesDataThatIsNotCompressed) {
    const std::string data = GetParam().data();
    const std::string file = put("plain", data);
    // A named file and standard input must behave alike.
    for (bool viaStdin : {false, true}) {
        RunResult r = viaStdin ? runTool({"-dcf"}, file) : runTool({"-dcf", file});
        EXPECT_EQ(r.exitCode, 0) << r.err << (viaStdin ? " (stdin)" : "");
        EXPECT_TRUE(r.out == data) << "output size " << r.out.size() << " of " << data.size()
                                   << (viaStdin ? " (stdin)" : "");
        EXPECT_EQ(r.err, "");
    }
    // Without -f it is refused, and in place nothing is copied.
    EXPECT_EQ(runTool({"-dc", file}).exitCode, 1);
    EXPECT_EQ(runTool({"-df", file}).exitCode, 1);
    EXPECT_EQ(names(), std::vector<std::string>{"plain"});
}

// The short cases agree with a stream header for one, three and three bytes before they end or go
// wrong. Bytes looked at to decide this must still reach the output, as "QXh0 data" has to come
// out with its first four bytes.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PassThrough,
    ::testing::Values(PassThroughCase{"Text", licenseText},
                      PassThroughCase{"Binary", systemBinary},
                      PassThroughCase{"Empty", [] { return std::string(); }},
                      PassThroughCase{"OneByte", [] { return std::string("Q"); }},
                      PassThroughCase{"SignatureStart", [] { return std::string("QXh"); }},
                      PassThroughCase{"BadLevelDigit", [] { return std::string("QXh0 data"); }}),
    labelOf<PassThroughCase>);

TEST_F(CliTest, PassThroughStillDecompressesAndKeepsBytesOfSeparateReads) {
    const std::string text = systemHeaders();
    RunResult packed = runTool({"-c", put("text", text)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    RunResult r = runTool({"-dcf", put("text.qx9", packed.out)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == text);
    // A stream fed one byte at a time through a pipe: the first bytes
    // arrive in separate reads and must still all be copied.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool({"-dcf"}, fds[0], fileno(out), fileno(err));
    close(fds[0]);
    // The first two bytes match the signature and the third does not, so the tool must hold "QX"
    // from earlier reads and then copy it. If it dropped them, the output would start with "z".
    const std::string plain = "QXz plain text\n";
    std::vector<std::string> bytes;
    // Makes strings of one character each: 15 pieces, about 0.3 seconds of feeding at 20 ms
    // apiece.
    for (char c : plain) bytes.emplace_back(1, c);
    std::thread writer = feedPieces(fds[1], bytes, std::chrono::milliseconds(20));
    r = collectTool(pid, out, err);
    writer.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, plain);
}

TEST_F(CliTest, PassThroughReportsACompressedStreamCutShort) {
    // Larger than the tool's 1 MiB read buffer: nothing of it may be taken
    // for uncompressed data.
    const std::string data = randomBytes(3u << 20, 8);
    RunResult packed = runTool({"-c", "-1", put("data", data)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // Four bytes keep just the signature and the level digit, so nothing can be decoded; 2 MiB
    // ends well inside the data, past the first full buffer.
    for (size_t keep : {size_t{4}, size_t{2} << 20}) {
        RunResult r = runTool({"-dcf", put("cut.qx9", packed.out.substr(0, keep))});
        EXPECT_EQ(r.exitCode, 1) << keep;
        EXPECT_NE(r.err.find("unexpected end of file"), std::string::npos) << keep << r.err;
        // Tests that the output is a prefix of the data. An empty output passes too, which the
        // 4-byte cut relies on.
        EXPECT_TRUE(data.compare(0, r.out.size(), r.out) == 0) << "only decoded bytes come out";
    }
}

struct DamageCase {
    const char *label;
    friend void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.label; }
    // Takes a good stream and returns the contents of the bad file. A case may ignore its argument
    // and return something unrelated.
    std::function<std::string(const std::string &packed)> damage;
    const char *message;
};

class DamagedInput : public CliTest, public ::testing::WithParamInterface<DamageCase> {};

// Tests the damaged file with -t, then decompresses it in place, and wants the same message from
// both. "orig" is removed early so that the final list of names can be exact.
TEST_P(DamagedInput, FailsAndLeavesTheInputAlone) {
    const DamageCase &c = GetParam();
    RunResult packed = runTool({"-c", "-1", put("orig", systemHeaders() + systemBinary())});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::filesystem::remove(path("orig"));
    const std::string bad = c.damage(packed.out);
    const std::string file = put("bad.qx9", bad);

    RunResult t = runTool({"-t", file});
    EXPECT_EQ(t.exitCode, 1);
    EXPECT_NE(t.err.find(file), std::string::npos) << t.err;
    EXPECT_NE(t.err.find(c.message), std::string::npos) << t.err;
    // Even the test mode's failure leaves standard output empty; the message belongs on standard
    // error.
    EXPECT_EQ(t.out, "");

    RunResult d = runTool({"-d", file});
    EXPECT_EQ(d.exitCode, 1);
    EXPECT_NE(d.err.find(c.message), std::string::npos) << d.err;
    // No output and no temporary file remain; the input is untouched.
    EXPECT_EQ(names(), std::vector<std::string>{"bad.qx9"});
    // Compared by content, since the name alone would not show a rewritten file.
    EXPECT_TRUE(readFile(file) == bad);
}

// The messages follow how far the tool gets. A start that is no valid header, an empty file
// included, is "not a qxpack stream"; a valid start that stops early is an unexpected end; a
// complete one with wrong bits is an integrity error.
INSTANTIATE_TEST_SUITE_P(
    Faults, DamagedInput,
    ::testing::Values(
        DamageCase{"FlippedByte",
                   [](const std::string &p) {
                       std::string s = p;
                       // XOR with a nonzero mask is certain to change the byte, whatever its
                       // value, and keeps the length, so this cannot be mistaken for truncation.
                       s[s.size() / 2] ^= 0x10;
                       return s;
                   },
                   "data integrity error"},
        DamageCase{"StoredCombinedCrc",
                   [](const std::string &p) {
                       std::string s = p;
                       // A single bit near the very end, so the data before it is intact and the
                       // fault shows only when the end of the stream is checked.
                       s[s.size() - 2] ^= 0x01;  // inside the trailer's CRC
                       return s;
                   },
                   "data integrity error"},
        DamageCase{"Truncated", [](const std::string &p) { return p.substr(0, p.size() * 2 / 3); },
                   "unexpected end of file"},
        DamageCase{"NotCompressed", [](const std::string &) { return licenseText(); },
                   "not a qxpack stream"},
        DamageCase{"Empty", [](const std::string &) { return std::string(); },
                   "not a qxpack stream"},
        DamageCase{"BadLevelDigit",
                   [](const std::string &p) {
                       std::string s = p;
                       // Index 3 follows the three signature bytes. The rest of the stream stays
                       // valid, so only the digit can cause the refusal.
                       s[3] = '0';
                       return s;
                   },
                   "not a qxpack stream"}),
    labelOf<DamageCase>);

}  // namespace
}  // namespace qxtest
