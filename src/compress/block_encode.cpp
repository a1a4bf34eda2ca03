// block_encode.cpp - entropy coding of one block's symbol sequence: the map
// of byte values in use, the number of coding tables, one selector per
// group of 50 symbols, each table's code lengths, and the symbols' codes.
//
// The number of tables (2..6) grows with the number of symbols.  The
// alphabet is first cut into ranges of roughly equal frequency, one per
// table, each table favouring its range; then four passes each choose, for
// every group, the table that codes it in the fewest bits (ties to the
// lowest table number) and rebuild each table's lengths from the groups
// that chose it.  The selectors written are those of the last pass, the
// lengths those rebuilt after it.
//
// Blocks of 2400 symbols or more use six tables, and that is the hot path:
// the group costs are summed in 16-bit lanes (a group costs at most 50 x 17
// = 850, so the lanes never carry into each other), all six in one SSE2
// register where available, else two per 32-bit word of packedLengths; and
// for full groups the per-symbol loops are unrolled at compile time.  All
// paths give the same results.
#include "bit_writer.h"
#include "../core/diag.h"
#include "compress_internal.h"

#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qx {
namespace {

constexpr int32_t PASS_COUNT = 4;
constexpr uint8_t INITIAL_COST_INSIDE = 0;
constexpr uint8_t INITIAL_COST_OUTSIDE = 15;

// Calls body(0), body(1), ..., body(N - 1) as straight-line code.
template <int32_t N, typename Body>
QX_ALWAYS_INLINE void unrolled(Body &&body) {
    [&]<int32_t... I>(std::integer_sequence<int32_t, I...>) {
        (body(I), ...);
    }(std::make_integer_sequence<int32_t, N>{});
}

int32_t chooseTableCount(int32_t symbolCount) {
    if (symbolCount < 200) return 2;
    if (symbolCount < 600) return 3;
    if (symbolCount < 1200) return 4;
    if (symbolCount < 2400) return 5;
    return 6;
}

// Gives each table a starting range of the alphabet; the lowest symbols go
// to the highest-numbered table.
void setStartingRanges(EncoderState *s, int32_t tableCount, int32_t alphabetSize) {
    int32_t remaining = s->symbolCount;
    int32_t start = 0;
    for (int32_t tablesLeft = tableCount; tablesLeft >= 1; --tablesLeft) {
        const int32_t k = tableCount - tablesLeft;
        const int32_t target = remaining / tablesLeft;
        int32_t end = start - 1;
        int32_t taken = 0;
        while (taken < target && end < alphabetSize - 1) {
            end += 1;
            taken += s->symbolFreq[end];
        }
        if (end > start && tablesLeft != tableCount && tablesLeft != 1 && (k & 1) == 1) {
            taken -= s->symbolFreq[end];
            end -= 1;
        }
        diagPrintf(s->verboseLevel, 3,
                   "      initial group %d, [%d .. %d], has %d syms (%4.1f%%)\n",
                   tablesLeft, start, end, taken, 100.0 * taken / s->symbolCount);
        uint8_t *lengths = s->codeLength[tablesLeft - 1];
        for (int32_t v = 0; v < alphabetSize; ++v) {
            lengths[v] = (v >= start && v <= end) ? INITIAL_COST_INSIDE : INITIAL_COST_OUTSIDE;
        }
        start = end + 1;
        remaining -= taken;
    }
}

// One refinement pass: chooses a table per group, counts the symbols each
// table codes, and rebuilds the tables' lengths from those counts (kept in
// tableFreq).  Lengths are a function of the counts alone, so from the
// second pass on only the tables that a group left or joined are rebuilt
// (passes often settle early, and on small blocks the 24 builds of a block
// are much of its cost), and the counts themselves are carried over from
// the pass before: only the groups whose table changed move their symbols
// from the old table's counts to the new one's.  Fills `result`.
struct PassResult {
    int32_t selectorCount;
    int32_t totalCost;
    int32_t tableUses[TABLE_COUNT_MAX];
    bool settled;  // no table changed: a further pass would repeat this one
};

void printPass(const EncoderState *s, int32_t pass, int32_t tableCount, const PassResult &r) {
    diagPrintf(s->verboseLevel, 3, "      pass %d: size is %d, grp uses are ", pass, r.totalCost / 8);
    for (int32_t t = 0; t < tableCount; ++t) diagPrintf(s->verboseLevel, 3, "%d ", r.tableUses[t]);
    diagPrintf(s->verboseLevel, 3, "\n");
}

void refineTables(EncoderState *s, int32_t pass, int32_t tableCount, int32_t alphabetSize, PassResult &result) {
    int32_t *tableUses = result.tableUses;
    bool changed[TABLE_COUNT_MAX];
    const bool firstPass = pass == 1;
    // The first pass counts full groups' odd-numbered symbols in oddFreq and
    // the rest in evenFreq, so that repeats of one symbol in a group
    // (common: the run digits) make two short chains of increments instead
    // of one long one.
    int32_t evenFreq[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t oddFreq[TABLE_COUNT_MAX][MAX_ALPHABET];
    for (int32_t t = 0; t < tableCount; ++t) {
        tableUses[t] = 0;
        changed[t] = firstPass;
        if (!firstPass) continue;
        for (int32_t v = 0; v < alphabetSize; ++v) {
            evenFreq[t][v] = 0;
            oddFreq[t][v] = 0;
        }
    }
    const bool sixTables = tableCount == 6;
#ifdef __SSE2__
    // One 16-byte row per symbol: the six tables' lengths in 16-bit lanes,
    // so a symbol adds to all six group costs with one load and one add.
    alignas(16) uint16_t laneLengths[MAX_ALPHABET][8];
    if (sixTables) {
        for (int32_t v = 0; v < alphabetSize; ++v) {
            for (int32_t t = 0; t < 6; ++t) laneLengths[v][t] = s->codeLength[t][v];
            laneLengths[v][6] = 0;
            laneLengths[v][7] = 0;
        }
    }
#else
    if (sixTables) {
        for (int32_t v = 0; v < alphabetSize; ++v) {
            s->packedLengths[v][0] = (uint32_t{s->codeLength[1][v]} << 16) | s->codeLength[0][v];
            s->packedLengths[v][1] = (uint32_t{s->codeLength[3][v]} << 16) | s->codeLength[2][v];
            s->packedLengths[v][2] = (uint32_t{s->codeLength[5][v]} << 16) | s->codeLength[4][v];
        }
    }
#endif

    const uint16_t *seq = s->symbolSequence;
    const int32_t symbolCount = s->symbolCount;
    int32_t selectorCount = 0;
    int32_t totalCost = 0;
    for (int32_t first = 0; first < symbolCount; first += GROUP_LENGTH) {
        const int32_t last = first + GROUP_LENGTH - 1 < symbolCount - 1 ? first + GROUP_LENGTH - 1
                                                                        : symbolCount - 1;
        const bool fullSix = sixTables && last - first + 1 == GROUP_LENGTH;
        const uint16_t *g = seq + first;
        alignas(16) uint16_t groupCost[8];
        if (fullSix) {
            // Two sums (even and odd symbols), so that the additions make
            // two chains of 25 rather than one of 50.
#ifdef __SSE2__
            __m128i cost[2] = {_mm_setzero_si128(), _mm_setzero_si128()};
            unrolled<GROUP_LENGTH>([&](int32_t i) {
                cost[i & 1] = _mm_add_epi16(cost[i & 1], _mm_load_si128(reinterpret_cast<const __m128i *>(laneLengths[g[i]])));
            });
            _mm_store_si128(reinterpret_cast<__m128i *>(groupCost), _mm_add_epi16(cost[0], cost[1]));
#else
            uint32_t c01 = 0, c23 = 0, c45 = 0;
            unrolled<GROUP_LENGTH>([&](int32_t i) {
                const uint32_t *p = s->packedLengths[g[i]];
                c01 += p[0];
                c23 += p[1];
                c45 += p[2];
            });
            groupCost[0] = static_cast<uint16_t>(c01 & 0xFFFF);
            groupCost[1] = static_cast<uint16_t>(c01 >> 16);
            groupCost[2] = static_cast<uint16_t>(c23 & 0xFFFF);
            groupCost[3] = static_cast<uint16_t>(c23 >> 16);
            groupCost[4] = static_cast<uint16_t>(c45 & 0xFFFF);
            groupCost[5] = static_cast<uint16_t>(c45 >> 16);
#endif
        } else {
            for (int32_t t = 0; t < tableCount; ++t) {
                const uint8_t *lengths = s->codeLength[t];
                uint16_t cost = 0;
                for (int32_t i = first; i <= last; ++i) cost = static_cast<uint16_t>(cost + lengths[seq[i]]);
                groupCost[t] = cost;
            }
        }

        int32_t best = 999999999;
        int32_t chosen = -1;
        for (int32_t t = 0; t < tableCount; ++t) {
            if (groupCost[t] < best) {
                best = groupCost[t];
                chosen = t;
            }
        }
        totalCost += best;
        tableUses[chosen] += 1;

        if (firstPass) {
            int32_t *freq = evenFreq[chosen];
            if (fullSix) {
                static_assert(GROUP_LENGTH % 2 == 0);
                int32_t *odd = oddFreq[chosen];
                unrolled<GROUP_LENGTH / 2>([&](int32_t i) {
                    freq[g[2 * i]] += 1;
                    odd[g[2 * i + 1]] += 1;
                });
            } else {
                for (int32_t i = first; i <= last; ++i) freq[seq[i]] += 1;
            }
        } else if (const int32_t was = s->groupSelectors[selectorCount]; was != chosen) {
            int32_t *from = s->tableFreq[was];
            int32_t *to = s->tableFreq[chosen];
            for (int32_t i = first; i <= last; ++i) {
                from[seq[i]] -= 1;
                to[seq[i]] += 1;
            }
            changed[was] = true;
            changed[chosen] = true;
        }
        s->groupSelectors[selectorCount++] = static_cast<uint8_t>(chosen);
    }

    result.selectorCount = selectorCount;
    result.totalCost = totalCost;
    result.settled = true;
    printPass(s, pass, tableCount, result);
    for (int32_t t = 0; t < tableCount; ++t) {
        // The first pass starts from the starting ranges' costs, not from
        // counts: it always builds.
        int32_t *freq = s->tableFreq[t];
        if (firstPass) {
            for (int32_t v = 0; v < alphabetSize; ++v) freq[v] = evenFreq[t][v] + oddFreq[t][v];
        }
        if (changed[t]) {
            computeCodeLengths(s->codeLength[t], freq, alphabetSize, CODE_LENGTH_MAX);
            result.settled = false;
        }
    }
}

// Move-to-front ranks of the selectors, as they are written.
void rankSelectors(EncoderState *s, int32_t tableCount, int32_t selectorCount) {
    uint8_t list[TABLE_COUNT_MAX];
    for (int32_t t = 0; t < tableCount; ++t) list[t] = static_cast<uint8_t>(t);
    for (int32_t i = 0; i < selectorCount; ++i) {
        const uint8_t table = s->groupSelectors[i];
        int32_t j = 0;
        uint8_t held = list[0];
        while (held != table) {
            j += 1;
            const uint8_t here = list[j];
            list[j] = held;
            held = here;
        }
        list[0] = held;
        s->selectorRanks[i] = static_cast<uint8_t>(j);
    }
}

void writeByteMap(EncoderState *s) {
    bool rangeUsed[16];
    for (int32_t r = 0; r < 16; ++r) {
        rangeUsed[r] = false;
        for (int32_t b = 0; b < 16; ++b) {
            if (s->byteUsed[r * 16 + b]) rangeUsed[r] = true;
        }
    }
    for (int32_t r = 0; r < 16; ++r) writeBits(s, 1, rangeUsed[r] ? 1 : 0);
    for (int32_t r = 0; r < 16; ++r) {
        if (!rangeUsed[r]) continue;
        for (int32_t b = 0; b < 16; ++b) writeBits(s, 1, s->byteUsed[r * 16 + b] ? 1 : 0);
    }
}

void writeCodeLengths(EncoderState *s, int32_t tableCount, int32_t alphabetSize) {
    for (int32_t t = 0; t < tableCount; ++t) {
        const uint8_t *lengths = s->codeLength[t];
        int32_t current = lengths[0];
        writeBits(s, 5, static_cast<uint32_t>(current));
        for (int32_t v = 0; v < alphabetSize; ++v) {
            while (current < lengths[v]) {
                writeBits(s, 2, 2);
                current += 1;
            }
            while (current > lengths[v]) {
                writeBits(s, 2, 3);
                current -= 1;
            }
            writeBits(s, 1, 0);
        }
    }
}

// Writes every symbol with its group's table; returns the groups written.
int32_t writeSymbols(EncoderState *s, int32_t tableCount) {
    const uint16_t *seq = s->symbolSequence;
    const int32_t symbolCount = s->symbolCount;
    WideBitCursor bits(s);
    int32_t groups = 0;
    for (int32_t first = 0; first < symbolCount; first += GROUP_LENGTH, ++groups) {
        const int32_t last = first + GROUP_LENGTH - 1 < symbolCount - 1 ? first + GROUP_LENGTH - 1
                                                                        : symbolCount - 1;
        const int32_t t = s->groupSelectors[groups];
        if (t >= tableCount) fatalInternalError(INTERNAL_SELECTOR_OUT_OF_RANGE);
        const uint8_t *lengths = s->codeLength[t];
        const int32_t *codes = s->codeValue[t];
        if (tableCount == 6 && last - first + 1 == GROUP_LENGTH) {
            const uint16_t *g = seq + first;
            // Three codes of at most 17 bits between drains, and a drain
            // at the group's end (7 + 3 x 17 <= 64).
            unrolled<GROUP_LENGTH>([&](int32_t i) {
                const uint16_t v = g[i];
                bits.add(lengths[v], static_cast<uint32_t>(codes[v]));
                if (i % 3 == 2 || i == GROUP_LENGTH - 1) bits.drain();
            });
        } else {
            for (int32_t i = first; i <= last; ++i) {
                const uint16_t v = seq[i];
                bits.add(lengths[v], static_cast<uint32_t>(codes[v]));
                bits.drain();
            }
        }
    }
    bits.storeTo(s);
    return groups;
}

}  // namespace

void encodeBlockSymbols(EncoderState *s) {
    diagPrintf(s->verboseLevel, 3,
               "      %d in block, %d after MTF & 1-2 coding, %d+2 syms in use\n",
               s->blockLength, s->symbolCount, s->usedByteCount);
    const int32_t alphabetSize = s->usedByteCount + 2;
    for (int32_t t = 0; t < TABLE_COUNT_MAX; ++t) {
        for (int32_t v = 0; v < alphabetSize; ++v) s->codeLength[t][v] = INITIAL_COST_OUTSIDE;
    }
    if (s->symbolCount <= 0) fatalInternalError(INTERNAL_NO_SYMBOLS);
    const int32_t tableCount = chooseTableCount(s->symbolCount);

    setStartingRanges(s, tableCount, alphabetSize);
    // Once a pass changes no table, the passes left would choose the same
    // tables from the same lengths: only their diagnostic lines remain.
    PassResult result{};
    for (int32_t pass = 1; pass <= PASS_COUNT; ++pass) {
        if (result.settled) {
            printPass(s, pass, tableCount, result);
        } else {
            refineTables(s, pass, tableCount, alphabetSize, result);
        }
    }
    writeSymbolCoding(s, tableCount, result.selectorCount);
}

void writeSymbolCoding(EncoderState *s, int32_t tableCount, int32_t selectorCount) {
    const int32_t alphabetSize = s->usedByteCount + 2;
    if (selectorCount > SELECTOR_COUNT_MAX) fatalInternalError(INTERNAL_TOO_MANY_SELECTORS);
    rankSelectors(s, tableCount, selectorCount);

    for (int32_t t = 0; t < tableCount; ++t) {
        int32_t minLength = 32, maxLength = 0;
        for (int32_t v = 0; v < alphabetSize; ++v) {
            const int32_t len = s->codeLength[t][v];
            if (len > maxLength) maxLength = len;
            if (len < minLength) minLength = len;
        }
        if (maxLength > CODE_LENGTH_MAX) fatalInternalError(INTERNAL_CODE_TOO_LONG);
        if (minLength < 1) fatalInternalError(INTERNAL_CODE_TOO_SHORT);
        assignCanonicalCodes(s->codeValue[t], s->codeLength[t], minLength, maxLength, alphabetSize);
    }

    int32_t mark = s->outputLength;
    writeByteMap(s);
    diagPrintf(s->verboseLevel, 3, "      bytes: mapping %d, ", s->outputLength - mark);

    mark = s->outputLength;
    writeBits(s, 3, static_cast<uint32_t>(tableCount));
    writeBits(s, 15, static_cast<uint32_t>(selectorCount));
    for (int32_t i = 0; i < selectorCount; ++i) {
        for (int32_t j = 0; j < s->selectorRanks[i]; ++j) writeBits(s, 1, 1);
        writeBits(s, 1, 0);
    }
    diagPrintf(s->verboseLevel, 3, "selectors %d, ", s->outputLength - mark);

    mark = s->outputLength;
    writeCodeLengths(s, tableCount, alphabetSize);
    diagPrintf(s->verboseLevel, 3, "code lengths %d, ", s->outputLength - mark);

    mark = s->outputLength;
    const int32_t groups = writeSymbols(s, tableCount);
    if (groups != selectorCount) fatalInternalError(INTERNAL_GROUP_COUNT_MISMATCH);
    diagPrintf(s->verboseLevel, 3, "codes %d\n", s->outputLength - mark);
}

}  // namespace qx
