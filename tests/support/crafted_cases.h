// crafted_cases.h - the table of crafted streams, each changing one field
// of a valid description, with the verdict the decoder must give and, where
// it matters, the exact bytes it delivers first.  The single-threaded
// decoder's test runs it in both memory modes; the parallel decoder's test
// runs it against the single-threaded decoder.
#ifndef QXPACK_TESTS_CRAFTED_CASES_H
#define QXPACK_TESTS_CRAFTED_CASES_H

#include "dec_crafted.h"
#include "qxpack.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qxtest {
namespace crafted {


struct Case {
    std::string name;
    std::function<Bytes()> make;
    int status;
    // When set, the exact output expected (else only checked for valid ones).
    std::optional<Bytes> output = std::nullopt;
};

// Parameterised tests print a case by its description.
inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

inline CraftedStream base() { return CraftedStream::fromBlock(toBytes("abracadabra, abracadabra!")); }

// Stream cut right after n bits of its description (rounded up to a byte).
inline Bytes cut(const Bytes &stream, size_t bytes) { return Bytes(stream.begin(), stream.begin() + static_cast<long>(bytes)); }

// Offset (bytes) just after the 24-bit primaryIndex of a one-block stream:
// 4 header + 6 signature + 4 CRC bytes, 1 flag bit, 24 bits.
constexpr size_t kAfterPrimary = 4 + 6 + 4 + 4;  // 25 bits rounded up to whole bytes

inline std::vector<Case> cases() {
    std::vector<Case> c;
    auto with = [](std::function<void(CraftedStream &)> change) {
        return [change] {
            CraftedStream s = base();
            change(s);
            return s.write();
        };
    };

    c.push_back({"valid base stream", with([](CraftedStream &) {}), QX_STREAM_COMPLETE, base().output});
    c.push_back({"empty stream (header and trailer only)", [] {
                     CraftedStream s;
                     s.header[3] = '9';
                     s.withBlock = false;
                     return s.write();
                 },
                 QX_STREAM_COMPLETE, Bytes{}});

    // Header.
    for (const char *h : {"qXh9", "QYh9", "QXH9", "QXh0", "QXh:", "QXh\x01"}) {
        std::string name = "header ";
        for (const char *p = h; *p != 0; ++p) {
            if (std::isprint(static_cast<unsigned char>(*p))) {
                name += *p;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, " 0x%02X", static_cast<unsigned char>(*p));
                name += hex;
            }
        }
        c.push_back({name, with([h](CraftedStream &s) { s.header = Bytes(h, h + 4); }), QX_DATA_ERROR_MAGIC});
    }
    // Block start, signatures.
    c.push_back({"byte after the header neither block nor trailer",
                 with([](CraftedStream &s) { s.blockStartByte = 0x32; }), QX_DATA_ERROR});
    c.push_back({"block signature byte 2 wrong", with([](CraftedStream &s) { s.blockSignatureRest[0] ^= 1; }),
                 QX_DATA_ERROR});
    c.push_back({"block signature byte 6 wrong", with([](CraftedStream &s) { s.blockSignatureRest[4] ^= 0x80; }),
                 QX_DATA_ERROR});
    c.push_back({"end signature byte 6 wrong", with([](CraftedStream &s) { s.endSignature[5] ^= 1; }),
                 QX_DATA_ERROR, base().output});
    c.push_back({"end signature byte 3 wrong", with([](CraftedStream &s) { s.endSignature[2] = 0; }),
                 QX_DATA_ERROR, base().output});

    // primaryIndex: above 100000 x blockSize + 10 is rejected at once, so
    // even a stream cut right after the field fails; 100010 waits for more.
    c.push_back({"primaryIndex 100011 at level 1, rejected at once",
                 [] {
                     CraftedStream s = base();
                     s.primary = 100011;
                     return cut(s.write(), kAfterPrimary);
                 },
                 QX_DATA_ERROR});
    c.push_back({"primaryIndex 100010 at level 1, accepted at first",
                 [] {
                     CraftedStream s = base();
                     s.primary = 100010;
                     return cut(s.write(), kAfterPrimary);
                 },
                 QX_OK});
    c.push_back({"primaryIndex 900011 at level 9 is rejected at once",
                 [] {
                     CraftedStream s = base();
                     s.header[3] = '9';
                     s.primary = 900011;
                     return cut(s.write(), kAfterPrimary);
                 },
                 QX_DATA_ERROR});
    c.push_back({"primaryIndex equal to the block length", with([](CraftedStream &s) { s.primary = 25; }),
                 QX_DATA_ERROR});
    c.push_back({"primaryIndex one below the block length (valid, wrong CRC)",
                 with([](CraftedStream &s) { s.primary = 24; }), QX_DATA_ERROR});

    // Mapping table.
    c.push_back({"no range in use", with([](CraftedStream &s) { s.mappingWriter = [](StreamWriter &w) { w.put(0, 16); }; }),
                 QX_DATA_ERROR});
    c.push_back({"range in use but no byte in it", with([](CraftedStream &s) {
                     s.mappingWriter = [](StreamWriter &w) {
                         w.put(0x0100, 16);  // range 7 only
                         w.put(0, 16);
                     };
                 }),
                 QX_DATA_ERROR});
    c.push_back({"empty range beside used ones is accepted", with([](CraftedStream &s) {
                     std::vector<bool> used = s.used;
                     s.mappingWriter = [used](StreamWriter &w) {
                         uint32_t ranges = 0x0001;  // range 15, left empty
                         for (int r = 0; r < 16; ++r) {
                             for (int e = 0; e < 16; ++e) {
                                 if (used[r * 16 + e]) ranges |= 0x8000u >> r;
                             }
                         }
                         w.put(ranges, 16);
                         for (int r = 0; r < 16; ++r) {
                             if (!(ranges & (0x8000u >> r))) continue;
                             for (int e = 0; e < 16; ++e) w.putBit(used[r * 16 + e]);
                         }
                     };
                 }),
                 QX_STREAM_COMPLETE, base().output});

    // Tables and selectors.
    for (int n : {0, 1, 7}) {
        c.push_back({"table count " + std::to_string(n) + " (outside 2..6)",
                     with([n](CraftedStream &s) { s.tableCount = n; }), QX_DATA_ERROR});
    }
    c.push_back({"table count 6", with([](CraftedStream &s) { s.tableCount = 6; }), QX_STREAM_COMPLETE,
                 base().output});
    c.push_back({"selector count 0", with([](CraftedStream &s) { s.selectorCount = 0; }), QX_DATA_ERROR});
    c.push_back({"selector rank equal to the table count", with([](CraftedStream &s) {
                     s.tableCount = 3;
                     s.selectorWriter = [](StreamWriter &w) { w.selectorRank(3); };
                 }),
                 QX_DATA_ERROR});
    c.push_back({"selector rank table count - 1", with([](CraftedStream &s) {
                     s.tableCount = 3;
                     s.selectorWriter = [](StreamWriter &w) { w.selectorRank(2); };
                     s.selectors = {2};
                 }),
                 QX_STREAM_COMPLETE, base().output});
    c.push_back({"more selectors than groups", with([](CraftedStream &s) { s.selectors = {1, 0, 1, 1, 0}; }),
                 QX_STREAM_COMPLETE, base().output});
    c.push_back({"selector count 20000: surplus read and dropped", with([](CraftedStream &s) {
                     s.selectors.assign(20000, 1);
                     s.selectors[0] = 0;
                 }),
                 QX_STREAM_COMPLETE, base().output});
    // Transform output a, b, a, b, ... of n bytes: RUN1, then n - 1 byte
    // symbols at position 1, then END_OF_BLOCK: n + 1 symbols.
    auto alternating = [](size_t n) {
        CraftedStream s;
        s.used['a'] = s.used['b'] = true;
        Bytes last;
        for (size_t i = 0; i < n; ++i) last.push_back(i % 2 ? 'b' : 'a');
        s.symbols.push_back(qx::RUN1);
        s.symbols.insert(s.symbols.end(), n - 1, 2);
        s.symbols.push_back(3);
        // A primaryIndex whose block bytes do not end inside a run.
        bool complete = false;
        for (s.primary = 0; !complete; ++s.primary) {
            s.output = qxtest::runLengthDecode(qxtest::unsortRotations(last, static_cast<int>(s.primary)), &complete);
        }
        s.primary -= 1;
        s.blockCRC = s.combinedCRC = qxtest::crcOf(s.output);
        s.selectors = {1};
        return s;
    };
    c.push_back({"one selector, 51 symbols", [alternating] { return alternating(50).write(); }, QX_DATA_ERROR});
    c.push_back({"one selector, 50 symbols", [alternating] { return alternating(49).write(); }, QX_STREAM_COMPLETE,
                 alternating(49).output});
    c.push_back({"two selectors, 51 symbols", [alternating] {
                     CraftedStream s = alternating(50);
                     s.selectors = {1, 0};
                     return s.write();
                 },
                 QX_STREAM_COMPLETE, alternating(50).output});

    // Code lengths.
    auto lengthsRaw = [](std::vector<uint32_t> bitsAndCounts) {
        // pairs (value, width) written verbatim as the first table's set;
        // the second table is written normally.
        return [bitsAndCounts](CraftedStream &s) {
            auto tl = s.tableLengths();
            s.lengthWriter = [bitsAndCounts, tl](StreamWriter &w) {
                for (size_t i = 0; i + 1 < bitsAndCounts.size(); i += 2) {
                    w.put(bitsAndCounts[i], static_cast<int>(bitsAndCounts[i + 1]));
                }
                for (size_t t = 1; t < tl.size(); ++t) w.codeLengths(tl[t]);
            };
        };
    };
    // base() has 8 byte values: alphabet 10, uniform length 4.
    c.push_back({"start length 0", with(lengthsRaw({0, 5, 0, 1})), QX_DATA_ERROR});
    c.push_back({"start length 21", with(lengthsRaw({21, 5, 0, 1})), QX_DATA_ERROR});
    c.push_back({"length passes 0 and would come back", with(lengthsRaw({1, 5, 3, 2, 2, 2, 0, 1})), QX_DATA_ERROR});
    c.push_back({"length passes 21 and would come back", with(lengthsRaw({20, 5, 2, 2, 3, 2, 0, 1})), QX_DATA_ERROR});
    c.push_back({"lengths with detours inside 1..20", with(lengthsRaw({
                     4, 5,                                     // start 4
                     2, 2, 2, 2, 3, 2, 3, 2, 0, 1,             // +1 +1 -1 -1 -> 4
                     0, 9,                                     // nine more symbols at 4
                 })),
                 QX_STREAM_COMPLETE, base().output});
    c.push_back({"lengths 1 and 20 are accepted", [] {
                     CraftedStream s = CraftedStream::fromBlock(toBytes("aab"));
                     // Alphabet 4 (RUN1, RUN2, one byte symbol, EOB): a valid
                     // code 1, 2, 20, 20 is incomplete but decodable.
                     s.lengths = {{1, 2, 20, 20}, {1, 2, 20, 20}};
                     return s.write();
                 },
                 QX_STREAM_COMPLETE, toBytes("aab")});

    // Symbol codes.
    c.push_back({"code matching nothing within 20 bits", with([](CraftedStream &s) {
                     // Uniform length 4 for 10 symbols: codes 0000..1001; all ones
                     // matches nothing.
                     s.symbolWriter = [](StreamWriter &w) { w.put(0xFFFFFF, 24); };
                 }),
                 QX_DATA_ERROR});
    c.push_back({"first symbol END_OF_BLOCK (no bytes)", with([](CraftedStream &s) {
                     s.symbols = {s.alphabetSize() - 1};
                 }),
                 QX_DATA_ERROR});
    // A run's 22nd digit is rejected as soon as it is decoded.  The streams
    // end on a byte boundary right after the digits (no padding bits that
    // would decode as a further symbol), so with 21 digits the decoder is
    // still waiting for input.
    for (int digits : {21, 22}) {
        c.push_back({digits == 22 ? "zero run of 22 digits, stream cut after them"
                                  : "zero run of 21 digits, stream cut after them: waiting",
                     [digits] {
                         CraftedStream s = CraftedStream::forRun('z', 1, '9');
                         s.symbols.assign(static_cast<size_t>(digits), qx::RUN1);
                         s.withTrailer = false;
                         s.alignWithSelectors();
                         return s.write();
                     },
                     digits == 22 ? QX_DATA_ERROR : QX_OK});
    }
    c.push_back({"block of exactly 100000 bytes at level 1 (one run)", [] { return CraftedStream::forRun('a', 100000).write(); },
                 QX_STREAM_COMPLETE, CraftedStream::forRun('a', 100000).output});
    c.push_back({"block of 100001 bytes at level 1 (one run)", [] {
                     CraftedStream s = CraftedStream::forRun('a', 100001);
                     return s.write();
                 },
                 QX_DATA_ERROR});
    c.push_back({"block of 100001 bytes at level 1 (run, then a byte symbol)", [] {
                     CraftedStream s = CraftedStream::forRun('a', 100000);
                     s.used['b'] = true;  // alphabet: RUN1, RUN2, 'b' at position 1, EOB
                     s.symbols.pop_back();
                     s.symbols.push_back(2);  // position 1: 'b'
                     s.symbols.push_back(3);  // END_OF_BLOCK
                     s.selectorsForSymbols();
                     return s.write();
                 },
                 QX_DATA_ERROR});
    c.push_back({"block of 100000 bytes at level 1 (run, then a byte symbol)", [] {
                     CraftedStream s = CraftedStream::forRun('a', 99999);
                     s.used['b'] = true;
                     s.symbols.pop_back();
                     s.symbols.push_back(2);  // position 1: 'b'
                     s.symbols.push_back(3);  // END_OF_BLOCK
                     s.selectorsForSymbols();
                     Bytes last(99999, 'a');
                     last.push_back('b');
                     s.primary = 0;
                     s.output = qxtest::runLengthDecode(qxtest::unsortRotations(last, 0));
                     s.blockCRC = s.combinedCRC = qxtest::crcOf(s.output);
                     return s.write();
                 },
                 QX_STREAM_COMPLETE});
    // Four equal bytes at the end of the block, no count byte: the count
    // comes from walking on to the block's first byte ('x' = 120), the run
    // is still written, then the block is corrupt.
    {
        Bytes expected = toBytes("x");
        expected.insert(expected.end(), 4 + 'x', 'a');
        c.push_back({"block ends after four equal bytes", [] { return CraftedStream::fromBlock(toBytes("xaaaa")).write(); },
                     QX_DATA_ERROR, expected});
    }

    // CRCs: the block's bytes all reach the caller before the verdict.
    c.push_back({"block CRC altered", with([](CraftedStream &s) { s.blockCRC ^= 0x00010000; }), QX_DATA_ERROR,
                 base().output});
    c.push_back({"combined CRC altered", with([](CraftedStream &s) { s.combinedCRC ^= 1; }), QX_DATA_ERROR,
                 base().output});
    c.push_back({"randomised flag on a plain block (CRC then fails)", [] {
                     // Long enough for the first flipped byte (at most the 999th).
                     Bytes block;
                     for (int i = 0; i < 1200; ++i) block.push_back(static_cast<uint8_t>('a' + i % 7));
                     CraftedStream s = CraftedStream::fromBlock(block);
                     s.randomised = true;
                     return s.write();
                 },
                 QX_DATA_ERROR});
    return c;
}

// Failure messages show the case by its description.

}  // namespace crafted
}  // namespace qxtest

#endif
