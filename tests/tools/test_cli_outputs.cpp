// test_cli_outputs.cpp - outputs that are not new regular files, and inputs
// that must not be used up: devices, FIFOs and symbolic links as the
// output, standard descriptors closed when the tool starts, inputs with
// other hard links, and output names too long for the file system.
#include "case_label.h"
#include "cli_fixture.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Collects what comes through the FIFO at `path` until its writer closes
// it.  The FIFO is opened at once without waiting for a writer, so the
// tool's open finds a reader; after 20 s without a writer it gives up (a
// tool that replaced the FIFO would never come).
std::thread drainFifo(const std::string &path, std::string &into) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return std::thread([fd, &into] {
        if (fd < 0) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[65536];
        while (std::chrono::steady_clock::now() < deadline) {
            // Linux reports a FIFO ready only once a writer came: data, or
            // the end when it has closed.
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                into.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                break;
            }
        }
        close(fd);
    });
}

// No temporary file (".NAME.XXXXXX") is left in `dir`.
void expectNoTemporaryFile(const std::vector<std::string> &names) {
    for (const std::string &n : names) EXPECT_NE(n[0], '.') << n;
}

// ---- devices, FIFOs and links named as the output --------------------------

enum class Node { NullDevice, Fifo, LinkToFile, DanglingLink, SystemNull };

struct OutputCase {
    const char *label;
    friend void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.label; }
    Node node;
    std::vector<std::string> flags;  // before "-o OUT IN"
    bool decompress;                 // IN is compressed
    int exitCode;
    bool inputKept;  // without -k
};

class SpecialOutput : public CliTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SpecialOutput, IsWrittenInPlaceOrThroughTheLinkNeverReplaced) {
    const OutputCase &c = GetParam();
    const std::string text = systemHeaders();
    RunResult packed = runTool({"-c", put("plain", text)});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    fs::remove(path("plain"));
    const std::string in = c.decompress ? put("in.qx9", packed.out) : put("in", text);
    const std::string expected = c.decompress ? text : packed.out;

    std::string out = path("out");
    const std::string pointee = path("pointee");
    switch (c.node) {
    case Node::NullDevice:
        if (mknod(out.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            GTEST_SKIP() << "cannot make a device node here (needs root)";
        }
        break;
    case Node::Fifo: ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); break;
    case Node::LinkToFile:
        writeFile(pointee, "old contents");
        fs::create_symlink("pointee", out);
        break;
    case Node::DanglingLink: fs::create_symlink("pointee", out); break;
    case Node::SystemNull: out = "/dev/null"; break;
    }
    struct stat before;
    ASSERT_EQ(lstat(out.c_str(), &before), 0);

    std::string received;
    std::thread reader;
    if (c.node == Node::Fifo) reader = drainFifo(out, received);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-o", out, in});
    RunResult r = runTool(args);
    if (reader.joinable()) {
        if (r.exitCode != 0) {  // the tool never opened it: end the reader's wait
            int fd = open(out.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
        }
        reader.join();
    }
    ASSERT_EQ(r.exitCode, c.exitCode) << r.err;

    struct stat after;
    ASSERT_EQ(lstat(out.c_str(), &after), 0) << "the output was removed";
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "the output was replaced";
    EXPECT_EQ(after.st_ino, before.st_ino) << "the output was replaced";
    EXPECT_EQ(fs::exists(in), c.inputKept || c.exitCode != 0);
    expectNoTemporaryFile(names());
    if (c.node == Node::Fifo && c.exitCode == 0) {
        EXPECT_TRUE(received == expected) << received.size() << " bytes came through";
    }
    if (c.node == Node::LinkToFile || c.node == Node::DanglingLink) {
        if (c.exitCode == 0) {
            EXPECT_TRUE(readFile(pointee) == expected) << "the file the link leads to";
        } else if (c.node == Node::LinkToFile) {
            EXPECT_EQ(readFile(pointee), "old contents");
        }
    }
    if (c.node == Node::NullDevice) {
        EXPECT_EQ(after.st_rdev, makedev(1, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, SpecialOutput,
    ::testing::Values(
        OutputCase{"DeviceWithForce", Node::NullDevice, {"-f"}, false, 0, true},
        OutputCase{"DeviceDecompressedWithForce", Node::NullDevice, {"-f", "-d"}, true, 0, true},
        // The null device needs no -f, under any name.
        OutputCase{"NullDeviceWithoutForce", Node::NullDevice, {}, false, 0, true},
        OutputCase{"SystemNullWithoutForce", Node::SystemNull, {"-k"}, false, 0, true},
        OutputCase{"FifoWithForce", Node::Fifo, {"-f"}, false, 0, true},
        OutputCase{"FifoDecompressedWithForce", Node::Fifo, {"-f", "-d"}, true, 0, true},
        OutputCase{"FifoWithoutForce", Node::Fifo, {}, false, 1, true},
        OutputCase{"LinkWithForce", Node::LinkToFile, {"-f"}, false, 0, false},
        OutputCase{"LinkDecompressedWithForce", Node::LinkToFile, {"-f", "-d"}, true, 0, false},
        OutputCase{"LinkWithoutForce", Node::LinkToFile, {}, false, 1, true},
        OutputCase{"DanglingLinkWithForce", Node::DanglingLink, {"-f"}, false, 0, false},
        OutputCase{"DanglingLinkWithoutForce", Node::DanglingLink, {}, false, 1, true}),
    labelOf<OutputCase>);

TEST_F(CliTest, ADerivedNameThatIsAFifoIsWrittenInPlaceWithForce) {
    const std::string text = licenseText();
    const std::string in = put("doc", text);
    const std::string fifo = path("doc.qx9");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader = drainFifo(fifo, received);
    RunResult r = runTool({"-f", in});
    reader.join();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_TRUE(readFile(in) == text) << "the input is kept: a FIFO keeps nothing";
    writeFile(path("copy.qx9"), received);
    EXPECT_TRUE(runTool({"-dc", path("copy.qx9")}).out == text);
}

// ---- standard descriptors closed at the start -------------------------------

struct ClosedCase {
    const char *label;
    friend void PrintTo(const ClosedCase &c, std::ostream *os) { *os << c.label; }
    int closedFd;                    // 0, 1 or 2
    // "IN" stands for the input file, "PACKED" for its compressed form,
    // "OUT" for an output file.
    std::vector<std::string> args;
    bool stdinIsCompressed;          // otherwise stdin is the plain input
    int exitCode;
    std::vector<std::string> files;  // in the directory afterwards
};

class ClosedDescriptor : public CliTest, public ::testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptor, CarriesNoDataAndFailsBeforeAnythingIsDone) {
    const ClosedCase &c = GetParam();
    const std::string text = licenseText();
    const std::string in = put("in", text);
    RunResult packed = runTool({"-c", in});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    std::vector<std::string> args;
    for (const std::string &a : c.args) {
        if (a == "IN") {
            args.push_back(in);
        } else if (a == "PACKED") {
            args.push_back(put("in.qx9", packed.out));
        } else if (a == "OUT") {
            args.push_back(path("out.qx9"));
        } else {
            args.push_back(a);
        }
    }
    const std::string stdinFile = put("stdin-data", c.stdinIsCompressed ? packed.out : text);

    int fds[3];
    fds[0] = open(stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    fds[1] = fileno(out);
    fds[2] = fileno(err);
    fds[c.closedFd] = -1;
    RunResult r = collectTool(spawnTool(args, fds[0], fds[1], fds[2]), out, err);
    if (fds[0] >= 0) close(fds[0]);
    fs::remove(stdinFile);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (c.exitCode == 1) {
        EXPECT_NE(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(names(), c.files);
    if (fs::exists(in)) {
        EXPECT_TRUE(readFile(in) == text);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedDescriptor,
    ::testing::Values(
        ClosedCase{"StdoutForCompressedData", 1, {"-kc", "IN"}, false, 1, {"in"}},
        ClosedCase{"StdoutForDashO", 1, {"-o", "-", "IN"}, false, 1, {"in"}},
        ClosedCase{"StdoutForDecompressedData", 1, {"-dc", "PACKED"}, false, 1, {"in", "in.qx9"}},
        ClosedCase{"StdoutForTheList", 1, {"-l", "PACKED"}, false, 1, {"in", "in.qx9"}},
        ClosedCase{"StdinToCompress", 0, {"-c"}, false, 1, {"in"}},
        ClosedCase{"StdinToDecompress", 0, {"-d"}, true, 1, {"in"}},
        ClosedCase{"StdinNamedAsDash", 0, {"-o", "OUT", "-"}, false, 1, {"in"}},
        // Data that does not touch the closed descriptor still flows.
        ClosedCase{"StdoutUnusedByANamedOutput", 1, {"IN"}, false, 0, {"in.qx9"}},
        ClosedCase{"StdinUnusedByANamedInput", 0, {"-kc", "IN"}, false, 0, {"in"}},
        ClosedCase{"StderrOnly", 2, {"-k", "IN"}, false, 0, {"in", "in.qx9"}}),
    labelOf<ClosedCase>);

// ---- inputs with other hard links -------------------------------------------

struct LinkCase {
    const char *label;
    friend void PrintTo(const LinkCase &c, std::ostream *os) { *os << c.label; }
    std::vector<std::string> flags;
    int otherLinks;
    bool decompress;
    int exitCode;
    const char *message;  // in the warning, if any
    bool inputRemoved;
};

class HardLinkedInput : public CliTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(HardLinkedInput, IsLeftUnchangedUnlessForcedOrKept) {
    const LinkCase &c = GetParam();
    const std::string text = systemHeaders();
    std::string in = put("f", text);
    std::string data = text;
    if (c.decompress) {
        RunResult packed = runTool({"-c", in});
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        fs::remove(in);
        data = packed.out;
        in = put("f.qx9", data);
    }
    for (int i = 0; i < c.otherLinks; ++i) fs::create_hard_link(in, path("link" + std::to_string(i)));
    const std::string out = c.decompress ? path("f") : path("f.qx9");

    std::vector<std::string> args = c.flags;
    args.push_back(in);
    RunResult r = runTool(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    if (*c.message != '\0') {
        EXPECT_NE(r.err.find(in + ": " + c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(fs::exists(in), !c.inputRemoved);
    EXPECT_EQ(fs::exists(out), c.exitCode == 0);
    for (int i = 0; i < c.otherLinks; ++i) {
        EXPECT_TRUE(readFile(path("link" + std::to_string(i))) == data) << "link " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, HardLinkedInput,
    ::testing::Values(
        LinkCase{"OneOtherLink", {}, 1, false, 2, "has 1 other link -- unchanged", false},
        LinkCase{"TwoOtherLinks", {}, 2, false, 2, "has 2 other links -- unchanged", false},
        LinkCase{"Decompressing", {"-d"}, 1, true, 2, "has 1 other link -- unchanged", false},
        LinkCase{"Forced", {"-f"}, 1, false, 0, "", true},
        // Nothing is removed, so nothing breaks.
        LinkCase{"Kept", {"-k"}, 1, false, 0, "", false},
        LinkCase{"NoOtherLink", {}, 0, false, 0, "", true}),
    labelOf<LinkCase>);

TEST_F(CliTest, HardLinkedInputToStdoutIsRead) {
    const std::string text = licenseText();
    const std::string in = put("f", text);
    fs::create_hard_link(in, path("g"));
    RunResult r = runTool({"-c", in});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "QXh");
    EXPECT_EQ(names(), (std::vector<std::string>{"f", "g"}));
}

// ---- names at the file system's limit ---------------------------------------

TEST_F(CliTest, NamesAtTheLengthLimit) {
    const long nameMax = pathconf(dir_.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0 || nameMax > 1000) GTEST_SKIP() << "no fixed name limit here";
    const size_t limit = static_cast<size_t>(nameMax);
    const std::string text = licenseText();

    // The compressed name just fits: a round trip, no temporary file left.
    const std::string fits(limit - 4, 'f');
    put(fits, text);
    RunResult r = runTool({path(fits)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{fits + ".qx9"});
    r = runTool({"-d", path(fits + ".qx9")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{fits});
    EXPECT_TRUE(readFile(path(fits)) == text);
    fs::remove(path(fits));

    // One more byte and NAME.qx9 cannot exist: a clear error, the input
    // untouched, and -o or -c still work.
    const std::string tooLong(limit - 3, 't');
    put(tooLong, text);
    r = runTool({path(tooLong)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("longer than the file system allows; use -o or -c"), std::string::npos)
        << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{tooLong});
    r = runTool({"-o", path("short.qx9"), path(tooLong)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(names(), std::vector<std::string>{"short.qx9"});
}

}  // namespace
}  // namespace qxtest
