// The 64-bit input total of a compression stream: after 2^32 - 10 input
// bytes the high half is still 0; twenty more bytes wrap the low half and
// carry 1 into the high half.  The input is a buffer of zeros fed again
// and again at level 1, which the run-length stage shrinks about 50-fold,
// so the 4 GiB pass through quickly; the stream is then finished and its
// output total checked against the bytes delivered.
#include "compress_driver.h"

#include <gtest/gtest.h>

namespace {

TEST(CompressTotals, InputTotalCarriesPast4GiB) {
    const size_t chunk = size_t{1} << 26;  // 64 MiB of zeros
    std::vector<char> zeros(chunk, 0);
    std::vector<char> out(1 << 20);
    QxStream s{};
    ASSERT_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
    uint64_t delivered = 0;
    auto feed = [&](uint64_t n) {
        s.inPtr = zeros.data();
        s.inAvail = static_cast<unsigned>(n);
        while (s.inAvail > 0) {
            s.outPtr = out.data();
            s.outAvail = static_cast<unsigned>(out.size());
            ASSERT_EQ(QX9_qxCompress(&s, QX_ACTION_RUN), QX_RUN_ACCEPTED);
            delivered += static_cast<uint64_t>(s.outPtr - out.data());
        }
    };
    const uint64_t target = (uint64_t{1} << 32) - 10;
    uint64_t fed = 0;
    while (fed < target) {
        const uint64_t n = std::min<uint64_t>(chunk, target - fed);
        feed(n);
        if (HasFatalFailure()) return;
        fed += n;
    }
    EXPECT_EQ(s.inTotalHi, 0u);
    EXPECT_EQ(s.inTotalLo, 0xFFFFFFF6u);
    feed(20);
    if (HasFatalFailure()) return;
    EXPECT_EQ(s.inTotalHi, 1u);
    EXPECT_EQ(s.inTotalLo, 10u);

    s.inAvail = 0;
    int rc;
    do {
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        rc = QX9_qxCompress(&s, QX_ACTION_FINISH);
        delivered += static_cast<uint64_t>(s.outPtr - out.data());
    } while (rc == QX_FINISH_PENDING);
    EXPECT_EQ(rc, QX_STREAM_COMPLETE);
    EXPECT_EQ((uint64_t{s.outTotalHi} << 32) | s.outTotalLo, delivered);
    EXPECT_EQ(s.inTotalHi, 1u);
    EXPECT_EQ(s.inTotalLo, 10u);
    EXPECT_EQ(QX9_qxCompressEnd(&s), QX_OK);
}

}  // namespace
