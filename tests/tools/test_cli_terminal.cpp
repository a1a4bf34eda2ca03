// test_cli_terminal.cpp - behaviour that depends on terminals: refusing
// compressed data to or from a terminal (a pseudo-terminal stands in for
// one), and the progress line on standard error.
#include "cli_fixture.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

// A pseudo-terminal pair; the slave side is what the tool sees.
struct Pty {
    int master = -1;
    int slave = -1;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        const char *name = ptsname(master);
        if (name != nullptr) slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

RunResult runWithDescriptors(const std::vector<std::string> &args, int in, int out) {
    FILE *err = std::tmpfile();
    RunResult r;
    pid_t pid = spawnTool(args, in, out, fileno(err));
    waitTool(pid, r);
    lseek(fileno(err), 0, SEEK_SET);
    r.err = readDescriptor(fileno(err));
    std::fclose(err);
    return r;
}

TEST_F(CliTest, CompressedDataIsNotWrittenToOrReadFromATerminal) {
    Pty pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
    const std::string in = put("text", "hello terminal\n");
    int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inFd, 0);

    // Compressing to a terminal: refused.
    RunResult r = runWithDescriptors({}, inFd, pty.slave);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("not written to a terminal"), std::string::npos) << r.err;
    r = runWithDescriptors({"-c", in}, inFd, pty.slave);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(names(), std::vector<std::string>{"text"});

    // Decompressing or testing from a terminal: refused.
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (const char *mode : {"-d", "-t"}) {
        r = runWithDescriptors({mode}, pty.slave, devnull);
        EXPECT_EQ(r.exitCode, 1) << mode;
        EXPECT_NE(r.err.find("not read from a terminal"), std::string::npos) << mode << r.err;
    }

    // -f overrides; decompressed data may always go to a terminal.
    lseek(inFd, 0, SEEK_SET);
    r = runWithDescriptors({"-f"}, inFd, pty.slave);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    RunResult packed = runTool({"-k", in});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    r = runWithDescriptors({"-dc", in + ".qx9"}, inFd, pty.slave);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    close(devnull);
    close(inFd);
}

struct ProgressCase {
    const char *label;
    std::vector<std::string> flags;
    size_t inputSize;
    bool expectLine;
};

class ProgressLine : public CliTest, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressLine, AppearsOnlyWhenWanted) {
    const ProgressCase &c = GetParam();
    const std::string in = put("data", randomBytes(c.inputSize, 5));
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-1", "-k", in});
    RunResult r = runTool(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    if (!c.expectLine) {
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_NE(r.err.find('%'), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MB/s"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << "the line is redrawn in place";
    // Erased at the end: the last thing written is "\r", blanks, "\r".
    ASSERT_GE(r.err.size(), 3u);
    EXPECT_EQ(r.err.back(), '\r');
    size_t lastText = r.err.find_last_not_of(" \r");
    size_t lastCr = r.err.rfind('\r', r.err.size() - 2);
    EXPECT_LT(lastText, lastCr) << "the line is not blanked out at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Flags, ProgressLine,
    // Inputs of 1.5 MiB take two reads; the short job must stay well under
    // a second even in a sanitizer build.
    ::testing::Values(ProgressCase{"Forced", {"--progress"}, 3u << 19, true},
                      ProgressCase{"QuietWins", {"--progress", "-q"}, 3u << 19, false},
                      ProgressCase{"NoProgressWins", {"--progress", "--no-progress"}, 3u << 19,
                                   false},
                      ProgressCase{"NotATerminal", {}, 3u << 19, false},
                      ProgressCase{"ShortJobOnATerminal", {"--assume-tty-stderr"}, 50000, false}),
    [](const ::testing::TestParamInfo<ProgressCase> &param_info) { return param_info.param.label; });

TEST_F(CliTest, ProgressLineOnATerminalAfterTheFirstSecond) {
    // Stdout is a pipe that the test leaves unread for a while, so the job
    // takes longer than a second however fast the machine is.
    const std::string in = put("data", randomBytes(3u << 20, 9));
    int inFd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool({"--assume-tty-stderr", "-1"}, inFd, pipeFds[1], fileno(err));
    close(pipeFds[1]);
    close(inFd);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    std::string packed = readDescriptor(pipeFds[0]);
    close(pipeFds[0]);
    RunResult r;
    waitTool(pid, r);
    lseek(fileno(err), 0, SEEK_SET);
    r.err = readDescriptor(fileno(err));
    std::fclose(err);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("%"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MB/s"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\r');
    EXPECT_EQ(packed.substr(0, 4), "QXh1");
}

}  // namespace
}  // namespace qxtest
