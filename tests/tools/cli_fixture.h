// cli_fixture.h - a fresh temporary directory per end-to-end test, and the
// sample data the tests compress: system text, headers, a binary, random
// and highly repetitive bytes.
#pragma once

#include "tool_runner.h"

#include <gtest/gtest.h>

#include <string>

namespace qxtest {

class CliTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of `name` inside the test's directory.
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes `data` to `name` in the test's directory and returns its path.
    std::string put(const std::string &name, const std::string &data);
    std::vector<std::string> names() const { return listDir(dir_); }

    std::string dir_;
};

// Sample data.
std::string licenseText();        // a license text of the system
std::string systemHeaders();      // several C headers, concatenated
std::string systemBinary();       // an executable of the system
std::string randomBytes(size_t n, unsigned seed);
std::string repetitiveBytes(size_t n);
// Text-like data of random words: compressible, but slow to compress.
std::string wordSoup(size_t n, unsigned seed);

}  // namespace qxtest
