// compress_workers.cpp - the slots of a parallel compression stream and the
// worker threads that code them.
//
// Each slot is a complete single-threaded compression state, made by
// QX9_qxCompressInit on a private record that carries the stream's hooks,
// so its arrays have the sizes and the coding path (writeBlock: sort,
// move-to-front, Huffman tables, bit writer) is the single-threaded one.  A
// worker codes a block as a block that is not the stream's first, from an
// empty bit writer; it carries the stream header only when it is block 1,
// exactly as the single-threaded writer puts the header in front of it.
//
// Hard cases:
// - Slots and threads beyond the first slot are asked for only once, when
//   the first block fills up.  Whatever cannot be had (memory refused by
//   the hooks, a thread the platform will not start) is done without: with
//   fewer slots or workers, or with none, coding on the caller's thread.
//   The output does not depend on it.
// - A coded block goes into its ticket's buffer and the slot is free at
//   once; a block that codes longer than the buffer (or a ticket whose
//   buffer the hooks refused, or a block coded on the caller's thread)
//   keeps its bytes in the slot, which is freed when they are delivered.
// - Stopping: a worker finishes the block it is coding and leaves the rest
//   of the queue alone; the end call drops whatever was queued.
#include "parallel/compress_engine.h"


#include <cstring>

namespace qx::mt {
namespace {

// Moves a coded block from slot i to its ticket: into the ticket's buffer
// when it fits, so that the slot is free again at once; otherwise the bytes
// stay in the slot until they have been delivered.  The ticket is the
// coding thread's until `coded` is set, under the lock, with the slot's stage.
void finishSlot(CompressEngine *m, int32_t i) {
    CompressSlot &slot = m->slots[i];
    BlockTicket &t = m->tickets[slot.ticket];
    const CodedBlock c = codedBlockOf(slot.enc);
    t.bitLength = static_cast<uint64_t>(c.bits);
    t.blockCRC = c.blockCRC;
    t.crcCount = m->extreme ? slot.pieceCount : 1;
    const uint64_t bytes = (t.bitLength + 7) / 8;
    t.inSlot = t.bytes == nullptr || bytes > static_cast<uint64_t>(ticketBufferBytes(m->blockSize));
    if (!t.inSlot) std::memcpy(t.bytes, c.bytes, bytes);
    LockHold hold(m->lock);
    t.coded = true;
    slot.stage = t.inSlot ? SLOT_DONE : SLOT_FREE;
}

void codeSlot(CompressEngine *m, int32_t i) {
    if (m->extreme) {
        encodeSlotExtreme(m->slots[i], m->blockSize);
    } else {
        encodeSlot(m->slots[i]);
    }
}

void workerMain(void *arg) {
    auto *m = static_cast<CompressEngine *>(arg);
    for (;;) {
        int32_t i;
        {
            LockHold hold(m->lock);
            while (m->queueCount == 0 && !m->stopping) m->workReady.wait(m->lock);
            if (m->stopping) return;
            i = m->workQueue[m->queueHead];
            m->queueHead = (m->queueHead + 1) % m->slotLimit;
            m->queueCount -= 1;
        }
        codeSlot(m, i);
        finishSlot(m, i);
        m->blockDone.broadcast();
    }
}

}  // namespace

void dropSlot(CompressSlot &slot) {
    hookFree(&slot.record, slot.groupBytes);
    hookFree(&slot.record, slot.joinedBits);
    slot.groupBytes = nullptr;
    slot.joinedBits = nullptr;
    QX9_qxCompressEnd(&slot.record);
}

bool makeSlot(CompressEngine *m, const QxStream *strm, int32_t i) {
    CompressSlot &slot = m->slots[i];
    slot.record = QxStream{};
    slot.record.allocFunc = strm->allocFunc;
    slot.record.freeFunc = strm->freeFunc;
    slot.record.allocContext = strm->allocContext;
    if (QX9_qxCompressInit(&slot.record, m->blockSize, m->verboseLevel, m->sortEffort) != QX_OK) {
        return false;
    }
    slot.enc = static_cast<EncoderState *>(slot.record.internal);
    useAsBlockSlot(slot.enc, m->extreme);  // trial blocks would each print a diagnostic line
    slot.groupBytes = nullptr;
    slot.joinedBits = nullptr;
    slot.groupLength = 0;
    slot.groupBlocks = 0;
    slot.groupFirst = runCarryOf(slot.enc).blockNumber;
    slot.pieceCount = 1;
    if (m->extreme) {
        slot.groupBytes =
            static_cast<uint8_t *>(hookAlloc(&slot.record, GROUP_BLOCKS * blockLengthMax(m->blockSize)));
        slot.joinedBits = static_cast<uint8_t *>(hookAlloc(&slot.record, joinedBitsBytes(m->blockSize)));
        if (slot.groupBytes == nullptr || slot.joinedBits == nullptr) {
            dropSlot(slot);
            return false;
        }
    }
    slot.stage = SLOT_FREE;
    slot.ticket = -1;
    return true;
}

void startWorkers(CompressEngine *m, QxStream *strm) {
    m->workersTried = true;
    while (m->slotCount < m->slotLimit && makeSlot(m, strm, m->slotCount)) m->slotCount += 1;
    // One slot is always taking input, so more workers than other slots
    // would have nothing to do.
    const int32_t wanted = m->threads < m->slotCount - 1 ? m->threads : m->slotCount - 1;
    while (m->workerCount < wanted && startThread(&m->workers[m->workerCount], workerMain, m)) {
        m->workerCount += 1;
    }
    if (m->workerCount == 0) return;
    // A ticket without a buffer (the hooks refused it) keeps its block's
    // bytes in the slot.
    for (int32_t k = 0; k < m->ticketCapacity; ++k) {
        m->ticketBytes[k] = static_cast<uint8_t *>(hookAlloc(strm, ticketBufferBytes(m->blockSize)));
    }
}

void encodeSlot(CompressSlot &slot) { encodeBlockToBits(slot.enc); }

void dispatchSlot(CompressEngine *m, int32_t i, int32_t ticket) {
    m->slots[i].ticket = ticket;
    if (m->workerCount == 0) {
        codeSlot(m, i);
        finishSlot(m, i);
        return;
    }
    {
        LockHold hold(m->lock);
        m->slots[i].stage = SLOT_QUEUED;
        m->workQueue[(m->queueHead + m->queueCount) % m->slotLimit] = i;
        m->queueCount += 1;
    }
    m->workReady.signal();
}

void stopWorkers(CompressEngine *m) {
    {
        LockHold hold(m->lock);
        m->stopping = true;
    }
    m->workReady.broadcast();
    for (int32_t i = 0; i < m->workerCount; ++i) joinThread(&m->workers[i]);
    m->workerCount = 0;
}

int32_t slotStage(CompressEngine *m, int32_t i) {
    LockHold hold(m->lock);
    return m->slots[i].stage;
}

void setSlotStage(CompressEngine *m, int32_t i, int32_t stage) {
    LockHold hold(m->lock);
    m->slots[i].stage = stage;
}

bool ticketCoded(CompressEngine *m, int32_t k) {
    LockHold hold(m->lock);
    return m->tickets[k].coded;
}

void waitForTicket(CompressEngine *m, int32_t k) {
    LockHold hold(m->lock);
    while (!m->tickets[k].coded) m->blockDone.wait(m->lock);
}

void waitForFreeSlot(CompressEngine *m) {
    LockHold hold(m->lock);
    for (;;) {
        bool coding = false;
        for (int32_t i = 0; i < m->slotCount; ++i) {
            if (m->slots[i].stage == SLOT_FREE) return;
            if (m->slots[i].stage == SLOT_QUEUED) coding = true;
        }
        if (!coding) return;
        m->blockDone.wait(m->lock);
    }
}

}  // namespace qx::mt
