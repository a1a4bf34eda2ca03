// test_cli_options.cpp - the tool's informational options, bad command
// lines, and the -b benchmark mode.
#include "cli_fixture.h"

#include "qxpack.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxtest {
namespace {

TEST_F(CliTest, VersionPrintsTheLibraryVersion) {
    for (const char *flag : {"-V", "--version"}) {
        RunResult r = runTool({flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        // The expected text is built from the library call, so a version change needs no edit
        // here; comparing the whole output makes any extra line fail.
        EXPECT_EQ(r.out, std::string("qxpack ") + QX9_qxlibVersion() + "\n") << flag;
    }
}

TEST_F(CliTest, HelpGoesToStdout) {
    RunResult r = runTool({"-h"});
    EXPECT_EQ(r.exitCode, 0);
    // rfind with position 0 can only match at the very start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind("Usage: qxpack", 0), 0u) << r.out;
    for (const char *option : {"--decompress", "--stdout", "--keep", "--force", "--test",
                               "--small", "--bench", "--progress", "--list", "--output",
                               "--suffix", "--recursive", "--threads"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(r.err, "");
    // Equal output lets the checks made on -h stand for the long form too.
    EXPECT_EQ(runTool({"--help"}).out, r.out);
}

TEST_F(CliTest, BadOptionsGiveOneLineAHintAndExitStatus1) {
    const std::string in = put("file", "data\n");
    // Each bad option comes with a valid input file, so an option that was wrongly accepted would
    // show up as a changed directory. In "-dX" the unknown letter follows a known one.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--bogus", in}, {"-x", in}, {"-0", in}, {"-dX", in},
          {"--best=3", in}, {"---", in}, {"--fastx", in}}) {
        RunResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err.rfind("qxpack: unknown option '", 0), 0u) << args[0] << r.err;
        // The problem and a pointer to --help, not the whole usage.
        const std::string hint = "\nTry 'qxpack --help' for more information.\n";
        // Must stop here on short output: the unsigned subtractions below would wrap, and substr
        // would throw.
        ASSERT_GT(r.err.size(), hint.size()) << args[0];
        // The first newline has to be the one that opens the hint, so the message before it is a
        // single line. The hint is 43 bytes: with 100 bytes of output the newline must be at 57.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - hint.size()) << args[0] << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << args[0] << r.err;
        EXPECT_EQ(names(), std::vector<std::string>{"file"}) << "nothing may be done";
    }
}

TEST_F(CliTest, BenchReportsBothDirectionsPerLevel) {
    const std::string in = put("lic", licenseText());
    RunResult r = runTool({"-b", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(in + " -1: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(in + " -9: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("compress "), std::string::npos);
    EXPECT_NE(r.out.find("decompress "), std::string::npos);
    EXPECT_NE(r.out.find("MB/s"), std::string::npos);
    EXPECT_NE(r.out.find(" -> "), std::string::npos);

    // The readable file still gets its result line although the run ends in failure.
    r = runTool({"-b", "-4", in, path("missing")});
    EXPECT_EQ(r.exitCode, 1) << "a missing file is an error";
    EXPECT_NE(r.out.find(in + " -4: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" -9: "), std::string::npos) << "only the level given";
    EXPECT_EQ(names(), std::vector<std::string>{"lic"}) << "-b writes no files";
}

TEST_F(CliTest, BenchRefusesAFileOver2GiBBeforeReadingIt) {
    // A sparse file of 2 GiB and one byte: reading it first would take over
    // 2 GB of memory, which the child's peak resident size would show.
    const std::string big = path("big");
    {
        int fd = open(big.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Widening to off_t before the shift avoids overflowing a 32-bit int; the size becomes
        // 2147483649 bytes, with no data written.
        ASSERT_EQ(ftruncate(fd, (off_t{1} << 31) + 1), 0);
        close(fd);
    }
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    FILE *err = std::tmpfile();
    pid_t pid = spawnTool({"-b", "-1", big}, devnull, devnull, fileno(err));
    close(devnull);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this child alone; RUSAGE_CHILDREN would mix in earlier tool runs.
    ASSERT_EQ(wait4(pid, &status, 0, &usage), pid);
    // The child's writes moved the file offset it shares with this descriptor, so rewind before
    // reading.
    lseek(fileno(err), 0, SEEK_SET);
    const std::string text = readDescriptor(fileno(err));
    std::fclose(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find(big + ": too large for the in-memory benchmark"), std::string::npos)
        << text;
    // Linux gives ru_maxrss in KiB, so the bound is 512 MiB, a quarter of the file's size.
    EXPECT_LT(usage.ru_maxrss, 512L * 1024) << "peak resident size in KiB";
}

}  // namespace
}  // namespace qxtest
