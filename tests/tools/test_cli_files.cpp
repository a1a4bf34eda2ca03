// test_cli_files.cpp - what the tool does to the file system: existing
// targets, -k, several operands with a bad one among them, permission and
// timestamp transfer, links and special files, an output that is the
// input, output names, and interruption by a signal mid-file.
#include "case_label.h"
#include "cli_fixture.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, ExistingTargetIsRefusedWithoutForce) {
    const std::string text = licenseText();
    const std::string in = put("doc", text);
    put("doc.qx9", "precious");

    // Status 1 marks a refused or failed file. The input must survive along with the target, since
    // removing it is right only after its output has been written.
    RunResult r = runTool({in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(in + ".qx9"), "precious");
    // Comparing inside EXPECT_TRUE keeps gtest from printing both complete files when they differ.
    EXPECT_TRUE(readFile(in) == text);
    EXPECT_EQ(names(), (std::vector<std::string>{"doc", "doc.qx9"}));

    r = runTool({"-f", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A successful run removes its input, so the compressed file is all that remains, and the
    // round trip below is what proves the text was not lost.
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
    // The link points at a file that exists, so a tool that simply opened the target for writing
    // would overwrite "victim" through it.
    fs::create_symlink(victim, path("data.qx9"));

    RunResult r = runTool({in});
    EXPECT_EQ(r.exitCode, 1) << "a dangling or live link at the target also counts as existing";
    EXPECT_TRUE(fs::is_symlink(path("data.qx9")));

    r = runTool({"-f", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(path("data.qx9")));
    EXPECT_EQ(readFile(victim), "must stay as it is");
    // The first three bytes of the stream header; the fourth is the level digit, which this check
    // leaves open.
    EXPECT_EQ(readFile(path("data.qx9")).substr(0, 3), "QXh");
}

TEST_F(CliTest, KeepAndVerbose) {
    const std::string text = licenseText();
    const std::string in = put("lic", text);
    RunResult r = runTool({"-v", "-k", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
    EXPECT_TRUE(readFile(in) == text);
    // -v names the file, the sizes and the output; every direction gives
    // the sizes in the same order, compressed first, and the same ratio.
    const std::string packedSize = std::to_string(fs::file_size(in + ".qx9"));
    const std::string sizes = "compressed " + packedSize + ", uncompressed " +
                              std::to_string(text.size()) + " bytes (";
    EXPECT_NE(r.err.find(in + ": " + sizes), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("written to " + in + ".qx9"), std::string::npos) << r.err;
    // Takes the six characters after the opening parenthesis, in a shape such as 25.31%, and
    // checks that the last is the percent sign. The runs with -d and -t below must print this same
    // text.
    const std::string ratio = r.err.substr(r.err.find(sizes) + sizes.size(), 6);
    EXPECT_EQ(ratio.back(), '%') << r.err;

    // Frees the target name, because decompression without -f would refuse an existing "lic". With
    // -k the compressed file then stays beside the restored one.
    fs::remove(in);
    r = runTool({"-dkv", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
    EXPECT_TRUE(readFile(in) == text);
    EXPECT_NE(r.err.find(in + ".qx9: " + sizes + ratio + ")"), std::string::npos) << r.err;

    r = runTool({"-tv", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("OK, " + sizes + ratio + ")"), std::string::npos) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"lic", "lic.qx9"}));
}

TEST_F(CliTest, OneBadFileDoesNotStopTheOthers) {
    const std::string a = licenseText(), b = systemHeaders();
    // Each run replaces the plain file by its compressed form, so the directory holds a.qx9 and
    // b.qx9 afterwards, and decompression finds the names "a" and "b" free.
    for (auto [name, data] : {std::pair{"a", a}, std::pair{"b", b}}) {
        RunResult r = runTool({put(name, data)});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    put("bad.qx9", "this is not compressed at all");

    // The two bad operands stand between the good ones, so "b" can appear only if the tool carries
    // on after both kinds of failure: a file with wrong content and a file that does not exist.
    RunResult r = runTool({"-d", path("a.qx9"), path("bad.qx9"), path("missing.qx9"),
                           path("b.qx9")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(path("bad.qx9") + ": not a qxpack stream"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(path("missing.qx9")), std::string::npos) << r.err;
    // The good inputs are gone because they were decompressed; the bad one stays, and no partial
    // "bad" is left beside it.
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

    // Compares a file with the given mode and with the times set above. The ASSERT inside returns
    // from the lambda alone, so the test itself goes on after a failed stat.
    auto check = [&](const std::string &file, mode_t mode) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        // The mask drops the file type bits from st_mode and keeps the permission, setuid, setgid
        // and sticky bits.
        EXPECT_EQ(st.st_mode & 07777, mode) << file;
        EXPECT_EQ(st.st_mtim.tv_sec, times[1].tv_sec) << file;
        EXPECT_EQ(st.st_mtim.tv_nsec, times[1].tv_nsec) << file;
        // Reading the input can advance its own access time, so the tool has to carry over the
        // value from before it read the data. Only whole seconds are compared here.
        EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec) << file;
    };
    RunResult r = runTool({in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    check(in + ".qx9", 0640);

    // A mode different from the first one shows that decompression takes it from the compressed
    // file. Setting the times again keeps this half independent of whether compression carried
    // them over.
    ASSERT_EQ(chmod((in + ".qx9").c_str(), 0604), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (in + ".qx9").c_str(), times, 0), 0);
    r = runTool({"-d", in + ".qx9"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    check(in, 0604);
}

struct SkipCase {
    const char *label;
    friend void PrintTo(const SkipCase &c, std::ostream *os) { *os << c.label; }
    std::function<void(const std::string &dir)> make;  // creates "item" in dir
    // Expected in the error output straight after the operand's path and a colon.
    const char *message;
};

class SkippedInput : public CliTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkippedInput, IsLeftAloneWithAWarning) {
    const SkipCase &c = GetParam();
    // Gives the symbolic link case a live file to point at; in the other cases it is a bystander
    // that must stay untouched.
    put("target", licenseText());
    c.make(dir_);
    // Taken after make, so the list includes "item". An equal list after the run shows both that
    // "item" was not removed and that no output file was added.
    const std::vector<std::string> before = names();

    RunResult r = runTool({path("item")});
    // Status 2 stands for a warning, here a skipped operand, as opposed to 1 for an error such as
    // an existing target.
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
    labelOf<SkipCase>);

TEST_F(CliTest, ForceReadsAFifoButNeverRemovesIt) {
    const std::string text = licenseText();
    const std::string fifo = path("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writer needs a thread of its
    // own while runTool waits for the tool.
    std::thread writer = feedFifo(fifo, text);
    RunResult r = runTool({"-f", fifo});
    writer.join();
    // The output is complete, as the last check shows; the status is 2 because the input could not
    // be removed as usual.
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(fifo + ": is not a regular file -- not removed"), std::string::npos)
        << r.err;
    struct stat st;
    // lstat examines the name itself without following a link, so the check below would also
    // notice a FIFO that had been replaced by something else.
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0) << "the FIFO was removed";
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_TRUE(runTool({"-dc", fifo + ".qx9"}).out == text);
}

TEST_F(CliTest, ForceReadsACharacterDeviceButNeverRemovesIt) {
    // A node for the null device: reading it gives an empty stream.
    const std::string node = path("null");
    // Creating a device node usually needs privileges, so an ordinary user's run skips the test
    // instead of failing it.
    if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    RunResult r = runTool({"-f", node});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("not removed"), std::string::npos) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(node.c_str(), &st), 0) << "the device node was removed";
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    RunResult back = runTool({"-dc", node + ".qx9"});
    // Empty input must still produce a well-formed stream: status 0 shows that it decodes without
    // even a warning.
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_EQ(back.out, "");
}

// The shell's <(cmd) and /dev/stdin: with -c or -t nothing is removed, so
// FIFOs, links and character devices are read.
struct StreamInputCase {
    const char *label;
    friend void PrintTo(const StreamInputCase &c, std::ostream *os) { *os << c.label; }
    // The first flag also selects which output comparison the test makes, so the mode has to come
    // first.
    std::vector<std::string> flags;
    bool compressedFeed;  // feed the compressed form of the text
    bool throughLink;     // name the FIFO through a symbolic link
};

class StreamInput : public CliTest, public ::testing::WithParamInterface<StreamInputCase> {};

TEST_P(StreamInput, IsReadWithStdoutOrTest) {
    const StreamInputCase &c = GetParam();
    const std::string text = systemHeaders();
    // Serves twice: as the feed for the decompressing cases and as the expected output of the
    // compressing one, which requires a FIFO and a regular file with equal content to give
    // identical streams.
    RunResult packed = runTool({"-c", put("text", text)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string operand = fifo;
    if (c.throughLink) {
        operand = path("link");
        fs::create_symlink(fifo, operand);
    }
    std::vector<std::string> args = c.flags;
    args.push_back(operand);
    std::thread writer = feedFifo(fifo, c.compressedFeed ? packed.out : text);
    RunResult r = runTool(args);
    writer.join();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // With -t there is no output to compare, so that case rests on the exit status and the empty
    // error output above.
    if (c.flags[0] == "-c") {
        EXPECT_TRUE(r.out == packed.out) << "output size " << r.out.size();
    } else if (c.flags[0] == "-dc") {
        EXPECT_TRUE(r.out == text) << "output size " << r.out.size();
    }
    // symlink_status does not follow links, so in the link case this checks that the link itself
    // is still there, not merely the FIFO behind it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(operand)));
}

// The two flags at the end of each case are compressedFeed and throughLink; the compressing case
// is the one fed with plain text.
INSTANTIATE_TEST_SUITE_P(
    Idioms, StreamInput,
    ::testing::Values(StreamInputCase{"CompressAFifo", {"-c"}, false, false},
                      StreamInputCase{"DecompressAFifo", {"-dc"}, true, false},
                      StreamInputCase{"DecompressThroughALink", {"-dc"}, true, true},
                      StreamInputCase{"TestAFifo", {"-t"}, true, false}),
    labelOf<StreamInputCase>);

TEST_F(CliTest, DevStdinIsReadWithStdout) {
    // "cat x.qx9 | qxpack -dc /dev/stdin": a link to the pipe.
    if (!fs::exists("/dev/stdin")) GTEST_SKIP() << "no /dev/stdin";
    const std::string text = licenseText();
    RunResult packed = runTool({"-c", put("text", text)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    int fds[2];
    // O_CLOEXEC keeps the write end from leaking into the tool, which would otherwise hold its own
    // input open and never see it end.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool({"-dc", "/dev/stdin"}, fds[0], fileno(out), fileno(err));
    // With the parent's copy of the read end closed, a tool that exits early makes the writer's
    // next write fail instead of leaving it blocked on a full pipe.
    close(fds[0]);
    // A pipe holds a limited amount, so the feed must run while the tool is reading; writing
    // everything first from this thread could block for good.
    std::thread writer = feedDescriptor(fds[1], packed.out);
    RunResult r = collectTool(pid, out, err);
    writer.join();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out == text) << "output size " << r.out.size();
}

TEST_F(CliTest, ClosedStdoutAndStderrAreNotTakenOverByFiles) {
    // "qxpack -vv z >&- 2>&-": the files the tool opens would get
    // descriptors 1 and 2, and messages would land in the output file.
    const std::string text = systemHeaders();
    const std::string in = put("z", text);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    RunResult r;
    // The two -1 arguments start the tool with descriptors 1 and 2 closed. Nothing it prints can
    // be captured, so the checks rely on the exit status and on the files.
    waitTool(spawnTool({"-vv", "--progress", in}, devnull, -1, -1), r);
    EXPECT_EQ(r.exitCode, 0);
    // A message that had landed in the output file would damage the stream or trail behind it, and
    // either would show up here as a nonzero status or different data.
    RunResult back = runTool({"-dc", in + ".qx9"});
    EXPECT_EQ(back.exitCode, 0) << back.err;
    EXPECT_TRUE(back.out == text) << "output size " << back.out.size();

    // The trailing-data warning must not be appended to decompressed data.
    writeFile(in + ".qx9", readFile(in + ".qx9") + "junk");
    waitTool(spawnTool({"-d", in + ".qx9"}, devnull, -1, -1), r);
    close(devnull);
    // The warning has nowhere to be printed, but the status must still report it.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(readFile(in) == text) << "output size " << readFile(in).size();
}

TEST_F(CliTest, ForceCompressesThroughASymlinkAndRemovesOnlyTheLink) {
    const std::string text = licenseText();
    const std::string target = put("target", text);
    fs::create_symlink(target, path("link"));
    // The same kind of operand is skipped without -f, as the Symlink case above shows. With it,
    // the link is followed for reading, the output is named after the link, and the link is what
    // gets removed.
    RunResult r = runTool({"-f", path("link")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"link.qx9", "target"}));
    EXPECT_TRUE(readFile(target) == text);
    EXPECT_TRUE(runTool({"-dc", path("link.qx9")}).out == text);
}

TEST_F(CliTest, OutputThatIsTheInputItselfIsRefusedEvenWithForce) {
    RunResult packed = runTool({"-c", put("x", licenseText())});
    ASSERT_EQ(packed.exitCode, 0);
    // Compressing with -c left the plain file in place; its name is needed for the hard link
    // below.
    fs::remove(path("x"));
    const std::string in = put("x.qx9", packed.out);
    fs::create_hard_link(in, path("x"));  // "x" is the very same file

    // Decompressing x.qx9 would write to "x", which exists. -f normally allows replacing a target,
    // but here both names lead to the same file, so the refusal has to hold regardless.
    RunResult r = runTool({"-d", "-f", in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(in) == packed.out);
    EXPECT_EQ(names(), (std::vector<std::string>{"x", "x.qx9"}));

    // Standard output appending to the input: refused instead of reading
    // its own output without end.
    for (const char *mode : {"-dc", "-c"}) {
        // Opened for appending, so each write to standard output would lengthen the very file
        // being read.
        int same = open(in.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        RunResult s;
        // The wait is bounded so that a tool feeding on its own output fails the test after 20
        // seconds instead of hanging the whole run.
        EXPECT_TRUE(waitToolFor(spawnTool({mode, in}, devnull, same, devnull), s, 20))
            << mode << ": still running after 20 s";
        close(same);
        close(devnull);
        EXPECT_EQ(s.exitCode, 1) << mode;
        EXPECT_TRUE(readFile(in) == packed.out) << mode;
    }
}

TEST_F(CliTest, OutputNames) {
    // Decompressing a name without the suffix writes NAME.out and warns,
    // which the exit status says too.
    RunResult packed = runTool({"-c", put("plain", "some text\n")});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    // This name has no suffix to strip, so the tool must add one: archive.bin becomes
    // archive.bin.out.
    const std::string odd = put("archive.bin", packed.out);
    RunResult r = runTool({"-d", odd});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("writing to " + odd + ".out"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(odd + ".out"), "some text\n");
    // Despite status 2 the input is removed, because its data was written in full; the warning
    // concerns the name alone.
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
    // The steady clock is not affected by changes to the system time, so the limit holds even if
    // the wall clock is adjusted.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const std::string &n : listDir(dir)) {
            // rfind with position 0 can match only at the start of the name: the prefix
            // ".big.qx9." accepts ".big.qx9.Ab12Cd" but not "big.qx9".
            if (n.rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The parameter is the number of the signal sent to the tool.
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
    // Sending the signal only once the temporary file exists ensures there is something to clean
    // up; an earlier signal would let the test pass without exercising the removal.
    bool started = waitForTempFile(dir_, ".big.qx9.", std::chrono::seconds(20));
    kill(pid, sig);
    RunResult r;
    waitTool(pid, r);
    // Checked after waitTool, so the child process has been signalled and collected even when this
    // assertion ends the test.
    ASSERT_TRUE(started) << "no temporary output file appeared";
    // The tool has to die from the signal itself after cleaning up, not exit with a status of its
    // own, so that its caller can tell it was interrupted.
    ASSERT_EQ(r.termSignal, sig) << "the tool ended before the signal (exit " << r.exitCode << ")";
    // Rules out both a leftover temporary file and a truncated big.qx9 under the final name.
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
    // Started before the write end is opened below, because that open blocks until the tool has
    // opened the FIFO for reading.
    pid_t pid = spawnTool({"-d", "-f", fifo}, devnull, devnull, devnull);
    close(devnull);
    int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(w, 0);
    // Half a stream can never reach the end signature, so the tool goes on waiting for more input.
    ASSERT_EQ(write(w, packed.out.data(), packed.out.size() / 2),
              static_cast<ssize_t>(packed.out.size() / 2));
    // The output of feed.qx9 is "feed", so its temporary name begins with ".feed." and lacks the
    // .qx9 part seen when compressing.
    bool started = waitForTempFile(dir_, ".feed.", std::chrono::seconds(20));
    kill(pid, sig);
    RunResult r;
    waitTool(pid, r);
    // Kept open until the tool has ended: closing it earlier would signal the end of input, and
    // the tool would meet a truncated stream instead of a stall.
    close(w);
    ASSERT_TRUE(started) << "no temporary output file appeared";
    EXPECT_EQ(r.termSignal, sig);
    // The FIFO must survive, while neither "feed" nor its temporary file may remain.
    EXPECT_EQ(names(), std::vector<std::string>{"feed.qx9"});
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int> &param_info) {
                             // Without this generator gtest would name the cases by index, 0 and
                             // 1, which says nothing about the signal in a failure report.
                             return std::string(param_info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace
}  // namespace qxtest
