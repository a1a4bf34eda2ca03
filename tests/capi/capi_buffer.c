/*
 * capi_buffer.c - the one-shot buffer calls through the exported C API:
 * round trips over a table of sizes and levels, exact output sizes,
 * destination-too-small results, argument checks, and crafted streams
 * (bad signature or level digit, broken block signature, altered block
 * and combined CRCs, truncation) with the status each must give.
 *
 * The crafted streams are derived from a real compressed stream of "abc":
 * its block CRC sits byte-aligned right after the header and the block
 * signature, and with one block the trailer's combined CRC has the same
 * value, so both fields can be located and altered without a bit writer.
 */
#include "capi_check.h"

static unsigned get_be32(const unsigned char *p) {
    return ((unsigned)p[0] << 24) | ((unsigned)p[1] << 16) | ((unsigned)p[2] << 8) | p[3];
}

static int get_bit(const unsigned char *data, size_t bit) {
    return (data[bit / 8] >> (7 - bit % 8)) & 1;
}

/* Bit offset of the trailer's combined CRC: the last 32 bits before 0 to 7
 * zero padding bits.  -1 when `crc` is not found there. */
static long find_trailer_crc(const unsigned char *data, size_t length, unsigned crc) {
    int pad;
    for (pad = 0; pad < 8; pad++) {
        size_t end = length * 8 - (size_t)pad, k;
        unsigned value = 0;
        int padding_clear = 1;
        for (k = end; k < length * 8; k++) padding_clear &= !get_bit(data, k);
        for (k = end - 32; k < end; k++) value = (value << 1) | (unsigned)get_bit(data, k);
        if (padding_clear && value == crc) return (long)(end - 32);
    }
    return -1;
}

static void test_round_trips(void) {
    static const struct {
        unsigned size;
        int block_size;
        int low_memory;
        unsigned seed;
    } cases[] = {
        {0, 9, 0, 1},      {1, 1, 0, 2},      {4, 9, 1, 3},      {2000, 5, 0, 4},
        {99981, 1, 0, 5},  {250000, 1, 1, 6}, {250000, 1, 0, 6}, {330000, 9, 0, 7},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        unsigned size = cases[i].size;
        unsigned cap = size + size / 50 + 1000, packed_size = cap, back_size = size + 10;
        char *in = qx_xmalloc(size), *packed = qx_xmalloc(cap), *back = qx_xmalloc(size + 10);
        int r;
        qx_fill_sample(in, size, cases[i].seed);
        r = QX9_qxBuffToBuffCompress(packed, &packed_size, in, size, cases[i].block_size, 0, 0);
        CHECK_EQ(r, QX_OK);
        if (r == QX_OK) {
            CHECK(packed_size >= 14 && packed_size < cap);
            CHECK(memcmp(packed, "QXh", 3) == 0);
            CHECK_EQ(packed[3], '0' + cases[i].block_size);
            r = QX9_qxBuffToBuffDecompress(back, &back_size, packed, packed_size,
                                           cases[i].low_memory, 0);
            CHECK_EQ(r, QX_OK);
            CHECK_EQ(back_size, size);
            CHECK(r == QX_OK && back_size == size && memcmp(in, back, size) == 0);
        }
        free(in);
        free(packed);
        free(back);
    }
}

/* The empty stream is exactly 14 bytes: header, end signature, CRC 0. */
static void test_empty_stream_bytes(void) {
    static const unsigned char want[14] = {'Q',  'X',  'h',  '9',  0x17, 0x72, 0x45,
                                           0x38, 0x50, 0x90, 0x00, 0x00, 0x00, 0x00};
    char out[64];
    unsigned out_size = sizeof out;
    char dummy = 0;
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &out_size, &dummy, 0, 9, 0, 0), QX_OK);
    CHECK_EQ(out_size, 14);
    CHECK(memcmp(out, want, sizeof want) == 0);
}

static void test_destination_too_small(void) {
    enum { SIZE = 120000 };
    char *in = qx_xmalloc(SIZE), *packed = qx_xmalloc(SIZE * 2), *back = qx_xmalloc(SIZE);
    unsigned packed_size = SIZE * 2, small, back_size;
    qx_fill_sample(in, SIZE, 11);
    CHECK_EQ(QX9_qxBuffToBuffCompress(packed, &packed_size, in, SIZE, 2, 0, 0), QX_OK);

    small = packed_size - 1;
    CHECK_EQ(QX9_qxBuffToBuffCompress(packed, &small, in, SIZE, 2, 0, 0), QX_OUTBUFF_FULL);
    CHECK_EQ(small, packed_size - 1); /* unchanged on failure */
    /* The stream is rebuilt because the failed call may have written. */
    small = packed_size;
    CHECK_EQ(QX9_qxBuffToBuffCompress(packed, &small, in, SIZE, 2, 0, 0), QX_OK);
    CHECK_EQ(small, packed_size);

    back_size = SIZE - 1;
    CHECK_EQ(QX9_qxBuffToBuffDecompress(back, &back_size, packed, packed_size, 0, 0),
             QX_OUTBUFF_FULL);
    CHECK_EQ(back_size, SIZE - 1);
    back_size = SIZE;
    CHECK_EQ(QX9_qxBuffToBuffDecompress(back, &back_size, packed, packed_size, 1, 0), QX_OK);
    CHECK_EQ(back_size, SIZE);
    free(in);
    free(packed);
    free(back);
}

static void test_argument_checks(void) {
    char in[16] = "some input", out[256];
    unsigned size = sizeof out;
    CHECK_EQ(QX9_qxBuffToBuffCompress(NULL, &size, in, 10, 9, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, NULL, in, 10, 9, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, NULL, 10, 9, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 0, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 10, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 9, 5, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 9, -1, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 9, 0, 251), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffCompress(out, &size, in, 10, 9, 0, -1), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffDecompress(NULL, &size, in, 10, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffDecompress(out, &size, NULL, 10, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffDecompress(out, &size, in, 10, 2, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxBuffToBuffDecompress(out, &size, in, 10, 0, 5), QX_PARAM_ERROR);
    CHECK_EQ(size, sizeof out);
}

static void test_crafted_streams(void) {
    unsigned char good[256];
    unsigned good_size = sizeof good, crc;
    long crc_bit;
    size_t i;
    static const struct {
        const char *what;
        int kind;     /* 0: set byte, 1: flip bit, 2: truncate to `at` bytes */
        long at;      /* byte or bit index, or length; -1: the trailer CRC */
        unsigned value;
        int want;
    } cases[] = {
        {"first signature byte", 0, 0, 'q', QX_DATA_ERROR_MAGIC},
        {"third signature byte", 0, 2, 'H', QX_DATA_ERROR_MAGIC},
        {"level digit 0", 0, 3, '0', QX_DATA_ERROR_MAGIC},
        {"level digit :", 0, 3, ':', QX_DATA_ERROR_MAGIC},
        {"neither block nor trailer", 0, 4, 0x00, QX_DATA_ERROR},
        {"second block signature byte", 0, 5, 0x40, QX_DATA_ERROR},
        {"block CRC", 1, 13 * 8 + 7, 0, QX_DATA_ERROR},
        {"combined CRC", 1, -1, 0, QX_DATA_ERROR},
        {"last byte missing", 2, -1, 0, QX_UNEXPECTED_EOF},
        {"header only", 2, 4, 0, QX_UNEXPECTED_EOF},
        {"empty input", 2, 0, 0, QX_UNEXPECTED_EOF},
    };

    CHECK_EQ(QX9_qxBuffToBuffCompress((char *)good, &good_size, "abc", 3, 9, 0, 0), QX_OK);
    if (good_size < 20 || good_size > sizeof good) {
        CHECK(!"compressed \"abc\" has an implausible size");
        return;
    }
    /* Known CRC-32 of "abc", stored after "QXh9" and the block signature. */
    crc = get_be32(good + 10);
    CHECK_EQ(crc, 0x648CBB73u);
    crc_bit = find_trailer_crc(good, good_size, crc);
    CHECK(crc_bit > 10 * 8);
    if (crc_bit < 0) return;

    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        unsigned char bad[256];
        char out[64];
        unsigned out_size = sizeof out, bad_size = good_size;
        long at = cases[i].at;
        int r;
        memcpy(bad, good, good_size);
        switch (cases[i].kind) {
        case 0:
            bad[at] = (unsigned char)cases[i].value;
            break;
        case 1:
            if (at < 0) at = crc_bit + 31;
            bad[at / 8] ^= (unsigned char)(0x80 >> (at % 8));
            break;
        default:
            bad_size = at < 0 ? good_size - 1 : (unsigned)at;
            break;
        }
        r = QX9_qxBuffToBuffDecompress(out, &out_size, (const char *)bad, bad_size, 0, 0);
        if (r != cases[i].want) printf("crafted stream: %s\n", cases[i].what);
        CHECK_EQ(r, cases[i].want);
        out_size = sizeof out;
        r = QX9_qxBuffToBuffDecompress(out, &out_size, (const char *)bad, bad_size, 1, 0);
        if (r != cases[i].want) printf("crafted stream (low memory): %s\n", cases[i].what);
        CHECK_EQ(r, cases[i].want);
    }
}

/* Bytes after the first stream are ignored by the one-shot call. */
static void test_concatenated_streams(void) {
    char two[128], out[64];
    unsigned first = sizeof two, second, out_size = sizeof out;
    CHECK_EQ(QX9_qxBuffToBuffCompress(two, &first, "first stream", 12, 3, 0, 0), QX_OK);
    second = (unsigned)sizeof two - first;
    CHECK_EQ(QX9_qxBuffToBuffCompress(two + first, &second, "second one", 10, 4, 0, 0), QX_OK);
    CHECK_EQ(QX9_qxBuffToBuffDecompress(out, &out_size, two, first + second, 0, 0), QX_OK);
    CHECK_EQ(out_size, 12);
    CHECK(memcmp(out, "first stream", 12) == 0);
}

int main(void) {
    test_round_trips();
    test_empty_stream_bytes();
    test_destination_too_small();
    test_argument_checks();
    test_crafted_streams();
    test_concatenated_streams();
    return qx_summary("capi_buffer");
}
