// Tests of QX_COMPRESS_BOUND: one-shot compression into a destination of
// exactly the bound succeeds for the inputs that compress worst (random
// bytes, every byte value in turn, runs of four that the run-length stage
// expands by a quarter) at every block size and at tiny sizes; a stream
// flushed after every few bytes stays within the bound plus one
// QX_COMPRESS_BOUND(0) per flush; and the macro is a constant expression
// that neither overflows nor leaves unsigned int below the stated limit.
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>

using fiotest::Bytes;

namespace {

static_assert(QX_COMPRESS_BOUND(0) == 6434, "a constant expression");
static_assert(QX_COMPRESS_BOUND(UINT_MAX) > UINT_MAX, "computed without 32-bit overflow");
static_assert(QX_COMPRESS_BOUND(1557379576u) <= UINT_MAX, "fits an unsigned int up to the limit");
static_assert(QX_COMPRESS_BOUND(1557379577u) > UINT_MAX, "and not beyond it");

struct Generator {
    const char *name;
    std::function<Bytes(size_t)> make;
};

// The inputs that cost the most per input byte.
const Generator kGenerators[] = {
    {"random", [](size_t n) { return fiotest::randomBytes(n, 99); }},
    {"byte values cycled",
     [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) b[i] = static_cast<char>(i);
         return b;
     }},
    {"runs of four, two values",
     [](size_t n) {
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) b[i] = (i / 4) % 2 ? 'b' : 'a';
         return b;
     }},
    // Five block bytes per four input bytes, with content that does not
    // repeat: the run-length stage's largest growth.
    {"runs of four, random values",
     [](size_t n) {
         Bytes r = fiotest::randomBytes(n / 4 + 1, 5);
         Bytes b(n);
         for (size_t i = 0; i < n; ++i) {
             char c = r[i / 4];
             if (i / 4 > 0 && c == b[i - 1] && (i % 4) == 0) c = static_cast<char>(c + 1);
             b[i] = (i % 4) == 0 ? c : b[i - 1];
         }
         return b;
     }},
    // Runs of 1 to 4, so that counts, copies and singles alternate.
    {"mixed short runs",
     [](size_t n) {
         Bytes r = fiotest::randomBytes(n + 1, 17);
         Bytes b;
         b.reserve(n);
         for (size_t i = 0; b.size() < n; ++i) {
             const size_t len = 1 + (static_cast<unsigned char>(r[i]) & 3);
             for (size_t k = 0; k < len && b.size() < n; ++k) b.push_back(r[i + 1 > n ? n : i + 1]);
         }
         return b;
     }},
};

// Compresses into exactly QX_COMPRESS_BOUND(size) bytes; returns the status
// and the size written.
int compressIntoBound(const Bytes &data, int blockSize, unsigned int &written) {
    const unsigned long long bound = QX_COMPRESS_BOUND(data.size());
    Bytes out(static_cast<size_t>(bound));
    written = static_cast<unsigned int>(bound);
    static const char none = 0;
    return QX9_qxBuffToBuffCompress(out.data(), &written, data.empty() ? &none : data.data(),
                                    static_cast<unsigned int>(data.size()), blockSize, 0, 0);
}

TEST(CompressBound, TinyInputsFitAtEveryLevel) {
    for (const Generator &g : kGenerators) {
        for (size_t n = 0; n <= 64; ++n) {
            const Bytes data = g.make(n);
            for (int level = 1; level <= 9; ++level) {
                SCOPED_TRACE(std::string(g.name) + " n " + std::to_string(n) + " level " +
                             std::to_string(level));
                unsigned int written = 0;
                ASSERT_EQ(QX_OK, compressIntoBound(data, level, written));
                EXPECT_LE(written, QX_COMPRESS_BOUND(n));
            }
        }
    }
}

TEST(CompressBound, LargeInputsFitAtEveryLevel) {
    // 250,000 bytes make three blocks at level 1 and one at level 9.
    for (size_t n : {size_t{4096}, size_t{250000}}) {
        for (const Generator &g : kGenerators) {
            const Bytes data = g.make(n);
            for (int level = 1; level <= 9; ++level) {
                SCOPED_TRACE(std::string(g.name) + " n " + std::to_string(n) + " level " +
                             std::to_string(level));
                unsigned int written = 0;
                ASSERT_EQ(QX_OK, compressIntoBound(data, level, written));
                EXPECT_LE(written, QX_COMPRESS_BOUND(n));
            }
        }
    }
}

// Each flush may end a block early: the stream stays within the bound plus
// QX_COMPRESS_BOUND(0) per flush call.
TEST(CompressBound, FlushedStreamsFitWithOneAllowancePerFlush) {
    struct Case {
        size_t size;
        size_t flushEvery;
        int level;
        bool beyondPlainBound;  // the flushes' allowance is needed
    } cases[] = {{300, 1, 1, false}, {300, 1, 9, false}, {5000, 7, 5, true}, {2000, 1, 1, true},
                 {120000, 30000, 1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " flush every " + std::to_string(c.flushEvery));
        Bytes data = fiotest::randomBytes(c.size, 3);
        Bytes out(1 << 22);
        QxStream s{};
        ASSERT_EQ(QX_OK, QX9_qxCompressInit(&s, c.level, 0, 0));
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned int>(out.size());
        size_t flushes = 0;
        for (size_t at = 0; at < c.size; at += c.flushEvery) {
            s.inPtr = data.data() + at;
            s.inAvail = static_cast<unsigned int>(std::min(c.flushEvery, c.size - at));
            int r;
            while ((r = QX9_qxCompress(&s, QX_ACTION_FLUSH)) == QX_FLUSH_PENDING) {
            }
            ASSERT_EQ(QX_RUN_ACCEPTED, r);
            ++flushes;
        }
        ASSERT_EQ(QX_STREAM_COMPLETE, QX9_qxCompress(&s, QX_ACTION_FINISH));
        const unsigned long long written = out.size() - s.outAvail;
        EXPECT_LE(written, QX_COMPRESS_BOUND(c.size) + flushes * QX_COMPRESS_BOUND(0));
        if (c.beyondPlainBound) {
            EXPECT_GT(written, QX_COMPRESS_BOUND(c.size));
        }
        QX9_qxCompressEnd(&s);
    }
}

}  // namespace
