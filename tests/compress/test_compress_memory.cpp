// Memory of a compression stream: it comes only from the record's hooks,
// all of it at init in four requests of known sizes (count = bytes, size =
// 1), and goes back through the hooks at end.  A hook that fails any one of
// the four requests makes init report QX_MEM_ERROR, release what it got and
// leave the record's state pointer alone.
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

}  // namespace
