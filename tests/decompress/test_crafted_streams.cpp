// Crafted streams, each changing one field of a valid description, and
// the verdict the decoder must give.  Every case is a test of its own (named
// after its description), so a crash or failure in one shows which and
// hides none of the others; each runs in both memory modes, fed whole and
// fed one byte per call, and must give the same status and the same output
// every way.
#include "crafted_cases.h"
#include "dec_driver.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using qxtest::Bytes;
using qxtest::crafted::Case;

// Test name: the description with every run of other characters than
// letters and digits turned into one '_'.
std::string caseName(const ::testing::TestParamInfo<Case> &info) {
    std::string name;
    for (char ch : info.param.name) {
        if (std::isalnum(static_cast<unsigned char>(ch))) {
            name += ch;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

class DecCraftedStreams : public ::testing::TestWithParam<Case> {};

TEST_P(DecCraftedStreams, VerdictInBothModesWholeAndBytewise) {
    const Case &tc = GetParam();
    const Bytes stream = tc.make();
    std::optional<Bytes> firstOutput;
    for (int low : {0, 1}) {
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(std::string("low=") + std::to_string(low) + (bytewise ? " bytewise" : " whole"));
            auto r = bytewise ? qxtest::decodeChunked(
                                    stream, low, [](int) { return 1u; }, [](int) { return 7u; })
                              : qxtest::decodeAll(stream, low);
            EXPECT_EQ(r.status, tc.status);
            if (tc.output) {
                EXPECT_EQ(r.output, *tc.output);
            }
            if (!firstOutput) {
                firstOutput = r.output;
            } else {
                EXPECT_EQ(r.output, *firstOutput);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DecCraftedStreams, ::testing::ValuesIn(qxtest::crafted::cases()), caseName);

}  // namespace
