// frame.cpp - the library frame: version text, default allocation hooks and
// the internal-error handler.
//
// The internal-error handler is only reachable through a broken invariant
// of the library itself (never through input data); it prints a report and
// ends the process with exit status 3 so that the fault cannot pass
// unnoticed as corrupt output.
#include "common_internal.h"

#include <cstdio>
#include <cstdlib>

// The release numbers come from the public header's QXPACK_VERSION_*
// macros, so the text and the macros cannot disagree.
#define QX_DECIMAL_TEXT_(n) #n
#define QX_DECIMAL_TEXT(n) QX_DECIMAL_TEXT_(n)
#ifndef QXPACK_RELEASE_DATE
#define QXPACK_RELEASE_DATE "22-Dec-2026"
#endif
#ifndef QXPACK_VERSION_TEXT
#define QXPACK_VERSION_TEXT                                                               \
    QX_DECIMAL_TEXT(QXPACK_VERSION_MAJOR) "." QX_DECIMAL_TEXT(QXPACK_VERSION_MINOR) "." \
        QX_DECIMAL_TEXT(QXPACK_VERSION_PATCH) ", " QXPACK_RELEASE_DATE
#endif
#ifndef QXPACK_BUG_ADDRESS
#define QXPACK_BUG_ADDRESS "qxpack-bugs@lists.qxpack.org"
#endif

namespace qx {

const char kVersionText[] = QXPACK_VERSION_TEXT;

void *defaultAlloc(void * /*context*/, int count, int size) {
    // The product is formed as a 32-bit int, as the hook contract states;
    // the single-threaded library never asks for more than 3,600,136
    // bytes at once (the threaded engine's input ring, some tens of MB at
    // many threads, is its largest request).
    int32_t bytes = static_cast<int32_t>(static_cast<uint32_t>(count) * static_cast<uint32_t>(size));
    return std::malloc(static_cast<size_t>(bytes));
}

void defaultFree(void * /*context*/, void *pointer) {
    if (pointer != nullptr) std::free(pointer);
}

void fatalInternalError(int32_t number) {
    std::fprintf(stderr,
                 "\n\nqxpack/libqxpack: internal error number %d.\n"
                 "This is a bug in qxpack/libqxpack, %s.\n"
                 "Please send a report of this fault to " QXPACK_BUG_ADDRESS ".\n"
                 "If you met it while running another program that uses\n"
                 "libqxpack as a component, please tell that program's authors\n"
                 "about it as well.  Reporting takes a few minutes, but prompt\n"
                 "and accurate reports are what make software better over time.\n"
                 "Thank you for helping.\n\n",
                 number, kVersionText);
    if (number == INTERNAL_COPY_STEP_MISMATCH) {
        std::fprintf(stderr,
                     "\n*** A special note about internal error number 1007 ***\n"
                     "\n"
                     "This error is often caused by unreliable memory or other\n"
                     "faulty hardware rather than by the program: the check that\n"
                     "raises it compares the results of a very large number of\n"
                     "memory reads and writes, so it works as a stress test of\n"
                     "the memory system.\n"
                     "\n"
                     "Please compress the file once more, if you like with detailed\n"
                     "progress output (-vvvv), and see what happens:\n"
                     "\n"
                     "* If the error does not come back, or comes back at other\n"
                     "  points of the file, the memory may be flaky.  Run a memory\n"
                     "  test program: such tests check memory far more thoroughly\n"
                     "  than a computer's power-on test.\n"
                     "\n"
                     "* If the error comes back at the same point every time, it is\n"
                     "  a bug, and the maintainers want to hear about it.  Please\n"
                     "  report it, ideally with a copy of the file that causes it.\n"
                     "\n");
    }
    std::exit(3);
}

}  // namespace qx

extern "C" QX_API const char *QX9_qxlibVersion(void) { return qx::kVersionText; }
