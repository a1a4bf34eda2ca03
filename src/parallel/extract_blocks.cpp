// extract_blocks.cpp - QX9_qxMtExtractBlocks: consecutive blocks of one
// stream as a standalone stream.
//
// The blocks' bits are copied unchanged, shifted so that they start right
// after a fresh 32-bit header; the trailer gets the combined CRC of just
// these blocks, folded from the CRCs the spans carry, and zero padding.
// Blocks hold no reference to what came before them in their stream, so
// the result decodes to exactly their bytes.
#include "parallel/mt_internal.h"

#include "core/crc_internal.h"
#include "core/format_internal.h"

#include <cstring>

namespace qx::mt {
namespace {

// Appends bits after a byte-aligned or partial prefix, most significant first.
struct BitAppender {
    uint8_t *out;
    uint64_t bit;
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i, ++bit) {
            if ((value >> i) & 1u) out[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
        }
    }
};

bool spansChain(const QxBlockSpan *spans, uint64_t spanCount, uint64_t length) {
    for (uint64_t i = 0; i < spanCount; ++i) {
        const QxBlockSpan &s = spans[i];
        if (s.startBit >= s.endBit || s.endBit > length * 8 || s.level < 1 || s.level > 9) return false;
        if (i > 0) {
            const QxBlockSpan &p = spans[i - 1];
            if (s.startBit != p.endBit || s.stream != p.stream || s.level != p.level) return false;
        }
    }
    return true;
}

}  // namespace
}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtExtractBlocks(const char *data, unsigned long long length,
                                               const QxBlockSpan *spans, unsigned long long spanCount,
                                               char *out, unsigned long long outCapacity,
                                               unsigned long long *outLength) {
    if (data == nullptr || spans == nullptr || spanCount == 0 || out == nullptr || outLength == nullptr ||
        length > (~0ull >> 3) || !qx::mt::spansChain(spans, spanCount, length)) {
        return QX_PARAM_ERROR;
    }
    const uint64_t first = spans[0].startBit;
    const uint64_t bits = spans[spanCount - 1].endBit - first;
    const uint64_t size = 4 + (bits + 80 + 7) / 8;
    if (size > outCapacity) return QX_OUTBUFF_FULL;

    auto *o = reinterpret_cast<uint8_t *>(out);
    std::memset(o, 0, size);
    o[0] = qx::STREAM_SIGNATURE[0];
    o[1] = qx::STREAM_SIGNATURE[1];
    o[2] = qx::STREAM_SIGNATURE[2];
    o[3] = static_cast<uint8_t>(qx::LEVEL_DIGIT_BASE + spans[0].level);
    const auto *src = reinterpret_cast<const uint8_t *>(data) + first / 8;
    const unsigned shift = static_cast<unsigned>(first % 8);
    const uint64_t lastSrc = (first + bits - 1) / 8 - first / 8;  // index of the byte holding the last bit
    const uint64_t copied = (bits + 7) / 8;
    for (uint64_t i = 0; i < copied; ++i) {
        unsigned v = static_cast<unsigned>(src[i]) << shift;
        if (shift != 0 && i + 1 <= lastSrc) v |= src[i + 1] >> (8 - shift);
        o[4 + i] = static_cast<uint8_t>(v);
    }
    if (bits % 8 != 0) o[4 + copied - 1] &= static_cast<uint8_t>(0xFFu << (8 - bits % 8));

    uint32_t combined = 0;
    for (uint64_t i = 0; i < spanCount; ++i) combined = qx::combineBlockCRC(combined, spans[i].blockCRC);
    qx::mt::BitAppender w{o, 32 + bits};
    for (uint8_t b : qx::END_SIGNATURE) w.put(b, 8);
    w.put(combined, 32);
    *outLength = size;
    return QX_OK;
}
