// file_handle.cpp - the part of opening a file handle that reading and
// writing share: the error-indicator check, the heap record and its reset.
#include "fileio_internal.h"

#include <cstdlib>

namespace qx {

QxFile *newFileHandle(int *statusOut, FILE *fileStream, bool isWriter) {
    if (std::ferror(fileStream) != 0) {
        reportStatus(statusOut, nullptr, QX_IO_ERROR);
        return nullptr;
    }
    auto *qfile = static_cast<QxFile *>(std::malloc(sizeof(QxFile)));
    if (qfile == nullptr) {
        reportStatus(statusOut, nullptr, QX_MEM_ERROR);
        return nullptr;
    }
    reportStatus(statusOut, qfile, QX_OK);
    qfile->streamReady = 0;
    qfile->stdioStream = fileStream;
    qfile->ioBufferUsed = 0;
    qfile->isWriter = isWriter ? 1 : 0;
    qfile->stream = QxStream{};
    return qfile;
}

}  // namespace qx
