// format_internal.h - constants of the compressed stream format shared by
// the writer and the reader.
//
// Stream: "QXh" + level digit '1'..'9', then blocks (each starting with the
// 48-bit signature 31 41 59 26 53 59), then the 48-bit end signature
// 17 72 45 38 50 90 and the 32-bit combined CRC, zero-padded to a byte.
// Bits are packed most significant first; multi-byte fields are big-endian.
#ifndef QXPACK_FORMAT_INTERNAL_H
#define QXPACK_FORMAT_INTERNAL_H

#include <cstdint>

namespace qx {

inline constexpr int32_t MAX_ALPHABET = 258;          // RUN1, RUN2, 255 MTF positions, EOB
inline constexpr int32_t TABLE_COUNT_MIN = 2;
inline constexpr int32_t TABLE_COUNT_MAX = 6;
inline constexpr int32_t GROUP_LENGTH = 50;           // symbols per selector
inline constexpr int32_t SELECTOR_COUNT_MAX = 18002;  // reader's selector capacity
inline constexpr int32_t READ_CODE_LENGTH_MAX = 20;   // longest code a reader accepts
inline constexpr int32_t RUN_WEIGHT_LIMIT = 2097152;  // zero-run digit weight limit
inline constexpr int32_t BLOCK_UNIT = 100000;         // block capacity per level

inline constexpr int32_t RUN1 = 0;
inline constexpr int32_t RUN2 = 1;

inline constexpr uint8_t STREAM_SIGNATURE[3] = {0x51, 0x58, 0x68};  // "QXh"
inline constexpr uint8_t LEVEL_DIGIT_BASE = 0x30;                    // '0'
inline constexpr uint8_t BLOCK_SIGNATURE[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
inline constexpr uint8_t END_SIGNATURE[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};

// Countdown lengths of the randomised-block rule, read cyclically.  The
// compressor never randomises; the reader needs them for flagged blocks.
extern const int32_t randRunTable[512];

}  // namespace qx

#endif
