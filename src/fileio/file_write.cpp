// file_write.cpp - compression into a standard I/O stream that the caller
// has opened: QX9_qxWriteOpen, QX9_qxWrite, QX9_qxWriteClose(64).
//
// Each compress call fills the handle's 5000-byte buffer at most once, and
// the buffer is written out before the next call, so the handle never holds
// more than one buffer of compressed bytes.  Hard cases:
//   - a short write or a set error indicator is an I/O error at once; the
//     compressed stream in the file is then unusable;
//   - a close that fails (I/O error, or an error from the finishing compress
//     calls) releases nothing, so the caller can retry, normally with
//     discard set;
//   - a stream whose error indicator stays set could never be released by
//     a retry, so a close with discard set still reports QX_IO_ERROR in
//     that case but releases the compression state and the handle;
//   - the totals are 64-bit counts kept in two halves by the stream record.
#include "fileio_internal.h"

#include <cstdlib>

namespace {

// Writes the compressed bytes the last compress call left in ioBuffer.
// Returns false on a short write or when the error indicator is set.
bool writePending(QxFile *qfile) {
    uint32_t pending = static_cast<uint32_t>(IO_BUFFER_SIZE) - qfile->stream.outAvail;
    if (pending == 0) return true;
    size_t written = std::fwrite(qfile->ioBuffer, 1, pending, qfile->stdioStream);
    return written == pending && std::ferror(qfile->stdioStream) == 0;
}

void setIfPresent(unsigned int *target, unsigned int value) {
    if (target != nullptr) *target = value;
}

void releaseWriter(QxFile *qfile) {
    QX9_qxCompressEnd(&qfile->stream);
    std::free(qfile);
}

}  // namespace

extern "C" QX_API QxFile *QX9_qxWriteOpen(int *statusOut, FILE *fileStream, int blockSize,
                                          int verboseLevel, int sortEffort) {
    qx::reportStatus(statusOut, nullptr, QX_OK);
    if (fileStream == nullptr || !qx::validBlockSize(blockSize) ||
        !qx::validSortEffort(sortEffort) || !qx::validVerbosity(verboseLevel)) {
        qx::reportStatus(statusOut, nullptr, QX_PARAM_ERROR);
        return nullptr;
    }
    QxFile *qfile = qx::newFileHandle(statusOut, fileStream, true);
    if (qfile == nullptr) return nullptr;

    if (sortEffort == 0) sortEffort = 30;
    int status = QX9_qxCompressInit(&qfile->stream, blockSize, verboseLevel, sortEffort);
    if (status != QX_OK) {
        qx::reportStatus(statusOut, nullptr, status);
        std::free(qfile);
        return nullptr;
    }
    qfile->stream.inAvail = 0;
    qfile->streamReady = 1;
    return qfile;
}

extern "C" QX_API void QX9_qxWrite(int *statusOut, QxFile *qfile, const void *data, int length) {
    qx::reportStatus(statusOut, qfile, QX_OK);
    if (qfile == nullptr || data == nullptr || length < 0) {
        qx::reportStatus(statusOut, qfile, QX_PARAM_ERROR);
        return;
    }
    if (!qfile->isWriter) {
        qx::reportStatus(statusOut, qfile, QX_SEQUENCE_ERROR);
        return;
    }
    if (std::ferror(qfile->stdioStream) != 0) {
        qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
        return;
    }
    if (length == 0) return;  // QX_OK already reported

    // The compressor only reads through inPtr.
    qfile->stream.inPtr = static_cast<char *>(const_cast<void *>(data));
    qfile->stream.inAvail = static_cast<unsigned int>(length);
    for (;;) {
        qfile->stream.outPtr = qfile->ioBuffer;
        qfile->stream.outAvail = IO_BUFFER_SIZE;
        int status = QX9_qxCompress(&qfile->stream, QX_ACTION_RUN);
        if (status != QX_RUN_ACCEPTED) {
            qx::reportStatus(statusOut, qfile, status);
            return;
        }
        if (!writePending(qfile)) {
            qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
            return;
        }
        if (qfile->stream.inAvail == 0) {
            qx::reportStatus(statusOut, qfile, QX_OK);
            return;
        }
    }
}

extern "C" QX_API void QX9_qxWriteClose64(int *statusOut, QxFile *qfile, int discard,
                                          unsigned int *inBytesLo, unsigned int *inBytesHi,
                                          unsigned int *outBytesLo, unsigned int *outBytesHi) {
    if (qfile == nullptr) {
        qx::reportStatus(statusOut, nullptr, QX_OK);
        return;
    }
    if (!qfile->isWriter) {
        qx::reportStatus(statusOut, qfile, QX_SEQUENCE_ERROR);
        return;
    }
    if (std::ferror(qfile->stdioStream) != 0) {
        qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
        // A retry could never succeed while the indicator stays set, so an
        // abandoning close gives the memory back all the same.
        if (discard != 0) releaseWriter(qfile);
        return;
    }
    setIfPresent(inBytesLo, 0);
    setIfPresent(inBytesHi, 0);
    setIfPresent(outBytesLo, 0);
    setIfPresent(outBytesHi, 0);

    if (discard == 0 && qfile->lastStatus == QX_OK) {
        for (;;) {
            qfile->stream.outPtr = qfile->ioBuffer;
            qfile->stream.outAvail = IO_BUFFER_SIZE;
            int status = QX9_qxCompress(&qfile->stream, QX_ACTION_FINISH);
            if (status != QX_FINISH_PENDING && status != QX_STREAM_COMPLETE) {
                qx::reportStatus(statusOut, qfile, status);
                return;
            }
            if (!writePending(qfile)) {
                qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
                return;
            }
            if (status == QX_STREAM_COMPLETE) break;
        }
    }
    if (discard == 0 && std::ferror(qfile->stdioStream) == 0) {
        std::fflush(qfile->stdioStream);
        if (std::ferror(qfile->stdioStream) != 0) {
            qx::reportStatus(statusOut, qfile, QX_IO_ERROR);
            return;
        }
    }
    setIfPresent(inBytesLo, qfile->stream.inTotalLo);
    setIfPresent(inBytesHi, qfile->stream.inTotalHi);
    setIfPresent(outBytesLo, qfile->stream.outTotalLo);
    setIfPresent(outBytesHi, qfile->stream.outTotalHi);

    qx::reportStatus(statusOut, qfile, QX_OK);
    releaseWriter(qfile);
}

extern "C" QX_API void QX9_qxWriteClose(int *statusOut, QxFile *qfile, int discard,
                                        unsigned int *inBytes, unsigned int *outBytes) {
    QX9_qxWriteClose64(statusOut, qfile, discard, inBytes, nullptr, outBytes, nullptr);
}
