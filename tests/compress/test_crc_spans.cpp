// The block CRC, both as the run-length stage keeps it over spans of input
// and as it is read off the block's bytes: it must cover exactly the input
// bytes whose runs are written, checked after every call while input
// arrives in pieces of many sizes.  The span CRC itself (crc_slices.h) is
// tested in tests/core/test_crc.cpp.
#include "compress/compress_internal.h"
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <random>

namespace {

uint32_t referenceRegister(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = qxtest::referenceCrcUpdate(crc, p[i]);
    return crc;
}

// Input with runs of every length class (single bytes, 2-3, 4-254, 255 and
// over) arrives in pieces; after each call the block CRC must be the
// register of the input taken so far minus the pending run.  Pieces of one
// byte leave the pending run wholly from earlier calls; longer pieces end
// it inside or beyond them.
TEST(CrcSpan, BlockCrcCoversInputUpToThePendingRunAfterEveryCall) {
    std::mt19937 rng(11);
    std::vector<uint8_t> input;
    while (input.size() < 60000) {
        const uint32_t kind = rng() % 8;
        const size_t len = kind < 4 ? 1 : kind < 6 ? 2 + rng() % 3 : kind == 6 ? 4 + rng() % 251 : 255 + rng() % 400;
        input.insert(input.end(), len, static_cast<uint8_t>(rng() % 3 == 0 ? 'a' : rng() % 256));
    }
    const size_t maxPieces[] = {1, 7, 300, 5000};
    for (size_t maxPiece : maxPieces) {
        SCOPED_TRACE(maxPiece);
        QxStream s{};
        ASSERT_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
        auto *st = static_cast<qx::EncoderState *>(s.internal);
        size_t pos = 0;
        size_t covered = 0;  // input bytes in `want`, which only grows
        uint32_t want = 0xFFFFFFFFu;
        while (pos < input.size()) {
            const size_t piece = std::min(input.size() - pos, 1 + rng() % maxPiece);
            s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + pos));
            s.inAvail = static_cast<unsigned>(piece);
            ASSERT_EQ(QX9_qxCompress(&s, QX_ACTION_RUN), QX_RUN_ACCEPTED);
            ASSERT_EQ(s.inAvail, 0u);  // 60000 bytes never fill a level-1 block
            pos += piece;
            const size_t pending = st->inRunByte < 256 ? static_cast<size_t>(st->inRunLength) : 0;
            ASSERT_GE(pos - pending, covered);
            want = referenceRegister(want, input.data() + covered, pos - pending - covered);
            covered = pos - pending;
            ASSERT_EQ(st->currentBlockCRC, want) << "after " << pos << " bytes";
            ASSERT_EQ(qx::blockInputCRC(st->blockBytes, st->blockLength), want) << "after " << pos << " bytes";
        }
        QX9_qxCompressEnd(&s);
    }
}

}  // namespace
