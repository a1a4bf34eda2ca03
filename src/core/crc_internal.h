// crc_internal.h - the CRC-32 of the stream format: polynomial 0x04C11DB7
// processed most significant bit first, initial value 0xFFFFFFFF, result
// complemented; and the rule that folds block CRCs into the stream's
// combined CRC.
#ifndef QXPACK_CRC_INTERNAL_H
#define QXPACK_CRC_INTERNAL_H

#include <cstdint>

namespace qx {

extern const uint32_t crcTable[256];

inline uint32_t crcAddByte(uint32_t crc, uint8_t byte) {
    return (crc << 8) ^ crcTable[(crc >> 24) ^ byte];
}

inline uint32_t combineBlockCRC(uint32_t combined, uint32_t blockCRC) {
    return ((combined << 1) | (combined >> 31)) ^ blockCRC;
}

}  // namespace qx

#endif
