// diag.h - the one sink of the library's verbose diagnostics (the progress
// and size reports that a verbosity of 2 or more asks for).
//
// Every diagnostic goes through diagPrintf, gated on the verbosity of the
// stream that writes it; the gate is an argument rather than a global
// setting, so that streams of different verbosity can run side by side in
// threads.  A piece need not end a line (several pieces make one line, as
// the decoder's "[1: huff+mtf rt+rld]"); each piece is one stdio call on
// stderr, so pieces of different threads never mix within a piece, though
// lines built of pieces can.  The texts are part of the tool's observable
// behaviour and stay exactly as they are.  The report of a broken
// invariant (fatalInternalError, frame.cpp) is no diagnostic: it is
// printed whatever the verbosity, just before the process ends.
#ifndef QXPACK_DIAG_H
#define QXPACK_DIAG_H

#include <cstdint>

#if defined(__GNUC__) || defined(__clang__)
#define QX_PRINTF_FORMAT(formatArg, firstArg) __attribute__((format(printf, formatArg, firstArg)))
#else
#define QX_PRINTF_FORMAT(formatArg, firstArg)
#endif

namespace qx {

// Writes the formatted text on stderr when verbosity (the stream's verbose
// level) is at least level.
void diagPrintf(int32_t verbosity, int32_t level, const char *format, ...) QX_PRINTF_FORMAT(3, 4);

}  // namespace qx

#endif
