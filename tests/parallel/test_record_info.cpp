// What a record says it has done: the blocks a decompression record
// delivered (against the block index of the same stream) and the workers
// either kind of record started -- none for one block or one thread, some
// for several blocks on several threads -- and records of another kind
// refused.
#include "compress_driver.h"
#include "qxpack_mt.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// One run of the round trip. workersExpected holds for both directions: the compressing and the
// decompressing record must agree on it.
struct Case {
    const char *label;
    Bytes input;
    int level;
    int threads;
    bool workersExpected;
};

// No workers are expected when either side is missing: one block or an empty input on four
// threads, or many blocks on one thread.
std::vector<Case> cases() {
    return {
        {"OneBlockFourThreads", qxtest::textBytes(50000, 1), 1, 4, false},
        {"SixBlocksOneThread", qxtest::noiseBytes(560000, 2), 1, 1, false},
        {"SixBlocksFourThreads", qxtest::noiseBytes(560000, 3), 1, 4, true},
        {"EmptyFourThreads", Bytes(), 9, 4, false},
    };
}

// Compresses `input` on the engine; the workers it reported before End.
Bytes compressOnEngine(const Bytes &input, int level, int threads, int &workers) {
    QxStream s{};
    // EXPECT, not ASSERT: gtest's ASSERT macros return without a value, so they don't compile in a
    // function that returns Bytes.
    EXPECT_EQ(QX9_qxMtCompressInit(&s, level, 0, 0, threads), QX_OK);
    // Input plus 2% plus 1024 bytes, so 560000 gives 572224; the constant leaves room for the
    // stream of an empty input.
    Bytes out(input.size() + input.size() / 50 + 1024);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data()));
    s.inAvail = static_cast<unsigned>(input.size());
    s.outPtr = reinterpret_cast<char *>(out.data());
    s.outAvail = static_cast<unsigned>(out.size());
    int rc;
    do rc = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
    while (rc == QX_FINISH_PENDING);
    EXPECT_EQ(rc, QX_STREAM_COMPLETE);
    // Starts at -1, so a count that was never written fails both the "equals 0" and the "greater
    // than 0" check.
    workers = -1;
    EXPECT_EQ(QX9_qxMtWorkerCount(&s, &workers), QX_OK);
    // outAvail is now the unused tail of the buffer; cutting it off leaves just the stream.
    out.erase(out.end() - s.outAvail, out.end());
    QX9_qxMtCompressEnd(&s);
    return out;
}

TEST(RecordInfo, BlocksAndWorkersAreWhatRan) {
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.label);
        int compressWorkers = -1;
        const Bytes packed = compressOnEngine(c.input, c.level, c.threads, compressWorkers);
        unsigned long long indexed = 0;
        // With no array and capacity 0 the call only counts: QX_OUTBUFF_FULL is the expected
        // answer once there is a block to list, QX_OK for the empty stream.
        const int listed = QX9_qxMtListBlocks(reinterpret_cast<const char *>(packed.data()),
                                              packed.size(), 1, nullptr, 0, &indexed, nullptr);
        ASSERT_EQ(listed, indexed == 0 ? QX_OK : QX_OUTBUFF_FULL);
        // Guards the table itself: 0 and 50000 bytes must give at most one block, 560000 more than
        // one, or the worker checks below would prove nothing.
        EXPECT_EQ(indexed > 1, c.input.size() > 100000) << indexed;

        QxStream d{};
        ASSERT_EQ(QX9_qxMtDecompressInit(&d, 0, 0, c.threads), QX_OK);
        // A nonzero start shows that the call itself writes the 0.
        unsigned long long blocks = 99;
        EXPECT_EQ(QX9_qxMtUnpackedBlocks(&d, &blocks), QX_OK);
        EXPECT_EQ(blocks, 0u) << "nothing delivered yet";
        // The extra byte keeps the buffer from being empty when the input is.
        Bytes out(c.input.size() + 1);
        d.inPtr = const_cast<char *>(reinterpret_cast<const char *>(packed.data()));
        d.inAvail = static_cast<unsigned>(packed.size());
        d.outPtr = reinterpret_cast<char *>(out.data());
        d.outAvail = static_cast<unsigned>(out.size());
        // No loop: all input and room for all output are there, so one call must reach the end.
        EXPECT_EQ(QX9_qxMtDecompress(&d, QX_ACTION_FINISH), QX_STREAM_COMPLETE);
        EXPECT_EQ(QX9_qxMtUnpackedBlocks(&d, &blocks), QX_OK);
        EXPECT_EQ(blocks, indexed);
        int decompressWorkers = -1;
        EXPECT_EQ(QX9_qxMtWorkerCount(&d, &decompressWorkers), QX_OK);
        QX9_qxMtDecompressEnd(&d);

        // Only a range is checked: with four threads, 1 to 4 workers pass.
        if (c.workersExpected) {
            EXPECT_GT(compressWorkers, 0);
            EXPECT_LE(compressWorkers, c.threads);
            EXPECT_GT(decompressWorkers, 0);
            EXPECT_LE(decompressWorkers, c.threads);
        } else {
            EXPECT_EQ(compressWorkers, 0);
            EXPECT_EQ(decompressWorkers, 0);
        }
    }
}

TEST(RecordInfo, OtherRecordsAreRefused) {
    int workers = 0;
    unsigned long long blocks = 0;
    QxStream single{};
    ASSERT_EQ(QX9_qxDecompressInit(&single, 0, 0), QX_OK);
    EXPECT_EQ(QX9_qxMtWorkerCount(&single, &workers), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtUnpackedBlocks(&single, &blocks), QX_PARAM_ERROR);
    QX9_qxDecompressEnd(&single);

    QxStream packer{};
    ASSERT_EQ(QX9_qxMtCompressInit(&packer, 9, 0, 0, 2), QX_OK);
    // The block count belongs to decompression records, while the worker count takes either kind.
    EXPECT_EQ(QX9_qxMtUnpackedBlocks(&packer, &blocks), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtWorkerCount(&packer, nullptr), QX_PARAM_ERROR);
    QX9_qxMtCompressEnd(&packer);
    EXPECT_EQ(QX9_qxMtWorkerCount(nullptr, &workers), QX_PARAM_ERROR);
    // The struct is still in scope, so the refusal must come from its state after End, not from a
    // null pointer.
    EXPECT_EQ(QX9_qxMtWorkerCount(&packer, &workers), QX_PARAM_ERROR) << "ended";
}

}  // namespace
