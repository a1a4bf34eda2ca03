// sort_blocks.h - test blocks and helpers shared by the sorter tests.
#ifndef QXPACK_TEST_SORT_BLOCKS_H
#define QXPACK_TEST_SORT_BLOCKS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "words.h"

namespace qxtest {

using Bytes = std::vector<uint8_t>;
using Order = std::vector<uint32_t>;

inline Bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &x : b) x = static_cast<uint8_t>(rng() % alphabet);
    return b;
}

inline Bytes textBytes(size_t n, uint32_t seed) {
    static const char *const words[] = {
        "the ", "block ", "sorting ", "of ", "rotations ", "and ", "a ", "compressor ",
        "which ", "reads ", "every ", "byte ", "in ", "turn, ", "then ", "writes ",
        "its ", "output.\n", "Tables ", "are ", "built ", "once ", "per ", "stream; "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[rng() % (sizeof words / sizeof *words)];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// Executable-like: little-endian records with small fields, runs of zero
// padding up to maxPadding - 1 bytes, and repeated opcodes.
inline Bytes binaryBytes(size_t n, uint32_t seed, uint32_t maxPadding = 12) {
    std::mt19937 rng(seed);
    Bytes b;
    uint32_t address = 0x401000;
    while (b.size() < n) {
        switch (rng() % 4) {
            case 0:  // call rel32
                b.push_back(0xe8);
                for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>((rng() % 4096) >> (8 * k)));
                break;
            case 1:  // pointer table entry
                address += 16 + rng() % 64;
                for (int k = 0; k < 8; ++k) b.push_back(static_cast<uint8_t>(k < 4 ? address >> (8 * k) : 0));
                break;
            case 2:  // alignment padding
                b.insert(b.end(), rng() % maxPadding, 0x00);
                break;
            default:  // mov reg, imm8
                b.push_back(0x48);
                b.push_back(0x8b);
                b.push_back(static_cast<uint8_t>(0xc0 + rng() % 8));
                b.push_back(static_cast<uint8_t>(rng() % 32));
                break;
        }
    }
    b.resize(n);
    return b;
}

// `piece` repeated to n bytes; a period that need not divide n.
inline Bytes cycled(const Bytes &piece, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = piece[i % piece.size()];
    return b;
}

inline Bytes withByteChanged(Bytes b, size_t at) {
    b[at] ^= 0x20;
    return b;
}

// A short period with one defect: rotations distinct, comparisons long.
inline Bytes periodWithDefect(size_t n, const char *period) {
    const size_t len = std::strlen(period);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(period[i % len]);
    b[n / 2] ^= 0x01;
    return b;
}

// Three-way comparison of n bytes (memcmp under the sanitizer checks all n
// bytes on every call, which makes the references quadratic there).
inline int compareBytes(const uint8_t *a, const uint8_t *b, size_t n) {
    auto m = std::mismatch(a, a + n, b);
    if (m.first == a + n) return 0;
    return *m.first < *m.second ? -1 : 1;
}

// The byte before each rotation's start, in the given order.
inline Bytes lastColumnOf(const Bytes &block, const Order &order) {
    Bytes column;
    for (uint32_t start : order) column.push_back(block[(start + block.size() - 1) % block.size()]);
    return column;
}

// Comparison sort of the rotations over a doubled copy of the block.
inline Order comparisonOrder(const Bytes &block) {
    const size_t n = block.size();
    Bytes twice(block);
    twice.insert(twice.end(), block.begin(), block.end());
    Order order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        return compareBytes(&twice[a], &twice[b], n) < 0;
    });
    return order;
}

inline int32_t positionOfZero(const Order &o) {
    return static_cast<int32_t>(std::find(o.begin(), o.end(), 0u) - o.begin());
}

}  // namespace qxtest

#endif
