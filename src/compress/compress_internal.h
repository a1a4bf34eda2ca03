// compress_internal.h - the compression state and the interfaces between
// the stages of the compressor:
//
//   front end (compress_stream.cpp): caller input -> run-length stage ->
//     block bytes, block CRC; then byte-usage flags (block_summary.cpp)
//   writeBlock (block_writer.cpp): header/trailer, and for a non-empty block
//     sortBlockRotations -> encodeMoveToFront -> encodeBlockSymbols
//   sorting (block_sort.cpp, doubling_sort.cpp, bucket_sort.cpp)
//   move-to-front and zero-run coding (mtf_encode.cpp)
//   Huffman code construction (huffman_build.cpp)
//   block encoder (block_encode.cpp) through the bit writer (bit_writer.h)
//
// All memory is taken at init: three arrays sized by the block size (or,
// when the whole input length is known, by that: initCompressorForInput)
// and this record.  Nothing is allocated per block.  The sizes of the three
// arrays and the block capacity are defined once, below, as functions of
// the block size; everything that allocates them or relies on their size
// (the cached-key sorter's key cache, test arenas) uses those functions.
#ifndef QXPACK_COMPRESS_INTERNAL_H
#define QXPACK_COMPRESS_INTERNAL_H

#include "../core/common_internal.h"
#include "../core/format_internal.h"
#include "../core/state_tag.h"

namespace qx {

enum : int32_t {
    PHASE_ENDED = 1,
    PHASE_ACCEPTING = 2,
    PHASE_IN_FLUSH = 3,
    PHASE_IN_FINISH = 4,
};

enum : int32_t {
    PUMP_COPY_OUT = 1,
    PUMP_TAKE_IN = 2,
};

inline constexpr int32_t CODE_LENGTH_MAX = 17;  // longest code the encoder emits
inline constexpr int32_t SORT_EFFORT_DEFAULT = 30;

// ---- block memory layout ----------------------------------------------------
// sortIndex: one 32-bit entry per block byte (rotation starts, then the
//   16-bit symbol sequence in the same memory).
// blockBytes: four bytes per block byte plus BLOCK_BYTES_SLACK: the block
//   from index 0, then the sorters' scratch (wrap copy, rank hints, the
//   cached-key sorter's key cache, or the doubling sorter's 32-bit classes), and
//   after sorting the block's compressed output, which needs far less
//   than the 3 bytes per block byte left behind the block.
// bucketTable: the 65536 two-byte buckets plus one end entry (also the
//   doubling sorter's bit table).
// blockCapacity: input is taken while a block is shorter than this; one
//   input byte adds at most BLOCK_BYTES_PER_INPUT_MAX bytes, so no block
//   exceeds blockLengthMax, which stays below sortIndexEntries.
inline constexpr int32_t BLOCK_BYTES_SLACK = 136;
inline constexpr int32_t BLOCK_CAPACITY_MARGIN = 19;
inline constexpr int32_t BLOCK_BYTES_PER_INPUT_MAX = 5;
inline constexpr int32_t BUCKET_TABLE_ENTRIES = 256 * 256 + 1;

constexpr int32_t sortIndexEntries(int32_t blockSize) { return BLOCK_UNIT * blockSize; }
constexpr int32_t blockBytesLength(int32_t blockSize) {
    return 4 * BLOCK_UNIT * blockSize + BLOCK_BYTES_SLACK;
}
constexpr int32_t blockCapacityFor(int32_t blockSize) {
    return BLOCK_UNIT * blockSize - BLOCK_CAPACITY_MARGIN;
}
constexpr int32_t blockLengthMax(int32_t blockSize) {
    return blockCapacityFor(blockSize) + BLOCK_BYTES_PER_INPUT_MAX;
}
static_assert(blockLengthMax(1) < sortIndexEntries(1));

// Block memory for a stream whose whole input is known to be `inputLength`
// bytes (the one-shot call): the run-length stage turns n input bytes into
// at most n + n / 4 block bytes, so the block never comes near the level's
// capacity and the arrays can be sized for the input instead.  The block
// memory gets 12 bytes per entry, so that every sorter finds at least the
// scratch it finds at full size for a block of this length (the fast
// sorter's key cache covers the whole block), and at least
// SIZED_ENTRIES_MIN entries, which leaves room behind the block for the
// coded output of any block this short.  Nothing written depends on these
// sizes: the block is cut by blockCapacity, which stays the level's.
// Returns the level's full entry count when the input is not shorter.
inline constexpr int32_t SIZED_ENTRIES_MIN = 4096;
inline constexpr int32_t SIZED_BYTES_PER_ENTRY = 12;
constexpr int32_t sortIndexEntriesFor(int32_t blockSize, uint32_t inputLength) {
    const uint64_t need = uint64_t{inputLength} + inputLength / 4 + 64;
    const uint64_t entries = need < SIZED_ENTRIES_MIN ? SIZED_ENTRIES_MIN : need;
    if (entries * SIZED_BYTES_PER_ENTRY >= static_cast<uint64_t>(blockBytesLength(blockSize))) {
        return sortIndexEntries(blockSize);
    }
    return static_cast<int32_t>(entries);
}
constexpr int32_t blockBytesLengthFor(int32_t blockSize, uint32_t inputLength) {
    const int32_t entries = sortIndexEntriesFor(blockSize, inputLength);
    if (entries == sortIndexEntries(blockSize)) return blockBytesLength(blockSize);
    return SIZED_BYTES_PER_ENTRY * entries + BLOCK_BYTES_SLACK;
}
static_assert(sortIndexEntriesFor(9, 0xFFFFFFFFu) == sortIndexEntries(9));
static_assert(blockBytesLengthFor(1, 0) == 12 * 4096 + BLOCK_BYTES_SLACK);

struct EncoderState {
    StateHeader header;          // owning record and StateKind::Compress
    int32_t phase;               // PHASE_*
    int32_t pump;                // PUMP_*: which half of the pump runs next
    uint32_t expectedInAvail;    // flush/finish: input still to be taken

    uint32_t *sortIndex;         // sortIndexEntries(blockSize) entries, or fewer (sized init)
    uint8_t *blockBytes;         // blockBytesSize bytes
    size_t blockBytesSize;       // blockBytesLength(blockSize), or less (sized init)
    uint32_t *bucketTable;       // BUCKET_TABLE_ENTRIES entries

    int32_t primaryIndex;        // sorted row of the unrotated block
    uint16_t *symbolSequence;    // second view of sortIndex's memory
    uint8_t *outputArea;         // compressed bytes of the current block
    int32_t sortEffort;          // 1..250

    uint32_t inRunByte;          // byte of the pending run; 256 = none
    int32_t inRunLength;         // 0..255
    int32_t blockLength;         // bytes in the current block
    int32_t blockCapacity;       // blockCapacityFor(blockSize)
    int32_t outputLength;        // bytes writeBlock left in outputArea
    int32_t outputCursor;        // next byte of outputArea to deliver

    int32_t usedByteCount;       // distinct byte values in the block
    uint8_t byteUsed[256];       // which byte values occur in the block
    uint8_t byteToSymbol[256];   // dense index of each used byte value

    uint32_t bitBuffer;          // pending bits at the most significant end
    int32_t bitCount;            // number of pending bits

    uint32_t currentBlockCRC;    // running (then final) CRC of the block
    bool crcWhileTaking;         // takeInput keeps currentBlockCRC; else summariseBlock sets it
    bool blockSummarised;        // byteUsed (and the CRC) describe the finished block
    bool exactSortingOnly;       // every block to the exact sorters (tests compare routes)
    void (*symbolCoder)(EncoderState *);  // writes a block's symbol coding; null: encodeBlockSymbols
    uint32_t streamCRC;          // combined CRC of the blocks so far

    int32_t verboseLevel;
    int32_t blockNumber;         // block being filled, 1 for the first
    int32_t blockSize;           // 1..9

    int32_t symbolCount;                          // symbols incl. END_OF_BLOCK
    int32_t symbolFreq[MAX_ALPHABET];
    uint8_t groupSelectors[SELECTOR_COUNT_MAX];
    uint8_t selectorRanks[SELECTOR_COUNT_MAX];
    uint8_t codeLength[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t codeValue[TABLE_COUNT_MAX][MAX_ALPHABET];
    int32_t tableFreq[TABLE_COUNT_MAX][MAX_ALPHABET];
    uint32_t packedLengths[MAX_ALPHABET][3];
    const uint8_t *lastColumn;  // the sorted rotations' last column, in
                                // blockBytes, when the sorter left it; or null
};

// ---- front end (compress_stream.cpp) -------------------------------------
// QX9_qxCompressInit for a stream that will be given inputLength bytes in
// all: the block memory is sized for that input (sortIndexEntriesFor,
// blockBytesLengthFor), which makes no difference to the bytes written.
// Giving such a stream more input than that is not allowed.
int initCompressorForInput(QxStream *strm, int blockSize, int verboseLevel, int sortEffort,
                           uint32_t inputLength);

// The run-length stage and the block boundaries, on the input fields of
// s->owner; the multi-threaded engine runs them on block slots of its own.

// Whether no run is pending in the run-length stage.
bool runStageEmpty(const EncoderState *s);
// Opens the next block: empty, fresh CRC and byte-usage flags, number + 1.
void startBlock(EncoderState *s);
// Writes the pending run into the block and empties the run-length stage.
void closeRun(EncoderState *s);
// Takes input into the block until the input (in a flush or finish: the
// input present at the request) is used up or the block is full.  Returns
// whether any byte was taken.
bool takeInput(EncoderState *s);

// ---- block summary (block_summary.cpp) -----------------------------------
// Fills byteUsed from the block's bytes, and, unless takeInput kept it,
// currentBlockCRC (the register, not yet complemented); writeBlock does it
// unless done.
void summariseBlock(EncoderState *s);
// The CRC register over the input a block of closed runs stands for.
uint32_t blockInputCRC(const uint8_t *block, int32_t length);

// The phase machine of a compress call (QX9_qxCompress), shared with the
// multi-threaded engine so that both answer every call alike.  `pump`
// moves input and output as far as the buffers allow and returns whether
// any byte moved; `workDone` says whether a flush or finish has taken all
// its input, closed the run and delivered every byte owed.
template <typename Pump, typename WorkDone>
int runCompressAction(int32_t &phase, uint32_t &expectedInAvail, const QxStream *strm,
                      int action, Pump pump, WorkDone workDone) {
    switch (phase) {
    case PHASE_ACCEPTING:
        if (action == QX_ACTION_RUN) return pump() ? QX_RUN_ACCEPTED : QX_PARAM_ERROR;
        if (action == QX_ACTION_FLUSH) {
            phase = PHASE_IN_FLUSH;
        } else if (action == QX_ACTION_FINISH) {
            phase = PHASE_IN_FINISH;
        } else {
            return QX_PARAM_ERROR;
        }
        expectedInAvail = strm->inAvail;
        break;
    case PHASE_IN_FLUSH:
        if (action != QX_ACTION_FLUSH) return QX_SEQUENCE_ERROR;
        break;
    case PHASE_IN_FINISH:
        if (action != QX_ACTION_FINISH) return QX_SEQUENCE_ERROR;
        break;
    default:  // PHASE_ENDED
        return QX_SEQUENCE_ERROR;
    }
    if (expectedInAvail != strm->inAvail) return QX_SEQUENCE_ERROR;
    if (phase == PHASE_IN_FLUSH) {
        pump();  // a flush call that moves nothing is still pending, not an error
        if (!workDone()) return QX_FLUSH_PENDING;
        phase = PHASE_ACCEPTING;
        return QX_RUN_ACCEPTED;
    }
    if (!pump()) return QX_SEQUENCE_ERROR;
    if (!workDone()) return QX_FINISH_PENDING;
    phase = PHASE_ENDED;
    return QX_STREAM_COMPLETE;
}

// ---- block writer (block_writer.cpp) ------------------------------------
// Turns the current block into bytes in outputArea (see outputLength); the
// last bits of a non-final block stay pending in the bit writer.
void writeBlock(EncoderState *s, bool isLastBlock);

// ---- sorting ----------------------------------------------------------------
// Sorts the block's rotations into sortIndex and sets primaryIndex and
// lastColumn; the block bytes are intact afterwards.
void sortBlockRotations(EncoderState *s);

// Prefix-doubling sorter: fills sortIndex for any block.  `classes` is the
// block memory (read as bytes at first, used as 32-bit rank classes, then
// rebuilt as bytes); `headBits` is bucketTable used as a bit table.
void sortRotationsByDoubling(uint32_t *sortIndex, uint32_t *classes, uint32_t *headBits,
                             int32_t blockLength, int32_t verboseLevel);

// Bucket sorter for blocks of 10000 bytes or more; gives up (effortLeft < 0)
// on very repetitive blocks.
void bucketSortRotations(uint32_t *sortIndex, uint8_t *blockBytes, uint16_t *rankHints,
                         uint32_t *bucketTable, int32_t blockLength, int32_t verboseLevel,
                         int32_t &effortLeft);

// ---- move-to-front and zero-run coding (mtf_encode.cpp) ----------------
// Reads the last column from lastColumn when it is set, else through
// sortIndex from the block bytes.
void encodeMoveToFront(EncoderState *s);

// ---- Huffman code construction (huffman_build.cpp) ---------------------
void computeCodeLengths(uint8_t *lengths, const int32_t *freqs, int32_t alphabetSize,
                        int32_t maxLength);
void assignCanonicalCodes(int32_t *codes, const uint8_t *lengths, int32_t minLength,
                          int32_t maxLength, int32_t alphabetSize);

// ---- block encoder (block_encode.cpp) -------------------------------------
// Chooses the block's tables and selectors, then writes them and the
// symbols (writeSymbolCoding).
void encodeBlockSymbols(EncoderState *s);

// Writes the block's symbol coding with the tables in codeLength (the
// first tableCount) and the selectors in groupSelectors (selectorCount of
// them, one per group of symbols): byte map, table and selector counts,
// selectors, code-length sets, codes.
void writeSymbolCoding(EncoderState *s, int32_t tableCount, int32_t selectorCount);

}  // namespace qx

#endif
