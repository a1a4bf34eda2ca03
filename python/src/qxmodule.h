/*
 * qxmodule.h - what the files of the qxpack._qxpack extension share.
 *
 * The module wraps libqxpack (single-threaded) and the parallel engine of
 * libqxpack_mt (threads= other than 1, the block index); setup.py links
 * both static libraries into it.
 *
 * Library calls run with the GIL released; each object has a lock so that
 * two Python threads never drive its record at once.  Output buffers grow
 * only while the GIL is held.
 */
#ifndef QXMODULE_H
#define QXMODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pythread.h>

#include "qxpack.h"
#include "qxpack_mt.h"

/* Largest count handed to the library in one call (its counts are 32-bit). */
#define QX_CHUNK_MAX ((Py_ssize_t)1 << 30)

/* errors.c: the exception classes and the status-to-exception mapping. */
extern PyObject *QxError;
extern PyObject *QxCorruptDataError;
extern PyObject *QxNotQxStreamError;
extern PyObject *QxTruncatedInputError;
extern PyObject *QxMemoryError;
int qx_add_errors(PyObject *module);
/* Raises the exception for a library status; always returns NULL. */
PyObject *qx_raise_status(int status, const char *detail);
/* "QX_DATA_ERROR" and so on. */
const char *qx_status_name(int status);

/* args.c: argument checks shared by the objects and the one-shot calls. */
int qx_check_level(int level);
/* The thread count to use, or -1 with an exception set: 1 means the
 * single-threaded library, anything else the parallel engine. */
int qx_check_threads(int threads);

/* outbuf.c: a bytes object that grows while the library writes into it. */
typedef struct {
    PyObject *bytes;      /* NULL until the first reserve */
    Py_ssize_t length;    /* bytes written so far */
    Py_ssize_t limit;     /* the most the caller wants; -1 for no limit */
} QxOutBuf;
/* Points stream->outPtr/outAvail at free space, growing the object when it
 * is full; returns 0, or -1 with MemoryError set.  A buffer at its limit
 * gets outAvail 0. */
int qx_outbuf_reserve(QxOutBuf *ob, QxStream *stream, Py_ssize_t hint);
/* Records how far the library wrote (stream->outPtr). */
void qx_outbuf_commit(QxOutBuf *ob, const QxStream *stream);
int qx_outbuf_full(const QxOutBuf *ob);
/* The finished bytes object (the reference passes to the caller). */
PyObject *qx_outbuf_finish(QxOutBuf *ob);
void qx_outbuf_discard(QxOutBuf *ob);

/* Takes an object lock, waiting without the GIL if needed. */
void qx_lock_acquire(PyThread_type_lock lock);
/* __reduce__ of objects that hold a library record: they cannot be pickled. */
PyObject *qx_refuse_pickle(PyObject *self, PyObject *unused);

/* One-shot calls (oneshot.c), incremental types (compressor.c,
 * decompressor.c) and the block index (blocks.c). */
PyObject *qx_compress(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_decompress(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_list_blocks(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_extract_blocks(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_find_blocks(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_find_signatures(PyObject *module, PyObject *args, PyObject *kwargs);
PyObject *qx_decode_blocks(PyObject *module, PyObject *args, PyObject *kwargs);
extern PyTypeObject QxCompressorType;
extern PyTypeObject QxDecompressorType;

/* Engine switches shared by the objects and the one-shot calls. */
int qx_dec_init(QxStream *s, int mt, int threads);
int qx_dec_run(QxStream *s, int mt, int final);
int qx_dec_end(QxStream *s, int mt);
/* After QX_STREAM_COMPLETE: bytes the engine took past the stream's end. */
void qx_dec_unused(QxStream *s, int mt, const char **ptr, unsigned int *count);

#endif
