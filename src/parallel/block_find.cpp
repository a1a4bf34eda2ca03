// block_find.cpp - QX9_qxMtFindBlocks: the blocks and stream trailers that
// start in a bit range of a piece of a compressed file, so that several
// processes can each search their own piece and one of them chain the
// results.
//
// Every signature in the range is a candidate.  A block candidate's fields
// and tables are read by the single-threaded parser, and its codes walked
// without decoding them into bytes (the move-to-front stage, the inverse
// transform and the CRC check are left to whoever decodes the block),
// which gives its end, its CRC field and its length; a candidate the parser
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

// Bits [bit, bit + 32) of data[0, length), most significant first; the
// caller checks that they lie in the data (the fifth byte is read only
// when the field is not byte-aligned).
// Bits of data read from any bit position, most significant first; past
// the end the bits read as zeros and `overrun` says so.
struct BitReader {
    const uint8_t *data;
    uint64_t length;
    uint64_t pos;  // bit

    uint32_t peek(int32_t n) const {  // n <= 24
        const uint64_t byte = pos / 8;
        uint32_t v = 0;
        if (byte + 4 <= length) {
            v = static_cast<uint32_t>(data[byte]) << 24 | static_cast<uint32_t>(data[byte + 1]) << 16 |
                static_cast<uint32_t>(data[byte + 2]) << 8 | data[byte + 3];
        } else {
            for (uint64_t i = 0; i < 4; ++i) v = v << 8 | (byte + i < length ? data[byte + i] : 0u);
        }
        return static_cast<uint32_t>((static_cast<uint64_t>(v) << (pos % 8) & 0xFFFFFFFFu) >> (32 - n));
    }
    bool overrun() const { return pos > length * 8; }
};

// The symbols of a block, from the parser's state at a code (the tables,
// the group and the run read so far): only the codes are walked, nothing
// is stored, so the block's end and length come at a fraction of the cost
// of its decoding.  The checks are the parser's.  False when the walk
// fails or runs past the data.
bool walkSymbols(const DecoderState *d, BitReader &in, uint32_t &blockLength) {
    int32_t state = d->decodeState;
    bool inRun = state == DEC_RUN_CODE || state == DEC_RUN_CODE_BIT;
    int32_t len = d->partialCodeLength;
    int32_t code = d->partialCode;
    bool partial = (state & 1) != 0;  // the _BIT states: one more bit is due
    int32_t groupIndex = d->groupIndex, groupRemaining = d->groupRemaining;
    int32_t t = d->groupTable;
    int32_t runTotal = d->runTotal, runWeight = d->runWeight;
    int64_t length = d->blockLength;
    const int64_t capacity = d->vectorCapacity;
    const int32_t eob = d->endOfBlockSymbol;
    for (;;) {
        int32_t sym;
        if (!partial && len <= FAST_LOOKUP_BITS && !d->referencePathsOnly) {
            const uint16_t e = d->fastLookup[t][in.peek(FAST_LOOKUP_BITS)];
            if (e == FAST_LOOKUP_REJECT) return false;
            if (e != 0 && e != FAST_LOOKUP_STOP) {
                in.pos += e & 31u;
                sym = e >> 5;
                goto dispatch;
            }
            // 0: no code of 10 bits or fewer matches.  FAST_LOOKUP_STOP:
            // the end-of-block code, which the table leaves to the limit
            // walk from the table's shortest length.
            if (e == 0) len = FAST_LOOKUP_BITS + 1;
            code = static_cast<int32_t>(in.peek(len));
            in.pos += static_cast<uint64_t>(len);
        } else if (partial) {
            code = 2 * code + static_cast<int32_t>(in.peek(1));
            in.pos += 1;
        } else {
            code = static_cast<int32_t>(in.peek(len));
            in.pos += static_cast<uint64_t>(len);
        }
        for (;;) {
            if (len > READ_CODE_LENGTH_MAX) return false;
            if (code <= d->decodeLimit[t][len]) break;
            code = 2 * code + static_cast<int32_t>(in.peek(1));
            in.pos += 1;
            len += 1;
        }
        {
            const int32_t rank = code - d->decodeBase[t][len];
            if (rank < 0 || rank >= MAX_ALPHABET) return false;
            sym = d->decodeSymbol[t][rank];
        }
    dispatch:
        if (in.overrun()) return false;
        partial = false;
        if (inRun && sym > RUN2) {
            runTotal += 1;
            if (runTotal > capacity - length) return false;
            length += runTotal;
        }
        if (sym == eob) {
            if (d->primaryIndex < 0 || d->primaryIndex >= length) return false;
            blockLength = static_cast<uint32_t>(length);
            return true;
        }
        if (sym <= RUN2) {
            if (!inRun) {
                runTotal = -1;
                runWeight = 1;
            }
            if (runWeight >= RUN_WEIGHT_LIMIT) return false;
            runTotal += sym == RUN1 ? runWeight : 2 * runWeight;
            runWeight *= 2;
            inRun = true;
        } else {
            if (length >= capacity) return false;
            length += 1;
            inRun = false;
        }
        if (groupRemaining == 0) {
            groupIndex += 1;
            if (groupIndex >= d->selectorCount) return false;
            groupRemaining = GROUP_LENGTH;
            t = d->groupSelectors[groupIndex];
        }
        groupRemaining -= 1;
        len = d->minCodeLength[t];
    }
}

bool inSymbols(int32_t state) { return state >= DEC_FIRST_CODE && state <= DEC_NEXT_CODE_BIT; }

// The block whose signature starts at `bit`: true with its end and fields
// when it parses within the data.  The parser reads its fields and tables,
// one input byte per call so that it stops within a byte of its first
// code; walkSymbols goes on from there.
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
    while (d->decodeState != DEC_OUTPUT && !inSymbols(d->decodeState)) {
        if (pos == length) return false;
        io.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data + pos));
        io.inAvail = 1;
        const int32_t r = decodeStep(d);
        pos += 1 - io.inAvail;
        if (r != QX_OK) return false;
    }
    mark.startBit = bit;
    mark.crc = d->expectedBlockCRC;
    mark.kind = QX_MARK_BLOCK;
    BitReader in{data, length, pos * 8 - static_cast<uint64_t>(d->inputBitCount)};
    if (d->decodeState == DEC_OUTPUT) {  // a block of a few codes: the parser read it all
        mark.endBit = in.pos;
        mark.length = static_cast<unsigned>(d->blockLength);
        return true;
    }
    uint32_t blockLength = 0;
    if (!walkSymbols(d, in, blockLength)) return false;
    mark.endBit = in.pos;
    mark.length = blockLength;
    return true;
}

int32_t findMarks(const uint8_t *data, uint64_t length, uint64_t firstBit, uint64_t lastBit, MarkList &list) {
    // A signature needs six bytes from its first byte on (seven when it is
    // not byte-aligned), a trailer ten or eleven, a block more.
    if (length < 7 || firstBit >= lastBit) return QX_OK;
    QxStream io{};
    int32_t st = QX9_qxDecompressInit(&io, 0, 0);
    if (st != QX_OK) return st;
    auto *d = static_cast<DecoderState *>(io.internal);
    d->blockSize = 9;  // the largest blocks: the level of the stream is not known here
    st = allocateBlockVectors(d);
    if (st == QX_OK) {
        forEachSignature(data, length, firstBit, lastBit, [&](uint64_t bit, SignatureKind kind) {
            if (kind == SignatureKind::End) {
                if (bit + 80 <= length * 8) list.add({bit, bit + 80, field32(data, length, bit + 48), 0, QX_MARK_TRAILER});
                return true;
            }
            QxBlockMark mark{};
            if (parseBlock(d, io, data, length, bit, mark)) list.add(mark);
            return true;
        });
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
