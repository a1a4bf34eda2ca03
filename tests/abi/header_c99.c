/*
 * header_c99.c - compiled, not run: the public header must build as strict
 * C99 (-std=c99 -pedantic -Werror -Wall -Wextra -Wstrict-prototypes).
 *
 * Besides compiling the header, this pins the C signatures of all 24
 * exported functions: each is assigned to a pointer of the exact type, so
 * a changed parameter or result type is an incompatible-pointer error.
 * The QxStream layout checks come with capi_check.h.
 */
#include "qxpack.h"

#include "../capi/capi_check.h"

/* The version macros are plain integer constants, usable in #if. */
#if !defined(QXPACK_VERSION_NUMBER) || \
    QXPACK_VERSION_NUMBER != QXPACK_VERSION_MAJOR * 10000 + QXPACK_VERSION_MINOR * 100 + QXPACK_VERSION_PATCH
#error "QXPACK_VERSION_NUMBER does not follow from QXPACK_VERSION_MAJOR/MINOR/PATCH"
#endif

/* QX_COMPRESS_BOUND is an integer constant expression, in #if and as an
 * array size. */
#if QX_COMPRESS_BOUND(0) != 6434 || QX_COMPRESS_BOUND(4294967295u) <= 4294967295u
#error "QX_COMPRESS_BOUND is not a constant expression free of 32-bit overflow"
#endif
typedef char qx_bound_sized_buffer[QX_COMPRESS_BOUND(100)];

typedef struct {
    int (*compressInit)(QxStream *, int, int, int);
    int (*compress)(QxStream *, int);
    int (*compressEnd)(QxStream *);
    int (*decompressInit)(QxStream *, int, int);
    int (*decompress)(QxStream *);
    int (*decompressEnd)(QxStream *);
    int (*buffCompress)(char *, unsigned int *, const char *, unsigned int, int, int, int);
    int (*buffDecompress)(char *, unsigned int *, const char *, unsigned int, int, int);
    QxFile *(*writeOpen)(int *, FILE *, int, int, int);
    void (*write)(int *, QxFile *, const void *, int);
    void (*writeClose)(int *, QxFile *, int, unsigned int *, unsigned int *);
    void (*writeClose64)(int *, QxFile *, int, unsigned int *, unsigned int *, unsigned int *,
                         unsigned int *);
    QxFile *(*readOpen)(int *, FILE *, int, int, const void *, int);
    int (*read)(int *, QxFile *, void *, int);
    void (*readGetUnused)(int *, QxFile *, void **, int *);
    void (*readClose)(int *, QxFile *);
    QxFile *(*open)(const char *, const char *);
    QxFile *(*dopen)(int, const char *);
    int (*sread)(QxFile *, void *, int);
    int (*swrite)(QxFile *, const void *, int);
    int (*flush)(QxFile *);
    void (*close)(QxFile *);
    const char *(*error)(QxFile *, int *);
    const char *(*libVersion)(void);
} QxApiTable;

const QxApiTable qx_api_table = {
    .compressInit = QX9_qxCompressInit,
    .compress = QX9_qxCompress,
    .compressEnd = QX9_qxCompressEnd,
    .decompressInit = QX9_qxDecompressInit,
    .decompress = QX9_qxDecompress,
    .decompressEnd = QX9_qxDecompressEnd,
    .buffCompress = QX9_qxBuffToBuffCompress,
    .buffDecompress = QX9_qxBuffToBuffDecompress,
    .writeOpen = QX9_qxWriteOpen,
    .write = QX9_qxWrite,
    .writeClose = QX9_qxWriteClose,
    .writeClose64 = QX9_qxWriteClose64,
    .readOpen = QX9_qxReadOpen,
    .read = QX9_qxRead,
    .readGetUnused = QX9_qxReadGetUnused,
    .readClose = QX9_qxReadClose,
    .open = QX9_qxopen,
    .dopen = QX9_qxdopen,
    .sread = QX9_qxread,
    .swrite = QX9_qxwrite,
    .flush = QX9_qxflush,
    .close = QX9_qxclose,
    .error = QX9_qxerror,
    .libVersion = QX9_qxlibVersion,
};

/* The status codes and actions are part of the interface as well. */
QX_STATIC_CHECK(status_range, QX_OK == 0 && QX_STREAM_COMPLETE == 4 && QX_CONFIG_ERROR == -9);
QX_STATIC_CHECK(actions, QX_ACTION_RUN == 0 && QX_ACTION_FLUSH == 1 && QX_ACTION_FINISH == 2);
