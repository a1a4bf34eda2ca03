// block_sort.cpp - TEMPORARY comparison sort of the block's rotations, so
// that the rest of the compressor can be built and tested; it is replaced
// by the bucket sorter and the prefix-doubling sorter.
#include "compress_internal.h"

#include <algorithm>

namespace qx {

void sortBlockRotations(EncoderState *s) {
    const int32_t n = s->blockLength;
    const uint8_t *b = s->blockBytes;
    for (int32_t i = 0; i < n; ++i) s->sortIndex[i] = static_cast<uint32_t>(i);
    std::stable_sort(s->sortIndex, s->sortIndex + n, [&](uint32_t x, uint32_t y) {
        for (int32_t k = 0; k < n; ++k) {
            uint8_t bx = b[(x + k) % n], by = b[(y + k) % n];
            if (bx != by) return bx < by;
        }
        return false;
    });
    s->primaryIndex = -1;
    for (int32_t i = 0; i < n; ++i) {
        if (s->sortIndex[i] == 0) { s->primaryIndex = i; break; }
    }
    if (s->primaryIndex < 0) fatalInternalError(1003);
}

}  // namespace qx
