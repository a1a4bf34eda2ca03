// forced_vector_path.cpp - linked into a test program, runs all of its
// tests in the instruction-set form that QX_TEST_VECTOR_PATH names
// (plain, sse2 or avx2), so that CTest can run the same tables once per
// form (tests/decompress/CMakeLists.txt).  Without the variable the tests
// run in the form the library picks.  A form this build or processor
// does not have skips every test, with the reason; an unknown name fails.
#include "core/vector_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class ForcedVectorPath : public ::testing::Environment {
public:
    void SetUp() override {
        const char *name = std::getenv("QX_TEST_VECTOR_PATH");
        if (name == nullptr || *name == '\0') return;
        qx::VectorPath path;
        if (std::strcmp(name, "plain") == 0) {
            path = qx::VectorPath::Plain;
        } else if (std::strcmp(name, "sse2") == 0) {
            path = qx::VectorPath::Sse2;
        } else if (std::strcmp(name, "avx2") == 0) {
            path = qx::VectorPath::Avx2;
        } else {
            FAIL() << "QX_TEST_VECTOR_PATH=" << name << ": not plain, sse2 or avx2";
        }
        if (!qx::forceVectorPath(path)) GTEST_SKIP() << "no " << name << " form on this build or processor";
        ASSERT_EQ(qx::vectorPath(), path);
    }
    void TearDown() override { qx::resetVectorPath(); }
};

const auto *const registered = ::testing::AddGlobalTestEnvironment(new ForcedVectorPath);

}  // namespace
