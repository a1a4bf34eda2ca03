// compress_engine.h - the state of a parallel compression stream and the
// functions its files share.
//
// Data flow (caller's thread unless noted):
//
//   caller input -> run-length stage into the front slot (takeInput of the
//   single-threaded front end) -> block ends where QX9_qxCompress ends it
//   -> ticket in stream order; a non-empty block's slot goes to the work
//   queue -> [worker: block summary (byte usage, CRC), then writeBlock
//   into a bit string from bit 0] -> the head ticket's CRC is folded into
//   the stream's and its string shifted behind the carry bits -> output
//   pieces -> caller's buffer; the slot is free again once delivered.
//
// A worker copies its coded block into the block's ticket and frees the
// slot at once, so the caller's thread can fill it again while earlier
// blocks are still being coded: only the tickets (twice as many as slots)
// wait for stream order.
//
// Ownership: a slot in SLOT_FREE, SLOT_FILLING or SLOT_DONE belongs to the
// caller's thread; in SLOT_QUEUED to the work queue and then to the one
// worker that took it, and so does that slot's ticket until it is coded.
// The stage of every slot, the `coded` flag of every ticket, the work queue
// and the stopping flag are guarded by `lock`; everything else in the
// record belongs to the caller's thread.
//
// Memory: the record with its tables, one writer state for the stream
// header and trailer, the slots, each a single-threaded compression state
// (QX9_qxCompressInit on a record of the slot), and the tickets' buffers.
// Init makes slot 0; the other slots, the buffers and the threads come when
// the first block fills up, so a single-block input starts no thread.
#ifndef QXPACK_MT_COMPRESS_ENGINE_H
#define QXPACK_MT_COMPRESS_ENGINE_H

#include "compress/block_coder.h"
#include "compress/compress_internal.h"
#include "parallel/bit_join.h"
#include "parallel/mt_internal.h"
#include "parallel/threads.h"

namespace qx::mt {

enum : int32_t {
    SLOT_FREE = 0,
    SLOT_FILLING = 1,  // the front slot, taking input
    SLOT_QUEUED = 2,   // on the work queue or being coded by a worker
    SLOT_DONE = 3,     // coded, its bytes kept in the slot until delivered
};

inline constexpr int32_t THREADS_MAX = 1024;
inline constexpr int32_t WRITER_BYTES = 32;  // carry, stream header or trailer

// A ticket's buffer holds a coded block of up to an eighth more than the
// block's capacity (incompressible data grows by far less); a block that
// codes longer keeps its bytes in its slot instead.
constexpr int32_t ticketBufferBytes(int32_t blockSize) {
    return blockCapacityFor(blockSize) + blockCapacityFor(blockSize) / 8 + 64;
}

// Extreme mode: default blocks a slot takes at a time, so that cuts can
// move across the boundaries between them (compress_extreme.cpp).  The
// stream's first SINGLE_BLOCKS blocks go alone, so that a short input is
// still spread over as many workers as it has blocks.
inline constexpr int32_t GROUP_BLOCKS = 2;
inline constexpr int32_t SINGLE_BLOCKS = 2;
inline constexpr int32_t GROUP_BLOCKS_MAX = 4;
static_assert(GROUP_BLOCKS <= GROUP_BLOCKS_MAX);

// The joined string of a group is never longer than the default's coding
// of its blocks, and a coded block takes at most 18 bits per byte (codes of
// at most CODE_LENGTH_MAX bits, one selector of at most 6 bits per 50
// symbols) plus less than 8 kB of header and tables.
constexpr int32_t joinedBitsBytes(int32_t blockSize) {
    return GROUP_BLOCKS * (blockLengthMax(blockSize) / 8 * 18 + 18 + 8192);
}

struct CompressSlot {
    QxStream record;     // private record the slot's state is initialised on
    EncoderState *enc;   // the slot's block arrays and coding tables
    int32_t stage;       // SLOT_*, under the lock
    int32_t ticket;      // SLOT_QUEUED: the ticket its coded block goes to
    // Extreme mode only (else null): the group of default blocks the slot
    // takes, and the joined string of the blocks it is coded as.
    uint8_t *groupBytes;  // GROUP_BLOCKS x blockLengthMax bytes
    uint8_t *joinedBits;  // joinedBitsBytes
    int32_t groupLength;  // bytes in the group
    int32_t groupBlocks;  // default blocks in it, each ending at groupEnds
    int32_t groupEnds[GROUP_BLOCKS_MAX];
    int32_t groupFirst;   // number of the group's first default block
    int32_t pieceCount;   // blocks the group was coded as
};

// One block in stream order, from its end until its bytes are delivered.
// A worker fills in the coded block and sets `coded` under the lock; the
// caller's thread reads the rest only after it has seen `coded`.
struct BlockTicket {
    int32_t slot;         // slot the block was coded in; -1: an empty block
    int32_t blockNumber;  // as QX9_qxCompress numbers it
    bool last;            // the stream trailer follows it
    bool crcFolded;       // its CRC is in streamCRC already (diagnostics on)
    bool coded;           // under the lock: the fields below are set
    bool inSlot;          // the coded bytes stayed in the slot, which stays taken
    uint8_t *bytes;       // the ticket's own buffer (ticketBufferBytes), or null
    uint64_t bitLength;   // bits of the coded block
    uint32_t blockCRC;    // the block's final CRC, or its pieces' folded (foldedBlockCRCs)
    int32_t crcCount;     // blocks the ticket's string holds (1, more in extreme mode)
};

// Bytes ready for the caller.  A piece that ends a coded block pops its
// ticket once delivered, and frees the slot when the bytes were the slot's.
struct OutputPiece {
    const uint8_t *bytes;
    uint64_t length;
    int32_t slot;     // -1: not a slot's bytes
    bool popsTicket;  // the head ticket goes once this piece is out
};

struct CompressEngine {
    StateHeader header;
    int32_t phase;             // PHASE_* of the compress call
    uint32_t expectedInAvail;  // flush/finish: input still to be taken
    int32_t pump;              // PUMP_TAKE_IN: `front` is open; PUMP_COPY_OUT: between blocks
    int32_t front;             // the slot taking input

    // What of the front end outlives a block; taken from the front slot
    // after it took input and carried into the next slot when it opens.
    RunCarry held;
    uint32_t streamCRC;  // combined CRC of the blocks joined so far

    int32_t blockSize, verboseLevel, sortEffort;  // for the slots made later
    bool extreme;         // blocks may be coded as several (compress_extreme.cpp)
    int32_t threads;      // workers wanted
    int32_t slotLimit;    // slots planned: 1, or threads + 2
    int32_t slotCount;    // slots made
    int32_t workerCount;  // workers running
    bool workersTried;    // slots and workers have been asked for

    CompressSlot *slots;  // [slotLimit]
    BlockTicket *tickets;  // ring of ticketCapacity; entry k keeps ticketBytes[k]
    uint8_t **ticketBytes;
    int32_t ticketCapacity, ticketHead, ticketCount;
    OutputPiece pieces[2];
    int32_t pieceCount;
    uint64_t pieceCursor;  // bytes of pieces[0] delivered
    BitCarry carry;
    EncoderState *writer;  // writes the stream header and trailer and empty blocks
    uint8_t writerBytes[WRITER_BYTES];

    // Shared with the workers, under `lock`.
    Mutex lock;
    CondVar workReady;  // a slot was queued, or the workers must stop
    CondVar blockDone;  // a worker finished a slot
    int32_t *workQueue;  // ring of slotLimit slot numbers
    int32_t queueHead, queueCount;
    bool stopping;
    Thread *workers;  // [threads]
};

// ---- slots and workers (compress_workers.cpp) ---------------------------
// Sets up slot i on a record with the stream's hooks; false on failure.
bool makeSlot(CompressEngine *m, const QxStream *strm, int32_t i);
// Releases everything slot i holds.
void dropSlot(CompressSlot &slot);
// Makes the remaining slots and starts the workers, as many as can be had.
void startWorkers(CompressEngine *m, QxStream *strm);
// Codes the slot's block into a bit string from bit 0 (any thread).
void encodeSlot(CompressSlot &slot);
// Hands a filled slot to the workers with the ring index of its ticket, or
// codes it here when none runs.
void dispatchSlot(CompressEngine *m, int32_t i, int32_t ticket);
// Stops and joins the workers; the slots they held are dropped.
void stopWorkers(CompressEngine *m);
int32_t slotStage(CompressEngine *m, int32_t i);
void setSlotStage(CompressEngine *m, int32_t i, int32_t stage);
// Whether the ticket at ring index k has its coded block.
bool ticketCoded(CompressEngine *m, int32_t k);
// Waits until the ticket at ring index k has its coded block.
void waitForTicket(CompressEngine *m, int32_t k);
// Waits until a slot is free, or no block is being coded.
void waitForFreeSlot(CompressEngine *m);

// ---- extreme mode (compress_extreme.cpp) -------------------------------
// Codes the slot's group of default blocks as blocks cut where that is
// shorter; sets the slot's pieceCount and leaves the string and the
// blocks' folded CRC where encodeSlot leaves them.
void encodeSlotExtreme(CompressSlot &slot, int32_t blockSize);
// The combined CRC after `count` blocks whose CRCs, folded from 0 with
// combineBlockCRC, give `folded`.
uint32_t foldedBlockCRCs(uint32_t combined, uint32_t folded, int32_t count);

// ---- joining and delivery (compress_output.cpp) ------------------------
// Adds a ticket behind the others; returns its ring index.
int32_t pushTicket(CompressEngine *m, BlockTicket t);
// Whether bytes are still owed to the caller (blocks or pieces).
bool outputOwed(const CompressEngine *m);
// Delivers what is ready, joining coded blocks in stream order; may wait
// for up to `waits` blocks still on the workers.  Returns whether any byte
// was stored for the caller.
bool deliverOwed(CompressEngine *m, QxStream *strm, int32_t waits);
inline constexpr int32_t WAIT_ALL = 1 << 30;

}  // namespace qx::mt

#endif
