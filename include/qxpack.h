/*
 * qxpack.h - public interface of libqxpack, a lossless block-sorting
 * compression library.
 *
 * The library compresses byte sequences into the qxpack stream format
 * ("QXh" followed by a level digit, Burrows-Wheeler blocks coded with
 * move-to-front, zero-run coding and Huffman tables, a CRC-32 per block and
 * a combined CRC at the end) and decompresses that format back, byte for
 * byte.  It keeps no global state: everything lives in the objects a caller
 * creates through this interface, and objects share only constant tables,
 * so different objects may be used from different threads at once.
 *
 * Three layers:
 *   - streaming over caller-owned buffers: QX9_qxCompress* and
 *     QX9_qxDecompress*;
 *   - one-shot buffer to buffer: QX9_qxBuffToBuff*;
 *   - file level on standard I/O streams: QX9_qxWrite*, QX9_qxRead* (the
 *     caller opens the FILE) and the lower-case QX9_qx* family (the library
 *     opens the file by path or descriptor).
 *
 * Every function reports a status code (QX_OK and the positive codes are
 * success, negative codes are errors); no C++ exception ever leaves the
 * library.  Malformed compressed input never crashes the decoder: it
 * yields QX_DATA_ERROR or QX_DATA_ERROR_MAGIC.  One thing is not a status:
 * a broken internal invariant (a fault of the library itself, which no
 * input or argument can reach) prints "qxpack/libqxpack: internal error
 * number N" with a request for a report to stderr and ends the process
 * with exit status 3, rather than hand back data that may be wrong.
 *
 * On Windows the library is the 64-bit DLL LIBQX9.DLL.  FILE* arguments of
 * the file layers must come from the same C runtime that the DLL uses.
 *
 * The header compiles as C99 and as C++.
 */
#ifndef QXPACK_H
#define QXPACK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------ */

/* The release this header belongs to; QX9_qxlibVersion() gives the same
 * numbers at run time ("MAJOR.MINOR.PATCH, DD-Mon-YYYY").
 * QXPACK_VERSION_NUMBER is MAJOR * 10000 + MINOR * 100 + PATCH, for
 * comparisons in #if (1.0.0 is 10000). */
#define QXPACK_VERSION_MAJOR 1
#define QXPACK_VERSION_MINOR 0
#define QXPACK_VERSION_PATCH 0
#define QXPACK_VERSION_NUMBER \
    (QXPACK_VERSION_MAJOR * 10000 + QXPACK_VERSION_MINOR * 100 + QXPACK_VERSION_PATCH)

/* Export decoration.  Building the library defines QXPACK_BUILDING; users
 * of a static library define QXPACK_STATIC. */
#if defined(_WIN32)
#  if defined(QXPACK_BUILDING) || defined(QXPACK_STATIC)
#    define QX_API
#  else
#    define QX_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define QX_API __attribute__((visibility("default")))
#else
#  define QX_API
#endif

/* ---- Status codes ------------------------------------------------------ */

#define QX_OK               0  /* success; from QX9_qxDecompress: more input
                                  or more output space needed */
#define QX_RUN_ACCEPTED     1  /* a run call moved data, or a flush ended */
#define QX_FLUSH_PENDING    2  /* flush under way: call again with FLUSH */
#define QX_FINISH_PENDING   3  /* finish under way: call again with FINISH */
#define QX_STREAM_COMPLETE  4  /* the end of the stream was written/read */

#define QX_SEQUENCE_ERROR   (-1) /* call not allowed in the current state */
#define QX_PARAM_ERROR      (-2) /* bad argument or uninitialised record */
#define QX_MEM_ERROR        (-3) /* an allocation failed */
#define QX_DATA_ERROR       (-4) /* malformed data or CRC mismatch */
#define QX_DATA_ERROR_MAGIC (-5) /* no stream signature / bad level digit */
#define QX_IO_ERROR         (-6) /* the FILE reports an error; short write */
#define QX_UNEXPECTED_EOF   (-7) /* compressed input ended too early */
#define QX_OUTBUFF_FULL     (-8) /* destination buffer too small */
#define QX_CONFIG_ERROR     (-9) /* reserved; never returned */

/* ---- Compress actions (second argument of QX9_qxCompress) ------------- */

#define QX_ACTION_RUN    0
#define QX_ACTION_FLUSH  1
#define QX_ACTION_FINISH 2

/* ---- The stream record -------------------------------------------------- */

/*
 * Allocation hooks.  The library always asks for `count` bytes with
 * `size` 1.  Null hooks are replaced by heap defaults at init (the
 * replacement is visible in the record); allocContext is passed unchanged.
 */
typedef void *(*QxAllocFunc)(void *allocContext, int count, int size);
typedef void (*QxFreeFunc)(void *allocContext, void *pointer);

/*
 * One compression or decompression.  The caller owns the record, fills the
 * buffer fields (and optionally the hooks) and passes its address to every
 * call; start from a zeroed record, so that hooks not set are null.  The
 * state hung on `internal` remembers the record's address and its
 * direction: a record that is copied or moved after init, one initialised
 * for the other direction, an ended record or a zeroed one is refused by
 * every work and end call with QX_PARAM_ERROR and left untouched.
 * The layout is fixed (64-bit: 80 bytes).
 */
typedef struct QxStream {
    char        *inPtr;        /* next input byte */
    unsigned int inAvail;      /* input bytes available at inPtr */
    unsigned int inTotalLo;    /* input bytes consumed since init, low 32 */
    unsigned int inTotalHi;    /* ... high 32 bits */

    char        *outPtr;       /* where the next output byte goes */
    unsigned int outAvail;     /* free space at outPtr */
    unsigned int outTotalLo;   /* output bytes produced since init, low 32 */
    unsigned int outTotalHi;   /* ... high 32 bits */

    void        *internal;     /* library state; null before init/after end */

    QxAllocFunc  allocFunc;    /* allocation hook, or null for the default */
    QxFreeFunc   freeFunc;     /* release hook, or null for the default */
    void        *allocContext; /* opaque value for both hooks */
} QxStream;

/* Handle of the file-level layers. */
typedef struct QxFile QxFile;

/* ---- Streaming compression ---------------------------------------------- */

/*
 * Prepares `stream` for compression.  blockSize 1..9 selects blocks of
 * 100000 x blockSize bytes (and the memory: about 8 x 100000 x blockSize
 * bytes, all taken here); verboseLevel >= 2 prints progress to stderr;
 * sortEffort 0..250 (0 = default 30) bounds the work spent on repetitive
 * data before the slower, guaranteed sorter takes over.
 * Returns QX_OK, QX_PARAM_ERROR or QX_MEM_ERROR (nothing is kept).
 * Init does not look at `internal`: on a record that is still initialised
 * (for either direction) it returns QX_OK and the old state and all its
 * memory are lost.  End a record first, then initialise it again.
 */
QX_API int QX9_qxCompressInit(QxStream *stream, int blockSize,
                              int verboseLevel, int sortEffort);

/*
 * Moves input into the stream and compressed bytes out, as far as the
 * buffers allow.  action QX_ACTION_RUN returns QX_RUN_ACCEPTED when at
 * least one byte was taken or stored.  A RUN call with nothing to move
 * (inAvail 0 and no compressed byte owed, or outAvail 0 while compressed
 * bytes are owed, which are delivered before more input is taken) returns
 * QX_PARAM_ERROR; the stream is unharmed and goes on with the next call
 * that brings input or space, so a loop of RUN calls should stop when
 * inAvail reaches 0.
 * QX_ACTION_FLUSH ends the current block: repeat it (inPtr/inAvail
 * unchanged) until QX_RUN_ACCEPTED; until then it returns
 * QX_FLUSH_PENDING.  QX_ACTION_FINISH ends the stream: repeat it until
 * QX_STREAM_COMPLETE; until then QX_FINISH_PENDING.  Wrong actions for the
 * phase, or a changed inAvail during a flush or finish, give
 * QX_SEQUENCE_ERROR.  Never allocates.
 *
 * No output space during a flush or finish: a call with outAvail 0 that
 * can take no input either (all of it is taken, or a written block must
 * be delivered first) moves nothing.  Such a FLUSH call returns
 * QX_FLUSH_PENDING, but such a FINISH call returns QX_SEQUENCE_ERROR.
 * Neither harms the stream: it stays in its flush or finish, and the next
 * call of the same action with output space goes on where it stopped, so
 * a FINISH loop that may run out of space should take QX_SEQUENCE_ERROR
 * with outAvail 0 as "give more space", not as the end.
 */
QX_API int QX9_qxCompress(QxStream *stream, int action);

/* Releases the compression state at any point.  QX_OK or QX_PARAM_ERROR. */
QX_API int QX9_qxCompressEnd(QxStream *stream);

/* ---- Streaming decompression -------------------------------------------- */

/*
 * Prepares `stream` for decompression of one compressed stream.
 * verboseLevel 0..4; lowMemory 0 (fast, 4 bytes per block byte) or 1
 * (2.5 bytes per block byte, slower).  Block memory is requested later,
 * once, when the stream's level digit has been read.
 * Returns QX_OK, QX_PARAM_ERROR or QX_MEM_ERROR.  As with
 * QX9_qxCompressInit, init on a record that is still initialised returns
 * QX_OK and loses the old state and its memory: end the record first.
 * Init leaves inPtr/inAvail and outPtr/outAvail as they are.
 */
QX_API int QX9_qxDecompressInit(QxStream *stream, int verboseLevel,
                                int lowMemory);

/*
 * Decodes as much as the buffers allow.  Returns QX_OK when more input or
 * more output space is needed (look at inAvail/outAvail), or
 * QX_STREAM_COMPLETE when the stream's trailer has been read and both CRC
 * checks passed; inPtr then points at the first byte after the stream.
 * Errors: QX_DATA_ERROR_MAGIC, QX_DATA_ERROR, QX_MEM_ERROR; once one is
 * returned the stream stays failed and every later call returns the same
 * status without touching the buffers.  A call after QX_STREAM_COMPLETE
 * returns QX_SEQUENCE_ERROR.
 *
 * Truncated input is not an error here: the decoder cannot know that the
 * caller's input has ended, so it returns QX_OK and waits for more.  A
 * caller whose input is exhausted detects the truncation itself: QX_OK
 * with inAvail 0 and outAvail > 0 and no input left to give means the
 * stream was cut short (the one-shot and file layers report
 * QX_UNEXPECTED_EOF there).
 *
 * Concatenated streams: after QX_STREAM_COMPLETE, inPtr/inAvail hold the
 * bytes after the stream.  To read the next stream call
 * QX9_qxDecompressEnd, then QX9_qxDecompressInit on the same record (it
 * keeps inPtr/inAvail and resets the totals), and go on calling
 * QX9_qxDecompress with that leftover input before giving new input.
 */
QX_API int QX9_qxDecompress(QxStream *stream);

/* Releases the decompression state at any point.  QX_OK / QX_PARAM_ERROR. */
QX_API int QX9_qxDecompressEnd(QxStream *stream);

/* ---- One-shot buffer to buffer ------------------------------------------ */

/*
 * *outBufSize holds outBuf's capacity on entry and, on QX_OK only, the
 * number of bytes written.  Compression returns QX_OUTBUFF_FULL when the
 * result does not fit; decompression also QX_UNEXPECTED_EOF when the input
 * ends inside the stream.  Arguments are checked before anything is
 * allocated.  Each call runs to the end in one go: nothing is kept.
 *
 * Sources: a null inBuf is QX_PARAM_ERROR even with inBufSize 0; a
 * non-null inBuf with inBufSize 0 is an empty input, which compresses to
 * the 14-byte stream "QXh" + level digit + end signature + a zero CRC (and
 * decompresses to nothing).
 *
 * Compression output: QX_COMPRESS_BOUND(inBufSize) bytes (below) are
 * always enough.
 *
 * Decompression output: the stream does not record the size of the data,
 * so the caller must know it (store it beside the compressed bytes, as a
 * container format would) or find it out.  A destination of exactly that
 * size is enough; a smaller one gives QX_OUTBUFF_FULL, and *outBufSize and
 * the data written so far are then not reported, so retrying with a larger
 * buffer starts again from the beginning.  For data of unknown size, use
 * QX9_qxDecompress and grow the output as it fills (outAvail 0 with
 * QX_OK).
 *
 * Only the first stream is read: bytes after its end (another stream, or
 * anything else) are ignored, and QX_OK says nothing about them.  To read
 * every stream of a buffer of concatenated streams, use the streaming
 * calls, whose record keeps the input position from one stream to the
 * next:
 *
 *     QxStream s;
 *     int r = QX_STREAM_COMPLETE;
 *     memset(&s, 0, sizeof s);
 *     s.inPtr = in;   s.inAvail = inSize;
 *     s.outPtr = out; s.outAvail = outSize;
 *     while (r == QX_STREAM_COMPLETE && s.inAvail > 0) {
 *         r = QX9_qxDecompressInit(&s, 0, 0);
 *         if (r != QX_OK) break;
 *         r = QX9_qxDecompress(&s);   (all input given: one call each)
 *         QX9_qxDecompressEnd(&s);
 *     }
 *
 * With r == QX_STREAM_COMPLETE every stream was read and out holds
 * outSize - s.outAvail bytes; QX_OK means the last stream was cut short
 * (s.outAvail > 0) or out is full (s.outAvail == 0); bytes after the last
 * stream that do not begin with a stream header give QX_DATA_ERROR_MAGIC.
 */
QX_API int QX9_qxBuffToBuffCompress(char *outBuf, unsigned int *outBufSize,
                                    const char *inBuf, unsigned int inBufSize,
                                    int blockSize, int verboseLevel,
                                    int sortEffort);
QX_API int QX9_qxBuffToBuffDecompress(char *outBuf, unsigned int *outBufSize,
                                      const char *inBuf,
                                      unsigned int inBufSize, int lowMemory,
                                      int verboseLevel);

/*
 * QX_COMPRESS_BOUND(n): an upper bound on the size of the compressed
 * stream of n input bytes, at every block size and work factor, for the
 * one-shot call, the file layers, and the streaming calls (single- and
 * multi-threaded, which write the same bytes) used without QX_ACTION_FLUSH.
 * Each flush can end a block early, so a stream with k flush calls fits in
 * QX_COMPRESS_BOUND(n) + k * QX_COMPRESS_BOUND(0).
 *
 * A constant expression of type unsigned long long (C and C++, also in
 * #if) for any n from 0 to UINT_MAX, without overflow.  Its value fits an
 * unsigned int, the type of the one-shot destination size, for n up to
 * 1,557,379,576.
 *
 * The format has no stored (uncompressed) form, so the bound takes the
 * longest code for every symbol and is far above what real data takes
 * (random bytes grow by less than 1 %).  Proof, in bits:
 *
 *   Stream: header 32, trailer 80 (end signature and CRC), padding 0..7:
 *   119 bits.  Empty blocks write nothing.
 *
 *   A non-empty block holding the m input bytes of its runs (a run of up
 *   to 255 equal bytes never straddles blocks): the run-length stage turns
 *   a run of L bytes into L block bytes for L <= 3 and into 5 for L >= 4,
 *   so the block has b <= 5m/4 bytes; move-to-front and zero-run coding
 *   give at most one symbol per block byte plus the end-of-block symbol,
 *   N <= b + 1.  The block writes
 *     105    signature 48, CRC 32, randomised flag 1, primary index 24
 *     <= 272 byte map: 16 range bits + 16 bits per range in use
 *     18     table count 3, selector count 15
 *     <= 6   per selector (a rank of at most 5 in unary), ceil(N/50) of
 *            them, <= 6N/50 + 5.88
 *     <= 50922  code lengths: at most 6 tables, each a 5-bit start and,
 *            for each of at most 258 symbols, a closing bit and at most 16
 *            two-bit steps (lengths lie in 1..17), none for the first:
 *            5 + 258 + 2 x 16 x 257 = 8487 per table
 *     <= 17  per symbol: the encoder's longest code
 *   so at most 51322.88 + 17.12 N <= 51340 + 21.4 m bits.
 *
 *   Blocks: a block ends early only at its capacity, at least 99981 block
 *   bytes (block size 1) and so at least 79985 input bytes, or at a flush,
 *   or at the finish.  Without flushes, n bytes make at most 1 + n/79985
 *   blocks.
 *
 *   Total: 119 + 51340 (1 + n/79985) + 21.4 n <= 51459 + 22.0419 n bits,
 *   that is fewer than 6432.4 + 2.75524 n bytes, and
 *   floor(353 n / 128) + 6434 is at least that (353/128 = 2.7578).  A
 *   flush adds at most one block, 51340 bits = 6417.5 bytes, less than
 *   QX_COMPRESS_BOUND(0) = 6434.
 */
#define QX_COMPRESS_BOUND(n) (((n) + 0ULL) * 353u / 128u + 6434u)

/* ---- File-handle layer on an open FILE ---------------------------------- */

/*
 * Each call stores its status through statusOut (when not null) and in the
 * handle.  The FILE is neither opened nor closed here.
 */

/* A handle compressing into fileStream, or null: QX_PARAM_ERROR (null
 * FILE, blockSize not 1..9, verboseLevel not 0..4, sortEffort not 0..250),
 * QX_IO_ERROR (the FILE's error indicator is already set) or QX_MEM_ERROR
 * (the handle or the compression memory). */
QX_API QxFile *QX9_qxWriteOpen(int *statusOut, FILE *fileStream,
                               int blockSize, int verboseLevel,
                               int sortEffort);
/* Takes all of data; compressed bytes reach the FILE as blocks fill, the
 * rest at the close.  Statuses: QX_OK (also for length 0, which writes
 * nothing); QX_PARAM_ERROR (null handle or data, negative length);
 * QX_SEQUENCE_ERROR (a read handle, or a write close on this handle has
 * already begun finishing the stream); QX_IO_ERROR (the FILE's error
 * indicator is set, before or after writing, or a write came up short:
 * the compressed data in the file is then unusable). */
QX_API void QX9_qxWrite(int *statusOut, QxFile *qfile, const void *data,
                        int length);
/* Finishes the stream (discard 0) or abandons it (discard nonzero), reports
 * the byte totals and releases the handle. */
QX_API void QX9_qxWriteClose(int *statusOut, QxFile *qfile, int discard,
                             unsigned int *inBytes, unsigned int *outBytes);
QX_API void QX9_qxWriteClose64(int *statusOut, QxFile *qfile, int discard,
                               unsigned int *inBytesLo,
                               unsigned int *inBytesHi,
                               unsigned int *outBytesLo,
                               unsigned int *outBytesHi);

/*
 * leftover/leftoverCount (at most 5000 bytes) are compressed bytes already
 * read from the FILE, typically from QX9_qxReadGetUnused of the previous
 * stream in the same file.
 */
QX_API QxFile *QX9_qxReadOpen(int *statusOut, FILE *fileStream,
                              int verboseLevel, int lowMemory,
                              const void *leftover, int leftoverCount);
/* Returns the full length (QX_OK), or fewer bytes at the end of the stream
 * (QX_STREAM_COMPLETE); 0 on every error, even when some bytes were
 * already placed in data: QX_UNEXPECTED_EOF (the FILE ended inside the
 * stream), QX_IO_ERROR (a read error, reported by the call that meets it),
 * QX_DATA_ERROR, QX_DATA_ERROR_MAGIC, QX_MEM_ERROR, QX_PARAM_ERROR, and
 * QX_SEQUENCE_ERROR (a write handle, or a read after the end). */
QX_API int QX9_qxRead(int *statusOut, QxFile *qfile, void *data, int length);
/* After QX_STREAM_COMPLETE: the bytes read past the end of the stream.
 * They stay valid until the handle is used again or closed.  To read the
 * next stream of the same FILE: get them, open a new read handle on the
 * FILE with them as leftover (the open copies them), then close the old
 * handle. */
QX_API void QX9_qxReadGetUnused(int *statusOut, QxFile *qfile,
                                void **leftoverOut, int *leftoverCountOut);
/* Releases a read handle and its decompression state; the FILE stays
 * open.  Stores QX_OK, also for a null handle (nothing to do);
 * QX_SEQUENCE_ERROR for a write handle, which is left as it is (close it
 * with QX9_qxWriteClose). */
QX_API void QX9_qxReadClose(int *statusOut, QxFile *qfile);

/* ---- Simple file layer -------------------------------------------------- */

/*
 * modeText: "r" read (default), "w" write, "s" low-memory reading, a digit
 * the block size for writing (default 9; "0" means 1); later characters
 * win.  A null or empty fileName means stdin/stdout in binary mode.
 */
QX_API QxFile *QX9_qxopen(const char *fileName, const char *modeText);
QX_API QxFile *QX9_qxdopen(int descriptor, const char *modeText);
/* Bytes read, 0 at the end of the stream, -1 on error (see QX9_qxerror)
 * and for a null handle. */
QX_API int QX9_qxread(QxFile *qfile, void *data, int length);
/* length on success, -1 on error. */
QX_API int QX9_qxwrite(QxFile *qfile, const void *data, int length);
/* Does nothing and returns 0: data reaches the file as blocks fill. */
QX_API int QX9_qxflush(QxFile *qfile);
/* Finishes a write, closes the file (never stdin/stdout), frees qfile. */
QX_API void QX9_qxclose(QxFile *qfile);
/* Name of the handle's last status ("OK", "DATA_ERROR", ...); stores the
 * code (positive codes as 0) through codeOut when it is not null.  A null
 * handle gives "PARAM_ERROR" (code QX_PARAM_ERROR). */
QX_API const char *QX9_qxerror(QxFile *qfile, int *codeOut);

/* ---- Version text ------------------------------------------------------- */

/* "MAJOR.MINOR.PATCH, DD-Mon-YYYY" with the numbers of QXPACK_VERSION_*;
 * constant, never to be freed. */
QX_API const char *QX9_qxlibVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* QXPACK_H */
