// fileio_internal.h - the QxFile handle shared by the file-handle layer and
// the simple file layer.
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

#endif
