// A stream whose block data holds a block signature by chance - and not
// only the signature: a whole valid block, CRC included, hidden in the
// symbol codes of the real block.  The parallel decoder finds both
// signatures and decodes both candidates; only the one the chain reaches
// may be delivered.
//
// The hidden block is the compressor's block for a short text.  The outer
// block codes its symbols with a complete prefix code (lengths 4, 5 and a
// ladder down to 20, the end-of-block code being twenty one-bits), so any
// bit string parses into its symbols; the outer block's symbols are the
// hidden block's bits parsed that way.  Its CRC is taken from a first
// decoding, which delivers the bytes before reporting the CRC mismatch.
#include "compress_driver.h"
#include "dec_crafted.h"
#include "dec_driver.h"
#include "parallel/block_search.h"
#include "parallel_driver.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using qxtest::Bytes;

bool bitAt(const Bytes &b, uint64_t i) { return (b[i / 8] >> (7 - i % 8)) & 1u; }

// Symbols 0..13: 4 bits; 14..16: 5 bits; 17..30: 6..19 bits; 31 and the
// end of block (32): 20 bits.  Complete: every bit string parses.
std::vector<int> ladderLengths() {
    std::vector<int> l(33);
    for (int s = 0; s < 14; ++s) l[s] = 4;
    for (int s = 14; s < 17; ++s) l[s] = 5;
    for (int s = 17; s < 31; ++s) l[s] = s - 11;
    l[31] = l[32] = 20;
    return l;
}

// Greedy parse of bits [from, to) into codes; zero bits complete the last.
std::vector<int> parseBits(const Bytes &b, uint64_t from, uint64_t to, const std::vector<int> &lengths) {
    const std::vector<uint32_t> codes = qxtest::canonicalCodes(lengths);
    std::map<std::pair<int, uint32_t>, int> symbolOf;
    for (size_t s = 0; s < lengths.size(); ++s) symbolOf[{lengths[s], codes[s]}] = static_cast<int>(s);
    std::vector<int> symbols;
    uint32_t v = 0;
    int len = 0;
    for (uint64_t i = from; i < to || len > 0; ++i) {
        v = 2 * v + (i < to && bitAt(b, i) ? 1u : 0u);
        ++len;
        auto it = symbolOf.find({len, v});
        if (it != symbolOf.end()) {
            symbols.push_back(it->second);
            v = 0;
            len = 0;
        }
    }
    return symbols;
}

struct Hidden {
    Bytes stream;        // the outer stream
    Bytes output;        // what it decodes to
    Bytes hiddenText;    // what the hidden block decodes to
    uint64_t hiddenBit;  // where the hidden block's signature starts
    uint64_t outerStart; // where the outer block's starts (32)
    uint64_t outerEnd;   // first bit after the outer block
};

Hidden makeHidden() {
    Hidden h;
    h.hiddenText = qxtest::toBytes("this block was hidden inside another block's data, CRC and all");
    const Bytes inner = qxtest::compressBytes(h.hiddenText, 1);
    // The inner stream's only block: from its header to its end signature.
    Bytes padded = inner;
    padded.insert(padded.end(), 8, 0);
    qx::mt::SignatureHit end{};
    EXPECT_TRUE(qx::mt::findSignature(padded.data() + 5, inner.size() - 5, 0, end));
    EXPECT_EQ(end.kind, qx::mt::SignatureKind::End);
    const uint64_t innerEnd = 40 + end.bit;

    qxtest::CraftedStream c;
    for (int v = 0; v < 31; ++v) c.used['A' + v] = true;
    const std::vector<int> lengths = ladderLengths();
    c.lengths = {lengths, lengths};
    c.symbols = parseBits(inner, 32, innerEnd, lengths);
    for (int s : c.symbols) EXPECT_NE(s, 32) << "the hidden bits parse into an end of block";
    c.symbols.push_back(32);
    c.selectorsForSymbols();
    c.primary = 0;
    // First pass with CRC 0: the decoder delivers the block, then rejects it.
    h.output = qxtest::decodeAll(c.write(), 0).output;
    c.blockCRC = c.combinedCRC = qxtest::crcOf(h.output);
    size_t bits = 0;
    h.stream = c.write(&bits);
    h.outerStart = 32;
    h.outerEnd = bits - 80;

    padded = h.stream;
    padded.insert(padded.end(), 8, 0);
    qx::mt::SignatureHit hit{};
    EXPECT_TRUE(qx::mt::findSignature(padded.data() + 5, h.stream.size() - 5, 0, hit));
    h.hiddenBit = 40 + hit.bit;
    return h;
}

TEST(ChanceSignature, AHiddenValidBlockIsNeverDelivered) {
    const Hidden h = makeHidden();
    ASSERT_EQ(qxtest::decodeAll(h.stream, 0).status, QX_STREAM_COMPLETE);
    ASSERT_GT(h.hiddenBit, h.outerStart);
    ASSERT_LT(h.hiddenBit, h.outerEnd);

    // The candidate really is a block: cut out from the signature on, with a
    // header and the hidden block's trailer, it decodes to the hidden text.
    const Bytes cutOut = [&] {
        qxtest::StreamWriter x;
        x.header('1');
        for (uint64_t i = h.hiddenBit; i < h.outerEnd; ++i) x.putBit(bitAt(h.stream, i));
        return x.finish();
    }();
    const qxtest::DecodeResult candidate = qxtest::decodeAll(cutOut, 0);
    ASSERT_GE(candidate.output.size(), h.hiddenText.size());
    ASSERT_TRUE(std::equal(h.hiddenText.begin(), h.hiddenText.end(), candidate.output.begin()));

    for (int threads : {1, 2, 3, 8}) {
        for (unsigned in : {1u << 20, 3u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, input pieces of " + std::to_string(in));
            qxtest::ParallelOptions o;
            o.threads = threads;
            o.inChunk = [in](int) { return in; };
            const qxtest::ParallelResult r = qxtest::decodeParallel(h.stream, o);
            EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
            EXPECT_TRUE(r.output == h.output);
        }
        QxBlockSpan spans[4];
        unsigned long long count = 0;
        EXPECT_EQ(QX9_qxMtListBlocks(reinterpret_cast<const char *>(h.stream.data()), h.stream.size(), threads,
                                     spans, 4, &count, nullptr),
                  QX_OK);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(spans[0].startBit, h.outerStart);
        EXPECT_EQ(spans[0].endBit, h.outerEnd);
    }
}

}  // namespace
