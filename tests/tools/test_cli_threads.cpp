// test_cli_threads.cpp - -T: the compressed bytes do not depend on the
// thread count; decompression and testing give the same output, messages
// and exit status on one thread and on several, for good, concatenated,
// cut and damaged input, from a file and from a pipe; threads start only
// for inputs of several blocks; -v names the threads that ran (one for a
// single block), and -T0 takes the count from the CPU affinity mask.
#include "case_label.h"
#include "cli_fixture.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace qxtest {
namespace {

// Runs the tool with `data` arriving on a pipe (so it cannot be read again).
RunResult runWithPipedInput(const std::vector<std::string> &args, const std::string &data) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool(args, fds[0], fileno(out), fileno(err));
    close(fds[0]);
    std::thread writer = feedDescriptor(fds[1], data);
    RunResult r = collectTool(pid, out, err);
    writer.join();
    return r;
}

struct CompressCase {
    const char *label;
    friend void PrintTo(const CompressCase &c, std::ostream *os) { *os << c.label; }
    std::function<std::string()> data;
    const char *levelFlag;
};

class CompressThreads : public CliTest, public ::testing::WithParamInterface<CompressCase> {};

TEST_P(CompressThreads, WriteTheSameBytesForEveryThreadCount) {
    const CompressCase &c = GetParam();
    const std::string original = c.data();
    const std::string in = put("data", original);
    const RunResult one = runTool({"-c", c.levelFlag, "-T1", in});
    ASSERT_EQ(one.exitCode, 0) << one.err;
    for (const char *threads : {"-T2", "-T3", "-T8", "--threads=0"}) {
        RunResult r = runTool({"-c", c.levelFlag, threads, in});
        EXPECT_EQ(r.exitCode, 0) << threads << ": " << r.err;
        EXPECT_TRUE(r.out == one.out) << threads << ": " << r.out.size() << " bytes, not "
                                      << one.out.size();
    }
    // From a pipe, read in whatever pieces it delivers.
    RunResult piped = runWithPipedInput({c.levelFlag, "-T3"}, original);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(piped.out == one.out) << "piped: " << piped.out.size() << " bytes";
    RunResult back = runTool({"-d", "-T4"}, put("data.qx9", one.out));
    EXPECT_TRUE(back.out == original);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CompressThreads,
    ::testing::Values(
        CompressCase{"Empty", [] { return std::string(); }, "-9"},
        CompressCase{"OneBlockText", licenseText, "-9"},
        CompressCase{"RandomFiveBlocks", [] { return randomBytes(450000, 11); }, "-1"},
        // 100 kB blocks and a last block of one byte.
        CompressCase{"OneByteIntoTheNextBlock", [] { return wordSoup(5 * 99981 + 1, 12); },
                     "-1"},
        CompressCase{"RepetitiveManyBlocks", [] { return repetitiveBytes(2500000); }, "-2"},
        CompressCase{"BinaryLevel3", systemBinary, "-3"}),
    labelOf<CompressCase>);

// A multi-block stream of text at level 1 and the streams made from it.
struct Packed {
    std::string text;   // what it decodes to
    std::string multi;  // several blocks
    std::string small;  // one block, another level
    std::string empty;  // no blocks
};

const Packed &packed() {
    static const Packed p = [] {
        Packed q;
        q.text = systemHeaders() + wordSoup(600000, 31) + randomBytes(150000, 32);
        char dir[] = "/tmp/qxpack-threads-XXXXXX";
        if (mkdtemp(dir) == nullptr) throw std::runtime_error("mkdtemp");
        const std::string in = std::string(dir) + "/in";
        writeFile(in, q.text);
        q.multi = runTool({"-c", "-1", "-T1", in}).out;
        writeFile(in, licenseText());
        q.small = runTool({"-c", "-4", "-T1", in}).out;
        q.empty = runTool({"-c", "-T1"}).out;
        std::filesystem::remove_all(dir);
        return q;
    }();
    return p;
}

std::string flipped(std::string s, size_t at, char bits) {
    s[at] ^= bits;
    return s;
}

struct DecodeCase {
    const char *label;
    friend void PrintTo(const DecodeCase &c, std::ostream *os) { *os << c.label; }
    std::function<std::string(const Packed &)> input;
    int exitCode;  // on one thread; the same is expected on four
};

class DecodeThreads : public CliTest, public ::testing::WithParamInterface<DecodeCase> {};

// Output bytes, messages and exit status, one thread against four, for -dc,
// -t and -dcf (which copies what is not compressed), from a regular file and
// from a pipe.
TEST_P(DecodeThreads, GiveTheSameOutputMessagesAndStatus) {
    const DecodeCase &c = GetParam();
    const std::string data = c.input(packed());
    const std::string file = put("in.qx9", data);
    for (const char *mode : {"-dc", "-t", "-dcf"}) {
        const RunResult one = runTool({mode, "-T1", file});
        if (mode != std::string("-dcf")) {
            EXPECT_EQ(one.exitCode, c.exitCode) << mode << ": " << one.err;
        }
        const RunResult four = runTool({mode, "-T4", file});
        EXPECT_EQ(four.exitCode, one.exitCode) << mode;
        EXPECT_EQ(four.err, one.err) << mode;
        EXPECT_TRUE(four.out == one.out) << mode << ": " << four.out.size() << " bytes, not "
                                         << one.out.size();

        const RunResult pipedOne = runWithPipedInput({mode, "-T1"}, data);
        const RunResult pipedFour = runWithPipedInput({mode, "-T4"}, data);
        EXPECT_EQ(pipedOne.exitCode, one.exitCode) << mode << " (pipe)";
        EXPECT_EQ(pipedFour.exitCode, pipedOne.exitCode) << mode << " (pipe)";
        EXPECT_EQ(pipedFour.err, pipedOne.err) << mode << " (pipe)";
        EXPECT_TRUE(pipedFour.out == pipedOne.out) << mode << " (pipe): " << pipedFour.out.size()
                                                   << " bytes, not " << pipedOne.out.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DecodeThreads,
    ::testing::Values(
        DecodeCase{"MultiBlock", [](const Packed &p) { return p.multi; }, 0},
        DecodeCase{"Concatenated",
                   [](const Packed &p) { return p.small + p.multi + p.empty + p.small; }, 0},
        DecodeCase{"OnlyAnEmptyStream", [](const Packed &p) { return p.empty; }, 0},
        DecodeCase{"TrailingText", [](const Packed &p) { return p.multi + "not a stream\n"; }, 2},
        DecodeCase{"TrailingZeros", [](const Packed &p) { return p.multi + std::string(70000, 0); },
                   2},
        DecodeCase{"TrailingPartialSignature", [](const Packed &p) { return p.small + "QX"; }, 2},
        DecodeCase{"SignatureThenJunk", [](const Packed &p) { return p.multi + "QXh9 junk"; }, 1},
        DecodeCase{"SecondStreamCut",
                   [](const Packed &p) { return p.small + p.multi.substr(0, p.multi.size() / 2); },
                   1},
        DecodeCase{"CutInsideAStream",
                   [](const Packed &p) { return p.multi.substr(0, p.multi.size() * 3 / 4); }, 1},
        DecodeCase{"CutInsideTheHeader", [](const Packed &p) { return p.multi.substr(0, 3); }, 1},
        DecodeCase{"DamagedLaterBlock",
                   [](const Packed &p) { return flipped(p.multi, p.multi.size() * 2 / 3, 0x08); },
                   1},
        DecodeCase{"DamagedFirstBlock", [](const Packed &p) { return flipped(p.multi, 40, 0x40); },
                   1},
        DecodeCase{"DamagedInTheSecondStream",
                   [](const Packed &p) {
                       return p.small + flipped(p.multi, p.multi.size() / 2, 0x01);
                   },
                   1},
        DecodeCase{"CombinedCrc",
                   [](const Packed &p) { return flipped(p.multi, p.multi.size() - 3, 0x10); }, 1},
        DecodeCase{"BadLevelDigit",
                   [](const Packed &p) {
                       std::string s = p.multi;
                       s[3] = '0';
                       return s;
                   },
                   1},
        DecodeCase{"NotCompressed", [](const Packed &) { return licenseText(); }, 1},
        DecodeCase{"Empty", [](const Packed &) { return std::string(); }, 1}),
    labelOf<DecodeCase>);

// Tasks of a running process (its threads, itself included).
size_t taskCount(pid_t pid) {
    size_t n = 0;
    for (const auto &entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Runs the tool with stdout a pipe that is read only once it is full, so
// the tool is caught in the middle of its job; returns the number of
// threads it had then.
size_t threadsWhileWriting(const std::vector<std::string> &args, RunResult &r) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    const int capacity = fcntl(fds[0], F_GETPIPE_SZ);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool(args, devnull, fds[1], fileno(err));
    close(devnull);
    close(fds[1]);
    int queued = 0;
    for (int tries = 0; tries < 4000 && queued < capacity; ++tries) {
        usleep(5000);
        if (ioctl(fds[0], FIONREAD, &queued) != 0) break;
    }
    const size_t tasks = queued >= capacity ? taskCount(pid) : 0;
    r.out = readDescriptor(fds[0]);
    close(fds[0]);
    waitTool(pid, r);
    lseek(fileno(err), 0, SEEK_SET);
    r.err = readDescriptor(fileno(err));
    std::fclose(err);
    return tasks;
}

struct StartCase {
    const char *label;
    friend void PrintTo(const StartCase &c, std::ostream *os) { *os << c.label; }
    bool decompress;
    size_t blocks;       // 100 kB blocks of random bytes, at -1
    size_t tasksAtMost;  // the tool's main thread and its workers
    size_t tasksAtLeast;
};

class ThreadStart : public CliTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(ThreadStart, OnlyForInputsOfSeveralBlocks) {
    const StartCase &c = GetParam();
    // Random bytes: the output is as large as the input and fills the pipe.
    const std::string data = randomBytes(c.blocks * 99000, 41);
    std::string file = put("data", data);
    if (c.decompress) {
        RunResult packedRun = runTool({"-c", "-1", "-T1", file});
        ASSERT_EQ(packedRun.exitCode, 0) << packedRun.err;
        file = put("data.qx9", packedRun.out);
    }
    RunResult r;
    const size_t tasks =
        threadsWhileWriting({c.decompress ? "-dc" : "-c", "-1", "-T4", file}, r);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_GT(tasks, 0u) << "the output pipe never filled";
    EXPECT_LE(tasks, c.tasksAtMost);
    EXPECT_GE(tasks, c.tasksAtLeast);
    if (c.decompress) {
        EXPECT_TRUE(r.out == data) << "output size " << r.out.size();
    } else {
        EXPECT_EQ(r.out.substr(0, 4), "QXh1");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ThreadStart,
    ::testing::Values(StartCase{"CompressOneBlock", false, 1, 1, 1},
                      StartCase{"CompressTwelveBlocks", false, 12, 5, 2},
                      StartCase{"DecompressOneBlock", true, 1, 1, 1},
                      StartCase{"DecompressTwelveBlocks", true, 12, 5, 2}),
    labelOf<StartCase>);

TEST_F(CliTest, VerboseNamesTheThreadsThatRanWhichZeroTakesFromTheAffinityMask) {
    const std::string file = put("text.qx9", packed().multi);
    RunResult r = runTool({"-tv", "-T3", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find(", 3 threads"), std::string::npos) << r.err;
    r = runTool({"-tv", "--threads=1", file});
    EXPECT_NE(r.err.find(", 1 thread\n"), std::string::npos) << r.err;
    r = runTool({"-kv", "-1", "-T2", put("plain", packed().text)});
    EXPECT_NE(r.err.find(", 2 threads -- written to"), std::string::npos) << r.err;

    // One block starts no thread: the caller's thread did all of it.
    struct {
        const char *label;
        std::vector<std::string> args;
    } single[] = {
        {"testing", {"-tv", "-T3", put("one.qx9", packed().small)}},
        {"decompressing", {"-dcv", "-T3", path("one.qx9")}},
        {"compressing", {"-kv", "-T2", put("short", "some text\n")}},
    };
    for (auto &c : single) {
        r = runTool(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(", 1 thread"), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(r.err.find("threads"), std::string::npos) << c.label << ": " << r.err;
    }

    // The tool inherits this thread's CPU affinity: two processors.
    cpu_set_t saved, two;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    if (CPU_COUNT(&saved) < 2) GTEST_SKIP() << "fewer than two processors";
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &saved)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
    RunResult all = runTool({"-tv", file});
    RunResult zero = runTool({"-tv", "-T0", file});
    sched_setaffinity(0, sizeof saved, &saved);
    EXPECT_NE(all.err.find(", 2 threads"), std::string::npos) << "default: " << all.err;
    EXPECT_NE(zero.err.find(", 2 threads"), std::string::npos) << "-T0: " << zero.err;
}

TEST_F(CliTest, PipedInputNeedsNoTemporaryDirectoryToPlaceAnError) {
    // The engine names the single-threaded decoder's place of a data error:
    // a piped stream is decoded on every thread asked for, with no copy.
    const std::string damaged = flipped(packed().multi, packed().multi.size() / 2, 0x04);
    const RunResult expected = runWithPipedInput({"-t", "-T1"}, damaged);
    const char *saved = std::getenv("TMPDIR");
    const std::string savedValue = saved != nullptr ? saved : "";
    setenv("TMPDIR", path("missing").c_str(), 1);
    const RunResult good = runWithPipedInput({"-tv", "-T4"}, packed().multi);
    const RunResult bad = runWithPipedInput({"-t", "-T4"}, damaged);
    if (saved != nullptr) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_NE(good.err.find(", 4 threads\n"), std::string::npos) << good.err;
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.err, expected.err);
    EXPECT_NE(bad.err.find("found after reading"), std::string::npos) << bad.err;
}

TEST_F(CliTest, BadThreadCountsAreRefusedBeforeAnythingIsDone) {
    const std::string in = put("file", "data\n");
    for (const char *bad : {"-Tx", "-T-1", "--threads=", "-T1025", "--threads=2k"}) {
        RunResult r = runTool({bad, in});
        EXPECT_EQ(r.exitCode, 1) << bad;
        EXPECT_NE(r.err.find("thread count"), std::string::npos) << bad << ": " << r.err;
        EXPECT_NE(r.err.find("Try 'qxpack --help'"), std::string::npos) << bad;
    }
    RunResult r = runTool({"-T", in});  // the file name is taken as the count
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(names(), std::vector<std::string>{"file"});
}

}  // namespace
}  // namespace qxtest
