// Listing the blocks of a buffer of streams and extracting ranges of them:
// the spans chain within each stream, and decoding every extracted range
// and concatenating the results gives the whole buffer's decoded bytes.
// Damaged input gets the single-threaded decoder's verdict.
#include "compress_driver.h"
#include "dec_driver.h"
#include "qxpack_mt.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qxtest::Bytes;

// count is the number of blocks found and can exceed spans.size(), because spans keeps no more
// than the capacity passed in.
struct Listing {
    int status = 0;
    std::vector<QxBlockSpan> spans;
    unsigned long long count = 0, streams = 0;
};

Listing listBlocks(const Bytes &data, int threads, unsigned long long capacity = 1000) {
    Listing l;
    // The vector is grown to full capacity so the call has room to write, then trimmed to the
    // smaller of count and capacity. With 10 blocks and capacity 4, spans ends up with 4 entries
    // while count stays 10.
    l.spans.resize(capacity);
    l.status = QX9_qxMtListBlocks(reinterpret_cast<const char *>(data.data()), data.size(), threads,
                                  l.spans.data(), capacity, &l.count, &l.streams);
    l.spans.resize(std::min<unsigned long long>(l.count, capacity));
    return l;
}

// Needs n of at least 1, since the output size is taken from the first and last span. The spans
// must be adjacent blocks of one stream for the call to succeed.
Bytes extract(const Bytes &data, const QxBlockSpan *spans, size_t n, int *status) {
    const unsigned long long bits = spans[n - 1].endBit - spans[0].startBit;
    // Room for a 4-byte header, the copied bits and an 80-bit trailer, rounded up to a byte. That
    // is at most bits / 8 + 15, so 16 extra bytes suffice: 9 bits need 16 bytes and get 17.
    Bytes out(bits / 8 + 16);
    unsigned long long len = 0;
    *status = QX9_qxMtExtractBlocks(reinterpret_cast<const char *>(data.data()), data.size(), spans, n,
                                    reinterpret_cast<char *>(out.data()), out.size(), &len);
    out.resize(len);
    return out;
}

// Three streams of 6, 1 and 3 blocks at levels 1, 9 and 2, then trailing data.
struct File {
    Bytes data;
    // The decoded bytes of the three streams joined in order, without the trailing data.
    Bytes decoded;
};

File threeStreams() {
    File f;
    const Bytes a = qxtest::textBytes(560000, 3), b = qxtest::toBytes("a short second stream"),
                c = qxtest::noiseBytes(450000, 8);
    for (auto [input, level] : {std::pair{a, 1}, {b, 9}, {c, 2}}) {
        const Bytes s = qxtest::compressBytes(input, level);
        f.data.insert(f.data.end(), s.begin(), s.end());
        f.decoded.insert(f.decoded.end(), input.begin(), input.end());
    }
    const Bytes trailing = qxtest::toBytes("trailing garbage");
    f.data.insert(f.data.end(), trailing.begin(), trailing.end());
    return f;
}

// The parameter is the thread count given to the listing call; extraction takes no thread count.
class BlockList : public ::testing::TestWithParam<int> {};

TEST_P(BlockList, SpansChainAndExtractedRangesDecodeToTheWhole) {
    const File f = threeStreams();
    const Listing l = listBlocks(f.data, GetParam());
    ASSERT_EQ(l.status, QX_OK);
    EXPECT_EQ(l.streams, 3u);
    ASSERT_EQ(l.count, 10u);
    // Indexed by the span's stream number, which counts from 0 in file order.
    const int levels[] = {1, 9, 2};
    for (size_t i = 0; i < l.spans.size(); ++i) {
        SCOPED_TRACE(i);
        const QxBlockSpan &s = l.spans[i];
        EXPECT_LT(s.startBit, s.endBit);
        EXPECT_EQ(s.level, levels[s.stream]);
        if (i == 0 || l.spans[i - 1].stream != s.stream) {
            // A stream's first block follows its 32-bit header, at a byte boundary.
            EXPECT_EQ(s.startBit % 8, 0u);
            // Compares the first three of the four header bytes; the fourth is left out. A first
            // block at bit 32 starts at byte 4, so bytes 0 to 2 are checked.
            EXPECT_EQ(Bytes(f.data.begin() + static_cast<long>(s.startBit / 8) - 4,
                            f.data.begin() + static_cast<long>(s.startBit / 8) - 1),
                      qxtest::toBytes("QXh"));
        } else {
            // endBit is exclusive, so within a stream the next block begins at exactly that bit,
            // with no gap and often not on a byte boundary.
            EXPECT_EQ(s.startBit, l.spans[i - 1].endBit);
        }
    }
    // Ranges of 1, 2 and 3 blocks, never across a stream's end.
    Bytes joined;
    size_t i = 0;
    // The wanted width cycles 1, 2, 3 and n is cut at the end of the stream or list. For streams
    // of 6, 1 and 3 blocks the ranges are 0, 1-2, 3-5, 6, 7-8 and 9. n is at least 1, so i always
    // advances.
    for (size_t width = 1; i < l.spans.size(); width = width % 3 + 1) {
        size_t n = 1;
        while (n < width && i + n < l.spans.size() && l.spans[i + n].stream == l.spans[i].stream) ++n;
        int st = 0;
        const Bytes part = extract(f.data, &l.spans[i], n, &st);
        ASSERT_EQ(st, QX_OK);
        const qxtest::DecodeResult r = qxtest::decodeAll(part, 0);
        ASSERT_EQ(r.status, QX_STREAM_COMPLETE) << "blocks " << i << ".." << i + n - 1;
        // The decoder must use up the whole extract, so the reported length includes no stray
        // bytes after the stream.
        EXPECT_EQ(r.consumed, part.size());
        joined.insert(joined.end(), r.output.begin(), r.output.end());
        i += n;
    }
    EXPECT_TRUE(joined == f.decoded);
}

TEST_P(BlockList, ExtractionNeedsOnlyTheBytesOfItsBlocks) {
    const File f = threeStreams();
    const Listing l = listBlocks(f.data, GetParam());
    ASSERT_EQ(l.status, QX_OK);
    // Blocks 2 and 3 of the first stream, passed with only their bytes.
    std::vector<QxBlockSpan> spans(l.spans.begin() + 2, l.spans.begin() + 4);
    // endBit is exclusive, hence the - 1: a block ending at bit 16 has its last bit in byte 1,
    // while 16 / 8 would name the byte after it.
    const uint64_t firstByte = spans[0].startBit / 8, lastByte = (spans[1].endBit - 1) / 8;
    const Bytes slice(f.data.begin() + static_cast<long>(firstByte), f.data.begin() + static_cast<long>(lastByte) + 1);
    // Spans are rebased by whole bytes, which keeps each block's position within its byte. A start
    // at bit 1003 lies in byte 125 and becomes bit 3 of the slice.
    for (auto &s : spans) {
        s.startBit -= firstByte * 8;
        s.endBit -= firstByte * 8;
    }
    int st = 0;
    const Bytes fromSlice = extract(slice, spans.data(), spans.size(), &st);
    ASSERT_EQ(st, QX_OK);
    const Bytes fromWhole = extract(f.data, &l.spans[2], 2, &st);
    EXPECT_EQ(fromSlice, fromWhole);
    // Blocks 0 and 1 are decoded just for their length, which is where the output of blocks 2 and
    // 3 starts in the decoded text.
    const size_t before = qxtest::decodeAll(extract(f.data, &l.spans[0], 2, &st), 0).output.size();
    const Bytes got = qxtest::decodeAll(fromSlice, 0).output;
    // Keeps the range built below inside f.decoded; the check after it stops an empty result from
    // matching trivially.
    ASSERT_LE(before + got.size(), f.decoded.size());
    EXPECT_GT(got.size(), 0u);
    EXPECT_TRUE(got == Bytes(f.decoded.begin() + static_cast<long>(before),
                             f.decoded.begin() + static_cast<long>(before + got.size())));
}

INSTANTIATE_TEST_SUITE_P(Threads, BlockList, ::testing::Values(1, 2, 8),
                         [](const ::testing::TestParamInfo<int> &param) {
                             return "With_T" + std::to_string(param.param) + "_Threads";
                         });

TEST(BlockListing, CapacityBelowTheCountFillsWhatFitsAndCountsAll) {
    const File f = threeStreams();
    const Listing all = listBlocks(f.data, 3);
    const Listing few = listBlocks(f.data, 3, 4);
    EXPECT_EQ(few.status, QX_OUTBUFF_FULL);
    EXPECT_EQ(few.count, all.count);
    ASSERT_EQ(few.spans.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(few.spans[i].endBit, all.spans[i].endBit);
    // Capacity 0 with a null span array is a pure count: the status still reports a full buffer,
    // but count is complete. The stream count may be null as well.
    unsigned long long count = 0;
    EXPECT_EQ(QX9_qxMtListBlocks(reinterpret_cast<const char *>(f.data.data()), f.data.size(), 2, nullptr, 0,
                                 &count, nullptr),
              QX_OUTBUFF_FULL);
    EXPECT_EQ(count, all.count);
}

TEST(BlockListing, DamagedDataGetsTheSingleThreadedVerdict) {
    const Bytes text = qxtest::textBytes(560000, 3);
    const Bytes s = qxtest::compressBytes(text, 1);
    struct Damage {
        const char *name;
        Bytes data;
        int status;
    };
    Bytes flipped = s;
    flipped[s.size() / 2] ^= 0x10;
    // The last byte may be partly padding, so the byte before it is altered to be sure a CRC bit
    // changes.
    Bytes badCRC = s;
    badCRC[s.size() - 2] ^= 1;
    // Cutting 100 bytes removes more than the 80-bit trailer, so the data ends inside the blocks.
    // Empty input counts as cut short, not as a wrong header.
    const Damage cases[] = {
        {"bit flipped in the middle", flipped, QX_DATA_ERROR},
        {"combined CRC altered", badCRC, QX_DATA_ERROR},
        {"cut short", Bytes(s.begin(), s.end() - 100), QX_UNEXPECTED_EOF},
        {"not a stream", qxtest::toBytes("plain text, not compressed"), QX_DATA_ERROR_MAGIC},
        {"empty", Bytes{}, QX_UNEXPECTED_EOF},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(listBlocks(d.data, 4).status, d.status);
    }
}

TEST(BlockExtraction, RefusesSpansThatDoNotFormOneRun) {
    const File f = threeStreams();
    const Listing l = listBlocks(f.data, 2);
    ASSERT_EQ(l.status, QX_OK);
    // Calls the API directly instead of through extract(), which cannot take an empty list and
    // picks its own buffer size.
    auto status = [&](std::vector<QxBlockSpan> spans, size_t capacity = 1u << 22) {
        Bytes out(capacity);
        unsigned long long len = 0;
        return QX9_qxMtExtractBlocks(reinterpret_cast<const char *>(f.data.data()), f.data.size(), spans.data(),
                                     spans.size(), reinterpret_cast<char *>(out.data()), out.size(), &len);
    };
    EXPECT_EQ(status({l.spans[0], l.spans[1]}), QX_OK);
    EXPECT_EQ(status({l.spans[0], l.spans[2]}), QX_PARAM_ERROR) << "a gap";
    // Block 5 is the last of the first stream and block 6 the only one of the second.
    EXPECT_EQ(status({l.spans[5], l.spans[6]}), QX_PARAM_ERROR) << "across streams";
    QxBlockSpan beyond = l.spans[9];
    // One more than the number of bits in the data, the smallest exclusive end that is out of
    // range.
    beyond.endBit = f.data.size() * 8 + 1;
    EXPECT_EQ(status({beyond}), QX_PARAM_ERROR) << "past the data";
    QxBlockSpan noLevel = l.spans[0];
    noLevel.level = 0;
    EXPECT_EQ(status({noLevel}), QX_PARAM_ERROR);
    EXPECT_EQ(status({}), QX_PARAM_ERROR);
    // Exact output size: 4 header bytes, then the block's bits plus the 80-bit trailer, rounded
    // up. A 1000-bit block needs 4 + 1087 / 8 = 139 bytes. One byte less must be refused and the
    // exact size accepted.
    const size_t need = 4 + (l.spans[0].endBit - l.spans[0].startBit + 80 + 7) / 8;
    EXPECT_EQ(status({l.spans[0]}, need - 1), QX_OUTBUFF_FULL);
    EXPECT_EQ(status({l.spans[0]}, need), QX_OK);
}

}  // namespace
