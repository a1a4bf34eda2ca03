// Library frame: version text, default hooks, internal-error reports.
#include "core/common_internal.h"
#include "core/format_internal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cctype>
#include <cstdio>
#include <string>

namespace {

// "MAJOR.MINOR.PATCH, D-Mon-YYYY" with an English month abbreviation.
bool looksLikeVersionText(const std::string &v) {
    unsigned major, minor, patch, day, year;
    char month[4] = {0};
    int used = 0;
    if (std::sscanf(v.c_str(), "%u.%u.%u, %u-%3[A-Za-z]-%4u%n", &major, &minor, &patch, &day, month,
                    &year, &used) != 6)
        return false;
    if (static_cast<size_t>(used) != v.size() || day < 1 || day > 31 || year < 1000) return false;
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (const char *m : kMonths)
        if (std::string(m) == month) return v.find(", ") == v.find(',') && !std::isspace(v[0]);
    return false;
}

TEST(Frame, VersionTextHasReleaseAndDate) {
    const char *v = QX9_qxlibVersion();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, QX9_qxlibVersion());
    EXPECT_TRUE(looksLikeVersionText(v)) << v;
    EXPECT_FALSE(looksLikeVersionText("1.0, 22-Dec-2026"));
    EXPECT_FALSE(looksLikeVersionText("1.0.0, 22-Dez-2026"));
    EXPECT_FALSE(looksLikeVersionText("1.0.0 22-Dec-2026"));
}

// The header's compile-time numbers, the run-time text and the version the
// build system installs (pkg-config, CMake package, SONAME) are one release.
TEST(Frame, VersionMacrosMatchTheTextAndTheProject) {
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(QX9_qxlibVersion(), "%u.%u.%u,", &major, &minor, &patch), 3);
    EXPECT_EQ(major, unsigned{QXPACK_VERSION_MAJOR});
    EXPECT_EQ(minor, unsigned{QXPACK_VERSION_MINOR});
    EXPECT_EQ(patch, unsigned{QXPACK_VERSION_PATCH});
    EXPECT_EQ(QXPACK_VERSION_NUMBER, QXPACK_VERSION_MAJOR * 10000 + QXPACK_VERSION_MINOR * 100 + QXPACK_VERSION_PATCH);
    static_assert(QXPACK_VERSION_MINOR < 100 && QXPACK_VERSION_PATCH < 100,
                  "QXPACK_VERSION_NUMBER holds two decimal digits for minor and patch");
    const std::string numbers = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    EXPECT_EQ(numbers, QX_PROJECT_VERSION);
}

TEST(Frame, DefaultHooks) {
    void *p = qx::defaultAlloc(nullptr, 100, 1);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xAB, 100);
    qx::defaultFree(nullptr, p);
    qx::defaultFree(nullptr, nullptr);  // must do nothing
}

TEST(Frame, RandRunTableInRange) {
    for (int i = 0; i < 512; ++i) {
        EXPECT_GE(qx::randRunTable[i], 50) << i;
        EXPECT_LE(qx::randRunTable[i], 999) << i;
    }
}

// The table is part of the format: randomised blocks written with it must
// keep decoding, so its values are pinned, not only bounded.  Checksums:
// the sum of the 512 entries and h = 31 h + entry (32-bit), both worked out
// independently of the library.
TEST(Frame, RandRunTablePinned) {
    EXPECT_EQ(qx::randRunTable[0], 204);
    EXPECT_EQ(qx::randRunTable[1], 838);
    EXPECT_EQ(qx::randRunTable[2], 978);
    EXPECT_EQ(qx::randRunTable[255], 949);
    EXPECT_EQ(qx::randRunTable[256], 189);
    EXPECT_EQ(qx::randRunTable[510], 783);
    EXPECT_EQ(qx::randRunTable[511], 964);
    int64_t sum = 0;
    uint32_t h = 0;
    for (int32_t v : qx::randRunTable) {
        sum += v;
        h = h * 31u + static_cast<uint32_t>(v);
    }
    EXPECT_EQ(sum, 280038);
    EXPECT_EQ(h, 0x0FE67526u);
}

using FrameDeathTest = ::testing::Test;

TEST_F(FrameDeathTest, InternalErrorReportsAndExitsWith3) {
    std::string head = std::string("\n\nqxpack/libqxpack: internal error number 1003.\n"
                                   "This is a bug in qxpack/libqxpack, ") +
                       QX9_qxlibVersion() + ".\n";
    // The death-test matcher is a regex; match the literal opening instead.
    EXPECT_EXIT(qx::fatalInternalError(qx::INTERNAL_PRIMARY_INDEX_MISSING), ::testing::ExitedWithCode(3),
                ::testing::Truly([&](const std::string &err) {
                    return err.rfind(head, 0) == 0 && err.find("1007 ***") == std::string::npos &&
                           err.size() >= 2 && err.compare(err.size() - 2, 2, "\n\n") == 0;
                }));
}

TEST_F(FrameDeathTest, InternalError1007AddsMemoryNote) {
    EXPECT_EXIT(qx::fatalInternalError(qx::INTERNAL_COPY_STEP_MISMATCH), ::testing::ExitedWithCode(3),
                ::testing::Truly([](const std::string &err) {
                    return err.find("internal error number 1007.\n") != std::string::npos &&
                           err.find("\n*** A special note about internal error number 1007 ***\n") !=
                               std::string::npos;
                }));
}

}  // namespace
