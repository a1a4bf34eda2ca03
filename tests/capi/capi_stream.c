/*
 * capi_stream.c - the streaming calls through the exported C API.
 *
 * Round trips drive compression and decompression with small, changing
 * input and output windows (down to one byte per call), a flush in the
 * middle of the data and both decoder modes, and check the 64-bit totals
 * of the record.  Caller-supplied allocation hooks are called from inside
 * the library: on Windows this crosses the DLL boundary, so the test
 * counts every request (each must ask for count bytes with size 1) and
 * checks that end gives everything back.  Further cases: the record
 * ownership checks (null record, null state, a byte copy of an initialised
 * record), sequence errors after the end of a stream, and two streams back
 * to back in one input buffer.
 */
#include "capi_check.h"

struct hook_counts {
    int allocs, frees, bad_size;
    long outstanding;
};

static void *count_alloc(void *context, int count, int size) {
    struct hook_counts *c = context;
    c->allocs++;
    if (size != 1 || count <= 0) c->bad_size++;
    c->outstanding++;
    return malloc((size_t)count * (size_t)size);
}

static void count_free(void *context, void *pointer) {
    struct hook_counts *c = context;
    if (pointer != NULL) {
        c->frees++;
        c->outstanding--;
    }
    free(pointer);
}

/* Compresses `in` in input pieces of varying size, with a flush after
 * `flush_at` bytes, into output windows of at most `window` bytes.  The
 * input is not const: QxStream.inPtr is a plain char pointer. */
static unsigned stream_compress(char *in, unsigned size, char *out, unsigned cap,
                                int block_size, unsigned window, unsigned flush_at,
                                struct hook_counts *hooks) {
    QxStream s;
    unsigned taken = 0, produced = 0, piece = 1;
    int r, flushed = 0;
    memset(&s, 0, sizeof s);
    if (hooks != NULL) {
        s.allocFunc = count_alloc;
        s.freeFunc = count_free;
        s.allocContext = hooks;
    }
    r = QX9_qxCompressInit(&s, block_size, 0, 0);
    CHECK_EQ(r, QX_OK);
    if (r != QX_OK) return 0;
    CHECK(s.internal != NULL && s.allocFunc != NULL && s.freeFunc != NULL);

    for (;;) {
        int action = QX_ACTION_RUN;
        unsigned avail_before;
        if (taken >= flush_at && !flushed) action = QX_ACTION_FLUSH;
        if (taken == size && flushed) action = QX_ACTION_FINISH;
        if (action == QX_ACTION_RUN) {
            s.inPtr = in + taken;
            s.inAvail = size - taken < piece ? size - taken : piece;
            piece = piece * 3 + 7;
            if (piece > 40000) piece = 1;
        }
        s.outPtr = out + produced;
        s.outAvail = cap - produced < window ? cap - produced : window;
        avail_before = s.inAvail;
        r = QX9_qxCompress(&s, action);
        taken += avail_before - s.inAvail;
        produced = (unsigned)(s.outPtr - out);
        if (action == QX_ACTION_RUN) {
            if (r != QX_RUN_ACCEPTED) break;
        } else if (action == QX_ACTION_FLUSH) {
            if (r == QX_RUN_ACCEPTED) flushed = 1;
            else if (r != QX_FLUSH_PENDING) break;
        } else if (r != QX_FINISH_PENDING) {
            break;
        }
        if (produced == cap) break;
    }
    CHECK_EQ(r, QX_STREAM_COMPLETE);
    CHECK_EQ(taken, size);
    CHECK_EQ(s.inTotalLo, size);
    CHECK_EQ(s.inTotalHi, 0);
    CHECK_EQ(s.outTotalLo, produced);
    CHECK_EQ(s.outTotalHi, 0);
    CHECK_EQ(QX9_qxCompress(&s, QX_ACTION_FINISH), QX_SEQUENCE_ERROR);
    CHECK_EQ(QX9_qxCompressEnd(&s), QX_OK);
    CHECK(s.internal == NULL);
    return r == QX_STREAM_COMPLETE ? produced : 0;
}

/* Decompresses with input pieces of `in_piece` bytes and output windows of
 * `window` bytes; returns the status of the last call. */
static int stream_decompress(char *in, unsigned size, char *out, unsigned cap,
                             int low_memory, unsigned in_piece, unsigned window,
                             unsigned *produced_out, struct hook_counts *hooks) {
    QxStream s;
    unsigned fed = 0, produced = 0;
    int r;
    memset(&s, 0, sizeof s);
    if (hooks != NULL) {
        s.allocFunc = count_alloc;
        s.freeFunc = count_free;
        s.allocContext = hooks;
    }
    r = QX9_qxDecompressInit(&s, 0, low_memory);
    CHECK_EQ(r, QX_OK);
    if (r != QX_OK) return r;
    s.inAvail = 0;
    for (;;) {
        unsigned in_before, out_window;
        if (s.inAvail == 0 && fed < size) {
            s.inPtr = in + fed;
            s.inAvail = size - fed < in_piece ? size - fed : in_piece;
            fed += s.inAvail;
        }
        out_window = cap - produced < window ? cap - produced : window;
        s.outPtr = out + produced;
        s.outAvail = out_window;
        in_before = s.inAvail;
        r = QX9_qxDecompress(&s);
        produced = (unsigned)(s.outPtr - out);
        if (r != QX_OK || produced >= cap) break;
        /* No progress with input and space on offer: the stream is cut. */
        if (s.inAvail == in_before && s.outAvail == out_window) break;
    }
    if (r == QX_STREAM_COMPLETE) {
        CHECK_EQ(s.outTotalLo, produced);
        CHECK_EQ(s.inTotalLo, fed - s.inAvail);
        CHECK_EQ(QX9_qxDecompress(&s), QX_SEQUENCE_ERROR);
    }
    CHECK_EQ(QX9_qxDecompressEnd(&s), QX_OK);
    CHECK(s.internal == NULL);
    *produced_out = produced;
    return r;
}

static void test_round_trips(void) {
    static const struct {
        unsigned size;
        int block_size;
        unsigned window, flush_at;
        int low_memory;
        unsigned in_piece, out_window;
    } cases[] = {
        {0, 9, 1, 0, 0, 1, 1},
        {37, 1, 3, 10, 1, 1, 1},
        {5000, 9, 1, 2500, 0, 7, 1},
        {60000, 3, 500, 100, 1, 1000, 313},
        {260000, 1, 4096, 150000, 0, 5000, 65536},
        {260000, 1, 100000, 0, 1, 333, 1 << 20},
    };
    size_t i;
    for (i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        unsigned size = cases[i].size, cap = size + size / 50 + 1000, packed_size, back_size = 0;
        char *in = qx_xmalloc(size), *packed = qx_xmalloc(cap), *back = qx_xmalloc(size + 1);
        int r;
        qx_fill_sample(in, size, (unsigned)i + 20);
        packed_size = stream_compress(in, size, packed, cap, cases[i].block_size,
                                      cases[i].window, cases[i].flush_at, NULL);
        CHECK(packed_size >= 14);
        r = stream_decompress(packed, packed_size, back, size + 1, cases[i].low_memory,
                              cases[i].in_piece, cases[i].out_window, &back_size, NULL);
        CHECK_EQ(r, QX_STREAM_COMPLETE);
        CHECK_EQ(back_size, size);
        CHECK(back_size == size && memcmp(in, back, size) == 0);
        free(in);
        free(packed);
        free(back);
    }
}

static void test_hooks_across_the_boundary(void) {
    enum { SIZE = 30000 };
    struct hook_counts hooks = {0, 0, 0, 0};
    char *in = qx_xmalloc(SIZE), *packed = qx_xmalloc(SIZE * 2), *back = qx_xmalloc(SIZE);
    unsigned packed_size, back_size = 0;
    qx_fill_sample(in, SIZE, 99);
    packed_size = stream_compress(in, SIZE, packed, SIZE * 2, 2, 1 << 20, SIZE, &hooks);
    CHECK_EQ(hooks.allocs, 4); /* the state and its three arrays, all at init */
    CHECK_EQ(hooks.frees, hooks.allocs);
    CHECK_EQ(hooks.outstanding, 0);
    hooks.allocs = hooks.frees = 0;
    CHECK_EQ(stream_decompress(packed, packed_size, back, SIZE, 0, SIZE * 2, SIZE, &back_size,
                               &hooks),
             QX_STREAM_COMPLETE);
    CHECK(hooks.allocs >= 2); /* the state, then the block memory */
    CHECK_EQ(hooks.frees, hooks.allocs);
    CHECK_EQ(hooks.outstanding, 0);
    CHECK_EQ(hooks.bad_size, 0);
    CHECK(back_size == SIZE && memcmp(in, back, SIZE) == 0);
    free(in);
    free(packed);
    free(back);
}

static void test_record_checks(void) {
    QxStream s, copy;
    char out[64];
    memset(&s, 0, sizeof s);
    CHECK_EQ(QX9_qxCompressInit(NULL, 9, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompressInit(&s, 0, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompressInit(&s, 10, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompressInit(&s, 9, 0, 251), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompressInit(NULL, 0, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompressInit(&s, 5, 0), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompressInit(&s, 0, 2), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompressInit(&s, 0, -1), QX_PARAM_ERROR);
    CHECK(s.internal == NULL);

    CHECK_EQ(QX9_qxCompress(NULL, QX_ACTION_RUN), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompress(&s, QX_ACTION_RUN), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompressEnd(&s), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompress(&s), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxDecompressEnd(NULL), QX_PARAM_ERROR);

    /* A byte copy of an initialised record is refused and left alone. */
    CHECK_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
    memcpy(&copy, &s, sizeof s);
    copy.inAvail = 0;
    copy.outPtr = out;
    copy.outAvail = sizeof out;
    CHECK_EQ(QX9_qxCompress(&copy, QX_ACTION_FINISH), QX_PARAM_ERROR);
    CHECK_EQ(copy.outAvail, sizeof out);
    CHECK_EQ(QX9_qxCompressEnd(&copy), QX_PARAM_ERROR);
    CHECK(copy.internal == s.internal);
    /* An unknown action is a parameter error. */
    CHECK_EQ(QX9_qxCompress(&s, 7), QX_PARAM_ERROR);
    CHECK_EQ(QX9_qxCompressEnd(&s), QX_OK);

    /* An empty finish with enough room gives the 14-byte empty stream. */
    CHECK_EQ(QX9_qxCompressInit(&s, 9, 0, 0), QX_OK);
    s.inAvail = 0;
    s.outPtr = out;
    s.outAvail = sizeof out;
    CHECK_EQ(QX9_qxCompress(&s, QX_ACTION_FINISH), QX_STREAM_COMPLETE);
    CHECK_EQ(sizeof out - s.outAvail, 14);
    CHECK_EQ(QX9_qxCompress(&s, QX_ACTION_RUN), QX_SEQUENCE_ERROR);
    CHECK_EQ(QX9_qxCompressEnd(&s), QX_OK);
}

/* Two streams in one buffer: the first STREAM_COMPLETE leaves inPtr at the
 * first byte of the second stream, which a fresh record then decodes. */
static void test_back_to_back(void) {
    char two[256], out[64];
    unsigned first = sizeof two, second;
    QxStream s;
    CHECK_EQ(QX9_qxBuffToBuffCompress(two, &first, "one stream", 10, 1, 0, 0), QX_OK);
    second = (unsigned)sizeof two - first;
    CHECK_EQ(QX9_qxBuffToBuffCompress(two + first, &second, "and another", 11, 9, 0, 0), QX_OK);

    memset(&s, 0, sizeof s);
    CHECK_EQ(QX9_qxDecompressInit(&s, 0, 0), QX_OK);
    s.inPtr = two;
    s.inAvail = first + second;
    s.outPtr = out;
    s.outAvail = sizeof out;
    CHECK_EQ(QX9_qxDecompress(&s), QX_STREAM_COMPLETE);
    CHECK(s.inPtr == two + first);
    CHECK_EQ(s.inAvail, second);
    CHECK_EQ(sizeof out - s.outAvail, 10);
    CHECK(memcmp(out, "one stream", 10) == 0);
    CHECK_EQ(QX9_qxDecompressEnd(&s), QX_OK);

    CHECK_EQ(QX9_qxDecompressInit(&s, 0, 1), QX_OK);
    s.outPtr = out;
    s.outAvail = sizeof out;
    CHECK_EQ(QX9_qxDecompress(&s), QX_STREAM_COMPLETE);
    CHECK_EQ(s.inAvail, 0);
    CHECK_EQ(sizeof out - s.outAvail, 11);
    CHECK(memcmp(out, "and another", 11) == 0);
    CHECK_EQ(QX9_qxDecompressEnd(&s), QX_OK);
}

int main(void) {
    test_round_trips();
    test_hooks_across_the_boundary();
    test_record_checks();
    test_back_to_back();
    return qx_summary("capi_stream");
}
