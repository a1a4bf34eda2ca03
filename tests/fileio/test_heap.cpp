// Heap behaviour of the one-shot and file layers, watched at the heap
// itself: the buffer calls always use the default hooks and the file
// handles come straight from the heap, so this program replaces malloc,
// calloc, realloc and free with thin forwarders to the C library's own
// functions.  While a test arms them they count requests and releases, and
// they can refuse the n-th request.  This shows
//   - that the one-shot calls check their arguments before allocating
//     anything (a valid call is counted too, which shows the counter works);
//   - that every allocation failure on the open, read and write paths is
//     reported as QX_MEM_ERROR (or a null open) and leaves nothing behind.
// Built only without sanitizers, which bring their own allocator, and only
// with glibc, whose __libc_* entry points the forwarders call.
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {
bool armed = false;
int requests = 0;   // allocation requests while armed
int granted = 0;    // of those, the ones that returned memory
int releases = 0;   // non-null frees while armed
int refuseAt = 0;   // 1-based request number to refuse; 0 = none

bool refuseThis() {
    if (!armed) return false;
    ++requests;
    return requests == refuseAt;
}
void *note(void *p) {
    if (armed && p != nullptr) ++granted;
    return p;
}
}  // namespace

extern "C" void *malloc(size_t n) { return refuseThis() ? nullptr : note(__libc_malloc(n)); }
extern "C" void *calloc(size_t n, size_t m) {
    return refuseThis() ? nullptr : note(__libc_calloc(n, m));
}
extern "C" void *realloc(void *p, size_t n) {
    // Not expected from the library; counted as a request, never refused.
    if (armed) ++requests;
    return __libc_realloc(p, n);
}
extern "C" void free(void *p) {
    if (armed && p != nullptr) ++releases;
    __libc_free(p);
}

namespace {

void arm(int refuse) {
    requests = granted = releases = 0;
    refuseAt = refuse;
    armed = true;
}
void disarm() { armed = false; }

// ---- arguments are checked before anything is allocated -------------------

TEST(BufferApiHeap, ValidCallsAllocateThroughTheHeap) {
    const fiotest::Bytes data = fiotest::textBytes(2000);
    const fiotest::Bytes packed = fiotest::compressOneShot(data);
    char out[4096];
    unsigned int size = sizeof out;
    arm(0);
    int r = QX9_qxBuffToBuffCompress(out, &size, data.data(), 2000, 9, 0, 0);
    disarm();
    EXPECT_EQ(QX_OK, r);
    EXPECT_GE(requests, 4);  // the state and its three arrays
    EXPECT_EQ(granted, releases);

    size = sizeof out;
    arm(0);
    r = QX9_qxBuffToBuffDecompress(out, &size, packed.data(),
                                   static_cast<unsigned int>(packed.size()), 0, 0);
    disarm();
    EXPECT_EQ(QX_OK, r);
    EXPECT_GE(requests, 2);  // the state and the block vector
    EXPECT_EQ(granted, releases);
}

TEST(BufferApiHeap, ArgumentErrorsAllocateNothing) {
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
        {"blockSize 0", true, 0, 0, 0},    {"verbose 5", true, 9, 5, 0},
        {"effort 251", true, 9, 0, 251},   {"effort -1", true, 9, 0, -1},
        {"d lowMemory 2", false, 2, 0, 0}, {"d verbose -1", false, 0, -1, 0},
        {"d verbose 5", false, 0, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unsigned int size = sizeof out;
        arm(0);
        int r = c.compress ? QX9_qxBuffToBuffCompress(out, &size, data.data(), 2000, c.a, c.b, c.c)
                           : QX9_qxBuffToBuffDecompress(out, &size, packed.data(),
                                                        static_cast<unsigned int>(packed.size()),
                                                        c.a, c.b);
        disarm();
        EXPECT_EQ(QX_PARAM_ERROR, r);
        EXPECT_EQ(0, requests);
    }
}

// ---- allocation failures ----------------------------------------------------

// Runs `scenario` with the 1st, 2nd, ... heap request refused until a run
// needs no more requests than were refused.  The scenario runs armed, so it
// must not allocate itself (its buffers are made beforehand) and only
// records what it saw; `check` then judges that record unarmed: each run
// must either succeed or report a memory failure.  Every run must give
// back all it took.  Returns how many runs failed.
int refuseEachRequestInTurn(const std::function<bool()> &scenario,
                            const std::function<void()> &check) {
    int failures = 0;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE("refusing request " + std::to_string(n));
        arm(n);
        bool ok = scenario();
        disarm();
        check();
        EXPECT_EQ(granted, releases);
        if (!ok) ++failures;
        if (requests < n) return failures;  // the refusal was never reached
    }
    ADD_FAILURE() << "scenario never ran without a refusal";
    return failures;
}

TEST(FileLayersHeap, EveryAllocationFailureIsReportedAndReleased) {
    const fiotest::Bytes data = fiotest::textBytes(30000);
    const fiotest::Bytes packed = fiotest::compressOneShot(data);
    fiotest::TempFile compressed(packed);
    fiotest::TempFile target;
    fiotest::Bytes out(data.size() + packed.size() + 100);
    int r = 0;
    int n = 0;
    const char *name = nullptr;

    // One-shot calls: QX_MEM_ERROR or the right result.
    int failures = refuseEachRequestInTurn(
        [&] {
            unsigned int size = static_cast<unsigned int>(out.size());
            r = QX9_qxBuffToBuffCompress(out.data(), &size, data.data(), 30000, 9, 0, 0);
            return r == QX_OK && size == packed.size();
        },
        [&] { EXPECT_TRUE(r == QX_OK || r == QX_MEM_ERROR) << r; });
    EXPECT_EQ(4, failures);  // the state and its three arrays
    failures = refuseEachRequestInTurn(
        [&] {
            unsigned int size = static_cast<unsigned int>(out.size());
            r = QX9_qxBuffToBuffDecompress(out.data(), &size, packed.data(),
                                           static_cast<unsigned int>(packed.size()), 1, 0);
            return r == QX_OK && size == data.size();
        },
        [&] { EXPECT_TRUE(r == QX_OK || r == QX_MEM_ERROR) << r; });
    EXPECT_GE(failures, 2);  // the state and the block vector(s)

    // Simple layer, reading: a null open, or a read that fails with
    // "MEM_ERROR", or the whole data.
    failures = refuseEachRequestInTurn(
        [&] {
            n = -2;
            name = nullptr;
            QxFile *q = QX9_qxopen(compressed.path.c_str(), "r");
            if (q == nullptr) return false;
            n = QX9_qxread(q, out.data(), static_cast<int>(out.size()));
            name = QX9_qxerror(q, nullptr);
            QX9_qxclose(q);
            return n == static_cast<int>(data.size());
        },
        [&] {
            if (n == -1) {
                EXPECT_STREQ("MEM_ERROR", name);
            }
            EXPECT_TRUE(n == -2 || n == -1 || n == static_cast<int>(data.size())) << n;
        });
    EXPECT_GE(failures, 3);  // stream, handle, decoder state, block vector

    // Simple layer, writing: a null open, or a complete file.
    failures = refuseEachRequestInTurn(
        [&] {
            QxFile *q = QX9_qxopen(target.path.c_str(), "w");
            if (q == nullptr) return false;
            n = QX9_qxwrite(q, data.data(), static_cast<int>(data.size()));
            QX9_qxclose(q);
            return n == static_cast<int>(data.size());
        },
        [&] {});
    EXPECT_GE(failures, 5);  // stream, handle, state and three arrays
    EXPECT_TRUE(target.read() == packed);

    // File-handle layer: the open's status names the failure.
    FILE *f = std::fopen(compressed.path.c_str(), "rb");
    QxFile *handle = nullptr;
    failures = refuseEachRequestInTurn(
        [&] {
            handle = QX9_qxWriteOpen(&r, f, 9, 0, 0);
            if (handle == nullptr) return false;
            QX9_qxWriteClose(nullptr, handle, 1, nullptr, nullptr);
            return true;
        },
        [&] {
            if (handle == nullptr) {
                EXPECT_EQ(QX_MEM_ERROR, r);
            }
        });
    EXPECT_EQ(5, failures);  // handle, state and three arrays
    failures = refuseEachRequestInTurn(
        [&] {
            handle = QX9_qxReadOpen(&r, f, 0, 0, nullptr, 0);
            if (handle == nullptr) return false;
            QX9_qxReadClose(nullptr, handle);
            return true;
        },
        [&] {
            if (handle == nullptr) {
                EXPECT_EQ(QX_MEM_ERROR, r);
            }
        });
    EXPECT_EQ(2, failures);  // handle and decoder state
    std::fclose(f);
}

}  // namespace
