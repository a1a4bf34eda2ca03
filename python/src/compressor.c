/*
 * compressor.c - QxCompressor, the incremental compressor (like
 * lzma.LZMACompressor), and the compression loop the one-shot compress()
 * shares with it.
 *
 * compress(data) feeds every byte to the library and returns what came out
 * (often nothing: a block is written only when it is full); flush() ends the
 * stream and returns the rest.  With threads other than 1 the parallel
 * engine does the work and may hold finished blocks back until a later call;
 * the bytes are the same.  The library's counts are 32-bit, so input and
 * output move in slices of at most 1 GiB.
 *
 * Both also take lzma's preset= in place of level, so that calls written
 * for lzma keep working: presets 1..9 are the levels of the same number,
 * and preset 0 (lzma's fastest) is level 1, the smallest block.  lzma's
 * flags above 9 (such as its extreme mode) have no meaning here and are a
 * ValueError; a preset given together with a level other than the default
 * is a TypeError, since the two name one setting.
 */
#include "qxmodule.h"

#include <stddef.h>

typedef struct {
    PyObject_HEAD
    QxStream stream;   /* never moves: it lives inside the object */
    int mt;
    int active;        /* the record is initialised */
    int flushed;
    PyThread_type_lock lock;
} QxCompressorObject;

static int comp_run(QxStream *s, int mt, int action) {
    if (mt) return QX9_qxMtCompress(s, action);
    return QX9_qxCompress(s, action);
}

static int comp_end(QxStream *s, int mt) {
    if (mt) return QX9_qxMtCompressEnd(s);
    return QX9_qxCompressEnd(s);
}

/* extreme: the parallel engine's extreme mode (also on one thread). */
static int comp_init(QxStream *s, int level, int threads, int extreme) {
    memset(s, 0, sizeof *s);
    if (extreme) return QX9_qxMtCompressInitEx(s, level, 0, 0, threads, QX_MT_EXTREME);
    if (threads != 1) return QX9_qxMtCompressInit(s, level, 0, 0, threads);
    return QX9_qxCompressInit(s, level, 0, 0);
}

/* The level from the level and preset arguments (preset NULL or None: not
 * given); -1 with an exception set when they are wrong. */
static int resolve_level(int level, PyObject *preset) {
    if (!preset || preset == Py_None) return qx_check_level(level) < 0 ? -1 : level;
    if (level != 9) {
        PyErr_SetString(PyExc_TypeError,
                        "level and preset name the same setting: give one of them");
        return -1;
    }
    if (!PyLong_Check(preset)) {
        PyErr_Format(PyExc_TypeError, "preset must be an int or None, not %.100s",
                     Py_TYPE(preset)->tp_name);
        return -1;
    }
    long value = PyLong_AsLong(preset);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (value < 0 || value > 9) {
        PyErr_Format(PyExc_ValueError, "preset must be 0..9 (flags such as lzma's "
                     "extreme mode are not supported), not %ld", value);
        return -1;
    }
    return value < 1 ? 1 : (int)value;
}

/* Feeds data (RUN), then, with finish, ends the stream; returns the output
 * or NULL with an exception set.  Called with the GIL held. */
static PyObject *comp_feed(QxStream *s, int mt, const char *data, Py_ssize_t length,
                           int finish) {
    QxOutBuf out = {NULL, 0, -1};
    Py_ssize_t hint = length / 4 + 4096;
    int rc;
    while (length > 0) {
        Py_ssize_t chunk = length < QX_CHUNK_MAX ? length : QX_CHUNK_MAX;
        s->inPtr = (char *)data;
        s->inAvail = (unsigned int)chunk;
        while (s->inAvail > 0) {
            if (qx_outbuf_reserve(&out, s, hint) < 0) goto fail_py;
            Py_BEGIN_ALLOW_THREADS
            rc = comp_run(s, mt, QX_ACTION_RUN);
            Py_END_ALLOW_THREADS
            qx_outbuf_commit(&out, s);
            if (rc != QX_RUN_ACCEPTED) goto fail_lib;
        }
        data += chunk;
        length -= chunk;
    }
    if (finish) {
        s->inPtr = NULL;
        s->inAvail = 0;
        do {
            if (qx_outbuf_reserve(&out, s, hint) < 0) goto fail_py;
            Py_BEGIN_ALLOW_THREADS
            rc = comp_run(s, mt, QX_ACTION_FINISH);
            Py_END_ALLOW_THREADS
            qx_outbuf_commit(&out, s);
            if (rc != QX_FINISH_PENDING && rc != QX_STREAM_COMPLETE) goto fail_lib;
        } while (rc != QX_STREAM_COMPLETE);
    }
    return qx_outbuf_finish(&out);
fail_lib:
    qx_raise_status(rc, NULL);
fail_py:
    qx_outbuf_discard(&out);
    return NULL;
}

/* ---- one-shot ------------------------------------------------------------ */

PyObject *qx_compress(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *kwlist[] = {"data", "level", "preset", "threads", "extreme", NULL};
    Py_buffer data;
    int level = 9, threads = 1, extreme = 0;
    PyObject *preset = NULL;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|i$Oip:compress", kwlist, &data, &level,
                                     &preset, &threads, &extreme))
        return NULL;
    PyObject *result = NULL;
    level = resolve_level(level, preset);
    int n = level < 0 ? -1 : qx_check_threads(threads);
    if (n > 0) {
        QxStream s;
        int rc;
        Py_BEGIN_ALLOW_THREADS
        rc = comp_init(&s, level, n, extreme);
        Py_END_ALLOW_THREADS
        if (rc != QX_OK) {
            qx_raise_status(rc, NULL);
        } else {
            const int mt = n != 1 || extreme;
            result = comp_feed(&s, mt, data.buf, data.len, 1);
            comp_end(&s, mt);
        }
    }
    PyBuffer_Release(&data);
    return result;
}

/* ---- QxCompressor -------------------------------------------------------- */

/* A failed call ends the record: the library took input whose output is lost. */
static const char kDead[] = "Compressor failed earlier or was never initialised";

static int Compressor_init(QxCompressorObject *self, PyObject *args, PyObject *kwargs) {
    static char *kwlist[] = {"level", "preset", "threads", "extreme", NULL};
    int level = 9, threads = 1, extreme = 0;
    PyObject *preset = NULL;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|i$Oip:QxCompressor", kwlist, &level,
                                     &preset, &threads, &extreme))
        return -1;
    if ((level = resolve_level(level, preset)) < 0) return -1;
    int n = qx_check_threads(threads);
    if (n < 0) return -1;
    qx_lock_acquire(self->lock);
    if (self->active) {
        comp_end(&self->stream, self->mt);
        self->active = 0;
    }
    int rc;
    Py_BEGIN_ALLOW_THREADS
    rc = comp_init(&self->stream, level, n, extreme);
    Py_END_ALLOW_THREADS
    if (rc == QX_OK) {
        self->mt = n != 1 || extreme;
        self->active = 1;
        self->flushed = 0;
    }
    PyThread_release_lock(self->lock);
    if (rc != QX_OK) {
        qx_raise_status(rc, NULL);
        return -1;
    }
    return 0;
}

static PyObject *Compressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    QxCompressorObject *self = (QxCompressorObject *)PyType_GenericNew(type, args, kwargs);
    if (self && !(self->lock = PyThread_allocate_lock())) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

static void Compressor_dealloc(QxCompressorObject *self) {
    if (self->active) comp_end(&self->stream, self->mt);
    if (self->lock) PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

static PyObject *Compressor_compress(QxCompressorObject *self, PyObject *arg) {
    Py_buffer data;
    if (PyObject_GetBuffer(arg, &data, PyBUF_SIMPLE) < 0) return NULL;
    PyObject *result = NULL;
    qx_lock_acquire(self->lock);
    if (!self->active)
        PyErr_SetString(PyExc_ValueError,
                        self->flushed ? "Compressor has been flushed" : kDead);
    else if (!(result = comp_feed(&self->stream, self->mt, data.buf, data.len, 0))) {
        comp_end(&self->stream, self->mt);
        self->active = 0;
    }
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

static PyObject *Compressor_flush(QxCompressorObject *self, PyObject *unused) {
    (void)unused;
    PyObject *result = NULL;
    qx_lock_acquire(self->lock);
    if (!self->active) {
        PyErr_SetString(PyExc_ValueError,
                        self->flushed ? "Repeated call to flush()" : kDead);
    } else {
        result = comp_feed(&self->stream, self->mt, NULL, 0, 1);
        comp_end(&self->stream, self->mt);
        self->active = 0;
        self->flushed = result != NULL;
    }
    PyThread_release_lock(self->lock);
    return result;
}

static PyMethodDef Compressor_methods[] = {
    {"compress", (PyCFunction)Compressor_compress, METH_O,
     "compress($self, data, /)\n--\n\n"
     "Feeds data to the compressor; returns the compressed bytes ready so far "
     "(possibly none)."},
    {"flush", (PyCFunction)Compressor_flush, METH_NOARGS,
     "flush($self, /)\n--\n\nEnds the stream and returns the remaining compressed bytes; the "
     "compressor cannot be used afterwards."},
    {"__reduce__", qx_refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

PyTypeObject QxCompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "qxpack.QxCompressor",
    .tp_basicsize = sizeof(QxCompressorObject),
    .tp_dealloc = (destructor)Compressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "QxCompressor(level=9, *, preset=None, threads=1, extreme=False)\n--\n\n"
              "Incremental compressor of one qxpack stream; level 1..9 picks blocks of "
              "100 kB x level (preset: lzma's name for it, 0..9, 0 taken as 1).  threads "
              "other than 1 uses the parallel engine (0: one per processor); the output is "
              "the same.  extreme=True writes a smaller stream, several times more slowly "
              "(the same at any thread count).",
    .tp_methods = Compressor_methods,
    .tp_init = (initproc)Compressor_init,
    .tp_new = Compressor_new,
};
