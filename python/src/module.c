/*
 * module.c - qxpack._qxpack: the module table and its initialisation.
 *
 * Besides the calls and types it publishes the library's version text.
 */
#include "qxmodule.h"

static PyObject *thread_count(PyObject *module, PyObject *arg) {
    (void)module;
    int threads = _PyLong_AsInt(arg);
    if (threads == -1 && PyErr_Occurred()) return NULL;
    int n = QX9_qxMtThreadCount(threads);
    if (n < 1) return qx_raise_status(n, "threads must be 0 (all processors) or more");
    return PyLong_FromLong(n);
}

static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))qx_compress, METH_VARARGS | METH_KEYWORDS,
     "compress(data, level=9, *, threads=1) -> bytes\n\n"
     "Compresses data into one qxpack stream; level 1..9 picks blocks of 100 kB x level.  "
     "threads other than 1 uses the parallel engine (0: one per processor); the bytes "
     "are the same."},
    {"decompress", (PyCFunction)(void (*)(void))qx_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress(data, *, threads=1) -> bytes\n\n"
     "Decodes every concatenated stream in data.  Bytes after a complete stream that do "
     "not start another stream are ignored; empty input, a first stream that is not "
     "qxpack, damaged or truncated streams raise QxError subclasses."},
    {"list_blocks", (PyCFunction)(void (*)(void))qx_list_blocks, METH_VARARGS | METH_KEYWORDS,
     "list_blocks(data, *, threads=0) -> (spans, stream_count)\n\n"
     "Finds and verifies every block of the streams in data; each span is "
     "(start_bit, end_bit, block_crc, level, stream)."},
    {"extract_blocks", (PyCFunction)(void (*)(void))qx_extract_blocks,
     METH_VARARGS | METH_KEYWORDS,
     "extract_blocks(data, spans, bit_offset=0) -> bytes\n\n"
     "A standalone stream of consecutive spans of one stream; the spans' bit offsets "
     "minus bit_offset are positions in data."},
    {"find_blocks", (PyCFunction)(void (*)(void))qx_find_blocks, METH_VARARGS | METH_KEYWORDS,
     "find_blocks(data, first_bit=0, last_bit=<end>, *, bit_offset=0) -> list\n\n"
     "The blocks and stream trailers whose signatures start in bits [first_bit, last_bit) "
     "of data, a piece of a file, as (kind, start_bit, end_bit, crc, length), kind "
     "'block' or 'trailer'; blocks are parsed, not checked against their CRC.  "
     "bit_offset is added to the bit positions returned."},
    {"thread_count", thread_count, METH_O,
     "thread_count(threads) -> int\n\nThe thread count threads= would use (0: the "
     "processors this process may run on)."},
    {NULL, NULL, 0, NULL}};

static struct PyModuleDef qxpack_module = {
    PyModuleDef_HEAD_INIT, "qxpack._qxpack",
    "Bindings of libqxpack and its parallel engine; use the qxpack package.", -1,
    module_methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__qxpack(void) {
    if (PyType_Ready(&QxCompressorType) < 0 || PyType_Ready(&QxDecompressorType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&qxpack_module);
    if (!m) return NULL;
    if (qx_add_errors(m) < 0) goto fail;
    Py_INCREF(&QxCompressorType);
    if (PyModule_AddObject(m, "QxCompressor", (PyObject *)&QxCompressorType) < 0) {
        Py_DECREF(&QxCompressorType);
        goto fail;
    }
    Py_INCREF(&QxDecompressorType);
    if (PyModule_AddObject(m, "QxDecompressor", (PyObject *)&QxDecompressorType) < 0) {
        Py_DECREF(&QxDecompressorType);
        goto fail;
    }
    if (PyModule_AddStringConstant(m, "library_version", QX9_qxlibVersion()) < 0)
        goto fail;
    return m;
fail:
    Py_DECREF(m);
    return NULL;
}
