// crc_slices.h - the stream CRC over a span of bytes, eight bytes per step.
//
// Eight 256-entry tables, built at compile time: slice k holds the CRC
// register change caused by one byte followed by k zero bytes; slice 0 is
// crcTable itself (makeCrcTable).  A step folds the next four bytes into
// the register big-endian (the register's high byte meets the first byte,
// as in crcAddByte) and looks up all eight bytes at once; the tail goes
// byte by byte.  The result equals feeding the same bytes one at a time
// through crcAddByte, for any length and alignment.
#ifndef QXPACK_CRC_SLICES_H
#define QXPACK_CRC_SLICES_H

#include "crc_internal.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qx {

using CrcSlices = std::array<std::array<uint32_t, 256>, 8>;

constexpr CrcSlices makeCrcSlices() {
    CrcSlices t{};
    t[0] = makeCrcTable();
    for (int k = 1; k < 8; ++k) {
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = t[k - 1][i];
            t[k][i] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

inline constexpr CrcSlices crcSlices = makeCrcSlices();

inline uint32_t crcAddSpan(uint32_t crc, const uint8_t *p, size_t n) {
    const auto &t = crcSlices;
    while (n >= 8) {
        crc ^= (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFFu] ^ t[5][(crc >> 8) & 0xFFu] ^
              t[4][crc & 0xFFu] ^ t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    for (; n > 0; --n, ++p) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

}  // namespace qx

#endif
