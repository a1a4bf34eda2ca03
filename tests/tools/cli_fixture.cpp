// cli_fixture.cpp - temporary directories and sample data for the
// end-to-end tests.
#include "cli_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <random>

namespace qxtest {

void CliTest::SetUp() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/qxpack-cli-XXXXXX";
    // mkdtemp overwrites the trailing XXXXXX in place, so the template is copied into a writable
    // buffer that ends in a null byte.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // A failure here returns before dir_ is assigned; it stays empty, and TearDown then has
    // nothing to remove.
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir_ = buf.data();
}

void CliTest::TearDown() {
    if (!dir_.empty()) {
        // With an error_code these calls report failure through ec instead of throwing. ec is not
        // checked, so a failed cleanup does not fail the test.
        std::error_code ec;
        // Restore permissions a test may have taken away before removing.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
    }
}

std::string CliTest::put(const std::string &name, const std::string &data) {
    writeFile(path(name), data);
    return path(name);
}

std::string licenseText() {
    for (const char *p : {"/usr/share/common-licenses/GPL-3", "/usr/share/common-licenses/GPL-2",
                          "/usr/share/common-licenses/Apache-2.0"}) {
        if (std::filesystem::exists(p)) return readFile(p);
    }
    throw std::runtime_error("no license text found under /usr/share/common-licenses");
}

std::string systemHeaders() {
    std::string all;
    for (const char *p : {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/string.h",
                          "/usr/include/unistd.h", "/usr/include/fcntl.h", "/usr/include/math.h"}) {
        // Absent headers are skipped, so the content and size vary by system; tests must compare
        // against the returned string, not fixed sizes.
        if (std::filesystem::exists(p)) all += readFile(p);
    }
    if (all.empty()) throw std::runtime_error("no headers found under /usr/include");
    return all;
}

std::string systemBinary() {
    for (const char *p : {"/bin/ls", "/usr/bin/ls", "/bin/sh"}) {
        if (std::filesystem::exists(p)) return readFile(p);
    }
    // The running test program itself, so a real executable is still available when none of the
    // paths above exists.
    return readFile("/proc/self/exe");
}

std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char &c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

std::string repetitiveBytes(size_t n) {
    std::string s;
    s.reserve(n);
    const std::string unit = "abcabcabc\n";
    // Each round adds 10 + 300 bytes: for n = 1000 the size goes 310, 620, 930, 1240 and is then
    // cut to 1000.
    while (s.size() < n) {
        s += unit;
        s.append(300, 'z');  // long runs exercise the run-length stage
    }
    s.resize(n);
    return s;
}

std::string wordSoup(size_t n, unsigned seed) {
    static const char *const words[] = {"block", "sort", "stream", "qxpack", "table",
                                        "rotation", "huffman", "symbol", "run", "byte",
                                        "checksum", "level", "\n", "the", "of", "and"};
    std::mt19937 rng(seed);
    std::string s;
    // The longest words have 8 letters plus a space, so the last round ends at n + 8 at most,
    // within the reserve.
    s.reserve(n + 16);
    while (s.size() < n) {
        s += words[rng() % (sizeof words / sizeof words[0])];
        s += ' ';
    }
    s.resize(n);
    return s;
}

}  // namespace qxtest
