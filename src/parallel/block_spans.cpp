// block_spans.cpp - the signature search and the span decoder of
// block_spans.h.
//
// The search lists every signature of the range with the field after it
// and parses nothing.  The decoder places a single-threaded decoder state
// at each span's first bit (through the decoder seam, as the engine's
// workers do), hands it only the bytes up to the span's end, and compares
// where the block really ends with the span: a block longer than its span
// runs out of input, a shorter one ends early, and both are refused.
#include "parallel/block_spans.h"

#include "decompress/decoder_seam.h"
#include "parallel/block_search.h"
#include "parallel/mt_internal.h"

#include <climits>

namespace qx::mt {
namespace {

void findSignatures(const uint8_t *data, uint64_t length, uint64_t firstBit, uint64_t lastBit,
                    QxBlockMark *marks, uint64_t capacity, uint64_t &count) {
    // A signature and its field take 80 bits: at least ten bytes from the
    // signature's first byte, and findSignature reads seven from there.
    if (length < 10) return;
    forEachSignature(data, length, firstBit, lastBit, [&](uint64_t bit, SignatureKind kind) {
        if (bit + 80 > length * 8) return true;
        if (count < capacity) {
            const int markKind = kind == SignatureKind::End ? QX_MARK_TRAILER : QX_MARK_BLOCK;
            marks[count] = QxBlockMark{bit, bit + 80, field32(data, length, bit + 48), 0, markKind};
        }
        count += 1;
        return true;
    });
}

unsigned clampToUnsigned(uint64_t n) { return n < UINT_MAX ? static_cast<unsigned>(n) : UINT_MAX; }

struct DecodeResult {
    uint64_t blocks = 0;
    uint64_t written = 0;
    uint64_t endBit = ~uint64_t{0};
};

// Decodes one span into out; QX_OK when the block is whole, good and ends at
// the span's end.
int32_t decodeSpan(DecoderState *d, QxStream &io, const uint8_t *data, const QxBlockSpan &s, uint8_t *out,
                   uint64_t room, uint64_t &written, uint64_t &endBit) {
    const uint64_t byte = s.startBit / 8;
    const int32_t used = static_cast<int32_t>(s.startBit % 8);
    positionParser(d, s.level, used, used != 0 ? data[byte] : 0);
    setStreamProgress(d, 0, 0);
    uint64_t pos = byte + (used != 0 ? 1 : 0);
    const uint64_t stop = (s.endBit + 7) / 8;
    io.outPtr = reinterpret_cast<char *>(out);
    io.outAvail = clampToUnsigned(room);
    for (;;) {
        io.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data + pos));
        io.inAvail = clampToUnsigned(stop - pos);
        const unsigned offered = io.inAvail;
        const int32_t r = runDecoder(d, true);
        pos += offered - io.inAvail;
        if (r == DEC_BLOCK_DONE) break;
        if (r == QX_MEM_ERROR) return r;
        if (r != QX_OK) return QX_DATA_ERROR;  // a bad block, or a trailer where a block should be
        if (blockParsed(d)) return QX_OUTBUFF_FULL;
        if (pos == stop) return QX_DATA_ERROR;  // the block goes on past its span
    }
    written = static_cast<uint64_t>(reinterpret_cast<uint8_t *>(io.outPtr) - out);
    const uint64_t end = pos * 8 - static_cast<uint64_t>(heldBitCount(d));
    if (storedBlockCRC(d) != s.blockCRC) return QX_DATA_ERROR;
    if (end != s.endBit) {
        endBit = end;
        return QX_DATA_ERROR;
    }
    return QX_OK;
}

int32_t decodeSpans(const uint8_t *data, uint64_t length, const QxBlockSpan *spans, uint64_t count, uint8_t *out,
                    uint64_t capacity, DecodeResult &result) {
    int32_t level = 1;
    for (uint64_t i = 0; i < count; ++i) {
        const QxBlockSpan &s = spans[i];
        if (s.level < 1 || s.level > 9 || s.startBit >= s.endBit || s.endBit > length * 8) return QX_PARAM_ERROR;
        const QxBlockSpan *p = i > 0 ? &spans[i - 1] : nullptr;
        if (p != nullptr && s.stream == p->stream && (s.startBit != p->endBit || s.level != p->level)) {
            return QX_PARAM_ERROR;  // blocks of one stream follow one another
        }
        if (s.level > level) level = s.level;
    }
    if (count == 0) return QX_OK;
    QxStream io{};
    int32_t st = QX9_qxDecompressInit(&io, 0, 0);
    if (st != QX_OK) return st;
    DecoderState *d = stateOfKind<DecoderState>(&io, StateKind::Decompress);
    st = takeBlockVectors(d, level);
    for (uint64_t i = 0; st == QX_OK && i < count; ++i) {
        uint64_t written = 0;
        st = decodeSpan(d, io, data, spans[i], out + result.written, capacity - result.written, written,
                        result.endBit);
        if (st != QX_OK) break;
        result.written += written;
        result.blocks += 1;
    }
    QX9_qxDecompressEnd(&io);
    return st;
}

}  // namespace
}  // namespace qx::mt

namespace {

int findSignaturesCall(const char *data, unsigned long long length, unsigned long long firstBit,
                                     unsigned long long lastBit, QxBlockMark *marks, unsigned long long capacity,
                                     unsigned long long *count) {
    if ((data == nullptr && length > 0) || (marks == nullptr && capacity > 0) || count == nullptr ||
        length > (~0ull >> 3)) {
        return QX_PARAM_ERROR;
    }
    const uint64_t bits = static_cast<uint64_t>(length) * 8;
    uint64_t found = 0;
    qx::mt::findSignatures(reinterpret_cast<const uint8_t *>(data), length, firstBit, lastBit < bits ? lastBit : bits,
                           marks, capacity, found);
    *count = found;
    return found > capacity ? QX_OUTBUFF_FULL : QX_OK;
}

int decodeSpansCall(const char *data, unsigned long long length, const QxBlockSpan *spans,
                                  unsigned long long spanCount, char *out, unsigned long long outCapacity,
                                  unsigned long long *blocksDone, unsigned long long *outLength,
                                  unsigned long long *endBit) {
    if (data == nullptr || spans == nullptr || (out == nullptr && outCapacity > 0) || blocksDone == nullptr ||
        outLength == nullptr || endBit == nullptr || length > (~0ull >> 3)) {
        return QX_PARAM_ERROR;
    }
    qx::mt::DecodeResult result;
    const int32_t st = qx::mt::decodeSpans(reinterpret_cast<const uint8_t *>(data), length, spans, spanCount,
                                           reinterpret_cast<uint8_t *>(out), outCapacity, result);
    *blocksDone = result.blocks;
    *outLength = result.written;
    *endBit = st == QX_DATA_ERROR ? result.endBit : ~0ull;
    return st;
}

}  // namespace

const QxSpanCalls qx::mt::spanCalls = {findSignaturesCall, decodeSpansCall};
