// compress_extreme_tables.cpp - the extreme mode's coding of one block.
//
// The block goes through the default encoder's stages (byte usage and CRC,
// sorting, move-to-front) and the default's symbol coding is written.  Then
// the default's tables and selectors are refined further on the same
// symbols, and the result replaces the default's coding when it is
// shorter, so a block is never coded longer than the default codes it.
// The refinement differs from the default's passes in that:
// - each group's table is chosen counting the selector's own bits (its
//   place in the move-to-front list of tables, as written) beside the
//   group's code bits, which the default leaves out; on these files that
//   is most of the gain;
// - every pass's tables and selectors are costed exactly (table count,
//   selector count, selectors, code-length sets and codes, as written) and
//   the cheapest seen is kept, so a pass that makes things worse does no
//   harm;
// - up to PASSES_MAX passes run, until one changes no group's table.
// Fresh starting tables for every table count from 2 to 6, and code
// lengths up to the longest a reader accepts, were measured as well; they
// saved under 0.03 % more for 1.4 times the work, so they are left out.
// Only the tables and selectors are chosen here: every other field of a
// block is written as the default writes it.
#include "parallel/compress_extreme_tables.h"

#include <cstring>

namespace qx::mt {
namespace {

constexpr int32_t LENGTH_LIMIT = CODE_LENGTH_MAX;
constexpr int32_t PASSES_MAX = 8;
constexpr int32_t LANES = 8;  // one 16-bit lane per table, padded to a vector's width

struct Tables {
    int32_t count;
    uint8_t length[TABLE_COUNT_MAX][MAX_ALPHABET];
};

struct Search {
    const uint16_t *seq;
    int32_t symbolCount;
    int32_t groupCount;
    int32_t alphabetSize;
    uint8_t *selectors;  // the pass's choice per group
    int32_t freq[TABLE_COUNT_MAX][MAX_ALPHABET];
};

int32_t groupEnd(const Search &q, int32_t first) {
    return first + GROUP_LENGTH < q.symbolCount ? first + GROUP_LENGTH : q.symbolCount;
}

// Bits of one table's code-length set as written: a 5-bit start, then per
// symbol one bit to end it and two per step up or down from the last one.
int64_t lengthSetBits(const uint8_t *length, int32_t alphabetSize) {
    int64_t bits = 5 + alphabetSize;
    for (int32_t v = 1; v < alphabetSize; ++v) {
        const int32_t d = length[v] - length[v - 1];
        bits += 2 * (d < 0 ? -d : d);
    }
    return bits;
}

// Bits of the selectors as written: each group's table's place in a
// move-to-front list of the tables, in unary.
int64_t selectorBits(const uint8_t *selectors, int32_t groupCount, int32_t tableCount) {
    uint8_t list[TABLE_COUNT_MAX];
    for (int32_t t = 0; t < tableCount; ++t) list[t] = static_cast<uint8_t>(t);
    int64_t bits = 0;
    for (int32_t g = 0; g < groupCount; ++g) {
        int32_t j = 0;
        while (list[j] != selectors[g]) j += 1;
        bits += j + 1;
        for (; j > 0; --j) list[j] = list[j - 1];
        list[0] = selectors[g];
    }
    return bits;
}

// Chooses each group's table: the fewest code bits plus the selector's own
// bits given the choices before it (ties to the lower table number).  Returns whether any group's table
// differs from what q.selectors held.
bool assignGroups(Search &q, const Tables &t) {
    alignas(16) uint16_t rows[MAX_ALPHABET][LANES];
    for (int32_t v = 0; v < q.alphabetSize; ++v) {
        for (int32_t k = 0; k < LANES; ++k) rows[v][k] = 0;
        for (int32_t k = 0; k < t.count; ++k) rows[v][k] = t.length[k][v];
    }
    int32_t place[TABLE_COUNT_MAX];  // each table's place in the move-to-front list
    for (int32_t k = 0; k < t.count; ++k) place[k] = k;
    bool changed = false;
    for (int32_t g = 0, first = 0; g < q.groupCount; ++g, first += GROUP_LENGTH) {
        const int32_t end = groupEnd(q, first);
        uint16_t cost[LANES] = {};
        for (int32_t i = first; i < end; ++i) {
            const uint16_t *row = rows[q.seq[i]];
            for (int32_t k = 0; k < LANES; ++k) cost[k] = static_cast<uint16_t>(cost[k] + row[k]);
        }
        int32_t chosen = 0;
        int32_t best = 1 << 30;
        for (int32_t k = 0; k < t.count; ++k) {
            const int32_t c = cost[k] + place[k] + 1;
            if (c < best) {
                best = c;
                chosen = k;
            }
        }
        if (q.selectors[g] != chosen) changed = true;
        q.selectors[g] = static_cast<uint8_t>(chosen);
        for (int32_t k = 0; k < t.count; ++k) {
            if (place[k] < place[chosen]) place[k] += 1;
        }
        place[chosen] = 0;
    }
    return changed;
}

// Rebuilds every table from the symbols of the groups that chose it and
// returns the exact bits of the tables and selectors as they now stand.
int64_t rebuildTables(Search &q, Tables &t) {
    for (int32_t k = 0; k < t.count; ++k) std::memset(q.freq[k], 0, sizeof q.freq[k]);
    for (int32_t g = 0, first = 0; g < q.groupCount; ++g, first += GROUP_LENGTH) {
        int32_t *freq = q.freq[q.selectors[g]];
        const int32_t end = groupEnd(q, first);
        for (int32_t i = first; i < end; ++i) freq[q.seq[i]] += 1;
    }
    int64_t bits = 3 + 15 + selectorBits(q.selectors, q.groupCount, t.count);
    for (int32_t k = 0; k < t.count; ++k) {
        computeCodeLengths(t.length[k], q.freq[k], q.alphabetSize, LENGTH_LIMIT);
        bits += lengthSetBits(t.length[k], q.alphabetSize);
        for (int32_t v = 0; v < q.alphabetSize; ++v) bits += int64_t{q.freq[k][v]} * t.length[k][v];
    }
    return bits;
}

struct Best {
    int64_t bits;
    Tables tables;
    uint8_t *selectors;  // groupCount entries
};

// Refines t for up to PASSES_MAX passes, until a pass changes no group's
// table, keeping in `best` the cheapest tables and selectors seen.
void refine(Search &q, Tables &t, Best &best) {
    for (int32_t pass = 0; pass < PASSES_MAX; ++pass) {
        const bool changed = assignGroups(q, t);
        if (!changed && pass > 0) break;
        const int64_t bits = rebuildTables(q, t);
        if (bits < best.bits) {
            best.bits = bits;
            best.tables = t;
            std::memcpy(best.selectors, q.selectors, static_cast<size_t>(q.groupCount));
        }
    }
}

int64_t writerBits(const EncoderState *s) { return int64_t{s->outputLength} * 8 + s->bitCount; }

}  // namespace

int64_t encodeSymbolsExtreme(EncoderState *s) {
    const int32_t mark = s->outputLength;
    const uint32_t markBuffer = s->bitBuffer;
    const int32_t markCount = s->bitCount;
    const int64_t start = writerBits(s);
    encodeBlockSymbols(s);
    const int64_t defaultBits = writerBits(s) - start;

    // The default's tables and selectors (left in s) are the best so far,
    // costed as written; the byte map is the same for every choice.
    Search q{};
    q.seq = s->symbolSequence;
    q.symbolCount = s->symbolCount;
    q.groupCount = (s->symbolCount + GROUP_LENGTH - 1) / GROUP_LENGTH;
    q.alphabetSize = s->usedByteCount + 2;
    const int64_t mapBits = 16 + 16 * [&] {
        int32_t ranges = 0;
        for (int32_t r = 0; r < 16; ++r) {
            bool used = false;
            for (int32_t b = 0; b < 16; ++b) used = used || s->byteUsed[r * 16 + b] != 0;
            ranges += used ? 1 : 0;
        }
        return ranges;
    }();
    Best best{};
    best.bits = defaultBits - mapBits;
    best.selectors = s->groupSelectors;
    uint8_t working[SELECTOR_COUNT_MAX];
    q.selectors = working;
    Tables t{};

    // On from the default's own tables (those its selectors name) and
    // selectors.
    t.count = 1;
    for (int32_t g = 0; g < q.groupCount; ++g) {
        if (s->groupSelectors[g] + 1 > t.count) t.count = s->groupSelectors[g] + 1;
    }
    if (t.count < TABLE_COUNT_MIN) t.count = TABLE_COUNT_MIN;
    for (int32_t k = 0; k < t.count; ++k) std::memcpy(t.length[k], s->codeLength[k], sizeof t.length[k]);
    std::memcpy(working, s->groupSelectors, static_cast<size_t>(q.groupCount));
    refine(q, t, best);

    if (best.bits >= defaultBits - mapBits) return defaultBits;
    s->outputLength = mark;
    s->bitBuffer = markBuffer;
    s->bitCount = markCount;
    // best.selectors is s->groupSelectors; the tables go where the
    // default's writer reads them.
    for (int32_t k = 0; k < best.tables.count; ++k) {
        std::memcpy(s->codeLength[k], best.tables.length[k], sizeof s->codeLength[k]);
    }
    writeSymbolCoding(s, best.tables.count, q.groupCount);
    return writerBits(s) - start;
}

CodedBlock encodeBytesExtreme(EncoderState *s, const uint8_t *src, int32_t length, bool withHeader) {
    s->symbolCoder = [](EncoderState *e) { encodeSymbolsExtreme(e); };
    const CodedBlock coded = encodeBytesToBits(s, src, length, withHeader);
    s->symbolCoder = nullptr;
    return coded;
}

}  // namespace qx::mt
