/*
 * engine.c - the plumbing under every call of the module: argument checks,
 * the choice between the single-threaded library and the parallel engine,
 * object locks, and output buffers that grow while the library fills them.
 *
 * Single-threaded decoding has no action argument and never reads past the
 * end of a stream; the engine takes RUN/FINISH and may read ahead, which it
 * hands back through QX9_qxMtDecompressGetUnused.  qx_dec_* hide the
 * difference from the callers.
 */
#include "qxmodule.h"

int qx_check_level(int level) {
    if (level >= 1 && level <= 9) return 0;
    PyErr_Format(PyExc_ValueError, "level must be 1..9, not %d", level);
    return -1;
}

int qx_check_threads(int threads) {
    if (threads < 0) {
        PyErr_Format(PyExc_ValueError, "threads must be 0 (all processors) or more, not %d",
                     threads);
        return -1;
    }
    if (threads == 1) return 1;
    int n = QX9_qxMtThreadCount(threads);
    return n < 1 ? 1 : n;
}

void qx_lock_acquire(PyThread_type_lock lock) {
    if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
        Py_BEGIN_ALLOW_THREADS
        PyThread_acquire_lock(lock, WAIT_LOCK);
        Py_END_ALLOW_THREADS
    }
}

PyObject *qx_refuse_pickle(PyObject *self, PyObject *unused) {
    (void)unused;
    PyErr_Format(PyExc_TypeError, "cannot pickle '%s' object", Py_TYPE(self)->tp_name);
    return NULL;
}

/* ---- decompression engine switch --------------------------------------- */

int qx_dec_init(QxStream *s, int mt, int threads) {
    memset(s, 0, sizeof *s);
    if (mt) return QX9_qxMtDecompressInit(s, 0, 0, threads);
    return QX9_qxDecompressInit(s, 0, 0);
}

int qx_dec_run(QxStream *s, int mt, int final) {
    if (mt) return QX9_qxMtDecompress(s, final ? QX_ACTION_FINISH : QX_ACTION_RUN);
    (void)final;
    return QX9_qxDecompress(s);
}

int qx_dec_end(QxStream *s, int mt) {
    if (mt) return QX9_qxMtDecompressEnd(s);
    return QX9_qxDecompressEnd(s);
}

void qx_dec_unused(QxStream *s, int mt, const char **ptr, unsigned int *count) {
    *ptr = NULL;
    *count = 0;
    if (mt && QX9_qxMtDecompressGetUnused(s, ptr, count) != QX_OK) {
        *ptr = NULL;
        *count = 0;
    }
}

/* ---- growing output ----------------------------------------------------- */

int qx_outbuf_reserve(QxOutBuf *ob, QxStream *stream, Py_ssize_t hint) {
    Py_ssize_t cap = ob->bytes ? PyBytes_GET_SIZE(ob->bytes) : 0;
    if (ob->length == cap && (ob->limit < 0 || cap < ob->limit)) {
        Py_ssize_t grown = cap ? cap + cap / 2 + 4096 : (hint > 0 ? hint : 64 * 1024);
        if (ob->limit >= 0 && grown > ob->limit) grown = ob->limit;
        if (grown < 1) grown = 1;
        if (!ob->bytes) {
            ob->bytes = PyBytes_FromStringAndSize(NULL, grown);
            if (!ob->bytes) return -1;
        } else if (_PyBytes_Resize(&ob->bytes, grown) < 0) {
            return -1;
        }
        cap = grown;
    }
    Py_ssize_t room = cap - ob->length;
    if (room > QX_CHUNK_MAX) room = QX_CHUNK_MAX;
    stream->outPtr = ob->bytes ? PyBytes_AS_STRING(ob->bytes) + ob->length : NULL;
    stream->outAvail = (unsigned int)room;
    return 0;
}

void qx_outbuf_commit(QxOutBuf *ob, const QxStream *stream) {
    if (ob->bytes) ob->length = stream->outPtr - PyBytes_AS_STRING(ob->bytes);
}

int qx_outbuf_full(const QxOutBuf *ob) {
    return ob->limit >= 0 && ob->length >= ob->limit;
}

PyObject *qx_outbuf_finish(QxOutBuf *ob) {
    if (!ob->bytes) return PyBytes_FromStringAndSize(NULL, 0);
    if (PyBytes_GET_SIZE(ob->bytes) != ob->length &&
        _PyBytes_Resize(&ob->bytes, ob->length) < 0) {
        ob->bytes = NULL;
        return NULL;
    }
    PyObject *result = ob->bytes;
    ob->bytes = NULL;
    return result;
}

void qx_outbuf_discard(QxOutBuf *ob) {
    Py_CLEAR(ob->bytes);
}
