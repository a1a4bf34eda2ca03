// The thread count that "0 = all cores" resolves to follows the affinity
// mask, not the machine.
#include "parallel/mt_internal.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sched.h>
#endif

TEST(ThreadCount, ExplicitCountsPassThroughAndNegativeIsRefused) {
    EXPECT_EQ(QX9_qxMtThreadCount(1), 1);
    EXPECT_EQ(QX9_qxMtThreadCount(7), 7);
    EXPECT_EQ(QX9_qxMtThreadCount(-1), QX_PARAM_ERROR);
    // The count for 0 depends on where the test runs, so only a lower bound can be checked here.
    EXPECT_GE(QX9_qxMtThreadCount(0), 1);
}

#if defined(__linux__)
TEST(ThreadCount, ZeroFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = -1;
    // Picks the lowest CPU in the current mask, since a mask holding no permitted CPU would be
    // refused.
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &saved)) first = c;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    int narrowed = QX9_qxMtThreadCount(0);
    // Restored before the count is judged: pid 0 means the calling thread, which would otherwise
    // stay pinned to one CPU.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(narrowed, 1);
    EXPECT_EQ(QX9_qxMtThreadCount(0), CPU_COUNT(&saved));
}
#endif
