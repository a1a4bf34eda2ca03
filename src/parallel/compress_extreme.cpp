// compress_extreme.cpp - the extreme mode's block coder: a block cut where
// the default cuts it may be coded as two or more shorter blocks when that
// makes it smaller.
//
// A block that straddles a change of content codes worse than the two
// blocks on either side of the change would: one set of Huffman tables and
// one sorted context serve both kinds of data.  The worker that codes a
// full-size block therefore looks for places inside it where the content
// changes (the byte histograms of the stretches on either side of a grid
// point differ most), codes the whole block and every stretch of up to
// SPAN_MAX neighbouring pieces between such places exactly, and keeps the
// cheapest chain of stretches that covers the block.  The whole block is always one of the chains, so the
// result is never longer than the default's block.
//
// Everything here depends only on the block's bytes, and the block's bytes
// only on the input (the front end cuts blocks exactly as the default
// does), so the output is the same at every thread count and however the
// input arrives.
//
// Hard cases:
// - A cut may fall anywhere in the block's run-length form except inside a
//   run header (four equal bytes and the count byte behind them): each
//   piece then holds closed runs only and reads back on its own, and its
//   CRC (over the bytes it stands for) is read off its run-length form.
// - Block 1 carries the stream header: only its first piece does.
// - The stream's combined CRC takes one step per block, so a ticket of k
//   pieces carries k and their CRCs folded together (foldedBlockCRCs).
// - The pieces' bit strings are joined bit after bit into one string, as
//   the engine joins blocks, and left in the slot's output area, so the
//   rest of the engine handles the slot as any other.
#include "parallel/compress_engine.h"

#include "compress/bit_writer.h"
#include "compress/run_scan.h"
#include "core/crc_internal.h"

#include <cstring>

namespace qx::mt {
namespace {

constexpr int32_t GRID = 32;           // grid steps a block is looked at in
constexpr int32_t WINDOW_STEPS = 2;     // steps on either side of a grid point
constexpr int32_t CUTS_MAX = 10;        // trial cuts inside one block
// Stretches coded as trial blocks: the whole block, and every run of up
// to SPAN_MAX neighbouring stretches between trial cuts.
constexpr int32_t SPAN_MAX = 3;
constexpr int32_t PIECE_MIN = 4000;    // shortest stretch worth a block of its own
constexpr int32_t POINTS_MAX = CUTS_MAX + 2;

// Codes `length` bytes at `src` as one block into the slot's output area
// (the header first when `withHeader`); returns its length in bits.
int64_t codeStretch(EncoderState *e, const uint8_t *src, int32_t length, bool withHeader) {
    if (src != e->blockBytes) std::memcpy(e->blockBytes, src, static_cast<size_t>(length));
    e->blockLength = length;
    e->blockSummarised = false;
    e->blockNumber = withHeader ? 1 : 2;
    e->outputLength = 0;
    resetBitWriter(e);
    writeBlock(e, false);
    flushBitWriter(e);
    return int64_t{e->outputLength} * 8 + e->bitCount;
}

// L1 distance between two byte histograms, each taken as a share of its
// total.
double histogramDistance(const int32_t *a, int64_t aTotal, const int32_t *b, int64_t bTotal) {
    if (aTotal == 0 || bTotal == 0) return 0.0;
    int64_t sum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        const int64_t d = int64_t{a[v]} * bTotal - int64_t{b[v]} * aTotal;
        sum += d < 0 ? -d : d;
    }
    return static_cast<double>(sum) / static_cast<double>(aTotal * bTotal);
}

// The offset within `step` bytes of `cut` where the histograms of the
// `step` bytes before and after differ most (the first of equals), looked
// at every 1/64 step; windows are clipped to the block.
int32_t sharpenCut(const uint8_t *block, int32_t n, int32_t cut, int32_t step) {
    const int32_t delta = step / 64 > 16 ? step / 64 : 16;
    const int32_t lo = cut - step > step ? cut - step : step;
    const int32_t hi = cut + step < n - step ? cut + step : n - step;
    if (lo > hi) return cut;
    int32_t left[256] = {};
    int32_t right[256] = {};
    for (int32_t p = lo - step; p < lo; ++p) left[block[p]] += 1;
    for (int32_t p = lo; p < lo + step; ++p) right[block[p]] += 1;
    int32_t best = cut;
    double bestScore = -1.0;
    for (int32_t p = lo;; p += delta) {
        const double score = histogramDistance(left, step, right, step);
        if (score > bestScore) {
            bestScore = score;
            best = p;
        }
        if (p + delta > hi) break;
        for (int32_t q = p; q < p + delta; ++q) {
            left[block[q]] += 1;
            left[block[q - step]] -= 1;
            right[block[q + step]] += 1;
            right[block[q]] -= 1;
        }
    }
    return best;
}

// Picks up to CUTS_MAX trial cuts in block[0, n): the grid points where the
// content on either side differs most, at least WINDOW_STEPS steps apart,
// each sharpened (sharpenCut) and moved out of run headers.  Writes 0, the cuts in order and n to
// `points`; returns how many points.
int32_t chooseCuts(const uint8_t *block, int32_t n, int32_t *points) {
    points[0] = 0;
    if (n < 2 * PIECE_MIN) {
        points[1] = n;
        return 2;
    }
    static_assert(GRID * 256 * sizeof(int32_t) <= 32768);
    int32_t hist[GRID][256];
    int32_t grid[GRID + 1];
    for (int32_t i = 0; i <= GRID; ++i) grid[i] = static_cast<int32_t>(int64_t{n} * i / GRID);
    for (int32_t i = 0; i < GRID; ++i) {
        std::memset(hist[i], 0, sizeof hist[i]);
        for (int32_t p = grid[i]; p < grid[i + 1]; ++p) hist[i][block[p]] += 1;
    }
    double score[GRID] = {};
    for (int32_t i = 1; i < GRID; ++i) {
        int32_t left[256] = {};
        int32_t right[256] = {};
        const int32_t lo = i - WINDOW_STEPS < 0 ? 0 : i - WINDOW_STEPS;
        const int32_t hi = i + WINDOW_STEPS > GRID ? GRID : i + WINDOW_STEPS;
        for (int32_t k = lo; k < i; ++k)
            for (int32_t v = 0; v < 256; ++v) left[v] += hist[k][v];
        for (int32_t k = i; k < hi; ++k)
            for (int32_t v = 0; v < 256; ++v) right[v] += hist[k][v];
        score[i] = histogramDistance(left, grid[i] - grid[lo], right, grid[hi] - grid[i]);
    }
    // Greedy: the best remaining grid point, then its neighbours are out.
    bool taken[GRID + 1] = {};
    int32_t cuts[CUTS_MAX];
    int32_t cutCount = 0;
    while (cutCount < CUTS_MAX) {
        int32_t best = -1;
        for (int32_t i = 1; i < GRID; ++i) {
            if (taken[i] || grid[i] < PIECE_MIN || n - grid[i] < PIECE_MIN) continue;
            bool near = false;
            for (int32_t c = 0; c < cutCount; ++c) {
                const int32_t d = cuts[c] - i;
                if (d > -WINDOW_STEPS && d < WINDOW_STEPS) near = true;
            }
            if (near) continue;
            if (best < 0 || score[i] > score[best]) best = i;
        }
        if (best < 0) break;
        taken[best] = true;
        cuts[cutCount++] = best;
    }
    // Each cut moved to where, within a grid step of it, the content on
    // either side (a step's worth) differs most.
    const int32_t step = grid[1];
    int32_t at[CUTS_MAX];
    for (int32_t c = 0; c < cutCount; ++c) at[c] = sharpenCut(block, n, grid[cuts[c]], step);
    for (int32_t c = 0; c < cutCount; ++c) cuts[c] = at[c];
    // In order, then out of run headers.
    for (int32_t a = 1; a < cutCount; ++a) {
        for (int32_t b = a; b > 0 && cuts[b - 1] > cuts[b]; --b) {
            const int32_t t = cuts[b];
            cuts[b] = cuts[b - 1];
            cuts[b - 1] = t;
        }
    }
    int32_t count = 1;
    size_t from = 0;
    for (int32_t c = 0; c < cutCount; ++c) {
        auto p = static_cast<size_t>(cuts[c]);
        // The run header at or before p, if p falls inside one.
        for (;;) {
            const size_t h = findFourEqual(block, from, static_cast<size_t>(n) - 4);
            if (h >= static_cast<size_t>(n) - 4 || h >= p) break;
            if (p <= h + 4) {
                p = h + 5;
                break;
            }
            from = h + 5;
        }
        if (p > static_cast<size_t>(points[count - 1]) && p < static_cast<size_t>(n)) {
            points[count++] = static_cast<int32_t>(p);
        }
    }
    points[count++] = n;
    return count;
}

// Appends a coded string of `bits` bits at `src` to the string being built
// at `out` (`whole` whole bytes so far and the carry).
void appendBits(uint8_t *out, uint64_t &whole, BitCarry &carry, const uint8_t *src, int64_t bits) {
    const auto bytes = static_cast<size_t>((bits + 7) / 8);
    std::memcpy(out + whole, src, bytes);
    whole += joinBits(out + whole, static_cast<uint64_t>(bits), carry);
}

}  // namespace

uint32_t foldedBlockCRCs(uint32_t combined, uint32_t folded, int32_t count) {
    const auto k = static_cast<uint32_t>(count) & 31u;
    const uint32_t turned = k == 0 ? combined : (combined << k) | (combined >> (32u - k));
    return turned ^ folded;
}

void encodeSlotExtreme(CompressSlot &slot) {
    EncoderState *e = slot.enc;
    const int32_t n = e->blockLength;
    const bool first = e->blockNumber == 1;
    const int32_t blockNumber = e->blockNumber;
    int32_t points[POINTS_MAX];
    const int32_t pointCount = chooseCuts(e->blockBytes, n, points);
    slot.pieceCount = 1;
    if (pointCount <= 2) {
        encodeSlot(slot);
        return;
    }
    uint8_t *saved = slot.savedBlock;
    uint8_t *joined = slot.joinedBits;
    std::memcpy(saved, e->blockBytes, static_cast<size_t>(n));

    // The whole block first, as the default codes it; its bits are kept.
    int64_t cost[POINTS_MAX][POINTS_MAX];
    for (auto &row : cost)
        for (int64_t &c : row) c = -1;
    cost[0][pointCount - 1] = codeStretch(e, e->blockBytes, n, first);
    const int64_t wholeBits = cost[0][pointCount - 1];
    const uint32_t wholeCRC = e->currentBlockCRC;
    std::memcpy(joined, e->outputArea, static_cast<size_t>((wholeBits + 7) / 8));
    for (int32_t a = 0; a + 1 < pointCount; ++a) {
        for (int32_t b = a + 1; b < pointCount; ++b) {
            if ((a == 0 && b == pointCount - 1) || b - a > SPAN_MAX) continue;
            cost[a][b] = codeStretch(e, saved + points[a], points[b] - points[a], first && a == 0);
        }
    }
    // Cheapest chain from point 0 to the last; ties keep fewer pieces.
    int64_t best[POINTS_MAX];
    int32_t from[POINTS_MAX];
    best[0] = 0;
    for (int32_t b = 1; b < pointCount; ++b) {
        best[b] = -1;
        for (int32_t a = 0; a < b; ++a) {
            if (cost[a][b] < 0) continue;
            const int64_t c = best[a] + cost[a][b];
            if (best[b] < 0 || c < best[b]) {
                best[b] = c;
                from[b] = a;
            }
        }
    }
    int32_t chain[POINTS_MAX];
    int32_t pieces = 0;
    for (int32_t b = pointCount - 1; b > 0; b = from[b]) chain[pieces++] = b;
    chain[pieces] = 0;  // chain[pieces..0] runs from the start to the end

    uint64_t whole = 0;
    int64_t bits = wholeBits;
    uint32_t folded = wholeCRC;
    if (pieces == 1) {
        // joined holds the whole block's string already.
    } else {
        BitCarry carry{0, 0};
        folded = 0;
        for (int32_t k = pieces; k > 0; --k) {
            const int32_t a = points[chain[k]];
            const int32_t b = points[chain[k - 1]];
            const int64_t pieceBits = codeStretch(e, saved + a, b - a, first && a == 0);
            appendBits(joined, whole, carry, e->outputArea, pieceBits);
            folded = combineBlockCRC(folded, e->currentBlockCRC);
        }
        if (carry.bits > 0) joined[whole] = carry.byte;
        bits = static_cast<int64_t>(whole) * 8 + carry.bits;
    }
    // Into the output area behind the block, where the engine looks.
    e->blockNumber = blockNumber;
    e->blockLength = n;
    e->outputArea = e->blockBytes + n;
    const auto bytes = static_cast<int32_t>((bits + 7) / 8);
    std::memcpy(e->outputArea, joined, static_cast<size_t>(bytes));
    e->outputLength = bytes;
    e->bitCount = static_cast<int32_t>(bits - int64_t{bytes} * 8);
    e->currentBlockCRC = folded;
    slot.pieceCount = pieces;
}

}  // namespace qx::mt
