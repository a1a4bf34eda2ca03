/*
 * oneshot.c - compresses a buffer and decompresses it again with the
 * one-shot calls of qxpack.h, then reads a buffer that holds two streams
 * one after the other.
 *
 *   - The destination of a compression is sized with QX_COMPRESS_BOUND,
 *     which is always enough.
 *   - A stream does not record the size of its data: the program keeps it
 *     beside the compressed bytes, as a container format would, and gives
 *     exactly that much space to the decompression.
 *   - The one-shot decompression reads the first stream only; every stream
 *     of a buffer is read with the streaming calls, whose record keeps the
 *     input position from one stream to the next.
 *
 * Build: cc oneshot.c $(pkg-config --cflags --libs qxpack)
 */
#include <qxpack.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    static const char line[] = "One-shot calls compress and decompress whole buffers.\n";
    const unsigned int size = 200u * (unsigned int)(sizeof line - 1);
    char *data = malloc(size);
    unsigned int i;
    for (i = 0; i < size; i++) data[i] = line[i % (sizeof line - 1)];

    /* Compression: QX_COMPRESS_BOUND(size) bytes are enough for any data. */
    unsigned int packed_size = (unsigned int)QX_COMPRESS_BOUND(size);
    char *packed = malloc(2 * (size_t)packed_size);
    int r = QX9_qxBuffToBuffCompress(packed, &packed_size, data, size, 9, 0, 0);
    if (r != QX_OK) {
        fprintf(stderr, "compression failed: %d\n", r);
        return 1;
    }

    /* Decompression into exactly the original size, which the caller kept. */
    char *back = malloc(2 * (size_t)size);
    unsigned int back_size = size;
    r = QX9_qxBuffToBuffDecompress(back, &back_size, packed, packed_size, 0, 0);
    if (r != QX_OK || back_size != size || memcmp(back, data, size) != 0) {
        fprintf(stderr, "round trip failed: %d\n", r);
        return 1;
    }
    printf("%u bytes -> %u bytes -> %u bytes\n", size, packed_size, back_size);

    /* Two streams back to back: the one-shot call reads the first only. */
    memcpy(packed + packed_size, packed, packed_size);
    back_size = 2 * size;
    r = QX9_qxBuffToBuffDecompress(back, &back_size, packed, 2 * packed_size, 0, 0);
    if (r != QX_OK || back_size != size) {
        fprintf(stderr, "one-shot read of two streams: %d, %u bytes\n", r, back_size);
        return 1;
    }

    /* The streaming calls read both: init again on the same record after
     * each stream, with the input that is left. */
    QxStream s;
    memset(&s, 0, sizeof s);
    s.inPtr = packed;
    s.inAvail = 2 * packed_size;
    s.outPtr = back;
    s.outAvail = 2 * size;
    r = QX_STREAM_COMPLETE;
    while (r == QX_STREAM_COMPLETE && s.inAvail > 0) {
        r = QX9_qxDecompressInit(&s, 0, 0);
        if (r != QX_OK) break;
        r = QX9_qxDecompress(&s); /* all the input is there: one call per stream */
        QX9_qxDecompressEnd(&s);
    }
    if (r != QX_STREAM_COMPLETE || s.outAvail != 0 ||
        memcmp(back, data, size) != 0 || memcmp(back + size, data, size) != 0) {
        fprintf(stderr, "streaming read of two streams: %d\n", r);
        return 1;
    }
    printf("two streams: the one-shot call read %u bytes, the streaming calls %u\n", size,
           2 * size - s.outAvail);
    free(data);
    free(packed);
    free(back);
    return 0;
}
