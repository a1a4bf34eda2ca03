// crc.cpp - the 256-entry table of the stream format's CRC-32 (polynomial
// 0x04C11DB7, most significant bit first), evaluated at compile time from
// makeCrcTable (crc_internal.h) and stored as plain read-only data.
#include "common_internal.h"
#include "crc_internal.h"

namespace qx {
namespace {

constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();
static_assert(kCrcTable[0] == 0 && kCrcTable[1] == CRC_POLYNOMIAL);

}  // namespace

const uint32_t crcTable[256] = {
#define QX_ROW(i) kCrcTable[i], kCrcTable[i + 1], kCrcTable[i + 2], kCrcTable[i + 3]
#define QX_ROW16(i) QX_ROW(i), QX_ROW(i + 4), QX_ROW(i + 8), QX_ROW(i + 12)
    QX_ROW16(0),   QX_ROW16(16),  QX_ROW16(32),  QX_ROW16(48),
    QX_ROW16(64),  QX_ROW16(80),  QX_ROW16(96),  QX_ROW16(112),
    QX_ROW16(128), QX_ROW16(144), QX_ROW16(160), QX_ROW16(176),
    QX_ROW16(192), QX_ROW16(208), QX_ROW16(224), QX_ROW16(240),
#undef QX_ROW16
#undef QX_ROW
};

}  // namespace qx
