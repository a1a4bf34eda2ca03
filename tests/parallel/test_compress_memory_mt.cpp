// Memory of the parallel compressor: every request goes through the
// record's hooks (none through the C++ heap, from any thread), a refused
// request at init gives QX_MEM_ERROR with everything released, a refused
// request for the later slots only makes the engine use fewer of them (the
// output stays the same), and the total does not grow with the input.
// Also: when threads are started.
#include "alloc_hooks.h"
#include "compress_driver.h"
#include "mt_compress_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>

namespace {

std::atomic<bool> gWatchHeap{false};
std::atomic<int> gHeapCalls{0};

}  // namespace

// Counts every use of the C++ heap while gWatchHeap is set, on any thread.
// (GCC reasons about new and delete as a pair; with both replaced here its
// mismatch and overlap warnings about inlined library code are spurious.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
__attribute__((noinline)) void *operator new(size_t n) {
    if (gWatchHeap.load()) gHeapCalls.fetch_add(1);
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void *p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void *p, size_t) noexcept { std::free(p); }

namespace {

const qxtest::Schedule kRandomChunks{"randomChunks", 1, 50000, 0, 4000, false, 0};

const std::vector<uint8_t> &multiBlockInput() {
    static const std::vector<uint8_t> v = qxtest::textBytes(350000);  // four blocks at level 1
    return v;
}

class CompressAllocation : public ::testing::TestWithParam<int> {};

// Fails each request of a complete run in turn.
TEST_P(CompressAllocation, EveryRefusedRequestIsHandled) {
    const int threads = GetParam();
    const auto &input = multiBlockInput();
    const auto reference = qxtest::drive(qxtest::kSingle, input, 1, 1, kRandomChunks);
    ASSERT_EQ(reference.failure, "");

    qxtest::AllocLog full;
    ASSERT_EQ(qxtest::drive(qxtest::kParallel, input, 1, threads, kRandomChunks, &full).failure, "");
    ASSERT_TRUE(full.allReleased());
    const int requests = static_cast<int>(full.requests.size());
    for (const auto &r : full.requests) EXPECT_EQ(r.size, 1) << "requests pass the byte count as the count";

    int refusedAtInit = 0;
    for (int k = 0; k < requests; ++k) {
        SCOPED_TRACE("request " + std::to_string(k) + " refused");
        qxtest::AllocLog log;
        log.failAt = k;
        const auto got = qxtest::drive(qxtest::kParallel, input, 1, threads, kRandomChunks, &log);
        if (got.failure.empty()) {
            EXPECT_TRUE(got.out == reference.out);
        } else {
            EXPECT_EQ(got.failure, "init gave " + std::to_string(QX_MEM_ERROR));
            refusedAtInit += 1;
        }
        EXPECT_TRUE(log.allReleased());
    }
    // The record, the writer and the first slot's four requests.
    EXPECT_EQ(refusedAtInit, 6);
}

INSTANTIATE_TEST_SUITE_P(Threads, CompressAllocation, ::testing::Values(1, 3),
                         [](const auto &param_info) { return "T" + std::to_string(param_info.param); });

uint64_t requestedBytes(const qxtest::AllocLog &log) {
    uint64_t n = 0;
    for (const auto &r : log.requests) n += static_cast<uint64_t>(r.count) * static_cast<uint64_t>(r.size);
    return n;
}

// The whole memory is taken before the second block is filled and never
// grows: the same for 1 MB as for 8 MB of input, and within the bound the
// header states, (T + 2) x (800000 x blockSize + 330000) + (2T + 6) x
// (112500 x blockSize + 64) + 70000 bytes.
TEST(CompressMemoryBound, DoesNotGrowWithTheInput) {
    const int threads = 3, level = 2;
    const qxtest::Schedule whole{"finishAll", 0, 0, 0, 0, true, 0};
    qxtest::AllocLog small, large;
    ASSERT_EQ(qxtest::drive(qxtest::kParallel, qxtest::noiseBytes(1000000), level, threads, whole, &small).failure, "");
    ASSERT_EQ(qxtest::drive(qxtest::kParallel, qxtest::noiseBytes(8000000), level, threads, whole, &large).failure, "");
    EXPECT_EQ(requestedBytes(small), requestedBytes(large));
    EXPECT_EQ(small.requests.size(), large.requests.size());
    EXPECT_LE(requestedBytes(large), uint64_t{threads + 2} * (800000u * level + 330000u) +
                                         uint64_t{2 * threads + 6} * (112500u * level + 64u) + 70000u);
}

// No use of operator new anywhere in the engine, on the caller's thread or
// on a worker.  The driver below allocates nothing itself.
TEST(CompressHeap, NothingOutsideTheHooks) {
    const auto &input = multiBlockInput();
    static char out[1 << 20];
    gHeapCalls = 0;
    gWatchHeap = true;
    QxStream s{};
    int init = QX9_qxMtCompressInit(&s, 1, 0, 0, 4);
    int last = QX_OK;
    if (init == QX_OK) {
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
        s.inAvail = static_cast<unsigned>(input.size());
        s.outPtr = out;
        s.outAvail = sizeof out;
        do last = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
        while (last == QX_FINISH_PENDING);
        QX9_qxMtCompressEnd(&s);
    }
    gWatchHeap = false;
    ASSERT_EQ(init, QX_OK);
    EXPECT_EQ(last, QX_STREAM_COMPLETE);
    EXPECT_EQ(gHeapCalls.load(), 0);
}

#if defined(__linux__)
int threadsOfThisProcess() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    }
    return -1;
}

// A joined thread can still be listed for a moment while the kernel
// finishes its exit; this waits (up to a second) for the count to reach
// `expected` and returns the last count seen.
int threadCountOnceSettled(int expected) {
    int n = threadsOfThisProcess();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = threadsOfThisProcess();
    }
    return n;
}

struct ThreadCase {
    const char *name;
    int threads;
    size_t inputSize;
    int workersExpected;  // after the RUN that took all input
};

class CompressThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(CompressThreads, WorkersStartOnlyForASecondBlock) {
    const ThreadCase c = GetParam();
    const auto input = qxtest::noiseBytes(c.inputSize);
    static char out[1 << 22];
    // A thread started and joined first, so that helper threads of the
    // runtime that come with the first thread (ThreadSanitizer has one)
    // are running before the count is taken.
    std::thread([] {}).join();
    const int before = threadsOfThisProcess();
    QxStream s{};
    ASSERT_EQ(QX9_qxMtCompressInit(&s, 1, 0, 0, c.threads), QX_OK);
    EXPECT_EQ(threadsOfThisProcess(), before);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    s.inAvail = static_cast<unsigned>(input.size());
    s.outPtr = out;
    s.outAvail = sizeof out;
    while (s.inAvail > 0) ASSERT_EQ(QX9_qxMtCompress(&s, QX_ACTION_RUN), QX_RUN_ACCEPTED);
    EXPECT_EQ(threadsOfThisProcess(), before + c.workersExpected);
    int rc;
    do rc = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
    while (rc == QX_FINISH_PENDING);
    EXPECT_EQ(rc, QX_STREAM_COMPLETE);
    EXPECT_EQ(threadsOfThisProcess(), before + c.workersExpected);
    EXPECT_EQ(QX9_qxMtCompressEnd(&s), QX_OK);
    EXPECT_EQ(threadCountOnceSettled(before), before) << "no worker outlives End";
}

const ThreadCase kThreadCases[] = {
    {"oneBlockStartsNone", 4, 99981, 0},
    {"twoBlocksStartAll", 4, 99982 + 10, 4},
    {"oneThreadStartsNone", 1, 400000, 0},
    {"twoThreadsManyBlocks", 2, 600000, 2},
};

INSTANTIATE_TEST_SUITE_P(Inputs, CompressThreads, ::testing::ValuesIn(kThreadCases),
                         [](const auto &param_info) { return std::string(param_info.param.name); });
#endif

}  // namespace
