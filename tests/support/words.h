// words.h - the Fibonacci and Thue-Morse words over {a, b}: inputs whose
// rotations share very long prefixes without the block being periodic.
// Used by the sorter tests and by the sorting benchmark, which must
// generate the same bytes.
#ifndef QXPACK_TEST_WORDS_H
#define QXPACK_TEST_WORDS_H

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace qxtest {

// The first n bytes of the Fibonacci word (each piece the two before it).
inline std::vector<uint8_t> fibonacciPrefix(size_t n) {
    std::string a = "a", b = "ab";
    while (b.size() < n) {
        std::string c = b + a;
        a = std::move(b);
        b = std::move(c);
    }
    return std::vector<uint8_t>(b.begin(), b.begin() + static_cast<long>(n));
}

// The first n bytes of the Thue-Morse word: 'b' where i has an odd number
// of one bits.
inline std::vector<uint8_t> thueMorsePrefix(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = (std::popcount(static_cast<uint64_t>(i)) & 1) ? 'b' : 'a';
    return b;
}

}  // namespace qxtest

#endif
