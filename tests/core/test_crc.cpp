// CRC-32 of the stream format and the combined-CRC rule.
#include "core/crc_internal.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

uint32_t blockCrc(const char *text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < std::strlen(text); ++i) crc = qx::crcAddByte(crc, static_cast<uint8_t>(text[i]));
    return ~crc;
}

TEST(Crc, TableEnds) {
    EXPECT_EQ(qx::crcTable[0], 0u);
    EXPECT_EQ(qx::crcTable[1], 0x04C11DB7u);
    EXPECT_EQ(qx::crcTable[128], 0x690CE0EEu);  // 0x80 << 24 through 8 steps
}

TEST(Crc, KnownValues) {
    EXPECT_EQ(blockCrc("123456789"), 0xFC891918u);
    EXPECT_EQ(blockCrc("abc"), 0x648CBB73u);
    EXPECT_EQ(blockCrc(""), 0x00000000u);
}

TEST(Crc, CombineRotatesAndXors) {
    EXPECT_EQ(qx::combineBlockCRC(0, 0x648CBB73u), 0x648CBB73u);
    EXPECT_EQ(qx::combineBlockCRC(0x80000001u, 0x0u), 0x00000003u);
    uint32_t c1 = 0xFC891918u, c2 = 0x648CBB73u;
    EXPECT_EQ(qx::combineBlockCRC(qx::combineBlockCRC(0, c1), c2), ((c1 << 1) | (c1 >> 31)) ^ c2);
}

}  // namespace
