// compress_extreme.cpp - the extreme mode's coder: a group of blocks cut
// where the default cuts them is coded as blocks cut where that makes the
// stream shorter, inside a block and across the boundaries between them.
//
// A block that straddles a change of content codes worse than the two
// blocks on either side of the change would: one set of Huffman tables and
// one sorted context serve both kinds of data.  The front end therefore
// hands a worker up to GROUP_BLOCKS consecutive default blocks at a time
// (a group; a flush or finish ends one early; the stream's first
// SINGLE_BLOCKS blocks go alone, so a short input keeps its parallelism),
// and the worker:
// - codes each default block whole, then looks for places inside it where
//   the content changes (the byte histograms of the stretches on either
//   side of a grid point differ most), codes the two sides of the most
//   promising cut exactly, keeps a cut that makes the coding shorter,
//   else codes the stretch between the two most promising cuts as a piece
//   of its own, and cuts each piece kept further the same way
//   (cutStretch);
// - then, at each boundary between two default blocks of the group, takes
//   the pieces on either side of it: codes them as one block where that
//   fits and is shorter, or else moves the cut between them to where the
//   content changes (over wider windows), when that is shorter
//   (moveBoundary).
// Every piece, a default block kept whole too, is coded with the tables and
// selectors of a wider search where they are shorter than the default's
// (compress_extreme_tables.cpp), and costed as coded.
// A change is kept only when it shortens the coding, and the default's
// blocks are where the search starts, so the group never codes longer than
// the default's blocks do.
//
// Everything here depends only on the group's bytes, and the group's bytes
// only on the input: the front end cuts default blocks exactly as the
// default does and groups them by count, ending a group early only at a
// flush or finish, which the default cuts at too.  So the output is the
// same at every thread count and however the input arrives.
//
// Hard cases:
// - A cut may fall anywhere in the run-length form except inside a run
//   header (four equal bytes and the count byte behind them): each piece
//   then holds closed runs only and reads back on its own, and its CRC
//   (over the bytes it stands for) is read off its run-length form.  The
//   default's blocks hold closed runs too (a run still pending when a
//   block fills goes to the next), so their concatenation is the same
//   run-length form cut in other places.
// - No piece is longer than the longest default block, so it fits the
//   slot's block arrays and every reader's limit.
// - Block 1 carries the stream header: only the group's first piece does.
// - The stream's combined CRC takes one step per block, so a ticket of k
//   pieces carries k and their CRCs folded together (foldedBlockCRCs).
// - The pieces' bit strings are joined bit after bit into one string, as
//   the engine joins blocks, and left in the slot's joined buffer, which
//   becomes the slot's output area, so the rest of the engine handles the
//   slot as any other.
#include "parallel/compress_engine.h"

#include "compress/block_coder.h"
#include "compress/run_scan.h"
#include "parallel/compress_extreme_tables.h"
#include "core/crc_internal.h"

#include <cstring>

namespace qx::mt {
namespace {

constexpr int32_t GRID = 64;           // grid steps a block is looked at in
constexpr int32_t WINDOW_STEPS = 2;     // steps on either side of a grid point, inside a block
constexpr int32_t BOUNDARY_WINDOW = 4;  // the same, across a boundary of default blocks
constexpr int32_t CUTS_MAX = 20;        // trial cuts inside one block
constexpr int32_t TRIES_MAX = 2;        // trial cuts tried on one stretch
constexpr int32_t PIECE_MIN = 4000;    // shortest stretch worth a block of its own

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
// content on either side (`window` grid steps of it) differs most, at
// least `window` steps apart, each sharpened (sharpenCut) and moved out of
// run headers.  Writes them to `found`, the most promising first; returns
// how many.  A boundary move looks at wider windows than a cut inside a
// block: there the stretch is two blocks long, and on text the change
// worth moving a boundary to is a broad one.
int32_t chooseCuts(const uint8_t *block, int32_t n, int32_t window, int32_t *found) {
    if (n < 2 * PIECE_MIN) return 0;
    // A grid step of the longest stretch looked at (two pieces of at most
    // the longest block each) has fewer than 65536 bytes, so the counts fit
    // in 16 bits (and the table in 32 kB of stack).
    static_assert(2 * blockLengthMax(9) / GRID + 1 < 65536);
    uint16_t hist[GRID][256];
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
        const int32_t lo = i - window < 0 ? 0 : i - window;
        const int32_t hi = i + window > GRID ? GRID : i + window;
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
            bool tooClose = false;
            for (int32_t c = 0; c < cutCount; ++c) {
                const int32_t d = cuts[c] - i;
                if (d > -window && d < window) tooClose = true;
            }
            if (tooClose) continue;
            if (best < 0 || score[i] > score[best]) best = i;
        }
        if (best < 0) break;
        taken[best] = true;
        cuts[cutCount++] = best;
    }
    // Each cut moved to where, within a grid step of it, the content on
    // either side (a step's worth) differs most, then out of run headers;
    // kept in the order found (best first), without repeats.
    const int32_t step = grid[1];
    int32_t count = 0;
    for (int32_t c = 0; c < cutCount; ++c) {
        auto p = static_cast<size_t>(sharpenCut(block, n, grid[cuts[c]], step));
        size_t from = 0;
        for (;;) {  // the run header at or before p, if p falls inside one
            const size_t h = findFourEqual(block, from, static_cast<size_t>(n) - 4);
            if (h >= static_cast<size_t>(n) - 4 || h >= p) break;
            if (p <= h + 4) {
                p = h + 5;
                break;
            }
            from = h + 5;
        }
        bool repeat = p == 0 || p >= static_cast<size_t>(n);
        for (int32_t k = 0; k < count; ++k) {
            if (static_cast<size_t>(found[k]) == p) repeat = true;
        }
        if (!repeat) found[count++] = static_cast<int32_t>(p);
    }
    return count;
}

// Appends a coded string of `bits` bits at `src` to the string being built
// at `out` (`whole` whole bytes so far and the carry); `src` may lie in
// `out` at or behind the end of the string.
void appendBits(uint8_t *out, uint64_t &whole, BitCarry &carry, const uint8_t *src, int64_t bits) {
    const auto bytes = static_cast<size_t>((bits + 7) / 8);
    std::memmove(out + whole, src, bytes);  // src may be a string kept further on in `out`
    whole += joinBits(out + whole, static_cast<uint64_t>(bits), carry);
}

}  // namespace

uint32_t foldedBlockCRCs(uint32_t combined, uint32_t folded, int32_t count) {
    const auto k = static_cast<uint32_t>(count) & 31u;
    const uint32_t turned = k == 0 ? combined : (combined << k) | (combined >> (32u - k));
    return turned ^ folded;
}

namespace {

struct Piece {
    int32_t end;   // where the piece ends in the group
    int64_t bits;  // its coding as one block
};

inline constexpr int32_t PIECES_MAX = GROUP_BLOCKS * (CUTS_MAX + 1);
inline constexpr int32_t COSTED_MAX = 64;

struct CutSearch {
    EncoderState *e;
    const uint8_t *bytes;  // the group's bytes
    bool first;            // the group starts the stream
    int32_t longest;       // longest piece allowed
    const int32_t *cuts;   // trial cuts in the group, the most promising first
    int32_t cutCount;
    Piece pieces[PIECES_MAX];  // the pieces kept, in order
    int32_t pieceCount;
    // Codings of stretches the search has costed, in a ring: a stretch is
    // often costed again (a cut that did not pay on a stretch is tried
    // again on a piece of it with the same start).
    struct Costed {
        int32_t a, b;
        int64_t bits;
    } costed[COSTED_MAX];
    int32_t costedCount;
};

// Codes [a, b) of the group as one block (the stream header first when it
// starts the stream); the string lies in the slot's block memory until the
// next piece is coded.
CodedBlock codeBlock(CutSearch &s, int32_t a, int32_t b) {
    return encodeBytesExtreme(s.e, s.bytes + a, b - a, s.first && a == 0);
}

// The bits of [a, b) coded as one block, from the ring when it was costed.
int64_t codePiece(CutSearch &s, int32_t a, int32_t b) {
    const int32_t held = s.costedCount < COSTED_MAX ? s.costedCount : COSTED_MAX;
    for (int32_t k = 0; k < held; ++k) {
        if (s.costed[k].a == a && s.costed[k].b == b) return s.costed[k].bits;
    }
    const int64_t bits = codeBlock(s, a, b).bits;
    s.costed[s.costedCount++ % COSTED_MAX] = CutSearch::Costed{a, b, bits};
    return bits;
}

// Trial cuts in the stretch [a, b) of the group (chooseCuts), as positions
// in the group.
int32_t cutsIn(const CutSearch &s, int32_t a, int32_t b, int32_t window, int32_t *found) {
    const int32_t count = chooseCuts(s.bytes + a, b - a, window, found);
    for (int32_t k = 0; k < count; ++k) found[k] += a;
    return count;
}

// The pieces of [a, b), whose coding as one block takes `bits`: the trial
// cuts inside it are tried, most promising first, up to TRIES_MAX of them;
// the first that makes the two sides together shorter is kept.  When none
// does, the stretch between the first two tried (when they are far enough
// apart) is tried as a piece of its own, which pays where a stretch of
// unlike content sits inside the block and neither of its ends alone
// makes a cut worth it.  Each piece kept is cut further the same way.
// Appends the pieces to s.pieces; returns their total length in bits.
int64_t cutStretch(CutSearch &s, int32_t a, int32_t b, int64_t bits) {
    int32_t tries = 0;
    int32_t tried[TRIES_MAX];
    int64_t leftBits[TRIES_MAX];   // [a, tried[k]) coded
    int64_t rightBits[TRIES_MAX];  // [tried[k], b) coded, or -1
    for (int32_t k = 0; k < s.cutCount && tries < TRIES_MAX; ++k) {
        const int32_t c = s.cuts[k];
        if (c - a < PIECE_MIN || b - c < PIECE_MIN) continue;
        const int32_t t = tries++;
        tried[t] = c;
        leftBits[t] = codePiece(s, a, c);
        rightBits[t] = -1;
        if (leftBits[t] >= bits) continue;
        rightBits[t] = codePiece(s, c, b);
        if (leftBits[t] + rightBits[t] >= bits) continue;
        const int64_t total = cutStretch(s, a, c, leftBits[t]);
        return total + cutStretch(s, c, b, rightBits[t]);
    }
    if (tries == 2) {
        const int32_t lo = tried[0] < tried[1] ? 0 : 1;
        const int32_t hi = 1 - lo;
        if (tried[hi] - tried[lo] >= PIECE_MIN && leftBits[lo] < bits) {
            const int64_t middle = codePiece(s, tried[lo], tried[hi]);
            if (leftBits[lo] + middle < bits) {
                if (rightBits[hi] < 0) rightBits[hi] = codePiece(s, tried[hi], b);
                if (leftBits[lo] + middle + rightBits[hi] < bits) {
                    int64_t total = cutStretch(s, a, tried[lo], leftBits[lo]);
                    total += cutStretch(s, tried[lo], tried[hi], middle);
                    return total + cutStretch(s, tried[hi], b, rightBits[hi]);
                }
            }
        }
    }
    s.pieces[s.pieceCount++] = Piece{b, bits};
    return bits;
}

// Pieces i and i + 1 meet at a boundary of two default blocks: codes them
// as one block when that fits and is shorter, else tries up to TRIES_MAX
// other cuts between them (where the content changes most, chooseCuts)
// and keeps the first that is shorter.
void moveBoundary(CutSearch &s, int32_t i) {
    const int32_t a = i > 0 ? s.pieces[i - 1].end : 0;
    const int32_t boundary = s.pieces[i].end;
    const int32_t b = s.pieces[i + 1].end;
    const int64_t bits = s.pieces[i].bits + s.pieces[i + 1].bits;
    if (b - a <= s.longest) {
        const int64_t merged = codePiece(s, a, b);
        if (merged < bits) {
            s.pieces[i] = Piece{b, merged};
            for (int32_t k = i + 1; k + 1 < s.pieceCount; ++k) s.pieces[k] = s.pieces[k + 1];
            s.pieceCount -= 1;
            return;
        }
    }
    int32_t cuts[CUTS_MAX];
    const int32_t count = cutsIn(s, a, b, BOUNDARY_WINDOW, cuts);
    int32_t tries = 0;
    for (int32_t k = 0; k < count && tries < TRIES_MAX; ++k) {
        const int32_t c = cuts[k];
        if (c == boundary || c - a < PIECE_MIN || b - c < PIECE_MIN) continue;
        if (c - a > s.longest || b - c > s.longest) continue;
        tries += 1;
        const int64_t left = codePiece(s, a, c);
        if (left >= bits) continue;
        const int64_t right = codePiece(s, c, b);
        if (left + right >= bits) continue;
        s.pieces[i] = Piece{c, left};
        s.pieces[i + 1] = Piece{b, right};
        return;
    }
}

}  // namespace

void encodeSlotExtreme(CompressSlot &slot, int32_t blockSize) {
    EncoderState *e = slot.enc;
    CutSearch search{};
    search.e = e;
    search.bytes = slot.groupBytes;
    search.first = slot.groupFirst == 1;
    search.longest = blockLengthMax(blockSize);

    // Each default block whole, then cut inside.  The whole block's string
    // is kept in the joined buffer, block j at j x stride (no
    // pieces before it reach there, since they code shorter than the
    // default's blocks), for when it stays as it is.
    uint8_t *joined = slot.joinedBits;
    const int32_t stride = joinedBitsBytes(blockSize) / GROUP_BLOCKS;
    uint32_t wholeCRC[GROUP_BLOCKS_MAX];
    int32_t a = 0;
    for (int32_t j = 0; j < slot.groupBlocks; ++j) {
        const int32_t b = slot.groupEnds[j];
        int32_t cuts[CUTS_MAX];
        search.cutCount = cutsIn(search, a, b, WINDOW_STEPS, cuts);
        search.cuts = cuts;
        const CodedBlock c = codeBlock(search, a, b);
        std::memcpy(joined + j * stride, c.bytes, static_cast<size_t>((c.bits + 7) / 8));
        wholeCRC[j] = c.blockCRC;
        cutStretch(search, a, b, c.bits);
        a = b;
    }
    // Then across each boundary between them.
    for (int32_t j = 0; j + 1 < slot.groupBlocks; ++j) {
        for (int32_t i = 0; i + 1 < search.pieceCount; ++i) {
            if (search.pieces[i].end == slot.groupEnds[j]) {
                moveBoundary(search, i);
                break;
            }
        }
    }

    // The pieces kept, joined into one string in the joined buffer; a
    // default block kept whole is taken from its string there, the others
    // are coded again.
    uint64_t whole = 0;
    BitCarry carry{0, 0};
    uint32_t folded = 0;
    a = 0;
    for (int32_t k = 0; k < search.pieceCount; ++k) {
        const int32_t b = search.pieces[k].end;
        int32_t kept = -1;
        for (int32_t j = 0; j < slot.groupBlocks; ++j) {
            if (b == slot.groupEnds[j] && a == (j > 0 ? slot.groupEnds[j - 1] : 0)) kept = j;
        }
        if (kept >= 0) {
            appendBits(joined, whole, carry, joined + kept * stride, search.pieces[k].bits);
            folded = combineBlockCRC(folded, wholeCRC[kept]);
        } else {
            const CodedBlock c = codeBlock(search, a, b);
            appendBits(joined, whole, carry, c.bytes, c.bits);
            folded = combineBlockCRC(folded, c.blockCRC);
        }
        a = b;
    }
    if (carry.bits > 0) joined[whole] = carry.byte;
    setCodedBlock(e, joined, static_cast<int64_t>(whole) * 8 + carry.bits, folded);
    slot.pieceCount = search.pieceCount;
}

}  // namespace qx::mt
