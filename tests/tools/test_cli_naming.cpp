// test_cli_naming.cpp - where the output goes: -o FILE, -S SUF, and -r over
// directory trees.
#include "cli_fixture.h"

#include <filesystem>
#include <sys/stat.h>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

TEST_F(CliTest, OutputOptionNamesTheOutputFile) {
    const std::string text = licenseText();
    const std::string in = put("doc", text);
    RunResult r = runTool({"-k", "-o", path("packed.bin"), in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), (std::vector<std::string>{"doc", "packed.bin"}));
    r = runTool({"-d", "--output=" + path("back"), path("packed.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path("back")) == text);
    EXPECT_EQ(names(), (std::vector<std::string>{"back", "doc"})) << "the input is removed as usual";

    // An existing output is refused without -f, as any other.
    r = runTool({"-o", path("back"), in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_TRUE(readFile(path("back")) == text);

    // "-o -" is standard output; standard input can go to a named file,
    // which gets the mode of a new file.
    r = runTool({"-o", "-", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "QXh");
    EXPECT_TRUE(fs::exists(in)) << "written to stdout, the input stays";
    r = runTool({"--output", path("from-stdin.qx9")}, in);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(runTool({"-dc", path("from-stdin.qx9")}).out == text);
    struct stat st;
    ASSERT_EQ(stat(path("from-stdin.qx9").c_str(), &st), 0);
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(CliTest, OutputOptionRefusesWhatItCannotMean) {
    const std::string a = put("a", "one\n"), b = put("b", "two\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-o", path("x"), a, b}, {"-r", "-o", path("x"), dir_},
          {"-t", "-o", path("x"), a}, {"-o"}, {"-o", ""}}) {
        RunResult r = runTool(args);
        EXPECT_EQ(r.exitCode, 1) << args[0] << " " << args.size();
        EXPECT_NE(r.err.find("Try 'qxpack --help'"), std::string::npos) << r.err;
        EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    }
}

TEST_F(CliTest, SuffixOptionReplacesQx9) {
    const std::string text = systemHeaders();
    const std::string in = put("src", text);
    RunResult r = runTool({"-S", ".qz", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"src.qz"});
    // Already has that suffix: unchanged, with a warning.
    r = runTool({"--suffix=.qz", path("src.qz")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("already has the .qz suffix"), std::string::npos) << r.err;
    // Decompression strips the suffix given.
    r = runTool({"-d", "-S.qz", path("src.qz")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"src"});
    EXPECT_TRUE(readFile(in) == text);
    // Without -S, the same name has no known suffix.
    ASSERT_EQ(runTool({"-S", ".qz", in}).exitCode, 0);
    r = runTool({"-d", path("src.qz")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no .qx9 suffix -- writing to " + path("src.qz.out")), std::string::npos)
        << r.err;
}

TEST_F(CliTest, RecursiveWalksDirectoriesBothWays) {
    fs::create_directories(path("tree/sub/deeper"));
    const std::string a = licenseText(), b = systemHeaders(), c = "small\n";
    put("tree/a", a);
    put("tree/sub/b", b);
    put("tree/sub/deeper/c", c);
    put("top", "an operand that is a plain file\n");

    // Without -r a directory is skipped with a warning.
    RunResult r = runTool({path("tree")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is a directory"), std::string::npos) << r.err;

    r = runTool({"-r", path("tree"), path("top")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(listDir(path("tree")), (std::vector<std::string>{"a.qx9", "sub"}));
    EXPECT_EQ(listDir(path("tree/sub")), (std::vector<std::string>{"b.qx9", "deeper"}));
    EXPECT_EQ(listDir(path("tree/sub/deeper")), std::vector<std::string>{"c.qx9"});
    EXPECT_TRUE(fs::exists(path("top.qx9")));

    // A second run finds nothing left to compress and says nothing.
    r = runTool({"-r", path("tree")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // -t, -l and -d take the compressed files of the tree.
    EXPECT_EQ(runTool({"-tr", path("tree")}).exitCode, 0);
    r = runTool({"-lr", path("tree")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(3 files)"), std::string::npos) << r.out;
    r = runTool({"-dr", path("tree")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(readFile(path("tree/a")) == a);
    EXPECT_TRUE(readFile(path("tree/sub/b")) == b);
    EXPECT_EQ(readFile(path("tree/sub/deeper/c")), c);
    EXPECT_EQ(listDir(path("tree")), (std::vector<std::string>{"a", "sub"}));
}

TEST_F(CliTest, RecursiveDoesNotFollowLinks) {
    fs::create_directories(path("tree"));
    fs::create_directories(path("outside"));
    put("outside/kept", "not below the tree\n");
    put("tree/f", "data\n");
    fs::create_directory_symlink(path("outside"), path("tree/dirlink"));
    RunResult r = runTool({"-r", path("tree")});
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("dirlink: is a symbolic link -- skipped"), std::string::npos) << r.err;
    EXPECT_EQ(listDir(path("outside")), std::vector<std::string>{"kept"});
    EXPECT_TRUE(fs::exists(path("tree/f.qx9")));
}

}  // namespace
}  // namespace qxtest
