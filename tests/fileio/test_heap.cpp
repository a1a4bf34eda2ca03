// Shows that the one-shot calls check their arguments before they allocate
// anything.  The calls always use the default heap hooks, so the only way
// to watch their allocations is the heap itself: this program replaces
// malloc, calloc, realloc and free with thin forwarders to the C library's
// own functions that count requests while a test arms the counter.  The
// same counter sees the allocations of a valid call, which shows that the
// counting works.  (Built only without sanitizers, which bring their own
// allocator, and only with glibc, whose __libc_* entry points it uses.)
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
bool counting = false;
int requests = 0;
}  // namespace

extern "C" void *malloc(size_t n) {
    if (counting) ++requests;
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    if (counting) ++requests;
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
    if (counting) ++requests;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) { __libc_free(p); }

namespace {

template <typename F>
int countRequests(F call) {
    requests = 0;
    counting = true;
    call();
    counting = false;
    return requests;
}

TEST(BufferApiAllocation, ValidCallsAllocateThroughTheHeap) {
    const fiotest::Bytes data = fiotest::textBytes(2000);
    const fiotest::Bytes packed = fiotest::compressOneShot(data);
    char out[4096];
    int r = 0;
    int n = countRequests([&] {
        unsigned int size = sizeof out;
        r = QX9_qxBuffToBuffCompress(out, &size, data.data(), 2000, 9, 0, 0);
    });
    EXPECT_EQ(QX_OK, r);
    EXPECT_GE(n, 4);  // the state and its three arrays
    n = countRequests([&] {
        unsigned int size = sizeof out;
        r = QX9_qxBuffToBuffDecompress(out, &size, packed.data(),
                                       static_cast<unsigned int>(packed.size()), 0, 0);
    });
    EXPECT_EQ(QX_OK, r);
    EXPECT_GE(n, 2);  // the state and the block vector
}

TEST(BufferApiAllocation, ArgumentErrorsAllocateNothing) {
    const fiotest::Bytes data = fiotest::textBytes(2000);
    const fiotest::Bytes packed = fiotest::compressOneShot(data);
    char out[4096];
    struct Case {
        const char *name;
        bool compress;
        int a, b, c;  // blockSize, verbose, effort | lowMemory, verbose
    };
    // verboseLevel 5 is the case the compressor's own init would accept.
    const Case cases[] = {
        {"blockSize 0", true, 0, 0, 0},       {"verbose 5", true, 9, 5, 0},
        {"effort 251", true, 9, 0, 251},      {"effort -1", true, 9, 0, -1},
        {"d lowMemory 2", false, 2, 0, 0},    {"d verbose -1", false, 0, -1, 0},
        {"d verbose 5", false, 0, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int r = 0;
        int n = countRequests([&] {
            unsigned int size = sizeof out;
            r = c.compress ? QX9_qxBuffToBuffCompress(out, &size, data.data(), 2000, c.a, c.b, c.c)
                           : QX9_qxBuffToBuffDecompress(out, &size, packed.data(),
                                                        static_cast<unsigned int>(packed.size()),
                                                        c.a, c.b);
        });
        EXPECT_EQ(QX_PARAM_ERROR, r);
        EXPECT_EQ(0, n);
    }
}

}  // namespace
