// record_info.cpp - what a record of the engine has done so far: the
// worker threads it started and, for decompression, the blocks it has
// delivered.  A caller that reports on a job (the tool's -v and -l) asks
// here instead of guessing from the thread count it asked for, since the
// engine starts no thread for an input of one block and goes on with fewer
// when the system refuses some.  Both only read fields the caller's thread
// owns, so no lock is taken.
#include "parallel/compress_engine.h"
#include "parallel/decompress_engine.h"

extern "C" QX_MT_API int QX9_qxMtWorkerCount(QxStream *stream, int *workers) {
    if (workers == nullptr) return QX_PARAM_ERROR;
    if (auto *m = qx::stateOfKind<qx::mt::CompressEngine>(stream, qx::StateKind::ParallelCompress)) {
        *workers = m->workerCount;
        return QX_OK;
    }
    if (auto *e = qx::stateOfKind<qx::mt::Engine>(stream, qx::StateKind::ParallelDecompress)) {
        *workers = e->workerCount;
        return QX_OK;
    }
    return QX_PARAM_ERROR;
}

extern "C" QX_MT_API int QX9_qxMtUnpackedBlocks(QxStream *stream, unsigned long long *blocks) {
    auto *e = qx::stateOfKind<qx::mt::Engine>(stream, qx::StateKind::ParallelDecompress);
    if (e == nullptr || blocks == nullptr) return QX_PARAM_ERROR;
    *blocks = static_cast<unsigned long long>(e->blocks);
    return QX_OK;
}
