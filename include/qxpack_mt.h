/*
 * qxpack_mt.h - the multi-threaded engine of qxpack (libqxpack_mt; on
 * Windows LIBQX9MT.dll), beside the single-threaded libqxpack.
 *
 * The engine compresses and decompresses the same stream format as
 * qxpack.h, on several threads:
 *
 *   - Compression: one thread (the caller's) runs the run-length stage and
 *     cuts the input into blocks exactly where the single-threaded
 *     compressor does; worker threads sort and encode whole blocks; the
 *     caller's thread joins their bit strings in order and computes the
 *     combined CRC.  The output is byte for byte what QX9_qxCompress writes
 *     for the same input, block size and work factor, whatever the thread
 *     count and however the input is split into calls (unless the extreme
 *     mode of QX9_qxMtCompressInitEx is asked for).
 *
 *   - Decompression: the engine finds block starts by searching the
 *     compressed bits for the block signature at every bit position, decodes
 *     candidate blocks on the workers and keeps only blocks that chain: the
 *     first block starts right after a stream header and each block must end
 *     exactly where the next one starts.  A signature that appears by chance
 *     inside a block's data is never taken for a block.  Output and status
 *     are those of QX9_qxDecompress run over the same streams one after the
 *     other; on damaged input the bytes of every good block before the first
 *     bad one are delivered, then the single-threaded decoder's status.
 *
 * The streaming calls use the QxStream record of qxpack.h, in the same way:
 * the caller owns the record, fills the buffer fields and, optionally, the
 * allocation hooks, and initialises it with one of the Init calls below.  A
 * record initialised here is refused (QX_PARAM_ERROR) by the calls of
 * qxpack.h, and a record initialised there is refused here.  Every work and
 * end call checks the record as qxpack.h does.  Status codes and actions are
 * those of qxpack.h.
 *
 * Threads: `threads` 0 means one per processor this process may run on (the
 * CPU affinity mask); 1 runs everything on the caller's thread and starts no
 * thread.  A record is used by one caller thread at a time; the engine's own
 * threads start when a second block is there to work on (never for an input
 * of one block) and are joined at End.
 *
 * Memory comes only from the record's hooks, is bounded by the thread count
 * and block size, never by the input size, and is documented at each Init.
 *
 * Linking: the engine's library brings libqxpack, whose functions a program
 * of the engine calls too, so naming the engine is enough:
 * `pkg-config --libs qxpack_mt` (with --static for libqxpack_mt.a), or the
 * CMake target qxpack::qxpack_mt (qxpack::qxpack_mt_static).
 */
#ifndef QXPACK_MT_H
#define QXPACK_MT_H

#include "qxpack.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(QXPACK_MT_BUILDING) || defined(QXPACK_STATIC)
#    define QX_MT_API
#  else
#    define QX_MT_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define QX_MT_API __attribute__((visibility("default")))
#else
#  define QX_MT_API
#endif

/*
 * The thread count a call with `threads` would use: `threads` itself when it
 * is 1 or more, otherwise the number of processors in this process's CPU
 * affinity mask (at least 1).  Negative values give QX_PARAM_ERROR.
 */
QX_MT_API int QX9_qxMtThreadCount(int threads);

/* ---- Parallel streaming compression --------------------------------------
 *
 * As QX9_qxCompressInit / QX9_qxCompress / QX9_qxCompressEnd, with the same
 * arguments, actions, statuses and phase rules, plus `threads`.  The bytes
 * written are those QX9_qxCompress writes for the same input, block size
 * and work factor, whatever the thread count and however the input is split
 * into calls, flushes included (a FLUSH ends the current block as with
 * QX9_qxCompress).  Every call is answered as QX9_qxCompress answers it; the
 * engine differs only in how far a call gets:
 *
 *   - A RUN call takes input as long as a block slot is free and may return
 *     QX_RUN_ACCEPTED with compressed bytes still being made on the
 *     workers: they come out in later calls, at the latest during FINISH.
 *     It waits for a worker only when every slot is taken: while workers
 *     are coding (a slot is free again once its block is coded), or, when
 *     only delivered bytes can free one, if there is output space for
 *     them; and when it would otherwise move nothing while bytes are owed.
 *     It never waits for output space.
 *   - FLUSH and FINISH wait for the workers until every byte owed has been
 *     delivered or the output space is full.  After a completed flush every
 *     whole byte of the flushed data has been delivered (QX9_qxCompress may
 *     keep up to 3 bytes of it back); fewer than 8 bits wait for the next
 *     block or the trailer.
 *
 * Threads: `threads` as described at the top (0: every processor in the
 * affinity mask; values above 1024 count as 1024).  With 1, or for an input
 * that fits in one block, no thread is started: the workers (and their
 * memory) are set up the first time a block fills up, which means another
 * block follows.  Blocks ended by a flush or finish before that are coded
 * on the caller's thread.  Diagnostics (verboseLevel 2 and up) are the
 * texts QX9_qxCompress prints; with several threads the lines of different
 * blocks may come in another order.
 *
 * Memory, all through the record's hooks (count = bytes, size = 1): Init
 * takes what QX9_qxCompressInit takes for one block slot (8 x 100000 x
 * blockSize + 262284 bytes and a state of about 55 kB) plus about 60 kB for
 * the stream record and its writer.  When the first block fills up, with
 * T = the thread count > 1, the engine takes T + 1 more slots and a buffer
 * for the coded bytes of each of 2T + 6 blocks in flight (so that a slot is
 * free for the next block as soon as its block is coded), so in all
 *
 *     (T + 2) x (800000 x blockSize + 320000)
 *       + (2T + 6) x (112500 x blockSize + 64) + 60000 bytes, at most,
 *
 * about 7.5 MB per slot and 1 MB per buffer at blockSize 9, whatever the
 * input size.  If the hooks refuse memory for the later slots or buffers,
 * or a thread cannot be started, the engine goes on with what it has (down
 * to no thread at all); the output is the same.  Init returns QX_PARAM_ERROR (null record, blockSize
 * not 1..9, sortEffort not 0..250, threads < 0) or QX_MEM_ERROR (nothing is
 * kept), else QX_OK.  End stops the workers (a block being coded is
 * finished first) and releases everything; it may come at any point.
 */
QX_MT_API int QX9_qxMtCompressInit(QxStream *stream, int blockSize,
                                   int verboseLevel, int sortEffort,
                                   int threads);

/*
 * As QX9_qxMtCompressInit, with `flags`: 0 or QX_MT_EXTREME; any other bit
 * gives QX_PARAM_ERROR.  QX9_qxMtCompressInit is this call with flags 0.
 *
 * QX_MT_EXTREME trades time for size.  The stream is an ordinary stream
 * that every decoder of the format reads, but its blocks are not always
 * filled: the blocks the default would write go to the workers two at a
 * time after the first two, which go alone (a flush or finish ends such a
 * pair early, so every flush is still a block boundary); each is coded
 * whole and also as shorter blocks cut where its content changes (at a
 * change, or around a stretch between two changes), the blocks that meet
 * at the pair's boundary are tried as one block or with the cut between
 * them moved, every block's coding tables and their choice per group are
 * searched further than the default searches them, and only a change
 * that makes the coding shorter is kept.  So the stream is never
 * longer than the default one for the same input, block size and work
 * factor (the block size still sets the largest block), and it is the
 * same at every thread count and however the input is split into calls.
 * It takes about three to seven times the default's coding time, spread
 * over the workers like the rest.  Diagnostics at verboseLevel 2 and up
 * show no block lines.
 * Memory: each slot takes a further 650000 x blockSize + 16400 bytes, at
 * most (a pair of blocks and the room for their coded bits).
 */
#define QX_MT_EXTREME 1
QX_MT_API int QX9_qxMtCompressInitEx(QxStream *stream, int blockSize,
                                     int verboseLevel, int sortEffort,
                                     int threads, int flags);
QX_MT_API int QX9_qxMtCompress(QxStream *stream, int action);
QX_MT_API int QX9_qxMtCompressEnd(QxStream *stream);

/* ---- Parallel streaming decompression ------------------------------------
 *
 * Decodes one compressed stream, as QX9_qxDecompress does (or all the
 * streams that follow one another, with QX9_qxMtDecompressInitEx below),
 * with one difference that follows from decoding ahead: the engine may
 * take input bytes beyond the end of the stream.  After QX_STREAM_COMPLETE,
 * QX9_qxMtDecompressGetUnused gives the bytes it took past the stream's end
 * (followed, for the caller, by whatever is still at inPtr/inAvail): the
 * caller that reads concatenated streams ends the record, initialises it
 * again and feeds those bytes first.  inTotalLo/Hi count the bytes taken,
 * those included; outTotalLo/Hi the bytes delivered.
 *
 * `action` is QX_ACTION_RUN while more input may follow, QX_ACTION_FINISH
 * once the bytes at inPtr are the last there will be (any other value:
 * QX_PARAM_ERROR).  With RUN the call returns QX_OK when it needs more input
 * or more output space; it may take all input and return before the output
 * for it is ready.  With FINISH it works until the stream is complete
 * (QX_STREAM_COMPLETE), the output space is full (QX_OK: call again with
 * FINISH), or the input ends inside the stream (QX_UNEXPECTED_EOF, after
 * every byte the single-threaded decoder would have delivered from that
 * input; a later call with more input goes on).  Errors are those of
 * QX9_qxDecompress plus QX_UNEXPECTED_EOF; QX_DATA_ERROR,
 * QX_DATA_ERROR_MAGIC and QX_MEM_ERROR stick as they do there, and a call
 * after QX_STREAM_COMPLETE returns QX_SEQUENCE_ERROR.
 *
 * Equivalence.  Blocks are delivered in stream order, and only a block that
 * starts exactly where the previous one ended, decoded completely and
 * matched its CRC on a worker; at every other point (the trailer, a block
 * that fails, a damaged signature, input that ends) the single-threaded
 * decoder itself is run from that bit with the stream's CRC so far, so the
 * bytes delivered and the status are its own.
 *
 * verboseLevel 0..4: at 2 and above one line per block on stderr as
 * QX9_qxDecompress prints it; lowMemory 0 or 1: every decoder of the
 * record uses the low-memory block output.
 *
 * Memory, all through the record's hooks and on the caller's thread, never
 * growing with the input.  Init takes a record and a single-threaded
 * decoder state (about 100 kB); the stream header names the level L, with
 * C = 100,000 x L bytes:
 *   - First the engine takes what QX9_qxDecompress takes for the stream
 *     (its block vectors: 4 C, or 2.5 C in low-memory mode) and decodes
 *     straight from the caller's buffer as QX9_qxDecompress does, taking
 *     input only as its bits are needed (so nothing beyond the stream's
 *     end): at most 2 kB more than QX9_qxDecompress in all.  This is all
 *     it ever takes with one thread, and for any stream of a single block
 *     whatever the thread count.
 *   - With threads > 1 (counted up to 1024), the first time a second block
 *     signature turns up while a block is being decoded there is parallel
 *     work, and the engine takes up to N = 2 x threads + 2 slots, one at a
 *     time as blocks arrive for them, and a ring for the input read ahead,
 *     so at most
 *       fast mode:        4 C  +  N x (5.25 C + 90 kB)  +  (N + 2) x 1.125 C
 *       low-memory mode:  2.5 C + N x (3.5 C + 90 kB)   +  (N + 2) x 1.125 C
 *     plus about 300 bytes per slot (per slot a decoder, its block vectors
 *     and an output buffer of 1.25 C, or C, bytes; a ring of compressed
 *     input).  At level 9 in fast mode: about 110 MB with 8 threads.
 * When the hooks refuse memory for a slot or for the larger ring, the
 * engine goes on with fewer slots (a ring for half as many, and so on),
 * down to none: the caller's thread then decodes every block, with the
 * same output and status.  Only a refusal of what one thread needs (the
 * record, the single-threaded decoder's state and vectors) gives
 * QX_MEM_ERROR.  A block whose bytes do not fit its slot's buffer
 * (long runs) has the rest written by the caller's thread straight into
 * the caller's space, so no block is ever held whole.
 * Threads: Init starts none.  With threads > 1, the workers (at most 1024)
 * start the first time there is parallel work, so a stream of one block is
 * decoded on the caller's thread with no thread started; they are joined
 * at End and their stacks come from the system.  If the system refuses a
 * thread the engine goes on with those it has, down to none (the caller's
 * thread then decodes every block); output and status are the same.  Blocks
 * of less than 1 KiB of compressed bytes are decoded on the caller's
 * thread, which is quicker than handing them over.
 */
QX_MT_API int QX9_qxMtDecompressInit(QxStream *stream, int verboseLevel,
                                     int lowMemory, int threads);

/*
 * As QX9_qxMtDecompressInit, with `flags`: 0 or QX_MT_CONCATENATED; any
 * other bit gives QX_PARAM_ERROR.  QX9_qxMtDecompressInit is this call
 * with flags 0.
 *
 * QX_MT_CONCATENATED is for callers that read streams following one
 * another (`cat a.qx9 b.qx9`): the record decodes them all, and the
 * threads work on blocks of the following streams while the caller still
 * receives the bytes of this one.  Each stream ends as without the flag:
 * its combined CRC is checked and the call returns QX_STREAM_COMPLETE, with
 * the output of no later stream in the caller's buffer.  What differs:
 *   - The next work call, instead of QX_SEQUENCE_ERROR, begins the next
 *     stream: its header is read from the bytes the record took past the
 *     end, then from the caller's input.  Whatever follows a stream's end
 *     is taken for a stream; bytes that do not start with a stream header
 *     give QX_DATA_ERROR_MAGIC, and input that ends inside one (with
 *     FINISH) QX_UNEXPECTED_EOF, as a fresh record would say.  A caller
 *     that knows nothing follows simply ends the record.
 *   - QX9_qxMtDecompressGetUnused gives the number of bytes the record took
 *     past the stream's end but not the bytes themselves (*unused is null):
 *     the record keeps them for the next stream.
 *   - QX9_qxMtDecompressStreamStart tells where the current stream began;
 *     QX9_qxMtDecompressErrorOffset and QX9_qxMtUnpackedBlocks count within
 *     the current stream; inTotalLo/Hi and outTotalLo/Hi run on over all.
 * Memory is bounded as above with L the highest level of the streams read
 * so far; the slots and the ring keep the size set up for the stream in
 * which parallel work began, and blocks of a stream of a higher level are
 * decoded on the caller's thread.
 */
#define QX_MT_CONCATENATED 1
QX_MT_API int QX9_qxMtDecompressInitEx(QxStream *stream, int verboseLevel,
                                       int lowMemory, int threads,
                                       int flags);
QX_MT_API int QX9_qxMtDecompress(QxStream *stream, int action);
/* After QX_STREAM_COMPLETE: the bytes taken beyond the stream's end; valid
 * until the record is used again or ended.  QX_OK, QX_PARAM_ERROR, or
 * QX_SEQUENCE_ERROR before the stream is complete. */
QX_MT_API int QX9_qxMtDecompressGetUnused(QxStream *stream,
                                          const char **unused,
                                          unsigned int *unusedCount);
QX_MT_API int QX9_qxMtDecompressEnd(QxStream *stream);
/* For a decompression record: the current stream (the one being read, or,
 * after QX_STREAM_COMPLETE, the one just completed).  *offset receives the
 * number of input bytes the record took before its first byte (0 for the
 * first stream, and always without QX_MT_CONCATENATED), *level its level
 * digit, 1..9, or 0 while its header is not read.  QX_OK, or
 * QX_PARAM_ERROR (another record, a null pointer). */
QX_MT_API int QX9_qxMtDecompressStreamStart(QxStream *stream,
                                            unsigned long long *offset,
                                            int *level);
/* After QX9_qxMtDecompress returned QX_DATA_ERROR or QX_DATA_ERROR_MAGIC:
 * *offset receives the number of this stream's compressed bytes (counted
 * from its first byte, the stream header included) that QX9_qxDecompress
 * would have taken, its inTotalLo/Hi, when it returned that error -- the
 * place of the error, which the engine's own inTotal (it reads ahead) is
 * not.  The single-threaded decoder takes input only as it needs bits, so
 * that count does not depend on how the input was split into calls.
 * QX_OK, QX_PARAM_ERROR (bad record, null offset), or QX_SEQUENCE_ERROR
 * when the record holds no such error. */
QX_MT_API int QX9_qxMtDecompressErrorOffset(QxStream *stream,
                                            unsigned long long *offset);

/* ---- What a record has done --------------------------------------------
 *
 * For a record initialised by QX9_qxMtCompressInit or
 * QX9_qxMtDecompressInit (and not yet ended): *workers receives the number
 * of worker threads it has started so far, 0 while everything has run on
 * the caller's thread (threads 1, an input of one block, or threads the
 * system refused).  QX_OK, or QX_PARAM_ERROR (another record, null
 * workers).
 */
QX_MT_API int QX9_qxMtWorkerCount(QxStream *stream, int *workers);

/* For a decompression record (not yet ended): *blocks receives the number
 * of blocks of its stream delivered whole so far, each one that chained and
 * matched its CRC; after QX_STREAM_COMPLETE, every block of the stream.
 * QX_OK, or QX_PARAM_ERROR (another record, null blocks). */
QX_MT_API int QX9_qxMtUnpackedBlocks(QxStream *stream,
                                     unsigned long long *blocks);

/* ---- Block index: splitting one compressed file into independent parts ---
 *
 * One block of a stream, as found by the engine's block search.  Offsets are
 * in bits from the start of the buffer given to QX9_qxMtListBlocks, most
 * significant bit of each byte first.
 */
typedef struct QxBlockSpan {
    unsigned long long startBit;  /* first bit of the block's signature */
    unsigned long long endBit;    /* first bit after the block */
    unsigned int blockCRC;        /* the CRC-32 the block carries */
    int level;                    /* level digit of its stream, 1..9 */
    unsigned long long stream;    /* 0 for the first stream in the buffer */
} QxBlockSpan;

/*
 * Lists the blocks of every stream in data[0, length): the streams must
 * follow one another from offset 0 (after the first complete stream, a
 * rest shorter than four bytes or without a stream header is ignored, as
 * trailing data).  Blocks are verified by decoding them (on `threads`
 * threads) and chaining them; their CRCs are checked.  Up to `capacity` spans go to `spans` (which may be null
 * when capacity is 0); *count receives the number of blocks in the data,
 * which may be larger than capacity, and *streamCount (when not null) the
 * number of complete streams.  Returns QX_OK, QX_OUTBUFF_FULL when count >
 * capacity (the first `capacity` spans are filled), QX_PARAM_ERROR, or the
 * status the single-threaded decoder gives on the data (QX_DATA_ERROR,
 * QX_DATA_ERROR_MAGIC, QX_UNEXPECTED_EOF, QX_MEM_ERROR); after an error
 * *count and the spans cover the good blocks before the fault.  Memory
 * comes from the heap and is released before the call returns.
 */
QX_MT_API int QX9_qxMtListBlocks(const char *data, unsigned long long length,
                                 int threads, QxBlockSpan *spans,
                                 unsigned long long capacity,
                                 unsigned long long *count,
                                 unsigned long long *streamCount);

/*
 * Writes a complete, standalone stream made of consecutive blocks of one
 * stream: a stream header with the blocks' level, the blocks' bits copied
 * unchanged, and a trailer whose combined CRC is that of these blocks.  The
 * spans are `spanCount` (at least 1) entries listed by QX9_qxMtListBlocks,
 * each starting where the one before it ends, all of one stream; their
 * offsets are taken relative to `data`, which need only hold the bytes from
 * spans[0].startBit / 8 through the byte holding the last bit (pass data
 * adjusted by that many bytes and subtract 8 x that from the offsets, or
 * pass the whole buffer).  out must hold at least
 * (endBit - startBit) / 8 + 16 bytes; *outLength receives the stream's size.
 * Decoding the result gives exactly the bytes of those blocks.  Returns
 * QX_OK, QX_PARAM_ERROR (spans that do not chain, mixed streams or levels,
 * offsets outside `length`) or QX_OUTBUFF_FULL.  Allocates nothing.
 */
QX_MT_API int QX9_qxMtExtractBlocks(const char *data,
                                    unsigned long long length,
                                    const QxBlockSpan *spans,
                                    unsigned long long spanCount, char *out,
                                    unsigned long long outCapacity,
                                    unsigned long long *outLength);

/*
 * Block search over one piece of a file, for splitting the search itself
 * among processes: each searches the bits [firstBit, lastBit) of its piece
 * data[0, length) (a piece read from anywhere in a file, not necessarily at
 * a stream or byte boundary of it), and the caller that chains the results
 * starts at a stream header (first block at the header's end, each block
 * ending where the next begins, a trailer ending the stream).
 *
 * A mark is a block or a stream trailer whose signature starts in the
 * range.  A block candidate is parsed (the entropy stage, not the inverse
 * transform: its CRC is not checked) to give its end and length; one that
 * the parser rejects or whose bits run past the piece is left out, so the
 * piece should reach past lastBit by the longest block (about 2.3 MB at
 * level 9).  A chance signature inside a block's data may still be listed:
 * a chain from a stream header never reaches it.  Blocks are parsed as of
 * level 9; the caller checks `length` against its stream's level.
 */
#define QX_MARK_BLOCK 1
#define QX_MARK_TRAILER 2
typedef struct QxBlockMark {
    unsigned long long startBit;  /* first bit of the signature, in data */
    unsigned long long endBit;    /* first bit after the block, or after the
                                     trailer's combined CRC */
    unsigned int crc;             /* the block's CRC field, or the trailer's
                                     combined CRC */
    unsigned int length;          /* a block's bytes before the final
                                     run-length stage is undone; 0 for a
                                     trailer */
    int kind;                     /* QX_MARK_BLOCK or QX_MARK_TRAILER */
} QxBlockMark;

/*
 * Fills up to `capacity` marks in bit order; *count receives the number
 * found, which may exceed capacity (then QX_OUTBUFF_FULL).  Returns QX_OK,
 * QX_PARAM_ERROR or QX_MEM_ERROR (about 4 MB for the parser, from the
 * heap, released before the call returns).  Runs on the caller's thread.
 */
QX_MT_API int QX9_qxMtFindBlocks(const char *data, unsigned long long length,
                                 unsigned long long firstBit,
                                 unsigned long long lastBit,
                                 QxBlockMark *marks,
                                 unsigned long long capacity,
                                 unsigned long long *count);

#ifdef __cplusplus
}
#endif

#endif /* QXPACK_MT_H */
