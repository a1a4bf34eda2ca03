// The streaming calls themselves: argument checks, ownership of the
// record, when and how block memory is requested, failure that stays,
// the end of a stream (also with another stream behind it) and the
// diagnostic lines.
#include "dec_crafted.h"
#include "dec_driver.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using qxtest::AllocLog;
using qxtest::Bytes;
using qxtest::CraftedStream;
using qxtest::toBytes;

// Builds a stream of one block for tests that look at the calls rather than the data; level goes
// to the builder as the header's level digit, which also decides how much block memory the decoder
// requests.
Bytes smallStream(char level = '1') {
    auto built = qxtest::buildStream({toBytes("hello, hello, hello world")}, level);
    return built.stream;
}

// Call this before QX9_qxDecompressInit, because Init already requests the state record through
// these hooks. The stream keeps a pointer to the log, so the log has to outlive
// QX9_qxDecompressEnd.
void attach(QxStream &s, AllocLog &log) {
    s.allocFunc = qxtest::loggingAlloc;
    s.freeFunc = qxtest::loggingFree;
    s.allocContext = &log;
}

TEST(DecStreamInterface, InitRejectsBadArguments) {
    QxStream s{};
    EXPECT_EQ(QX9_qxDecompressInit(nullptr, 0, 0), QX_PARAM_ERROR);
    // Each pair breaks one argument and keeps the other valid: low must be 0 or 1, and verbose is
    // refused on both sides of 0 to 4 (the next test passes 4).
    for (auto [verbose, low] : {std::pair{0, 2}, {0, -1}, {5, 0}, {-1, 0}}) {
        EXPECT_EQ(QX9_qxDecompressInit(&s, verbose, low), QX_PARAM_ERROR) << verbose << " " << low;
        // A refused Init leaves no state behind, so the same record can be tried again without an
        // End in between.
        EXPECT_EQ(s.internal, nullptr);
    }
}

TEST(DecStreamInterface, InitInstallsDefaultHooksAndClearsTotals) {
    QxStream s{};
    // Non-zero start values make the clearing visible; with a zeroed record the sum below would be
    // 0 even if Init never touched the totals.
    s.inTotalLo = s.inTotalHi = s.outTotalLo = s.outTotalHi = 77;
    ASSERT_EQ(QX9_qxDecompressInit(&s, 4, 1), QX_OK);
    EXPECT_NE(s.allocFunc, nullptr);
    EXPECT_NE(s.freeFunc, nullptr);
    EXPECT_EQ(s.inTotalLo + s.inTotalHi + s.outTotalLo + s.outTotalHi, 0u);
    EXPECT_EQ(QX9_qxDecompressEnd(&s), QX_OK);
    EXPECT_EQ(s.internal, nullptr);
}

TEST(DecStreamInterface, WorkAndEndRefuseForeignRecords) {
    EXPECT_EQ(QX9_qxDecompress(nullptr), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompressEnd(nullptr), QX_PARAM_ERROR);
    // A zeroed record that never went through Init has a null internal pointer, and both calls
    // must report that instead of following it.
    QxStream never{};
    EXPECT_EQ(QX9_qxDecompress(&never), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompressEnd(&never), QX_PARAM_ERROR);

    QxStream s{};
    ASSERT_EQ(QX9_qxDecompressInit(&s, 0, 0), QX_OK);
    Bytes in = smallStream();
    QxStream copy;
    // The copy carries the same internal pointer as s, so a null check alone would accept it.
    // Refusing it takes a check that the state belongs to the record at this very address.
    std::memcpy(&copy, &s, sizeof s);
    copy.inPtr = reinterpret_cast<char *>(in.data());
    copy.inAvail = static_cast<unsigned>(in.size());
    EXPECT_EQ(QX9_qxDecompress(&copy), QX_PARAM_ERROR);
    EXPECT_EQ(copy.inAvail, in.size());
    // End on the copy must not release the shared state, or the End on s in the next line would
    // work on freed memory.
    EXPECT_EQ(QX9_qxDecompressEnd(&copy), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompressEnd(&s), QX_OK);
}

// inPtr is still null here and inAvail is 0. A call that can make no progress before the first
// header byte is not an error: it returns QX_OK and leaves output and totals as they were.
TEST(DecStreamInterface, FirstCallWithoutInputConsumesNothing) {
    QxStream s{};
    ASSERT_EQ(QX9_qxDecompressInit(&s, 0, 0), QX_OK);
    char out[4];
    s.outPtr = out;
    s.outAvail = sizeof out;
    EXPECT_EQ(QX9_qxDecompress(&s), QX_OK);
    EXPECT_EQ(s.outAvail, sizeof out);
    EXPECT_EQ(s.inTotalLo, 0u);
    QX9_qxDecompressEnd(&s);
}

// Block memory is requested exactly once, when the level digit is read,
// with the sizes of the chosen mode; bad header bytes never get that far.
TEST(DecStreamInterface, BlockVectorsRequestedOnceAtTheLevelDigit) {
    for (char level : {'1', '3', '9'}) {
        const int bs = level - '0';
        for (int low : {0, 1}) {
            SCOPED_TRACE(std::string("level ") + level + " low=" + std::to_string(low));
            Bytes stream = qxtest::buildStream({toBytes("abcabcabc"), toBytes("xyz")}, level).stream;
            AllocLog log;
            QxStream s{};
            attach(s, log);
            ASSERT_EQ(QX9_qxDecompressInit(&s, 0, low), QX_OK);
            ASSERT_EQ(log.sizes.size(), 1u);  // the state record
            std::vector<char> out(64);
            s.outPtr = out.data();
            s.outAvail = static_cast<unsigned>(out.size());
            s.inPtr = reinterpret_cast<char *>(stream.data());
            // Feeding the header in two steps separates the bytes before the level digit, which
            // must cause no request, from the digit itself. Only inAvail is set later on: the
            // decoder has moved inPtr past what it consumed.
            s.inAvail = 3;  // "QXh"
            EXPECT_EQ(QX9_qxDecompress(&s), QX_OK);
            EXPECT_EQ(log.sizes.size(), 1u);
            s.inAvail = 1;  // the level digit
            EXPECT_EQ(QX9_qxDecompress(&s), QX_OK);
            // For level 3, fast mode makes one request of 1200000, while low-memory mode makes
            // two, 600000 and then (300000 + 1) / 2 = 150000. The order counts, since the vectors
            // are compared element by element.
            std::vector<int> expected =
                low ? std::vector<int>{200000 * bs, (100000 * bs + 1) / 2} : std::vector<int>{400000 * bs};
            EXPECT_EQ(std::vector<int>(log.sizes.begin() + 1, log.sizes.end()), expected);
            // All that follows the 4 header bytes, two blocks and the trailer. The 12 output bytes
            // fit in the 64-byte buffer, so this one call can finish, and a request made per block
            // would show in the count below.
            s.inAvail = static_cast<unsigned>(stream.size() - 4);
            EXPECT_EQ(QX9_qxDecompress(&s), QX_STREAM_COMPLETE);
            EXPECT_EQ(log.sizes.size(), 1 + expected.size());  // nothing per block
            EXPECT_EQ(QX9_qxDecompressEnd(&s), QX_OK);
            EXPECT_EQ(log.live, 0);
        }
    }
}

TEST(DecStreamInterface, BadMagicFailsBeforeBlockMemory) {
    // '0' and ':' are the characters just below '1' and just above '9', so they test both ends of
    // the level range; the other two have a valid level but a wrong first byte or a wrong letter
    // case.
    for (const char *header : {"QXh0", "QXh:", "BXh9", "QXH9"}) {
        AllocLog log;
        QxStream s{};
        attach(s, log);
        ASSERT_EQ(QX9_qxDecompressInit(&s, 0, 0), QX_OK);
        Bytes in = toBytes(header);
        s.inPtr = reinterpret_cast<char *>(in.data());
        s.inAvail = 4;
        EXPECT_EQ(QX9_qxDecompress(&s), QX_DATA_ERROR_MAGIC) << header;
        EXPECT_EQ(log.sizes.size(), 1u) << header;
        QX9_qxDecompressEnd(&s);
        EXPECT_EQ(log.live, 0);
    }
}

TEST(DecStreamInterface, HeaderAndTrailerOnlyStillRequestsVectors) {
    CraftedStream c;
    c.header[3] = '9';
    c.withBlock = false;
    Bytes stream = c.write();
    ASSERT_EQ(stream.size(), 14u);
    AllocLog log;
    QxStream s{};
    attach(s, log);
    ASSERT_EQ(QX9_qxDecompressInit(&s, 0, 0), QX_OK);
    char out[1];
    s.inPtr = reinterpret_cast<char *>(stream.data());
    s.inAvail = 14;
    s.outPtr = out;
    s.outAvail = 1;
    EXPECT_EQ(QX9_qxDecompress(&s), QX_STREAM_COMPLETE);
    EXPECT_EQ(s.outAvail, 1u);
    EXPECT_EQ(s.inAvail, 0u);
    // The size of the state record is compared with itself, so this checks only that there were
    // two requests and that the second was 400000 * 9 = 3600000, although no block ever uses that
    // memory.
    EXPECT_EQ(log.sizes, (std::vector<int>{log.sizes[0], 3600000}));
    // Completion is reported once; unlike an error, it is not repeated by a further call, which
    // counts as a call out of order.
    EXPECT_EQ(QX9_qxDecompress(&s), QX_SEQUENCE_ERROR);
    QX9_qxDecompressEnd(&s);
}

// An allocation that fails gives QX_MEM_ERROR, for good, and leaks nothing
// (the sanitizer build checks the heap; the log checks the hooks).
TEST(DecStreamInterface, FailedAllocationsAreReportedAndReleased) {
    Bytes stream = smallStream('2');
    // Requests are numbered from 0: the state record is 0, the first block vector 1 and, in
    // low-memory mode only, the second vector 2. Refusing 0 makes Init fail; refusing a later one
    // lets Init succeed and shows up in the first work call.
    struct Plan {
        int low;
        int failAt;  // request number to refuse
        int initStatus;
    };
    for (Plan p : {Plan{0, 0, QX_MEM_ERROR}, Plan{0, 1, QX_OK}, Plan{1, 1, QX_OK}, Plan{1, 2, QX_OK}}) {
        SCOPED_TRACE("low=" + std::to_string(p.low) + " failAt=" + std::to_string(p.failAt));
        AllocLog log;
        log.failAt = p.failAt;
        QxStream s{};
        attach(s, log);
        ASSERT_EQ(QX9_qxDecompressInit(&s, 0, p.low), p.initStatus);
        if (p.initStatus != QX_OK) {
            EXPECT_EQ(s.internal, nullptr);
            EXPECT_EQ(log.live, 0);
            continue;
        }
        char out[64];
        s.inPtr = reinterpret_cast<char *>(stream.data());
        s.inAvail = static_cast<unsigned>(stream.size());
        s.outPtr = out;
        s.outAvail = sizeof out;
        EXPECT_EQ(QX9_qxDecompress(&s), QX_MEM_ERROR);
        // Low-memory mode asks for both vectors even when the first fails.
        EXPECT_EQ(log.sizes.size(), p.low ? 3u : 2u);
        // The second call must repeat the error without reading on, so the input count may not
        // move.
        unsigned inLeft = s.inAvail;
        EXPECT_EQ(QX9_qxDecompress(&s), QX_MEM_ERROR);
        EXPECT_EQ(s.inAvail, inLeft);
        // End still succeeds after the failure, and by then everything granted must be released:
        // besides the state record, that is the second vector for low=1 failAt=1 and the first
        // vector for low=1 failAt=2.
        EXPECT_EQ(QX9_qxDecompressEnd(&s), QX_OK);
        EXPECT_EQ(log.live, 0);
    }
}

// After an error every call returns it again and leaves the buffers alone;
// in particular a block CRC mismatch never turns into success.
TEST(DecStreamInterface, FailureIsSticky) {
    struct Sticky {
        const char *name;
        Bytes stream;
        int status;
    };
    CraftedStream badCRC = CraftedStream::fromBlock(toBytes("sticky sticky sticky"));
    badCRC.blockCRC = ~badCRC.blockCRC;
    // Here the block and its own CRC are right, so the block decodes normally and the mismatch can
    // only be found at the trailer.
    CraftedStream badCombined = CraftedStream::fromBlock(toBytes("sticky sticky sticky"));
    badCombined.combinedCRC ^= 0x80000000u;
    std::vector<Sticky> cases = {
        {"magic", toBytes("QXz9"), QX_DATA_ERROR_MAGIC},
        {"block CRC", badCRC.write(), QX_DATA_ERROR},
        {"combined CRC", badCombined.write(), QX_DATA_ERROR},
    };
    for (auto &tc : cases) {
        for (int low : {0, 1}) {
            SCOPED_TRACE(std::string(tc.name) + " low=" + std::to_string(low));
            QxStream s{};
            ASSERT_EQ(QX9_qxDecompressInit(&s, 0, low), QX_OK);
            std::vector<char> out(1000);
            s.inPtr = reinterpret_cast<char *>(tc.stream.data());
            s.inAvail = static_cast<unsigned>(tc.stream.size());
            s.outPtr = out.data();
            s.outAvail = static_cast<unsigned>(out.size());
            EXPECT_EQ(QX9_qxDecompress(&s), tc.status);
            for (int again = 0; again < 3; ++again) {
                // Snapshot after the failing call. Pointers are compared as well as counts, so a
                // repeat call that moved one without the other would be noticed.
                char *inPtr = s.inPtr, *outPtr = s.outPtr;
                unsigned inAvail = s.inAvail, outAvail = s.outAvail, outTotal = s.outTotalLo;
                EXPECT_EQ(QX9_qxDecompress(&s), tc.status);
                EXPECT_EQ(s.inPtr, inPtr);
                EXPECT_EQ(s.inAvail, inAvail);
                EXPECT_EQ(s.outPtr, outPtr);
                EXPECT_EQ(s.outAvail, outAvail);
                EXPECT_EQ(s.outTotalLo, outTotal);
            }
            QX9_qxDecompressEnd(&s);
        }
    }
}

// Two streams back to back: the first ends with inPtr on the second, which
// a fresh stream then decodes; neither takes a byte of the other.
TEST(DecStreamInterface, StreamsBackToBack) {
    auto first = qxtest::buildStream({toBytes("first stream, first block"), toBytes("second block")}, '1');
    auto second = qxtest::buildStream({toBytes("the second stream")}, '7');
    Bytes both = first.stream;
    both.insert(both.end(), second.stream.begin(), second.stream.end());
    both.push_back('!');  // trailing garbage after the second stream
    for (int low : {0, 1}) {
        // With 100000 the first decoder gets both streams in a single call and must stop by itself
        // at the end of its own; with 1 and 3 the boundary is met in small steps.
        for (unsigned chunk : {1u, 3u, 100000u}) {
            SCOPED_TRACE("low=" + std::to_string(low) + " chunk=" + std::to_string(chunk));
            auto r1 = qxtest::decodeChunked(
                both, low, [=](int) { return chunk; }, [](int) { return 5u; });
            EXPECT_EQ(r1.status, QX_STREAM_COMPLETE);
            EXPECT_EQ(r1.output, first.output);
            EXPECT_EQ(r1.consumed, first.stream.size());
            EXPECT_EQ(r1.inTotal, first.stream.size());
            // The second decode starts where the first says it stopped, so a count off by one byte
            // would also spoil the second header.
            Bytes rest(both.begin() + static_cast<long>(r1.consumed), both.end());
            auto r2 = qxtest::decodeChunked(
                rest, low, [=](int) { return chunk; }, [](int) { return 5u; });
            EXPECT_EQ(r2.status, QX_STREAM_COMPLETE);
            EXPECT_EQ(r2.output, second.output);
            EXPECT_EQ(r2.consumed, second.stream.size());
        }
    }
}

// All input is available from the start, so only the full output buffer suspends the decoder. The
// text has 18 + 18 = 36 bytes: calls 1 to 35 must return QX_OK, also at the block boundary after
// 18, and call 36 must deliver its byte, get through the trailer and report completion without an
// extra call.
TEST(DecStreamInterface, OneByteOutputCompletesOnTheLastByte) {
    auto built = qxtest::buildStream({toBytes("one byte at a time"), toBytes("and a second block")}, '1');
    for (int low : {0, 1}) {
        QxStream s{};
        ASSERT_EQ(QX9_qxDecompressInit(&s, 0, low), QX_OK);
        s.inPtr = reinterpret_cast<char *>(built.stream.data());
        s.inAvail = static_cast<unsigned>(built.stream.size());
        Bytes got;
        int st = QX_OK;
        for (size_t i = 0; i < built.output.size(); ++i) {
            char c = 0;
            // c lives for one pass of the loop, so outPtr is set anew each time, while inPtr and
            // inAvail carry on from the previous call.
            s.outPtr = &c;
            s.outAvail = 1;
            st = QX9_qxDecompress(&s);
            ASSERT_EQ(s.outAvail, 0u) << i;
            got.push_back(static_cast<uint8_t>(c));
            if (i + 1 < built.output.size()) {
                ASSERT_EQ(st, QX_OK) << i;
            }
        }
        EXPECT_EQ(st, QX_STREAM_COMPLETE);
        EXPECT_EQ(got, built.output);
        EXPECT_EQ(s.outTotalLo, built.output.size());
        QX9_qxDecompressEnd(&s);
    }
}

TEST(DecStreamInterface, DiagnosticLines) {
    CraftedStream c = CraftedStream::fromBlock(toBytes("abc"));
    Bytes stream = c.write();
    char expected[160];
    // With a single block the combined CRC equals that block's CRC, so one value fills all four
    // places. Each line begins with a newline and the last one ends without any.
    std::snprintf(expected, sizeof expected,
                  "\n    [1: huff+mtf rt+rld {0x%08x, 0x%08x}]\n    combined CRCs: stored = 0x%08x, computed = 0x%08x",
                  c.blockCRC, c.blockCRC, c.blockCRC, c.blockCRC);
    for (int verbose : {1, 2, 3}) {
        QxStream s{};
        ASSERT_EQ(QX9_qxDecompressInit(&s, verbose, 0), QX_OK);
        char out[16];
        s.inPtr = reinterpret_cast<char *>(stream.data());
        s.inAvail = static_cast<unsigned>(stream.size());
        s.outPtr = out;
        s.outAvail = sizeof out;
        testing::internal::CaptureStderr();
        EXPECT_EQ(QX9_qxDecompress(&s), QX_STREAM_COMPLETE);
        std::string err = testing::internal::GetCapturedStderr();
        // Level 1 prints nothing here, level 2 the block line without CRCs, and level 3 adds both
        // CRC pairs.
        const std::string want = verbose == 1 ? "" : verbose == 2 ? "\n    [1: huff+mtf rt+rld]" : expected;
        EXPECT_EQ(err, want) << "verbose " << verbose;
        QX9_qxDecompressEnd(&s);
    }
    // The expected text is built from the builder's own CRC, so this constant pins the value
    // independently.
    EXPECT_EQ(c.blockCRC, 0x648CBB73u);  // "abc"
}

}  // namespace
