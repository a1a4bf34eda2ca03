// fileio_internal.h - the QxFile handle shared by the file-handle layer and
// the simple file layer, and the small helpers both use.
#ifndef QXPACK_FILEIO_INTERNAL_H
#define QXPACK_FILEIO_INTERNAL_H

#include "../core/common_internal.h"

#include <cstdio>

inline constexpr int32_t IO_BUFFER_SIZE = 5000;

// Declared in the public header as an opaque type.
struct QxFile {
    FILE *stdioStream;               // read or written; not owned
    char ioBuffer[IO_BUFFER_SIZE];   // compressed bytes in transit
    int32_t ioBufferUsed;
    uint8_t isWriter;
    QxStream stream;                 // embedded stream, default hooks
    int32_t lastStatus;              // status of the last operation
    uint8_t streamReady;             // stream initialised
};

namespace qx {

// Stores code through statusOut (when not null) and in the handle's
// lastStatus (when the handle is not null).
inline void reportStatus(int *statusOut, QxFile *qfile, int32_t code) {
    if (statusOut != nullptr) *statusOut = code;
    if (qfile != nullptr) qfile->lastStatus = code;
}

// True when value lies in 0..limit, tested as an unsigned value so that
// negative numbers fail too.
inline bool inUnsignedRange(int value, unsigned int limit) {
    return static_cast<unsigned int>(value) <= limit;
}

// The common start of both opens: refuses a stream whose error indicator is
// set (QX_IO_ERROR), takes the handle from the heap (QX_MEM_ERROR), and
// reports QX_OK in it with the embedded stream cleared (null hooks, so
// init installs the heap defaults).  Null when it failed.  (file_handle.cpp)
QxFile *newFileHandle(int *statusOut, FILE *fileStream, bool isWriter);

// Reads one character and pushes it back: true when there was none, i.e.
// no more bytes can be read from stream just now.  (file_read.cpp)
bool atEndOfData(FILE *stream);

}  // namespace qx

#endif
