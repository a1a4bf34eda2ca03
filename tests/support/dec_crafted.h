// dec_crafted.h - one crafted block stream described field by field, so a
// hostile case changes one field of a valid description.
//
// CraftedStream::fromBlock fills every field for a valid stream of one
// block (naive transform, so keep the block small); forRun describes a
// block that is one byte value repeated, written as a single zero run.
// write() emits the stream; fields left at their defaults are written as a
// valid stream would have them, hooks replace whole sections.
#ifndef QXPACK_TESTS_DEC_CRAFTED_H
#define QXPACK_TESTS_DEC_CRAFTED_H

#include "stream_builder.h"

#include <functional>
#include <optional>

namespace qxtest {

// Bijective base-2 digits (RUN1 = 1, RUN2 = 2) of a zero run, low first.
inline std::vector<int> zeroRunDigits(long run) {
    std::vector<int> digits;
    while (run > 0) {
        if (run & 1) {
            digits.push_back(qx::RUN1);
            run = (run - 1) / 2;
        } else {
            digits.push_back(qx::RUN2);
            run = (run - 2) / 2;
        }
    }
    return digits;
}

struct CraftedStream {
    Bytes header = {'Q', 'X', 'h', '1'};
    bool withBlock = true;
    uint8_t blockStartByte = qx::BLOCK_SIGNATURE[0];
    Bytes blockSignatureRest = {0x41, 0x59, 0x26, 0x53, 0x59};
    uint32_t blockCRC = 0;
    bool randomised = false;
    uint32_t primary = 0;
    std::vector<bool> used = std::vector<bool>(256, false);
    std::function<void(StreamWriter &)> mappingWriter;   // replaces the bitmaps
    int tableCount = 2;
    std::vector<int> selectors = {0};                    // table per group
    std::optional<int> selectorCount;                    // default: selectors.size()
    std::function<void(StreamWriter &)> selectorWriter;  // replaces the unary codes
    std::vector<std::vector<int>> lengths;               // default: uniform
    std::function<void(StreamWriter &)> lengthWriter;    // replaces all length sets
    std::vector<int> symbols;                            // END_OF_BLOCK included
    std::function<void(StreamWriter &)> symbolWriter;    // replaces the codes
    Bytes endSignature = Bytes(std::begin(qx::END_SIGNATURE), std::end(qx::END_SIGNATURE));
    uint32_t combinedCRC = 0;
    bool withTrailer = true;
    Bytes output;  // what a decoder delivers for the valid description

    int alphabetSize() const { return static_cast<int>(std::count(used.begin(), used.end(), true)) + 2; }

    // Enough selectors (table 0, 1, 0, 1, ...) for the current symbols.
    void selectorsForSymbols() {
        size_t groups = (symbols.size() + qx::GROUP_LENGTH - 1) / qx::GROUP_LENGTH;
        selectors.assign(groups, 0);
        for (size_t g = 0; g < groups; ++g) selectors[g] = static_cast<int>(g % 2);
    }

    static CraftedStream fromBlock(const Bytes &blockBytes) {
        CraftedStream c;
        int primary = 0;
        Bytes last = sortRotations(blockBytes, primary);
        c.primary = static_cast<uint32_t>(primary);
        c.symbols = symbolsOf(last, c.used);
        c.output = runLengthDecode(blockBytes);
        c.blockCRC = crcOf(c.output);
        c.combinedCRC = c.blockCRC;
        c.selectorsForSymbols();
        return c;
    }

    // `count` copies of byte b as the block's bytes: one zero run.
    static CraftedStream forRun(uint8_t b, long count, char level = '1') {
        CraftedStream c;
        c.header[3] = static_cast<uint8_t>(level);
        c.used[b] = true;
        c.symbols = zeroRunDigits(count);
        c.symbols.push_back(2);  // END_OF_BLOCK of a one-value alphabet
        c.output = runLengthDecode(Bytes(static_cast<size_t>(count), b));
        c.blockCRC = crcOf(c.output);
        c.combinedCRC = c.blockCRC;
        c.selectorsForSymbols();
        return c;
    }

    // Adds one-bit selectors (table 0) until the stream ends on a byte
    // boundary, so no padding bits follow the last field.
    void alignWithSelectors() {
        size_t bits = 0;
        write(&bits);
        while (bits % 8 != 0) {
            selectors.push_back(0);
            write(&bits);
        }
    }

    std::vector<std::vector<int>> tableLengths() const {
        if (!lengths.empty()) return lengths;
        int a = alphabetSize();
        int bits = 1;
        while ((1 << bits) < a) ++bits;
        return std::vector<std::vector<int>>(tableCount < 1 ? 1 : tableCount, std::vector<int>(a, bits));
    }

    Bytes write(size_t *bitLength = nullptr) const {
        StreamWriter w;
        for (uint8_t b : header) w.putByte(b);
        if (withBlock) {
            w.putByte(blockStartByte);
            for (uint8_t b : blockSignatureRest) w.putByte(b);
            w.crc(blockCRC);
            w.randomised(randomised);
            w.primary(primary);
            if (mappingWriter) {
                mappingWriter(w);
            } else {
                w.mapping(used);
            }
            w.tableCount(tableCount);
            w.selectorCount(selectorCount ? *selectorCount : static_cast<int>(selectors.size()));
            if (selectorWriter) {
                selectorWriter(w);
            } else {
                w.selectors(selectors, tableCount);
            }
            auto tl = tableLengths();
            if (lengthWriter) {
                lengthWriter(w);
            } else {
                for (auto &t : tl) w.codeLengths(t);
            }
            if (symbolWriter) {
                symbolWriter(w);
            } else {
                std::vector<std::vector<uint32_t>> codes;
                for (auto &t : tl) codes.push_back(canonicalCodes(t));
                for (size_t i = 0; i < symbols.size(); ++i) {
                    size_t g = i / qx::GROUP_LENGTH;
                    int t = g < selectors.size() ? selectors[g] : 0;
                    if (t >= static_cast<int>(tl.size())) t = 0;
                    w.code(codes[t][symbols[i]], tl[t][symbols[i]]);
                }
            }
        }
        if (withTrailer) {
            for (uint8_t b : endSignature) w.putByte(b);
            w.crc(combinedCRC);
        }
        if (bitLength) *bitLength = w.bitCount();
        return w.finish();
    }
};

}  // namespace qxtest

#endif
