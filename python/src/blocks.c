/*
 * blocks.c - the block index of the parallel engine, for splitting one
 * compressed file into independent parts (qxpack.dask uses it).
 *
 * list_blocks(data) returns the blocks of every stream in data as tuples
 * (start_bit, end_bit, block_crc, level, stream); extract_blocks(data,
 * spans, bit_offset) turns a run of consecutive blocks of one stream into a
 * standalone stream; find_blocks(piece, first_bit, last_bit) lists the
 * blocks and trailers that start in a bit range of any piece of a file,
 * parsed but not CRC-checked, so that the search can be shared among
 * processes that each read only their piece.  The span list is first sized by a guess (a block
 * rarely compresses below 4 kB) and asked again with the exact count when
 * the guess was short, so the search runs twice only on unusual data.
 *
 * find_signatures(piece, first_bit, last_bit) lists the same marks from
 * their signatures alone, parsing nothing, and decode_blocks(data, spans,
 * bit_offset) decodes spans straight from the bytes they lie in, checking
 * that each block ends exactly where its span says: together they let a
 * reader plan from signatures and prove the plan while it decodes.
 */
#include "qxmodule.h"

#include "block_spans.h"

static PyObject *span_tuple(const QxBlockSpan *sp) {
    return Py_BuildValue("(KKkiK)", sp->startBit, sp->endBit, (unsigned long)sp->blockCRC,
                         sp->level, sp->stream);
}

PyObject *qx_list_blocks(PyObject *module, PyObject *args, PyObject *kwargs) {
    static char *kwlist[] = {"data", "threads", NULL};
    Py_buffer data;
    int threads = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*|$i:list_blocks", kwlist, &data,
                                     &threads))
        return NULL;
    PyObject *result = NULL;
    QxBlockSpan *spans = NULL;
    int n = qx_check_threads(threads);
    unsigned long long capacity = (unsigned long long)data.len / 4096 + 64;
    unsigned long long count = 0, streams = 0;
    int rc = QX_OK;
    while (n > 0) {
        QxBlockSpan *grown = PyMem_Realloc(spans, (size_t)capacity * sizeof *spans);
        if (!grown) {
            PyErr_NoMemory();
            goto done;
        }
        spans = grown;
        Py_BEGIN_ALLOW_THREADS
        rc = QX9_qxMtListBlocks(data.buf, (unsigned long long)data.len, n, spans, capacity,
                                &count, &streams);
        Py_END_ALLOW_THREADS
        if (rc != QX_OUTBUFF_FULL || count <= capacity) break;
        capacity = count;
    }
    if (n < 0) goto done;
    if (rc != QX_OK) {
        qx_raise_status(rc, NULL);
        goto done;
    }
    PyObject *list = PyList_New((Py_ssize_t)count);
    if (!list) goto done;
    for (unsigned long long i = 0; i < count; ++i) {
        PyObject *item = span_tuple(&spans[i]);
        if (!item) {
            Py_DECREF(list);
            goto done;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, item);
    }
    result = Py_BuildValue("(NK)", list, streams);
done:
    PyMem_Free(spans);
    PyBuffer_Release(&data);
    return result;
}

/* The span tuples of spanSeq as library spans, bit offsets made relative
 * to bitOffset (PyMem_Free the result); NULL with an exception set. */
static QxBlockSpan *parse_spans(PyObject *spanSeq, unsigned long long bitOffset,
                                Py_ssize_t *countOut) {
    QxBlockSpan *spans = NULL;
    PyObject *fast = PySequence_Fast(spanSeq, "spans must be a sequence of span tuples");
    if (!fast) return NULL;
    Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    if (count < 1) {
        PyErr_SetString(PyExc_ValueError, "at least one span is needed");
        goto fail;
    }
    if (!(spans = PyMem_Calloc((size_t)count, sizeof *spans))) {
        PyErr_NoMemory();
        goto fail;
    }
    for (Py_ssize_t i = 0; i < count; ++i) {
        unsigned long long start, end, stream;
        unsigned long crc;
        int level;
        PyObject *item = PySequence_Fast_GET_ITEM(fast, i);
        if (!PyTuple_Check(item)) {
            PyErr_SetString(PyExc_TypeError, "a span is a tuple (start_bit, end_bit, "
                            "block_crc, level, stream)");
            goto fail;
        }
        if (!PyArg_ParseTuple(item, "KKkiK;a span is (start_bit, "
                              "end_bit, block_crc, level, stream)", &start, &end, &crc, &level,
                              &stream))
            goto fail;
        if (start < bitOffset || end < bitOffset) {
            PyErr_SetString(PyExc_ValueError, "a span starts before bit_offset");
            goto fail;
        }
        spans[i].startBit = start - bitOffset;
        spans[i].endBit = end - bitOffset;
        spans[i].blockCRC = (unsigned int)crc;
        spans[i].level = level;
        spans[i].stream = stream;
    }
    Py_DECREF(fast);
    *countOut = count;
    return spans;
fail:
    PyMem_Free(spans);
    Py_DECREF(fast);
    return NULL;
}

/* The (data, spans, bit_offset) arguments of extract_blocks and
 * decode_blocks, parsed. */
typedef struct SpanArgs {
    Py_buffer data;
    QxBlockSpan *spans;  /* from PyMem_Malloc */
    Py_ssize_t count;
    unsigned long long bitOffset;
} SpanArgs;

/* Parses the arguments by `format`.  Returns 0 with a->data held and
 * a->spans allocated (both let go by release_span_args), or -1 with an
 * exception set and nothing held. */
static int parse_span_args(PyObject *args, PyObject *kwargs, const char *format, SpanArgs *a) {
    static char *kwlist[] = {"data", "spans", "bit_offset", NULL};
    PyObject *spanSeq;
    a->bitOffset = 0;
    a->count = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, kwlist, &a->data, &spanSeq,
                                     &a->bitOffset))
        return -1;
    a->spans = parse_spans(spanSeq, a->bitOffset, &a->count);
    if (!a->spans) {
        PyBuffer_Release(&a->data);
        return -1;
    }
    return 0;
}

static void release_span_args(SpanArgs *a) {
    PyMem_Free(a->spans);
    PyBuffer_Release(&a->data);
}

PyObject *qx_extract_blocks(PyObject *module, PyObject *args, PyObject *kwargs) {
    SpanArgs a;
    (void)module;
    if (parse_span_args(args, kwargs, "y*O|K:extract_blocks", &a) < 0) return NULL;
    PyObject *result = NULL;
    /* The library checks the spans; these bounds only keep the output size sane. */
    unsigned long long dataBits = 8ULL * (unsigned long long)a.data.len;
    const QxBlockSpan *first = &a.spans[0], *last = &a.spans[a.count - 1];
    if (last->endBit < first->startBit || last->endBit > dataBits) {
        PyErr_SetString(PyExc_ValueError, "the spans lie outside data");
        goto done;
    }
    unsigned long long capacity = (last->endBit - first->startBit) / 8 + 16;
    result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)capacity);
    if (!result) goto done;
    unsigned long long outLength = 0;
    int rc;
    Py_BEGIN_ALLOW_THREADS
    rc = QX9_qxMtExtractBlocks(a.data.buf, (unsigned long long)a.data.len, a.spans,
                               (unsigned long long)a.count, PyBytes_AS_STRING(result), capacity,
                               &outLength);
    Py_END_ALLOW_THREADS
    if (rc != QX_OK) {
        Py_CLEAR(result);
        qx_raise_status(rc, rc == QX_PARAM_ERROR
                                ? "the spans do not chain, mix streams, or lie outside data"
                                : NULL);
    } else {
        _PyBytes_Resize(&result, (Py_ssize_t)outLength);
    }
done:
    release_span_args(&a);
    return result;
}


typedef int (*MarkFinder)(const char *data, unsigned long long length,
                          unsigned long long firstBit, unsigned long long lastBit,
                          QxBlockMark *marks, unsigned long long capacity,
                          unsigned long long *count);

/* The marks `find` lists in data (its arguments parsed by `format`), as
 * tuples: (kind, start, end, crc, length) when `whole`, else (kind, start,
 * crc), bit positions moved by bit_offset.  The mark array grows until
 * every mark fits. */
static PyObject *list_marks(PyObject *args, PyObject *kwargs, const char *format,
                            MarkFinder find, int whole) {
    static char *kwlist[] = {"data", "first_bit", "last_bit", "bit_offset", NULL};
    Py_buffer data;
    unsigned long long firstBit = 0, lastBit = ~0ULL, bitOffset = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, kwlist, &data, &firstBit, &lastBit,
                                     &bitOffset))
        return NULL;
    PyObject *result = NULL;
    QxBlockMark *marks = NULL;
    unsigned long long capacity = (unsigned long long)data.len / 4096 + 64, count = 0;
    int rc = QX_OK;
    for (;;) {
        QxBlockMark *grown = PyMem_Realloc(marks, (size_t)capacity * sizeof *marks);
        if (!grown) {
            PyErr_NoMemory();
            goto done;
        }
        marks = grown;
        Py_BEGIN_ALLOW_THREADS
        rc = find(data.buf, (unsigned long long)data.len, firstBit, lastBit, marks, capacity,
                  &count);
        Py_END_ALLOW_THREADS
        if (rc != QX_OUTBUFF_FULL || count <= capacity) break;
        capacity = count;
    }
    if (rc != QX_OK) {
        qx_raise_status(rc, NULL);
        goto done;
    }
    result = PyList_New((Py_ssize_t)count);
    if (!result) goto done;
    for (unsigned long long i = 0; i < count; ++i) {
        const QxBlockMark *m = &marks[i];
        const char *kind = m->kind == QX_MARK_BLOCK ? "block" : "trailer";
        PyObject *item = whole ? Py_BuildValue("(sKKkI)", kind, m->startBit + bitOffset,
                                               m->endBit + bitOffset, (unsigned long)m->crc,
                                               m->length)
                               : Py_BuildValue("(sKk)", kind, m->startBit + bitOffset,
                                               (unsigned long)m->crc);
        if (!item) {
            Py_CLEAR(result);
            goto done;
        }
        PyList_SET_ITEM(result, (Py_ssize_t)i, item);
    }
done:
    PyMem_Free(marks);
    PyBuffer_Release(&data);
    return result;
}

PyObject *qx_find_blocks(PyObject *module, PyObject *args, PyObject *kwargs) {
    (void)module;
    return list_marks(args, kwargs, "y*|KK$K:find_blocks", QX9_qxMtFindBlocks, 1);
}

PyObject *qx_find_signatures(PyObject *module, PyObject *args, PyObject *kwargs) {
    (void)module;
    return list_marks(args, kwargs, "y*|KK$K:find_signatures", qx_mt_span_calls.findSignatures, 0);
}

/* Room for the decoded spans: a block holds at most 100 kB x level before
 * its final run-length stage is undone, which text hardly ever expands;
 * when the guess is short the buffer grows and decoding goes on from the
 * block that did not fit. */
static unsigned long long decoded_guess(const QxBlockSpan *spans, Py_ssize_t count) {
    unsigned long long n = 64;
    for (Py_ssize_t i = 0; i < count; ++i) n += 100000ULL * (unsigned)spans[i].level;
    return n;
}

PyObject *qx_decode_blocks(PyObject *module, PyObject *args, PyObject *kwargs) {
    SpanArgs a;
    (void)module;
    if (parse_span_args(args, kwargs, "y*O|K:decode_blocks", &a) < 0) return NULL;
    PyObject *result = NULL;
    unsigned long long capacity = decoded_guess(a.spans, a.count), length = 0, ok = 0;
    if (capacity > (unsigned long long)PY_SSIZE_T_MAX) capacity = PY_SSIZE_T_MAX;
    if (!(result = PyBytes_FromStringAndSize(NULL, (Py_ssize_t)capacity))) goto done;
    int rc;
    unsigned long long endBit = ~0ULL;
    for (;;) {
        unsigned long long blocks = 0, written = 0;
        Py_BEGIN_ALLOW_THREADS
        rc = qx_mt_span_calls.decodeSpans(a.data.buf, (unsigned long long)a.data.len,
                                          a.spans + ok, (unsigned long long)a.count - ok,
                                          PyBytes_AS_STRING(result) + length, capacity - length,
                                          &blocks, &written, &endBit);
        Py_END_ALLOW_THREADS
        ok += blocks;
        length += written;
        if (rc != QX_OUTBUFF_FULL) break;
        if (capacity >= (unsigned long long)PY_SSIZE_T_MAX / 2) {
            PyErr_NoMemory();
            Py_CLEAR(result);
            goto done;
        }
        capacity *= 2;
        if (_PyBytes_Resize(&result, (Py_ssize_t)capacity) < 0) goto done;
    }
    if (rc == QX_OK) {
        _PyBytes_Resize(&result, (Py_ssize_t)length);
        goto done;
    }
    Py_CLEAR(result);
    if (rc == QX_DATA_ERROR && ok < (unsigned long long)a.count) {
        const QxBlockSpan *s = &a.spans[ok];
        char detail[200];
        if (endBit != ~0ULL) {
            PyOS_snprintf(detail, sizeof detail, "the block at bit %llu ends at bit %llu, not "
                          "at bit %llu where its span ends", s->startBit + a.bitOffset,
                          endBit + a.bitOffset, s->endBit + a.bitOffset);
        } else {
            PyOS_snprintf(detail, sizeof detail, "bits %llu to %llu are not one good block",
                          s->startBit + a.bitOffset, s->endBit + a.bitOffset);
        }
        qx_raise_status(rc, detail);
    } else {
        qx_raise_status(rc, rc == QX_PARAM_ERROR ? "the spans lie outside data, name no level "
                                                   "1..9, or do not follow on in a stream"
                                                 : NULL);
    }
done:
    release_span_args(&a);
    return result;
}
