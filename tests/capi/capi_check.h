/*
 * capi_check.h - the small check harness of the C API test programs.
 *
 * The programs in this folder are plain C99 on purpose: they are built
 * twice from the same sources, natively against libqxpack.so and with the
 * MinGW-w64 cross compiler against LIBQX9.dll (run under Wine), so they can
 * use neither GoogleTest nor anything beyond the C library.  CHECK records
 * a failure with its line and goes on; qx_summary() prints
 * "N passed, N failed" and gives the exit status.
 *
 * The layout of QxStream is part of the ABI: the compile-time checks below
 * make every program fail to build when the header's record differs from
 * the fixed 64-bit layout, in whichever compiler builds it.
 */
#ifndef QXPACK_CAPI_CHECK_H
#define QXPACK_CAPI_CHECK_H

#include "qxpack.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A C99 compile-time assertion: the array size is -1 when cond is false. */
#define QX_STATIC_CHECK(name, cond) typedef char qx_static_check_##name[(cond) ? 1 : -1]

QX_STATIC_CHECK(pointer_is_64_bit, sizeof(void *) == 8);
QX_STATIC_CHECK(in_ptr, offsetof(QxStream, inPtr) == 0);
QX_STATIC_CHECK(in_avail, offsetof(QxStream, inAvail) == 8);
QX_STATIC_CHECK(in_total_lo, offsetof(QxStream, inTotalLo) == 12);
QX_STATIC_CHECK(in_total_hi, offsetof(QxStream, inTotalHi) == 16);
QX_STATIC_CHECK(out_ptr, offsetof(QxStream, outPtr) == 24);
QX_STATIC_CHECK(out_avail, offsetof(QxStream, outAvail) == 32);
QX_STATIC_CHECK(out_total_lo, offsetof(QxStream, outTotalLo) == 36);
QX_STATIC_CHECK(out_total_hi, offsetof(QxStream, outTotalHi) == 40);
QX_STATIC_CHECK(internal, offsetof(QxStream, internal) == 48);
QX_STATIC_CHECK(alloc_func, offsetof(QxStream, allocFunc) == 56);
QX_STATIC_CHECK(free_func, offsetof(QxStream, freeFunc) == 64);
QX_STATIC_CHECK(alloc_context, offsetof(QxStream, allocContext) == 72);
QX_STATIC_CHECK(record_size, sizeof(QxStream) == 80);

static int qx_passed;
static int qx_failed;

#define CHECK(cond) qx_check((cond) != 0, #cond, __FILE__, __LINE__)
/* Compares two integers and prints both values when they differ. */
#define CHECK_EQ(got, want) qx_check_eq((long long)(got), (long long)(want), #got, __FILE__, __LINE__)

static inline void qx_check(int ok, const char *text, const char *file, int line) {
    if (ok) {
        qx_passed++;
    } else {
        qx_failed++;
        printf("%s:%d: check failed: %s\n", file, line, text);
    }
}

static inline void qx_check_eq(long long got, long long want, const char *text, const char *file,
                               int line) {
    if (got == want) {
        qx_passed++;
    } else {
        qx_failed++;
        printf("%s:%d: %s is %lld, expected %lld\n", file, line, text, got, want);
    }
}

/* Prints the summary line; the exit status is nonzero when a check failed
 * or when no check ran at all. */
static inline int qx_summary(const char *program) {
    printf("%s: %d passed, %d failed\n", program, qx_passed, qx_failed);
    fflush(stdout);
    return (qx_failed == 0 && qx_passed > 0) ? 0 : 1;
}

/* Deterministic test data: a mix of text, long runs and pseudo-random
 * bytes, so that the run-length stage, the sorters and the entropy coder
 * all see real work.  `seed` varies the content. */
static inline void qx_fill_sample(char *data, size_t length, unsigned seed) {
    static const char words[] = "the quick brown fox jumps over the lazy dog; ";
    unsigned state = seed * 2654435761u + 12345u;
    size_t i = 0;
    while (i < length) {
        size_t stretch, k;
        int kind;
        state = state * 1103515245u + 12345u;
        kind = (int)((state >> 16) % 3);
        stretch = 1 + (state >> 8) % 700;
        for (k = 0; k < stretch && i < length; k++, i++) {
            if (kind == 0) {
                data[i] = words[(i + seed) % (sizeof words - 1)];
            } else if (kind == 1) {
                data[i] = (char)('A' + seed % 26);
            } else {
                state = state * 1103515245u + 12345u;
                data[i] = (char)(state >> 24);
            }
        }
    }
}

static inline void *qx_xmalloc(size_t bytes) {
    void *p = malloc(bytes == 0 ? 1 : bytes);
    if (p == NULL) {
        printf("out of memory (%lu bytes)\n", (unsigned long)bytes);
        exit(2);
    }
    return p;
}

#endif
