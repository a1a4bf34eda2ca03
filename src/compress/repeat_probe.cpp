// repeat_probe.cpp - a cheap test that a block is made of few distinct
// stretches (long repeats, short periods, words like Fibonacci's), so that
// the driver can send it straight to the linear-time sorter instead of
// letting the cached-key sorter spend its whole budget before giving up.
//
// The 32 bytes at every eighth position are hashed into a table of byte
// flags (in bucketTable's memory), at least four per window and at most
// 65536; the block counts as repetitive when fewer than one in
// REPETITIVE_SHARE of those windows sets a new flag.  On ordinary data
// most windows are new until the table fills: measured on text, headers
// and an executable, 40 to 48 % of the windows of a 900,000-byte block are
// new (random bytes: 48 %, the table being full), while every block that
// made the cached-key sorter give up in our measurements (periods of 2 to 65536
// bytes, a 10 KB piece repeated, Fibonacci and Thue-Morse words, runs, ten
// near-copies of 100 KB) stays below 16 %.  Blocks between the two still
// take the cached-key sorter first, so a wrong guess costs speed, never bytes.
//
// Cost: n / 8 hashes of four 8-byte words and one table write each, and
// clearing a table that follows the block's length (a small block does not
// pay for 65536 flags); positions within 32 bytes of the end are not
// hashed (no wrap-around).
#include "sort_internal.h"

#include <cstdint>
#include <cstring>

namespace qx {
namespace {

constexpr int32_t WINDOW = 32;
constexpr int32_t STEP = 8;
constexpr int32_t TABLE_BITS_MAX = 16;
constexpr int32_t TABLE_BITS_MIN = 8;
// Repetitive: fewer than 1 / REPETITIVE_SHARE of the windows are new.
constexpr int32_t REPETITIVE_SHARE = 5;

inline uint64_t load64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t windowHash(const uint8_t *p, int32_t tableBits) {
    uint64_t h = load64(p) * 0x9e3779b97f4a7c15ull;
    h = (h ^ load64(p + 8)) * 0xc2b2ae3d27d4eb4full;
    h = (h ^ load64(p + 16)) * 0x165667b19e3779f9ull;
    h = (h ^ load64(p + 24)) * 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(h >> (64 - tableBits));
}

}  // namespace

bool blockLooksRepetitive(const uint8_t *block, int32_t blockLength, uint32_t *table) {
    const int32_t last = blockLength - WINDOW;
    if (last < 0) return false;
    const int32_t windowCount = last / STEP + 1;
    int32_t tableBits = TABLE_BITS_MIN;
    while (tableBits < TABLE_BITS_MAX && (int32_t{1} << tableBits) < 4 * windowCount) ++tableBits;
    uint8_t *flags = reinterpret_cast<uint8_t *>(table);
    std::memset(flags, 0, size_t{1} << tableBits);
    int32_t fresh = 0, windows = 0;
    for (int32_t p = 0; p <= last; p += STEP) {
        uint8_t &flag = flags[windowHash(block + p, tableBits)];
        fresh += flag == 0;
        flag = 1;
        ++windows;
    }
    return static_cast<int64_t>(fresh) * REPETITIVE_SHARE < windows;
}

}  // namespace qx
