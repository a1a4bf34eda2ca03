/*
 * capi_file.c - the two file layers through the exported C API.
 *
 * The FILE pointers and descriptors used here are opened by this program
 * and used inside the library.  That only works when both sides use the
 * same C runtime, which is what the Windows build (program and LIBQX9.dll
 * both on the system C runtime, run under Wine) is meant to show; on Linux
 * it is the normal case.
 *
 * Covered: write and read round trips over an open FILE with totals from
 * the 64-bit close, reads that end with the remaining count, a file of two
 * streams read with the unused-bytes hand-over, truncated and empty files,
 * the argument and sequence checks of the handle layer, and the simple
 * layer by path and by descriptor with its mode strings and status texts.
 * Scratch files are created in the working directory and removed again.
 */
#ifndef _WIN32
#define _POSIX_C_SOURCE 200809L /* open() under -std=c99 */
#endif
#include "capi_check.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#define qx_open_read(path) _open((path), _O_RDONLY | _O_BINARY)
#else
#include <fcntl.h>
#define qx_open_read(path) open((path), O_RDONLY)
#endif

static const char *const kFileA = "capi_file_a.qx9";
static const char *const kFileB = "capi_file_b.qx9";

static long file_size(const char *path) {
    FILE *f = fopen(path, "rb");
    long n;
    if (f == NULL) return -1;
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fclose(f);
    return n;
}

/* Writes one compressed stream of `data` to an open FILE, in pieces. */
static void write_stream(FILE *f, const char *data, int size, int block_size,
                         unsigned *out_bytes) {
    int status = 99, offset = 0, piece = 1;
    unsigned in_lo = 1, in_hi = 1, out_lo = 0, out_hi = 1;
    QxFile *q = QX9_qxWriteOpen(&status, f, block_size, 0, 0);
    CHECK_EQ(status, QX_OK);
    CHECK(q != NULL);
    if (q == NULL) return;
    while (offset < size) {
        int n = size - offset < piece ? size - offset : piece;
        QX9_qxWrite(&status, q, data + offset, n);
        CHECK_EQ(status, QX_OK);
        offset += n;
        piece = piece * 5 + 3;
    }
    QX9_qxWrite(&status, q, data, 0);
    CHECK_EQ(status, QX_OK);
    QX9_qxWriteClose64(&status, q, 0, &in_lo, &in_hi, &out_lo, &out_hi);
    CHECK_EQ(status, QX_OK);
    CHECK_EQ(in_lo, (unsigned)size);
    CHECK_EQ(in_hi, 0);
    CHECK_EQ(out_hi, 0);
    *out_bytes = out_lo;
}

/* Reads one stream from the handle in pieces of `piece` bytes; returns the
 * byte count, or -1 when a read failed. */
static long read_stream(QxFile *q, char *out, int cap, int piece) {
    long total = 0;
    int status = 0;
    for (;;) {
        int want = cap - total < piece ? (int)(cap - total) : piece;
        int n = QX9_qxRead(&status, q, out + total, want);
        if (status == QX_OK) {
            CHECK_EQ(n, want);
        } else if (status != QX_STREAM_COMPLETE) {
            CHECK_EQ(n, 0);
            return -1;
        }
        total += n;
        if (status == QX_STREAM_COMPLETE) return total;
        if (total >= cap) return -1;
    }
}

static void test_handle_round_trip(void) {
    enum { SIZE = 210000 };
    char *data = qx_xmalloc(SIZE), *back = qx_xmalloc(SIZE + 1);
    unsigned out_bytes = 0;
    int status = 99;
    FILE *f = fopen(kFileA, "wb");
    QxFile *q;
    CHECK(f != NULL);
    if (f == NULL) return;
    qx_fill_sample(data, SIZE, 40);
    write_stream(f, data, SIZE, 1, &out_bytes);
    fclose(f);
    CHECK_EQ(file_size(kFileA), (long)out_bytes);

    f = fopen(kFileA, "rb");
    q = QX9_qxReadOpen(&status, f, 0, 0, NULL, 0);
    CHECK_EQ(status, QX_OK);
    CHECK(q != NULL);
    if (q != NULL) {
        char byte;
        CHECK_EQ(read_stream(q, back, SIZE + 1, 7777), SIZE);
        CHECK(memcmp(data, back, SIZE) == 0);
        CHECK_EQ(QX9_qxRead(&status, q, &byte, 1), 0);
        CHECK_EQ(status, QX_SEQUENCE_ERROR);
        QX9_qxWrite(&status, q, data, 1);
        CHECK_EQ(status, QX_SEQUENCE_ERROR);
        QX9_qxReadClose(&status, q);
        CHECK_EQ(status, QX_OK);
    }
    fclose(f);
    free(data);
    free(back);
}

/* Two streams in one file: the second is read through the bytes that the
 * first handle had already taken from the FILE. */
static void test_two_streams_in_one_file(void) {
    enum { SIZE1 = 3000, SIZE2 = 9000 };
    char *one = qx_xmalloc(SIZE1), *two = qx_xmalloc(SIZE2), *back = qx_xmalloc(SIZE2 + 1);
    unsigned bytes1 = 0, bytes2 = 0;
    int status = 99, left_count = -1, dummy_count;
    void *left = NULL, *dummy;
    char copy[5000];
    FILE *f = fopen(kFileA, "wb");
    QxFile *q, *q2;
    if (f == NULL) {
        CHECK(!"cannot create the scratch file");
        return;
    }
    qx_fill_sample(one, SIZE1, 41);
    qx_fill_sample(two, SIZE2, 42);
    write_stream(f, one, SIZE1, 9, &bytes1);
    write_stream(f, two, SIZE2, 2, &bytes2);
    fclose(f);
    CHECK_EQ(file_size(kFileA), (long)(bytes1 + bytes2));

    f = fopen(kFileA, "rb");
    q = QX9_qxReadOpen(&status, f, 0, 1, NULL, 0);
    CHECK(q != NULL);
    if (q == NULL) {
        fclose(f);
        return;
    }
    QX9_qxReadGetUnused(&status, q, &left, &left_count);
    CHECK_EQ(status, QX_SEQUENCE_ERROR); /* not at the end yet */
    CHECK_EQ(read_stream(q, back, SIZE1 + 1, 1000), SIZE1);
    CHECK(memcmp(one, back, SIZE1) == 0);
    QX9_qxReadGetUnused(&status, q, &left, &left_count);
    CHECK_EQ(status, QX_OK);
    /* The first read of the FILE took up to 5000 bytes: whatever of them
     * lies after stream one is handed back. */
    CHECK_EQ(left_count, (int)bytes2 < 5000 - (int)bytes1 ? (int)bytes2 : 5000 - (int)bytes1);
    QX9_qxReadGetUnused(&status, q, &dummy, &dummy_count);
    CHECK_EQ(status, QX_SEQUENCE_ERROR);
    if (left_count >= 0 && left_count <= 5000) memcpy(copy, left, (size_t)left_count);
    QX9_qxReadClose(&status, q);
    CHECK_EQ(status, QX_OK);

    q2 = QX9_qxReadOpen(&status, f, 0, 0, copy, left_count);
    CHECK_EQ(status, QX_OK);
    if (q2 != NULL) {
        CHECK_EQ(read_stream(q2, back, SIZE2 + 1, 4096), SIZE2);
        CHECK(memcmp(two, back, SIZE2) == 0);
        QX9_qxReadClose(&status, q2);
    }
    fclose(f);
    free(one);
    free(two);
    free(back);
}

static void test_handle_errors(void) {
    char leftover[5001] = {0}, buf[64];
    int status = 99;
    unsigned bytes = 0;
    FILE *f;
    QxFile *q;

    CHECK(QX9_qxWriteOpen(&status, NULL, 9, 0, 0) == NULL);
    CHECK_EQ(status, QX_PARAM_ERROR);
    CHECK(QX9_qxReadOpen(&status, NULL, 0, 0, NULL, 0) == NULL);
    CHECK_EQ(status, QX_PARAM_ERROR);

    f = fopen(kFileB, "wb");
    if (f == NULL) {
        CHECK(!"cannot create the scratch file");
        return;
    }
    CHECK(QX9_qxWriteOpen(&status, f, 10, 0, 0) == NULL);
    CHECK_EQ(status, QX_PARAM_ERROR);
    CHECK(QX9_qxReadOpen(&status, f, 0, 0, leftover, 5001) == NULL);
    CHECK_EQ(status, QX_PARAM_ERROR);
    CHECK(QX9_qxReadOpen(&status, f, 0, 0, NULL, 3) == NULL);
    CHECK_EQ(status, QX_PARAM_ERROR);
    q = QX9_qxReadOpen(&status, f, 0, 0, leftover, 5000);
    CHECK_EQ(status, QX_OK);
    if (q != NULL) QX9_qxReadClose(&status, q);

    q = QX9_qxWriteOpen(&status, f, 9, 0, 0);
    if (q != NULL) {
        QX9_qxRead(&status, q, buf, 1);
        CHECK_EQ(status, QX_SEQUENCE_ERROR);
        QX9_qxReadClose(&status, q);
        CHECK_EQ(status, QX_SEQUENCE_ERROR);
        QX9_qxWrite(&status, q, NULL, 1);
        CHECK_EQ(status, QX_PARAM_ERROR);
        QX9_qxWrite(&status, q, "0123456789", 10);
        CHECK_EQ(status, QX_OK);
        QX9_qxWriteClose(&status, q, 0, NULL, &bytes);
        CHECK_EQ(status, QX_OK);
    }
    fclose(f);

    /* Cut streams: every read ends in UNEXPECTED_EOF, the empty file at once. */
    {
        static const long cuts[] = {0, 4, 20};
        size_t i;
        for (i = 0; i < sizeof cuts / sizeof cuts[0]; i++) {
            char whole[256];
            size_t n;
            f = fopen(kFileB, "rb");
            n = f != NULL ? fread(whole, 1, sizeof whole, f) : 0;
            if (f != NULL) fclose(f);
            CHECK(n > 20 && (long)n == (long)bytes);
            f = fopen(kFileA, "wb");
            if (f == NULL) continue;
            fwrite(whole, 1, (size_t)cuts[i], f);
            fclose(f);
            f = fopen(kFileA, "rb");
            q = QX9_qxReadOpen(&status, f, 0, 0, NULL, 0);
            CHECK(q != NULL);
            if (q != NULL) {
                CHECK_EQ(QX9_qxRead(&status, q, buf, sizeof buf), 0);
                CHECK_EQ(status, QX_UNEXPECTED_EOF);
                QX9_qxReadClose(&status, q);
            }
            fclose(f);
        }
    }
}

static void test_simple_layer(void) {
    static const struct {
        const char *mode;
        char digit;
    } modes[] = {{"w", '9'}, {"w1", '1'}, {"w0", '1'}, {"w19", '9'}, {"rw5", '5'}};
    static const char text[] = "simple layer text, simple layer text, simple layer text";
    char buf[256], head[4];
    int code = 99, fd;
    size_t i;
    QxFile *q;

    for (i = 0; i < sizeof modes / sizeof modes[0]; i++) {
        FILE *f;
        q = QX9_qxopen(kFileB, modes[i].mode);
        CHECK(q != NULL);
        if (q == NULL) continue;
        CHECK_EQ(QX9_qxwrite(q, text, 0), 0);
        CHECK_EQ(QX9_qxwrite(q, text, (int)sizeof text), (int)sizeof text);
        CHECK_EQ(QX9_qxflush(q), 0);
        QX9_qxclose(q);
        f = fopen(kFileB, "rb");
        CHECK(f != NULL && fread(head, 1, 4, f) == 4);
        if (f != NULL) fclose(f);
        if (memcmp(head, "QXh", 3) != 0 || head[3] != modes[i].digit)
            printf("mode \"%s\"\n", modes[i].mode);
        CHECK(memcmp(head, "QXh", 3) == 0 && head[3] == modes[i].digit);
    }

    /* Read back by path ("wr": the last letter wins), then by descriptor. */
    q = QX9_qxopen(kFileB, "wr");
    CHECK(q != NULL);
    if (q != NULL) {
        CHECK_EQ(QX9_qxread(q, buf, 10), 10);
        CHECK_EQ(QX9_qxread(q, buf + 10, (int)sizeof buf - 10), (int)sizeof text - 10);
        CHECK(memcmp(buf, text, sizeof text) == 0);
        CHECK_EQ(QX9_qxread(q, buf, 1), 0);
        CHECK(strcmp(QX9_qxerror(q, &code), "OK") == 0);
        CHECK_EQ(code, 0);
        CHECK_EQ(QX9_qxwrite(q, text, 1), -1);
        CHECK(strcmp(QX9_qxerror(q, &code), "SEQUENCE_ERROR") == 0);
        CHECK_EQ(code, QX_SEQUENCE_ERROR);
        QX9_qxclose(q);
    }

    fd = qx_open_read(kFileB);
    CHECK(fd >= 0);
    q = fd >= 0 ? QX9_qxdopen(fd, "rs") : NULL;
    CHECK(q != NULL);
    if (q != NULL) {
        memset(buf, 0, sizeof buf);
        CHECK_EQ(QX9_qxread(q, buf, (int)sizeof buf), (int)sizeof text);
        CHECK(memcmp(buf, text, sizeof text) == 0);
        QX9_qxclose(q); /* closes the descriptor too */
    }

    /* A file that is not compressed. */
    {
        FILE *f = fopen(kFileA, "wb");
        if (f != NULL) {
            fputs("plain text, no signature here", f);
            fclose(f);
        }
    }
    q = QX9_qxopen(kFileA, "");
    CHECK(q != NULL);
    if (q != NULL) {
        CHECK_EQ(QX9_qxread(q, buf, 10), -1);
        CHECK(strcmp(QX9_qxerror(q, &code), "DATA_ERROR_MAGIC") == 0);
        CHECK_EQ(code, QX_DATA_ERROR_MAGIC);
        QX9_qxclose(q);
    }
    CHECK(QX9_qxopen(kFileA, NULL) == NULL);
    CHECK(QX9_qxopen("capi_file_no_such_dir/x.qx9", "r") == NULL);
    CHECK_EQ(QX9_qxwrite(NULL, text, 1), -1);
    QX9_qxclose(NULL);
}

/* Compressed data is binary: a file layer that opened its files in text
 * mode would turn LF into CR LF on Windows, or stop reading at a 0x1A byte.
 * The compressed file here is checked to hold such bytes, so the round
 * trip by path, by descriptor and through stdin shows that all three
 * opens are binary. */
static void test_simple_layer_is_binary(void) {
    enum { SIZE = 60000 };
    char *data = qx_xmalloc(SIZE), *back = qx_xmalloc(SIZE + 1), *packed = qx_xmalloc(SIZE * 2);
    size_t packed_size = 0;
    int fd;
    FILE *f;
    QxFile *q;
    qx_fill_sample(data, SIZE, 77);
    q = QX9_qxopen(kFileA, "w3");
    CHECK(q != NULL);
    if (q != NULL) {
        CHECK_EQ(QX9_qxwrite(q, data, SIZE), SIZE);
        QX9_qxclose(q);
    }
    f = fopen(kFileA, "rb");
    if (f != NULL) {
        packed_size = fread(packed, 1, SIZE * 2, f);
        fclose(f);
    }
    CHECK(packed_size > 100 && memchr(packed, '\n', packed_size) != NULL &&
          memchr(packed, 0x1A, packed_size) != NULL);

    q = QX9_qxopen(kFileA, "r");
    CHECK(q != NULL);
    if (q != NULL) {
        CHECK_EQ(QX9_qxread(q, back, SIZE + 1), SIZE);
        CHECK(memcmp(data, back, SIZE) == 0);
        QX9_qxclose(q);
    }
    fd = qx_open_read(kFileA);
    q = fd >= 0 ? QX9_qxdopen(fd, "r") : NULL;
    CHECK(q != NULL);
    if (q != NULL) {
        memset(back, 0, SIZE);
        CHECK_EQ(QX9_qxread(q, back, SIZE + 1), SIZE);
        CHECK(memcmp(data, back, SIZE) == 0);
        QX9_qxclose(q);
    }
    /* A null name reads standard input, switched to binary mode first:
     * stdin is reopened here in text mode on the compressed file. */
    if (freopen(kFileA, "r", stdin) != NULL) {
        q = QX9_qxopen(NULL, "r");
        CHECK(q != NULL);
        if (q != NULL) {
            memset(back, 0, SIZE);
            CHECK_EQ(QX9_qxread(q, back, SIZE + 1), SIZE);
            CHECK(memcmp(data, back, SIZE) == 0);
            QX9_qxclose(q); /* leaves stdin open */
        }
        fclose(stdin); /* so that the scratch file can be removed */
    } else {
        CHECK(!"cannot reopen stdin on the scratch file");
    }
    free(data);
    free(back);
    free(packed);
}

int main(void) {
    test_handle_round_trip();
    test_two_streams_in_one_file();
    test_handle_errors();
    test_simple_layer();
    test_simple_layer_is_binary();
    remove(kFileA);
    remove(kFileB);
    return qx_summary("capi_file");
}
