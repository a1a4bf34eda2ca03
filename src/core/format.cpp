// format.cpp - constant tables of the stream format.
//
// randRunTable holds the countdown lengths of the randomised-block rule
// (each 50..999).  This compressor never writes randomised blocks; the
// reader uses the table to undo the rule for blocks that carry the flag.
// The values are this format's own fixed constants: a 32-bit linear
// congruential sequence folded into 50..999, evaluated at compile time so
// the table is plain read-only data.  They must never change, since
// randomised blocks written with them would no longer decode.
#include "common_internal.h"
#include "format_internal.h"

#include <array>

namespace qx {
namespace {

constexpr std::array<int32_t, 512> makeRandRunTable() {
    std::array<int32_t, 512> t{};
    uint32_t x = 0x51586839u;  // "QXh9"
    for (int i = 0; i < 512; ++i) {
        x = x * 1664525u + 1013904223u;
        t[i] = 50 + static_cast<int32_t>((x >> 8) % 950u);
    }
    return t;
}

constexpr std::array<int32_t, 512> kRand = makeRandRunTable();

}  // namespace

const int32_t randRunTable[512] = {
#define QX_R8(i) kRand[i], kRand[i + 1], kRand[i + 2], kRand[i + 3], \
                 kRand[i + 4], kRand[i + 5], kRand[i + 6], kRand[i + 7]
#define QX_R64(i) QX_R8(i), QX_R8(i + 8), QX_R8(i + 16), QX_R8(i + 24), \
                  QX_R8(i + 32), QX_R8(i + 40), QX_R8(i + 48), QX_R8(i + 56)
    QX_R64(0), QX_R64(64), QX_R64(128), QX_R64(192),
    QX_R64(256), QX_R64(320), QX_R64(384), QX_R64(448),
#undef QX_R64
#undef QX_R8
};

}  // namespace qx
