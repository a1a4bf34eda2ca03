// test_cli_sparse.cpp - decompressed runs of zeros become holes in a
// regular output file (named, or standard output opened on one), so a
// sparse file stays sparse; never where that would change the data
// (standard output appending, or over an older, longer file) and not
// with --no-sparse.  The data is always exact, and so is the size when
// the file ends in a hole.
#include "case_label.h"
#include "cli_fixture.h"

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

constexpr off_t kHole = 16 << 20;

enum class Layout { HoleInTheMiddle, HoleAtTheEnd };
enum class Route { NamedOutput, StdoutFile, StdoutAppending, StdoutOverLongerFile };

struct SparseCase {
    const char *label;
    friend void PrintTo(const SparseCase &c, std::ostream *os) { *os << c.label; }
    Layout layout;
    Route route;
    std::vector<std::string> flags;
    bool expectSparse;
};

// Bytes the file takes on the disk.
long long diskBytes(const std::string &file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return -1;
    return static_cast<long long>(st.st_blocks) * 512;
}

class SparseOutput : public CliTest, public ::testing::WithParamInterface<SparseCase> {};

TEST_P(SparseOutput, KeepsHolesOnlyWhereTheyReadAsTheSameZeros) {
    const SparseCase &c = GetParam();
    // A file that is mostly one hole, data before it and (maybe) after.
    const std::string original = path("original");
    {
        const std::string head = licenseText();
        writeFile(original, head);
        ASSERT_EQ(truncate(original.c_str(), static_cast<off_t>(head.size()) + kHole), 0);
        if (c.layout == Layout::HoleInTheMiddle) {
            int fd = open(original.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(writeAll(fd, "the end\n"));
            close(fd);
        }
    }
    if (diskBytes(original) > kHole / 4) GTEST_SKIP() << "the file system here makes no holes";
    RunResult packed = runTool({"-c", original});
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::string compressed = put("data.qx9", packed.out);
    const std::string expected = readFile(original);

    const std::string out = path("data");
    std::string prefix;  // what the output file held before, still there after
    std::vector<std::string> args = c.flags;
    RunResult r;
    if (c.route == Route::NamedOutput) {
        args.insert(args.end(), {"-dk", compressed});
        r = runTool(args);
    } else {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
        if (c.route == Route::StdoutAppending) {
            prefix = "earlier lines\n";
            writeFile(out, prefix);
            flags |= O_APPEND;
        } else if (c.route == Route::StdoutOverLongerFile) {
            // "qxpack -dc f 1<> out": no truncation, older bytes in the way.
            writeFile(out, std::string(expected.size() + 100, 'x'));
        }
        int fd = open(out.c_str(), flags, 0644);
        ASSERT_GE(fd, 0);
        args.insert(args.end(), {"-dc", compressed});
        FILE *err = std::tmpfile();
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        waitTool(spawnTool(args, in, fd, fileno(err)), r);
        close(in);
        close(fd);
        lseek(fileno(err), 0, SEEK_SET);
        r.err = readDescriptor(fileno(err));
        std::fclose(err);
    }
    ASSERT_EQ(r.exitCode, 0) << r.err;

    const std::string got = readFile(out);
    if (c.route == Route::StdoutOverLongerFile) {
        ASSERT_EQ(got.size(), expected.size() + 100);
        EXPECT_TRUE(got.compare(0, expected.size(), expected) == 0)
            << "the older bytes show through where zeros belong";
    } else {
        ASSERT_EQ(got.size(), prefix.size() + expected.size()) << "the size is set at the end";
        EXPECT_TRUE(got == prefix + expected);
    }
    const long long used = diskBytes(out);
    if (c.expectSparse) {
        EXPECT_LT(used, kHole / 4) << "runs of zeros were written out";
    } else {
        EXPECT_GE(used, kHole) << "the output has holes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SparseOutput,
    ::testing::Values(
        SparseCase{"Named", Layout::HoleInTheMiddle, Route::NamedOutput, {}, true},
        SparseCase{"NamedEndingInAHole", Layout::HoleAtTheEnd, Route::NamedOutput, {}, true},
        SparseCase{"NamedNoSparse", Layout::HoleInTheMiddle, Route::NamedOutput, {"--no-sparse"},
                   false},
        SparseCase{"StdoutOnAFile", Layout::HoleInTheMiddle, Route::StdoutFile, {}, true},
        SparseCase{"StdoutOnAFileEndingInAHole", Layout::HoleAtTheEnd, Route::StdoutFile, {},
                   true},
        SparseCase{"StdoutAppending", Layout::HoleInTheMiddle, Route::StdoutAppending, {}, false},
        SparseCase{"StdoutOverALongerFile", Layout::HoleInTheMiddle, Route::StdoutOverLongerFile,
                   {}, false}),
    labelOf<SparseCase>);

}  // namespace
}  // namespace qxtest
