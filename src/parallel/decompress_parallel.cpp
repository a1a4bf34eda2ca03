// decompress_parallel.cpp - the caller's side of parallel decompression:
// QX9_qxMtDecompressInit, QX9_qxMtDecompress, QX9_qxMtDecompressGetUnused
// and QX9_qxMtDecompressEnd.
//
// A work call loops: take caller input into the ring, search it for block
// signatures and queue the candidates in free slots, then settle the chain
// position.  The slot that starts exactly at the chain is delivered once a
// worker has decoded it without fault; its end is the next chain position.
// Everything else is decided by the single-threaded work loop run on `seq`
// from the chain: a slot that failed, no slot at the chain (the trailer, a
// damaged signature), a block longer than the ring, and input that ends
// inside a block (QX_UNEXPECTED_EOF with FINISH, after what that loop
// delivered).  So the bytes and the status are the single-threaded
// decoder's: the slots only ever deliver blocks that decoded, ended and
// matched their CRC, which that decoder would deliver the same way.
//
// Until a second block signature turns up while the first block is being
// decoded, and always with one thread, `seq` decodes every block on the
// caller's thread straight from the caller's buffer, which the search scans
// ahead: then the slots, the ring and the workers are set up, as far as
// memory and the system allow (a refusal leaves fewer slots, down to none:
// the caller's thread decodes the rest).
// A candidate goes to a slot once its bytes are in (the next signature has
// been seen, or no more can come), and a block too short to be worth a
// hand-over is left to `seq`.  On a data error the engine keeps the
// single-threaded decoder's input count at it (seq's, or the failing slot's
// parser's, which took the same bytes), for QX9_qxMtDecompressErrorOffset.
//
// A stream header is read here, a byte at a time, from the ring where the
// bytes are there already (read ahead, after an earlier stream), otherwise
// straight from the caller's buffer, four bytes at most, since the level
// digit sizes every buffer.  Bytes taken into the ring after the trailer
// are handed back by GetUnused, or, with concatenated streams, kept for
// the next stream together with the slots that hold its blocks.
#include "parallel/decompress_engine.h"

#include "core/crc_internal.h"
#include "core/diag.h"
#include "parallel/big_pages.h"
#include "parallel/compress_engine.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

namespace qx::mt {
namespace {

constexpr uint32_t kHeaderBytes = 4;
// A trailer: the end signature and the combined CRC.
constexpr uint64_t kTrailerBits = 48 + 32;
// Blocks with fewer compressed bits than this are decoded on the caller's
// thread: handing them to a worker costs more than decoding them.
constexpr uint64_t kTinyBlockBits = 1024 * 8;

bool countsAsFailure(int32_t status) {
    return status == QX_DATA_ERROR || status == QX_DATA_ERROR_MAGIC || status == QX_MEM_ERROR;
}

int32_t fail(Engine &e, int32_t status) {
    if (countsAsFailure(status)) e.failedStatus = status;
    return status;
}

void takeFromCaller(QxStream *c, uint32_t n) {
    c->inPtr += n;
    c->inAvail -= n;
    addToTotal(c->inTotalLo, c->inTotalHi, n);
}

void giveToCaller(QxStream *c, uint32_t n) {
    c->outPtr += n;
    c->outAvail -= n;
    addToTotal(c->outTotalLo, c->outTotalHi, n);
}

uint64_t seqBit(const Engine &e) { return e.seqReadPos * 8 - static_cast<uint64_t>(heldBitCount(e.seq)); }

// The lowest ring byte a reader may still take: the chain's byte (in
// sequential mode the byte of seq's next bit, where the chain goes on
// after its block), and every unsettled slot's next byte.  Mutex held.
uint64_t liveStartLocked(const Engine &e) {
    uint64_t live = e.sequential ? seqBit(e) / 8 : e.chainBit / 8;
    for (int32_t i = 0; i < e.slotCount; ++i) {
        const Slot &s = e.slots[i];
        if (s.state == SlotState::Queued || s.state == SlotState::Running || s.state == SlotState::Incomplete) {
            live = std::min(live, s.readPos);
        }
    }
    return live;
}

bool cancelledRunningLocked(const Engine &e) {
    for (int32_t i = 0; i < e.slotCount; ++i) {
        if (e.slots[i].state == SlotState::Running && e.slots[i].cancel) return true;
    }
    return false;
}

// Wakes one idle worker for one slot queued, all of them for more.
void wakeWorkers(Engine &e, int32_t queued) {
    if (queued == 1) {
        e.workReady.signal();
    } else if (queued > 1) {
        e.workReady.broadcast();
    }
}

// Copies caller input into the free part of the ring and publishes it.
uint32_t takeInput(Engine &e, QxStream *c) {
    if (c->inAvail == 0) return 0;
    uint64_t room;
    {
        LockHold lock(e.mutex);
        room = e.cap - (e.writeEnd - liveStartLocked(e));
        if (room == 0) {
            // Dropped slots still read old bytes; they stop at their next piece.
            e.awaitAny = true;
            while (cancelledRunningLocked(e)) e.slotSettled.wait(e.mutex);
            e.awaitAny = false;
            room = e.cap - (e.writeEnd - liveStartLocked(e));
        }
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(room, c->inAvail));
    if (n == 0) return 0;
    const uint8_t *src = reinterpret_cast<const uint8_t *>(c->inPtr);
    uint64_t pos = e.writeEnd;
    for (uint32_t left = n; left > 0;) {
        const size_t at = ringIndex(e, pos);
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(left, e.cap - at));
        std::memcpy(e.ring + at, src, chunk);
        if (at < 8) std::memcpy(e.ring + e.cap + at, src, std::min<size_t>(chunk, 8 - at));
        pos += chunk;
        src += chunk;
        left -= chunk;
    }
    e.writeEnd += n;
    takeFromCaller(c, n);
    int32_t requeued = 0;
    {
        LockHold lock(e.mutex);
        e.published = e.writeEnd;
        for (int32_t i = 0; i < e.slotCount; ++i) {
            if (e.slots[i].state == SlotState::Incomplete) {
                e.slots[i].state = SlotState::Queued;
                requeued += 1;
            }
        }
    }
    wakeWorkers(e, requeued);
    return n;
}

// The lowest bit the search may still look at: ring bytes below it may be
// overwritten; before there is a ring, the caller's buffer starts at
// writeEnd.
uint64_t searchFloor(const Engine &e) {
    if (!e.parallelReady) return std::max(e.chainBit, e.writeEnd * 8);
    return e.sequential ? std::max(e.chainBit, seqBit(e)) : e.chainBit;
}

// The bytes to scan from stream offset j0 on, with seven readable past
// each: in the ring (up to its end, the mirror covering the rest) or in
// the caller's buffer.  False when fewer than seven are there.
bool scanSource(const Engine &e, uint64_t j0, const uint8_t *&p, uint64_t &count) {
    if (!e.parallelReady) {
        if (j0 < e.writeEnd || j0 + 7 > e.directEnd) return false;
        p = e.directIn + (j0 - e.writeEnd);
        count = e.directEnd - 6 - j0;
        return true;
    }
    if (e.writeEnd < 7 || j0 + 7 > e.writeEnd) return false;
    const size_t at = ringIndex(e, j0);
    p = e.ring + at;
    count = std::min<uint64_t>(e.writeEnd - 6 - j0, e.cap - at);
    return true;
}

// The next block or end signature at or after `cursor` in the bytes the
// source holds: true with its bit and kind, `cursor` then just past its
// first bit; false when the bytes run out, `cursor` then at their end.
// The block search and the end scan each keep a cursor of their own.
bool nextSignature(Engine &e, uint64_t &cursor, uint64_t &bit, SignatureKind &kind) {
    for (;;) {
        const uint64_t j0 = cursor / 8;
        const uint8_t *p;
        uint64_t count;
        if (!scanSource(e, j0, p, count)) return false;
        SignatureHit hit;
        if (!findSignature(p, static_cast<size_t>(count), static_cast<unsigned>(cursor % 8), hit)) {
            cursor = (j0 + count) * 8;
            continue;
        }
        bit = j0 * 8 + hit.bit;
        kind = hit.kind;
        cursor = bit + 1;
        return true;
    }
}

// Whether four bytes at stream offset j are a stream header; its level
// goes to `level`.  False also while they are not all in.
bool headerAt(Engine &e, uint64_t j, int32_t &level) {
    const uint8_t *p;
    uint64_t count;
    if (!scanSource(e, j, p, count)) return false;
    if (p[0] != STREAM_SIGNATURE[0] || p[1] != STREAM_SIGNATURE[1] || p[2] != STREAM_SIGNATURE[2]) return false;
    if (p[3] < LEVEL_DIGIT_BASE + 1u || p[3] > LEVEL_DIGIT_BASE + 9u) return false;
    level = p[3] - LEVEL_DIGIT_BASE;
    return true;
}

// With concatenated streams: when a stream header follows the trailer of
// the end signature held (at the next byte boundary), the search goes on
// after it, in a stream of its level.  The end is remembered for the end
// scan, which may then skip nothing of what the search saw.  A chance end
// signature inside a block followed by what looks like a header only sends
// the search astray: the chain checks every slot's start and level.
bool crossTrailer(Engine &e) {
    const uint64_t header = (e.endBit + kTrailerBits + 7) / 8;
    int32_t level;
    if (!headerAt(e, header, level)) return false;
    if (!e.endFound || e.endFoundBit < searchFloor(e)) {
        e.endFound = true;
        e.endFoundBit = e.endBit;
    }
    e.endAhead = false;
    e.searchLevel = level;
    e.searchBit = (header + kHeaderBytes) * 8;
    return true;
}

// The next signature, of either kind, at or after searchBit whose seven
// bytes are in the ring; the search does not go past an end signature
// until the chain has, or, with concatenated streams, until the next
// stream's header is there to go on with.
bool searchHit(Engine &e, uint64_t &bit, SignatureKind &kind) {
    // An end signature is passed once the chain is past it: seq reading the
    // trailer is not.
    if (e.endAhead) {
        if (e.endBit >= e.chainBit && !(e.concatenated && crossTrailer(e))) return false;
        e.endAhead = false;
    }
    const uint64_t floor = searchFloor(e);
    if (e.searchBit < floor) e.searchBit = floor;
    if (!nextSignature(e, e.searchBit, bit, kind)) return false;
    if (kind == SignatureKind::End) {
        e.endAhead = true;
        e.endBit = bit;
    }
    return true;
}

// Fills the look-ahead: a block signature, then the signature after it.
void refill(Engine &e) {
    uint64_t bit;
    SignatureKind kind;
    if (!e.havePending) {
        if (!searchHit(e, bit, kind) || kind == SignatureKind::End) return;
        e.havePending = true;
        e.pendingBit = bit;
        e.pendingLevel = e.searchLevel;
    }
    if (!e.haveFollow && searchHit(e, bit, kind)) {
        e.haveFollow = true;
        e.followBit = bit;
        e.followLevel = e.searchLevel;
        e.followIsBlock = kind == SignatureKind::Block;
    }
}

// The pending candidate is used or dropped; the one after it, if a block
// signature, takes its place.
void advance(Engine &e) {
    e.havePending = e.haveFollow && e.followIsBlock;
    e.pendingBit = e.followBit;
    e.pendingLevel = e.followLevel;
    e.haveFollow = false;
}

// Whether an end signature lies ahead of the chain in the ring: then the
// input so far may hold the rest of the stream, and a RUN call works on
// until it knows.
bool endInRing(Engine &e) {
    const uint64_t floor = searchFloor(e);
    if (e.endFound && e.endFoundBit >= floor) return true;
    // The block search stops at an end signature; below where it has got
    // to, with none held, there is none ahead of the chain, and those bytes
    // need no second scan.  Not with concatenated streams, where the search
    // goes past ends.
    if (e.endAhead && e.endBit >= floor) return true;
    e.endFound = false;
    if (e.endScanBit < floor) e.endScanBit = floor;
    if (!e.endAhead && !e.concatenated && e.endScanBit < e.searchBit) e.endScanBit = e.searchBit;
    uint64_t bit;
    SignatureKind kind;
    while (nextSignature(e, e.endScanBit, bit, kind)) {
        if (kind == SignatureKind::End) {
            e.endFound = true;
            e.endFoundBit = bit;
            return true;
        }
    }
    return false;
}

uint64_t ringRoom(Engine &e) {
    LockHold lock(e.mutex);
    return e.cap - (e.writeEnd - liveStartLocked(e));
}

// Moves the ring's live bytes into a new ring of `cap` bytes.  Only while
// no worker runs: the workers read the ring without the lock.
bool growRing(Engine &e, QxStream *c, uint64_t cap) {
    if (cap + 8 > INT32_MAX) return false;
    uint8_t *ring = static_cast<uint8_t *>(hookAlloc(c, static_cast<int32_t>(cap + 8)));
    if (ring == nullptr) return false;
    uint64_t live;
    {
        LockHold lock(e.mutex);
        live = liveStartLocked(e);
    }
    for (uint64_t pos = live; e.ring != nullptr && pos < e.writeEnd;) {
        const size_t from = ringIndex(e, pos);
        const size_t to = static_cast<size_t>(pos % cap);
        const uint64_t n = std::min({e.writeEnd - pos, e.cap - from, cap - to});
        std::memcpy(ring + to, e.ring + from, static_cast<size_t>(n));
        pos += n;
    }
    std::memcpy(ring + cap, ring, 8);
    hookFree(c, e.ring);
    e.ring = ring;
    e.cap = cap;
    return true;
}

// The records of the slots and threads and the full ring, the first time
// there is parallel work.  With less memory, fewer slots; with none to
// spare, no parallel work at all.
bool setUpParallel(Engine &e, QxStream *c) {
    const uint64_t slotBytes = static_cast<uint64_t>(e.slotLimit) * sizeof(Slot);
    const uint64_t threadBytes = static_cast<uint64_t>(e.threads) * sizeof(Thread);
    e.slots = static_cast<Slot *>(hookAlloc(c, static_cast<int32_t>(slotBytes)));
    e.workers = static_cast<Thread *>(hookAlloc(c, static_cast<int32_t>(threadBytes)));
    if (e.slots != nullptr && e.workers != nullptr) {
        std::memset(static_cast<void *>(e.slots), 0, slotBytes);
        e.slotCount = e.slotLimit;
        e.slotLevel = e.level;
        const uint64_t capacity = static_cast<uint64_t>(BLOCK_UNIT) * static_cast<uint64_t>(e.level);
        for (int32_t n = e.slotLimit; n >= 2; n /= 2) {
            if (growRing(e, c, static_cast<uint64_t>(n + 2) * (capacity + capacity / 8))) {
                e.slotLimit = n;
                return true;
            }
        }
    }
    hookFree(c, e.slots);
    hookFree(c, e.workers);
    e.slots = nullptr;
    e.workers = nullptr;
    e.slotCount = 0;
    e.slotLimit = 0;
    return false;
}

// From the caller's buffer to the ring, which gets the caller's bytes from
// writeEnd on.  When seq is between blocks, the block at the chain goes to
// a slot like the others (so the caller's thread goes on feeding the
// workers): the byte seq has begun, whose unread bits start the block, is
// the last one its bit reader took and goes in front.  Otherwise seq goes
// on inside its block, reading the ring from writeEnd, and nothing below
// that is looked at.  The search starts again on the ring's copy of the
// same bytes.
void switchToRing(Engine &e) {
    e.parallelReady = true;
    e.seqReadPos = e.writeEnd;
    e.published = e.writeEnd;
    e.havePending = e.haveFollow = e.endAhead = e.endFound = false;
    e.searchLevel = e.level;
    const DecoderState *d = e.seq;
    const bool atChain = betweenBlocks(d) && seqBit(e) == e.chainBit && heldBitCount(d) < 8;
    // The bytes whose bits seq still holds came from the caller's buffer,
    // not the ring.  They go into the ring below writeEnd, so that a decoder
    // positioned there later (the next block may start inside the last of
    // them, also while seq is still writing out the block before it) reads
    // the bytes seq read.  Each whole byte is in inputBits: the last one in
    // its low eight bits.
    for (int32_t k = 0; k * 8 < heldBitCount(d); ++k) {
        const size_t at = ringIndex(e, e.writeEnd - 1 - static_cast<uint64_t>(k));
        e.ring[at] = static_cast<uint8_t>(heldBits(d) >> (8 * k));
        if (at < 8) e.ring[e.cap + at] = e.ring[at];
    }
    e.sequential = !atChain;
    e.searchBit = e.endScanBit = atChain ? e.chainBit : e.writeEnd * 8;
}

// A slot's decoder and buffers, sized by the level digit.
int32_t setUpSlot(Engine &e, QxStream *c, Slot &s) {
    const uint64_t capacity = static_cast<uint64_t>(BLOCK_UNIT) * static_cast<uint64_t>(e.slotLevel);
    // Room for a block's bytes unless it holds long runs.
    const uint32_t outCap = static_cast<uint32_t>(e.lowMemory ? capacity : capacity + capacity / 4);
    s.io.allocFunc = bigPageAllocHook(c);
    s.io.freeFunc = c->freeFunc;
    s.io.allocContext = c->allocContext;
    int32_t r = QX9_qxDecompressInit(&s.io, 0, e.lowMemory);
    if (r != QX_OK) return r;
    s.dec = static_cast<DecoderState *>(s.io.internal);
    r = takeBlockVectors(s.dec, e.slotLevel);
    if (r != QX_OK) return r;
    s.out = static_cast<uint8_t *>(hookAlloc(c, static_cast<int32_t>(outCap)));
    if (s.out == nullptr) return QX_MEM_ERROR;
    s.outCap = outCap;
    return QX_OK;
}

// A slot that holds no candidate, set up now if need be; null when every
// usable slot is busy or memory for another is refused.
Slot *takeFreeSlot(Engine &e, QxStream *c) {
    for (int32_t i = 0; i < e.slotsReady; ++i) {
        if (!e.slots[i].busy) return &e.slots[i];
    }
    if (e.slotsReady >= e.slotLimit) return nullptr;
    Slot &s = e.slots[e.slotsReady];
    if (setUpSlot(e, c, s) != QX_OK) {
        // What was had stays with the slot and goes at End.
        e.slotLimit = e.slotsReady;
        return nullptr;
    }
    e.slotsReady += 1;
    return &s;
}

// Starts the workers the first time a slot is queued.  A thread the
// system refuses is done without; with none, the caller's thread decodes
// every block and the slots are not used again.
void startWorkers(Engine &e) {
    e.workersStarted = true;
    while (e.workerCount < e.threads && startThread(&e.workers[e.workerCount], workerLoop, &e)) {
        e.workerCount += 1;
    }
    if (e.workerCount > 0) return;
    LockHold lock(e.mutex);
    for (int32_t i = 0; i < e.slotsReady; ++i) {
        e.slots[i].state = SlotState::Free;
        e.slots[i].busy = false;
    }
    e.slotLimit = 0;
}

// Gives candidates whose bytes are in to free slots.  `lastInput`: no more
// input will come.  `headNow`: the candidate at the chain goes with the
// bytes it has (a call that brought no input works on what there is).
void dispatch(Engine &e, QxStream *c, bool lastInput, bool headNow = false) {
    int32_t queued = 0;
    while (e.slotLimit > 0) {
        refill(e);
        if (!e.havePending) break;
        const uint64_t bit = e.pendingBit;
        // The caller's thread decodes the block at the chain itself until
        // there are workers, and every block too short to hand over.
        const bool before = !e.parallelReady ? bit <= e.chainBit || bit < e.writeEnd * 8
                            : e.sequential   ? bit <= e.chainBit || bit < seqBit(e)
                                             : bit < e.chainBit;
        const bool tiny = e.haveFollow && e.followBit - bit < kTinyBlockBits;
        // Slots are sized by the level they were set up for.
        const bool tooLarge = e.pendingLevel > (e.parallelReady ? e.slotLevel : e.level);
        if (before || tiny || tooLarge) {
            advance(e);
            continue;
        }
        if (!e.parallelReady) {
            // Parallel work once the candidate is known to be worth a slot.
            if (!e.haveFollow && e.searchBit < bit + kTinyBlockBits && !lastInput) break;
            if (setUpParallel(e, c)) switchToRing(e);
            return;
        }
        const bool goesNow = lastInput || (headNow && bit == e.chainBit);
        if (!e.haveFollow && !goesNow && ringRoom(e) > 0) break;  // its bytes are still coming
        Slot *s = takeFreeSlot(e, c);
        if (s == nullptr) break;
        advance(e);
        s->busy = true;
        s->cancel = false;
        s->startBit = bit;
        s->level = e.pendingLevel;
        s->readPos = positionDecoder(e, s->dec, bit, e.pendingLevel);
        LockHold lock(e.mutex);
        s->state = SlotState::Queued;
        queued += 1;
    }
    if (queued > 0 && !e.workersStarted) startWorkers(e);
    if (e.workerCount > 0) wakeWorkers(e, queued);
}

// Drops the slots that start before `bit`: no block can start there any
// more.  Running ones are told to stop and freed once they have.
void releaseSlotsBefore(Engine &e, uint64_t bit) {
    LockHold lock(e.mutex);
    for (int32_t i = 0; i < e.slotCount; ++i) {
        Slot &s = e.slots[i];
        if (!s.busy || s.startBit >= bit) continue;
        if (s.state == SlotState::Running) {
            s.cancel = true;
        } else {
            s.state = SlotState::Free;
            s.busy = false;
        }
    }
}

void freeSlot(Engine &e, Slot &s) {
    LockHold lock(e.mutex);
    s.state = SlotState::Free;
    s.busy = false;
}

Slot *headSlot(Engine &e) {
    for (int32_t i = 0; i < e.slotCount; ++i) {
        if (e.slots[i].busy && e.slots[i].startBit == e.chainBit) return &e.slots[i];
    }
    return nullptr;
}

SlotState stateOf(Engine &e, const Slot &s) {
    LockHold lock(e.mutex);
    return s.state;
}

// Makes a queued slot Running on the caller's thread; false when a worker
// has it already (or it is not queued).
bool takeQueued(Engine &e, Slot &s) {
    LockHold lock(e.mutex);
    if (s.state != SlotState::Queued) return false;
    s.state = SlotState::Running;
    return true;
}

void enterSequential(Engine &e) {
    if (Slot *h = headSlot(e)) {
        if (stateOf(e, *h) == SlotState::Running) {
            releaseSlotsBefore(e, e.chainBit + 1);
        } else {
            freeSlot(e, *h);
        }
    }
    e.seqReadPos = positionDecoder(e, e.seq, e.chainBit, e.level);
    setStreamProgress(e.seq, e.streamCRC, e.blocks);
    e.sequential = true;
}

// The single-threaded work loop on the ring's bytes from seqReadPos, into
// the caller's buffer.
int32_t runSequential(Engine &e, QxStream *c) {
    for (;;) {
        const size_t at = ringIndex(e, e.seqReadPos);
        const uint64_t piece = std::min<uint64_t>(e.writeEnd - e.seqReadPos, e.cap - at);
        e.seqIo.inPtr = reinterpret_cast<char *>(e.ring + at);
        e.seqIo.inAvail = static_cast<unsigned>(piece);
        e.seqIo.outPtr = c->outPtr;
        e.seqIo.outAvail = c->outAvail;
        const int32_t r = runDecoder(e.seq, true);
        e.seqReadPos += piece - e.seqIo.inAvail;
        giveToCaller(c, c->outAvail - e.seqIo.outAvail);
        if (r != QX_OK) return r;
        if (c->outAvail == 0 || e.seqReadPos == e.writeEnd) return QX_OK;
    }
}

// The line the single-threaded decoder prints for a block, for one that a
// worker decoded.
void reportBlock(const Engine &e, const DecoderState *d) {
    diagPrintf(e.verboseLevel, 2, "\n    [%d: huff+mtf rt+rld", e.blocks + 1);
    diagPrintf(e.verboseLevel, 3, " {0x%08x, 0x%08x}", storedBlockCRC(d), blockCRC(d));
    diagPrintf(e.verboseLevel, 2, "]");
}

void blockDelivered(Engine &e, uint64_t startBit, uint64_t endBit, uint32_t crc) {
    e.streamCRC = combineBlockCRC(e.streamCRC, crc);
    e.blocks += 1;
    e.chainBit = endBit;
    if (e.sink != nullptr) {
        QxBlockSpan span{startBit, endBit, crc, e.level, 0};
        e.sink(e.sinkContext, span);
    }
}

// Gives the head slot's bytes to the caller: 1 when the whole block is
// delivered, 0 when the caller's space ran out first, or an error.
int32_t deliverHead(Engine &e, Slot &s, QxStream *c) {
    if (s.delivered < s.outLen) {
        const uint32_t n = std::min(s.outLen - s.delivered, c->outAvail);
        std::memcpy(c->outPtr, s.out + s.delivered, n);
        giveToCaller(c, n);
        s.delivered += n;
        if (s.delivered < s.outLen) return 0;
    }
    DecoderState *d = s.dec;
    if (s.state == SlotState::Overflow) {
        // The rest of a block that expands beyond the slot's buffer is
        // written here, straight into the caller's space.
        s.io.outPtr = c->outPtr;
        s.io.outAvail = c->outAvail;
        const bool corrupt = e.lowMemory ? outputBlockLowMemory(d) : outputBlockFast(d);
        giveToCaller(c, c->outAvail - s.io.outAvail);
        if (corrupt) return QX_DATA_ERROR;
        if (!blockComplete(d)) return 0;
        const bool match = finishBlockCRC(d);
        reportBlock(e, d);
        if (!match) return QX_DATA_ERROR;
    } else {
        reportBlock(e, d);
    }
    return 1;
}

int32_t completeStream(Engine &e) {
    if (e.concatenated) {
        // The slots ahead hold blocks of the streams that follow, and the
        // bytes taken past this one's end are the next one's: all stay.
        e.unused = nullptr;
        e.unusedCount = static_cast<uint32_t>(e.writeEnd - e.seqReadPos);
        e.chainBit = e.seqReadPos * 8;
        e.phase = kComplete;
        return QX_STREAM_COMPLETE;
    }
    {
        LockHold lock(e.mutex);
        for (int32_t i = 0; i < e.slotCount; ++i) e.slots[i].cancel = true;
        e.awaitAny = true;
        for (int32_t i = 0; i < e.slotCount; ++i) {
            while (e.slots[i].state == SlotState::Running) e.slotSettled.wait(e.mutex);
        }
        e.awaitAny = false;
        for (int32_t i = 0; i < e.slotCount; ++i) {
            e.slots[i].state = SlotState::Free;
            e.slots[i].busy = false;
        }
    }
    const uint64_t count = e.writeEnd - e.seqReadPos;
    if (count == 0) {
        e.unused = "";  // never null, even with nothing to give back
        e.unusedCount = 0;
        e.phase = kComplete;
        return QX_STREAM_COMPLETE;
    }
    size_t at = ringIndex(e, e.seqReadPos);
    if (at + count > e.cap) {
        std::rotate(e.ring, e.ring + at, e.ring + e.cap);
        at = 0;
    }
    e.unused = reinterpret_cast<const char *>(e.ring + at);
    e.unusedCount = static_cast<uint32_t>(count);
    e.phase = kComplete;
    return QX_STREAM_COMPLETE;
}

// The next stream, after a stream's end, with concatenated streams: its
// header starts at the byte after the trailer.  The slots and the search
// stay where they are.
void beginNextStream(Engine &e) {
    e.streamStart = e.seqReadPos;
    e.headerTaken = 0;
    e.level = 0;
    e.blocks = 0;
    e.streamCRC = 0;
    e.unused = nullptr;
    e.unusedCount = 0;
    e.phase = kHeader;
}

// The stream header at streamStart, a byte at a time as the single-threaded
// decoder reads it (its input count at a bad byte is the byte's number),
// from the ring where the bytes were read ahead, else from the caller's
// buffer (through the ring when there is one).  Then seq starts the
// stream's blocks; its vectors grow if the level needs more.
int32_t readHeader(Engine &e, QxStream *c) {
    while (e.headerTaken < kHeaderBytes) {
        const uint64_t pos = e.streamStart + e.headerTaken;
        uint8_t b;
        if (pos < e.writeEnd) {
            b = e.ring[ringIndex(e, pos)];
        } else if (e.parallelReady) {
            if (takeInput(e, c) == 0) return QX_OK;
            continue;
        } else {
            if (c->inAvail == 0) return QX_OK;
            b = static_cast<uint8_t>(*c->inPtr);
            takeFromCaller(c, 1);
            e.writeEnd += 1;
        }
        e.headerTaken += 1;
        e.seqReadPos = pos + 1;
        const bool good = e.headerTaken < kHeaderBytes
                              ? b == STREAM_SIGNATURE[e.headerTaken - 1]
                              : b >= LEVEL_DIGIT_BASE + 1u && b <= LEVEL_DIGIT_BASE + 9u;
        if (!good) {
            e.errorOffset = e.headerTaken;
            return QX_DATA_ERROR_MAGIC;
        }
        if (e.headerTaken == kHeaderBytes) e.level = b - LEVEL_DIGIT_BASE;
    }
    if (e.level > e.seqLevel) {
        releaseBlockVectors(e.seq);
        if (takeBlockVectors(e.seq, e.level) != QX_OK) return QX_MEM_ERROR;
        e.seqLevel = e.level;
    }
    beginStream(e.seq, e.level);
    e.chainBit = (e.streamStart + kHeaderBytes) * 8;
    if (e.searchBit < e.chainBit) {
        e.searchBit = e.chainBit;
        e.searchLevel = e.level;
    }
    e.sequential = false;
    e.phase = kBlocks;
    return QX_OK;
}

// What a step of the sequential decoder that ended no block means for the
// work call: the stream's end or an error ends it, as does a full output
// or, unless the step moved on and input is left, the end of the input.
// Empty when the loop goes on.
std::optional<int32_t> sequentialStepEnd(Engine &e, QxStream *c, int32_t r, bool progressed, bool final) {
    if (r == QX_STREAM_COMPLETE) return completeStream(e);
    if (r != QX_OK) {
        e.errorOffset = e.seqReadPos - e.streamStart;
        return fail(e, r);
    }
    if (c->outAvail == 0) return QX_OK;
    if (c->inAvail > 0 && progressed) return std::nullopt;
    return final ? QX_UNEXPECTED_EOF : QX_OK;
}

}  // namespace

int32_t engineDecompress(Engine &e, QxStream *c, int32_t action) {
    if (e.failedStatus != 0) return e.failedStatus;
    if (e.phase == kComplete) {
        if (!e.concatenated) return QX_SEQUENCE_ERROR;
        beginNextStream(e);
    }
    const bool final = action == QX_ACTION_FINISH;
    if (e.phase == kHeader) {
        const int32_t r = readHeader(e, c);
        if (r != QX_OK) return fail(e, r);
        if (e.phase == kHeader) return final && c->inAvail == 0 ? QX_UNEXPECTED_EOF : QX_OK;
    }
    bool tookAny = false;  // this call has taken input
    for (;;) {
        if (!e.parallelReady) {
            // No ring yet: seq on the caller's bytes, the search ahead of it.
            e.directIn = reinterpret_cast<const uint8_t *>(c->inPtr);
            e.directEnd = e.writeEnd + c->inAvail;
            dispatch(e, c, final);
            if (e.parallelReady) continue;
            const uint64_t startBit = e.chainBit;
            e.seqIo.inPtr = c->inPtr;
            e.seqIo.inAvail = c->inAvail;
            e.seqIo.outPtr = c->outPtr;
            e.seqIo.outAvail = c->outAvail;
            const int32_t r = runDecoder(e.seq, true);
            const uint32_t used = c->inAvail - e.seqIo.inAvail;
            takeFromCaller(c, used);
            e.writeEnd += used;
            e.seqReadPos = e.writeEnd;
            giveToCaller(c, c->outAvail - e.seqIo.outAvail);
            if (r == DEC_BLOCK_DONE) {
                blockDelivered(e, startBit, seqBit(e), blockCRC(e.seq));
                continue;
            }
            if (const std::optional<int32_t> end = sequentialStepEnd(e, c, r, used > 0, final)) return *end;
            continue;
        }
        const uint32_t took = takeInput(e, c);
        tookAny = tookAny || took > 0;
        const bool lastInput = final && c->inAvail == 0;
        dispatch(e, c, lastInput);
        if (e.sequential) {
            releaseSlotsBefore(e, seqBit(e));
            const uint64_t startBit = e.chainBit;
            const int32_t r = runSequential(e, c);
            if (r == DEC_BLOCK_DONE) {
                // seq folded the block's CRC into a copy of streamCRC.
                e.sequential = false;
                blockDelivered(e, startBit, seqBit(e), blockCRC(e.seq));
                continue;
            }
            if (const std::optional<int32_t> end = sequentialStepEnd(e, c, r, true, final)) return *end;
            continue;
        }

        releaseSlotsBefore(e, e.chainBit);
        Slot *h = headSlot(e);
        if (h != nullptr && h->level != e.level) {
            // Found where the search took a chance signature for a trailer.
            enterSequential(e);
            continue;
        }
        if (h == nullptr) {
            // A signature at the chain whose bytes are still coming gets its
            // slot once they are in (when the call brought input; one that
            // brought none works on what it has); while the search has not
            // reached the chain, more input comes first.  Otherwise (no
            // workers, a short block, the trailer, a damaged signature, no
            // free slot) the single-threaded loop decides.
            const bool parallel = e.parallelReady && e.slotLimit > 0;
            const bool waiting = parallel && e.havePending && e.pendingBit == e.chainBit;
            if (parallel && !lastInput && (waiting || e.searchBit <= e.chainBit) && c->inAvail > 0 && took > 0) {
                continue;
            }
            if (waiting && !lastInput && c->inAvail == 0 && tookAny) return QX_OK;
            if (waiting) {
                // A worker parses what there is of it, as seq would here, so
                // that the caller's thread goes on feeding the others.
                dispatch(e, c, lastInput, true);
                if (headSlot(e) != nullptr) continue;
            }
            enterSequential(e);
            continue;
        }
        const SlotState st = stateOf(e, *h);
        if (st == SlotState::Queued || st == SlotState::Running) {
            if (c->inAvail > 0 && ringRoom(e) > 0) continue;
            // While the workers decode, more input can still be searched and
            // queued: a call that brought input is handed back for more
            // instead of waiting on the head block, so that the blocks in
            // flight are bounded by the ring and the slots, not by how much
            // input one call brings.  Not when the input so far may finish
            // the stream (it is finished now), nor for a call that brought
            // none: that one delivers what the input so far gives, as the
            // single-threaded decoder would.
            if (!final && tookAny && c->inAvail == 0 && ringRoom(e) > 0 && !endInRing(e)) return QX_OK;
            // A head block no worker has taken yet is decoded here rather
            // than waited for: on a busy machine the workers may not run
            // for a while, and the caller's thread has nothing else to do.
            if (takeQueued(e, *h)) {
                runSlot(e, *h);
                continue;
            }
            LockHold lock(e.mutex);
            e.awaited = h;
            while (h->state == SlotState::Queued || h->state == SlotState::Running) e.slotSettled.wait(e.mutex);
            e.awaited = nullptr;
            continue;
        }
        if (st == SlotState::Incomplete) {
            if (c->inAvail > 0 && ringRoom(e) > 0) continue;
            if (!lastInput && ringRoom(e) > 0) return QX_OK;
            enterSequential(e);
            continue;
        }
        if (st == SlotState::Done || st == SlotState::Overflow) {
            const int32_t r = deliverHead(e, *h, c);
            if (r < 0) {
                // The slot's parser took what seq would have taken: the
                // block's bytes, read as its bits were needed.
                e.errorOffset = h->readPos - e.streamStart;
                return fail(e, r);
            }
            if (r == 0) return QX_OK;
            blockDelivered(e, h->startBit, h->endBit, blockCRC(h->dec));
            freeSlot(e, *h);
            continue;
        }
        enterSequential(e);  // Failed (or Cancelled, which the head never is)
    }
}

int32_t engineInit(QxStream *stream, int32_t verboseLevel, int32_t lowMemory, int32_t threads,
                   int32_t flags) {
    if (stream == nullptr || !validSwitch(lowMemory) || !validVerbosity(verboseLevel) || threads < 0 ||
        (flags & ~QX_MT_CONCATENATED) != 0) {
        return QX_PARAM_ERROR;
    }
    const int32_t t = std::min(threads == 0 ? processorsAvailable() : threads, THREADS_MAX);
    installDefaultHooks(stream);
    void *mem = hookAlloc(stream, static_cast<int32_t>(sizeof(Engine)));
    if (mem == nullptr) return QX_MEM_ERROR;
    std::memset(mem, 0, sizeof(Engine));
    Engine *e = static_cast<Engine *>(mem);
    e->mutex.init();
    e->workReady.init();
    e->slotSettled.init();
    e->header.owner = stream;
    e->header.kind = StateKind::ParallelDecompress;
    e->threads = t;
    e->lowMemory = lowMemory;
    e->verboseLevel = verboseLevel;
    e->phase = kHeader;
    e->concatenated = (flags & QX_MT_CONCATENATED) != 0;
    // Slots beyond the workers hold decoded blocks until their turn, so a
    // slow block at the chain does not leave the workers idle.
    e->slotLimit = t == 1 ? 0 : 2 * t + 2;
    stream->internal = e;
    stream->inTotalLo = stream->inTotalHi = 0;
    stream->outTotalLo = stream->outTotalHi = 0;

    e->seqIo.allocFunc = stream->allocFunc;
    e->seqIo.freeFunc = stream->freeFunc;
    e->seqIo.allocContext = stream->allocContext;
    const bool ok = QX9_qxDecompressInit(&e->seqIo, verboseLevel, lowMemory) == QX_OK;
    e->seq = ok ? static_cast<DecoderState *>(e->seqIo.internal) : nullptr;
    if (!ok) {
        engineEnd(stream);
        return QX_MEM_ERROR;
    }
    return QX_OK;
}

int32_t engineEnd(QxStream *stream) {
    Engine *e = stateOfKind<Engine>(stream, StateKind::ParallelDecompress);
    if (e == nullptr) return QX_PARAM_ERROR;
    {
        LockHold lock(e->mutex);
        e->shutdown = true;
    }
    e->workReady.broadcast();
    for (int32_t i = 0; i < e->workerCount; ++i) joinThread(&e->workers[i]);
    hookFree(stream, e->workers);
    if (e->slots != nullptr) {
        for (int32_t i = 0; i < e->slotCount; ++i) {
            Slot &s = e->slots[i];
            if (s.io.internal != nullptr) QX9_qxDecompressEnd(&s.io);
            hookFree(stream, s.out);
        }
    }
    hookFree(stream, e->slots);
    if (e->seq != nullptr) QX9_qxDecompressEnd(&e->seqIo);
    hookFree(stream, e->ring);
    e->header.kind = StateKind::Released;
    e->slotSettled.destroy();
    e->workReady.destroy();
    e->mutex.destroy();
    hookFree(stream, e);
    stream->internal = nullptr;
    return QX_OK;
}

}  // namespace qx::mt

using qx::mt::Engine;

extern "C" QX_MT_API int QX9_qxMtDecompressInit(QxStream *stream, int verboseLevel, int lowMemory, int threads) {
    return qx::mt::engineInit(stream, verboseLevel, lowMemory, threads, 0);
}

extern "C" QX_MT_API int QX9_qxMtDecompressInitEx(QxStream *stream, int verboseLevel, int lowMemory, int threads,
                                                  int flags) {
    return qx::mt::engineInit(stream, verboseLevel, lowMemory, threads, flags);
}

extern "C" QX_MT_API int QX9_qxMtDecompress(QxStream *stream, int action) {
    Engine *e = qx::stateOfKind<Engine>(stream, qx::StateKind::ParallelDecompress);
    if (e == nullptr || (action != QX_ACTION_RUN && action != QX_ACTION_FINISH)) return QX_PARAM_ERROR;
    return qx::mt::engineDecompress(*e, stream, action);
}

extern "C" QX_MT_API int QX9_qxMtDecompressGetUnused(QxStream *stream, const char **unused,
                                                     unsigned int *unusedCount) {
    Engine *e = qx::stateOfKind<Engine>(stream, qx::StateKind::ParallelDecompress);
    if (e == nullptr || unused == nullptr || unusedCount == nullptr) return QX_PARAM_ERROR;
    if (e->phase != qx::mt::kComplete) return QX_SEQUENCE_ERROR;
    *unused = e->unused;
    *unusedCount = e->unusedCount;
    return QX_OK;
}

extern "C" QX_MT_API int QX9_qxMtDecompressStreamStart(QxStream *stream, unsigned long long *offset, int *level) {
    Engine *e = qx::stateOfKind<Engine>(stream, qx::StateKind::ParallelDecompress);
    if (e == nullptr || offset == nullptr || level == nullptr) return QX_PARAM_ERROR;
    *offset = e->streamStart;
    *level = e->level;
    return QX_OK;
}

extern "C" QX_MT_API int QX9_qxMtDecompressErrorOffset(QxStream *stream, unsigned long long *offset) {
    Engine *e = qx::stateOfKind<Engine>(stream, qx::StateKind::ParallelDecompress);
    if (e == nullptr || offset == nullptr) return QX_PARAM_ERROR;
    if (e->failedStatus != QX_DATA_ERROR && e->failedStatus != QX_DATA_ERROR_MAGIC) return QX_SEQUENCE_ERROR;
    *offset = e->errorOffset;
    return QX_OK;
}

extern "C" QX_MT_API int QX9_qxMtDecompressEnd(QxStream *stream) { return qx::mt::engineEnd(stream); }
