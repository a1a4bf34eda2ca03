// buffer_api.cpp - one-shot compression and decompression from one memory
// buffer into another.
//
// Each call runs exactly one init, one work call and one end on a stream
// record of its own, with the default heap hooks; compression's init sizes
// the block memory for the input, which is known in full here.  Hard cases:
//   - every argument is checked before the stream is initialised, so a bad
//     argument never costs an allocation (the compressor's init does not
//     range-check verboseLevel itself, so it is checked here);
//   - a single work call means "it did not finish" is the only signal that
//     the destination was too small (compression) or that the input or the
//     destination ran out (decompression: outAvail tells which);
//   - the caller's size is replaced only on success, and the stream is
//     ended on every path after a successful init.
#include "../core/common_internal.h"
#include "../compress/compress_internal.h"

extern "C" QX_API int QX9_qxBuffToBuffCompress(char *outBuf, unsigned int *outBufSize,
                                               const char *inBuf, unsigned int inBufSize,
                                               int blockSize, int verboseLevel,
                                               int sortEffort) {
    if (outBuf == nullptr || outBufSize == nullptr || inBuf == nullptr ||
        !qx::validBlockSize(blockSize) || !qx::validVerbosity(verboseLevel) ||
        !qx::validSortEffort(sortEffort)) {
        return QX_PARAM_ERROR;
    }
    if (sortEffort == 0) sortEffort = 30;

    QxStream local{};
    // The whole input is known, so the block memory is sized for it.
    int status = qx::initCompressorForInput(&local, blockSize, verboseLevel, sortEffort, inBufSize);
    if (status != QX_OK) return status;

    // The streaming interface never writes through inPtr.
    local.inPtr = const_cast<char *>(inBuf);
    local.inAvail = inBufSize;
    local.outPtr = outBuf;
    local.outAvail = *outBufSize;

    int result = QX9_qxCompress(&local, QX_ACTION_FINISH);
    if (result == QX_STREAM_COMPLETE) {
        *outBufSize -= local.outAvail;
        result = QX_OK;
    } else if (result == QX_FINISH_PENDING) {
        result = QX_OUTBUFF_FULL;  // the output did not fit
    }
    QX9_qxCompressEnd(&local);
    return result;
}

extern "C" QX_API int QX9_qxBuffToBuffDecompress(char *outBuf, unsigned int *outBufSize,
                                                 const char *inBuf, unsigned int inBufSize,
                                                 int lowMemory, int verboseLevel) {
    if (outBuf == nullptr || outBufSize == nullptr || inBuf == nullptr ||
        !qx::validSwitch(lowMemory) || !qx::validVerbosity(verboseLevel)) {
        return QX_PARAM_ERROR;
    }

    QxStream local{};
    int status = QX9_qxDecompressInit(&local, verboseLevel, lowMemory);
    if (status != QX_OK) return status;

    local.inPtr = const_cast<char *>(inBuf);
    local.inAvail = inBufSize;
    local.outPtr = outBuf;
    local.outAvail = *outBufSize;

    int result = QX9_qxDecompress(&local);
    if (result == QX_OK) {
        // One call stopped early: either the input ended inside the stream
        // (space was left) or the destination filled up.
        result = local.outAvail > 0 ? QX_UNEXPECTED_EOF : QX_OUTBUFF_FULL;
    } else if (result == QX_STREAM_COMPLETE) {
        *outBufSize -= local.outAvail;
        result = QX_OK;
    }
    QX9_qxDecompressEnd(&local);
    return result;
}
