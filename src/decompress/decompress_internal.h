// decompress_internal.h - the decompression state and the interfaces
// between the stages of the decompressor:
//
//   stream interface (decompress_stream.cpp) alternates between
//   decodeStep (decode_step.cpp): resumable parser, input bits -> block
//     vector, using buildDecodeTables (decode_tables.cpp) and, between
//     symbols, decodeSymbolsFast (decode_fast.cpp, decode_fast_loop.h)
//   prepareBlockOutput / outputBlockFast / outputBlockLowMemory
//     (block_output.cpp): inverse transform, run-length decoding, CRC;
//     in fast mode with runSideWalks (side_walks.cpp), which walks pieces
//     of the inverse transform in parallel, and the walk cursor
//     (walk_cursor.h), which replays them
//
// Every input byte is untrusted: every field is range-checked before it is
// used as an index, and every point where the parser may wait for input is
// a numbered state, so a call can stop after any byte and resume.
#ifndef QXPACK_DECOMPRESS_INTERNAL_H
#define QXPACK_DECOMPRESS_INTERNAL_H

#include "../core/common_internal.h"
#include "../core/format_internal.h"
#include "../core/state_tag.h"

namespace qx {

enum : int32_t {
    DEC_FINISHED = 1,
    DEC_OUTPUT = 2,
    DEC_SIGNATURE_1 = 10,
    DEC_SIGNATURE_2 = 11,
    DEC_SIGNATURE_3 = 12,
    DEC_LEVEL = 13,
    DEC_BLOCK_START = 14,
    DEC_BLOCK_SIG_2 = 15,
    DEC_BLOCK_SIG_3 = 16,
    DEC_BLOCK_SIG_4 = 17,
    DEC_BLOCK_SIG_5 = 18,
    DEC_BLOCK_SIG_6 = 19,
    DEC_BLOCK_CRC_1 = 20,
    DEC_BLOCK_CRC_2 = 21,
    DEC_BLOCK_CRC_3 = 22,
    DEC_BLOCK_CRC_4 = 23,
    DEC_RANDOMISED = 24,
    DEC_PRIMARY_1 = 25,
    DEC_PRIMARY_2 = 26,
    DEC_PRIMARY_3 = 27,
    DEC_RANGE_BIT = 28,
    DEC_BYTE_BIT = 29,
    DEC_TABLE_COUNT = 30,
    DEC_SELECTOR_COUNT = 31,
    DEC_SELECTOR_BIT = 32,
    DEC_LENGTH_START = 33,
    DEC_LENGTH_MORE = 34,
    DEC_LENGTH_STEP = 35,
    DEC_FIRST_CODE = 36,
    DEC_FIRST_CODE_BIT = 37,
    DEC_RUN_CODE = 38,
    DEC_RUN_CODE_BIT = 39,
    DEC_NEXT_CODE = 40,
    DEC_NEXT_CODE_BIT = 41,
    DEC_END_SIG_2 = 42,
    DEC_END_SIG_3 = 43,
    DEC_END_SIG_4 = 44,
    DEC_END_SIG_5 = 45,
    DEC_END_SIG_6 = 46,
    DEC_STREAM_CRC_1 = 47,
    DEC_STREAM_CRC_2 = 48,
    DEC_STREAM_CRC_3 = 49,
    DEC_STREAM_CRC_4 = 50,
};

// decodeStep moves through multi-byte fields by decodeState += 1, turns a
// code state into its one-more-bit state by | 1, and indexes the block and
// end signatures by the state's distance from the second byte's state.
// These hold only while the values stay as listed:
constexpr bool decodeStatesFollowOn(int32_t first, int32_t last, int32_t next) {
    return first < last && next == last + 1;
}
static_assert(decodeStatesFollowOn(DEC_BLOCK_SIG_2, DEC_BLOCK_SIG_6, DEC_BLOCK_CRC_1) &&
              DEC_BLOCK_SIG_6 - DEC_BLOCK_SIG_2 + 1 == 5);
static_assert(decodeStatesFollowOn(DEC_BLOCK_CRC_1, DEC_BLOCK_CRC_4, DEC_RANDOMISED) &&
              DEC_BLOCK_CRC_4 - DEC_BLOCK_CRC_1 == 3);
static_assert(decodeStatesFollowOn(DEC_PRIMARY_1, DEC_PRIMARY_3, DEC_RANGE_BIT) &&
              DEC_PRIMARY_3 - DEC_PRIMARY_1 == 2);
static_assert(decodeStatesFollowOn(DEC_END_SIG_2, DEC_END_SIG_6, DEC_STREAM_CRC_1) &&
              DEC_END_SIG_6 - DEC_END_SIG_2 + 1 == 5);
static_assert(DEC_STREAM_CRC_4 - DEC_STREAM_CRC_1 == 3);
static_assert(DEC_FIRST_CODE % 2 == 0 && DEC_FIRST_CODE_BIT == (DEC_FIRST_CODE | 1));
static_assert(DEC_RUN_CODE % 2 == 0 && DEC_RUN_CODE_BIT == (DEC_RUN_CODE | 1));
static_assert(DEC_NEXT_CODE % 2 == 0 && DEC_NEXT_CODE_BIT == (DEC_NEXT_CODE | 1));

inline constexpr int32_t MTF_LIST_SIZE = 4096;
inline constexpr int32_t MTF_SEGMENT_COUNT = 16;
inline constexpr int32_t MTF_SEGMENT_LENGTH = 16;
inline constexpr int32_t CODE_LENGTH_SLOTS = 23;
inline constexpr int32_t FAST_LOOKUP_BITS = 10;
inline constexpr uint16_t FAST_LOOKUP_REJECT = 0xFFFF;
inline constexpr uint16_t FAST_LOOKUP_STOP = 0xFFFE;
// Walks of the chain taken in parallel before a fast-mode block is written
// out (side_walks.cpp), the most pieces they store, and the smallest block
// that gets them.
inline constexpr int32_t SIDE_WALKS = 16;
inline constexpr int32_t MAX_PIECES = 512;
inline constexpr int32_t SIDE_WALK_MIN_BLOCK = 1024;
// The byte of a slot is looked up per run of 2^SLOT_CHUNK_SHIFT slots.
inline constexpr int32_t SLOT_CHUNK_SHIFT = 7;
inline constexpr int32_t SLOT_CHUNK_COUNT = ((9 * BLOCK_UNIT) >> SLOT_CHUNK_SHIFT) + 1;

struct DecoderState {
    StateHeader header;          // owning record and StateKind::Decompress
    int32_t decodeState;         // DEC_*

    uint8_t runByte;             // byte of the run being written out
    int32_t runRemaining;        // copies of runByte still owed
    uint8_t isRandomised;
    int32_t randCountdown;
    int32_t randIndex;

    uint32_t inputBits;          // unread bits are the low inputBitCount bits
    int32_t inputBitCount;

    int32_t blockSize;           // 1..9 from the level digit
    uint8_t lowMemory;
    int32_t blockNumber;
    int32_t verboseLevel;
    int32_t primaryIndex;

    uint32_t chainPos;           // walk position of the inverse transform
    int32_t pendingByte;         // byte taken from the walk, not yet written
    int32_t byteCounts[256];
    int32_t stepsTaken;
    int32_t byteStart[257];
    int32_t byteStartCursor[257];

    uint32_t *fastLinks;         // fast mode: byte | link << 8
    uint16_t *linkLow16;         // low-memory mode: low 16 bits of links
    uint8_t *linkHigh4;          // low-memory mode: high 4 bits, two per byte

    uint32_t expectedBlockCRC;
    uint32_t expectedStreamCRC;
    uint32_t computedBlockCRC;
    uint32_t computedStreamCRC;

    int32_t usedByteCount;
    uint8_t byteUsed[256];
    uint8_t rangeInUse[16];
    uint8_t symbolToByte[256];
    uint8_t mtfList[MTF_LIST_SIZE];
    int32_t mtfSegmentStart[MTF_SEGMENT_COUNT];
    uint8_t groupSelectors[SELECTOR_COUNT_MAX];
    uint8_t selectorRanks[SELECTOR_COUNT_MAX];
    uint8_t codeLength[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t decodeLimit[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t decodeBase[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t decodeSymbol[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t minCodeLength[TABLE_COUNT_MAX];

    // Resume fields: parser values that must survive a suspension.
    int32_t loopIndex;
    int32_t innerIndex;
    int32_t tableIndex;
    int32_t alphabetSize;
    int32_t tableCount;
    int32_t selectorCount;
    int32_t endOfBlockSymbol;
    int32_t groupIndex;
    int32_t groupRemaining;
    int32_t nextSymbol;
    int32_t vectorCapacity;
    int32_t blockLength;
    int32_t runTotal;
    int32_t runWeight;
    int32_t currentLength;
    int32_t partialCodeLength;
    int32_t partialCode;
    int32_t groupTable;
    int32_t groupMinLength;

    // Status of the first failure (0 while none).  Once a work call has
    // failed, every later call returns this status without touching the
    // buffers, so a block CRC is never compared twice.
    int32_t failedStatus;

    // Lookahead tables of the symbol fast path, one per coding table:
    // entry x (the next FAST_LOOKUP_BITS stream bits) holds symbol << 5 |
    // code length for codes that end within those bits, 0 when the code is
    // longer, FAST_LOOKUP_STOP for END_OF_BLOCK's code, FAST_LOOKUP_REJECT
    // when the limit walk would reject it.
    uint16_t fastLookup[TABLE_COUNT_MAX][1 << FAST_LOOKUP_BITS];
    // Test knob: nonzero makes the decoder use only the bit-by-bit parser
    // and the step-by-step block output (the reference behaviour).
    uint8_t referencePathsOnly;

    // Fast-mode output of the current block (walk_cursor.h): the byte of
    // the first slot of every run of 2^SLOT_CHUNK_SHIFT slots, the stored
    // pieces of the walk (entries of their first byte, lengths, the slot
    // where the walk goes on after each) and the replay in progress.
    uint8_t slotChunkByte[SLOT_CHUNK_COUNT];
    int32_t pieceCount;
    uint32_t pieceBase[MAX_PIECES];
    uint32_t pieceLength[MAX_PIECES];
    uint32_t pieceStop[MAX_PIECES];
    uint32_t replayIndex;
    uint32_t replayEnd;
    uint32_t replayStop;
};

// ---- decode tables (decode_tables.cpp) ----------------------------------
void buildDecodeTables(int32_t *limit, int32_t *base, int32_t *symbols, const uint8_t *lengths,
                       int32_t minLen, int32_t maxLen, int32_t alphabetSize);

// Fills one table's fastLookup row from its decode arrays by running the
// same limit walk as the parser on every FAST_LOOKUP_BITS-bit pattern;
// patterns that decode to slowSymbol get FAST_LOOKUP_STOP.
void buildFastLookup(uint16_t *lookup, const int32_t *limit, const int32_t *base,
                     const int32_t *symbols, int32_t minLen, int32_t slowSymbol);

// ---- parser (decode_step.cpp) --------------------------------------------
// QX_OK (input ran out, or a block is ready: decodeState == DEC_OUTPUT),
// QX_STREAM_COMPLETE, QX_DATA_ERROR_MAGIC, QX_DATA_ERROR or QX_MEM_ERROR.
int32_t decodeStep(DecoderState *s);
// The block vectors for s->blockSize and s->lowMemory, through the hooks of
// its record (the parser calls it at the level digit); QX_OK or QX_MEM_ERROR,
// with whatever was obtained recorded in the state for its release.
int32_t allocateBlockVectors(DecoderState *s);

// ---- work call loop (decompress_stream.cpp) --------------------------------
// What QX9_qxDecompress runs on a live state: parser and block output in
// turn, each block's CRC checked and folded in, the combined CRC compared
// at the trailer.  Returns QX_OK (input ran out or output space is full),
// QX_STREAM_COMPLETE or an error status.  With stopAfterBlock it also
// returns DEC_BLOCK_DONE right after a block's CRC has been folded into
// computedStreamCRC (decodeState == DEC_BLOCK_START, nothing of the next
// field read), so a caller can take over at the block boundary.
inline constexpr int32_t DEC_BLOCK_DONE = 100;
int32_t runDecoder(DecoderState *s, bool stopAfterBlock);

// ---- symbol fast path (decode_fast.cpp) -----------------------------------
// Called by the parser between two symbols of a block (group bookkeeping of
// the next symbol not yet done), with `context` DEC_RUN_CODE (inside a zero
// run) or DEC_NEXT_CODE (after a byte symbol).  Decodes whole symbols while
// enough input is at hand, stops before END_OF_BLOCK and before any symbol
// the parser would reject, gives back whole input bytes it read ahead, and
// returns the context in which the parser continues.
int32_t decodeSymbolsFast(DecoderState *s, int32_t context);

// ---- block output (block_output.cpp) -------------------------------------
int32_t prepareBlockOutput(DecoderState *s);
// True when the block proves corrupt while being written.
bool outputBlockFast(DecoderState *s);
// For a fast-mode block whose links are built and whose walk starts at
// chainPos == primaryIndex: fills slotChunkByte, walks pieces of the chain
// side by side and stores their bytes in the vector (none for short
// blocks), and leaves the cursor fields ready for the walk.
void runSideWalks(DecoderState *s);
bool outputBlockLowMemory(DecoderState *s);
int32_t byteAtPosition(int32_t position, const int32_t *byteStart);

}  // namespace qx

#endif
