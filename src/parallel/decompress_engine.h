// decompress_engine.h - the state of a parallel decompression record and
// what its two sides (decompress_parallel.cpp, the caller's thread;
// decompress_worker.cpp, the worker threads) share.
//
// Input goes into a ring of compressed bytes.  The caller's thread
// searches it for block signatures and puts each candidate into a slot:
// a decoder state of the single-threaded decoder, positioned at the
// candidate's first bit.  A worker decodes the slot's block and runs its
// output stage into the slot's output buffer.  The caller's thread keeps
// the chain: the bit where the next block of the stream must start.  The
// slot that starts exactly there is delivered and the chain moves to its
// end; slots behind the chain were chance signatures and are dropped.
//
// Whenever the slot at the chain failed, or there is none, or its block is
// longer than the ring, the caller's thread positions its own decoder
// state (`seq`) at the chain and runs the single-threaded work loop on the
// ring's bytes until the end of that block: the status and the bytes
// delivered are then the single-threaded decoder's by construction.  The
// trailer is always read that way.
//
// With concatenated streams (QX_MT_CONCATENATED) a trailer and the stream
// header after it are one more link of the chain: the search goes on past
// an end signature when a stream header follows its trailer, and candidates
// carry the level of the stream they were found in; the slots of following
// streams stay when a stream ends, and the caller's thread reads the next
// header from the ring.
//
// One mutex guards the slots' `state`, `cancel` and `readPos`, the
// published end of the ring and `shutdown`.  A slot's decoder state and
// output buffer belong to its worker while the slot is Running and to the
// caller's thread otherwise.  Ring bytes are written only in the region no
// slot and no decoder may still read (below every reader's readPos or at
// or above the published end).
#ifndef QXPACK_MT_DECOMPRESS_ENGINE_H
#define QXPACK_MT_DECOMPRESS_ENGINE_H

#include "decompress/decoder_seam.h"
#include "parallel/block_search.h"
#include "parallel/mt_internal.h"
#include "parallel/threads.h"

namespace qx::mt {

enum class SlotState : uint8_t {
    Free,        // holds no candidate
    Queued,      // positioned, waiting for a worker
    Running,     // a worker decodes it
    Incomplete,  // the ring's bytes ran out inside the block
    Done,        // decoded, written out and CRC-checked: `out` holds all of it
    Overflow,    // decoded, but its bytes fill `out` and more are to come
    Failed,      // the decoder or the output stage rejected it
    Cancelled,   // dropped while running
};

struct Slot {
    bool busy;            // caller's thread only: not Free
    SlotState state;
    bool cancel;
    uint64_t startBit;    // absolute bit of the candidate's signature
    int32_t level;        // level of the stream the search found it in
    uint64_t readPos;     // next ring byte (absolute) its decoder takes
    uint64_t endBit;      // Done, Overflow: first bit after the block
    QxStream io;          // the decoder state's record: input and output
    DecoderState *dec;
    uint8_t *out;
    uint32_t outCap;
    uint32_t outLen;      // bytes in `out`
    uint32_t delivered;   // of them, given to the caller
};

// Called on the caller's thread for every block delivered (ListBlocks).
using BlockSink = void (*)(void *context, const QxBlockSpan &span);

struct Engine {
    StateHeader header;
    int32_t threads;
    int32_t lowMemory;
    int32_t verboseLevel;
    int32_t failedStatus;    // sticky error, 0 while none
    uint64_t errorOffset;    // with a data error: the single-threaded decoder's input count at it
    int32_t phase;           // kHeader, kBlocks, kComplete
    int32_t level;           // 1..9 once the header is read
    bool concatenated;       // QX_MT_CONCATENATED: a stream's end goes on into the next
    uint64_t streamStart;    // the current stream's first byte (absolute)
    uint32_t headerTaken;    // bytes of its header read so far
    int32_t seqLevel;        // level seq's block vectors have room for (0: none yet)
    int32_t slotLevel;       // level the slots' vectors and buffers are sized for

    // Decoder for the header, the trailer and every block the slots do
    // not settle; positioned at the chain when `sequential`.
    QxStream seqIo;
    DecoderState *seq;
    bool sequential;
    uint64_t seqReadPos;

    // Ring of compressed bytes [liveStart, writeEnd), absolute offsets
    // from the first stream's first byte; cap + 8 bytes, the first 8 mirrored
    // behind the end so the search reads 7 bytes at any index.
    uint8_t *ring;
    uint64_t cap;
    uint64_t writeEnd;
    uint64_t published;      // under the mutex: what workers may read

    uint64_t chainBit;       // where the next block or the trailer starts
    uint64_t searchBit;      // signatures before it have been looked for
    uint32_t streamCRC;
    int32_t blocks;

    // Slots come when there is parallel work: a second block signature
    // while the caller's thread decodes the first.  Until then (and always
    // with one thread) there is no ring: `seq` decodes straight from the
    // caller's buffer, taking input as QX9_qxDecompress does, and the
    // search looks at that buffer ([directIn, directEnd) are its bytes, in
    // stream offsets from writeEnd).
    Slot *slots;
    int32_t slotCount;       // entries of `slots`
    int32_t slotLimit;       // slots that may be used; 0: all on the caller's thread
    int32_t slotsReady;      // slots [0, slotsReady) have their decoder and buffers
    bool parallelReady;      // slot and thread records and the ring are there
    const uint8_t *directIn;
    uint64_t directEnd;

    // The search's look-ahead: the first block signature not yet given to
    // a slot, and the signature after it, where that block's bytes end.
    // The search stops at an end signature until the chain has passed it
    // (what follows belongs to the next stream, or is not ours).
    bool havePending;
    bool haveFollow;
    bool followIsBlock;
    bool endAhead;
    uint64_t pendingBit;
    uint64_t followBit;
    uint64_t endBit;
    int32_t pendingLevel;    // the stream levels of pendingBit, followBit
    int32_t followLevel;
    int32_t searchLevel;     // level of the stream the search is in
    // A separate scan for end signatures ahead of the chain, so that a RUN
    // call knows whether the input it has finishes the stream.
    uint64_t endScanBit;
    uint64_t endFoundBit;
    bool endFound;

    Mutex mutex;
    CondVar workReady;    // a slot was queued, or shutdown
    CondVar slotSettled;  // a slot left Queued or Running, told only to
                          // the caller's thread waiting for it:
    const Slot *awaited;  // the slot it waits for, or
    bool awaitAny;        // it waits for any
    bool shutdown;
    Thread *workers;         // room for `threads` (null until parallel work)
    int32_t workerCount;     // started
    bool workersStarted;     // tried: at the second candidate

    const char *unused;
    uint32_t unusedCount;

    BlockSink sink;
    void *sinkContext;
};

inline constexpr int32_t kHeader = 0;
inline constexpr int32_t kBlocks = 1;
inline constexpr int32_t kComplete = 2;

// After a slot has settled (mutex held): wakes the caller's thread if it
// waits for that slot; a wake-up for every slot would cost a switch each.
inline void notifySettled(Engine &e, const Slot &s) {
    if (e.awaitAny || e.awaited == &s) e.slotSettled.broadcast();
}

inline size_t ringIndex(const Engine &e, uint64_t abs) { return static_cast<size_t>(abs % e.cap); }

// Positions a decoder state at bit `bit` of a stream of level `level`;
// the bit must lie in the ring: the parser next reads a block or the
// trailer there.  Returns the absolute offset of the next byte it takes.
uint64_t positionDecoder(const Engine &e, DecoderState *d, uint64_t bit, int32_t level);

// Decodes the block of a Running slot (worker threads, or the caller's
// thread when there are none) and settles the slot.
void runSlot(Engine &e, Slot &s);

// The worker threads' loop (arg: the Engine): take the queued slot that
// starts first, until shutdown.
void workerLoop(void *arg);

// The parallel work call, for the record's stream and for ListBlocks.
int32_t engineDecompress(Engine &e, QxStream *caller, int32_t action);
int32_t engineInit(QxStream *stream, int32_t verboseLevel, int32_t lowMemory, int32_t threads,
                   int32_t flags);
int32_t engineEnd(QxStream *stream);

}  // namespace qx::mt

#endif
