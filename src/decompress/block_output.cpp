// block_output.cpp - from the decoded block vector back to the block's
// bytes: inverse transform links, the walk, de-randomisation, run-length
// decoding and the block CRC.
//
// prepareBlockOutput builds the links in place.  Fast mode keeps byte and
// link in one 32-bit entry; low-memory mode keeps a 20-bit link split over
// a 16-bit and a 4-bit vector and recovers each byte by a binary search of
// the running byte counts.  In low-memory mode the links are built in the
// opposite direction of the walk, so the cycle through primaryIndex is
// reversed in place first; a block that repeats itself has several cycles
// and only that one is ever walked.
//
// Writing resumes wherever the caller's buffer filled up: the walk and the
// pending run live in the record.  The hard case is a block that ends
// right after four equal bytes: the count byte then comes from walking
// past the end, the run is still written, and the block is reported
// corrupt.  Every link is below blockLength by construction (the byte
// counts are exact), so the walk never leaves the vector whatever the
// input was.
//
// Fast mode without randomisation runs a hot loop with everything in
// locals, whose walk replays the pieces that side walks (side_walks.cpp)
// took in parallel beforehand, sixteen stored bytes at a time where no run
// starts, and takes the CRC of each call's output at the end (by folding,
// crc_fold.h); all other cases take the step-by-step reference loop.
#include "decompress_internal.h"
#include "../core/diag.h"
#include "../core/crc_internal.h"
#include "walk_cursor.h"
#include "../core/crc_fold.h"
#include "../core/vector_path.h"
#include "../core/bit_ops.h"
#include "../core/bit_ops.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qx {
namespace {

inline uint32_t lowLink(const DecoderState *s, uint32_t i) {
    uint32_t high = (s->linkHigh4[i >> 1] >> ((i & 1u) << 2)) & 0xFu;
    return s->linkLow16[i] | (high << 16);
}

inline void setLowLink(DecoderState *s, uint32_t i, uint32_t link) {
    s->linkLow16[i] = static_cast<uint16_t>(link);
    uint8_t &pair = s->linkHigh4[i >> 1];
    uint8_t high = static_cast<uint8_t>((link >> 16) & 0xFu);
    if (i & 1u) {
        pair = static_cast<uint8_t>((pair & 0x0Fu) | (high << 4));
    } else {
        pair = static_cast<uint8_t>((pair & 0xF0u) | high);
    }
}

// Fast mode without randomisation writes through the hot loop and its
// walk cursor; everything else through the reference loop.
inline bool usesWalkCursor(const DecoderState *s) {
    return !s->lowMemory && !s->isRandomised && !s->referencePathsOnly;
}

// One step of the walk: the next block byte, de-randomised.
template <bool LowMemory>
inline int32_t walkStep(DecoderState *s) {
    int32_t byte;
    if constexpr (LowMemory) {
        byte = byteAtPosition(static_cast<int32_t>(s->chainPos), s->byteStart);
        s->chainPos = lowLink(s, s->chainPos);
    } else {
        uint32_t entry = s->fastLinks[s->chainPos];
        byte = static_cast<int32_t>(entry & 0xFFu);
        s->chainPos = entry >> 8;
    }
    if (s->isRandomised) {
        if (s->randCountdown == 0) {
            s->randCountdown = randRunTable[s->randIndex];
            s->randIndex = (s->randIndex + 1) & 511;
        }
        s->randCountdown -= 1;
        if (s->randCountdown == 1) byte ^= 1;
    }
    return byte;
}

// The reference output loop, one walk step at a time.
template <bool LowMemory>
bool outputBlockReference(DecoderState *s) {
    QxStream *strm = s->header.owner;
    const int32_t end = s->blockLength + 1;
    for (;;) {
        for (;;) {
            if (strm->outAvail == 0) return false;
            if (s->runRemaining == 0) break;
            *strm->outPtr = static_cast<char>(s->runByte);
            s->computedBlockCRC = crcAddByte(s->computedBlockCRC, s->runByte);
            s->runRemaining -= 1;
            strm->outPtr += 1;
            strm->outAvail -= 1;
            addToTotal(strm->outTotalLo, strm->outTotalHi, 1);
        }
        if (s->stepsTaken == end) return false;
        if (s->stepsTaken > end) return true;

        s->runRemaining = 1;
        s->runByte = static_cast<uint8_t>(s->pendingByte);
        bool runGoesOn = true;
        for (int32_t copies = 2; copies <= 3 && runGoesOn; ++copies) {
            int32_t k = walkStep<LowMemory>(s);
            s->stepsTaken += 1;
            if (s->stepsTaken == end) {
                runGoesOn = false;
            } else if (k != s->pendingByte) {
                s->pendingByte = k;
                runGoesOn = false;
            } else {
                s->runRemaining = copies;
            }
        }
        if (!runGoesOn) continue;
        int32_t k = walkStep<LowMemory>(s);
        s->stepsTaken += 1;
        if (s->stepsTaken == end) continue;
        if (k != s->pendingByte) {
            s->pendingByte = k;
            continue;
        }
        // Four equal bytes: the next byte is the count of further copies.
        k = walkStep<LowMemory>(s);
        s->stepsTaken += 1;
        s->runRemaining = k + 4;
        s->pendingByte = walkStep<LowMemory>(s);
        s->stepsTaken += 1;
    }
}

#if defined(__SSE2__)
// Writes the first w (0..16) of the bytes at `from` to out, and nothing
// past them.
inline void copyUpTo16(uint8_t *out, const uint8_t *from, int32_t w) {
    if (w >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + w - 8, from + w - 8, 8);
    } else if (w >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + w - 4, from + w - 4, 4);
    } else {
        for (int32_t i = 0; i < w; ++i) out[i] = from[i];
    }
}

// What sixteen steps of the hot loop below did over sixteen stored bytes
// of a piece (replaySixteen): `used` stored bytes taken, `written` bytes
// written, and with `run` set a run started whose count byte was among
// them: `runCount` further copies of `runByte` are owed.
struct Replay {
    int32_t used;
    int32_t written;
    bool run;
    uint8_t runByte;
    uint32_t runCount;
};

// The common cases of the hot loop at sixteen bytes a time.  S is the
// pending byte followed by the sixteen stored ones.  Where no four equal
// bytes follow one another, S's bytes go out as they are; a byte equal to
// the one before it does not matter until a fourth one in a row.  Cases:
//   - no four in a row: S[0 .. k) go out, k = 16 less the bytes at the end
//     equal to the one before them (they may begin four in a row with the
//     next stored bytes), and S[k] is the new pending byte;
//   - the first four in a row begin at S[j] with their count byte S[j + 4]
//     and one byte more in S (j <= 11): S[0 .. j + 4) go out, S[j + 4]
//     more copies of S[j] are owed and S[j + 5] is the new pending byte;
//   - they begin later: S[0 .. j) go out and S[j] is the new pending byte.
// Nothing is written past the bytes it reports.
inline Replay replaySixteen(const uint32_t *stored, int32_t &pending, uint8_t *out) {
    const __m128i low = _mm_set1_epi32(0xFF);
    const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stored)), low);
    const __m128i b = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stored + 4)), low);
    const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stored + 8)), low);
    const __m128i d = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(stored + 12)), low);
    // bytes[i] = S[i + 1], before[i] = S[i].
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    const __m128i before = _mm_or_si128(_mm_slli_si128(bytes, 1), _mm_cvtsi32_si128(pending));
    // Bit i of same: S[i] == S[i + 1]; of four: S[i .. i + 3] all equal.
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(before, bytes)));
    const uint32_t four = same & (same >> 1) & (same >> 2);
    alignas(16) uint8_t next[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(next), bytes);
    if (four == 0) {
        // S[15] == S[16] (and S[14] == S[15]): those may begin four in a row.
        const int32_t k = (same & 0x8000u) == 0 ? 16 : (same & 0x4000u) == 0 ? 15 : 14;
        if (k == 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), before);
        } else {
            alignas(16) uint8_t here[16];
            _mm_store_si128(reinterpret_cast<__m128i *>(here), before);
            copyUpTo16(out, here, k);
        }
        pending = next[k - 1];
        return {k, k, false, 0, 0};
    }
    const int32_t j = countTrailingZeros32(four);
    alignas(16) uint8_t here[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(here), before);
    if (j > 11) {
        copyUpTo16(out, here, j);
        pending = next[j - 1];
        return {j, j, false, 0, 0};
    }
    copyUpTo16(out, here, j + 4);
    pending = next[j + 4];
    return {j + 5, j + 4, true, next[j], next[j + 3]};
}
#endif

// Fast mode, no randomisation: the same loop with the walk (through the
// cursor, which also replays the side walks' pieces) and the output in
// locals, and the CRC taken at the end over all bytes the call wrote,
// eight bytes per step.  It checks the block's end before the output space, so
// it may gather the next run with no space left and reports a corrupt end
// one call earlier than the reference loop.
bool outputBlockFastHot(DecoderState *s) {
    QxStream *strm = s->header.owner;
    const uint32_t *links = s->fastLinks;
    const int32_t end = s->blockLength + 1;
    WalkCursor walk;
    walk.load(s);
    int32_t pending = s->pendingByte;
    int32_t steps = s->stepsTaken;
    uint8_t runByte = s->runByte;
    uint32_t runRemaining = static_cast<uint32_t>(s->runRemaining);
    uint8_t *const outStart = reinterpret_cast<uint8_t *>(strm->outPtr);
    uint8_t *out = outStart;
    uint32_t avail = strm->outAvail;
    const uint32_t availAtStart = avail;
    bool corrupt = false;
#if defined(__SSE2__)
    // The sixteen-byte steps below, except in the plain form (whose tests
    // then cover the byte-by-byte loop).
    const bool wide = vectorPath() != VectorPath::Plain;
#endif

    for (;;) {
        if (runRemaining > 0) {
            uint32_t n = runRemaining < avail ? runRemaining : avail;
            for (uint32_t i = 0; i < n; ++i) out[i] = runByte;
            out += n;
            avail -= n;
            runRemaining -= n;
            if (runRemaining > 0) break;  // output space used up
        }
        if (steps >= end) {
            corrupt = steps > end;
            break;
        }
        // Common case: the next byte differs from the pending one, so the
        // pending byte is a run of one and goes out at once.  The loop
        // stops on the first repeat (a run starting), before the block's
        // last step and when the space is used up.
        int32_t k = 0;
        bool repeat = false;
        while (avail > 0 && steps + 1 < end) {
#if defined(__SSE2__)
            if (wide && walk.replayEnd - walk.replayIndex >= 16 && avail >= 16 && steps + 17 <= end) {
                const Replay r = replaySixteen(links + walk.replayIndex, pending, out);
                walk.replayIndex += static_cast<uint32_t>(r.used);
                if (walk.replayIndex == walk.replayEnd) walk.pos = walk.replayStop;
                steps += r.used;
                out += r.written;
                avail -= static_cast<uint32_t>(r.written);
                if (!r.run) continue;
                runByte = r.runByte;
                runRemaining = r.runCount;
                goto runTaken;
            }
#endif
            k = static_cast<int32_t>(walk.next(links, s));
            steps += 1;
            if (k == pending) {
                repeat = true;
                break;
            }
            *out++ = static_cast<uint8_t>(pending);
            avail -= 1;
            pending = k;
        }
        runByte = static_cast<uint8_t>(pending);
        runRemaining = 1;
        if (!repeat) {
            k = static_cast<int32_t>(walk.next(links, s));
            if (++steps == end) continue;
            if (k != pending) {
                pending = k;
                continue;
            }
        }
        runRemaining = 2;
        k = static_cast<int32_t>(walk.next(links, s));
        if (++steps == end) continue;
        if (k != pending) {
            pending = k;
            continue;
        }
        runRemaining = 3;
        k = static_cast<int32_t>(walk.next(links, s));
        if (++steps == end) continue;
        if (k != pending) {
            pending = k;
            continue;
        }
        runRemaining = walk.next(links, s) + 4;
        pending = static_cast<int32_t>(walk.next(links, s));
        steps += 2;
#if defined(__SSE2__)
    runTaken:;
#endif
    }

    walk.store(s);
    s->pendingByte = pending;
    s->stepsTaken = steps;
    s->computedBlockCRC = crcAddSpanFolded(s->computedBlockCRC, outStart, static_cast<size_t>(out - outStart));
    s->runByte = runByte;
    s->runRemaining = static_cast<int32_t>(runRemaining);
    strm->outPtr = reinterpret_cast<char *>(out);
    strm->outAvail = avail;
    addToTotal(strm->outTotalLo, strm->outTotalHi, availAtStart - avail);
    return corrupt;
}

// Links of entries first .. first + 3 of a fast-mode vector through the
// cursors `start` (one per byte value).  Each cursor writes its own stretch
// of the vector; the lines the first and the last cursor reach next are
// asked for before they get there (asking for all four measured slower).
inline void linkFour(uint32_t *links, int32_t *start, uint32_t first) {
    const uint32_t a0 = links[first] & 0xFFu;
    const uint32_t a1 = links[first + 1] & 0xFFu;
    const uint32_t a2 = links[first + 2] & 0xFFu;
    const uint32_t a3 = links[first + 3] & 0xFFu;
    const int32_t c0 = start[a0];
    const int32_t c1 = start[a1] + (a1 == a0);
    const int32_t c2 = start[a2] + (a2 == a0) + (a2 == a1);
    const int32_t c3 = start[a3] + (a3 == a0) + (a3 == a1) + (a3 == a2);
    // In this order the last store for a value is that of its last entry.
    start[a0] = c0 + 1;
    start[a1] = c1 + 1;
    start[a2] = c2 + 1;
    start[a3] = c3 + 1;
    prefetchWrite(links + c0 + 32);
    prefetchWrite(links + c3 + 32);
    links[c0] |= first << 8;
    links[c1] |= (first + 1) << 8;
    links[c2] |= (first + 2) << 8;
    links[c3] |= (first + 3) << 8;
}

}  // namespace

int32_t byteAtPosition(int32_t position, const int32_t *byteStart) {
    int32_t lo = 0, hi = 256;
    do {
        int32_t mid = (lo + hi) >> 1;
        if (byteStart[mid] <= position) {
            lo = mid;
        } else {
            hi = mid;
        }
    } while (hi - lo != 1);
    return lo;
}

int32_t prepareBlockOutput(DecoderState *s) {
    const int32_t n = s->blockLength;
    if (s->primaryIndex < 0 || s->primaryIndex >= n) return QX_DATA_ERROR;

    s->byteStart[0] = 0;
    for (int32_t b = 0; b < 256; ++b) s->byteStart[b + 1] = s->byteStart[b] + s->byteCounts[b];

    s->runRemaining = 0;
    s->runByte = 0;
    s->computedBlockCRC = 0xFFFFFFFFu;
    s->decodeState = DEC_OUTPUT;
    diagPrintf(s->verboseLevel, 2, "rt+rld");

    if (s->lowMemory) {
        std::memcpy(s->byteStartCursor, s->byteStart, sizeof s->byteStart);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t b = s->linkLow16[i] & 0xFFu;
            setLowLink(s, static_cast<uint32_t>(i), static_cast<uint32_t>(s->byteStartCursor[b]));
            s->byteStartCursor[b] += 1;
        }
        // Reverse the cycle through primaryIndex so that it runs forward.
        const uint32_t first = static_cast<uint32_t>(s->primaryIndex);
        uint32_t i = first;
        uint32_t j = lowLink(s, i);
        do {
            uint32_t next = lowLink(s, j);
            setLowLink(s, j, i);
            i = j;
            j = next;
        } while (i != first);
        s->chainPos = first;
    } else {
        // The links of the two halves of the vector are built side by side,
        // each half with its own cursors, so that two independent chains of
        // cursor updates overlap (a run of one byte value makes each chain
        // serial).  The second half's cursors start behind the first half's
        // occurrences of each value.
        uint32_t *links = s->fastLinks;
        int32_t *startA = s->byteStart;
        int32_t startB[256];
        const int32_t half = n / 2;
        // The first half's counts in four partial histograms, so that a run
        // of one byte value does not make every increment wait for the last.
        int32_t partial[4][256];
        std::memset(partial, 0, sizeof partial);
        int32_t i4 = 0;
        for (; i4 + 4 <= half; i4 += 4) {
            partial[0][links[i4] & 0xFFu] += 1;
            partial[1][links[i4 + 1] & 0xFFu] += 1;
            partial[2][links[i4 + 2] & 0xFFu] += 1;
            partial[3][links[i4 + 3] & 0xFFu] += 1;
        }
        for (; i4 < half; ++i4) partial[0][links[i4] & 0xFFu] += 1;
        for (int32_t v = 0; v < 256; ++v) {
            startB[v] = startA[v] + partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];
        }
        // Four entries of each half at a time: the cursor of each entry is
        // its value's cursor before the four plus the earlier ones of the
        // four with the same value, so a run of one value waits for the
        // cursor's store only once per four entries, not once per entry.
        int32_t i = 0;
        for (; i + 4 <= half; i += 4) {
            linkFour(links, startA, static_cast<uint32_t>(i));
            linkFour(links, startB, static_cast<uint32_t>(i + half));
        }
        for (; i < half; ++i) {
            const int32_t j = i + half;
            const uint32_t a = links[i] & 0xFFu;
            const uint32_t b = links[j] & 0xFFu;
            prefetchWrite(links + startA[a] + 32);
            prefetchWrite(links + startB[b] + 32);
            links[startA[a]++] |= static_cast<uint32_t>(i) << 8;
            links[startB[b]++] |= static_cast<uint32_t>(j) << 8;
        }
        if (n % 2) {
            const int32_t j = n - 1;
            links[startB[links[j] & 0xFFu]] |= static_cast<uint32_t>(j) << 8;
        }
        // The hot loop's walk yields the byte of the slot it visits and so
        // starts at the primary index; the reference loop reads the byte
        // kept in each entry and starts one link further.
        if (usesWalkCursor(s)) {
            // The first half's cursors ran in byteStart; the cursor needs
            // the starts themselves back.
            s->byteStart[0] = 0;
            for (int32_t b = 0; b < 256; ++b) s->byteStart[b + 1] = s->byteStart[b] + s->byteCounts[b];
            s->chainPos = static_cast<uint32_t>(s->primaryIndex);
        } else {
            s->chainPos = links[s->primaryIndex] >> 8;
        }
    }

    s->stepsTaken = 0;
    if (s->isRandomised) {
        s->randCountdown = 0;
        s->randIndex = 0;
    }
    if (s->lowMemory) {
        s->pendingByte = walkStep<true>(s);
    } else if (!usesWalkCursor(s)) {
        s->pendingByte = walkStep<false>(s);
    } else {
        runSideWalks(s);
        WalkCursor walk;
        walk.load(s);
        s->pendingByte = static_cast<int32_t>(walk.next(s->fastLinks, s));
        walk.store(s);
    }
    s->stepsTaken = 1;
    return QX_OK;
}

bool outputBlockFast(DecoderState *s) {
    if (!usesWalkCursor(s)) return outputBlockReference<false>(s);
    return outputBlockFastHot(s);
}

bool outputBlockLowMemory(DecoderState *s) { return outputBlockReference<true>(s); }

}  // namespace qx
