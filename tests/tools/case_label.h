// case_label.h - names for the table-driven tool tests.
//
// Every parameter record of these tests starts with a `label`.  labelOf
// names each instantiated case after it, and the record's PrintTo (a friend
// that prints the label) keeps gtest from showing the record as a dump of
// its bytes in test lists and failure messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

template <typename Case>
std::string labelOf(const ::testing::TestParamInfo<Case> &info) {
    return info.param.label;
}

}  // namespace qxtest
