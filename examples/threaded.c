/*
 * threaded.c - compresses a buffer of several blocks on one thread per
 * processor with the engine of qxpack_mt.h, checks that the stream is the
 * one the single-threaded one-shot call writes, and decompresses it on
 * several threads again.
 *
 * The engine's streaming calls are used as those of qxpack.h are: here all
 * the input and all the output space are there from the first call, so a
 * FINISH loop does the whole work.  The program calls functions of both
 * headers and links the engine only, which brings the library along.
 *
 * Build: cc threaded.c $(pkg-config --cflags --libs qxpack_mt)
 */
#include <qxpack_mt.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    const unsigned int size = 1000000; /* ten blocks at block size 1 */
    char *data = malloc(size), *packed, *single, *back;
    unsigned int i, x = 1, single_size;
    const unsigned int bound = (unsigned int)QX_COMPRESS_BOUND(1000000);
    QxStream s;
    int r;
    for (i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        data[i] = "abcdefgh "[(x >> 16) % 9];
    }
    packed = malloc(bound);
    single = malloc(bound);
    back = malloc(size);

    /* Compression; threads 0 means one per processor. */
    memset(&s, 0, sizeof s);
    r = QX9_qxMtCompressInit(&s, 1, 0, 0, 0);
    if (r != QX_OK) {
        fprintf(stderr, "init failed: %d\n", r);
        return 1;
    }
    s.inPtr = data;
    s.inAvail = size;
    s.outPtr = packed;
    s.outAvail = bound;
    do r = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
    while (r == QX_FINISH_PENDING);
    const unsigned int packed_size = s.outTotalLo;
    QX9_qxMtCompressEnd(&s);
    if (r != QX_STREAM_COMPLETE) {
        fprintf(stderr, "compression failed: %d\n", r);
        return 1;
    }

    /* The same bytes as on one thread. */
    single_size = bound;
    r = QX9_qxBuffToBuffCompress(single, &single_size, data, size, 1, 0, 0);
    if (r != QX_OK || single_size != packed_size || memcmp(single, packed, packed_size) != 0) {
        fprintf(stderr, "the threaded stream differs from the single-threaded one\n");
        return 1;
    }

    /* Decompression: FINISH says that all the input is there. */
    memset(&s, 0, sizeof s);
    r = QX9_qxMtDecompressInit(&s, 0, 0, 0);
    if (r != QX_OK) {
        fprintf(stderr, "decompression init failed: %d\n", r);
        return 1;
    }
    s.inPtr = packed;
    s.inAvail = packed_size;
    s.outPtr = back;
    s.outAvail = size;
    do r = QX9_qxMtDecompress(&s, QX_ACTION_FINISH);
    while (r == QX_OK && s.outAvail > 0);
    QX9_qxMtDecompressEnd(&s);
    if (r != QX_STREAM_COMPLETE || s.outAvail != 0 || memcmp(back, data, size) != 0) {
        fprintf(stderr, "decompression failed: %d\n", r);
        return 1;
    }
    printf("qxpack %s, %d threads: %u bytes -> %u bytes (as on one thread) -> %u bytes\n",
           QX9_qxlibVersion(), QX9_qxMtThreadCount(0), size, packed_size, size);
    free(data);
    free(packed);
    free(single);
    free(back);
    return 0;
}
