/*
 * decompressor.c - QxDecompressor, the incremental decoder of one stream
 * (like lzma.LZMADecompressor), and the one-shot decompress() of every
 * stream in a buffer.
 *
 * QxDecompressor.decompress(data, max_length) keeps the input the library
 * did not take (it stops taking input when the output limit is reached) and
 * feeds it first next time; after the end of the stream the bytes that
 * follow it are `unused_data`.  The parallel engine decodes ahead and may
 * return before its output is ready while more input may follow, but the
 * call that brings the stream's end returns all of it with eof set, as at
 * one thread, and a call with no new data gives what the input so far
 * allows; final=True only adds that no input follows.
 *
 * decompress(data) follows the qxpack tool on what follows a stream: a
 * further stream is decoded and appended; bytes that do not start a stream
 * (bad signature, or fewer than the four signature bytes before the end) are
 * ignored; a further stream that is damaged or cut short is an error.
 * Errors stick, as in the library: a decoder that failed raises the same
 * error again.
 */
#include "qxmodule.h"

/* Runs one cycle in both the one-shot function and the object: reserve output room, run the
   decoder with the GIL released, commit what was written, then advance by the input taken. The
   one-shot path keeps its record on the C stack and opens a new one for each stream, all writing
   to one output buffer. The object carries its record, untaken input and flags from call to call,
   and its lock covers both initialisation and decoding, because releasing the GIL would otherwise
   let two threads into the same record. Completion and library errors both end the record, leaving
   eof or error to answer later calls. */
typedef struct {
    PyObject_HEAD
    QxStream stream;     /* never moves: it lives inside the object */
    int threads;
    /* Must match the engine that initialised stream, since running, ending and fetching unused
       bytes all pick the library function by it. */
    int mt;
    int active;          /* the record is initialised */
    int eof;
    int needs_input;
    int error;           /* sticky library status, 0 for none */
    char *input;         /* input the library has not taken yet */
    /* Only the first inputLength bytes of input are meaningful; the allocation outlives them and
       is reused. */
    Py_ssize_t inputLength, inputCapacity;
    PyObject *unusedData;
    PyThread_type_lock lock;
} QxDecompressorObject;

/* Sizes the first output allocation only; later growth depends on the current size. 1000 input
   bytes give 4000 + 65536 = 69536. From 64 MiB of input up, the result stays at 256 MiB + 64 KiB,
   and comparing with cap / 4 first keeps the multiplication from overflowing. */
static Py_ssize_t output_hint(Py_ssize_t inputLength) {
    Py_ssize_t cap = (Py_ssize_t)1 << 28;
    return (inputLength < cap / 4 ? inputLength * 4 : cap) + 65536;
}

/* ---- one-shot: every stream of a buffer ---------------------------------- */

PyObject *qx_decompress(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *kwlist[] = {"data", "threads", NULL};
    Py_buffer data;
    int threads = 1;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$i:decompress", kwlist, &data, &threads))
        return NULL;
    int n = qx_check_threads(threads);
    if (n < 0) {
        PyBuffer_Release(&data);
        return NULL;
    }
    int mt = n != 1;
    const char *bytes = data.buf;
    Py_ssize_t length = data.len, pos = 0, streams = 0;
    QxOutBuf out = {NULL, 0, -1};
    QxStream s;
    int rc = QX_OK;
    const char *detail = NULL;
    while (pos < length) {
        /* Remembered so that a failure can be judged by how many bytes this stream had to start
           with. */
        Py_ssize_t start = pos;
        Py_BEGIN_ALLOW_THREADS
        rc = qx_dec_init(&s, mt, n);
        Py_END_ALLOW_THREADS
        if (rc != QX_OK) goto fail_lib;
        for (;;) {
            Py_ssize_t chunk = length - pos < QX_CHUNK_MAX ? length - pos : QX_CHUNK_MAX;
            s.inPtr = (char *)bytes + pos;
            s.inAvail = (unsigned int)chunk;
            if (qx_outbuf_reserve(&out, &s, output_hint(length)) < 0) {
                /* The fail_py label frees the output and the input view but not the record, so it
                   is ended here. */
                qx_dec_end(&s, mt);
                goto fail_py;
            }
            /* The engine is told to finish only when this slice reaches the end of the buffer. */
            Py_BEGIN_ALLOW_THREADS
            rc = qx_dec_run(&s, mt, pos + chunk == length);
            Py_END_ALLOW_THREADS
            qx_outbuf_commit(&out, &s);
            pos += chunk - (Py_ssize_t)s.inAvail;
            if (rc == QX_STREAM_COMPLETE) {
                const char *unused;
                unsigned int unusedCount;
                qx_dec_unused(&s, mt, &unused, &unusedCount);
                /* The engine may have read past the stream, so those bytes are given back: with
                   pos at 1000 and 200 unused, the next stream starts at 800. The query needs the
                   live record and so comes before qx_dec_end. */
                pos -= unusedCount;
                break;
            }
            /* A full output buffer says nothing about the input; go round again so that the
               reserve step enlarges it, even if no input is left. */
            if (rc == QX_OK && s.outAvail == 0) continue;
            if (rc == QX_OK && pos < length) {
                rc = QX_SEQUENCE_ERROR;
                detail = "internal error: the decoder stalled";
            } else if (rc == QX_OK) {
                rc = QX_UNEXPECTED_EOF;
            }
            break;
        }
        qx_dec_end(&s, mt);
        if (rc == QX_STREAM_COMPLETE) {
            ++streams;
            continue;
        }
        /* What follows a complete stream and does not start one is ignored. */
        if (streams > 0 && (rc == QX_DATA_ERROR_MAGIC ||
                            (rc == QX_UNEXPECTED_EOF && length - start < 4)))
            break;
        /* Reached only for the first stream, as a short tail after a complete one has already left
           the loop. One to three bytes cannot hold the signature, so they are reported as a wrong
           format and not as truncation. */
        if (rc == QX_UNEXPECTED_EOF && length < 4) {
            rc = QX_DATA_ERROR_MAGIC;
            detail = "not a qxpack stream (too short)";
        }
        goto fail_lib;
    }
    /* True only for empty input: otherwise the loop ends after at least one complete stream or
       jumps to fail_lib. */
    if (streams == 0) {
        rc = QX_DATA_ERROR_MAGIC;
        detail = "not a qxpack stream (empty input)";
        goto fail_lib;
    }
    PyBuffer_Release(&data);
    return qx_outbuf_finish(&out);
fail_lib:
    qx_raise_status(rc, detail);
fail_py:
    qx_outbuf_discard(&out);
    PyBuffer_Release(&data);
    return NULL;
}

/* ---- QxDecompressor ---------------------------------------------------------- */

static PyObject *Decompressor_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    /* The allocation is zeroed, so deallocation copes with a half-built object, and an object
       whose __init__ never ran has active 0, which decode() reports. */
    QxDecompressorObject *self = (QxDecompressorObject *)PyType_GenericNew(type, args, kwargs);
    if (!self) return NULL;
    self->lock = PyThread_allocate_lock();
    self->unusedData = PyBytes_FromStringAndSize(NULL, 0);
    if (!self->lock || !self->unusedData) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return (PyObject *)self;
}

/* May be called repeatedly: the active flag ensures that an initialised record is ended once. */
static void end_record(QxDecompressorObject *self) {
    if (self->active) qx_dec_end(&self->stream, self->mt);
    self->active = 0;
}

static int Decompressor_init(QxDecompressorObject *self, PyObject *args, PyObject *kwargs) {
    static char *kwlist[] = {"threads", NULL};
    int threads = 1;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$i:QxDecompressor", kwlist, &threads))
        return -1;
    int n = qx_check_threads(threads);
    if (n < 0) return -1;
    /* Arguments are checked before this point, so a bad thread count leaves an existing decoder
       untouched. From here on a repeated __init__ discards the old stream, its kept input and its
       flags. */
    qx_lock_acquire(self->lock);
    end_record(self);
    int rc;
    Py_BEGIN_ALLOW_THREADS
    rc = qx_dec_init(&self->stream, n != 1, n);
    Py_END_ALLOW_THREADS
    self->threads = n;
    /* Decided by the resolved count, not the argument: threads=0 that resolves to 1 uses the
       single-threaded library. */
    self->mt = n != 1;
    self->active = rc == QX_OK;
    self->eof = 0;
    self->needs_input = 1;
    /* A failed start is sticky too, so later decompress() calls raise this status instead of the
       not-initialised error. */
    self->error = rc == QX_OK ? 0 : rc;
    self->inputLength = 0;
    PyObject *empty = PyBytes_FromStringAndSize(NULL, 0);
    if (empty) Py_SETREF(self->unusedData, empty);
    PyThread_release_lock(self->lock);
    if (!empty) return -1;
    if (rc != QX_OK) {
        qx_raise_status(rc, NULL);
        return -1;
    }
    return 0;
}

static void Decompressor_dealloc(QxDecompressorObject *self) {
    end_record(self);
    PyMem_Free(self->input);
    Py_XDECREF(self->unusedData);
    if (self->lock) PyThread_free_lock(self->lock);
    Py_TYPE(self)->tp_free((PyObject *)self);
}

/* Keeps src[0, count) as the input for the next call (src may lie inside
 * self->input). */
static int keep_input(QxDecompressorObject *self, const char *src, Py_ssize_t count) {
    if (count > self->inputCapacity) {
        char *grown = PyMem_Malloc((size_t)count);
        if (!grown) {
            PyErr_NoMemory();
            return -1;
        }
        /* Copy before freeing, since src might point into the old buffer. */
        memcpy(grown, src, (size_t)count);
        PyMem_Free(self->input);
        self->input = grown;
        self->inputCapacity = count;
    } else if (count > 0) {
        /* The ranges can overlap: with 100 bytes held and 60 taken, the last 40 slide to the
           front. */
        memmove(self->input, src, (size_t)count);
    }
    self->inputLength = count;
    return 0;
}

/* Appends data to the kept input. */
static int append_input(QxDecompressorObject *self, const char *data, Py_ssize_t count) {
    Py_ssize_t need = self->inputLength + count;
    if (need > self->inputCapacity) {
        /* Half as much again is allocated so that repeated small appends do not reallocate each
           time: a need of 1000 gives 1500. On failure the old buffer and its length stay valid. */
        Py_ssize_t cap = need + need / 2;
        char *grown = PyMem_Realloc(self->input, (size_t)cap);
        if (!grown) {
            PyErr_NoMemory();
            return -1;
        }
        self->input = grown;
        self->inputCapacity = cap;
    }
    memcpy(self->input + self->inputLength, data, (size_t)count);
    self->inputLength = need;
    return 0;
}

/* Stores the status for decode() to raise again; detail is not stored, so it appears only the
   first time. */
static PyObject *fail_status(QxDecompressorObject *self, int status, const char *detail) {
    self->error = status;
    end_record(self);
    self->inputLength = 0;
    return qx_raise_status(status, detail);
}

/* The body of decompress(); the lock is held. */
static PyObject *decode(QxDecompressorObject *self, Py_buffer *data, Py_ssize_t maxLength,
                        int final) {
    /* The error and eof tests come before the active test because both states also clear active,
       and would otherwise be reported as not initialised. */
    if (self->error) return qx_raise_status(self->error, NULL);
    if (self->eof) {
        PyErr_SetString(PyExc_EOFError, "Already at end of stream");
        return NULL;
    }
    if (!self->active) {
        PyErr_SetString(PyExc_ValueError, "QxDecompressor is not initialised");
        return NULL;
    }
    const char *src = data->buf;
    Py_ssize_t srcLength = data->len;
    /* With nothing kept, the caller's buffer is decoded in place without a copy. Otherwise src is
       set after the append, which may move the buffer. */
    if (self->inputLength > 0) {
        if (append_input(self, data->buf, data->len) < 0) return NULL;
        src = self->input;
        srcLength = self->inputLength;
    }
    QxStream *s = &self->stream;
    QxOutBuf out = {NULL, 0, maxLength < 0 ? -1 : maxLength};
    Py_ssize_t pos = 0;
    int rc = QX_OK;
    /* With max_length 0 this is full at once: nothing is decoded, the input is kept and
       needs_input becomes False. */
    while (!qx_outbuf_full(&out)) {
        Py_ssize_t chunk = srcLength - pos < QX_CHUNK_MAX ? srcLength - pos : QX_CHUNK_MAX;
        s->inPtr = (char *)src + pos;
        s->inAvail = (unsigned int)chunk;
        if (qx_outbuf_reserve(&out, s, output_hint(srcLength)) < 0) goto fail_py;
        if (s->outAvail == 0) break;
        int last = final && pos + chunk == srcLength;
        Py_BEGIN_ALLOW_THREADS
        rc = qx_dec_run(s, self->mt, last);
        Py_END_ALLOW_THREADS
        qx_outbuf_commit(&out, s);
        pos += chunk - (Py_ssize_t)s->inAvail;
        if (rc == QX_STREAM_COMPLETE) break;
        if (rc != QX_OK) goto fail_lib;
        /* Either the limit is reached and the loop condition stops, or the next reserve makes more
           room. */
        if (s->outAvail == 0) continue;
        if (pos < srcLength) {
            qx_outbuf_discard(&out);
            return fail_status(self, QX_SEQUENCE_ERROR, "internal error: the decoder stalled");
        }
        break;
    }
    if (rc == QX_STREAM_COMPLETE) {
        const char *unused;
        unsigned int unusedCount;
        qx_dec_unused(s, self->mt, &unused, &unusedCount);
        /* Joins the engine's read-ahead and the untaken source in stream order: 20 unused bytes
           with pos 460 of 500 give 60. The copy is made before the record ends. */
        PyObject *rest = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)unusedCount + srcLength - pos);
        if (!rest) goto fail_py;
        if (unusedCount) memcpy(PyBytes_AS_STRING(rest), unused, unusedCount);
        memcpy(PyBytes_AS_STRING(rest) + unusedCount, src + pos, (size_t)(srcLength - pos));
        Py_SETREF(self->unusedData, rest);
        end_record(self);
        self->eof = 1;
        self->needs_input = 0;
        self->inputLength = 0;
    } else {
        if (keep_input(self, src + pos, srcLength - pos) < 0) goto fail_py;
        /* Reaching the limit also clears this flag, because the decoder may hold more output even
           when all input was taken. */
        self->needs_input = self->inputLength == 0 && !qx_outbuf_full(&out);
        /* Truncation is reported only if output room was left over. A call stopped by max_length
           returns its bytes, and the caller calls again for the rest. */
        if (final && self->needs_input) {
            rc = QX_UNEXPECTED_EOF;
            goto fail_lib;
        }
    }
    return qx_outbuf_finish(&out);
fail_lib:
    qx_outbuf_discard(&out);
    return fail_status(self, rc, NULL);
fail_py:
    qx_outbuf_discard(&out);
    return NULL;
}

static PyObject *Decompressor_decompress(QxDecompressorObject *self, PyObject *args,
                                         PyObject *kwargs) {
    static char *kwlist[] = {"data", "max_length", "final", NULL};
    Py_buffer data;
    Py_ssize_t maxLength = -1;
    int final = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|n$p:decompress", kwlist, &data,
                                     &maxLength, &final))
        return NULL;
    /* The data view is held until decoding ends, and untaken bytes are copied into the object
       before it is released. */
    qx_lock_acquire(self->lock);
    PyObject *result = decode(self, &data, maxLength, final);
    PyThread_release_lock(self->lock);
    PyBuffer_Release(&data);
    return result;
}

/* The getters take no lock, so during another thread's decode they return the values from before
   it finished. */
static PyObject *Decompressor_get_eof(QxDecompressorObject *self, void *closure) {
    (void)closure;
    return PyBool_FromLong(self->eof);
}

static PyObject *Decompressor_get_needs_input(QxDecompressorObject *self, void *closure) {
    (void)closure;
    return PyBool_FromLong(self->needs_input);
}

static PyObject *Decompressor_get_unused(QxDecompressorObject *self, void *closure) {
    (void)closure;
    /* The caller receives its own reference, so a later __init__ that replaces the object does not
       affect it. */
    Py_INCREF(self->unusedData);
    return self->unusedData;
}

static PyObject *Decompressor_get_threads(QxDecompressorObject *self, void *closure) {
    (void)closure;
    return PyLong_FromLong(self->threads);
}

static PyGetSetDef Decompressor_getset[] = {
    {"eof", (getter)Decompressor_get_eof, NULL, "True once the end of the stream was read.",
     NULL},
    {"needs_input", (getter)Decompressor_get_needs_input, NULL,
     "False if decompress() can return more data before it needs new input.", NULL},
    {"unused_data", (getter)Decompressor_get_unused, NULL,
     "The bytes found after the end of the stream.", NULL},
    {"threads", (getter)Decompressor_get_threads, NULL, "The thread count in use.", NULL},
    {NULL, NULL, NULL, NULL, NULL}};

static PyMethodDef Decompressor_methods[] = {
    {"decompress", (PyCFunction)(void (*)(void))Decompressor_decompress,
     METH_VARARGS | METH_KEYWORDS,
     "decompress($self, /, data, max_length=-1, *, final=False)\n--\n\n"
     "Decodes data (after any input kept from the previous call) and returns at most "
     "max_length bytes (all if negative).  final=True says no input follows: a stream "
     "that is not complete then raises TruncatedInputError, and the parallel engine "
     "finishes its work."},
    {"__reduce__", qx_refuse_pickle, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL}};

PyTypeObject QxDecompressorType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "qxpack.QxDecompressor",
    .tp_basicsize = sizeof(QxDecompressorObject),
    .tp_dealloc = (destructor)Decompressor_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "QxDecompressor(*, threads=1)\n--\n\n"
              "Incremental decoder of one qxpack stream.  threads other than 1 uses the "
              "parallel engine (0: one per processor), which may hold output back while "
              "more input follows; the call that brings the end of the stream returns the "
              "rest and sets eof, and decompress(b\"\") returns what the input so far gives.",
    .tp_methods = Decompressor_methods,
    .tp_getset = Decompressor_getset,
    .tp_init = (initproc)Decompressor_init,
    .tp_new = Decompressor_new,
};
