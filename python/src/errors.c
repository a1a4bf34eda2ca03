/*
 * errors.c - the module's exceptions and the library status behind each.
 *
 * Every library error reaches Python as a QxError subclass whose message
 * starts with the status name and which carries the status as `status` and
 * `status_name`.  Truncated input is also an EOFError and memory exhaustion
 * also a MemoryError, so code written for lzma's file objects and for
 * generic error handling keeps working.  Statuses that mean the module
 * itself misused the library (sequence, parameter) are QxError with a
 * message that says so: they are bugs, not properties of the data.
 */
#include "qxmodule.h"

PyObject *QxError;
PyObject *QxCorruptDataError;
PyObject *QxNotQxStreamError;
PyObject *QxTruncatedInputError;
PyObject *QxMemoryError;

const char *qx_status_name(int status) {
    switch (status) {
    case QX_OK: return "QX_OK";
    case QX_RUN_ACCEPTED: return "QX_RUN_ACCEPTED";
    case QX_FLUSH_PENDING: return "QX_FLUSH_PENDING";
    case QX_FINISH_PENDING: return "QX_FINISH_PENDING";
    case QX_STREAM_COMPLETE: return "QX_STREAM_COMPLETE";
    case QX_SEQUENCE_ERROR: return "QX_SEQUENCE_ERROR";
    case QX_PARAM_ERROR: return "QX_PARAM_ERROR";
    case QX_MEM_ERROR: return "QX_MEM_ERROR";
    case QX_DATA_ERROR: return "QX_DATA_ERROR";
    case QX_DATA_ERROR_MAGIC: return "QX_DATA_ERROR_MAGIC";
    case QX_IO_ERROR: return "QX_IO_ERROR";
    case QX_UNEXPECTED_EOF: return "QX_UNEXPECTED_EOF";
    case QX_OUTBUFF_FULL: return "QX_OUTBUFF_FULL";
    case QX_CONFIG_ERROR: return "QX_CONFIG_ERROR";
    default: return "unknown status";
    }
}

static const char *status_text(int status) {
    switch (status) {
    case QX_DATA_ERROR: return "data integrity error (CRC mismatch or corrupt data)";
    case QX_DATA_ERROR_MAGIC: return "not a qxpack stream";
    case QX_MEM_ERROR: return "out of memory";
    case QX_UNEXPECTED_EOF: return "compressed data ended before the end of the stream";
    case QX_OUTBUFF_FULL: return "output buffer too small";
    default: return "internal error: the library refused a call of the module";
    }
}

static PyObject *class_for(int status) {
    switch (status) {
    case QX_DATA_ERROR: return QxCorruptDataError;
    case QX_DATA_ERROR_MAGIC: return QxNotQxStreamError;
    case QX_UNEXPECTED_EOF: return QxTruncatedInputError;
    case QX_MEM_ERROR: return QxMemoryError;
    default: return QxError;
    }
}

PyObject *qx_raise_status(int status, const char *detail) {
    PyObject *cls = class_for(status);
    PyObject *exc = PyObject_CallFunction(cls, "N",
        PyUnicode_FromFormat("%s: %s", qx_status_name(status),
                             detail ? detail : status_text(status)));
    if (!exc) return NULL;
    PyObject *code = PyLong_FromLong(status);
    PyObject *name = PyUnicode_FromString(qx_status_name(status));
    if (code && name && PyObject_SetAttrString(exc, "status", code) == 0 &&
        PyObject_SetAttrString(exc, "status_name", name) == 0)
        PyErr_SetObject(cls, exc);
    Py_XDECREF(code);
    Py_XDECREF(name);
    Py_DECREF(exc);
    return NULL;
}

static int add_class(PyObject *module, PyObject **slot, const char *name,
                     PyObject *bases, const char *doc) {
    char qualified[64];
    PyOS_snprintf(qualified, sizeof qualified, "qxpack.%s", name);
    *slot = PyErr_NewExceptionWithDoc(qualified, doc, bases, NULL);
    if (!*slot) return -1;
    Py_INCREF(*slot);
    if (PyModule_AddObject(module, name, *slot) < 0) {
        Py_DECREF(*slot);
        return -1;
    }
    return 0;
}

int qx_add_errors(PyObject *module) {
    if (add_class(module, &QxError, "QxError", NULL,
                  "A qxpack library error; `status` and `status_name` give the "
                  "library's status code.") < 0)
        return -1;
    if (add_class(module, &QxCorruptDataError, "CorruptDataError", QxError,
                  "Compressed data that is damaged (QX_DATA_ERROR).") < 0)
        return -1;
    if (add_class(module, &QxNotQxStreamError, "NotQxStreamError", QxError,
                  "Input that does not start a qxpack stream (QX_DATA_ERROR_MAGIC).") < 0)
        return -1;
    PyObject *bases = PyTuple_Pack(2, QxError, PyExc_EOFError);
    if (!bases) return -1;
    int rc = add_class(module, &QxTruncatedInputError, "TruncatedInputError", bases,
                       "Compressed input that ends inside a stream (QX_UNEXPECTED_EOF).");
    Py_DECREF(bases);
    if (rc < 0) return -1;
    bases = PyTuple_Pack(2, QxError, PyExc_MemoryError);
    if (!bases) return -1;
    rc = add_class(module, &QxMemoryError, "QxMemoryError", bases,
                   "The library could not allocate its memory (QX_MEM_ERROR).");
    Py_DECREF(bases);
    return rc;
}
