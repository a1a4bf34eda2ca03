// file_read.cpp - decompression from a standard I/O stream that the caller
// has opened: QX9_qxReadOpen, QX9_qxRead, QX9_qxReadGetUnused,
// QX9_qxReadClose.
//
// Compressed bytes come from the stream in pieces of at most 5000 bytes
// into the handle's buffer, from which the decompressor takes them.  A file
// may hold several compressed streams back to back: the decompressor stops
// exactly at the end of one, the bytes already read past it stay in the
// buffer, and QX9_qxReadGetUnused hands them out so that a new read handle
// can start the next stream with them.  Hard cases:
//   - the end of the data is found by reading one character and pushing it
//     back, never by the stream's end-of-file indicator, which is set only
//     after a read has already come up short;
//   - a file that ends inside a compressed stream is QX_UNEXPECTED_EOF, not
//     a silent short read;
//   - the character read by the end-of-data check may itself fail: the
//     check then reports no data, and the error indicator, tested right
//     after it, makes the read QX_IO_ERROR at once rather than a premature
//     QX_UNEXPECTED_EOF;
//   - on every error a read returns 0, even when some bytes were already
//     placed in the caller's buffer.
#include "fileio_internal.h"

#include <cstdlib>
#include <cstring>

namespace qx {

// True when no more bytes can be read from stream just now.
bool atEndOfData(FILE *stream) {
    int c = std::fgetc(stream);
    if (c == EOF) return true;
    std::ungetc(c, stream);
    return false;
}

}  // namespace qx

extern "C" QX_API QxFile *QX9_qxReadOpen(int *statusOut, FILE *fileStream, int verboseLevel,
                                         int lowMemory, const void *leftover,
                                         int leftoverCount) {
    qx::reportStatus(statusOut, nullptr, QX_OK);
    bool leftoverBad = leftover == nullptr
                           ? leftoverCount != 0
                           : !qx::inUnsignedRange(leftoverCount, IO_BUFFER_SIZE);
    if (fileStream == nullptr || !qx::validSwitch(lowMemory) ||
        !qx::validVerbosity(verboseLevel) || leftoverBad) {
        qx::reportStatus(statusOut, nullptr, QX_PARAM_ERROR);
        return nullptr;
    }
    QxFile *qfile = qx::newFileHandle(statusOut, fileStream, false);
    if (qfile == nullptr) return nullptr;

    if (leftoverCount > 0) std::memcpy(qfile->ioBuffer, leftover, static_cast<size_t>(leftoverCount));
    qfile->ioBufferUsed = leftoverCount;

    int status = QX9_qxDecompressInit(&qfile->stream, verboseLevel, lowMemory);
    if (status != QX_OK) {
        qx::reportStatus(statusOut, nullptr, status);
        std::free(qfile);
        return nullptr;
    }
    qfile->stream.inPtr = qfile->ioBuffer;
    qfile->stream.inAvail = static_cast<unsigned int>(qfile->ioBufferUsed);
    qfile->streamReady = 1;
    return qfile;
}

extern "C" QX_API int QX9_qxRead(int *statusOut, QxFile *qfile, void *data, int length) {
    qx::reportStatus(statusOut, qfile, QX_OK);
    if (qfile == nullptr || data == nullptr || length < 0) {
        qx::reportStatus(statusOut, qfile, QX_PARAM_ERROR);
        return 0;
    }
    if (qfile->isWriter) {
        qx::reportStatus(statusOut, qfile, QX_SEQUENCE_ERROR);
        return 0;
    }
    if (length == 0) return 0;  // QX_OK already reported

    QxStream &stream = qfile->stream;
    stream.outPtr = static_cast<char *>(data);
    stream.outAvail = static_cast<unsigned int>(length);
    for (;;) {
        if (std::ferror(qfile->stdioStream) != 0) {
            qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
            return 0;
        }
        if (stream.inAvail == 0) {
            const bool atEnd = qx::atEndOfData(qfile->stdioStream);
            size_t got = 0;
            if (!atEnd) got = std::fread(qfile->ioBuffer, 1, IO_BUFFER_SIZE, qfile->stdioStream);
            // A failure of the read, or of the end-of-data check's own read.
            if (std::ferror(qfile->stdioStream) != 0) {
                qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
                return 0;
            }
            if (!atEnd) {
                qfile->ioBufferUsed = static_cast<int32_t>(got);
                stream.inPtr = qfile->ioBuffer;
                stream.inAvail = static_cast<unsigned int>(got);
            }
        }
        int status = QX9_qxDecompress(&stream);
        if (status != QX_OK && status != QX_STREAM_COMPLETE) {
            qx::reportStatus(statusOut, qfile, status);
            return 0;
        }
        if (status == QX_OK && qx::atEndOfData(qfile->stdioStream)) {
            if (std::ferror(qfile->stdioStream) != 0) {
                qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
                return 0;
            }
            if (stream.inAvail == 0 && stream.outAvail > 0) {
                qx::reportStatus(statusOut, qfile, QX_UNEXPECTED_EOF);
                return 0;
            }
        }
        if (status == QX_STREAM_COMPLETE) {
            qx::reportStatus(statusOut, qfile, QX_STREAM_COMPLETE);
            return length - static_cast<int>(stream.outAvail);
        }
        if (stream.outAvail == 0) {
            qx::reportStatus(statusOut, qfile, QX_OK);
            return length;
        }
    }
}

extern "C" QX_API void QX9_qxReadGetUnused(int *statusOut, QxFile *qfile, void **leftoverOut,
                                           int *leftoverCountOut) {
    if (qfile == nullptr) {
        qx::reportStatus(statusOut, nullptr, QX_PARAM_ERROR);
        return;
    }
    if (qfile->lastStatus != QX_STREAM_COMPLETE) {
        qx::reportStatus(statusOut, qfile, QX_SEQUENCE_ERROR);
        return;
    }
    if (leftoverOut == nullptr || leftoverCountOut == nullptr) {
        qx::reportStatus(statusOut, qfile, QX_PARAM_ERROR);
        return;
    }
    qx::reportStatus(statusOut, qfile, QX_OK);
    *leftoverCountOut = static_cast<int>(qfile->stream.inAvail);
    *leftoverOut = qfile->stream.inPtr;
}

extern "C" QX_API void QX9_qxReadClose(int *statusOut, QxFile *qfile) {
    qx::reportStatus(statusOut, nullptr, QX_OK);
    if (qfile == nullptr) return;
    qfile->lastStatus = QX_OK;
    if (qfile->isWriter) {
        qx::reportStatus(statusOut, qfile, QX_SEQUENCE_ERROR);
        return;
    }
    if (qfile->streamReady) QX9_qxDecompressEnd(&qfile->stream);
    std::free(qfile);
}
