// common_internal.h - what every part of the library shares internally:
// the public header, fixed-width types, the internal-error handler, the
// default allocation hooks and the 64-bit total counters of QxStream.
//
// Only library sources include this file; it is not installed.
#ifndef QXPACK_COMMON_INTERNAL_H
#define QXPACK_COMMON_INTERNAL_H

#ifndef QXPACK_BUILDING
#error "common_internal.h is internal to libqxpack"
#endif

#include "qxpack.h"
#include "arg_limits.h"
#include "internal_errors.h"

#include <cstddef>
#include <cstdint>

// The record layout is part of the ABI: check it on every build.
static_assert(sizeof(void *) == 8, "libqxpack is built for 64-bit targets");
static_assert(offsetof(QxStream, inPtr) == 0);
static_assert(offsetof(QxStream, inAvail) == 8);
static_assert(offsetof(QxStream, inTotalLo) == 12);
static_assert(offsetof(QxStream, inTotalHi) == 16);
static_assert(offsetof(QxStream, outPtr) == 24);
static_assert(offsetof(QxStream, outAvail) == 32);
static_assert(offsetof(QxStream, outTotalLo) == 36);
static_assert(offsetof(QxStream, outTotalHi) == 40);
static_assert(offsetof(QxStream, internal) == 48);
static_assert(offsetof(QxStream, allocFunc) == 56);
static_assert(offsetof(QxStream, freeFunc) == 64);
static_assert(offsetof(QxStream, allocContext) == 72);
static_assert(sizeof(QxStream) == 80);
static_assert(sizeof(unsigned int) == 4 && sizeof(int) == 4);

namespace qx {

// Reports a broken invariant of the library itself on stderr and ends the
// process with exit status 3.  No input can reach these checks; the
// numbers are the INTERNAL_* names of internal_errors.h.
[[noreturn]] void fatalInternalError(int32_t number);

// The version text returned by QX9_qxlibVersion.
extern const char kVersionText[];

// Heap defaults for the hooks of a QxStream.
void *defaultAlloc(void *context, int count, int size);
void defaultFree(void *context, void *pointer);

// Installs the defaults where the record's hooks are null.
inline void installDefaultHooks(QxStream *s) {
    if (s->allocFunc == nullptr) s->allocFunc = defaultAlloc;
    if (s->freeFunc == nullptr) s->freeFunc = defaultFree;
}

// Requests `bytes` bytes through the record's hook (count = bytes, size 1).
inline void *hookAlloc(QxStream *s, int32_t bytes) {
    return s->allocFunc(s->allocContext, bytes, 1);
}
inline void hookFree(QxStream *s, void *p) {
    if (p != nullptr) s->freeFunc(s->allocContext, p);
}

// Adds n to a 64-bit total kept as two 32-bit halves.
inline void addToTotal(unsigned int &lo, unsigned int &hi, uint32_t n) {
    uint32_t before = lo;
    lo = before + n;
    if (lo < before) hi += 1;
}

}  // namespace qx

#endif
