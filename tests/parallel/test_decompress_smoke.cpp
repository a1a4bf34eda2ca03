/*
 * Compresses three million text-like bytes at level 1, then requires the parallel decoder to
 * restore them exactly with 1, 2 and 8 threads.
 */
#include "compress_driver.h"
#include "parallel_driver.h"

#include <gtest/gtest.h>

TEST(Smoke, Text) {
    auto input = qxtest::textBytes(3000000);
    auto stream = qxtest::compressBytes(input, 1);
    for (int t : {1, 2, 8}) {
        qxtest::ParallelOptions o;
        o.threads = t;
        auto r = qxtest::decodeParallel(stream, o);
        EXPECT_EQ(r.status, QX_STREAM_COMPLETE) << t;
        EXPECT_TRUE(r.output == input) << t;
    }
}
