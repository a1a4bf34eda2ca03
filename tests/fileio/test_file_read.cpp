// Tests of the read side of the file-handle layer: QX9_qxReadOpen,
// QX9_qxRead, QX9_qxReadGetUnused and QX9_qxReadClose on real files, pipes
// and memory-backed streams, files of several streams, and short, empty,
// corrupt and failing input.
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

using fiotest::Bytes;

namespace {

// A read-only stream over a byte vector: fmemopen where it exists, else a
// temporary file.
FILE *streamOver(const Bytes &content, fiotest::TempFile &backing) {
#if defined(__GLIBC__) || defined(__APPLE__) || defined(__FreeBSD__)
    (void)backing;
    if (content.empty()) return std::fopen("/dev/null", "rb");
    return fmemopen(const_cast<char *>(content.data()), content.size(), "rb");
#else
    backing.write(content);
    return std::fopen(backing.path.c_str(), "rb");
#endif
}

struct ReadResult {
    Bytes data;
    int lastStatus = QX_OK;
    std::vector<int> counts;
};

// Reads with `piece`-sized requests until a read reports something other
// than QX_OK.
ReadResult readAll(QxFile *r, int piece) {
    ReadResult res;
    Bytes buf(static_cast<size_t>(piece));
    for (;;) {
        int status = 99;
        int n = QX9_qxRead(&status, r, buf.data(), piece);
        res.counts.push_back(n);
        res.data.insert(res.data.end(), buf.begin(), buf.begin() + n);
        res.lastStatus = status;
        if (status != QX_OK) return res;
        if (n != piece) {
            ADD_FAILURE() << "QX_OK with a short count " << n;
            return res;
        }
    }
}

TEST(FileRead, ReadsTheFullLengthUntilTheLastPieceInBothModes) {
    const Bytes data = fiotest::textBytes(123457);
    const Bytes packed = fiotest::compressOneShot(data, 1);
    for (int lowMemory : {0, 1}) {
        for (int piece : {1000, 4096, 200000}) {
            SCOPED_TRACE("lowMemory " + std::to_string(lowMemory) + " piece " +
                         std::to_string(piece));
            fiotest::TempFile tmp(packed);
            FILE *f = std::fopen(tmp.path.c_str(), "rb");
            int status = 99;
            QxFile *r = QX9_qxReadOpen(&status, f, 0, lowMemory, nullptr, 0);
            ASSERT_NE(nullptr, r);
            EXPECT_EQ(QX_OK, status);
            ReadResult res = readAll(r, piece);
            EXPECT_EQ(QX_STREAM_COMPLETE, res.lastStatus);
            EXPECT_EQ(static_cast<int>(data.size() % static_cast<size_t>(piece)),
                      res.counts.back());
            EXPECT_TRUE(res.data == data);

            // After the end: 0 with QX_SEQUENCE_ERROR, and a zero-length read
            // is still a harmless QX_OK.
            char more[16];
            EXPECT_EQ(0, QX9_qxRead(&status, r, more, sizeof more));
            EXPECT_EQ(QX_SEQUENCE_ERROR, status);
            EXPECT_EQ(0, QX9_qxRead(&status, r, more, 0));
            EXPECT_EQ(QX_OK, status);
            QX9_qxReadClose(&status, r);
            EXPECT_EQ(QX_OK, status);
            std::fclose(f);
        }
    }
}

TEST(FileRead, GetUnusedOnlyOnceAndOnlyAfterTheEnd) {
    const Bytes data = fiotest::textBytes(3000);
    const Bytes packed = fiotest::concat({fiotest::compressOneShot(data), Bytes{'t', 'a', 'i', 'l'}});
    fiotest::TempFile backing;
    FILE *f = streamOver(packed, backing);
    QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
    ASSERT_NE(nullptr, r);
    void *left = nullptr;
    int count = -1;
    int status = 99;
    QX9_qxReadGetUnused(&status, r, &left, &count);
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);  // not at the end yet

    ReadResult res = readAll(r, 1000);
    ASSERT_EQ(QX_STREAM_COMPLETE, res.lastStatus);
    QX9_qxReadGetUnused(&status, r, nullptr, &count);
    EXPECT_EQ(QX_PARAM_ERROR, status);
    QX9_qxReadGetUnused(&status, r, &left, &count);
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);  // the failed call above reset the status
    QX9_qxReadClose(nullptr, r);

    std::rewind(f);
    r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
    res = readAll(r, 1000);
    ASSERT_EQ(QX_STREAM_COMPLETE, res.lastStatus);
    QX9_qxReadGetUnused(&status, r, &left, &count);
    EXPECT_EQ(QX_OK, status);
    ASSERT_EQ(4, count);
    EXPECT_EQ("tail", std::string(static_cast<char *>(left), 4));
    QX9_qxReadGetUnused(&status, r, &left, &count);
    EXPECT_EQ(QX_SEQUENCE_ERROR, status);  // twice in a row
    QX9_qxReadClose(nullptr, r);

    status = 99;
    QX9_qxReadGetUnused(&status, nullptr, &left, &count);
    EXPECT_EQ(QX_PARAM_ERROR, status);
    std::fclose(f);
}

// Reads every stream of a file in turn, handing the unused bytes of each
// handle to the next open.
std::vector<Bytes> readStreams(FILE *f, size_t expectedStreams, int piece, int *finalStatus) {
    std::vector<Bytes> out;
    Bytes leftover;
    for (size_t i = 0; i < expectedStreams; ++i) {
        int status = 99;
        QxFile *r = QX9_qxReadOpen(&status, f, 0, static_cast<int>(i % 2),
                                   leftover.empty() ? nullptr : leftover.data(),
                                   static_cast<int>(leftover.size()));
        if (r == nullptr) {
            *finalStatus = status;
            return out;
        }
        ReadResult res = readAll(r, piece);
        *finalStatus = res.lastStatus;
        if (res.lastStatus != QX_STREAM_COMPLETE) {
            QX9_qxReadClose(nullptr, r);
            return out;
        }
        out.push_back(res.data);
        void *left = nullptr;
        int count = 0;
        QX9_qxReadGetUnused(&status, r, &left, &count);
        EXPECT_EQ(QX_OK, status);
        EXPECT_LE(count, 5000);
        leftover.assign(static_cast<char *>(left), static_cast<char *>(left) + count);
        QX9_qxReadClose(nullptr, r);
    }
    return out;
}

TEST(FileRead, FilesOfSeveralStreamsReadOneAfterAnother) {
    struct Case {
        const char *name;
        std::vector<Bytes> parts;
    };
    const Case cases[] = {
        {"two small", {fiotest::textBytes(1000, 1), fiotest::textBytes(2000, 2)}},
        {"three small", {fiotest::textBytes(10, 1), fiotest::textBytes(0, 2), fiotest::textBytes(900, 3)}},
        {"three large",
         {fiotest::randomBytes(120000, 1), fiotest::textBytes(300000, 2), fiotest::randomBytes(7777, 3)}},
    };
    for (const Case &c : cases) {
        Bytes file;
        for (const Bytes &p : c.parts) file = fiotest::concat({file, fiotest::compressOneShot(p, 1)});
        for (int piece : {777, 65536}) {
            SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
            fiotest::TempFile tmp(file);
            FILE *f = std::fopen(tmp.path.c_str(), "rb");
            int finalStatus = 0;
            std::vector<Bytes> got = readStreams(f, c.parts.size(), piece, &finalStatus);
            EXPECT_EQ(QX_STREAM_COMPLETE, finalStatus);
            ASSERT_EQ(c.parts.size(), got.size());
            for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.parts[i]) << i;
            std::fclose(f);
        }
    }
}

// Bytes after the last stream that are not a stream: the next handle finds
// no signature.
TEST(FileRead, GarbageAfterAStreamFailsTheNextOpenReader) {
    const Bytes file = fiotest::concat({fiotest::compressOneShot(fiotest::textBytes(500)),
                                        Bytes{'n', 'o', 't', ' ', 'q', 'x'}});
    fiotest::TempFile backing;
    FILE *f = streamOver(file, backing);
    int finalStatus = 0;
    std::vector<Bytes> got = readStreams(f, 2, 100, &finalStatus);
    EXPECT_EQ(1u, got.size());
    EXPECT_EQ(QX_DATA_ERROR_MAGIC, finalStatus);
    std::fclose(f);
}

TEST(FileRead, LeftoverLimits) {
    static char bytes[5001];
    struct Case {
        const void *leftover;
        int count;
        bool accepted;
    };
    const Case cases[] = {
        {bytes, 5000, true},  {bytes, 5001, false}, {nullptr, 0, true},
        {bytes, 0, true},     {nullptr, 3, false},  {bytes, -1, false},
    };
    FILE *f = std::tmpfile();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.leftover ? " bytes" : " null"));
        int status = 99;
        QxFile *r = QX9_qxReadOpen(&status, f, 0, 0, c.leftover, c.count);
        EXPECT_EQ(c.accepted, r != nullptr);
        EXPECT_EQ(c.accepted ? QX_OK : QX_PARAM_ERROR, status);
        QX9_qxReadClose(nullptr, r);
    }
    std::fclose(f);
}

// The whole compressed stream handed in as leftover: nothing needs to be
// read from the (empty) file.
TEST(FileRead, AStreamEntirelyInTheLeftover) {
    const Bytes data = fiotest::textBytes(20000);
    const Bytes packed = fiotest::compressOneShot(data);
    ASSERT_LE(packed.size(), 5000u);
    FILE *f = std::tmpfile();
    QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, packed.data(), static_cast<int>(packed.size()));
    ASSERT_NE(nullptr, r);
    ReadResult res = readAll(r, 3000);
    EXPECT_EQ(QX_STREAM_COMPLETE, res.lastStatus);
    EXPECT_TRUE(res.data == data);
    QX9_qxReadClose(nullptr, r);
    std::fclose(f);
}

TEST(FileRead, OpenRefusesBadArguments) {
    FILE *f = std::tmpfile();
    struct Case {
        const char *name;
        FILE *file;
        int verbose, lowMemory;
    };
    const Case cases[] = {
        {"null file", nullptr, 0, 0}, {"lowMemory 2", f, 0, 2}, {"lowMemory -1", f, 0, -1},
        {"verbose 5", f, 5, 0},       {"verbose -1", f, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int status = 99;
        EXPECT_EQ(nullptr, QX9_qxReadOpen(&status, c.file, c.verbose, c.lowMemory, nullptr, 0));
        EXPECT_EQ(QX_PARAM_ERROR, status);
    }
    int status = 99;
    char buf[4];
    QxFile *r = QX9_qxReadOpen(nullptr, f, 4, 1, nullptr, 0);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, QX9_qxRead(&status, nullptr, buf, 4));
    EXPECT_EQ(QX_PARAM_ERROR, status);
    EXPECT_EQ(0, QX9_qxRead(&status, r, nullptr, 4));
    EXPECT_EQ(QX_PARAM_ERROR, status);
    EXPECT_EQ(0, QX9_qxRead(&status, r, buf, -1));
    EXPECT_EQ(QX_PARAM_ERROR, status);
    QX9_qxReadClose(&status, r);
    EXPECT_EQ(QX_OK, status);
    status = 99;
    QX9_qxReadClose(&status, nullptr);
    EXPECT_EQ(QX_OK, status);
    std::fclose(f);
}

TEST(FileRead, EmptyTruncatedAndCorruptFiles) {
    const Bytes data = fiotest::textBytes(150000);
    const Bytes packed = fiotest::compressOneShot(data, 1);
    Bytes corrupt = packed;
    corrupt[11] ^= 0x40;  // the first block's stored CRC
    struct Case {
        const char *name;
        Bytes content;
        int expected;
    };
    const Case cases[] = {
        {"empty", Bytes{}, QX_UNEXPECTED_EOF},
        {"header only", Bytes(packed.begin(), packed.begin() + 4), QX_UNEXPECTED_EOF},
        {"cut in the first block", Bytes(packed.begin(), packed.begin() + 3000), QX_UNEXPECTED_EOF},
        {"cut in the trailer", Bytes(packed.begin(), packed.end() - 2), QX_UNEXPECTED_EOF},
        {"not compressed", fiotest::textBytes(9000), QX_DATA_ERROR_MAGIC},
        {"block CRC altered", corrupt, QX_DATA_ERROR},
    };
    for (const Case &c : cases) {
        for (bool memory : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (memory ? " memory" : " file"));
            fiotest::TempFile tmp(c.content);
            FILE *f = memory ? streamOver(c.content, tmp) : std::fopen(tmp.path.c_str(), "rb");
            ASSERT_NE(nullptr, f);
            QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
            ASSERT_NE(nullptr, r);
            ReadResult res = readAll(r, 50000);
            EXPECT_EQ(c.expected, res.lastStatus);
            EXPECT_EQ(0, res.counts.back());
            if (c.content.empty()) {
                EXPECT_EQ(1u, res.counts.size());
            }
            QX9_qxReadClose(nullptr, r);
            std::fclose(f);
        }
    }
}

// A stream whose error indicator is set: refused at open, or reported by
// the next read.  (Reading from a stream opened for writing only sets the
// indicator; it is the C library's own read error.)
TEST(FileRead, StreamErrorIndicator) {
    fiotest::TempFile tmp;
    FILE *f = std::fopen(tmp.path.c_str(), "wb");
    QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
    ASSERT_NE(nullptr, r);
    char buf[10];
    ASSERT_EQ(0u, std::fread(buf, 1, 1, f));
    ASSERT_NE(0, std::ferror(f));
    int status = 99;
    EXPECT_EQ(0, QX9_qxRead(&status, r, buf, 10));
    EXPECT_EQ(QX_IO_ERROR, status);
    QX9_qxReadClose(nullptr, r);

    status = 99;
    EXPECT_EQ(nullptr, QX9_qxReadOpen(&status, f, 0, 0, nullptr, 0));
    EXPECT_EQ(QX_IO_ERROR, status);
    std::fclose(f);
}

#if defined(__GLIBC__)
// The source of a read-only stream that hands out `content` up to `limit`
// bytes and then either fails every read (-1, which sets the stream's
// error indicator) or reports the end of the data.
struct LimitedSource {
    const Bytes *content;
    size_t limit;
    bool failAtLimit;
    size_t pos = 0;
    int readsAtLimit = 0;

    static ssize_t read(void *cookie, char *buf, size_t size) {
        auto *src = static_cast<LimitedSource *>(cookie);
        if (src->pos >= src->limit) {
            src->readsAtLimit += 1;
            if (src->failAtLimit) {
                errno = EIO;
                return -1;
            }
            return 0;
        }
        size_t n = std::min(size, src->limit - src->pos);
        std::memcpy(buf, src->content->data() + src->pos, n);
        src->pos += n;
        return static_cast<ssize_t>(n);
    }
};
#endif

// A read error met by the end-of-data check (the one-character read before
// the buffer is refilled, or after the decompressor ran out of input) is
// QX_IO_ERROR in the very call that meets it, never a premature
// QX_UNEXPECTED_EOF.  The source fails at the first read, or after handing
// out whole buffers of the handle so that the block read itself succeeds
// and only the check sees the failure.  A source that simply ends there is
// still QX_UNEXPECTED_EOF.
TEST(FileRead, ReadErrorMetByTheEndOfDataCheck) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "needs fopencookie";
#else
    const Bytes packed = fiotest::compressOneShot(fiotest::randomBytes(30000), 1);
    ASSERT_GT(packed.size(), 15000u);
    struct Case {
        const char *name;
        size_t limit;
        bool failAtLimit;
        int expected;
    };
    const Case cases[] = {
        {"fails at the first read", 0, true, QX_IO_ERROR},
        {"fails after one buffer", 5000, true, QX_IO_ERROR},
        {"fails after three buffers", 15000, true, QX_IO_ERROR},
        {"ends after one buffer", 5000, false, QX_UNEXPECTED_EOF},
    };
    for (const Case &c : cases) {
        for (int piece : {1000, 100000}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(piece));
            LimitedSource src{&packed, c.limit, c.failAtLimit};
            FILE *f = fopencookie(&src, "rb", cookie_io_functions_t{&LimitedSource::read, nullptr, nullptr, nullptr});
            ASSERT_NE(nullptr, f);
            QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 0, nullptr, 0);
            ASSERT_NE(nullptr, r);
            ReadResult res = readAll(r, piece);  // up to the first status other than QX_OK
            EXPECT_EQ(c.expected, res.lastStatus);
            EXPECT_EQ(0, res.counts.back());
            EXPECT_GE(src.readsAtLimit, 1);  // the limit was really reached
            QX9_qxReadClose(nullptr, r);
            std::fclose(f);
        }
    }
#endif
}

// A pipe fed by a writer thread in small pieces: reads block until data
// arrives, and short reads from the pipe never end the stream early.
TEST(FileRead, ReadsFromAPipe) {
    const Bytes data = fiotest::concat({fiotest::textBytes(200000), fiotest::randomBytes(50000)});
    const Bytes packed = fiotest::concat({fiotest::compressOneShot(data, 2), Bytes{'x', 'y'}});
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    std::thread writer([&] {
        size_t pos = 0;
        while (pos < packed.size()) {
            size_t n = std::min<size_t>(333, packed.size() - pos);
            ssize_t w = ::write(fds[1], packed.data() + pos, n);
            if (w <= 0) break;
            pos += static_cast<size_t>(w);
        }
        ::close(fds[1]);
    });
    FILE *f = fdopen(fds[0], "rb");
    ASSERT_NE(nullptr, f);
    QxFile *r = QX9_qxReadOpen(nullptr, f, 0, 1, nullptr, 0);
    ASSERT_NE(nullptr, r);
    ReadResult res = readAll(r, 10000);
    EXPECT_EQ(QX_STREAM_COMPLETE, res.lastStatus);
    EXPECT_TRUE(res.data == data);
    QX9_qxReadClose(nullptr, r);
    writer.join();
    std::fclose(f);
}

}  // namespace
