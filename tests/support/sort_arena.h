// sort_arena.h - the driver's working memory for sorter tests, and the
// results of the exact sorters (bucket sorter, then the doubling sorter)
// that every quicker route must reproduce.
//
// The exact result is obtained through the driver with exactSortingOnly
// set, which sends every block to the exact sorters, as a block or as a
// whole stream.
#ifndef QXPACK_TEST_SORT_ARENA_H
#define QXPACK_TEST_SORT_ARENA_H

#include "compress/sort_internal.h"
#include "qxpack.h"
#include "sort_blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace qxtest {

// `piece` repeated `times` times: a periodic block.
inline Bytes repeated(const Bytes &piece, size_t times) {
    Bytes b;
    for (size_t t = 0; t < times; ++t) b.insert(b.end(), piece.begin(), piece.end());
    return b;
}

// The three arrays sized exactly as a compression stream sizes them for the
// smallest block size that holds the block, so the sanitizer sees any
// access beyond them.
struct Arena {
    std::unique_ptr<qx::EncoderState> state{new qx::EncoderState{}};
    std::vector<uint32_t> sortIndex;
    std::vector<uint8_t> blockBytes;
    std::vector<uint32_t> bucketTable;

    explicit Arena(const Bytes &block, int32_t verbose = 0, int32_t sortEffort = 30) {
        int32_t blockSize = 1;
        while (qx::blockLengthMax(blockSize) < static_cast<int32_t>(block.size())) ++blockSize;
        sortIndex.assign(static_cast<size_t>(qx::sortIndexEntries(blockSize)), 0xdeadbeef);
        blockBytes.assign(static_cast<size_t>(qx::blockBytesLength(blockSize)), 0xa5);
        bucketTable.assign(qx::BUCKET_TABLE_ENTRIES, 0xdeadbeef);
        std::copy(block.begin(), block.end(), blockBytes.begin());
        qx::EncoderState *s = state.get();
        s->sortIndex = sortIndex.data();
        s->blockBytes = blockBytes.data();
        s->blockBytesSize = blockBytes.size();
        s->bucketTable = bucketTable.data();
        s->blockLength = static_cast<int32_t>(block.size());
        s->blockSize = blockSize;
        s->sortEffort = sortEffort;
        s->verboseLevel = verbose;
        s->primaryIndex = 12345;
        // The byte values in use, as the block summary leaves them for the
        // driver (which routes by their number).
        for (uint8_t b : block) s->byteUsed[b] = 1;
    }
    int32_t n() const { return state->blockLength; }
    Order order() const { return Order(sortIndex.begin(), sortIndex.begin() + n()); }
    Bytes bytes() const { return Bytes(blockBytes.begin(), blockBytes.begin() + n()); }
    bool runCachedKey() {
        return qx::sortRotationsByCachedKeys(sortIndex.data(), blockBytes.data(),
                                             blockBytes.size(), bucketTable.data(), n());
    }
    bool runLinear() {
        return qx::sortRotationsLinear(sortIndex.data(), blockBytes.data(), blockBytes.size(), n());
    }
    // The last column the linear or the cached-key sorter leaves behind
    // the block.
    Bytes sortedLastColumn() {
        const uint8_t *column = qx::lastColumnOf(blockBytes.data(), blockBytes.size(), n());
        return Bytes(column, column + n());
    }
    void runDriver() { qx::sortBlockRotations(state.get()); }
    // From now on the driver takes the exact sorters only.
    void exactSortersOnly() { state->exactSortingOnly = true; }
};

struct Exact {
    Order order;
    int32_t primaryIndex;
};

// The exact sorters' result.
inline Exact exactResult(const Bytes &block, int32_t sortEffort = 30) {
    Arena arena(block, 0, sortEffort);
    arena.exactSortersOnly();
    arena.runDriver();
    EXPECT_EQ(arena.bytes(), block);
    return {arena.order(), arena.state->primaryIndex};
}

inline Bytes compress(const Bytes &input, int blockSize, int verbose, int sortEffort = 30) {
    std::vector<char> out(input.size() + input.size() / 50 + 1000);
    unsigned int outLen = static_cast<unsigned int>(out.size());
    testing::internal::CaptureStderr();
    const int rc = QX9_qxBuffToBuffCompress(out.data(), &outLen,
                                            reinterpret_cast<const char *>(input.data()),
                                            static_cast<unsigned int>(input.size()), blockSize,
                                            verbose, sortEffort);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, QX_OK);
    return Bytes(out.begin(), out.begin() + outLen);
}

// The stream the exact sorters give for every block.
inline Bytes compressExact(const Bytes &input, int blockSize, int sortEffort = 30) {
    std::vector<char> out(input.size() + input.size() / 50 + 1000);
    QxStream strm{};
    EXPECT_EQ(QX9_qxCompressInit(&strm, blockSize, 0, sortEffort), QX_OK);
    static_cast<qx::EncoderState *>(strm.internal)->exactSortingOnly = true;
    strm.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    strm.inAvail = static_cast<unsigned int>(input.size());
    strm.outPtr = out.data();
    strm.outAvail = static_cast<unsigned int>(out.size());
    int rc = QX_FINISH_PENDING;
    while (rc == QX_FINISH_PENDING) rc = QX9_qxCompress(&strm, QX_ACTION_FINISH);
    EXPECT_EQ(rc, QX_STREAM_COMPLETE);
    const size_t written = out.size() - strm.outAvail;
    QX9_qxCompressEnd(&strm);
    return Bytes(out.begin(), out.begin() + static_cast<long>(written));
}

}  // namespace qxtest

#endif
