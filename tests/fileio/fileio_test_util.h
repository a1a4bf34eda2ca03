// fileio_test_util.h - payloads, temporary files and one-shot helpers shared
// by the file-layer tests.
#ifndef QXPACK_FILEIO_TEST_UTIL_H
#define QXPACK_FILEIO_TEST_UTIL_H

#include "qxpack.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace fiotest {

using Bytes = std::vector<char>;

// Deterministic pseudo-random bytes (incompressible).
inline Bytes randomBytes(size_t n, uint32_t seed = 12345) {
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

// Text-like bytes with repeats, line ends, a NUL, CR and Ctrl-Z, so that a
// stream in text mode would change them.
inline Bytes textBytes(size_t n, uint32_t seed = 7) {
    using namespace std::string_literals;
    static const std::string words[] = {"block "s, "sorting "s, "\r\n"s,   "qx "s,
                                        "\x1a"s,   "compress "s, "\0"s, "\n"s};
    Bytes out;
    out.reserve(n);
    uint32_t x = seed;
    while (out.size() < n) {
        x = x * 1103515245u + 12345u;
        for (char c : words[(x >> 16) % 8]) {
            if (out.size() < n) out.push_back(c);
        }
    }
    return out;
}

// Compresses data in one call; fails the calling test on error.
inline Bytes compressOneShot(const Bytes &data, int blockSize = 9) {
    unsigned int cap = static_cast<unsigned int>(data.size() + data.size() / 50 + 1000);
    Bytes out(cap);
    static const char none = 0;  // an empty vector's data() may be null
    int r = QX9_qxBuffToBuffCompress(out.data(), &cap, data.empty() ? &none : data.data(),
                                     static_cast<unsigned int>(data.size()), blockSize, 0, 0);
    if (r != QX_OK) {
        std::fprintf(stderr, "compressOneShot failed: %d\n", r);
        std::abort();
    }
    out.resize(cap);
    return out;
}

// A temporary file that removes itself.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/qxfio_XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        path = name;
    }
    explicit TempFile(const Bytes &content) : TempFile() { write(content); }
    ~TempFile() { std::remove(path.c_str()); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    void write(const Bytes &content) const {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) std::abort();
        if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    Bytes read() const {
        Bytes out;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) std::abort();
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
        return out;
    }
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace fiotest

#endif
