// mtf_encode.cpp - move-to-front and zero-run coding of a sorted block.
//
// For each sorted rotation the byte before its start (the last column of
// the sorted rotations) is replaced by its position in a move-to-front list
// of the dense indices of the byte values in use.  Runs of position 0 are
// written in bijective base 2 with the digits RUN1 (1) and RUN2 (2), least
// significant digit first; other positions p become the symbol p + 1; the
// sequence ends with END_OF_BLOCK = usedByteCount + 1.
//
// The 16-bit symbols are written over the sort index in place.  That is
// safe: each sorted position yields at most one symbol, so when entry i is
// read at most i symbols (2i bytes) have been stored, short of entry i's
// bytes 4i..4i+3.
//
// The bytes of the last column come from the column the sorter left
// (lastColumn, read in order), or else from the block through sortIndex.
// The list is searched and shifted 16 entries at a time where SSE2 is
// available (memchr and memmove otherwise), and the block bytes of sorted
// positions a little ahead are prefetched; reading sortIndex ahead is safe
// for the same reason the in-place writes are.
//
// Where the processor has AVX2 (vector_path.h) another form runs
// (encodeColumnWide, below).  It first copies the last column, a piece at a
// time, into a buffer on the stack: that loop has no branch that depends
// on the data, so its loads at random places in the block overlap freely.
// Then it finds the zero positions 32 at a time (a position is a zero
// position exactly when its byte equals the byte before it, the byte at
// the list's front), writes each run's digits with one vector store, and
// moves symbols to the front in the position form, 32 entries per step:
// with the branches on the data gone, that form is as quick as the list
// on text and much quicker on binary data.  Every form writes the same
// symbols.
//
// Hard cases: the rotation starting at 0 takes its byte from the end of the
// block; a run still open after the last position is written before the
// end symbol; runs that cross from one piece of the column to the next.
#include "compress_internal.h"

#include "../core/bit_ops.h"
#include "../core/vector_path.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(QX_HAVE_AVX2_PATH)
#include <immintrin.h>
#endif

namespace qx {
namespace {

constexpr int32_t PREFETCH_AHEAD = 24;  // sorted positions

#ifdef __SSE2__
// kLanesUpTo[k]: byte lanes 0..k set, the rest clear.
struct LaneMasks {
    alignas(16) uint8_t m[16][16];
};
constexpr LaneMasks makeLaneMasks() {
    LaneMasks t{};
    for (int k = 0; k < 16; ++k) {
        for (int i = 0; i < 16; ++i) t.m[k][i] = i <= k ? 0xFF : 0x00;
    }
    return t;
}
alignas(16) constexpr LaneMasks kLaneMasks = makeLaneMasks();
constexpr const uint8_t (&kLanesUpTo)[16][16] = kLaneMasks.m;
#endif

// Moves sym, which the caller guarantees is in the list, to the front and
// returns the position it had.  Entries past the used ones hold values that
// never match.  The SSE2 form (Wide) finds the position 16 entries at a
// time and shifts the entries before it one place back 16 at a time too:
// each chunk becomes the load one byte lower (the list has a byte of slack
// in front), and only the chunk holding the symbol keeps its entries past
// it.
template <bool Wide>
inline int32_t moveToFront(uint8_t *list, uint8_t sym) {
#ifdef __SSE2__
    if constexpr (Wide) {
        const __m128i key = _mm_set1_epi8(static_cast<char>(sym));
        int32_t base = 0;
        uint32_t mask;
        for (;; base += 16) {
            const __m128i chunk = _mm_load_si128(reinterpret_cast<const __m128i *>(list + base));
            mask = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, key)));
            if (mask != 0) break;
        }
        const int32_t p = base + countTrailingZeros32(mask);
        // Chunk holding the symbol: lanes up to p take the shifted bytes.
        {
            const __m128i take = _mm_load_si128(reinterpret_cast<const __m128i *>(kLanesUpTo[p - base]));
            const __m128i here = _mm_load_si128(reinterpret_cast<const __m128i *>(list + base));
            const __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list + base - 1));
            const __m128i merged = _mm_or_si128(_mm_and_si128(take, shifted), _mm_andnot_si128(take, here));
            _mm_store_si128(reinterpret_cast<__m128i *>(list + base), merged);
        }
        // Lower chunks move whole; going downwards, each load still sees the
        // old bytes below the chunk just stored.
        for (base -= 16; base >= 0; base -= 16) {
            const __m128i shifted = _mm_loadu_si128(reinterpret_cast<const __m128i *>(list + base - 1));
            _mm_store_si128(reinterpret_cast<__m128i *>(list + base), shifted);
        }
        list[0] = sym;
        return p;
    }
#endif
    const int32_t p = static_cast<int32_t>(static_cast<const uint8_t *>(std::memchr(list, sym, 256)) - list);
    std::memmove(list + 1, list, static_cast<size_t>(p));
    list[0] = sym;
    return p;
}

#ifdef __SSE2__
// The other form of the same list, for data whose positions are mostly
// large (random-like blocks): posBiased[v] holds the position of value v,
// plus 128 modulo 256, so that signed byte comparisons order positions.
// Moving v to the front adds one to every position below v's, 16 entries
// per step over the `chunks` chunks in use, with no search and no branch
// that depends on the data; the list form costs a search and a shift of
// p / 16 chunks each, and a mispredicted loop exit each, so it is the
// quicker one only while positions stay small.
inline int32_t moveToFrontByPosition(uint8_t *posBiased, uint8_t sym, int32_t chunks) {
    const uint8_t biased = posBiased[sym];
    const __m128i key = _mm_set1_epi8(static_cast<char>(biased));
    for (int32_t c = 0; c < chunks; ++c) {
        __m128i *at = reinterpret_cast<__m128i *>(posBiased + 16 * c);
        const __m128i v = _mm_load_si128(at);
        // below: all ones where v's position is below sym's; subtracting
        // it adds one there.
        const __m128i below = _mm_cmpgt_epi8(key, v);
        _mm_store_si128(at, _mm_sub_epi8(v, below));
    }
    posBiased[sym] = 0x80;
    return biased ^ 0x80;
}
#endif

// Writes a run of n >= 1 zero positions; returns the new output index.
inline int32_t emitZeroRun(uint16_t *out, int32_t *freq, int32_t k, int32_t n) {
    int32_t m = n - 1;
    for (;;) {
        const int32_t digit = m & 1;  // 1 means RUN2, 0 means RUN1
        out[k++] = static_cast<uint16_t>(digit);
        freq[digit] += 1;
        if (m < 2) return k;
        m = (m - 2) >> 1;
    }
}

// The last column read through the sort index: the byte before each sorted
// rotation's start, at random places in the block, so those a little ahead
// are prefetched.
struct ColumnThroughIndex {
    const uint32_t *sortIndex;
    const uint8_t *block;
    int32_t n;
    uint8_t operator()(int32_t i) const {
        if (i + PREFETCH_AHEAD < n) prefetchRead(block + sortIndex[i + PREFETCH_AHEAD]);
        int32_t j = static_cast<int32_t>(sortIndex[i]) - 1;
        if (j < 0) j += n;
        return block[j];
    }
};

// The last column as the sorter wrote it.
struct ColumnInOrder {
    const uint8_t *column;
    uint8_t operator()(int32_t i) const { return column[i]; }
};

// Builds byteToSymbol and usedByteCount, clears the symbol counts, and
// fills symbolToByte (the used byte values in ascending order); returns
// the number of used byte values.
int32_t mapUsedBytes(EncoderState *s, uint8_t *symbolToByte) {
    int32_t used = 0;
    for (int32_t b = 0; b < 256; ++b) {
        if (s->byteUsed[b]) {
            symbolToByte[used] = static_cast<uint8_t>(b);
            s->byteToSymbol[b] = static_cast<uint8_t>(used++);
        }
    }
    s->usedByteCount = used;
    for (int32_t v = 0; v <= used + 1; ++v) s->symbolFreq[v] = 0;
    return used;
}

template <bool Wide, class Column>
void encodeColumn(EncoderState *s, const Column lastByte) {
    uint8_t symbolToByte[256] = {};
    const int32_t used = mapUsedBytes(s, symbolToByte);
    const int32_t endOfBlock = used + 1;
    int32_t *freq = s->symbolFreq;

    // All 256 entries are set so that the wide search reads defined bytes;
    // those at `used` and beyond never move and never match a symbol.
    alignas(16) uint8_t listArea[16 + 256];
    listArea[15] = 0;
    uint8_t *list = listArea + 16;
    for (int32_t i = 0; i < 256; ++i) list[i] = static_cast<uint8_t>(i);

    const int32_t n = s->blockLength;
    const uint8_t *toSymbol = s->byteToSymbol;
    uint16_t *out = s->symbolSequence;
    int32_t k = 0;
    int32_t zeros = 0;

    // The block goes in stretches of STRETCH sorted positions; a stretch
    // whose positions summed to more than POSITION_FORM_SUM makes the next
    // one use the position form of the list (SSE2 only).  Both forms hold
    // the same list, so the choice changes only the speed.
    constexpr int32_t STRETCH = 256;
    constexpr int32_t POSITION_FORM_SUM = 64 * STRETCH;
#ifdef __SSE2__
    alignas(16) uint8_t posBiased[256];
    const int32_t chunks = (used + 15) / 16;
#endif
    int32_t positionSum = 0;
    for (int32_t start = 0; start < n; start += STRETCH) {
        const int32_t end = start + STRETCH < n ? start + STRETCH : n;
#ifdef __SSE2__
        if (Wide && positionSum > POSITION_FORM_SUM) {
            positionSum = 0;
            for (int32_t v = 0; v < 256; ++v) posBiased[v] = 0x7f;  // never below a key
            for (int32_t q = 0; q < used; ++q) posBiased[list[q]] = static_cast<uint8_t>(q ^ 0x80);
            for (int32_t i = start; i < end; ++i) {
                const uint8_t sym = toSymbol[lastByte(i)];
                if (posBiased[sym] == 0x80) {
                    zeros += 1;
                    continue;
                }
                if (zeros > 0) {
                    k = emitZeroRun(out, freq, k, zeros);
                    zeros = 0;
                }
                const int32_t p = moveToFrontByPosition(posBiased, sym, chunks);
                positionSum += p;
                out[k++] = static_cast<uint16_t>(p + 1);
                freq[p + 1] += 1;
            }
            for (int32_t v = 0; v < used; ++v) list[posBiased[v] ^ 0x80] = static_cast<uint8_t>(v);
            continue;
        }
#endif
        positionSum = 0;
        // The byte whose symbol heads the list: a byte equal to it is a
        // zero position, told without the symbol table (long runs).
        uint8_t front = symbolToByte[list[0]];
        for (int32_t i = start; i < end; ++i) {
            // Read through the sort index, the block is read at random
            // places; mispredicted branches below would otherwise stop those
            // loads from overlapping, hence the prefetch in lastByte.
            const uint8_t byte = lastByte(i);
            if (byte == front) {
                zeros += 1;
                continue;
            }
            if (zeros > 0) {
                k = emitZeroRun(out, freq, k, zeros);
                zeros = 0;
            }
            front = byte;
            const int32_t p = moveToFront<Wide>(list, toSymbol[byte]);
            positionSum += p;
            out[k++] = static_cast<uint16_t>(p + 1);
            freq[p + 1] += 1;
        }
    }
    if (zeros > 0) k = emitZeroRun(out, freq, k, zeros);

    out[k] = static_cast<uint16_t>(endOfBlock);
    freq[endOfBlock] += 1;
    s->symbolCount = k + 1;
}

#if defined(QX_HAVE_AVX2_PATH)
constexpr int32_t PIECE = 4096;  // column positions copied at a time

// The position form (as moveToFrontByPosition) in 32-byte chunks.  The
// symbol's own entry becomes position 0 in the same step as the others
// (its lane is the one equal to the key: positions are distinct, and the
// unused entries never equal one), so that each chunk is stored once and
// the next symbol's loads can take the stored chunks as they are.
QX_TARGET_AVX2 inline int32_t moveToFrontByPositionWide(uint8_t *posBiased, uint8_t sym, int32_t chunks) {
    const uint8_t biased = posBiased[sym];
    const __m256i key = _mm256_set1_epi8(static_cast<char>(biased));
    const __m256i front = _mm256_set1_epi8(static_cast<char>(0x80));
    for (int32_t c = 0; c < chunks; ++c) {
        __m256i *at = reinterpret_cast<__m256i *>(posBiased + 32 * c);
        const __m256i v = _mm256_load_si256(at);
        const __m256i moved = _mm256_sub_epi8(v, _mm256_cmpgt_epi8(key, v));
        _mm256_store_si256(at, _mm256_blendv_epi8(moved, front, _mm256_cmpeq_epi8(key, v)));
    }
    return biased ^ 0x80;
}

// Writes a run of `zeros` (0 allowed) zero positions at out[k]; returns the
// new output index.  A run of n is n + 1 in binary without its top bit,
// least significant bit first, bit 1 as RUN2 and bit 0 as RUN1; below
// 65535 the digits go out in one 16-lane store, of which only the digits
// count.  `room` bounds the slots such a store may touch (see the caller).
QX_TARGET_AVX2 inline int32_t emitZeroRunWide(uint16_t *out, int32_t *freq, int32_t k, int32_t zeros,
                                              int32_t room) {
    if (zeros < 65535 && k + 16 <= room) {
        const auto m = static_cast<uint32_t>(zeros) + 1;
        const int32_t digits = 31 - __builtin_clz(m);
        const __m256i bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192,
                                              16384, static_cast<short>(0x8000));
        const __m256i set = _mm256_cmpeq_epi16(_mm256_and_si256(_mm256_set1_epi16(static_cast<short>(m)), bit), bit);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + k), _mm256_srli_epi16(set, 15));
        const int32_t ones = __builtin_popcount(m) - 1;
        freq[1] += ones;
        freq[0] += digits - ones;
        return k + digits;
    }
    return zeros > 0 ? emitZeroRun(out, freq, k, zeros) : k;
}

QX_TARGET_AVX2 void encodeColumnWide(EncoderState *s) {
    uint8_t symbolToByte[256] = {};
    const int32_t used = mapUsedBytes(s, symbolToByte);
    const int32_t endOfBlock = used + 1;
    int32_t *freq = s->symbolFreq;
    const int32_t n = s->blockLength;
    const uint8_t *toSymbol = s->byteToSymbol;
    const uint8_t *column = s->lastColumn;
    const uint32_t *index = s->sortIndex;
    const uint8_t *block = s->blockBytes;
    uint16_t *out = s->symbolSequence;

    alignas(32) uint8_t posBiased[256];
    for (int32_t v = 0; v < 256; ++v) posBiased[v] = v < used ? static_cast<uint8_t>(v ^ 0x80) : 0x7f;
    const int32_t chunks = (used + 31) / 32;

    // The piece of the column, with the byte before it at piece[-1] and
    // room for the 32-byte loads past its end.
    alignas(32) uint8_t pieceArea[32 + PIECE + 64];
    std::memset(pieceArea, 0, sizeof pieceArea);
    uint8_t *piece = pieceArea + 32;
    uint8_t before = symbolToByte[0];  // the byte whose symbol heads the list

    // The run digits' stores may touch slots below k + 16; within the first
    // n entries of sortIndex (2 n slots) every entry they reach has been
    // copied into a piece already: writes end below byte 2 k + 32, k is at
    // most the positions copied so far, and those are at least 16 unless
    // the block is shorter than that, when room keeps the stores inside.
    const int32_t room = 2 * n;
    int32_t k = 0;
    int32_t zeros = 0;
    for (int32_t from = 0; from < n; from += PIECE) {
        const int32_t count = n - from < PIECE ? n - from : PIECE;
        if (column != nullptr) {
            std::memcpy(piece, column + from, static_cast<size_t>(count));
        } else {
            for (int32_t i = 0; i < count; ++i) {
                int32_t j = static_cast<int32_t>(index[from + i]) - 1;
                j += n & (j >> 31);  // rotation 0: the block's last byte
                piece[i] = block[j];
            }
        }
        piece[-1] = before;
        piece[count] = static_cast<uint8_t>(piece[count - 1] ^ 1);  // ends every run
        int32_t i = 0;
        for (;;) {
            const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(piece + i));
            const __m256i prior = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(piece + i - 1));
            const auto same = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, prior)));
            const auto z = static_cast<int32_t>(_tzcnt_u32(~same));
            zeros += z;
            i += z;
            if (z == 32) continue;
            if (i >= count) break;  // the run, if any, goes on in the next piece
            k = emitZeroRunWide(out, freq, k, zeros, room);
            zeros = 0;
            const int32_t p = moveToFrontByPositionWide(posBiased, toSymbol[piece[i]], chunks);
            out[k++] = static_cast<uint16_t>(p + 1);
            freq[p + 1] += 1;
            i += 1;
        }
        before = piece[count - 1];
    }
    if (zeros > 0) k = emitZeroRun(out, freq, k, zeros);

    out[k] = static_cast<uint16_t>(endOfBlock);
    freq[endOfBlock] += 1;
    s->symbolCount = k + 1;
}
#endif

}  // namespace

void encodeMoveToFront(EncoderState *s) {
    const VectorPath path = vectorPath();
#if defined(QX_HAVE_AVX2_PATH)
    if (path == VectorPath::Avx2) {
        encodeColumnWide(s);
        return;
    }
#endif
    if (path == VectorPath::Plain) {
        if (s->lastColumn)
            encodeColumn<false>(s, ColumnInOrder{s->lastColumn});
        else
            encodeColumn<false>(s, ColumnThroughIndex{s->sortIndex, s->blockBytes, s->blockLength});
    } else {
        if (s->lastColumn)
            encodeColumn<true>(s, ColumnInOrder{s->lastColumn});
        else
            encodeColumn<true>(s, ColumnThroughIndex{s->sortIndex, s->blockBytes, s->blockLength});
    }
}

}  // namespace qx
