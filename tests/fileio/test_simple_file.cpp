// Tests of the simple file layer: QX9_qxopen / QX9_qxdopen with their mode
// strings, QX9_qxread, QX9_qxwrite, QX9_qxflush, QX9_qxclose and
// QX9_qxerror, including null handles, standard input and output (through
// a child process) and files that are not compressed.
#include "decompress/decompress_internal.h"
#include "fileio/fileio_internal.h"
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

using fiotest::Bytes;

namespace {

// Gives -1 when stat fails, so a missing file cannot pass for an empty one in a check against 0.
long sizeOnDisk(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Unpacks a whole stream that should hold `capacity` bytes. A failure is recorded without stopping
// the test, since googletest's fatal assertions need a function returning void, and the caller
// then gets an empty result.
Bytes unpack(const Bytes &packed, size_t capacity) {
    // The spare byte keeps the buffer non-empty for a capacity of 0. It also lets a stream that is
    // one byte too long unpack, so the surplus shows up as a wrong size in the caller's
    // comparison.
    Bytes out(capacity + 1);
    unsigned int size = static_cast<unsigned int>(out.size());
    int r = QX9_qxBuffToBuffDecompress(out.data(), &size, packed.data(),
                                       static_cast<unsigned int>(packed.size()), 0, 0);
    EXPECT_EQ(QX_OK, r);
    out.resize(r == QX_OK ? size : 0);
    return out;
}

// Reads a simple-layer handle to its end with the given piece size.
Bytes readAll(QxFile *q, int piece, std::vector<int> *counts = nullptr) {
    Bytes out;
    Bytes buf(static_cast<size_t>(piece));
    for (;;) {
        int n = QX9_qxread(q, buf.data(), piece);
        // The count is stored before the loop is left, so the list is never empty and its last
        // entry tells a clean end (0) from an error (-1).
        if (counts) counts->push_back(n);
        if (n <= 0) return out;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
}

TEST(SimpleFile, ModeStringTable) {
    const Bytes data = fiotest::textBytes(40000);
    const Bytes packed = fiotest::compressOneShot(data, 3);
    struct Case {
        const char *mode;
        bool writes;
        int blockSize;  // written level digit
        int lowMemory;  // reading mode
    };
    // The rows pin how a mode string is read. The later of r and w wins, so "rw" writes and "wr"
    // reads, and a string with neither letter reads. Without a digit the level is 9, a 0 is raised
    // to 1, an unknown letter as in "w5x" changes nothing, and s selects low memory for reading
    // only, on either side of the r.
    const Case cases[] = {
        {"w", true, 9, 0},    {"w1", true, 1, 0},  {"w0", true, 1, 0},  {"w19", true, 9, 0},
        {"rw", true, 9, 0},   {"w5x", true, 5, 0}, {"ws4", true, 4, 0}, {"wr", false, 0, 0},
        {"", false, 0, 0},    {"r", false, 0, 0},  {"rs", false, 0, 1}, {"sr", false, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("mode \"") + c.mode + "\"");
        fiotest::TempFile tmp(packed);
        QxFile *q = QX9_qxopen(tmp.path.c_str(), c.mode);
        ASSERT_NE(nullptr, q);
        if (c.writes) {
            EXPECT_EQ(static_cast<int>(data.size()),
                      QX9_qxwrite(q, data.data(), static_cast<int>(data.size())));
            QX9_qxclose(q);
            Bytes file = tmp.read();
            // A stream with no data at all already takes 14 bytes. The check must be fatal because
            // the next one takes the first four bytes without looking at the size.
            ASSERT_GE(file.size(), 14u);
            // The level is stored as an ASCII digit after the three fixed letters, so mode "w5x"
            // must give a file starting with QXh5.
            EXPECT_EQ(std::string("QXh") + static_cast<char>('0' + c.blockSize),
                      std::string(file.begin(), file.begin() + 4));
            EXPECT_TRUE(unpack(file, data.size()) == data);
        } else {
            // The decoder's mode is visible in its state right after open.
            ASSERT_NE(nullptr, q->stream.internal);
            // The cast holds only on this branch: the handle was opened for reading, so its
            // internal state is a decoder's.
            EXPECT_EQ(c.lowMemory,
                      static_cast<qx::DecoderState *>(q->stream.internal)->lowMemory);
            EXPECT_TRUE(readAll(q, 7000) == data);
            QX9_qxclose(q);
            EXPECT_TRUE(tmp.read() == packed);  // the file was not rewritten
        }
    }
}

TEST(SimpleFile, ReadsGiveTheRequestedCountUntilTheLast) {
    const Bytes data = fiotest::textBytes(10000);
    // The extra byte after the stream must neither be decoded nor turn the end into an error.
    fiotest::TempFile tmp(fiotest::concat({fiotest::compressOneShot(data), Bytes{'x'}}));
    QxFile *q = QX9_qxopen(tmp.path.c_str(), "r");
    ASSERT_NE(nullptr, q);
    std::vector<int> counts;
    Bytes got = readAll(q, 3000, &counts);
    // The 10000 bytes come as three full pieces of 3000 and a rest of 1000. The short count is not
    // an error, and only the following 0 marks the end.
    EXPECT_EQ((std::vector<int>{3000, 3000, 3000, 1000, 0}), counts);
    EXPECT_TRUE(got == data);
    char more[10];
    EXPECT_EQ(0, QX9_qxread(q, more, sizeof more));  // still 0, file untouched
    int code = 99;
    EXPECT_STREQ("OK", QX9_qxerror(q, &code));
    EXPECT_EQ(0, code);
    QX9_qxclose(q);
}

TEST(SimpleFile, FileThatIsNotCompressed) {
    fiotest::TempFile tmp(fiotest::textBytes(600));
    QxFile *q = QX9_qxopen(tmp.path.c_str(), "rb");
    ASSERT_NE(nullptr, q);
    char buf[100];
    EXPECT_EQ(-1, QX9_qxread(q, buf, sizeof buf));
    int code = 0;
    EXPECT_STREQ("DATA_ERROR_MAGIC", QX9_qxerror(q, &code));
    // The literal pins the numeric value of the code, which a comparison with the constant would
    // not do.
    EXPECT_EQ(-5, code);
    QX9_qxclose(q);
}

TEST(SimpleFile, TruncatedFileAndEmptyFile) {
    const Bytes data = fiotest::textBytes(10000);
    const Bytes packed = fiotest::compressOneShot(data);
    // The first content lacks the last five bytes of a valid stream, the second has no bytes at
    // all. An empty file must count as cut short, not as one with a wrong signature.
    for (const Bytes &content : {Bytes(packed.begin(), packed.end() - 5), Bytes{}}) {
        fiotest::TempFile tmp(content);
        QxFile *q = QX9_qxopen(tmp.path.c_str(), "");
        ASSERT_NE(nullptr, q);
        std::vector<int> counts;
        readAll(q, 4000, &counts);
        // Only the last count is checked, because how much data comes out before the missing bytes
        // are noticed is not part of what is tested.
        EXPECT_EQ(-1, counts.back());
        int code = 0;
        EXPECT_STREQ("UNEXPECTED_EOF", QX9_qxerror(q, &code));
        EXPECT_EQ(QX_UNEXPECTED_EOF, code);
        QX9_qxclose(q);
    }
}

// The two mended faults: a null handle is an argument error for the read
// and the status query, and a null codeOut is never written through.
TEST(SimpleFile, NullHandlesAndNullCodeOut) {
    char buf[8];
    EXPECT_EQ(-1, QX9_qxread(nullptr, buf, sizeof buf));
    int code = 99;
    EXPECT_STREQ("PARAM_ERROR", QX9_qxerror(nullptr, &code));
    EXPECT_EQ(QX_PARAM_ERROR, code);
    EXPECT_STREQ("PARAM_ERROR", QX9_qxerror(nullptr, nullptr));
    // The other calls take a null handle too: a write fails, a flush reports 0 and a close simply
    // has to return.
    EXPECT_EQ(-1, QX9_qxwrite(nullptr, buf, 1));
    EXPECT_EQ(0, QX9_qxflush(nullptr));
    QX9_qxclose(nullptr);

    // Plain text makes the read fail, so the handle holds a real error when its status is asked
    // for with a null code pointer.
    fiotest::TempFile tmp(fiotest::textBytes(100));
    QxFile *q = QX9_qxopen(tmp.path.c_str(), "r");
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(-1, QX9_qxread(q, buf, sizeof buf));
    EXPECT_STREQ("DATA_ERROR_MAGIC", QX9_qxerror(q, nullptr));
    QX9_qxclose(q);
}

// Every status a handle can hold maps to its name; positive codes are
// reported as 0 / "OK".
TEST(SimpleFile, StatusNames) {
    const std::pair<int, const char *> cases[] = {
        {QX_OK, "OK"},
        {QX_SEQUENCE_ERROR, "SEQUENCE_ERROR"},
        {QX_PARAM_ERROR, "PARAM_ERROR"},
        {QX_MEM_ERROR, "MEM_ERROR"},
        {QX_DATA_ERROR, "DATA_ERROR"},
        {QX_DATA_ERROR_MAGIC, "DATA_ERROR_MAGIC"},
        {QX_IO_ERROR, "IO_ERROR"},
        {QX_UNEXPECTED_EOF, "UNEXPECTED_EOF"},
        {QX_OUTBUFF_FULL, "OUTBUFF_FULL"},
        {QX_CONFIG_ERROR, "CONFIG_ERROR"},
        {QX_RUN_ACCEPTED, "OK"},
        {QX_STREAM_COMPLETE, "OK"},
    };
    fiotest::TempFile tmp;
    QxFile *q = QX9_qxopen(tmp.path.c_str(), "w");
    ASSERT_NE(nullptr, q);
    for (const auto &[status, name] : cases) {
        // The status is planted directly, so each code can be looked up without provoking the
        // failure behind it.
        q->lastStatus = status;
        int code = 99;
        EXPECT_STREQ(name, QX9_qxerror(q, &code));
        // Negative codes come back unchanged, while the positive progress codes in the last two
        // rows must come back as 0.
        EXPECT_EQ(status > 0 ? 0 : status, code);
    }
    // The loop ends with the last row's code still in the handle. It is reset so that the close
    // does not act on a planted status.
    q->lastStatus = QX_OK;
    QX9_qxclose(q);
}

TEST(SimpleFile, WriteLengthZeroFlushAndWrongDirection) {
    fiotest::TempFile tmp;
    QxFile *w = QX9_qxopen(tmp.path.c_str(), "w");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, QX9_qxwrite(w, "abc", 0));
    EXPECT_EQ(3, QX9_qxwrite(w, "abc", 3));
    EXPECT_EQ(0, QX9_qxflush(w));
    // The three bytes are still held back, as their block is not full. They reach the file only
    // through the close below.
    EXPECT_EQ(0L, sizeOnDisk(tmp.path));  // the flush finished nothing
    QX9_qxclose(w);
    EXPECT_EQ("abc", std::string(unpack(tmp.read(), 3).data(), 3));

    char buf[4];
    fiotest::TempFile other;
    w = QX9_qxopen(other.path.c_str(), "w");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(-1, QX9_qxread(w, buf, 4));
    EXPECT_STREQ("SEQUENCE_ERROR", QX9_qxerror(w, nullptr));
    QX9_qxclose(w);

    QxFile *r = QX9_qxopen(tmp.path.c_str(), "r");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, QX9_qxflush(r));
    // The direction is checked before the length: a zero-length write gives 0 on a write handle
    // but -1 here.
    EXPECT_EQ(-1, QX9_qxwrite(r, "abc", 0));
    int code = 0;
    EXPECT_STREQ("SEQUENCE_ERROR", QX9_qxerror(r, &code));
    EXPECT_EQ(QX_SEQUENCE_ERROR, code);
    // The refused write must not spoil the handle. Four bytes are asked for and three returned,
    // because the data ends there.
    EXPECT_EQ(3, QX9_qxread(r, buf, 4));
    QX9_qxclose(r);
}

TEST(SimpleFile, OpenFailures) {
    fiotest::TempFile tmp;
    EXPECT_EQ(nullptr, QX9_qxopen(tmp.path.c_str(), nullptr));
    // The directory itself is missing, so the write open below fails as well. In an existing
    // directory it could create the file.
    EXPECT_EQ(nullptr, QX9_qxopen("/nonexistent-dir/qxfio", "r"));
    EXPECT_EQ(nullptr, QX9_qxopen("/nonexistent-dir/qxfio", "w"));
    EXPECT_EQ(nullptr, QX9_qxdopen(-1, "r"));
    EXPECT_EQ(nullptr, QX9_qxdopen(0, nullptr));

    // A descriptor that cannot be read gets no stream; it stays the caller's.
    int fd = open(tmp.path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(nullptr, QX9_qxdopen(fd, "r"));
    // F_GETFD serves as a probe, since fcntl returns -1 for a descriptor that is not open. The
    // failed open must leave it open, which is why the test closes it itself.
    EXPECT_NE(-1, fcntl(fd, F_GETFD));
    close(fd);
}

TEST(SimpleFile, OpenByDescriptorAndCloseClosesIt) {
    const Bytes data = fiotest::textBytes(30000);
    fiotest::TempFile tmp;
    int fd = open(tmp.path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    QxFile *w = QX9_qxdopen(fd, "w2");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(30000, QX9_qxwrite(w, data.data(), 30000));
    QX9_qxclose(w);
    // A successful open hands the descriptor over, and closing the handle closes it. The probe
    // comes before any other file is opened, because a new open may be given the same number.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
    Bytes file = tmp.read();
    ASSERT_GE(file.size(), 4u);
    EXPECT_EQ('2', file[3]);

    fd = open(tmp.path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    QxFile *r = QX9_qxdopen(fd, "rs");
    ASSERT_NE(nullptr, r);
    // The 30000 bytes arrive as three pieces of 9999 and one of 3, so the last data read is a
    // short one.
    EXPECT_TRUE(readAll(r, 9999) == data);
    QX9_qxclose(r);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));
}

// Closing a write handle whose final flush fails still releases everything
// (the sanitizer build's leak checker watches this) and closes the file.
TEST(SimpleFile, CloseAfterAFailingFlushReleasesTheHandle) {
    QxFile *w = QX9_qxopen("/dev/full", "w");
    if (w == nullptr) GTEST_SKIP() << "no /dev/full here";
    // Five bytes do not fill a block, so the write succeeds although the device takes no data. The
    // failure can only come up in the close, which returns nothing to check.
    EXPECT_EQ(5, QX9_qxwrite(w, "hello", 5));
    QX9_qxclose(w);
}

// ---- standard input and output, through a child process --------------------

int runHelper(const std::vector<std::string> &args, const std::string &stdinPath,
              const std::string &stdoutPath) {
    // Runs the helper program with both standard streams redirected and waits for it. The result
    // is its exit code, or -1 if it could not be started or did not exit normally.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The redirections take effect in the child only, so the test program's own input and output
    // stay as they are. Neither open creates a file, so both paths must exist already.
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_TRUNC, 0);
    // The array holds pointers into the caller's strings, which must therefore live until the
    // spawn returns. It starts with the program path and must end with a null pointer.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(QX_STD_HELPER));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, QX_STD_HELPER, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, and then there is no child to wait for.
    if (rc != 0) return -1;
    int status = 0;
    // The exit code is meaningful only after a normal exit. A child killed by a signal gives -1,
    // which no real exit code can equal.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(SimpleFile, NullOrEmptyNameUsesStandardStreamsAndLeavesThemOpen) {
    const Bytes data = fiotest::textBytes(70000);  // holds CR LF, NUL and Ctrl-Z
    fiotest::TempFile input(data);
    for (const char *name : {"null", "empty"}) {
        SCOPED_TRACE(name);
        fiotest::TempFile out;
        ASSERT_EQ(0, runHelper({"compress", name, input.path}, "/dev/null", out.path));
        Bytes file = out.read();
        // Something must precede the five-byte marker, and the iterator arithmetic below needs at
        // least those five bytes.
        ASSERT_GT(file.size(), 5u);
        // The marker follows the compressed stream, so it can arrive only if standard output was
        // still open once the stream was finished.
        EXPECT_EQ("<END>", std::string(file.end() - 5, file.end()));
        // The marker is cut off so that what is unpacked here, and fed back below, is the stream
        // alone.
        file.resize(file.size() - 5);
        EXPECT_TRUE(unpack(file, data.size()) == data);

        // Back through standard input, with bytes after the stream.
        fiotest::TempFile packed(fiotest::concat({file, Bytes{'z', 'z'}}));
        fiotest::TempFile plain;
        ASSERT_EQ(0, runHelper({"decompress", name}, packed.path, plain.path));
        // Comparing the whole output also shows that the two bytes after the stream did not leak
        // into it.
        EXPECT_TRUE(plain.read() == data);
    }
}

}  // namespace
