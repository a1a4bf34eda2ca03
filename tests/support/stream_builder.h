// stream_builder.h - test-only writer of compressed streams, field by
// field, for crafting valid and hostile inputs to the decoder.
//
// StreamWriter emits any field with any value (header bytes, signatures,
// CRCs, primaryIndex, bitmaps, counts, selectors, code-length sets with
// arbitrary adjustments, codes, trailer), so a malformed case is a few
// lines.  On top of it, makeBlock / buildStream produce *valid* streams for
// chosen block bytes: a naive rotation sort gives the transform (small
// blocks only), the move-to-front and zero-run coding and a length-limited
// Huffman code are computed here independently of the library, and the
// expected decoded bytes and CRCs come from an independent reading of the
// run-length rule.  Blocks may be written randomised.
#ifndef QXPACK_TESTS_STREAM_BUILDER_H
#define QXPACK_TESTS_STREAM_BUILDER_H

#include "core/crc_internal.h"
#include "core/format_internal.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace qxtest {

using Bytes = std::vector<uint8_t>;

inline Bytes toBytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

inline uint32_t crcOf(const Bytes &data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : data) crc = qx::crcAddByte(crc, b);
    return ~crc;
}

// Bits most significant first; finish() pads with zero bits to a byte.
class BitWriter {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) putBit((value >> i) & 1u);
    }
    void putBit(uint32_t bit) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (bit) bytes_.back() |= static_cast<uint8_t>(0x80u >> (bitCount_ % 8));
        ++bitCount_;
    }
    void putByte(uint8_t b) { put(b, 8); }
    size_t bitCount() const { return bitCount_; }
    Bytes finish() const { return bytes_; }

private:
    Bytes bytes_;
    size_t bitCount_ = 0;
};

// Canonical codes from lengths: by length, then by symbol value.
inline std::vector<uint32_t> canonicalCodes(const std::vector<int> &lengths) {
    std::vector<uint32_t> codes(lengths.size(), 0);
    int minLen = 32, maxLen = 0;
    for (int l : lengths) {
        minLen = std::min(minLen, l);
        maxLen = std::max(maxLen, l);
    }
    uint32_t counter = 0;
    for (int len = minLen; len <= maxLen; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) codes[s] = counter++;
        }
        counter <<= 1;
    }
    return codes;
}

class StreamWriter : public BitWriter {
public:
    void header(char level = '9') {
        putByte('Q');
        putByte('X');
        putByte('h');
        putByte(static_cast<uint8_t>(level));
    }
    void blockSignature() {
        for (uint8_t b : qx::BLOCK_SIGNATURE) putByte(b);
    }
    void crc(uint32_t value) { put(value, 32); }
    void randomised(bool flag) { put(flag ? 1 : 0, 1); }
    void primary(uint32_t index) { put(index, 24); }
    // Range bitmap and byte bitmaps for a set of used byte values.
    void mapping(const std::vector<bool> &used) {
        uint32_t ranges = 0;
        for (int r = 0; r < 16; ++r) {
            for (int e = 0; e < 16; ++e) {
                if (used[r * 16 + e]) ranges |= 0x8000u >> r;
            }
        }
        put(ranges, 16);
        for (int r = 0; r < 16; ++r) {
            if (!(ranges & (0x8000u >> r))) continue;
            for (int e = 0; e < 16; ++e) putBit(used[r * 16 + e] ? 1 : 0);
        }
    }
    void tableCount(int n) { put(static_cast<uint32_t>(n), 3); }
    void selectorCount(int n) { put(static_cast<uint32_t>(n), 15); }
    void selectorRank(int rank) {
        for (int i = 0; i < rank; ++i) putBit(1);
        putBit(0);
    }
    // Table numbers, move-to-front coded.
    void selectors(const std::vector<int> &tables, int tableCount) {
        std::vector<int> order(tableCount);
        std::iota(order.begin(), order.end(), 0);
        for (int t : tables) {
            int pos = static_cast<int>(std::find(order.begin(), order.end(), t) - order.begin());
            if (pos == static_cast<int>(order.size())) {
                selectorRank(t);  // no such table: write its number as the rank
                continue;
            }
            selectorRank(pos);
            order.erase(order.begin() + pos);
            order.insert(order.begin(), t);
        }
    }
    // One code-length set, written with the smallest adjustments.
    void codeLengths(const std::vector<int> &lengths) {
        int current = lengths.empty() ? 1 : lengths[0];
        put(static_cast<uint32_t>(current), 5);
        for (int l : lengths) {
            while (current < l) {
                put(2, 2);  // "10": +1
                ++current;
            }
            while (current > l) {
                put(3, 2);  // "11": -1
                --current;
            }
            putBit(0);
        }
    }
    void code(uint32_t value, int length) { put(value, length); }
    void endOfStream(uint32_t combinedCRC) {
        for (uint8_t b : qx::END_SIGNATURE) putByte(b);
        put(combinedCRC, 32);
    }
};

// ---- reference transforms (independent of the library) -------------------

// Compressor-side run-length stage: runs of 4..255 become 4 copies + count.
inline Bytes runLengthEncode(const Bytes &in) {
    Bytes out;
    size_t i = 0;
    while (i < in.size()) {
        size_t j = i;
        while (j < in.size() && in[j] == in[i] && j - i < 255) ++j;
        size_t run = j - i;
        if (run >= 4) {
            out.insert(out.end(), 4, in[i]);
            out.push_back(static_cast<uint8_t>(run - 4));
        } else {
            out.insert(out.end(), run, in[i]);
        }
        i = j;
    }
    return out;
}

// Reader's rule: after 4 equal bytes the next byte is a count of further
// copies.  `complete` is false when the bytes end after 4 equal bytes.
inline Bytes runLengthDecode(const Bytes &in, bool *complete = nullptr) {
    Bytes out;
    size_t i = 0;
    int same = 0;
    int last = -1;
    if (complete) *complete = true;
    while (i < in.size()) {
        uint8_t b = in[i++];
        out.push_back(b);
        same = (b == last) ? same + 1 : 1;
        last = b;
        if (same == 4) {
            if (i == in.size()) {
                if (complete) *complete = false;
                break;
            }
            out.insert(out.end(), in[i++], b);
            same = 0;
            last = -1;
        }
    }
    return out;
}

// Flips the bytes that the randomised-block rule selects (self-inverse).
inline Bytes randomiseBlock(Bytes block) {
    int countdown = 0, index = 0;
    for (auto &b : block) {
        if (countdown == 0) {
            countdown = qx::randRunTable[index];
            index = (index + 1) % 512;
        }
        --countdown;
        if (countdown == 1) b ^= 1;
    }
    return block;
}

// Naive rotation sort: transform output and primaryIndex (small blocks).
inline Bytes sortRotations(const Bytes &block, int &primaryIndex) {
    const size_t n = block.size();
    Bytes doubled(block);
    doubled.insert(doubled.end(), block.begin(), block.end());
    std::vector<uint32_t> rot(n);
    std::iota(rot.begin(), rot.end(), 0u);
    std::stable_sort(rot.begin(), rot.end(), [&](uint32_t a, uint32_t b) {
        return std::memcmp(&doubled[a], &doubled[b], n) < 0;
    });
    Bytes last(n);
    for (size_t i = 0; i < n; ++i) {
        last[i] = doubled[rot[i] + n - 1];
        if (rot[i] == 0) primaryIndex = static_cast<int>(i);
    }
    return last;
}

// Inverse transform: block bytes from transform output and primaryIndex.
inline Bytes unsortRotations(const Bytes &last, int primaryIndex) {
    const size_t n = last.size();
    std::vector<uint32_t> start(257, 0), links(n);
    for (uint8_t b : last) start[b + 1]++;
    for (int b = 0; b < 256; ++b) start[b + 1] += start[b];
    for (size_t i = 0; i < n; ++i) links[start[last[i]]++] = static_cast<uint32_t>(i);
    Bytes out(n);
    uint32_t p = links[primaryIndex];
    for (size_t i = 0; i < n; ++i) {
        out[i] = last[p];
        p = links[p];
    }
    return out;
}

// Move-to-front and zero-run coding of a transform output; symbols end
// with END_OF_BLOCK (usedByteCount + 1).
inline std::vector<int> symbolsOf(const Bytes &last, std::vector<bool> &used) {
    used.assign(256, false);
    for (uint8_t b : last) used[b] = true;
    std::vector<int> dense(256, -1);
    int count = 0;
    for (int b = 0; b < 256; ++b) {
        if (used[b]) dense[b] = count++;
    }
    std::vector<int> list(count);
    std::iota(list.begin(), list.end(), 0);
    std::vector<int> syms;
    long zeros = 0;
    auto flush = [&] {
        while (zeros > 0) {
            if (zeros & 1) {
                syms.push_back(qx::RUN1);
                zeros = (zeros - 1) / 2;
            } else {
                syms.push_back(qx::RUN2);
                zeros = (zeros - 2) / 2;
            }
        }
    };
    for (uint8_t b : last) {
        int pos = static_cast<int>(std::find(list.begin(), list.end(), dense[b]) - list.begin());
        if (pos == 0) {
            ++zeros;
            continue;
        }
        flush();
        syms.push_back(pos + 1);
        list.erase(list.begin() + pos);
        list.insert(list.begin(), dense[b]);
    }
    flush();
    syms.push_back(count + 1);
    return syms;
}

// Huffman code lengths limited to maxLength (frequencies flattened until
// they fit).  Every symbol gets a code.
inline std::vector<int> huffmanLengths(std::vector<uint64_t> freq, int maxLength) {
    const size_t n = freq.size();
    for (auto &f : freq) f = f * 256 + 1;
    for (;;) {
        using Node = std::pair<uint64_t, int>;
        std::priority_queue<Node, std::vector<Node>, std::greater<Node>> heap;
        std::vector<int> parent(2 * n, -1);
        for (size_t i = 0; i < n; ++i) heap.push({freq[i], static_cast<int>(i)});
        int next = static_cast<int>(n);
        while (heap.size() > 1) {
            Node a = heap.top();
            heap.pop();
            Node b = heap.top();
            heap.pop();
            parent[a.second] = parent[b.second] = next;
            heap.push({a.first + b.first, next++});
        }
        std::vector<int> lengths(n);
        int longest = 0;
        for (size_t i = 0; i < n; ++i) {
            int d = 0;
            for (int p = static_cast<int>(i); parent[p] != -1; p = parent[p]) ++d;
            lengths[i] = std::max(d, 1);
            longest = std::max(longest, lengths[i]);
        }
        if (longest <= maxLength) return lengths;
        for (auto &f : freq) f = f / 2 + 1;
    }
}

struct BlockOptions {
    int tableCount = 2;
    uint32_t seed = 1;             // selector choice and table shapes
    bool randomised = false;
    int extraSelectors = 0;        // surplus selectors written after the needed ones
    bool longCodes = true;         // give table 1 a skewed code up to 20 bits
};

struct Block {
    Bytes blockBytes;   // the bytes the transform saw (before randomising)
    Bytes output;       // what the decoder must deliver for this block
    uint32_t crc = 0;
};

// Writes one valid block for the given block bytes (at least one byte).
inline Block writeBlock(StreamWriter &w, const Bytes &blockBytes, const BlockOptions &opt = {}) {
    Block blk;
    blk.blockBytes = blockBytes;
    blk.output = runLengthDecode(blockBytes);
    blk.crc = crcOf(blk.output);
    int primaryIndex = 0;
    Bytes last = sortRotations(opt.randomised ? randomiseBlock(blockBytes) : blockBytes, primaryIndex);
    std::vector<bool> used;
    std::vector<int> syms = symbolsOf(last, used);
    const int alphabet = static_cast<int>(std::count(used.begin(), used.end(), true)) + 2;

    std::mt19937 rng(opt.seed);
    std::vector<std::vector<int>> tables;
    std::vector<uint64_t> freq(alphabet, 0);
    for (int s : syms) freq[s]++;
    for (int t = 0; t < opt.tableCount; ++t) {
        std::vector<uint64_t> f = freq;
        if (t == 1 && opt.longCodes) {
            // Fibonacci-like weights in a shuffled order: code lengths up to 20.
            uint64_t a = 1, b = 1;
            std::vector<uint64_t> fib(alphabet);
            for (auto &x : fib) {
                x = a;
                uint64_t c = a + b;
                a = b;
                b = c;
                if (b > (1ull << 40)) a = b = 1ull << 40;
            }
            std::shuffle(fib.begin(), fib.end(), rng);
            f = fib;
        } else if (t >= 2) {
            for (auto &x : f) x = rng() % 1000;
        }
        tables.push_back(huffmanLengths(f, 20));
    }
    const int groups = static_cast<int>((syms.size() + qx::GROUP_LENGTH - 1) / qx::GROUP_LENGTH);
    std::vector<int> sel(groups + opt.extraSelectors);
    for (auto &s : sel) s = static_cast<int>(rng() % opt.tableCount);

    w.blockSignature();
    w.crc(blk.crc);
    w.randomised(opt.randomised);
    w.primary(static_cast<uint32_t>(primaryIndex));
    w.mapping(used);
    w.tableCount(opt.tableCount);
    w.selectorCount(static_cast<int>(sel.size()));
    w.selectors(sel, opt.tableCount);
    for (auto &t : tables) w.codeLengths(t);
    std::vector<std::vector<uint32_t>> codes;
    for (auto &t : tables) codes.push_back(canonicalCodes(t));
    for (size_t i = 0; i < syms.size(); ++i) {
        int t = sel[i / qx::GROUP_LENGTH];
        w.code(codes[t][syms[i]], tables[t][syms[i]]);
    }
    return blk;
}

struct BuiltStream {
    Bytes stream;
    Bytes output;
};

// A valid stream of the given blocks (block bytes each), same options.
inline BuiltStream buildStream(const std::vector<Bytes> &blocks, char level = '9',
                               BlockOptions opt = {}) {
    StreamWriter w;
    w.header(level);
    BuiltStream out;
    uint32_t combined = 0;
    for (const Bytes &b : blocks) {
        Block blk = writeBlock(w, b, opt);
        out.output.insert(out.output.end(), blk.output.begin(), blk.output.end());
        combined = qx::combineBlockCRC(combined, blk.crc);
        opt.seed += 1;
    }
    w.endOfStream(combined);
    out.stream = w.finish();
    return out;
}

}  // namespace qxtest

#endif
