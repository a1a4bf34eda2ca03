// compress_engine.cpp - the parallel streaming compression calls: init, the
// compress call and end, and the pump that feeds the block slots.
//
// The caller's thread cuts the input into blocks exactly as QX9_qxCompress
// does, with the single-threaded front end's own run-length stage and block
// boundaries (takeInput, closeRun, startBlock) run on the front slot, and
// it answers each call through the same phase machine (runCompressAction),
// so statuses and phase rules are those of QX9_qxCompress.  The pump
// differs in what it waits for: a block that ends goes to a worker, and the
// next block opens in any free slot at once, so a RUN call takes input as
// long as a slot is free and returns with coded bytes still to come.  A
// slot is free again as soon as its block is coded (the bytes wait in the
// block's ticket), so the pump waits for a worker when every slot is being
// coded; for the head block only when nothing else can free a slot (and
// the caller has room for its bytes), or when it would otherwise move
// nothing while bytes are owed.  A flush or finish waits until everything
// owed has been delivered, or the caller's buffer is full.
//
// Hard cases:
// - A block that reaches capacity keeps its pending run for the next block
//   (held in the record between the two slots); a flush or finish closes
//   it.  Only such a full block, which always has a successor, starts the
//   workers, so a single-block input codes on the caller's thread.
// - As with QX9_qxCompress, the next block opens only once a flush's or
//   finish's output has all been delivered, so a flush that has to wait
//   for output space does not end a second, empty block.
// - The input fields of the caller's record are handed to the front slot's
//   private record around each takeInput, totals included.
#include "parallel/compress_engine.h"

#include "core/crc_internal.h"

#include <cstring>

namespace qx::mt {
namespace {

size_t alignUp(size_t n) { return (n + 15) & ~size_t{15}; }

bool heldRunEmpty(const CompressEngine *m) { return runCarryEmpty(m->held); }

void holdFrontEnd(CompressEngine *m, const EncoderState *e) { m->held = runCarryOf(e); }

// takeInput on the front slot, with the caller's input fields and the
// phase of this stream.
bool takeFrontInput(CompressEngine *m, QxStream *strm) {
    CompressSlot &f = m->slots[m->front];
    QxStream &r = f.record;
    EncoderState *e = f.enc;
    r.inPtr = strm->inPtr;
    r.inAvail = strm->inAvail;
    r.inTotalLo = strm->inTotalLo;
    r.inTotalHi = strm->inTotalHi;
    const bool took = takeInputInPhase(e, m->phase, m->expectedInAvail);
    strm->inPtr = r.inPtr;
    strm->inAvail = r.inAvail;
    strm->inTotalLo = r.inTotalLo;
    strm->inTotalHi = r.inTotalHi;
    holdFrontEnd(m, e);
    return took;
}

// Extreme mode: copies the front block's bytes, if any, behind the others
// of the slot's group.
void appendToGroup(CompressSlot &slot) {
    const BlockView block = blockView(slot.enc);
    if (block.length == 0) return;
    std::memcpy(slot.groupBytes + slot.groupLength, block.bytes, static_cast<size_t>(block.length));
    slot.groupLength += block.length;
    slot.groupEnds[slot.groupBlocks++] = slot.groupLength;
}

// Extreme mode, the front block is full: while the slot's group has room
// for a block after it, the block joins the group and the slot opens the
// next default block at once (the pending run carries over, as from one
// slot to the next).  Returns whether it did; else the block ends the
// group.
bool growGroup(CompressEngine *m) {
    CompressSlot &slot = m->slots[m->front];
    if (slot.groupBlocks + 1 >= GROUP_BLOCKS || slot.groupFirst <= SINGLE_BLOCKS) return false;
    appendToGroup(slot);
    startBlock(slot.enc);
    holdFrontEnd(m, slot.enc);
    return true;
}

// Ends the front block (in extreme mode its group): a ticket in stream
// order, and for a non-empty block the slot handed on for coding.  The
// block's CRC is taken on the worker and folded into the stream's when the
// block is joined.
void endBlock(CompressEngine *m, QxStream *strm, bool last, bool full) {
    const int32_t i = m->front;
    EncoderState *e = m->slots[i].enc;
    holdFrontEnd(m, e);
    BlockTicket t{};
    t.slot = -1;
    t.blockNumber = m->held.blockNumber;
    t.last = last;
    if (m->extreme) appendToGroup(m->slots[i]);
    if (m->extreme ? m->slots[i].groupLength > 0 : blockView(e).length > 0) {
        if (m->verboseLevel >= 2 && !m->extreme) {
            // The block's diagnostic line shows the combined CRC so far,
            // so it is summed here, in stream order, and not on a worker.
            foldBlockCRCNow(e, m->streamCRC);
            t.crcFolded = true;
        }
        if (full && !m->workersTried && m->threads > 1) startWorkers(m, strm);
        t.slot = i;
        dispatchSlot(m, i, pushTicket(m, t));
    } else {
        setSlotStage(m, i, SLOT_FREE);
        pushTicket(m, t);
    }
}

int32_t freeSlot(CompressEngine *m) {
    for (int32_t i = 0; i < m->slotCount; ++i) {
        if (slotStage(m, i) == SLOT_FREE) return i;
    }
    return -1;
}

// Makes room for the next block: a free slot, and a free ticket for when it
// ends.  Delivers what is ready; waits for a worker while one is coding and
// only tickets are free; waits for the head block while bytes can be
// delivered.  Returns the slot, or -1 when only delivering could make room
// and the caller's buffer is full.
int32_t roomForBlock(CompressEngine *m, QxStream *strm, bool &moved) {
    for (;;) {
        if (deliverOwed(m, strm, 0)) moved = true;
        const bool ticketFree = m->ticketCount < m->ticketCapacity;
        if (ticketFree) {
            const int32_t i = freeSlot(m);
            if (i >= 0) return i;
            waitForFreeSlot(m);
            if (freeSlot(m) >= 0) continue;
        }
        // Only delivered bytes make room now.
        if (strm->outAvail == 0) return -1;
        if (deliverOwed(m, strm, 1)) moved = true;
    }
}

void openBlock(CompressEngine *m, int32_t i) {
    CompressSlot &slot = m->slots[i];
    openBlockAfter(slot.enc, m->held);
    slot.groupLength = 0;
    slot.groupBlocks = 0;
    slot.groupFirst = runCarryOf(slot.enc).blockNumber;
    setSlotStage(m, i, SLOT_FILLING);
    m->front = i;
    m->pump = PUMP_TAKE_IN;
}

bool pumpCompression(CompressEngine *m) {
    QxStream *strm = m->header.owner;
    bool moved = false;
    for (;;) {
        if (m->pump == PUMP_COPY_OUT) {
            if (deliverOwed(m, strm, 0)) moved = true;
            // Every byte of this flush or finish is in ended blocks.
            const bool closing = m->phase != PHASE_ACCEPTING && m->expectedInAvail == 0 && heldRunEmpty(m);
            if (closing) {
                if (strm->outAvail > 0 && deliverOwed(m, strm, WAIT_ALL)) moved = true;
                if (outputOwed(m)) break;         // the caller's buffer is full
                if (m->phase == PHASE_IN_FINISH) break;  // the stream is complete
            }
            const int32_t i = roomForBlock(m, strm, moved);
            if (i < 0) break;
            openBlock(m, i);
            if (closing) break;  // the flush is complete
        }
        if (takeFrontInput(m, strm)) moved = true;
        const EncoderState *e = m->slots[m->front].enc;
        if (m->phase != PHASE_ACCEPTING && m->expectedInAvail == 0) {
            closeRun(m->slots[m->front].enc);
            endBlock(m, strm, m->phase == PHASE_IN_FINISH, false);
            m->pump = PUMP_COPY_OUT;
        } else if (blockFull(e)) {
            if (m->extreme && growGroup(m)) continue;
            endBlock(m, strm, false, true);  // the pending run carries over
            m->pump = PUMP_COPY_OUT;
        } else if (strm->inAvail == 0) {
            break;
        }
    }
    if (!moved && strm->outAvail > 0 && outputOwed(m)) moved = deliverOwed(m, strm, 1);
    return moved;
}

bool workDone(const CompressEngine *m) {
    return m->expectedInAvail == 0 && heldRunEmpty(m) && !outputOwed(m);
}

void releaseEngine(QxStream *strm, CompressEngine *m) {
    for (int32_t i = 0; i < m->slotCount; ++i) dropSlot(m->slots[i]);
    for (int32_t k = 0; k < m->ticketCapacity; ++k) {
        if (m->ticketBytes[k] != nullptr) hookFree(strm, m->ticketBytes[k]);
    }
    m->lock.destroy();
    m->workReady.destroy();
    m->blockDone.destroy();
    hookFree(strm, m->writer);
    m->header.kind = StateKind::Released;
    hookFree(strm, m);
}

}  // namespace
}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtCompressInitEx(QxStream *strm, int blockSize, int verboseLevel,
                                                int sortEffort, int threads, int flags) {
    using namespace qx;
    using namespace qx::mt;
    if (strm == nullptr) return QX_PARAM_ERROR;
    if (!validBlockSize(blockSize)) return QX_PARAM_ERROR;
    if (!validSortEffort(sortEffort)) return QX_PARAM_ERROR;
    if (threads < 0) return QX_PARAM_ERROR;
    if ((static_cast<unsigned>(flags) & ~static_cast<unsigned>(QX_MT_EXTREME)) != 0) return QX_PARAM_ERROR;
    int32_t workers = QX9_qxMtThreadCount(threads);
    if (workers > THREADS_MAX) workers = THREADS_MAX;
    installDefaultHooks(strm);

    const int32_t slotLimit = workers == 1 ? 1 : workers + 2;
    const int32_t ticketCapacity = 2 * slotLimit + 2;
    const size_t slotsAt = alignUp(sizeof(CompressEngine));
    const size_t ticketsAt = alignUp(slotsAt + sizeof(CompressSlot) * slotLimit);
    const size_t ticketBytesAt = alignUp(ticketsAt + sizeof(BlockTicket) * ticketCapacity);
    const size_t queueAt = alignUp(ticketBytesAt + sizeof(uint8_t *) * ticketCapacity);
    const size_t workersAt = alignUp(queueAt + sizeof(int32_t) * slotLimit);
    const size_t bytes = workersAt + sizeof(Thread) * workers;

    auto *m = static_cast<CompressEngine *>(hookAlloc(strm, static_cast<int32_t>(bytes)));
    if (m == nullptr) return QX_MEM_ERROR;
    std::memset(static_cast<void *>(m), 0, bytes);
    auto *base = reinterpret_cast<uint8_t *>(m);
    m->slots = reinterpret_cast<CompressSlot *>(base + slotsAt);
    m->tickets = reinterpret_cast<BlockTicket *>(base + ticketsAt);
    m->ticketBytes = reinterpret_cast<uint8_t **>(base + ticketBytesAt);
    m->workQueue = reinterpret_cast<int32_t *>(base + queueAt);
    m->workers = reinterpret_cast<Thread *>(base + workersAt);
    m->blockSize = blockSize;
    m->verboseLevel = verboseLevel;
    m->sortEffort = sortEffort;
    m->extreme = (flags & QX_MT_EXTREME) != 0;
    m->threads = workers;
    m->slotLimit = slotLimit;
    m->ticketCapacity = ticketCapacity;

    m->writer = static_cast<EncoderState *>(hookAlloc(strm, static_cast<int32_t>(sizeof(EncoderState))));
    if (m->writer == nullptr) {
        hookFree(strm, m);
        return QX_MEM_ERROR;
    }
    if (!makeSlot(m, strm, 0)) {
        hookFree(strm, m->writer);
        hookFree(strm, m);
        return QX_MEM_ERROR;
    }
    m->slotCount = 1;

    initStreamWriter(m->writer, m->writerBytes, blockSize, verboseLevel);

    m->lock.init();
    m->workReady.init();
    m->blockDone.init();
    m->header.owner = strm;
    m->header.kind = StateKind::ParallelCompress;
    m->phase = PHASE_ACCEPTING;
    m->front = 0;
    m->slots[0].stage = SLOT_FILLING;
    m->pump = PUMP_TAKE_IN;
    holdFrontEnd(m, m->slots[0].enc);

    strm->internal = m;
    strm->inTotalLo = 0;
    strm->inTotalHi = 0;
    strm->outTotalLo = 0;
    strm->outTotalHi = 0;
    return QX_OK;
}

extern "C" QX_MT_API int QX9_qxMtCompressInit(QxStream *strm, int blockSize, int verboseLevel,
                                              int sortEffort, int threads) {
    return QX9_qxMtCompressInitEx(strm, blockSize, verboseLevel, sortEffort, threads, 0);
}

extern "C" QX_MT_API int QX9_qxMtCompress(QxStream *strm, int action) {
    using namespace qx;
    using namespace qx::mt;
    auto *m = stateOfKind<CompressEngine>(strm, StateKind::ParallelCompress);
    if (m == nullptr) return QX_PARAM_ERROR;
    return runCompressAction(
        m->phase, m->expectedInAvail, strm, action, [m] { return pumpCompression(m); },
        [m] { return workDone(m); });
}

extern "C" QX_MT_API int QX9_qxMtCompressEnd(QxStream *strm) {
    using namespace qx;
    using namespace qx::mt;
    auto *m = stateOfKind<CompressEngine>(strm, StateKind::ParallelCompress);
    if (m == nullptr) return QX_PARAM_ERROR;
    stopWorkers(m);
    releaseEngine(strm, m);
    strm->internal = nullptr;
    return QX_OK;
}
