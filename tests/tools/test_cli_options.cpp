// test_cli_options.cpp - the tool's informational options, bad command
// lines, and the -b benchmark mode.
#include "cli_fixture.h"

#include "qxpack.h"

namespace qxtest {
namespace {

TEST_F(CliTest, VersionPrintsTheLibraryVersion) {
    for (const char *flag : {"-V", "--version"}) {
        RunResult r = runTool({flag});
        EXPECT_EQ(r.exitCode, 0) << flag;
        EXPECT_EQ(r.out, std::string("qxpack ") + QX9_qxlibVersion() + "\n") << flag;
    }
}

TEST_F(CliTest, HelpGoesToStdout) {
    RunResult r = runTool({"-h"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.rfind("Usage: qxpack", 0), 0u) << r.out;
    for (const char *option : {"--decompress", "--stdout", "--keep", "--force", "--test",
                               "--small", "--bench", "--progress"}) {
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(runTool({"--help"}).out, r.out);
}

TEST_F(CliTest, BadOptionsGiveOneLineAHintAndExitStatus1) {
    const std::string in = put("file", "data\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--bogus", in}, {"-x", in}, {"-0", in}, {"-dX", in},
          {"--best=3", in}, {"---", in}, {"--fas", in}}) {
        RunResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.err.rfind("qxpack: unknown option '", 0), 0u) << args[0] << r.err;
        // The problem and a pointer to --help, not the whole usage.
        const std::string hint = "\nTry 'qxpack --help' for more information.\n";
        ASSERT_GT(r.err.size(), hint.size()) << args[0];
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

    r = runTool({"-b", "-4", in, path("missing")});
    EXPECT_EQ(r.exitCode, 1) << "a missing file is an error";
    EXPECT_NE(r.out.find(in + " -4: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" -9: "), std::string::npos) << "only the level given";
    EXPECT_EQ(names(), std::vector<std::string>{"lic"}) << "-b writes no files";
}

}  // namespace
}  // namespace qxtest
