// Tests of the write side of the file-handle layer: QX9_qxWriteOpen,
// QX9_qxWrite, QX9_qxWriteClose and QX9_qxWriteClose64 on real files,
// memory-backed streams and streams whose error indicator gets set.
#include "fileio/fileio_internal.h"
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

// Memory-backed output streams, where the C library has them.
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
#define QX_HAVE_MEMSTREAM 1
#else
#define QX_HAVE_MEMSTREAM 0
#endif

using fiotest::Bytes;

namespace {

long fileSizeOnDisk(FILE *f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<long>(st.st_size);
}

// Decompresses a whole compressed buffer; returns the status.
int unpack(const Bytes &packed, Bytes &out) {
    out.assign(packed.size() * 20 + 100000, 0);
    unsigned int size = static_cast<unsigned int>(out.size());
    int r = QX9_qxBuffToBuffDecompress(out.data(), &size, packed.data(),
                                       static_cast<unsigned int>(packed.size()), 0, 0);
    if (r == QX_OK) out.resize(size);
    return r;
}

TEST(FileWrite, EmptyAndTinyWritesReachTheFileOnlyAtClose) {
    fiotest::TempFile tmp;
    FILE *f = std::fopen(tmp.path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    int status = 99;
    QxFile *w = QX9_qxWriteOpen(&status, f, 9, 0, 0);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(QX_OK, status);

    const char ten[] = "0123456789";
    status = 99;
    QX9_qxWrite(&status, w, ten, 0);
    EXPECT_EQ(QX_OK, status);
    QX9_qxWrite(&status, w, ten, 10);
    EXPECT_EQ(QX_OK, status);
    EXPECT_EQ(0L, std::ftell(f));  // the block is not full: nothing written yet

    unsigned int in = 1, out = 1;
    QX9_qxWriteClose(&status, w, 0, &in, &out);
    EXPECT_EQ(QX_OK, status);
    EXPECT_EQ(10u, in);
    EXPECT_EQ(static_cast<long>(out), std::ftell(f));
    EXPECT_EQ(static_cast<long>(out), fileSizeOnDisk(f));  // flushed
    std::fclose(f);

    Bytes back;
    ASSERT_EQ(QX_OK, unpack(tmp.read(), back));
    EXPECT_EQ(std::string(ten, 10), std::string(back.begin(), back.end()));
}

TEST(FileWrite, NoWriteAtAllGivesTheEmptyStream) {
    fiotest::TempFile tmp;
    FILE *f = std::fopen(tmp.path.c_str(), "wb");
    QxFile *w = QX9_qxWriteOpen(nullptr, f, 1, 0, 0);
    ASSERT_NE(nullptr, w);
    unsigned int lo = 9, hi = 9, olo = 9, ohi = 9;
    int status = 99;
    QX9_qxWriteClose64(&status, w, 0, &lo, &hi, &olo, &ohi);
    EXPECT_EQ(QX_OK, status);
    EXPECT_EQ(0u, lo);
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(14u, olo);
    EXPECT_EQ(0u, ohi);
    std::fclose(f);
    Bytes packed = tmp.read();
    EXPECT_EQ(14u, packed.size());
    Bytes back;
    EXPECT_EQ(QX_OK, unpack(packed, back));
    EXPECT_TRUE(back.empty());
}

// Many writes of mixed sizes, across several blocks, into a file and into a
// memory stream: the output is one valid stream and the totals match.
TEST(FileWrite, ManyWritesAcrossBlocksRoundTrip) {
    const Bytes data = fiotest::concat(
        {fiotest::textBytes(180000), fiotest::randomBytes(120000), Bytes(70000, 'z')});
    for (bool memory : {false, true}) {
        SCOPED_TRACE(memory ? "open_memstream" : "file");
        if (memory && !QX_HAVE_MEMSTREAM) continue;
        fiotest::TempFile tmp;
        char *memBuf = nullptr;
        size_t memSize = 0;
#if QX_HAVE_MEMSTREAM
        FILE *f = memory ? open_memstream(&memBuf, &memSize) : std::fopen(tmp.path.c_str(), "wb");
#else
        FILE *f = std::fopen(tmp.path.c_str(), "wb");
#endif
        ASSERT_NE(nullptr, f);
        QxFile *w = QX9_qxWriteOpen(nullptr, f, 1, 0, 0);
        ASSERT_NE(nullptr, w);
        size_t pos = 0;
        size_t piece = 1;
        int status = QX_OK;
        while (pos < data.size() && status == QX_OK) {
            size_t n = std::min(piece, data.size() - pos);
            QX9_qxWrite(&status, w, data.data() + pos, static_cast<int>(n));
            pos += n;
            piece = piece * 3 + 1;
            if (piece > 70000) piece = 7;
        }
        ASSERT_EQ(QX_OK, status);
        unsigned int in = 0, out = 0;
        QX9_qxWriteClose(&status, w, 0, &in, &out);
        ASSERT_EQ(QX_OK, status);
        EXPECT_EQ(data.size(), in);
        Bytes packed;
        if (memory) {
            std::fclose(f);
            packed.assign(memBuf, memBuf + memSize);
            std::free(memBuf);
        } else {
            std::fclose(f);
            packed = tmp.read();
        }
        EXPECT_EQ(out, packed.size());
        Bytes back;
        ASSERT_EQ(QX_OK, unpack(packed, back));
        EXPECT_TRUE(back == data);
    }
}

// Compressing into a pipe whose other end a reader thread drains.
TEST(FileWrite, WritesIntoAPipe) {
    const Bytes data = fiotest::concat({fiotest::randomBytes(150000), fiotest::textBytes(90000)});
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    Bytes received;
    std::thread reader([&] {
        char buf[1000];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) received.insert(received.end(), buf, buf + n);
        ::close(fds[0]);
    });
    FILE *f = fdopen(fds[1], "wb");
    ASSERT_NE(nullptr, f);
    QxFile *w = QX9_qxWriteOpen(nullptr, f, 1, 0, 0);
    ASSERT_NE(nullptr, w);
    int status = 99;
    for (size_t pos = 0; pos < data.size(); pos += 10000) {
        QX9_qxWrite(&status, w, data.data() + pos, static_cast<int>(std::min<size_t>(10000, data.size() - pos)));
        ASSERT_EQ(QX_OK, status);
    }
    unsigned int in = 0, out = 0;
    QX9_qxWriteClose(&status, w, 0, &in, &out);
    EXPECT_EQ(QX_OK, status);
    std::fclose(f);  // ends the reader's loop
    reader.join();
    EXPECT_EQ(out, received.size());
    Bytes back;
    ASSERT_EQ(QX_OK, unpack(received, back));
    EXPECT_TRUE(back == data);
}

// A discarding close writes and flushes nothing more, but still reports the
// totals so far and releases the handle.  A large stdio buffer keeps every
// byte that was written in the buffer, so the size on disk shows whether
// the close flushed.
TEST(FileWrite, DiscardingCloseReportsTotalsWithoutFinishingOrFlushing) {
    const Bytes data = fiotest::randomBytes(250000);
    for (int discard : {0, 1}) {
        SCOPED_TRACE(discard);
        fiotest::TempFile tmp;
        std::vector<char> stdioBuffer(1 << 20);  // outlives the stream
        FILE *f = std::fopen(tmp.path.c_str(), "wb");
        ASSERT_EQ(0, setvbuf(f, stdioBuffer.data(), _IOFBF, stdioBuffer.size()));
        QxFile *w = QX9_qxWriteOpen(nullptr, f, 1, 0, 0);
        int status = 99;
        QX9_qxWrite(&status, w, data.data(), static_cast<int>(data.size()));
        ASSERT_EQ(QX_OK, status);
        const long written = std::ftell(f);
        EXPECT_GT(written, 0);  // two full blocks went out already
        EXPECT_EQ(0L, fileSizeOnDisk(f));

        unsigned int in = 0, out = 0;
        QX9_qxWriteClose(&status, w, discard, &in, &out);
        EXPECT_EQ(QX_OK, status);
        EXPECT_EQ(data.size(), in);
        if (discard) {
            EXPECT_EQ(written, std::ftell(f));
            EXPECT_EQ(static_cast<unsigned int>(written), out);
            EXPECT_EQ(0L, fileSizeOnDisk(f));
        } else {
            EXPECT_GT(std::ftell(f), written);
            EXPECT_EQ(static_cast<long>(out), fileSizeOnDisk(f));
        }
        std::fclose(f);
        Bytes back;
        EXPECT_EQ(discard ? QX_UNEXPECTED_EOF : QX_OK, unpack(tmp.read(), back));
    }
}

// The totals are 64-bit counts: with the embedded stream's input total set
// just below 2^32, a few more bytes carry into the high half.  The 64-bit
// close reports both halves, the 32-bit close only the low ones.
TEST(FileWrite, TotalsCarryIntoTheHighHalf) {
    const Bytes data = fiotest::textBytes(1000);
    for (bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "Close64" : "Close");
        FILE *f = std::tmpfile();
        QxFile *w = QX9_qxWriteOpen(nullptr, f, 9, 0, 0);
        ASSERT_NE(nullptr, w);
        w->stream.inTotalLo = 0xFFFFFF00u;  // 256 bytes short of 2^32
        int status = 99;
        QX9_qxWrite(&status, w, data.data(), 1000);
        ASSERT_EQ(QX_OK, status);
        unsigned int lo = 0, hi = 77, olo = 0, ohi = 77;
        if (wide) {
            QX9_qxWriteClose64(&status, w, 0, &lo, &hi, &olo, &ohi);
        } else {
            QX9_qxWriteClose(&status, w, 0, &lo, &olo);
        }
        EXPECT_EQ(QX_OK, status);
        EXPECT_EQ(1000u - 256u, lo);
        EXPECT_EQ(wide ? 1u : 77u, hi);
        EXPECT_EQ(wide ? 0u : 77u, ohi);
        EXPECT_EQ(static_cast<long>(olo), std::ftell(f));
        std::fclose(f);
    }
}

TEST(FileWrite, OpenRefusesBadArguments) {
    FILE *f = std::tmpfile();
    struct Case {
        const char *name;
        FILE *file;
        int blockSize, verbose, effort;
    };
    const Case cases[] = {
        {"null file", nullptr, 9, 0, 0}, {"blockSize 0", f, 0, 0, 0},
        {"blockSize 10", f, 10, 0, 0},   {"verbose 5", f, 9, 5, 0},
        {"verbose -1", f, 9, -1, 0},     {"effort 251", f, 9, 0, 251},
        {"effort -1", f, 9, 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int status = 99;
        EXPECT_EQ(nullptr, QX9_qxWriteOpen(&status, c.file, c.blockSize, c.verbose, c.effort));
        EXPECT_EQ(QX_PARAM_ERROR, status);
    }
    // A null statusOut is allowed on every path.
    EXPECT_EQ(nullptr, QX9_qxWriteOpen(nullptr, f, 0, 0, 0));
    QxFile *w = QX9_qxWriteOpen(nullptr, f, 9, 4, 250);
    ASSERT_NE(nullptr, w);
    QX9_qxWriteClose(nullptr, w, 1, nullptr, nullptr);
    std::fclose(f);
}

TEST(FileWrite, WriteAndCloseArgumentAndSequenceErrors) {
    FILE *f = std::tmpfile();
    QxFile *w = QX9_qxWriteOpen(nullptr, f, 9, 0, 0);
    ASSERT_NE(nullptr, w);
    const char byte = 'a';
    int status = 99;
    QX9_qxWrite(&status, nullptr, &byte, 1);
    EXPECT_EQ(QX_PARAM_ERROR, status);
    QX9_qxWrite(&status, w, nullptr, 1);
    EXPECT_EQ(QX_PARAM_ERROR, status);
    QX9_qxWrite(&status, w, &byte, -1);
    EXPECT_EQ(QX_PARAM_ERROR, status);
    QX9_qxReadClose(&status, w);  // a read close on a write handle
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);
    char sink = 0;
    EXPECT_EQ(0, QX9_qxRead(&status, w, &sink, 1));
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);

    // The handle still works.  Its last call failed, so the close skips the
    // finish: nothing is written and the close still succeeds.
    unsigned int in = 5, out = 5;
    QX9_qxWriteClose(&status, w, 0, &in, &out);
    EXPECT_EQ(QX_OK, status);
    EXPECT_EQ(0u, out);
    EXPECT_EQ(0L, std::ftell(f));

    status = 99;
    QX9_qxWriteClose(&status, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(QX_OK, status);

    // Write calls and a write close on a read handle.
    std::rewind(f);
    QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
    ASSERT_NE(nullptr, r);
    QX9_qxWrite(&status, r, &byte, 1);
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);
    QX9_qxWriteClose(&status, r, 0, nullptr, nullptr);
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);
    QX9_qxReadClose(&status, r);
    EXPECT_EQ(QX_OK, status);
    std::fclose(f);
}

// A stream opened for reading only cannot take the compressed bytes: the
// write that produces the first output fails, the finishing close fails and
// keeps the handle, and the discarding close releases it even though the
// error indicator stays set (checked by the leak checker of the sanitizer
// build).
TEST(FileWrite, WriteErrorsAndTheReleaseOfAFailedHandle) {
    fiotest::TempFile tmp;
    FILE *f = std::fopen(tmp.path.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    int status = 99;
    QxFile *w = QX9_qxWriteOpen(&status, f, 1, 0, 0);
    ASSERT_NE(nullptr, w);
    const Bytes data = fiotest::randomBytes(150000);  // more than one block
    QX9_qxWrite(&status, w, data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(QX_IO_ERROR, status);
    EXPECT_NE(0, std::ferror(f));

    QX9_qxWrite(&status, w, data.data(), 10);  // the indicator is checked first
    EXPECT_EQ(QX_IO_ERROR, status);
    QX9_qxWriteClose(&status, w, 0, nullptr, nullptr);
    EXPECT_EQ(QX_IO_ERROR, status);  // not released: it may be retried
    QX9_qxWriteClose(&status, w, 1, nullptr, nullptr);
    EXPECT_EQ(QX_IO_ERROR, status);  // released all the same

    // A stream whose indicator is already set is refused at open.
    status = 99;
    EXPECT_EQ(nullptr, QX9_qxWriteOpen(&status, f, 9, 0, 0));
    EXPECT_EQ(QX_IO_ERROR, status);
    std::fclose(f);
}

// A device that accepts no data: the bytes sit in the stdio buffer until the
// close flushes them, and the flush fails.
TEST(FileWrite, FlushFailureAtCloseIsAnIoError) {
    FILE *f = std::fopen("/dev/full", "wb");
    if (f == nullptr) GTEST_SKIP() << "no /dev/full here";
    QxFile *w = QX9_qxWriteOpen(nullptr, f, 9, 0, 0);
    ASSERT_NE(nullptr, w);
    int status = 99;
    QX9_qxWrite(&status, w, "some bytes", 10);
    EXPECT_EQ(QX_OK, status);
    unsigned int in = 0, out = 0;
    QX9_qxWriteClose(&status, w, 0, &in, &out);
    EXPECT_EQ(QX_IO_ERROR, status);
    QX9_qxWriteClose(&status, w, 1, &in, &out);
    EXPECT_EQ(QX_IO_ERROR, status);
    std::fclose(f);
}

}  // namespace
