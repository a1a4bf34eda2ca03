// The diagnostics sink: a piece is written, exactly as formatted and
// without a line end of its own, only when the stream's verbosity reaches
// the piece's level.
#include "core/diag.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DiagSink, WritesOnlyFromItsLevelOn) {
    struct Case {
        int verbosity, level;
        bool written;
    };
    const Case cases[] = {{0, 2, false}, {1, 2, false}, {2, 2, true}, {4, 2, true},
                          {3, 4, false}, {4, 4, true},  {-1, 0, false}};
    for (const Case &c : cases) {
        testing::internal::CaptureStderr();
        qx::diagPrintf(c.verbosity, c.level, "[%d: %s 0x%08x]", 7, "huff+mtf", 0xabcu);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, c.written ? "[7: huff+mtf 0x00000abc]" : "")
            << "verbosity " << c.verbosity << ", level " << c.level;
    }
}

TEST(DiagSink, PiecesJoinIntoOneLine) {
    testing::internal::CaptureStderr();
    qx::diagPrintf(2, 2, "\n    [%d: huff+mtf ", 1);
    qx::diagPrintf(2, 2, "rt+rld");
    qx::diagPrintf(2, 3, " {0x%08x, 0x%08x}", 1u, 1u);
    qx::diagPrintf(2, 2, "]");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n    [1: huff+mtf rt+rld]");
}

}  // namespace
