// diag.cpp - the sink of verbose diagnostics (diag.h): stderr, one stdio
// call per piece.
#include "diag.h"

#include <cstdarg>
#include <cstdio>

namespace qx {

void diagPrintf(int32_t verbosity, int32_t level, const char *format, ...) {
    if (verbosity < level) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace qx
