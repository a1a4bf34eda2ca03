/*
 * stream_file.c - compresses a file into another, or decompresses it
 * (-d), with the streaming calls of qxpack.h and fixed buffers of 64 KiB,
 * so that files of any size take the same memory.
 *
 *   stream_file IN OUT        compress IN into OUT (block size 9)
 *   stream_file -d IN OUT     decompress IN into OUT; IN may hold several
 *                             streams one after the other
 *
 * Compression feeds each buffer of input with QX_ACTION_RUN and the last
 * one with QX_ACTION_FINISH, which is then repeated until the stream is
 * complete; the input given with the first FINISH call must stay as it is.
 * Every call gets a fresh output buffer, so no call is short of space.
 *
 * Build: cc stream_file.c $(pkg-config --cflags --libs qxpack)
 */
#include <qxpack.h>

#include <stdio.h>
#include <string.h>

#define BUFFER_SIZE 65536

static char in_buf[BUFFER_SIZE], out_buf[BUFFER_SIZE];

/* Writes what the last call stored in out_buf; 0 on a write error. */
static int drain(QxStream *s, FILE *out) {
    size_t n = BUFFER_SIZE - s->outAvail;
    s->outPtr = out_buf;
    s->outAvail = BUFFER_SIZE;
    return fwrite(out_buf, 1, n, out) == n;
}

static int compress_file(FILE *in, FILE *out) {
    QxStream s;
    int r, action = QX_ACTION_RUN;
    memset(&s, 0, sizeof s);
    r = QX9_qxCompressInit(&s, 9, 0, 0);
    if (r != QX_OK) return r;
    s.outPtr = out_buf;
    s.outAvail = BUFFER_SIZE;
    for (;;) {
        if (action == QX_ACTION_RUN && s.inAvail == 0) {
            s.inPtr = in_buf;
            s.inAvail = (unsigned int)fread(in_buf, 1, BUFFER_SIZE, in);
            if (ferror(in)) {
                r = QX_IO_ERROR;
                break;
            }
            if (s.inAvail < BUFFER_SIZE) action = QX_ACTION_FINISH; /* the last input */
        }
        r = QX9_qxCompress(&s, action);
        if (!drain(&s, out)) {
            r = QX_IO_ERROR;
            break;
        }
        if (r != QX_RUN_ACCEPTED && r != QX_FINISH_PENDING) break;
    }
    QX9_qxCompressEnd(&s);
    return r == QX_STREAM_COMPLETE ? QX_OK : r;
}

static int decompress_file(FILE *in, FILE *out) {
    QxStream s;
    int r, at_end = 0, full;
    memset(&s, 0, sizeof s);
    r = QX9_qxDecompressInit(&s, 0, 0);
    if (r != QX_OK) return r;
    s.outPtr = out_buf;
    s.outAvail = BUFFER_SIZE;
    for (;;) {
        if (s.inAvail == 0 && !at_end) {
            s.inPtr = in_buf;
            s.inAvail = (unsigned int)fread(in_buf, 1, BUFFER_SIZE, in);
            if (ferror(in)) {
                r = QX_IO_ERROR;
                break;
            }
            at_end = s.inAvail == 0;
        }
        r = QX9_qxDecompress(&s);
        full = s.outAvail == 0;
        if (!drain(&s, out)) {
            r = QX_IO_ERROR;
            break;
        }
        if (r == QX_STREAM_COMPLETE) {
            /* Another stream may follow: its first bytes may already be in
             * the buffer, and init keeps inPtr/inAvail. */
            if (s.inAvail == 0) {
                int c = getc(in);
                if (c == EOF) break;
                ungetc(c, in);
            }
            QX9_qxDecompressEnd(&s);
            r = QX9_qxDecompressInit(&s, 0, 0);
            if (r != QX_OK) return r;
            continue;
        }
        if (r != QX_OK) break;
        if (at_end && s.inAvail == 0 && !full) {
            /* All input given and space left, yet no end: the file ends
             * inside a stream. */
            r = QX_UNEXPECTED_EOF;
            break;
        }
    }
    QX9_qxDecompressEnd(&s);
    return r == QX_STREAM_COMPLETE ? QX_OK : r;
}

int main(int argc, char **argv) {
    int decompress = argc == 4 && strcmp(argv[1], "-d") == 0;
    FILE *in, *out;
    int r;
    if (argc != 3 && !decompress) {
        fprintf(stderr, "usage: %s [-d] IN OUT\n", argv[0]);
        return 2;
    }
    in = fopen(argv[argc - 2], "rb");
    out = in ? fopen(argv[argc - 1], "wb") : NULL;
    if (!in || !out) {
        perror(in ? argv[argc - 1] : argv[argc - 2]);
        return 1;
    }
    r = decompress ? decompress_file(in, out) : compress_file(in, out);
    fclose(in);
    if (fclose(out) != 0 && r == QX_OK) r = QX_IO_ERROR;
    if (r != QX_OK) {
        fprintf(stderr, "%s: status %d\n", argv[argc - 2], r);
        return 1;
    }
    return 0;
}
