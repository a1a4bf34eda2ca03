// test_cli_files.cpp - what the tool does to the file system: existing
// targets, -k, several operands with a bad one among them, permission and
// timestamp transfer, links and special files, an output that is the
// input, output names, and interruption by a signal mid-file.
#include "cli_fixture.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, ExistingTargetIsRefusedWithoutForce) {
    const std::string text = licenseText();
    const std::string in = put("doc", text);
    put("doc.qx9", "precious");

    RunResult r = runTool({in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(in + ".qx9"), "precious");
    EXPECT_TRUE(readFile(in) == text);
    EXPECT_EQ(names(), (std::vector<std::string>{"doc", "doc.qx9"}));

    r = runTool({"-f", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"doc.qx9"});
    RunResult back = runTool({"-dc", in + ".qx9"});
    EXPECT_TRUE(back.out == text);

    // Decompression refuses an existing target in the same way.
    put("doc", "also precious");
    r = runTool({"-d", in + ".qx9"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(readFile(in), "also precious");
}

TEST_F(CliTest, ForcedOutputReplacesASymlinkInsteadOfWritingThroughIt) {
    const std::string victim = put("victim", "must stay as it is");
    const std::string in = put("data", systemHeaders());
    fs::create_symlink(victim, path("data.qx9"));

    RunResult r = runTool({in});
    EXPECT_EQ(r.exitCode, 1) << "a dangling or live link at the target also counts as existing";
    EXPECT_TRUE(fs::is_symlink(path("data.qx9")));

    r = runTool({"-f", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(path("data.qx9")));
    EXPECT_EQ(readFile(victim), "must stay as it is");
    EXPECT_EQ(readFile(path("data.qx9")).substr(0, 3), "QXh");
}

TEST_F(CliTest, KeepAndVerbose) {
    const std::string text = licenseText();
    const std::string in = put("lic", text);
    RunResult r = runTool({"-v", "-k", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
    EXPECT_TRUE(readFile(in) == text);
    // -v names the file, the sizes and the output.
    EXPECT_NE(r.err.find(in + ": " + std::to_string(text.size()) + " -> "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("written to " + in + ".qx9"), std::string::npos) << r.err;

    fs::remove(in);
    r = runTool({"-dkv", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
    EXPECT_TRUE(readFile(in) == text);

    r = runTool({"-tv", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("OK"), std::string::npos) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
}

TEST_F(CliTest, OneBadFileDoesNotStopTheOthers) {
    const std::string a = licenseText(), b = systemHeaders();
    for (auto [name, data] : {std::pair{"a", a}, std::pair{"b", b}}) {
        RunResult r = runTool({put(name, data)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    put("bad.qx9", "this is not compressed at all");

    RunResult r = runTool({"-d", path("a.qx9"), path("bad.qx9"), path("missing.qx9"),
                           path("b.qx9")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(path("bad.qx9") + ": not a qxpack stream"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path("missing.qx9")), std::string::npos) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "bad.qx9"}));
    EXPECT_TRUE(readFile(path("a")) == a);
    EXPECT_TRUE(readFile(path("b")) == b);
}

TEST_F(CliTest, PermissionsAndTimestampsAreCarriedOver) {
    const std::string in = put("meta", systemHeaders());
    ASSERT_EQ(chmod(in.c_str(), 0640), 0);
    // An old access time and a modification time with nanoseconds.
    struct timespec times[2] = {{981173106, 0}, {981173107, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, in.c_str(), times, 0), 0);

    auto check = [&](const std::string &file, mode_t mode) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 07777, mode) << file;
        EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec) << file;
        EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec) << file;
        EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec) << file;
    };
    RunResult r = runTool({in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    check(in + ".qx9", 0640);

    ASSERT_EQ(chmod((in + ".qx9").c_str(), 0604), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (in + ".qx9").c_str(), times, 0), 0);
    r = runTool({"-d", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    check(in, 0604);
}

struct SkipCase {
    const char *label;
    std::function<void(const std::string &dir)> make;  // creates "item" in dir
    const char *message;
};

class SkippedInput : public CliTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkippedInput, IsLeftAloneWithAWarning) {
    const SkipCase &c = GetParam();
    put("target", licenseText());
    c.make(dir_);
    const std::vector<std::string> before = names();

    RunResult r = runTool({path("item")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(path("item") + ": " + c.message), std::string::npos) << r.err;
    EXPECT_EQ(names(), before);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SkippedInput,
    ::testing::Values(
        SkipCase{"Symlink", [](const std::string &d) { fs::create_symlink(d + "/target", d + "/item"); },
                 "is a symbolic link"},
        SkipCase{"Directory", [](const std::string &d) { fs::create_directory(d + "/item"); },
                 "is a directory"},
        SkipCase{"Fifo", [](const std::string &d) { ASSERT_EQ(mkfifo((d + "/item").c_str(), 0600), 0); },
                 "is not a regular file"}),
    [](const ::testing::TestParamInfo<SkipCase> &param_info) { return param_info.param.label; });

TEST_F(CliTest, ForceCompressesThroughASymlinkAndRemovesOnlyTheLink) {
    const std::string text = licenseText();
    const std::string target = put("target", text);
    fs::create_symlink(target, path("link"));
    RunResult r = runTool({"-f", path("link")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"link.qx9", "target"}));
    EXPECT_TRUE(readFile(target) == text);
    EXPECT_TRUE(runTool({"-dc", path("link.qx9")}).out == text);
}

TEST_F(CliTest, OutputThatIsTheInputItselfIsRefusedEvenWithForce) {
    RunResult packed = runTool({"-c", put("x", licenseText())});
    ASSERT_EQ(packed.exitCode, 0);
    fs::remove(path("x"));
    const std::string in = put("x.qx9", packed.out);
    fs::create_hard_link(in, path("x"));  // "x" is the very same file

    RunResult r = runTool({"-d", "-f", in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(in) == packed.out);
    EXPECT_EQ(names(), (std::vector<std::string>{"x", "x.qx9"}));

    // Standard output appending to the input: refused instead of reading
    // its own output without end.
    for (const char *mode : {"-dc", "-c"}) {
        int same = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        RunResult s;
        EXPECT_TRUE(waitToolFor(spawnTool({mode, in}, devnull, same, devnull), s, 20))
            << mode << ": still running after 20 s";
        close(same);
        close(devnull);
        EXPECT_EQ(s.exitCode, 1) << mode;
        EXPECT_TRUE(readFile(in) == packed.out) << mode;
    }
}

TEST_F(CliTest, OutputNames) {
    // Decompressing a name without the suffix writes NAME.out and says so.
    RunResult packed = runTool({"-c", put("plain", "some text\n")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string odd = put("archive.bin", packed.out);
    RunResult r = runTool({"-d", odd});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("writing to " + odd + ".out"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(odd + ".out"), "some text\n");
    EXPECT_FALSE(fs::exists(odd));

    // Compressing a file that already has the suffix is skipped with a warning.
    const std::string already = put("again.qx9", packed.out);
    r = runTool({already});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("already has the .qx9 suffix"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(already + ".qx9"));
    // -q hides the warning but not the status.
    r = runTool({"-q", already});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "");
}

// Waits until a temporary output file (".NAME.qx9.XXXXXX" or ".NAME.XXXXXX")
// appears in `dir`; false after `limit`.
bool waitForTempFile(const std::string &dir, const std::string &prefix,
                     std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string &n : listDir(dir)) {
            if (n.rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

class Interrupted : public CliTest, public ::testing::WithParamInterface<int> {};

TEST_P(Interrupted, CompressionLeavesTheInputAndNoPartialOutput) {
    const int sig = GetParam();
    // Large enough that compression is still running when the signal comes.
    const std::string big = wordSoup(40u << 20, 11);
    const std::string in = put("big", big);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    pid_t pid = spawnTool({"-9", in}, devnull, devnull, devnull);
    close(devnull);
    bool started = waitForTempFile(dir_, ".big.qx9.", std::chrono::seconds(20));
    kill(pid, sig);
    RunResult r;
    waitTool(pid, r);
    ASSERT_TRUE(started) << "no temporary output file appeared";
    ASSERT_EQ(r.termSignal, sig) << "the tool ended before the signal (exit " << r.exitCode << ")";
    EXPECT_EQ(names(), std::vector<std::string>{"big"});
    EXPECT_TRUE(readFile(in) == big) << "the input changed";
}

TEST_P(Interrupted, DecompressionFromAStalledPipeLeavesNothingBehind) {
    const int sig = GetParam();
    RunResult packed = runTool({"-c", put("src", systemHeaders())});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    fs::remove(path("src"));
    // A FIFO that receives half a stream and then stalls: the tool is
    // deterministically mid-file when the signal arrives.
    const std::string fifo = path("feed.qx9");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = spawnTool({"-d", "-f", fifo}, devnull, devnull, devnull);
    close(devnull);
    int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    ASSERT_EQ(write(w, packed.out.data(), packed.out.size() / 2),
              static_cast<ssize_t>(packed.out.size() / 2));
    bool started = waitForTempFile(dir_, ".feed.", std::chrono::seconds(20));
    kill(pid, sig);
    RunResult r;
    waitTool(pid, r);
    close(w);
    ASSERT_TRUE(started) << "no temporary output file appeared";
    EXPECT_EQ(r.termSignal, sig);
    EXPECT_EQ(names(), std::vector<std::string>{"feed.qx9"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &param_info) {
                             return std::string(param_info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace qxtest
