// platform_io.h - the few descriptor functions of the C runtime that the
// simple file layer needs, behind one name each, so that the same sources
// build on POSIX systems and on Windows (MinGW-w64, MSVC runtime).
//
//   openStreamOnDescriptor: a standard I/O stream on an open descriptor
//   setBinaryMode:          no line-end translation on the stream's
//                           descriptor (nothing to do on POSIX)
#ifndef QXPACK_PLATFORM_IO_H
#define QXPACK_PLATFORM_IO_H

#include <cstdio>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace qx {

inline FILE *openStreamOnDescriptor(int descriptor, const char *mode) {
#if defined(_WIN32)
    return _fdopen(descriptor, mode);
#else
    return fdopen(descriptor, mode);
#endif
}

inline void setBinaryMode(FILE *stream) {
#if defined(_WIN32)
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;  // POSIX streams never translate line ends
#endif
}

}  // namespace qx

#endif
