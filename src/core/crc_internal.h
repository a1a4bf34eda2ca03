// crc_internal.h - the CRC-32 of the stream format: polynomial 0x04C11DB7
// processed most significant bit first, initial value 0xFFFFFFFF, result
// complemented; and the rule that folds block CRCs into the stream's
// combined CRC.
//
// makeCrcTable is the one definition of the table: crc.cpp stores it as
// crcTable, and the eight-byte-step tables of crc_slices.h start from it.
#ifndef QXPACK_CRC_INTERNAL_H
#define QXPACK_CRC_INTERNAL_H

#include <array>
#include <cstdint>

namespace qx {

inline constexpr uint32_t CRC_POLYNOMIAL = 0x04C11DB7u;

// Entry i: the register change caused by byte i, i.e. i << 24 put through
// eight shift-and-reduce steps.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ CRC_POLYNOMIAL : (c << 1);
        t[i] = c;
    }
    return t;
}

extern const uint32_t crcTable[256];

inline uint32_t crcAddByte(uint32_t crc, uint8_t byte) {
    return (crc << 8) ^ crcTable[(crc >> 24) ^ byte];
}

inline uint32_t combineBlockCRC(uint32_t combined, uint32_t blockCRC) {
    return ((combined << 1) | (combined >> 31)) ^ blockCRC;
}

}  // namespace qx

#endif
