// block_find.cpp - QX9_qxMtFindBlocks: the blocks and stream trailers that
// start in a bit range of a piece of a compressed file, so that several
// processes can each search their own piece and one of them chain the
// results.
//
// Every signature in the range is a candidate.  A block candidate is run
// through the single-threaded parser (the entropy stage only: the inverse
// transform and the CRC check are left to whoever decodes the block), which
// gives its end, its CRC field and its length; a candidate the parser
// rejects, or whose bits run past the piece, is dropped.  A chance
// signature inside a block's data may still parse as a block; it is never
// reached by a chain that starts at a stream header, since a block ends
// exactly where the next one starts.  A trailer candidate is reported with
// the 32-bit field that follows its signature.
#include "parallel/block_search.h"
#include "parallel/mt_internal.h"
#include "decompress/decompress_internal.h"

namespace qx::mt {
namespace {

struct MarkList {
    QxBlockMark *marks;
    uint64_t capacity;
    uint64_t count;

    void add(const QxBlockMark &m) {
        if (count < capacity) marks[count] = m;
        count += 1;
    }
};

// Bits [bit, bit + 32) of data, most significant first; the caller checks
// that they lie in the data.
uint32_t field32(const uint8_t *data, uint64_t bit) {
    uint64_t v = 0;
    for (int i = 0; i < 5; ++i) v = (v << 8) | data[bit / 8 + static_cast<uint64_t>(i)];
    return static_cast<uint32_t>(v >> (8 - bit % 8));
}

// Parses the block whose signature starts at `bit`: true with its end and
// fields when the parser reaches the block's end within the data.
bool parseBlock(DecoderState *d, QxStream &io, const uint8_t *data, uint64_t length, uint64_t bit,
                QxBlockMark &mark) {
    d->decodeState = DEC_BLOCK_START;
    d->failedStatus = 0;
    uint64_t pos = bit / 8;
    const int32_t used = static_cast<int32_t>(bit % 8);
    d->inputBits = 0;
    d->inputBitCount = 0;
    if (used != 0) {
        d->inputBits = data[pos];
        d->inputBitCount = 8 - used;
        pos += 1;
    }
    while (d->decodeState != DEC_OUTPUT) {
        if (pos == length) return false;
        const uint64_t piece = length - pos < (1u << 30) ? length - pos : (1u << 30);
        io.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data + pos));
        io.inAvail = static_cast<unsigned>(piece);
        const int32_t r = decodeStep(d);
        pos += piece - io.inAvail;
        if (r != QX_OK) return false;
    }
    mark.startBit = bit;
    mark.endBit = pos * 8 - static_cast<uint64_t>(d->inputBitCount);
    mark.crc = d->expectedBlockCRC;
    mark.length = static_cast<unsigned>(d->blockLength);
    mark.kind = QX_MARK_BLOCK;
    return true;
}

int32_t findMarks(const uint8_t *data, uint64_t length, uint64_t firstBit, uint64_t lastBit, MarkList &list) {
    // A signature needs six bytes from its first byte on (seven when it is
    // not byte-aligned), a trailer ten or eleven, a block more.
    if (length < 7 || firstBit >= lastBit) return QX_OK;
    const uint64_t scanEnd = (lastBit + 7) / 8 < length - 6 ? (lastBit + 7) / 8 : length - 6;
    QxStream io{};
    int32_t st = QX9_qxDecompressInit(&io, 0, 0);
    if (st != QX_OK) return st;
    auto *d = static_cast<DecoderState *>(io.internal);
    d->blockSize = 9;  // the largest blocks: the level of the stream is not known here
    st = allocateBlockVectors(d);
    uint64_t at = firstBit;
    while (st == QX_OK && at / 8 < scanEnd) {
        SignatureHit hit{};
        const uint64_t byte = at / 8;
        if (!findSignature(data + byte, static_cast<size_t>(scanEnd - byte), static_cast<unsigned>(at % 8), hit)) {
            break;
        }
        const uint64_t bit = byte * 8 + hit.bit;
        if (bit >= lastBit) break;
        at = bit + 1;
        if (hit.kind == SignatureKind::End) {
            if (bit + 80 <= length * 8) list.add({bit, bit + 80, field32(data, bit + 48), 0, QX_MARK_TRAILER});
            continue;
        }
        QxBlockMark mark{};
        if (parseBlock(d, io, data, length, bit, mark)) list.add(mark);
    }
    QX9_qxDecompressEnd(&io);
    return st;
}

}  // namespace
}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtFindBlocks(const char *data, unsigned long long length,
                                            unsigned long long firstBit, unsigned long long lastBit,
                                            QxBlockMark *marks, unsigned long long capacity,
                                            unsigned long long *count) {
    if ((data == nullptr && length > 0) || (marks == nullptr && capacity > 0) || count == nullptr) {
        return QX_PARAM_ERROR;
    }
    qx::mt::MarkList list{marks, capacity, 0};
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    const int32_t st = qx::mt::findMarks(reinterpret_cast<const uint8_t *>(data), length, firstBit,
                                         lastBit < bits ? lastBit : bits, list);
    *count = list.count;
    if (st != QX_OK) return st;
    return list.count > capacity ? QX_OUTBUFF_FULL : QX_OK;
}
