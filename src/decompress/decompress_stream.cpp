// decompress_stream.cpp - the streaming decompression interface:
// QX9_qxDecompressInit, QX9_qxDecompress and QX9_qxDecompressEnd.
//
// A work call alternates between the parser (decodeStep), which consumes
// input until a block is decoded, and the block output, which fills the
// caller's buffer.  Between the two it checks each block's CRC exactly
// once, in the call that delivers the block's last byte, folds it into the
// combined CRC, and compares the combined CRC when the trailer is read.
//
// Failure is final: once a work call has returned QX_DATA_ERROR,
// QX_DATA_ERROR_MAGIC or QX_MEM_ERROR, every later work call returns that
// same status and touches neither buffer.  This matters because the block
// CRC is complemented in place before it is compared; running the check a
// second time could turn a mismatch into a match.
//
// A record is taken only when its state names it as owner and carries the
// Decompress kind tag (state_tag.h), so a compressor's record is refused
// with QX_PARAM_ERROR like an ended or zeroed one; end clears the tag
// before the state is freed.
#include "decompress_internal.h"
#include "../core/diag.h"
#include "../core/crc_internal.h"

#include <cstring>

namespace qx {
namespace {

// The state of a record, or null when the record is not a decompression
// stream initialised on this very record (never initialised, ended, or
// initialised for compression or by the parallel engine).
DecoderState *ownedState(QxStream *stream) {
    return stateOfKind<DecoderState>(stream, StateKind::Decompress);
}

}  // namespace

int32_t runDecoder(DecoderState *s, bool stopAfterBlock) {
    for (;;) {
        if (s->decodeState == DEC_FINISHED) return QX_SEQUENCE_ERROR;
        if (s->decodeState == DEC_OUTPUT) {
            bool corrupt = s->lowMemory ? outputBlockLowMemory(s) : outputBlockFast(s);
            if (corrupt) return QX_DATA_ERROR;
            if (s->stepsTaken != s->blockLength + 1 || s->runRemaining != 0) return QX_OK;
            s->computedBlockCRC = ~s->computedBlockCRC;
            diagPrintf(s->verboseLevel, 3, " {0x%08x, 0x%08x}", s->expectedBlockCRC,
                       s->computedBlockCRC);
            diagPrintf(s->verboseLevel, 2, "]");
            if (s->computedBlockCRC != s->expectedBlockCRC) return QX_DATA_ERROR;
            s->computedStreamCRC = combineBlockCRC(s->computedStreamCRC, s->computedBlockCRC);
            s->decodeState = DEC_BLOCK_START;
            if (stopAfterBlock) return DEC_BLOCK_DONE;
        }
        int32_t r = decodeStep(s);
        if (r == QX_STREAM_COMPLETE) {
            diagPrintf(s->verboseLevel, 3,
                       "\n    combined CRCs: stored = 0x%08x, computed = 0x%08x",
                       s->expectedStreamCRC, s->computedStreamCRC);
            return s->expectedStreamCRC == s->computedStreamCRC ? QX_STREAM_COMPLETE : QX_DATA_ERROR;
        }
        if (s->decodeState != DEC_OUTPUT) return r;
    }
}

}  // namespace qx

using qx::DecoderState;

extern "C" QX_API int QX9_qxDecompressInit(QxStream *stream, int verboseLevel, int lowMemory) {
    if (stream == nullptr || !qx::validSwitch(lowMemory) || !qx::validVerbosity(verboseLevel)) {
        return QX_PARAM_ERROR;
    }
    qx::installDefaultHooks(stream);
    auto *s = static_cast<DecoderState *>(qx::hookAlloc(stream, static_cast<int32_t>(sizeof(DecoderState))));
    if (s == nullptr) return QX_MEM_ERROR;
    std::memset(s, 0, sizeof *s);
    s->header.owner = stream;
    s->header.kind = qx::StateKind::Decompress;
    stream->internal = s;
    s->decodeState = qx::DEC_SIGNATURE_1;
    s->inputBits = 0;
    s->inputBitCount = 0;
    s->computedStreamCRC = 0;
    stream->inTotalLo = 0;
    stream->inTotalHi = 0;
    stream->outTotalLo = 0;
    stream->outTotalHi = 0;
    s->lowMemory = static_cast<uint8_t>(lowMemory);
    s->fastLinks = nullptr;
    s->linkLow16 = nullptr;
    s->linkHigh4 = nullptr;
    s->blockNumber = 0;
    s->verboseLevel = verboseLevel;
    s->failedStatus = 0;
    return QX_OK;
}

extern "C" QX_API int QX9_qxDecompress(QxStream *stream) {
    DecoderState *s = qx::ownedState(stream);
    if (s == nullptr) return QX_PARAM_ERROR;
    if (s->failedStatus != 0) return s->failedStatus;
    int32_t r = qx::runDecoder(s, false);
    if (r == QX_DATA_ERROR || r == QX_DATA_ERROR_MAGIC || r == QX_MEM_ERROR) s->failedStatus = r;
    return r;
}

extern "C" QX_API int QX9_qxDecompressEnd(QxStream *stream) {
    DecoderState *s = qx::ownedState(stream);
    if (s == nullptr) return QX_PARAM_ERROR;
    qx::hookFree(stream, s->fastLinks);
    qx::hookFree(stream, s->linkLow16);
    qx::hookFree(stream, s->linkHigh4);
    s->header.kind = qx::StateKind::Released;
    qx::hookFree(stream, s);
    stream->internal = nullptr;
    return QX_OK;
}
