/*
 * module.c - qxpack._qxpack: the module table and its initialisation.
 *
 * Besides the calls and types it publishes the version: __version__ is the
 * release of the header the module was built with (setup.py reads the same
 * numbers for the package's metadata), library_version the library's own
 * text, which starts with the same numbers since the library is linked in.
 *
 * Each docstring opens with a "name(signature)\n--\n\n" line, which
 * CPython turns into __text_signature__ for inspect.signature.
 */
#include "qxmodule.h"

#include <limits.h>

/* The # operator turns its argument into text without expanding it, so QX_TEXT applied directly to
   QXPACK_VERSION_MAJOR would give that name, not its number. */
#define QX_TEXT(x) #x
/* The extra level makes the preprocessor expand x before QX_TEXT sees it: a macro defined as 3
   arrives as 3 and becomes "3". */
#define QX_NUMBER_TEXT(x) QX_TEXT(x)
/* Adjacent string literals join at compile time, so numbers 1, 2 and 3 would give "1.2.3". Each
   number has to be a plain literal, because an expression would be spelled out as written. */
#define QX_VERSION_TEXT                                                            \
    QX_NUMBER_TEXT(QXPACK_VERSION_MAJOR) "." QX_NUMBER_TEXT(QXPACK_VERSION_MINOR) "." \
    QX_NUMBER_TEXT(QXPACK_VERSION_PATCH)

static PyObject *thread_count(PyObject *module, PyObject *arg) {
    (void)module;
    long value = PyLong_AsLong(arg);
    /* -1 is both a possible argument and PyLong_AsLong's error value; only a pending exception
       tells them apart. A genuine -1 goes on to the engine's own check below. */
    if (value == -1 && PyErr_Occurred()) return NULL;
    /* Where long is 64 bits, the cast below would drop the high bits: 4294967297 would become 1
       and pass as a valid count. Where long is as narrow as int, PyLong_AsLong has already raised
       OverflowError. */
    if (value < INT_MIN || value > INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "threads does not fit in a C int");
        return NULL;
    }
    int n = QX9_qxMtThreadCount((int)value);
    /* A result below 1 is taken as a library status, which selects the exception class and opens
       the message; the text here replaces the status's general description. */
    if (n < 1) return qx_raise_status(n, "threads must be 0 (all processors) or more");
    return PyLong_FromLong(n);
}

/* Functions taking keywords have three parameters, while the table's field is a two-parameter
   PyCFunction; the cast through void (*)(void) keeps compilers from warning about the mismatch.
   METH_KEYWORDS makes CPython call them with all three, so flags and function signature must
   change together. */
static PyMethodDef module_methods[] = {
    {"compress", (PyCFunction)(void (*)(void))qx_compress, METH_VARARGS | METH_KEYWORDS,
     "compress($module, /, data, level=9, *, preset=None, threads=1, extreme=False)\n--\n\n"
     "Compresses data into one qxpack stream and returns it as bytes.  level 1..9 "
     "picks blocks of 100 kB x level; preset is lzma's name for it (0..9, 0 taken "
     "as 1) and may replace it.  threads other than 1 uses the parallel engine "
     "(0: one per processor); the bytes are the same.  extreme=True writes a smaller "
     "stream, several times more slowly (the same at any thread count)."},
    {"decompress", (PyCFunction)(void (*)(void))qx_decompress, METH_VARARGS | METH_KEYWORDS,
     "decompress($module, /, data, *, threads=1)\n--\n\n"
     "Decodes every concatenated stream in data.  Bytes after a complete stream that do "
     "not start another stream are ignored; empty input, a first stream that is not "
     "qxpack, damaged or truncated streams raise QxError subclasses."},
    {"list_blocks", (PyCFunction)(void (*)(void))qx_list_blocks, METH_VARARGS | METH_KEYWORDS,
     "list_blocks($module, /, data, *, threads=0)\n--\n\n"
     "Finds and verifies every block of the streams in data; returns (spans, "
     "stream_count), each span being (start_bit, end_bit, block_crc, level, stream)."},
    {"extract_blocks", (PyCFunction)(void (*)(void))qx_extract_blocks,
     METH_VARARGS | METH_KEYWORDS,
     "extract_blocks($module, /, data, spans, bit_offset=0)\n--\n\n"
     "Returns a standalone stream of consecutive spans of one stream; the spans' bit offsets "
     "minus bit_offset are positions in data."},
    {"find_blocks", (PyCFunction)(void (*)(void))qx_find_blocks, METH_VARARGS | METH_KEYWORDS,
     "find_blocks($module, /, data, first_bit=0, last_bit=18446744073709551615, *, "
     "bit_offset=0)\n--\n\n"
     "The blocks and stream trailers whose signatures start in bits [first_bit, last_bit) "
     "of data, a piece of a file (last_bit's default: its end), as (kind, start_bit, end_bit, crc, length), kind "
     "'block' or 'trailer'; blocks are parsed, not checked against their CRC.  "
     "bit_offset is added to the bit positions returned."},
    {"find_signatures", (PyCFunction)(void (*)(void))qx_find_signatures,
     METH_VARARGS | METH_KEYWORDS,
     "find_signatures($module, /, data, first_bit=0, last_bit=18446744073709551615, *, "
     "bit_offset=0)\n--\n\n"
     "The block and trailer signatures that start in bits [first_bit, last_bit) of data, "
     "as (kind, start_bit, crc), kind 'block' or 'trailer', crc the 32-bit field after the "
     "signature; nothing is parsed, so a chance match inside a block's bits is listed too.  "
     "bit_offset is added to the bit positions returned."},
    {"decode_blocks", (PyCFunction)(void (*)(void))qx_decode_blocks,
     METH_VARARGS | METH_KEYWORDS,
     "decode_blocks($module, /, data, spans, bit_offset=0)\n--\n\n"
     "The decoded bytes of the spans, each decoded where it lies in data (its bit offsets "
     "minus bit_offset) as a block of its level; each must end exactly at its end_bit and "
     "carry its block_crc, else CorruptDataError."},
    {"thread_count", thread_count, METH_O,
     "thread_count($module, threads, /)\n--\n\n"
     "The thread count threads= would use (0: the processors this process may "
     "run on)."},
    {NULL, NULL, 0, NULL}};

/* The size of -1 tells CPython that the module keeps its state in C globals, here the exception
   classes and the static types, so it cannot be instantiated separately per interpreter. */
static struct PyModuleDef qxpack_module = {
    PyModuleDef_HEAD_INIT, "qxpack._qxpack",
    "Bindings of libqxpack and its parallel engine; use the qxpack package.", -1,
    module_methods, NULL, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit__qxpack(void) {
    /* Static types must be readied before use, which fills in their inherited slots. No module
       exists yet, so a failure has nothing to release. */
    if (PyType_Ready(&QxCompressorType) < 0 || PyType_Ready(&QxDecompressorType) < 0)
        return NULL;
    PyObject *m = PyModule_Create(&qxpack_module);
    if (!m) return NULL;
    if (qx_add_errors(m) < 0) goto fail;
    /* PyModule_AddObject takes over a reference only when it succeeds. The type is static and
       keeps its own, so one is added for the module and given back by hand on failure. */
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
    if (PyModule_AddStringConstant(m, "library_version", QX9_qxlibVersion()) < 0 ||
        PyModule_AddStringConstant(m, "__version__", QX_VERSION_TEXT) < 0)
        goto fail;
    return m;
/* Dropping the only reference to m also releases what was already added to it. The failing call's
   exception stays set, and returning NULL makes the import raise it. */
fail:
    Py_DECREF(m);
    return NULL;
}
