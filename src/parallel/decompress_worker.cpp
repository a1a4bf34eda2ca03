// decompress_worker.cpp - what a worker does with a slot: run the
// single-threaded parser from the candidate's first bit over the ring's
// bytes, then the output stage into the slot's buffer, and check the CRC.
//
// The ring is fed to the parser in pieces (it is resumable at any byte):
// a piece never crosses the ring's end, and between pieces the worker
// publishes how far it has read, which lets the caller's thread reuse the
// ring below that, and looks for a cancel.  When the published bytes run
// out inside the block the slot is left Incomplete with the parser's state
// kept, and resumes where it stopped once more input is published.
//
// The slot's verdict is only advice: a block that fails here is decoded
// again at the chain by the single-threaded loop, which gives the status.
#include "parallel/decompress_engine.h"

namespace qx::mt {
namespace {

// Ring bytes handed to the parser at a time.
constexpr uint64_t kPiece = 256 * 1024;

}  // namespace

uint64_t positionDecoder(const Engine &e, DecoderState *d, uint64_t bit, int32_t level) {
    const uint64_t byte = bit / 8;
    const int32_t used = static_cast<int32_t>(bit % 8);
    if (used == 0) {
        positionParser(d, level, 0, 0);
        return byte;
    }
    positionParser(d, level, used, e.ring[ringIndex(e, byte)]);
    return byte + 1;
}

void runSlot(Engine &e, Slot &s) {
    DecoderState *d = s.dec;
    uint64_t taken = 0;  // bytes of the last piece, not yet added to readPos
    for (;;) {
        uint64_t avail;
        {
            LockHold lock(e.mutex);
            s.readPos += taken;
            taken = 0;
            if (s.cancel || e.shutdown) {
                s.state = SlotState::Cancelled;
                notifySettled(e, s);
                return;
            }
            avail = e.published - s.readPos;
            if (!blockParsed(d) && avail == 0) {
                s.state = SlotState::Incomplete;
                notifySettled(e, s);
                return;
            }
        }
        if (blockParsed(d)) break;
        const size_t at = ringIndex(e, s.readPos);
        uint64_t piece = avail < kPiece ? avail : kPiece;
        if (piece > e.cap - at) piece = e.cap - at;
        s.io.inPtr = reinterpret_cast<char *>(e.ring + at);
        s.io.inAvail = static_cast<unsigned>(piece);
        const int32_t r = decodeStep(d);
        taken = piece - s.io.inAvail;
        if (r != QX_OK) {
            LockHold lock(e.mutex);
            s.readPos += taken;
            s.state = SlotState::Failed;
            notifySettled(e, s);
            return;
        }
    }

    s.endBit = s.readPos * 8 - static_cast<uint64_t>(heldBitCount(d));
    s.io.outPtr = reinterpret_cast<char *>(s.out);
    s.io.outAvail = s.outCap;
    const bool corrupt = e.lowMemory ? outputBlockLowMemory(d) : outputBlockFast(d);
    s.outLen = s.outCap - s.io.outAvail;
    s.delivered = 0;
    SlotState verdict = SlotState::Overflow;
    if (corrupt) {
        verdict = SlotState::Failed;
    } else if (blockComplete(d)) {
        verdict = finishBlockCRC(d) ? SlotState::Done : SlotState::Failed;
    }
    LockHold lock(e.mutex);
    s.state = verdict;
    notifySettled(e, s);
}

void workerLoop(void *arg) {
    Engine *e = static_cast<Engine *>(arg);
    LockHold lock(e->mutex);
    for (;;) {
        Slot *next = nullptr;
        while (!e->shutdown) {
            for (int32_t i = 0; i < e->slotCount; ++i) {
                Slot &s = e->slots[i];
                if (s.state == SlotState::Queued && (next == nullptr || s.startBit < next->startBit)) next = &s;
            }
            if (next != nullptr) break;
            e->workReady.wait(e->mutex);
        }
        if (e->shutdown) return;
        next->state = SlotState::Running;
        e->mutex.release();
        runSlot(*e, *next);
        e->mutex.acquire();
    }
}

}  // namespace qx::mt
