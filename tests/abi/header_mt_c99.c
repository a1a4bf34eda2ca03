/*
 * header_mt_c99.c - compiled, not run: the engine's public header must
 * build as strict C99 (-std=c99 -pedantic -Werror -Wall -Wextra
 * -Wstrict-prototypes), and each of its functions keeps its C signature:
 * each is assigned to a pointer of the exact type.
 */
#include "qxpack_mt.h"

typedef struct {
    int (*threadCount)(int);
    int (*compressInit)(QxStream *, int, int, int, int);
    int (*compress)(QxStream *, int);
    int (*compressEnd)(QxStream *);
    int (*decompressInit)(QxStream *, int, int, int);
    int (*decompress)(QxStream *, int);
    int (*decompressGetUnused)(QxStream *, const char **, unsigned int *);
    int (*decompressEnd)(QxStream *);
    int (*decompressErrorOffset)(QxStream *, unsigned long long *);
    int (*listBlocks)(const char *, unsigned long long, int, QxBlockSpan *, unsigned long long,
                      unsigned long long *, unsigned long long *);
    int (*extractBlocks)(const char *, unsigned long long, const QxBlockSpan *, unsigned long long,
                         char *, unsigned long long, unsigned long long *);
    int (*workerCount)(QxStream *, int *);
    int (*unpackedBlocks)(QxStream *, unsigned long long *);
    int (*compressInitEx)(QxStream *, int, int, int, int, int);
    int (*findBlocks)(const char *, unsigned long long, unsigned long long, unsigned long long,
                      QxBlockMark *, unsigned long long, unsigned long long *);
    int (*decompressInitEx)(QxStream *, int, int, int, int);
    int (*decompressStreamStart)(QxStream *, unsigned long long *, int *);
} EngineApi;

const EngineApi engineApi = {
    QX9_qxMtThreadCount,    QX9_qxMtCompressInit,   QX9_qxMtCompress,
    QX9_qxMtCompressEnd,    QX9_qxMtDecompressInit, QX9_qxMtDecompress,
    QX9_qxMtDecompressGetUnused, QX9_qxMtDecompressEnd,
    QX9_qxMtDecompressErrorOffset, QX9_qxMtListBlocks,
    QX9_qxMtExtractBlocks,  QX9_qxMtWorkerCount,
    QX9_qxMtUnpackedBlocks, QX9_qxMtCompressInitEx,
    QX9_qxMtFindBlocks,     QX9_qxMtDecompressInitEx,
    QX9_qxMtDecompressStreamStart,
};
