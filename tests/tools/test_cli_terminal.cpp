// test_cli_terminal.cpp - behaviour that depends on terminals: refusing
// compressed data to or from a terminal (a pseudo-terminal stands in for
// one), and the progress line on standard error: drawn by default only on
// a terminal and for output to a named file, after a second.
#include "case_label.h"
#include "cli_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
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

// Runs the tool with stdin from `stdinPath` and stdout a pipe that is left
// unread for `pause`, so the job lasts at least that long however fast the
// machine is; `out` is everything that came through the pipe.
RunResult runWithStalledStdout(const std::vector<std::string> &args,
                               const std::string &stdinPath, std::chrono::milliseconds pause) {
    int inFd = open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    int pipeFds[2];
    if (inFd < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool(args, inFd, pipeFds[1], fileno(err));
    close(pipeFds[1]);
    close(inFd);
    std::this_thread::sleep_for(pause);
    RunResult r;
    r.out = readDescriptor(pipeFds[0]);
    close(pipeFds[0]);
    waitTool(pid, r);
    lseek(fileno(err), 0, SEEK_SET);
    r.err = readDescriptor(fileno(err));
    std::fclose(err);
    return r;
}

struct ProgressCase {
    const char *label;
    friend void PrintTo(const ProgressCase &c, std::ostream *os) { *os << c.label; }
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
    labelOf<ProgressCase>);

// Whether the line is drawn, with standard error a real terminal: jobs
// that read standard input from a pipe that stalls for 1.3 s between two
// pieces, so that each lasts past the one-second delay.  "OUT" stands for
// a named output file.  Standard output is the terminal too where nothing
// is written to it (as typed in an interactive shell), else a file (as
// when piped to another program).
struct DecisionCase {
    const char *label;
    friend void PrintTo(const DecisionCase &c, std::ostream *os) { *os << c.label; }
    std::vector<std::string> args;
    bool compressedInput;
    bool stdoutOnTheTerminal;
    bool expectLine;
};

class ProgressOnATerminal : public CliTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(ProgressOnATerminal, OnlyForNamedOutputUnlessForced) {
    const DecisionCase &c = GetParam();
    Pty pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
    std::string data = randomBytes(3u << 20, 8);
    if (c.compressedInput) {
        RunResult packed = runTool({"-c", "-1", put("plain", data)});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        data = packed.out;
    }
    std::vector<std::string> args;
    for (const std::string &a : c.args) args.push_back(a == "OUT" ? path("out") : a);

    // What the tool draws on the terminal, read as it comes.
    std::string screen;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        char buf[4096];
        for (;;) {
            pollfd p{pty.master, POLLIN, 0};
            const int ready = poll(&p, 1, 50);
            if (ready > 0) {
                const ssize_t n = read(pty.master, buf, sizeof buf);
                if (n <= 0) break;
                screen.append(buf, static_cast<size_t>(n));
            } else if (done) {
                break;
            }
        }
    });
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    FILE *out = std::tmpfile();
    pid_t pid = spawnTool(args, fds[0], c.stdoutOnTheTerminal ? pty.slave : fileno(out), pty.slave);
    close(fds[0]);
    std::thread writer([fd = fds[1], &data] {
        const size_t half = data.size() / 2;
        writeAll(fd, data.substr(0, half));
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        writeAll(fd, data.substr(half));
        close(fd);
    });
    RunResult r;
    waitTool(pid, r);
    writer.join();
    done = true;
    reader.join();
    std::fclose(out);

    ASSERT_EQ(r.exitCode, 0) << screen;
    if (c.expectLine) {
        EXPECT_NE(screen.find("MB/s"), std::string::npos) << "no progress line: " << screen;
    } else {
        EXPECT_EQ(screen, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, ProgressOnATerminal,
    ::testing::Values(
        DecisionCase{"CompressToANamedFile", {"-1", "-o", "OUT"}, false, true, true},
        DecisionCase{"DecompressToANamedFile", {"-d", "-o", "OUT"}, true, true, true},
        DecisionCase{"TestWritesNoOutput", {"-t"}, true, true, true},
        DecisionCase{"CompressToStdout", {"-1"}, false, false, false},
        DecisionCase{"CompressToStdoutWithC", {"-1", "-c"}, false, false, false},
        DecisionCase{"CompressToDashO", {"-1", "-o", "-"}, false, false, false},
        DecisionCase{"DecompressToStdout", {"-dc"}, true, false, false},
        DecisionCase{"ListOnStdout", {"-l"}, true, false, false},
        DecisionCase{"ForcedToStdout", {"--progress", "-1", "-c"}, false, false, true},
        DecisionCase{"QuietNamedFile", {"-q", "-1", "-o", "OUT"}, false, true, false}),
    labelOf<DecisionCase>);

TEST_F(CliTest, NoProgressLineWhenStdoutIsTheTerminal) {
    // "qxpack -dc f.qx9" on a terminal: the line would be drawn over the
    // text.  The test drains the terminal only after 1.3 s, so the job runs
    // past the one-second delay.
    Pty pty;
    ASSERT_GE(pty.slave, 0) << "no pseudo-terminal available";
    RunResult packed = runTool({"-c", "-1", put("data", randomBytes(1u << 20, 4))});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string file = put("data.qx9", packed.out);
    std::atomic<bool> done{false};
    std::thread drain([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        char buf[65536];
        while (!done) {
            pollfd p{pty.master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(pty.master, buf, sizeof buf) < 0) break;
        }
    });
    FILE *err = std::tmpfile();
    RunResult r;
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    waitTool(spawnTool({"--assume-tty-stderr", "-dc", file}, devnull, pty.slave, fileno(err)),
             r);
    close(devnull);
    done = true;
    drain.join();
    lseek(fileno(err), 0, SEEK_SET);
    r.err = readDescriptor(fileno(err));
    std::fclose(err);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// The largest "N MB/s" figure in a progress output.
double fastestRate(const std::string &err) {
    double best = -1;
    for (size_t at = err.find(" MB/s"); at != std::string::npos; at = err.find(" MB/s", at + 1)) {
        size_t start = err.rfind(' ', at - 1);
        best = std::max(best, std::atof(err.substr(start + 1, at - start - 1).c_str()));
    }
    return best;
}

TEST_F(CliTest, DecompressionSpeedCountsTheBytesWritten) {
    // 8 MiB of zeros shrink to a few hundred bytes: counted on the input,
    // the speed would show as 0.0 MB/s.  Standard output is a pipe left
    // unread for 0.6 s, so a later line is drawn with 1 MiB written.
    RunResult packed = runTool({"-c"}, put("zeros", std::string(8u << 20, '\0')));
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    ASSERT_LT(packed.out.size(), 10000u);
    const std::string file = put("zeros.qx9", packed.out);
    RunResult r = runWithStalledStdout({"--progress", "-dc", file}, "/dev/null",
                                       std::chrono::milliseconds(600));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.size(), 8u << 20);
    EXPECT_GT(fastestRate(r.err), 0.1) << r.err;
    EXPECT_NE(r.err.find("100.0%"), std::string::npos) << "the whole input is read" << r.err;
}

}  // namespace
}  // namespace qxtest
