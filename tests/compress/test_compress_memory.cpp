// Memory of a compression stream: it comes only from the record's hooks,
// all of it at init in four requests of known sizes (count = bytes, size =
// 1), and goes back through the hooks at end.  A hook that fails any one of
// the four requests makes init report QX_MEM_ERROR, release what it got and
// leave the record's state pointer alone.  A stream whose whole input
// length is known (the one-shot call) asks for block memory sized for that
// input, and writes the same bytes as one sized for the level.
#include "alloc_hooks.h"
#include "compress/compress_internal.h"
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

namespace {

using qxtest::AllocLog;

std::vector<int> expectedSizes(int level) {
    return {static_cast<int>(sizeof(qx::EncoderState)), 400000 * level, 400000 * level + 136, 262148};
}

TEST(CompressMemory, AllTakenAtInitAndReleasedAtEnd) {
    for (int level : {1, 4, 9}) {
        SCOPED_TRACE(level);
        AllocLog log;
        QxStream s{};
        log.attach(s);
        ASSERT_EQ(QX9_qxCompressInit(&s, level, 0, 0), QX_OK);
        ASSERT_EQ(log.requests.size(), 4u);
        auto sizes = expectedSizes(level);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(log.requests[i].count, sizes[i]) << "request " << i;
            EXPECT_EQ(log.requests[i].size, 1) << "request " << i;
        }
        auto *st = static_cast<qx::EncoderState *>(s.internal);
        EXPECT_EQ(static_cast<void *>(st), log.requests[0].result);
        EXPECT_EQ(static_cast<void *>(st->sortIndex), log.requests[1].result);
        EXPECT_EQ(static_cast<void *>(st->blockBytes), log.requests[2].result);
        EXPECT_EQ(static_cast<void *>(st->bucketTable), log.requests[3].result);

        // Several blocks, flushes and a finish take no further memory.
        auto data = qxtest::textBytes(static_cast<size_t>(level) * 100000 * 2 + 12345, level);
        std::vector<char> out(data.size() + 10000);
        s.inPtr = reinterpret_cast<char *>(data.data());
        s.inAvail = static_cast<unsigned>(data.size() / 2);
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        int rc;
        while ((rc = QX9_qxCompress(&s, QX_ACTION_FLUSH)) == QX_FLUSH_PENDING) {
        }
        ASSERT_EQ(rc, QX_RUN_ACCEPTED);
        s.inAvail = static_cast<unsigned>(data.size() - data.size() / 2);
        while ((rc = QX9_qxCompress(&s, QX_ACTION_FINISH)) == QX_FINISH_PENDING) {
        }
        ASSERT_EQ(rc, QX_STREAM_COMPLETE);
        EXPECT_EQ(log.requests.size(), 4u);
        EXPECT_TRUE(log.releases.empty());

        auto dec = qxtest::decodeReference(reinterpret_cast<uint8_t *>(out.data()),
                                           static_cast<size_t>(s.outPtr - out.data()));
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_TRUE(dec.data == data);

        ASSERT_EQ(QX9_qxCompressEnd(&s), QX_OK);
        ASSERT_EQ(log.releases.size(), 4u);
        // Arrays first, in the order they were requested, then the record.
        EXPECT_EQ(log.releases[0], log.requests[1].result);
        EXPECT_EQ(log.releases[1], log.requests[2].result);
        EXPECT_EQ(log.releases[2], log.requests[3].result);
        EXPECT_EQ(log.releases[3], log.requests[0].result);
    }
}

TEST(CompressMemory, FailedRequestAtInitReleasesEverything) {
    void *const sentinel = reinterpret_cast<void *>(uintptr_t{0x1234});
    for (int failAt = 0; failAt < 4; ++failAt) {
        SCOPED_TRACE(failAt);
        AllocLog log;
        log.failAt = failAt;
        QxStream s{};
        log.attach(s);
        s.internal = sentinel;
        EXPECT_EQ(QX9_qxCompressInit(&s, 9, 0, 0), QX_MEM_ERROR);
        EXPECT_EQ(s.internal, sentinel);
        // The record request fails alone; otherwise all three arrays are
        // requested even after a failure.
        EXPECT_EQ(log.requests.size(), failAt == 0 ? 1u : 4u);
        EXPECT_TRUE(log.allReleased());
        // Releases: the arrays obtained, in request order, then the record.
        std::vector<void *> want;
        for (size_t i = 1; i < log.requests.size(); ++i) {
            if (log.requests[i].result) want.push_back(log.requests[i].result);
        }
        if (failAt != 0) want.push_back(log.requests[0].result);
        EXPECT_EQ(log.releases, want);
    }
}

// Runs of exactly four equal bytes: the run-length stage makes five block
// bytes of every four input bytes, the most it ever adds.
std::vector<uint8_t> runsOfFour(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>('a' + (i / 4) % 2);
    return b;
}

// Compresses all of `data` on a record from the sized init, with counting
// hooks; checks the request sizes and that nothing more is asked for.
std::vector<uint8_t> compressSized(const std::vector<uint8_t> &data, int level, int effort,
                                   int indexBytes, int blockBytes) {
    AllocLog log;
    QxStream s{};
    log.attach(s);
    const auto length = static_cast<uint32_t>(data.size());
    EXPECT_EQ(qx::initCompressorForInput(&s, level, 0, effort, length), QX_OK);
    if (log.requests.size() != 4u) {
        ADD_FAILURE() << log.requests.size() << " requests";
        return {};
    }
    EXPECT_EQ(log.requests[0].count, static_cast<int>(sizeof(qx::EncoderState)));
    EXPECT_EQ(log.requests[1].count, indexBytes);
    EXPECT_EQ(log.requests[2].count, blockBytes);
    EXPECT_EQ(log.requests[3].count, 262148);
    std::vector<uint8_t> out(data.size() + data.size() / 50 + 1024);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
    s.inAvail = length;
    s.outPtr = reinterpret_cast<char *>(out.data());
    s.outAvail = static_cast<unsigned>(out.size());
    EXPECT_EQ(QX9_qxCompress(&s, QX_ACTION_FINISH), QX_STREAM_COMPLETE);
    out.resize(static_cast<size_t>(s.outPtr - reinterpret_cast<char *>(out.data())));
    EXPECT_EQ(QX9_qxCompressEnd(&s), QX_OK);
    EXPECT_EQ(log.requests.size(), 4u);
    EXPECT_TRUE(log.allReleased());
    return out;
}

TEST(CompressMemory, KnownInputLengthSizesTheBlockMemoryAndKeepsTheStream) {
    struct Case {
        int level;
        size_t length;
        int entries;  // 0: the level's full arrays
    };
    // 4096 entries at least, else length + length / 4 + 64, while twelve
    // bytes an entry stay below the level's block memory.
    const Case cases[] = {
        {9, 0, 4096},      {9, 1, 4096},         {1, 3200, 4096},   {9, 3300, 4189},
        {9, 11000, 13814}, {1, 26000, 32564},    {1, 27000, 0},     {5, 130000, 162564},
        {9, 300000, 0},    {2, 1000000, 0},
    };
    for (const Case &c : cases) {
        const int indexBytes = c.entries ? 4 * c.entries : 400000 * c.level;
        const int blockBytes = c.entries ? 12 * c.entries + 136 : 400000 * c.level + 136;
        const std::vector<std::vector<uint8_t>> inputs = {
            runsOfFour(c.length), qxtest::textBytes(c.length, 5), qxtest::noiseBytes(c.length)};
        for (size_t k = 0; k < inputs.size(); ++k) {
            for (int effort : {1, 0}) {
                SCOPED_TRACE("level " + std::to_string(c.level) + ", " +
                             std::to_string(c.length) + " bytes, input " + std::to_string(k) +
                             ", effort " + std::to_string(effort));
                qxtest::CompressOptions o;
                o.level = c.level;
                o.effort = effort;
                const auto full = qxtest::compressWith(inputs[k], o).out;
                EXPECT_TRUE(compressSized(inputs[k], c.level, effort, indexBytes, blockBytes) ==
                            full);
            }
        }
    }
}

TEST(CompressMemory, OneShotCallWritesTheStreamingCallsBytes) {
    for (size_t length : {size_t{0}, size_t{2}, size_t{9000}, size_t{11000}, size_t{40000}}) {
        for (int level : {1, 9}) {
            SCOPED_TRACE(std::to_string(length) + " bytes, level " + std::to_string(level));
            for (const auto &data : {runsOfFour(length), qxtest::textBytes(length, 9)}) {
                // An empty input still needs a non-null pointer.
                const char *in = data.empty() ? "" : reinterpret_cast<const char *>(data.data());
                std::vector<char> out(data.size() + data.size() / 50 + 1024);
                auto size = static_cast<unsigned>(out.size());
                ASSERT_EQ(QX9_qxBuffToBuffCompress(
                              out.data(), &size, in, static_cast<unsigned>(data.size()), level, 0, 0),
                          QX_OK);
                const std::vector<uint8_t> oneShot(out.data(), out.data() + size);
                EXPECT_TRUE(oneShot == qxtest::compressBytes(data, level));
            }
        }
    }
}

}  // namespace
