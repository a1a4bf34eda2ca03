// Compresses a little more than 4 GiB of zeros into /dev/null through the
// file-handle layer and checks that the 64-bit totals carry into the high
// half.  Zeros are the cheapest input there is (the run-length stage turns
// 255 of them into 5 bytes), so the whole run is bounded by the per-byte
// input loop.  Labelled "slow": it runs in the release build only.
#include "qxpack.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

TEST(LargeTotals, InputPast4GiBCarriesIntoTheHighHalf) {
    FILE *sink = std::fopen("/dev/null", "wb");
    if (sink == nullptr) GTEST_SKIP() << "no /dev/null here";
    int status = 99;
    QxFile *w = QX9_qxWriteOpen(&status, sink, 9, 0, 0);
    ASSERT_NE(nullptr, w);

    const std::vector<char> zeros(1 << 24, '\0');  // 16 MiB
    const unsigned long long target = (1ull << 32) + 12345;
    unsigned long long written = 0;
    while (written < target) {
        unsigned long long left = target - written;
        int n = static_cast<int>(left < zeros.size() ? left : zeros.size());
        QX9_qxWrite(&status, w, zeros.data(), n);
        ASSERT_EQ(QX_OK, status);
        written += static_cast<unsigned long long>(n);
    }
    unsigned int inLo = 0, inHi = 0, outLo = 0, outHi = 7;
    QX9_qxWriteClose64(&status, w, 0, &inLo, &inHi, &outLo, &outHi);
    ASSERT_EQ(QX_OK, status);
    EXPECT_EQ(1u, inHi);
    EXPECT_EQ(12345u, inLo);
    EXPECT_EQ(0u, outHi);
    EXPECT_GT(outLo, 14u);
    std::fclose(sink);
}

}  // namespace
