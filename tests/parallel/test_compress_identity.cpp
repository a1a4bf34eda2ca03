// Byte identity of the parallel compressor with QX9_qxCompress: every input
// of the table, at thread counts 1, 2, 3 and 8, through every schedule of
// calls; the single-threaded reference is driven through the same schedule
// (flushes move block boundaries, so each schedule has its own reference).
#include "compress_driver.h"
#include "mt_compress_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

namespace {

using qxtest::Schedule;

// Bytes a block takes before it counts as full: 99981 at level 1, 899981 at level 9. The boundary
// sizes in kInputs are built from it and miss the boundary if this formula and the engine's limit
// part.
constexpr size_t capacity(int level) { return 100000u * static_cast<size_t>(level) - 19u; }

struct InputCase {
    const char *name;
    int level;
    // Called through inputOf on first use, so only the inputs of tests that run are generated.
    std::function<std::vector<uint8_t>()> make;
};

// The licence texts of this system, repeated up to n bytes.
std::vector<uint8_t> licenceText(size_t n) {
    std::vector<uint8_t> all;
    for (const auto &entry : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
        if (!entry.is_regular_file()) continue;
        std::ifstream f(entry.path(), std::ios::binary);
        all.insert(all.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Needed before the loop below: with nothing in `all` it would insert nothing and never reach
    // n.
    if (all.empty()) return qxtest::textBytes(n);
    std::vector<uint8_t> v;
    // Whole copies go in until the last, which min cuts to what is left: with 800000 bytes in
    // `all` and n of 2100000, that is two copies and then 500000 bytes.
    v.reserve(n);
    while (v.size() < n) v.insert(v.end(), all.begin(), all.begin() + std::min(all.size(), n - v.size()));
    return v;
}

// Sizes around a block boundary: the block is written once it holds
// `capacity` bytes, with one more byte pending for the next block.
const InputCase kInputs[] = {
    {"empty", 9, [] { return std::vector<uint8_t>{}; }},
    {"oneByte", 1, [] { return std::vector<uint8_t>{'q'}; }},
    {"capMinus1L1", 1, [] { return qxtest::distinctNeighbours(capacity(1) - 1); }},
    {"capL1", 1, [] { return qxtest::distinctNeighbours(capacity(1)); }},
    {"capPlus1L1", 1, [] { return qxtest::distinctNeighbours(capacity(1) + 1); }},
    {"capPlus2L1", 1, [] { return qxtest::distinctNeighbours(capacity(1) + 2); }},
    {"twoCapsPlus1L1", 1, [] { return qxtest::distinctNeighbours(2 * capacity(1) + 1); }},
    {"capMinus1L9", 9, [] { return qxtest::distinctNeighbours(capacity(9) - 1); }},
    {"capPlus1L9", 9, [] { return qxtest::distinctNeighbours(capacity(9) + 1); }},
    {"capPlus2L9", 9, [] { return qxtest::distinctNeighbours(capacity(9) + 2); }},
    {"runsAcrossBlocksL1", 1, [] { return qxtest::runsBytes(420000, 40); }},
    {"longRunsL1", 1, [] { return qxtest::runsBytes(3000000, 700, 5); }},
    {"noiseL1", 1, [] { return qxtest::noiseBytes(450000); }},
    {"textL1", 1, [] { return qxtest::textBytes(520000); }},
    {"licencesL9", 9, [] { return licenceText(2100000); }},
};

// Tests refer to a row by its index, and its name ends the test name, so names must be unique and
// hold only letters, digits and underscores.
const Schedule kSchedules[] = {
    {"finishAll", 0, 0, 0, 0, true, 0},
    {"runAllThenFinish", 0, 0, 0, 0, false, 0},
    {"oneByteWrites", 1, 1, 0, 0, false, 0},
    {"randomChunks", 1, 70000, 0, 0, false, 0},
    {"randomChunksSmallOutput", 1, 30000, 0, 997, false, 0},
    {"flushesInBetween", 1, 120000, 3, 5000, true, 2},
    {"flushEveryChunk", 20000, 300000, 1, 0, false, 0},
};

const int kThreads[] = {1, 2, 3, 8};

// Makes an input on first use and keeps it for the whole process. References into a std::map
// survive later insertions, so callers may hold the result. Directory order is unspecified, so
// keeping one copy of licenceText also gives both compressors the same bytes.
const std::vector<uint8_t> &inputOf(size_t i) {
    static std::map<size_t, std::vector<uint8_t>> cache;
    auto it = cache.find(i);
    if (it == cache.end()) it = cache.emplace(i, kInputs[i].make()).first;
    return it->second;
}

const qxtest::DriveResult &referenceOf(size_t input, size_t schedule) {
    static std::map<std::pair<size_t, size_t>, qxtest::DriveResult> cache;
    // The thread count is not part of the key: the four parallel runs of an input and schedule
    // share one reference. A failed reference run is kept too and fails each of them at the first
    // assertion.
    auto key = std::make_pair(input, schedule);
    auto it = cache.find(key);
    if (it == cache.end()) {
        it = cache.emplace(key, qxtest::drive(qxtest::kSingle, inputOf(input), kInputs[input].level, 1,
                                              kSchedules[schedule]))
                 .first;
    }
    return it->second;
}

class CompressIdentity : public ::testing::TestWithParam<std::tuple<size_t, int, size_t>> {};

TEST_P(CompressIdentity, SameBytesAsTheSingleThreadedCompressor) {
    const auto [input, threads, schedule] = GetParam();
    const auto &ref = referenceOf(input, schedule);
    ASSERT_EQ(ref.failure, "");
    const auto got = qxtest::drive(qxtest::kParallel, inputOf(input), kInputs[input].level, threads,
                                   kSchedules[schedule]);
    ASSERT_EQ(got.failure, "");
    ASSERT_EQ(got.out.size(), ref.out.size());
    // Sizes are equal here, so one bound serves both buffers. The scan ends at the first
    // difference or at the size, and a failure prints that offset instead of both streams.
    size_t firstDiff = 0;
    while (firstDiff < got.out.size() && got.out[firstDiff] == ref.out[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, ref.out.size()) << "first differing byte";
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CompressIdentity,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kInputs)), ::testing::ValuesIn(kThreads),
                       ::testing::Range<size_t>(0, std::size(kSchedules))),
    [](const auto &param_info) {
        // Parameters (3, 2, 0) give capL1_T2_finishAll.
        return std::string(kInputs[std::get<0>(param_info.param)].name) + "_T" +
               std::to_string(std::get<1>(param_info.param)) + "_" + kSchedules[std::get<2>(param_info.param)].name;
    });

}  // namespace
