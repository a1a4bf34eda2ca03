// simple_file.cpp - the lower-case file interface: open a compressed file
// by path or descriptor with a mode string, read or write plain data,
// close, and name the last status.
//
// These calls open and close the standard I/O stream themselves and report
// through return values (counts, or -1); the detailed status stays in the
// handle for QX9_qxerror.  Hard cases:
//   - a null or empty path means standard input or output, switched to
//     binary mode, and those two streams are never closed here;
//   - a failed open closes the stream it opened (unless standard input or
//     output) and keeps no status anywhere;
//   - after the end of the compressed stream every read returns 0 without
//     touching the file, so bytes after the first stream are never read;
//   - QX9_qxread and QX9_qxerror accept a null handle (-1, and
//     "PARAM_ERROR" with QX_PARAM_ERROR), and a null codeOut is never
//     written through;
//   - a close whose finishing write fails retries with discard set, which
//     releases the handle even when the stream's error indicator stays set.
#include "fileio_internal.h"
#include "platform_io.h"

#include <cctype>

namespace qx {

// Names of the status codes, indexed by the negated code.
const char *const statusNameTable[16] = {
    "OK",           "SEQUENCE_ERROR", "PARAM_ERROR",  "MEM_ERROR",
    "DATA_ERROR",   "DATA_ERROR_MAGIC", "IO_ERROR",   "UNEXPECTED_EOF",
    "OUTBUFF_FULL", "CONFIG_ERROR",   "???",          "???",
    "???",          "???",            "???",          "???",
};

namespace {

bool isStandardStream(FILE *stream) { return stream == stdin || stream == stdout; }

}  // namespace

// Opens the standard I/O stream (by descriptor, by name, or the standard
// input/output) and a read or write handle on it, as modeText says.
QxFile *openCompressedFile(const char *fileName, int descriptor, const char *modeText,
                           bool byDescriptor) {
    if (modeText == nullptr) return nullptr;

    int blockSize = 9;
    bool writing = false;
    int lowMemory = 0;
    for (const char *m = modeText; *m != '\0'; ++m) {
        unsigned char c = static_cast<unsigned char>(*m);
        if (c == 'r') {
            writing = false;
        } else if (c == 'w') {
            writing = true;
        } else if (c == 's') {
            lowMemory = 1;
        } else if (std::isdigit(c)) {
            blockSize = c - '0';
        }
    }
    const char *stdioMode = writing ? "wb" : "rb";

    FILE *stream = nullptr;
    if (byDescriptor) {
        stream = openStreamOnDescriptor(descriptor, stdioMode);
    } else if (fileName != nullptr && fileName[0] != '\0') {
        stream = std::fopen(fileName, stdioMode);
    } else {
        stream = writing ? stdout : stdin;
        setBinaryMode(stream);
    }
    if (stream == nullptr) return nullptr;

    int status = QX_OK;
    QxFile *qfile = nullptr;
    if (writing) {
        if (blockSize < 1) blockSize = 1;
        if (blockSize > 9) blockSize = 9;
        qfile = QX9_qxWriteOpen(&status, stream, blockSize, 0, 30);
    } else {
        qfile = QX9_qxReadOpen(&status, stream, 0, lowMemory, nullptr, 0);
    }
    if (qfile == nullptr && !isStandardStream(stream)) std::fclose(stream);
    return qfile;
}

}  // namespace qx

extern "C" QX_API QxFile *QX9_qxopen(const char *fileName, const char *modeText) {
    return qx::openCompressedFile(fileName, -1, modeText, false);
}

extern "C" QX_API QxFile *QX9_qxdopen(int descriptor, const char *modeText) {
    return qx::openCompressedFile(nullptr, descriptor, modeText, true);
}

extern "C" QX_API int QX9_qxread(QxFile *qfile, void *data, int length) {
    if (qfile == nullptr) return -1;
    if (qfile->lastStatus == QX_STREAM_COMPLETE) return 0;
    int status = QX_OK;
    int count = QX9_qxRead(&status, qfile, data, length);
    if (status == QX_OK || status == QX_STREAM_COMPLETE) return count;
    return -1;
}

extern "C" QX_API int QX9_qxwrite(QxFile *qfile, const void *data, int length) {
    int status = QX_OK;
    QX9_qxWrite(&status, qfile, data, length);
    return status == QX_OK ? length : -1;
}

extern "C" QX_API int QX9_qxflush(QxFile * /*qfile*/) {
    // Compressed data reaches the file as blocks fill and at close; a flush
    // here would only shorten blocks, so it does nothing.
    return 0;
}

extern "C" QX_API void QX9_qxclose(QxFile *qfile) {
    if (qfile == nullptr) return;
    FILE *stream = qfile->stdioStream;
    if (qfile->isWriter) {
        int status = QX_OK;
        QX9_qxWriteClose(&status, qfile, 0, nullptr, nullptr);
        if (status != QX_OK) QX9_qxWriteClose(nullptr, qfile, 1, nullptr, nullptr);
    } else {
        int status = QX_OK;
        QX9_qxReadClose(&status, qfile);
    }
    if (!qx::isStandardStream(stream)) std::fclose(stream);
}

extern "C" QX_API const char *QX9_qxerror(QxFile *qfile, int *codeOut) {
    int code = qfile == nullptr ? QX_PARAM_ERROR : qfile->lastStatus;
    if (code > 0) code = QX_OK;
    if (codeOut != nullptr) *codeOut = code;
    return qx::statusNameTable[-code];
}
