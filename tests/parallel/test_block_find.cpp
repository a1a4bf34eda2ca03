// QX9_qxMtFindBlocks: the marks of pieces of a file, searched one piece at
// a time and chained from the stream headers, give exactly the blocks that
// QX9_qxMtListBlocks finds in the whole file; a block whose bits run past
// the piece is left out; the lengths are the blocks' byte counts.
#include "compress_driver.h"
#include "stream_builder.h"
#include "qxpack_mt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>

namespace {

using qxtest::Bytes;

Bytes textOf(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    // No byte four times in a row: the block lengths add up to the text's.
    const char *words[] = {"block ", "search ", "piece ", "chain\n", "mark ", "ax"};
    std::string s;
    while (s.size() < n) s += words[rng() % 6];
    s.resize(n);
    return qxtest::toBytes(s);
}

Bytes runsOf(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) b.insert(b.end(), 1 + rng() % 300, static_cast<uint8_t>(rng() % 3));
    b.resize(n);
    return b;
}

Bytes noiseOf(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng());
    return b;
}

std::vector<QxBlockSpan> listed(const Bytes &file) {
    std::vector<QxBlockSpan> spans(4096);
    unsigned long long count = 0;
    EXPECT_EQ(QX9_qxMtListBlocks(reinterpret_cast<const char *>(file.data()), file.size(), 2, spans.data(),
                                 spans.size(), &count, nullptr),
              QX_OK);
    spans.resize(count);
    return spans;
}

std::vector<QxBlockMark> marksOf(const Bytes &file, uint64_t from, uint64_t to, uint64_t slack) {
    const uint64_t end = std::min<uint64_t>(file.size(), to + slack);
    std::vector<QxBlockMark> marks(16);
    unsigned long long count = 0;
    int st = QX9_qxMtFindBlocks(reinterpret_cast<const char *>(file.data() + from), end - from, 0, (to - from) * 8,
                                marks.data(), marks.size(), &count);
    if (st == QX_OUTBUFF_FULL) {
        marks.resize(count);
        st = QX9_qxMtFindBlocks(reinterpret_cast<const char *>(file.data() + from), end - from, 0,
                                (to - from) * 8, marks.data(), marks.size(), &count);
    }
    EXPECT_EQ(st, QX_OK);
    marks.resize(count);
    for (auto &m : marks) {
        m.startBit += from * 8;
        m.endBit += from * 8;
    }
    return marks;
}

// The blocks the chain from each stream header reaches, as spans.
std::vector<QxBlockSpan> chained(const Bytes &file, const std::vector<QxBlockMark> &marks,
                                 std::vector<unsigned> *lengths) {
    std::map<uint64_t, QxBlockMark> at;
    for (const auto &m : marks) at[m.startBit] = m;
    std::vector<QxBlockSpan> spans;
    uint64_t offset = 0, stream = 0;
    while (offset + 4 <= file.size() && file[offset] == 'Q' && file[offset + 1] == 'X' && file[offset + 2] == 'h') {
        uint64_t bit = offset * 8 + 32;
        for (;;) {
            auto it = at.find(bit);
            if (it == at.end()) {
                ADD_FAILURE() << "the chain breaks at bit " << bit;
                return spans;
            }
            if (it->second.kind == QX_MARK_TRAILER) break;
            spans.push_back({bit, it->second.endBit, it->second.crc, file[offset + 3] - '0', stream});
            if (lengths) lengths->push_back(it->second.length);
            bit = it->second.endBit;
        }
        offset = (at[bit].endBit + 7) / 8;
        stream += 1;
    }
    return spans;
}

bool sameSpans(const std::vector<QxBlockSpan> &a, const std::vector<QxBlockSpan> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].startBit != b[i].startBit || a[i].endBit != b[i].endBit || a[i].blockCRC != b[i].blockCRC ||
            a[i].level != b[i].level || a[i].stream != b[i].stream)
            return false;
    }
    return true;
}

struct FileCase {
    const char *name;
    std::vector<std::pair<Bytes, int>> streams;  // plain bytes, level
};

std::vector<FileCase> fileCases() {
    return {
        {"text-level-1", {{textOf(700000, 1), 1}}},
        {"runs-level-9", {{runsOf(1500000, 2), 9}}},
        {"noise-level-2", {{noiseOf(450000, 3), 2}}},
        {"three-streams-one-empty", {{textOf(250000, 4), 1}, {Bytes{}, 9}, {runsOf(300000, 5), 3}}},
    };
}

TEST(FindBlocks, PiecesChainIntoTheBlocksOfTheWholeFile) {
    for (const FileCase &c : fileCases()) {
        Bytes file, plain;
        for (const auto &[data, level] : c.streams) {
            const Bytes s = qxtest::compressBytes(data, level);
            file.insert(file.end(), s.begin(), s.end());
            plain.insert(plain.end(), data.begin(), data.end());
        }
        const std::vector<QxBlockSpan> expected = listed(file);
        for (uint64_t piece : {997ull, 65536ull, 1ull << 30}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            std::vector<QxBlockMark> marks;
            for (uint64_t from = 0; from < file.size(); from += piece) {
                const auto m = marksOf(file, from, std::min<uint64_t>(file.size(), from + piece), 2400000);
                marks.insert(marks.end(), m.begin(), m.end());
            }
            std::vector<unsigned> lengths;
            EXPECT_TRUE(sameSpans(chained(file, marks, &lengths), expected));
            // Without runs of four bytes or more a block's length is its
            // byte count.
            uint64_t total = 0;
            for (unsigned n : lengths) total += n;
            if (c.streams.size() == 1 && c.name[0] != 'r') {
                EXPECT_EQ(total, plain.size());
            }
        }
    }
}

TEST(FindBlocks, ABlockThatRunsPastThePieceIsLeftOut) {
    const Bytes file = qxtest::compressBytes(textOf(300000, 6), 1);
    const std::vector<QxBlockSpan> spans = listed(file);
    ASSERT_GE(spans.size(), 3u);
    // The piece ends one byte before the second block does.
    const uint64_t cut = (spans[1].endBit + 7) / 8 - 1;
    const auto marks = marksOf(file, 0, cut, 0);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].startBit, spans[0].startBit);
    EXPECT_EQ(marks[0].endBit, spans[0].endBit);
    // With the rest of the file after it, the same range gives both.
    EXPECT_EQ(marksOf(file, 0, cut, file.size()).size(), 2u);
}

TEST(FindBlocks, ATrailerThatEndsTheDataExactly) {
    // A stream whose combined CRC ends on a byte boundary has no padding:
    // its last bit is the data's last bit.  Searched in a buffer of exactly
    // its size (so that a sanitizer sees any read past it), the trailer
    // carries the stream's combined CRC, its last four bytes.
    for (size_t n = 1000;; n += 7) {
        const Bytes file = qxtest::compressBytes(textOf(n, 7), 1);
        const std::vector<QxBlockSpan> spans = listed(file);
        ASSERT_EQ(spans.size(), 1u);
        if (spans[0].endBit + 80 != file.size() * 8) continue;
        std::unique_ptr<char[]> exact(new char[file.size()]);
        std::memcpy(exact.get(), file.data(), file.size());
        QxBlockMark marks[4];
        unsigned long long count = 0;
        ASSERT_EQ(QX9_qxMtFindBlocks(exact.get(), file.size(), 0, file.size() * 8, marks, 4, &count), QX_OK);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(marks[1].kind, QX_MARK_TRAILER);
        EXPECT_EQ(marks[1].endBit, file.size() * 8);
        const size_t z = file.size();
        EXPECT_EQ(marks[1].crc, static_cast<unsigned>(file[z - 4]) << 24 | file[z - 3] << 16 | file[z - 2] << 8 | file[z - 1]);
        return;
    }
}

TEST(FindBlocks, Parameters) {
    QxBlockMark m[2];
    unsigned long long count = 7;
    const char data[16] = {};
    EXPECT_EQ(QX9_qxMtFindBlocks(nullptr, 5, 0, 40, m, 2, &count), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtFindBlocks(data, 16, 0, 128, nullptr, 2, &count), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtFindBlocks(data, 16, 0, 128, m, 2, nullptr), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtFindBlocks(data, 16, 0, 128, m, 2, &count), QX_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(QX9_qxMtFindBlocks(nullptr, 0, 0, 0, nullptr, 0, &count), QX_OK);
}

}  // namespace
