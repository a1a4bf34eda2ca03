// test_cli_integration.cpp - the tool as other programs and users reach
// it: the names it runs under, its defaults from the environment, the
// qxgrep and qxless scripts, and the file(1) and shared-mime-info entries.
#include "cli_fixture.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <unistd.h>

// Drives the built tool through /bin/sh, so that the name it runs under, PATH lookup, environment
// assignments, redirections and quoting act as they do for a user. Tests call Integration::sh,
// which passes the command and the fixture's directory to runShell; that spawns the shell with its
// output going to temporary files and has collectTool make the RunResult. The tests mostly walk
// tables of cases, and where a case changes files the directory is emptied first. Checks that rely
// on file or xmllint ask the shell for the program beforehand.
extern char **environ;

namespace qxtest {
namespace {

// Defaults a developer may have set would change what every test of this
// program sees; the tests that want them set them for one command.
[[maybe_unused]] const bool kEnvironmentCleared = [] {
    // This runs while the file's globals are initialised, and runShell hands environ to its
    // children, so the shells start without these variables too.
    unsetenv("QXPACK_OPT");
    unsetenv("QXPACK_THREADS");
    return true;
}();

// The build has to define the macro as a string. Commands put this path in single quotes, so it
// may hold spaces but not a single quote.
const std::string kTools = QXPACK_TOOLS_DIR;

// PATH takes directories, so the file name is cut off; commands say plain qxpack, so the built
// file must have that name to be found.
std::string toolDir() { return std::filesystem::path(toolPath()).parent_path().string(); }

// Runs `command` with /bin/sh in `cwd`, the built tool first on PATH, and
// collects its exit status and output.
RunResult runShell(const std::string &command, const std::string &cwd) {
    // Exporting PATH as a separate step makes it hold for the whole command, including lists
    // joined by && and commands that begin with their own assignments. The old PATH stays behind
    // the tool's directory so that sed, cat or file are still found.
    const std::string full = "PATH='" + toolDir() + "':\"$PATH\"; export PATH; " + command;
    // Files take the output instead of pipes, so a child that writes a lot cannot block on a full
    // pipe before the test reads it.
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("no temporary file");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a command that reads stdin meets end of file instead of waiting on
    // a terminal. A redirection inside the command, such as "- < one.qx9", still replaces it.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err), 2);
    // Changes directory in the child alone; the test process keeps its own, while relative names
    // like "f.qx9" resolve in cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const char *argv[] = {"sh", "-c", full.c_str(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and pid is usable just when that is 0. A
    // command the shell cannot find shows up later, as the shell's exit status.
    const int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr,
                               const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start /bin/sh");
    return collectTool(pid, out, err);
}

class Integration : public CliTest {
protected:
    RunResult sh(const std::string &command) { return runShell(command, dir_); }
};

TEST_F(Integration, TheNameItRunsUnderSetsTheMode) {
    const std::string data = licenseText();
    struct {
        const char *name;
        const char *args;
        bool toStdout;      // the data comes out on stdout
        bool decompresses;  // else it compresses "f"
    } cases[] = {
        {"qxcat", "f.qx9", true, true},
        {"qxcat.exe", "f.qx9", true, true},
        {"unqxpack", "f.qx9", false, true},
        {"unqxpack", "-c f.qx9", true, true},
        {"qxcat", "-t f.qx9", false, false},  // the options still win: -t writes nothing
        {"other-name", "f", false, false},
    };
    for (auto &c : cases) {
        // Cases must not see each other's files: the existence checks below would be wrong, and
        // create_symlink throws if the link is already there, as it would be for the second
        // "qxcat" and "unqxpack" rows.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        put("f", data);
        // Rows that read f.qx9 need it made first, which also removes "f"; that is why a later "f"
        // can be taken as the tool's own output.
        if (std::string(c.args) != "f") {
            ASSERT_EQ(sh("qxpack f").exitCode, 0);
        }
        std::filesystem::create_symlink(toolPath(), path(c.name));
        RunResult r = sh(std::string("./") + c.name + " " + c.args);
        ASSERT_EQ(r.exitCode, 0) << c.name << " " << c.args << ": " << r.err;
        // Checks both ways: a true toStdout needs exactly the data, a false one needs stdout to
        // differ from it.
        EXPECT_EQ(r.out == data, c.toStdout) << c.name << " " << c.args;
        if (c.decompresses && !c.toStdout) {
            EXPECT_EQ(readFile(path("f")), data) << c.name;
            EXPECT_FALSE(std::filesystem::exists(path("f.qx9"))) << c.name;
        } else if (c.decompresses) {
            EXPECT_FALSE(std::filesystem::exists(path("f"))) << c.name << " " << c.args;
        }
        if (std::string(c.args) == "f") {
            EXPECT_FALSE(std::filesystem::exists(path("f"))) << c.name;
            EXPECT_TRUE(std::filesystem::exists(path("f.qx9"))) << c.name;
        }
    }
}

TEST_F(Integration, EnvironmentDefaultsAndTheirErrors) {
    struct {
        const char *env;
        const char *args;
        int exitCode;
        const char *err;     // the start of stderr
        bool inputKept;
    } cases[] = {
        {"QXPACK_OPT=-k", "f", 0, "", true},
        {"QXPACK_OPT='-q -k' QXPACK_THREADS=2", "f", 0, "", true},
        {"QXPACK_THREADS=0", "f", 0, "", false},
        {"QXPACK_THREADS=two", "f", 1,
         "qxpack: QXPACK_THREADS: the thread count 'two' is not a number", true},
        {"QXPACK_OPT='-k other'", "f", 1, "qxpack: QXPACK_OPT: 'other' is not an option",
         true},
        {"QXPACK_OPT=--bogus", "f", 1, "qxpack: QXPACK_OPT: unknown option '--bogus'", true},
        {"", "-c -o out f", 1, "qxpack: -c and -o cannot be used together", true},
        {"QXPACK_OPT=--stdout", "-o out f", 1, "qxpack: -c and -o cannot be used together",
         true},
    };
    const std::string data = systemHeaders();
    for (auto &c : cases) {
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directory(dir_);
        put("f", data);
        // The assignment stands before the command, as in "QXPACK_OPT=-k qxpack f", and lasts for
        // that command alone, so the decompression below runs without it.
        RunResult r = sh(std::string(c.env) + " qxpack " + c.args);
        const std::string label = std::string(c.env) + " " + c.args;
        EXPECT_EQ(r.exitCode, c.exitCode) << label << ": " << r.err;
        // Searching backwards from position 0 can match at the start alone, which makes this a
        // prefix test.
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << label << ": " << r.err;
        EXPECT_EQ(std::filesystem::exists(path("f")), c.inputKept) << label;
        EXPECT_FALSE(std::filesystem::exists(path("out"))) << label;
        if (c.exitCode == 0) {
            EXPECT_EQ(sh("qxpack -dc f.qx9").out, data) << label;
        } else {
            EXPECT_FALSE(std::filesystem::exists(path("f.qx9"))) << label;
        }
    }
}

TEST_F(Integration, QxgrepSearchesCompressedAndPlainFilesWithGrepsOptions) {
    put("one", "alpha\nbeta\ngamma\n");
    put("two", "beta\ndelta\n");
    ASSERT_EQ(sh("qxpack one two").exitCode, 0);
    put("plain", "it's beta\n");
    put("it's a file", "beta\n");
    ASSERT_EQ(sh("qxpack \"it's a file\"").exitCode, 0);
    // Enough lines that grep -q stops long before qxpack has written all.
    std::string many;
    for (int i = 0; i < 200000; ++i) many += "line " + std::to_string(i) + "\n";
    put("many", many);
    ASSERT_EQ(sh("qxpack many").exitCode, 0);
    // Exit codes follow grep: 0 for a match, 1 for none, 2 for trouble, even if another file
    // matched. The -c row counts lines, not letters: alpha, beta and gamma each contain an "a",
    // giving 3.
    struct {
        const char *args;
        int exitCode;
        const char *out;
    } cases[] = {
        {"beta one.qx9", 0, "beta\n"},
        {"beta one.qx9 two.qx9 plain", 0, "one.qx9:beta\ntwo.qx9:beta\nplain:it's beta\n"},
        {"-h -n beta one.qx9 two.qx9", 0, "2:beta\n1:beta\n"},
        {"-H beta one.qx9", 0, "one.qx9:beta\n"},
        {"-c a one.qx9 two.qx9", 0, "one.qx9:3\ntwo.qx9:2\n"},
        {"-l delta one.qx9 two.qx9", 0, "two.qx9\n"},
        {"-e alpha -e delta -- one.qx9 two.qx9", 0, "one.qx9:alpha\ntwo.qx9:delta\n"},
        {"-iEe 'ALPHA|GAMMA' - < one.qx9", 0, "alpha\ngamma\n"},
        {"\"it's\" plain", 0, "it's beta\n"},
        {"-H beta \"it's a file.qx9\"", 0, "it's a file.qx9:beta\n"},
        {"-e 'x\nbeta' one.qx9", 0, "beta\n"},  // two patterns in one
        {"-A1 alpha one.qx9", 0, "alpha\nbeta\n"},
        {"-A 1 alpha one.qx9", 0, "alpha\nbeta\n"},
        {"nothing one.qx9 two.qx9", 1, ""},
        {"-q 'line 1$' many.qx9", 0, ""},
        {"beta missing.qx9 one.qx9", 2, "one.qx9:beta\n"},
        {"-r beta .", 2, ""},
        {"", 2, ""},
    };
    for (auto &c : cases) {
        RunResult r = sh("'" + kTools + "/qxgrep' " + c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args << ": " << r.err;
    }
    // The table does not compare stderr, so this run pins the message and that it appears once.
    EXPECT_EQ(sh("'" + kTools + "/qxgrep' beta missing.qx9").err,
              "qxpack: missing.qx9: No such file or directory\n");
}

TEST_F(Integration, QxlessPipesTheDataIntoThePager) {
    put("one", "alpha\nbeta\n");
    ASSERT_EQ(sh("qxpack one").exitCode, 0);
    put("plain", "plain text\n");
    struct {
        const char *pager;
        const char *args;
        const char *out;
    } cases[] = {
        {"cat", "one.qx9", "alpha\nbeta\n"},
        {"cat", "one.qx9 plain", "alpha\nbeta\nplain text\n"},
        {"'sed -n 2p'", "one.qx9", "beta\n"},  // PAGER may hold options
        {"cat", "- < one.qx9", "alpha\nbeta\n"},
    };
    for (auto &c : cases) {
        // The pager is pasted in as shell text, so the quotes in 'sed -n 2p' keep it one value of
        // PAGER. Using cat makes stdout show exactly what the pager received.
        RunResult r = sh(std::string("PAGER=") + c.pager + " '" + kTools + "/qxless' " + c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

TEST_F(Integration, FileRecognisesStreamsByTheMagicEntry) {
    if (sh("command -v file").exitCode != 0) GTEST_SKIP() << "no file(1)";
    put("text", "hello\n");
    ASSERT_EQ(sh("qxpack -1 -c text > l1.qx9 && qxpack -c text > l9.qx9 &&"
                 " qxpack -5 < /dev/null > empty && qxpack -c -3 text text > two")
                  .exitCode,
              0);
    // Each variant breaks one thing. '0' and ':' are the ASCII neighbours of the digits '1' to
    // '9', so they test both ends of the level range; "noblock" keeps a good header but has text
    // where a block signature belongs.
    std::string l9 = readFile(path("l9.qx9"));
    put("level0", "QXh0" + l9.substr(4));
    put("nodigit", "QXh:" + l9.substr(4));
    put("noblock", l9.substr(0, 4) + "garbage of some length");
    struct {
        const char *name;
        const char *description;
        const char *mime;
    } cases[] = {
        {"l1.qx9", "qxpack compressed data, block size = 100k", "application/x-qxpack"},
        {"l9.qx9", "qxpack compressed data, block size = 900k", "application/x-qxpack"},
        {"two", "qxpack compressed data, block size = 300k", "application/x-qxpack"},
        {"empty", "qxpack compressed data (empty), block size = 500k", "application/x-qxpack"},
        {"level0", nullptr, nullptr},
        {"nodigit", nullptr, nullptr},
        {"noblock", nullptr, nullptr},
        {"text", nullptr, nullptr},
    };
    const std::string magic = "'" + kTools + "/qxpack.magic'";
    for (auto &c : cases) {
        RunResult d = sh("file -b -m " + magic + " " + c.name);
        RunResult m = sh("file -b --mime-type -m " + magic + " " + c.name);
        EXPECT_EQ(d.exitCode, 0) << c.name << d.err;
        EXPECT_EQ(d.err, "") << c.name;
        if (c.description != nullptr) {
            EXPECT_EQ(d.out, std::string(c.description) + "\n") << c.name;
            EXPECT_EQ(m.out, std::string(c.mime) + "\n") << c.name;
        } else {
            // What file calls these inputs instead is left open, since that is not the entry's
            // concern.
            EXPECT_EQ(d.out.find("qxpack"), std::string::npos) << c.name << ": " << d.out;
            EXPECT_NE(m.out, "application/x-qxpack\n") << c.name;
        }
    }
}

TEST_F(Integration, MimeEntryMatchesWhatTheToolWrites) {
    const std::string xml = readFile(kTools + "/qxpack.mime.xml");
    std::smatch type, glob, match;
    ASSERT_TRUE(std::regex_search(xml, type, std::regex("<mime-type type=\"([^\"]+)\"")));
    EXPECT_EQ(type[1], "application/x-qxpack");
    // The star is matched outside the group, so a pattern "*.qx9" yields ".qx9", which can be
    // appended to "data" below.
    ASSERT_TRUE(std::regex_search(xml, glob, std::regex("<glob pattern=\"\\*([^\"]+)\"")));
    ASSERT_TRUE(std::regex_search(
        xml, match,
        std::regex("<match type=\"string\" value=\"([^\"]+)\" offset=\"0\"")));
    put("data", "some data\n");
    ASSERT_EQ(sh("qxpack data").exitCode, 0);
    const std::string written = readFile(path("data" + glob[1].str()));  // the tool's suffix
    // The captured value is compared as raw text, so an escape sequence in the XML would not be
    // decoded and would fail here.
    EXPECT_EQ(written.rfind(match[1].str(), 0), 0u) << match[1];
    if (sh("command -v xmllint").exitCode == 0) {
        RunResult r = sh("xmllint --noout '" + kTools + "/qxpack.mime.xml'");
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

}  // namespace
}  // namespace qxtest
