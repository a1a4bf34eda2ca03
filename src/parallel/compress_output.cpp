// compress_output.cpp - joins the coded blocks of a parallel compression
// stream in stream order and delivers the bytes to the caller.
//
// Blocks end in stream order and each leaves a ticket.  Only the head
// ticket is joined, and only once every byte joined before it has been
// delivered: its block's CRC is folded into the stream's, its string is
// shifted behind the carry bits, its whole bytes become the next piece,
// and the bits that do not fill a byte become the carry.  Empty blocks, the stream header in front of an empty
// first block and the trailer are written by the writer state, a
// compression state without block memory, through writeBlock itself: its
// bit writer starts from the carry, so the single-threaded writer's rules
// for header, trailer, combined CRC and padding apply unchanged.
//
// Hard cases:
// - The last block: its piece, then the writer's trailer piece, which ends
//   on a byte boundary and leaves no carry.
// - A piece larger than the caller's space: delivery resumes in the next
//   call; the ticket (and a slot holding the bytes) stays taken until its
//   last byte has gone out.
#include "parallel/compress_engine.h"

#include "core/crc_internal.h"

#include <cstring>

namespace qx::mt {
namespace {

void pushPiece(CompressEngine *m, const uint8_t *bytes, uint64_t length, int32_t slot, bool popsTicket) {
    m->pieces[m->pieceCount] = OutputPiece{bytes, length, slot, popsTicket};
    m->pieceCount += 1;
}

void popTicket(CompressEngine *m) {
    m->ticketHead = (m->ticketHead + 1) % m->ticketCapacity;
    m->ticketCount -= 1;
}

// Runs writeBlock on the writer state for an empty block (the header when
// it is block 1) and, when `last`, the trailer, behind the carry bits.
void writeFromWriter(CompressEngine *m, int32_t blockNumber, bool last) {
    const CodedBlock c = writeEmptyBlockAfter(m->writer, blockNumber, last, m->streamCRC, m->carry.byte, m->carry.bits);
    if (last) {  // flushed and padded: the stream ends here
        m->carry = BitCarry{0, 0};
        pushPiece(m, c.bytes, static_cast<uint64_t>(c.bits / 8), -1, false);
        return;
    }
    pushPiece(m, c.bytes, splitCarry(c.bytes, static_cast<uint64_t>(c.bits), m->carry), -1, false);
}

// Turns the head ticket into pieces.  False when its block is still on a
// worker and no more waiting is allowed.  A coded block's ticket stays at
// the head until its piece is out, since the piece is the ticket's buffer.
bool joinHead(CompressEngine *m, int32_t &waits) {
    const int32_t k = m->ticketHead;
    const BlockTicket &t = m->tickets[k];
    if (t.slot >= 0) {
        if (!ticketCoded(m, k)) {
            if (waits <= 0) return false;
            waits -= 1;
            waitForTicket(m, k);
        }
        if (!t.crcFolded) m->streamCRC = foldedBlockCRCs(m->streamCRC, t.blockCRC, t.crcCount);
        // A string left in the slot lies in the slot's own memory.
        auto *bytes = t.inSlot ? const_cast<uint8_t *>(codedBlockOf(m->slots[t.slot].enc).bytes) : t.bytes;
        pushPiece(m, bytes, joinBits(bytes, t.bitLength, m->carry), t.inSlot ? t.slot : -1, true);
        if (t.last) writeFromWriter(m, 0, true);  // 0: the header went out with block 1
    } else {
        writeFromWriter(m, t.blockNumber, t.last);
        popTicket(m);
    }
    return true;
}

// Copies pieces to the caller's buffer; a slot is freed, and a coded
// block's ticket popped, with the piece's last byte.
bool deliverPieces(CompressEngine *m, QxStream *strm) {
    bool moved = false;
    while (m->pieceCount > 0) {
        const OutputPiece &p = m->pieces[0];
        const uint64_t owed = p.length - m->pieceCursor;
        const uint32_t n = owed < strm->outAvail ? static_cast<uint32_t>(owed) : strm->outAvail;
        if (n > 0) {
            std::memcpy(strm->outPtr, p.bytes + m->pieceCursor, n);
            strm->outPtr += n;
            strm->outAvail -= n;
            addToTotal(strm->outTotalLo, strm->outTotalHi, n);
            m->pieceCursor += n;
            moved = true;
        }
        if (m->pieceCursor < p.length) break;  // the caller's buffer is full
        if (p.slot >= 0) setSlotStage(m, p.slot, SLOT_FREE);
        if (p.popsTicket) popTicket(m);
        m->pieces[0] = m->pieces[1];
        m->pieceCount -= 1;
        m->pieceCursor = 0;
    }
    return moved;
}

}  // namespace

int32_t pushTicket(CompressEngine *m, BlockTicket t) {
    const int32_t k = (m->ticketHead + m->ticketCount) % m->ticketCapacity;
    t.bytes = m->ticketBytes[k];
    m->tickets[k] = t;
    m->ticketCount += 1;
    return k;
}

bool outputOwed(const CompressEngine *m) { return m->pieceCount > 0 || m->ticketCount > 0; }

bool deliverOwed(CompressEngine *m, QxStream *strm, int32_t waits) {
    bool moved = false;
    for (;;) {
        if (deliverPieces(m, strm)) moved = true;
        if (m->pieceCount > 0 || m->ticketCount == 0) return moved;
        if (!joinHead(m, waits)) return moved;
    }
}

}  // namespace qx::mt
