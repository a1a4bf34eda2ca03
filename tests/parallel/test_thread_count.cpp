// The thread count that "0 = all cores" resolves to follows the affinity
// mask, not the machine, and no more than a cgroup CPU quota allows, read
// from fake cgroup trees.
#include "parallel/mt_internal.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#endif

// The result for 0 depends on the machine running the test, so it is only bounded below here. An
// explicit 7 must come back as 7 even where fewer CPUs are available.
TEST(ThreadCount, ExplicitCountsPassThroughAndNegativeIsRefused) {
    EXPECT_EQ(QX9_qxMtThreadCount(1), 1);
    EXPECT_EQ(QX9_qxMtThreadCount(7), 7);
    EXPECT_EQ(QX9_qxMtThreadCount(-1), QX_PARAM_ERROR);
    EXPECT_GE(QX9_qxMtThreadCount(0), 1);
}

#if defined(__linux__)
// Narrows the calling thread to one CPU, asks for the count, then restores the mask and asks
// again. The first answer must be 1 under any quota, because a quota below one CPU still counts as
// one.
TEST(ThreadCount, ZeroFollowsTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    int first = -1;
    // The CPU has to come from the current mask: CPU 0 may be excluded, and the kernel refuses a
    // mask that holds no permitted CPU.
    for (int c = 0; c < CPU_SETSIZE && first < 0; ++c)
        if (CPU_ISSET(c, &saved)) first = c;
    ASSERT_GE(first, 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // Kept in a variable so that the full mask is back in place before the value is checked.
    int narrowed = QX9_qxMtThreadCount(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(narrowed, 1);
    // A limit of 0 means no quota, so it counts only when positive and below the mask's count.
    // With 8 CPUs in the mask, a limit of 3 gives 3, while 0 or 12 gives 8.
    const int limit = qx::mt::cgroupCpuLimit("");
    EXPECT_EQ(QX9_qxMtThreadCount(0),
              limit > 0 && limit < CPU_COUNT(&saved) ? limit : CPU_COUNT(&saved));
}

// A file tree standing for "/": the files given, relative to the root.
class FakeRoot {
public:
    explicit FakeRoot(const std::map<std::string, std::string> &files) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char name[] = "/tmp/qxpack-cgroup-XXXXXX";
        // A constructor cannot return the failure, so root_ stays empty and the test has to check
        // path() before using the tree.
        if (mkdtemp(name) == nullptr) return;
        root_ = name;
        for (const auto &[path, content] : files) {
            const std::filesystem::path full = root_ + "/" + path;
            // Opening an ofstream does not create missing directories, so they must exist first.
            std::filesystem::create_directories(full.parent_path());
            // The temporary stream closes at the end of this statement, so the content is on disk
            // before anything reads it.
            std::ofstream(full) << content;
        }
    }
    ~FakeRoot() {
        std::error_code ignored;
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor.
        if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
    }
    const std::string &path() const { return root_; }

private:
    std::string root_;
};

const char kV2[] = "0::/user.slice/app\n";
// Relative, without a leading slash, since FakeRoot puts its root and a slash in front.
const char kV2Leaf[] = "sys/fs/cgroup/user.slice/app/cpu.max";
// The cpu controller shares its line with cpuacct, so /docker/c1 is the group that matters; the
// other lines carry different paths that must not be picked up.
const char kV1[] = "4:memory:/x\n3:cpu,cpuacct:/docker/c1\n1:name=systemd:/y\n0::/\n";

// The limit is quota divided by period, rounded up: 150000 / 100000 gives 2 and 5000 / 100000
// gives 1. Among nested groups the lowest wins, so 400000 / 50000 = 8 in the leaf yields to 3 in
// its parent.
TEST(CgroupQuota, ReadsV1AndV2QuotasFromTheProcessCgroup) {
    struct {
        const char *label;
        std::map<std::string, std::string> files;
        // 0 stands for no limit, which is also the result for missing, malformed or overflowing
        // files.
        int expected;
    } cases[] = {
        {"v2 quota of two CPUs", {{"proc/self/cgroup", kV2}, {kV2Leaf, "200000 100000\n"}}, 2},
        {"v2 without a limit", {{"proc/self/cgroup", kV2}, {kV2Leaf, "max 100000\n"}}, 0},
        {"v2 rounded up", {{"proc/self/cgroup", kV2}, {kV2Leaf, "150000 100000\n"}}, 2},
        {"v2 under one CPU is one", {{"proc/self/cgroup", kV2}, {kV2Leaf, "5000 100000"}}, 1},
        {"v2 quota of a parent",
         {{"proc/self/cgroup", kV2},
          {kV2Leaf, "max 100000\n"},
          {"sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
         3},
        {"v2 the lowest on the way up",
         {{"proc/self/cgroup", kV2},
          {kV2Leaf, "400000 50000\n"},
          {"sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
         3},
        {"v2 in a namespace: the group is the mount's root",
         {{"proc/self/cgroup", "0::/kubepods/pod7/c1\n"},
          {"sys/fs/cgroup/cpu.max", "250000 100000\n"}},
         3},
        {"v1 quota", {{"proc/self/cgroup", kV1},
                      {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_quota_us", "400000\n"},
                      {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_period_us", "100000\n"}},
         4},
        {"v1 quota of -1", {{"proc/self/cgroup", kV1},
                            {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_quota_us", "-1\n"},
                            {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_period_us", "100000\n"}},
         0},
        {"v1 under the controllers' name",
         {{"proc/self/cgroup", kV1},
          {"sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_quota_us", "150000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/c1/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1 cpuacct alone is not cpu",
         {{"proc/self/cgroup", "2:cpuacct:/g\n"},
          {"sys/fs/cgroup/cpuacct/g/cpu.cfs_quota_us", "100000\n"},
          {"sys/fs/cgroup/cpuacct/g/cpu.cfs_period_us", "100000\n"}},
         0},
        {"hybrid: v1 without, v2 with",
         {{"proc/self/cgroup", "1:cpu:/\n0::/g\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/g/cpu.max", "100000 100000\n"}},
         1},
        {"no newline at the end",
         {{"proc/self/cgroup", "0::/g"}, {"sys/fs/cgroup/g/cpu.max", "200000 100000"}}, 2},
        {"a group path longer than any path",
         {{"proc/self/cgroup", "1:cpu:/" + std::string(5000, 'a') + "\n0::/" +
                                   std::string(5000, 'b')}},
         0},
        {"no cgroup file", {}, 0},
        {"no quota files", {{"proc/self/cgroup", kV2}}, 0},
        {"v1 period missing", {{"proc/self/cgroup", kV1},
                               {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_quota_us", "400000\n"}},
         0},
        {"garbage cgroup file", {{"proc/self/cgroup", "garbage\n::\n0:\n"}}, 0},
        {"garbage cpu.max", {{"proc/self/cgroup", kV2}, {kV2Leaf, "lots 100000\n"}}, 0},
        {"cpu.max without a period", {{"proc/self/cgroup", kV2}, {kV2Leaf, "200000\n"}}, 0},
        {"cpu.max with a zero period", {{"proc/self/cgroup", kV2}, {kV2Leaf, "200000 0\n"}}, 0},
        {"cpu.max with trailing garbage",
         {{"proc/self/cgroup", kV2}, {kV2Leaf, "200000 100000x\n"}}, 0},
        {"cpu.max too large a number",
         {{"proc/self/cgroup", kV2}, {kV2Leaf, "99999999999999999999 100000\n"}}, 0},
        {"empty cpu.max", {{"proc/self/cgroup", kV2}, {kV2Leaf, ""}}, 0},
        {"v1 garbage quota", {{"proc/self/cgroup", kV1},
                              {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_quota_us", "some\n"},
                              {"sys/fs/cgroup/cpu/docker/c1/cpu.cfs_period_us", "100000\n"}},
         0},
    };
    for (auto &c : cases) {
        // Built anew for each case and removed at the end of the iteration, so no quota file leaks
        // into the next case.
        FakeRoot root(c.files);
        ASSERT_FALSE(root.path().empty());
        // EXPECT lets the remaining cases run after a mismatch, and the label tells which one
        // failed.
        EXPECT_EQ(qx::mt::cgroupCpuLimit(root.path().c_str()), c.expected) << c.label;
    }
}
#endif
