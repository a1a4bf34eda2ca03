// decode_step.cpp - the resumable parser of the compressed stream: header,
// block headers, mapping table, selectors, code lengths and the block's
// symbols, undoing the zero-run and move-to-front coding into the block
// vector.
//
// Every point where the parser may wait for input is a numbered state.
// A state asks for its field's bits; when the caller's input runs dry
// first, the parser returns QX_OK with everything it needs kept in the
// DecoderState, and the next call reads the same field again (bits already
// taken stay in the bit buffer).  Bytes are taken only when a field needs
// them, so after any field at most 7 bits beyond it have been consumed and
// the bytes after a stream's trailer stay in the caller's buffer.
//
// All state lives in the record; the loop below dispatches on decodeState
// once per field, which is slow but simple.  Inside a block, between two
// symbols, the parser hands over to decodeSymbolsFast (decode_fast.cpp),
// which decodes runs of symbols from a 64-bit lookahead while input is
// plentiful and leaves every rejection and the block's end to this code.
//
// Every value from the stream is range-checked before it indexes an
// array: primaryIndex, table and selector counts, selector ranks, code
// lengths, code ranks, run lengths and the block length.
#include "decompress_internal.h"
#include "../core/diag.h"
#include "mtf_decode.h"

#include <cstring>

namespace qx {
namespace {

// Marker result of the helpers below: go on with the next field.
constexpr int32_t kContinue = 1000;

// Below this much input the fast symbol path is not worth entering.
constexpr uint32_t kFastPathMinInput = 16;

// How far primaryIndex may lie above the level's block capacity when its
// field is read.  This early test only bounds the value; the exact one
// (below the block's byte count) comes at the block's end.
constexpr int32_t kPrimaryIndexSlack = 10;

// Takes the next n (1..20) bits of the stream; false when the input ran out
// first (bytes taken so far stay in the bit buffer).
inline bool takeBits(DecoderState *s, int32_t n, uint32_t &value) {
    QxStream *strm = s->header.owner;
    while (s->inputBitCount < n) {
        if (strm->inAvail == 0) return false;
        s->inputBits = (s->inputBits << 8) | static_cast<uint8_t>(*strm->inPtr);
        s->inputBitCount += 8;
        strm->inPtr += 1;
        strm->inAvail -= 1;
        addToTotal(strm->inTotalLo, strm->inTotalHi, 1);
    }
    value = (s->inputBits >> (s->inputBitCount - n)) & ((1u << n) - 1u);
    s->inputBitCount -= n;
    return true;
}

void clearResumeFields(DecoderState *s) {
    s->loopIndex = 0;
    s->innerIndex = 0;
    s->tableIndex = 0;
    s->alphabetSize = 0;
    s->tableCount = 0;
    s->selectorCount = 0;
    s->endOfBlockSymbol = 0;
    s->groupIndex = 0;
    s->groupRemaining = 0;
    s->nextSymbol = 0;
    s->vectorCapacity = 0;
    s->blockLength = 0;
    s->runTotal = 0;
    s->runWeight = 0;
    s->currentLength = 0;
    s->partialCodeLength = 0;
    s->partialCode = 0;
    s->groupTable = 0;
    s->groupMinLength = 0;
}

}  // namespace

int32_t allocateBlockVectors(DecoderState *s) {
    QxStream *strm = s->header.owner;
    const int32_t capacity = BLOCK_UNIT * s->blockSize;
    if (s->lowMemory) {
        s->linkLow16 = static_cast<uint16_t *>(hookAlloc(strm, capacity * 2));
        s->linkHigh4 = static_cast<uint8_t *>(hookAlloc(strm, (capacity + 1) / 2));
        if (s->linkLow16 == nullptr || s->linkHigh4 == nullptr) return QX_MEM_ERROR;
    } else {
        s->fastLinks = static_cast<uint32_t *>(hookAlloc(strm, capacity * 4));
        if (s->fastLinks == nullptr) return QX_MEM_ERROR;
    }
    return QX_OK;
}

namespace {

// Dense byte indices of the mapping table, ascending.
int32_t finishMapping(DecoderState *s) {
    s->usedByteCount = 0;
    for (int32_t b = 0; b < 256; ++b) {
        if (s->byteUsed[b]) s->symbolToByte[s->usedByteCount++] = static_cast<uint8_t>(b);
    }
    if (s->usedByteCount == 0) return QX_DATA_ERROR;
    s->alphabetSize = s->usedByteCount + 2;
    s->decodeState = DEC_TABLE_COUNT;
    return kContinue;
}

// Selector ranks -> table numbers through a move-to-front list of tables.
void finishSelectors(DecoderState *s) {
    // A count above the arrays' capacity had its surplus read and dropped;
    // from here on only the stored selectors exist.
    if (s->selectorCount > SELECTOR_COUNT_MAX) s->selectorCount = SELECTOR_COUNT_MAX;
    uint8_t order[TABLE_COUNT_MAX];
    for (int32_t t = 0; t < s->tableCount; ++t) order[t] = static_cast<uint8_t>(t);
    for (int32_t i = 0; i < s->selectorCount; ++i) {
        int32_t rank = s->selectorRanks[i];
        uint8_t table = order[rank];
        for (; rank > 0; --rank) order[rank] = order[rank - 1];
        order[0] = table;
        s->groupSelectors[i] = table;
    }
}

// All code lengths are read: decode arrays, then the block's first symbol.
void prepareSymbols(DecoderState *s) {
    s->endOfBlockSymbol = s->usedByteCount + 1;
    for (int32_t t = 0; t < s->tableCount; ++t) {
        int32_t minLen = 32, maxLen = 0;
        for (int32_t i = 0; i < s->alphabetSize; ++i) {
            int32_t len = s->codeLength[t][i];
            if (len > maxLen) maxLen = len;
            if (len < minLen) minLen = len;
        }
        buildDecodeTables(s->decodeLimit[t], s->decodeBase[t], s->decodeSymbol[t], s->codeLength[t],
                          minLen, maxLen, s->alphabetSize);
        s->minCodeLength[t] = minLen;
        if (!s->referencePathsOnly) {
            buildFastLookup(s->fastLookup[t], s->decodeLimit[t], s->decodeBase[t], s->decodeSymbol[t],
                            minLen, s->endOfBlockSymbol);
        }
    }
    s->vectorCapacity = BLOCK_UNIT * s->blockSize;
    std::memset(s->byteCounts, 0, sizeof s->byteCounts);
    mtfReset(s);
    s->blockLength = 0;
    s->groupIndex = 0;
    s->groupTable = s->groupSelectors[0];
    s->groupMinLength = s->minCodeLength[s->groupTable];
    s->groupRemaining = GROUP_LENGTH - 1;
    s->partialCodeLength = s->groupMinLength;
    s->decodeState = DEC_FIRST_CODE;
}

inline void storeByte(DecoderState *s, uint8_t b) {
    if (s->lowMemory) {
        s->linkLow16[s->blockLength] = b;
    } else {
        s->fastLinks[s->blockLength] = b;
    }
    s->blockLength += 1;
}

// Group bookkeeping before a symbol, then the first field of its code.
int32_t beginSymbol(DecoderState *s, int32_t codeState) {
    if (s->groupRemaining == 0) {
        s->groupIndex += 1;
        if (s->groupIndex >= s->selectorCount) return QX_DATA_ERROR;
        s->groupRemaining = GROUP_LENGTH;
        s->groupTable = s->groupSelectors[s->groupIndex];
        s->groupMinLength = s->minCodeLength[s->groupTable];
    }
    s->groupRemaining -= 1;
    s->partialCodeLength = s->groupMinLength;
    s->decodeState = codeState;
    return kContinue;
}

// The zero run that just ended: its bytes are the front of the list.
int32_t storeRun(DecoderState *s) {
    s->runTotal += 1;
    uint8_t b = s->symbolToByte[mtfFront(s)];
    s->byteCounts[b] += s->runTotal;
    if (s->runTotal > s->vectorCapacity - s->blockLength) return QX_DATA_ERROR;
    for (int32_t i = 0; i < s->runTotal; ++i) storeByte(s, b);
    return QX_OK;
}

// A symbol is decoded into nextSymbol: act on it and start the next one.
int32_t dispatchSymbol(DecoderState *s) {
    const int32_t sym = s->nextSymbol;
    const bool inRun = s->decodeState == DEC_RUN_CODE || s->decodeState == DEC_RUN_CODE_BIT;
    if (inRun && sym > RUN2) {
        if (storeRun(s) != QX_OK) return QX_DATA_ERROR;
    }
    if (sym == s->endOfBlockSymbol) return prepareBlockOutput(s);

    int32_t context;
    if (sym <= RUN2) {
        if (!inRun) {
            s->runTotal = -1;
            s->runWeight = 1;
        }
        if (s->runWeight >= RUN_WEIGHT_LIMIT) return QX_DATA_ERROR;
        s->runTotal += sym == RUN1 ? s->runWeight : 2 * s->runWeight;
        s->runWeight *= 2;
        context = DEC_RUN_CODE;
    } else {
        if (s->blockLength >= s->vectorCapacity) return QX_DATA_ERROR;
        uint8_t index = mtfMoveToFront(s, sym - 1);
        uint8_t b = s->symbolToByte[index];
        s->byteCounts[b] += 1;
        storeByte(s, b);
        context = DEC_NEXT_CODE;
    }
    if (!s->referencePathsOnly && s->header.owner->inAvail >= kFastPathMinInput) {
        context = decodeSymbolsFast(s, context);
    }
    return beginSymbol(s, context);
}

// The code's bits so far are in partialCode: either it is complete (then
// dispatch the symbol), or one more bit is needed, or it matches nothing.
int32_t continueCode(DecoderState *s) {
    if (s->partialCodeLength > READ_CODE_LENGTH_MAX) return QX_DATA_ERROR;
    const int32_t t = s->groupTable;
    if (s->partialCode > s->decodeLimit[t][s->partialCodeLength]) {
        s->partialCodeLength += 1;
        // The bit state of the pair: 36 -> 37, 38 -> 39, 40 -> 41
        // (static_asserts by the enum).
        s->decodeState = s->decodeState | 1;
        return kContinue;
    }
    int32_t rank = s->partialCode - s->decodeBase[t][s->partialCodeLength];
    if (rank < 0 || rank >= MAX_ALPHABET) return QX_DATA_ERROR;
    s->nextSymbol = s->decodeSymbol[t][rank];
    return dispatchSymbol(s);
}

}  // namespace

int32_t decodeStep(DecoderState *s) {
    uint32_t v = 0;
    int32_t r;
    // QX_TAKE(n) reads the state's field into v, or RETURNS QX_OK from
    // decodeStep when the input runs out first: the next call re-enters the
    // same state and asks for the field again.  Nothing a case does before
    // its QX_TAKE may assume it runs only once per field.
#define QX_TAKE(n)                                 \
    do {                                           \
        if (!takeBits(s, (n), v)) return QX_OK;    \
    } while (0)

    for (;;) {
        switch (s->decodeState) {
        case DEC_SIGNATURE_1:
            clearResumeFields(s);
            QX_TAKE(8);
            if (v != STREAM_SIGNATURE[0]) return QX_DATA_ERROR_MAGIC;
            s->decodeState = DEC_SIGNATURE_2;
            break;
        case DEC_SIGNATURE_2:
            QX_TAKE(8);
            if (v != STREAM_SIGNATURE[1]) return QX_DATA_ERROR_MAGIC;
            s->decodeState = DEC_SIGNATURE_3;
            break;
        case DEC_SIGNATURE_3:
            QX_TAKE(8);
            if (v != STREAM_SIGNATURE[2]) return QX_DATA_ERROR_MAGIC;
            s->decodeState = DEC_LEVEL;
            break;
        case DEC_LEVEL:
            QX_TAKE(8);
            if (v < LEVEL_DIGIT_BASE + 1u || v > LEVEL_DIGIT_BASE + 9u) return QX_DATA_ERROR_MAGIC;
            s->blockSize = static_cast<int32_t>(v - LEVEL_DIGIT_BASE);
            r = allocateBlockVectors(s);
            if (r != QX_OK) return r;
            s->decodeState = DEC_BLOCK_START;
            break;

        case DEC_BLOCK_START:
            QX_TAKE(8);
            if (v == BLOCK_SIGNATURE[0]) {
                s->decodeState = DEC_BLOCK_SIG_2;
            } else if (v == END_SIGNATURE[0]) {
                s->decodeState = DEC_END_SIG_2;
            } else {
                return QX_DATA_ERROR;
            }
            break;
        case DEC_BLOCK_SIG_2:
        case DEC_BLOCK_SIG_3:
        case DEC_BLOCK_SIG_4:
        case DEC_BLOCK_SIG_5:
        case DEC_BLOCK_SIG_6:
            QX_TAKE(8);
            if (v != BLOCK_SIGNATURE[s->decodeState - DEC_BLOCK_SIG_2 + 1]) return QX_DATA_ERROR;
            if (s->decodeState == DEC_BLOCK_SIG_6) {
                s->blockNumber += 1;
                diagPrintf(s->verboseLevel, 2, "\n    [%d: huff+mtf ", s->blockNumber);
                s->expectedBlockCRC = 0;
            }
            s->decodeState += 1;
            break;
        case DEC_BLOCK_CRC_1:
        case DEC_BLOCK_CRC_2:
        case DEC_BLOCK_CRC_3:
        case DEC_BLOCK_CRC_4:
            QX_TAKE(8);
            s->expectedBlockCRC = (s->expectedBlockCRC << 8) | v;
            s->decodeState += 1;
            break;
        case DEC_RANDOMISED:
            QX_TAKE(1);
            s->isRandomised = static_cast<uint8_t>(v);
            s->primaryIndex = 0;
            s->decodeState = DEC_PRIMARY_1;
            break;
        case DEC_PRIMARY_1:
        case DEC_PRIMARY_2:
        case DEC_PRIMARY_3:
            QX_TAKE(8);
            s->primaryIndex = (s->primaryIndex << 8) | static_cast<int32_t>(v);
            if (s->decodeState == DEC_PRIMARY_3) {
                if (s->primaryIndex > BLOCK_UNIT * s->blockSize + kPrimaryIndexSlack) return QX_DATA_ERROR;
                s->loopIndex = 0;
            }
            s->decodeState += 1;
            break;

        case DEC_RANGE_BIT:
            while (s->loopIndex < 16) {
                QX_TAKE(1);
                s->rangeInUse[s->loopIndex] = static_cast<uint8_t>(v);
                s->loopIndex += 1;
            }
            std::memset(s->byteUsed, 0, sizeof s->byteUsed);
            s->loopIndex = 0;
            s->innerIndex = 0;
            s->decodeState = DEC_BYTE_BIT;
            break;
        case DEC_BYTE_BIT:
            while (s->loopIndex < 16) {
                if (!s->rangeInUse[s->loopIndex]) {
                    s->loopIndex += 1;
                    continue;
                }
                QX_TAKE(1);
                if (v) s->byteUsed[s->loopIndex * 16 + s->innerIndex] = 1;
                s->innerIndex += 1;
                if (s->innerIndex == 16) {
                    s->innerIndex = 0;
                    s->loopIndex += 1;
                }
            }
            r = finishMapping(s);
            if (r != kContinue) return r;
            break;
        case DEC_TABLE_COUNT:
            QX_TAKE(3);
            if (v < static_cast<uint32_t>(TABLE_COUNT_MIN) || v > static_cast<uint32_t>(TABLE_COUNT_MAX)) {
                return QX_DATA_ERROR;
            }
            s->tableCount = static_cast<int32_t>(v);
            s->decodeState = DEC_SELECTOR_COUNT;
            break;
        case DEC_SELECTOR_COUNT:
            QX_TAKE(15);
            if (v == 0) return QX_DATA_ERROR;
            s->selectorCount = static_cast<int32_t>(v);
            s->loopIndex = 0;
            s->innerIndex = 0;
            s->decodeState = DEC_SELECTOR_BIT;
            break;
        case DEC_SELECTOR_BIT:
            while (s->loopIndex < s->selectorCount) {
                QX_TAKE(1);
                if (v == 0) {
                    // Selectors beyond the arrays' capacity are read and
                    // dropped: no block can use that many groups.
                    if (s->loopIndex < SELECTOR_COUNT_MAX) {
                        s->selectorRanks[s->loopIndex] = static_cast<uint8_t>(s->innerIndex);
                    }
                    s->loopIndex += 1;
                    s->innerIndex = 0;
                } else {
                    s->innerIndex += 1;
                    if (s->innerIndex >= s->tableCount) return QX_DATA_ERROR;
                }
            }
            finishSelectors(s);
            s->tableIndex = 0;
            s->decodeState = DEC_LENGTH_START;
            break;

        case DEC_LENGTH_START:
            QX_TAKE(5);
            s->currentLength = static_cast<int32_t>(v);
            s->loopIndex = 0;
            s->decodeState = DEC_LENGTH_MORE;
            break;
        case DEC_LENGTH_MORE:
            if (s->currentLength < 1 || s->currentLength > READ_CODE_LENGTH_MAX) return QX_DATA_ERROR;
            QX_TAKE(1);
            if (v) {
                s->decodeState = DEC_LENGTH_STEP;
                break;
            }
            s->codeLength[s->tableIndex][s->loopIndex] = static_cast<uint8_t>(s->currentLength);
            s->loopIndex += 1;
            if (s->loopIndex < s->alphabetSize) break;
            s->tableIndex += 1;
            if (s->tableIndex < s->tableCount) {
                s->decodeState = DEC_LENGTH_START;
            } else {
                prepareSymbols(s);
            }
            break;
        case DEC_LENGTH_STEP:
            QX_TAKE(1);
            s->currentLength += v ? -1 : 1;
            s->decodeState = DEC_LENGTH_MORE;
            break;

        case DEC_FIRST_CODE:
        case DEC_RUN_CODE:
        case DEC_NEXT_CODE:
            QX_TAKE(s->partialCodeLength);
            s->partialCode = static_cast<int32_t>(v);
            r = continueCode(s);
            if (r != kContinue) return r;
            break;
        case DEC_FIRST_CODE_BIT:
        case DEC_RUN_CODE_BIT:
        case DEC_NEXT_CODE_BIT:
            QX_TAKE(1);
            s->partialCode = 2 * s->partialCode + static_cast<int32_t>(v);
            r = continueCode(s);
            if (r != kContinue) return r;
            break;

        case DEC_END_SIG_2:
        case DEC_END_SIG_3:
        case DEC_END_SIG_4:
        case DEC_END_SIG_5:
        case DEC_END_SIG_6:
            QX_TAKE(8);
            if (v != END_SIGNATURE[s->decodeState - DEC_END_SIG_2 + 1]) return QX_DATA_ERROR;
            if (s->decodeState == DEC_END_SIG_6) s->expectedStreamCRC = 0;
            s->decodeState += 1;
            break;
        case DEC_STREAM_CRC_1:
        case DEC_STREAM_CRC_2:
        case DEC_STREAM_CRC_3:
        case DEC_STREAM_CRC_4:
            QX_TAKE(8);
            s->expectedStreamCRC = (s->expectedStreamCRC << 8) | v;
            if (s->decodeState == DEC_STREAM_CRC_4) {
                s->decodeState = DEC_FINISHED;
                return QX_STREAM_COMPLETE;
            }
            s->decodeState += 1;
            break;

        default:
            fatalInternalError(INTERNAL_UNKNOWN_DECODE_STATE);
        }
    }
#undef QX_TAKE
}

}  // namespace qx
