// list_mode.cpp - the rows of -l.
//
// The figures come from decoding the whole file (nothing is written): the
// compressed size is every byte read, trailing data included, the
// uncompressed size what the streams decode to, the ratio the compressed
// size as a share of the uncompressed one, as -v shows it.  Streams and
// blocks are counted while decoding, the level is the digit in each
// stream's header.  Files that fail are reported as errors and have no row.
#include "list_mode.h"

#include "messages.h"

#include <cstdio>

namespace qx::tool {

namespace {

struct Totals {
    int rows = 0;
    uint64_t streams = 0, blocks = 0, packed = 0, plain = 0;
    unsigned levels = 0;
} gTotals;

// Wide enough for every level text: runs of three or more levels are
// written as a range, so the longest are mixes like "1,2,4,5,7,8".
constexpr int kLevelWidth = 11;

void printRow(uint64_t streams, uint64_t blocks, unsigned levels, uint64_t packed,
              uint64_t plain, const std::string &name) {
    std::printf("%8llu %8llu  %*s  %12llu %12llu  %7s  %s\n",
                static_cast<unsigned long long>(streams), static_cast<unsigned long long>(blocks),
                kLevelWidth, levelsText(levels).c_str(), static_cast<unsigned long long>(packed),
                static_cast<unsigned long long>(plain),
                plain > 0 ? percentOf(packed, plain).c_str() : "-", name.c_str());
}

}  // namespace

std::string levelsText(unsigned levelsSeen) {
    std::string s;
    for (int level = 1; level <= 9; ++level) {
        if ((levelsSeen & (1u << level)) == 0) continue;
        int last = level;
        while (last < 9 && (levelsSeen & (1u << (last + 1))) != 0) ++last;
        if (!s.empty()) s += ',';
        s += static_cast<char>('0' + level);
        if (last - level >= 2) {
            s += '-';
            s += static_cast<char>('0' + last);
            level = last;
        }
    }
    return s.empty() ? "-" : s;
}

void listRow(const std::string &name, const CoderResult &r) {
    if (gTotals.rows == 0) {
        std::printf("%8s %8s  %*s  %12s %12s  %7s  %s\n", "streams", "blocks", kLevelWidth, "level",
                    "compressed", "uncompressed", "ratio", "name");
    }
    printRow(static_cast<uint64_t>(r.streams), r.blocks, r.levelsSeen, r.bytesIn, r.bytesOut,
             name);
    std::fflush(stdout);
    ++gTotals.rows;
    gTotals.streams += static_cast<uint64_t>(r.streams);
    gTotals.blocks += r.blocks;
    gTotals.packed += r.bytesIn;
    gTotals.plain += r.bytesOut;
    gTotals.levels |= r.levelsSeen;
}

void listTotals() {
    if (gTotals.rows < 2) return;
    char name[32];
    std::snprintf(name, sizeof name, "(%d files)", gTotals.rows);
    printRow(gTotals.streams, gTotals.blocks, gTotals.levels, gTotals.packed, gTotals.plain, name);
}

}  // namespace qx::tool
