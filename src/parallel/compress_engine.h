// compress_engine.h - the state of a parallel compression stream and the
// functions its files share.
//
// Data flow (caller's thread unless noted):
//
//   caller input -> run-length stage into the front slot (takeInput of the
//   single-threaded front end) -> block ends where QX9_qxCompress ends it
//   -> ticket in stream order; a non-empty block's slot goes to the work
//   queue -> [worker: writeBlock into a bit string from bit 0] -> the head
//   ticket's string is shifted behind the carry bits (bit_join) -> output
//   pieces -> caller's buffer; the slot is free again once delivered.
//
// Ownership: a slot in SLOT_FREE, SLOT_FILLING or SLOT_DONE belongs to the
// caller's thread; in SLOT_QUEUED to the work queue and then to the one
// worker that took it.  The stage of every slot, the work queue and the
// stopping flag are guarded by `lock`; everything else in the record
// belongs to the caller's thread.
//
// Memory: the record with its tables, one writer state for the stream
// header and trailer, and the slots, each a single-threaded compression
// state (QX9_qxCompressInit on a record of the slot).  Init makes slot 0;
// the other slots and the threads come when the first block fills up, so a
// single-block input starts no thread.
#ifndef QXPACK_MT_COMPRESS_ENGINE_H
#define QXPACK_MT_COMPRESS_ENGINE_H

#include "compress/compress_internal.h"
#include "parallel/bit_join.h"
#include "parallel/mt_internal.h"
#include "parallel/threads.h"

namespace qx::mt {

enum : int32_t {
    SLOT_FREE = 0,
    SLOT_FILLING = 1,  // the front slot, taking input
    SLOT_QUEUED = 2,   // on the work queue or being coded by a worker
    SLOT_DONE = 3,     // coded; its string waits to be joined and delivered
};

inline constexpr int32_t THREADS_MAX = 1024;
inline constexpr int32_t WRITER_BYTES = 32;  // carry, stream header or trailer

struct CompressSlot {
    QxStream record;     // private record the slot's state is initialised on
    EncoderState *enc;   // the slot's block arrays and coding tables
    int32_t stage;       // SLOT_*, under the lock
    uint64_t bitLength;  // SLOT_DONE: bits of the coded block at enc->outputArea
};

// One block in stream order, from its end until its bytes are joined.
struct BlockTicket {
    int32_t slot;         // slot holding the coded block; -1: an empty block
    int32_t blockNumber;  // as QX9_qxCompress numbers it
    bool last;            // the stream trailer follows it
};

// Bytes ready for the caller; a slot's piece frees the slot once delivered.
struct OutputPiece {
    const uint8_t *bytes;
    uint64_t length;
    int32_t slot;  // -1: the writer's bytes
};

struct CompressEngine {
    StateHeader header;
    int32_t phase;             // PHASE_* of the compress call
    uint32_t expectedInAvail;  // flush/finish: input still to be taken
    int32_t pump;              // PUMP_TAKE_IN: `front` is open; PUMP_COPY_OUT: between blocks
    int32_t front;             // the slot taking input

    // The front end's fields that outlive a block; copied from the front
    // slot after it took input and into the next slot when it opens.
    uint32_t heldRunByte;
    int32_t heldRunLength;
    int32_t blockNumber;
    uint32_t streamCRC;  // combined CRC of the blocks ended so far

    int32_t blockSize, verboseLevel, sortEffort;  // for the slots made later
    int32_t threads;      // workers wanted
    int32_t slotLimit;    // slots planned: 1, or threads + 2
    int32_t slotCount;    // slots made
    int32_t workerCount;  // workers running
    bool workersTried;    // slots and workers have been asked for

    CompressSlot *slots;  // [slotLimit]
    BlockTicket *tickets;  // ring of ticketCapacity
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
// Makes the remaining slots and starts the workers, as many as can be had.
void startWorkers(CompressEngine *m, const QxStream *strm);
// Codes the slot's block into a bit string from bit 0 (any thread).
void encodeSlot(CompressSlot &slot);
// Hands a filled slot to the workers, or codes it here when none runs.
void dispatchSlot(CompressEngine *m, int32_t i);
// Stops and joins the workers; the slots they held are dropped.
void stopWorkers(CompressEngine *m);
int32_t slotStage(CompressEngine *m, int32_t i);
void setSlotStage(CompressEngine *m, int32_t i, int32_t stage);
// Waits until the worker has coded slot i.
void waitForSlot(CompressEngine *m, int32_t i);

// ---- joining and delivery (compress_output.cpp) ------------------------
void pushTicket(CompressEngine *m, BlockTicket t);
// Whether bytes are still owed to the caller (blocks or pieces).
bool outputOwed(const CompressEngine *m);
// Delivers what is ready, joining coded blocks in stream order; may wait
// for up to `waits` blocks still on the workers.  Returns whether any byte
// was stored for the caller.
bool deliverOwed(CompressEngine *m, QxStream *strm, int32_t waits);
inline constexpr int32_t WAIT_ALL = 1 << 30;

}  // namespace qx::mt

#endif
