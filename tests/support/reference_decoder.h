// reference_decoder.h - a slow, straightforward decoder of the compressed
// stream format, for tests only.  It shares no code with the library: its
// CRC table, canonical code rule, move-to-front, inverse transform and
// run-length reading are written here from the format's description, so
// that a stream the compressor writes can be checked independently.
//
// decodeReference() decodes one stream from the start of its input and
// reports what it saw of every block (header fields, table and selector
// counts, code lengths, symbol count), so that tests can check the
// encoder's choices through the stream itself.  Any violation of the format
// makes it stop with ok = false and a message saying what was wrong.
#ifndef QXPACK_TESTS_REFERENCE_DECODER_H
#define QXPACK_TESTS_REFERENCE_DECODER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// Reads bits most significant first from a byte buffer.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool atEnd() const { return pos_ >= size_ * 8; }
    size_t bitPosition() const { return pos_; }
    // Reads n (0..32) bits; sets overrun if the input ends first.
    uint32_t read(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (pos_ < size_ * 8) {
                bit = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
            } else {
                overrun = true;
            }
            ++pos_;
            v = (v << 1) | bit;
        }
        return v;
    }
    bool overrun = false;

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

inline uint32_t referenceCrcUpdate(uint32_t crc, uint8_t byte) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
            t[i] = c;
        }
        return t;
    }();
    return (crc << 8) ^ table[(crc >> 24) ^ byte];
}

inline uint32_t referenceCrc(const uint8_t *p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) crc = referenceCrcUpdate(crc, p[i]);
    return ~crc;
}

struct ReferenceBlock {
    uint32_t storedCRC = 0;
    uint32_t randomised = 0;
    uint32_t primaryIndex = 0;
    int usedByteCount = 0;
    int tableCount = 0;
    int selectorCount = 0;
    std::vector<int> selectors;                 // table per selector
    std::vector<int> selectorRanks;             // as written (move-to-front ranks)
    std::vector<int> lengthStarts;              // 5-bit start value per table
    size_t mapBits = 0;                         // bits of the byte-usage map
    std::vector<uint8_t> usedValues;            // byte values in use, ascending
    std::vector<std::vector<int>> codeLengths;  // per table, per symbol
    int symbolCount = 0;                        // including END_OF_BLOCK
    std::vector<uint16_t> symbols;
    size_t blockByteCount = 0;   // bytes after the transform is undone
    size_t dataByteCount = 0;    // bytes after the run-length stage is undone
    size_t startBit = 0;         // bit position of the block signature
};

struct ReferenceResult {
    bool ok = false;
    std::string error;
    int level = 0;
    std::vector<uint8_t> data;
    std::vector<ReferenceBlock> blocks;
    uint32_t storedCombinedCRC = 0;
    size_t streamBits = 0;      // bits up to the end of the combined CRC
    size_t bytesConsumed = 0;   // whole bytes of the stream, padding included
    bool paddingZero = true;
};

namespace detail {

inline bool fail(ReferenceResult &r, const std::string &why) {
    r.ok = false;
    r.error = why;
    return false;
}

}  // namespace detail

// Reads a block body: byte-usage map, tables, selectors, code lengths and
// the symbols up to END_OF_BLOCK, into b.  Returns false with `error` set
// on a violation of the format.
inline bool decodeBlockBody(BitReader &in, ReferenceBlock &b, std::string &error) {
    auto fail = [&](const char *why) {
        error = why;
        return false;
    };
    const size_t mapStart = in.bitPosition();
    uint32_t ranges = in.read(16);
    std::vector<uint8_t> used;
    for (int rg = 0; rg < 16; ++rg) {
        if (!(ranges & (0x8000u >> rg))) continue;
        uint32_t bits = in.read(16);
        for (int k = 0; k < 16; ++k) {
            if (bits & (0x8000u >> k)) used.push_back(static_cast<uint8_t>(rg * 16 + k));
        }
    }
    b.mapBits = in.bitPosition() - mapStart;
    b.usedValues = used;
    if (used.empty()) return fail("no byte value in use");
    b.usedByteCount = static_cast<int>(used.size());
    const int alphabetSize = b.usedByteCount + 2;
    const int eob = b.usedByteCount + 1;

    b.tableCount = static_cast<int>(in.read(3));
    if (b.tableCount < 2 || b.tableCount > 6) return fail("table count out of range");
    b.selectorCount = static_cast<int>(in.read(15));
    if (b.selectorCount == 0) return fail("selector count 0");
    std::vector<int> mtf;
    for (int t = 0; t < b.tableCount; ++t) mtf.push_back(t);
    for (int i = 0; i < b.selectorCount; ++i) {
        int j = 0;
        while (in.read(1) == 1) {
            ++j;
            if (j >= b.tableCount) return fail("selector rank too large");
        }
        b.selectorRanks.push_back(j);
        int t = mtf[j];
        mtf.erase(mtf.begin() + j);
        mtf.insert(mtf.begin(), t);
        b.selectors.push_back(t);
    }

    b.codeLengths.assign(b.tableCount, std::vector<int>(alphabetSize));
    for (int t = 0; t < b.tableCount; ++t) {
        int cur = static_cast<int>(in.read(5));
        b.lengthStarts.push_back(cur);
        for (int v = 0; v < alphabetSize; ++v) {
            for (;;) {
                if (cur < 1 || cur > 20) return fail("code length out of range");
                if (in.read(1) == 0) break;
                cur += in.read(1) == 0 ? 1 : -1;
            }
            b.codeLengths[t][v] = cur;
        }
        if (in.overrun) return fail("input ended in the code lengths");
    }

    // Canonical decoding per table: codes of one length are consecutive in
    // symbol order, shorter lengths first, doubling between lengths.
    struct Canon {
        int first[22] = {};
        int count[22] = {};
        std::vector<int> bySymbolOfLength[22];
    };
    std::vector<Canon> canon(b.tableCount);
    for (int t = 0; t < b.tableCount; ++t) {
        Canon &c = canon[t];
        int code = 0;
        for (int len = 1; len <= 20; ++len) {
            c.first[len] = code;
            for (int v = 0; v < alphabetSize; ++v) {
                if (b.codeLengths[t][v] == len) {
                    c.bySymbolOfLength[len].push_back(v);
                    ++code;
                }
            }
            c.count[len] = code - c.first[len];
            code <<= 1;
        }
    }

    for (int k = 0;; ++k) {
        const int group = k / 50;
        if (group >= b.selectorCount) return fail("selectors exhausted");
        const Canon &c = canon[b.selectors[group]];
        int code = 0, sym = -1;
        for (int len = 1; len <= 20; ++len) {
            code = (code << 1) | static_cast<int>(in.read(1));
            if (code >= c.first[len] && code - c.first[len] < c.count[len]) {
                sym = c.bySymbolOfLength[len][code - c.first[len]];
                break;
            }
        }
        if (in.overrun) return fail("input ended in the symbols");
        if (sym < 0) return fail("no code matched");
        b.symbols.push_back(static_cast<uint16_t>(sym));
        if (sym == eob) break;
        if (b.symbols.size() > 900001) return fail("too many symbols");
    }
    b.symbolCount = static_cast<int>(b.symbols.size());
    return true;
}

namespace detail {

inline bool decodeBlock(BitReader &in, ReferenceResult &r, ReferenceBlock &b, int level) {
    static const uint8_t sig[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
    for (int i = 1; i < 6; ++i) {
        if (in.read(8) != sig[i]) return fail(r, "bad block signature");
    }
    b.storedCRC = in.read(32);
    b.randomised = in.read(1);
    b.primaryIndex = in.read(24);
    if (b.randomised) return fail(r, "randomised block (the compressor never writes one)");
    std::string why;
    if (!decodeBlockBody(in, b, why)) return fail(r, why);
    const std::vector<uint8_t> &used = b.usedValues;
    const int eob = b.usedByteCount + 1;

    // Move-to-front and zero runs back into the transform output.
    std::vector<uint8_t> list(used.size());
    for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<uint8_t>(i);
    std::vector<uint8_t> last;
    const size_t capacity = 100000u * static_cast<size_t>(level);
    uint64_t run = 0, weight = 1;
    for (const uint16_t sym : b.symbols) {
        if (sym <= 1) {
            if (weight >= 2097152) return fail(r, "zero run too long");
            run += weight * static_cast<uint64_t>(sym + 1);
            weight <<= 1;
            continue;
        }
        if (run > 0) {
            if (last.size() + run > capacity) return fail(r, "block too long");
            last.insert(last.end(), run, used[list[0]]);
            run = 0;
            weight = 1;
        }
        if (sym == eob) break;
        const int pos = sym - 1;
        if (pos >= static_cast<int>(list.size())) return fail(r, "position beyond the list");
        uint8_t idx = list[pos];
        list.erase(list.begin() + pos);
        list.insert(list.begin(), idx);
        if (last.size() + 1 > capacity) return fail(r, "block too long");
        last.push_back(used[idx]);
    }
    const size_t n = last.size();
    if (b.primaryIndex >= n) return fail(r, "primary index not below the byte count");

    // Inverse transform.
    std::array<size_t, 257> smaller{};
    for (uint8_t x : last) smaller[x + 1] += 1;
    for (int v = 1; v <= 256; ++v) smaller[v] += smaller[v - 1];
    std::vector<uint32_t> link(n);
    std::array<size_t, 256> seen{};
    for (size_t i = 0; i < n; ++i) link[smaller[last[i]] + seen[last[i]]++] = static_cast<uint32_t>(i);
    std::vector<uint8_t> blockBytes(n);
    size_t p = link[b.primaryIndex];
    for (size_t i = 0; i < n; ++i) {
        blockBytes[i] = last[p];
        p = link[p];
    }
    b.blockByteCount = n;

    // Run-length reading rule: after 4 equal bytes the next is a count.
    const size_t before = r.data.size();
    int equal = 0;
    int prev = -1;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t x = blockBytes[i];
        if (equal == 4) {
            r.data.insert(r.data.end(), x, static_cast<uint8_t>(prev));
            equal = 0;
            prev = -1;
            continue;
        }
        r.data.push_back(x);
        if (x == prev) {
            ++equal;
        } else {
            equal = 1;
            prev = x;
        }
    }
    if (equal == 4) return fail(r, "block ends without the count byte of a run");
    b.dataByteCount = r.data.size() - before;
    if (referenceCrc(r.data.data() + before, b.dataByteCount) != b.storedCRC) {
        return fail(r, "block CRC mismatch");
    }
    return true;
}

}  // namespace detail

// Decodes one stream from the start of `data`.
inline ReferenceResult decodeReference(const uint8_t *data, size_t size) {
    ReferenceResult r;
    BitReader in(data, size);
    if (in.read(8) != 'Q' || in.read(8) != 'X' || in.read(8) != 'h') {
        detail::fail(r, "bad stream signature");
        return r;
    }
    uint32_t digit = in.read(8);
    if (digit < '1' || digit > '9') {
        detail::fail(r, "bad level digit");
        return r;
    }
    r.level = static_cast<int>(digit - '0');
    uint32_t combined = 0;
    for (;;) {
        const size_t start = in.bitPosition();
        const uint32_t marker = in.read(8);
        if (in.overrun) {
            detail::fail(r, "input ended before the trailer");
            return r;
        }
        if (marker == 0x31) {
            ReferenceBlock b;
            b.startBit = start;
            if (!detail::decodeBlock(in, r, b, r.level)) return r;
            combined = ((combined << 1) | (combined >> 31)) ^ b.storedCRC;
            r.blocks.push_back(std::move(b));
        } else if (marker == 0x17) {
            static const uint8_t endSig[6] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
            for (int i = 1; i < 6; ++i) {
                if (in.read(8) != endSig[i]) {
                    detail::fail(r, "bad end signature");
                    return r;
                }
            }
            r.storedCombinedCRC = in.read(32);
            if (in.overrun) {
                detail::fail(r, "input ended in the trailer");
                return r;
            }
            r.streamBits = in.bitPosition();
            r.bytesConsumed = (r.streamBits + 7) / 8;
            if (r.streamBits % 8 != 0) {
                uint32_t pad = in.read(static_cast<int>(8 - r.streamBits % 8));
                r.paddingZero = pad == 0;
            }
            if (r.storedCombinedCRC != combined) {
                detail::fail(r, "combined CRC mismatch");
                return r;
            }
            r.ok = true;
            return r;
        } else {
            detail::fail(r, "neither a block nor the trailer follows");
            return r;
        }
    }
}

inline ReferenceResult decodeReference(const std::vector<uint8_t> &v) {
    return decodeReference(v.data(), v.size());
}

}  // namespace qxtest

#endif
