// The codecs the benchmark compares, behind one small interface.
//
// Each codec is a compressor plus one or more decompressors of its output
// (qxpack has two: the fast mode and the low-memory mode).  Every function
// works buffer to buffer in memory through the codec's one-shot API, so the
// measured time is the codec's own work: the output buffers are sized once,
// before timing, and reused for every repeat.  A function returns false when
// the codec reports an error; it never throws.
#ifndef QXBENCH_BENCH_CODECS_H
#define QXBENCH_BENCH_CODECS_H

#include "bench_util.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qxbench {

// Largest compressed size of an n-byte input; the caller sizes the
// compressor's output buffer with it once, outside the timed region.
using BoundFn = std::size_t (*)(std::size_t n);

// Compresses `in` into the first bytes of `out` (whose size is the
// capacity) and stores the compressed length in `outLen`.
using CompressFn = bool (*)(int level, const Bytes &in, Bytes &out,
                            std::size_t &outLen);

// Decompresses the first `inLen` bytes of `in` into `out` (whose size is
// the capacity, the expected uncompressed length) and stores the produced
// length in `outLen`.
using DecompressFn = bool (*)(int mode, const Bytes &in, std::size_t inLen,
                              Bytes &out, std::size_t &outLen);

struct Decoder {
    std::string label;   // column label: "fast", "low-mem" or "default"
    DecompressFn fn;
    int mode;            // passed to fn (qxpack: lowMemory flag)
};

struct Codec {
    std::string name;    // e.g. "qxpack-9", "zlib-6"
    BoundFn bound;
    CompressFn compress;
    int level;
    std::vector<Decoder> decoders;
};

// Largest qxpack stream of an n-byte input, any level.  Run-length coding
// can grow a block by a quarter before the entropy coder shrinks it again;
// half the input plus the stream and table overhead is a comfortable bound.
inline std::size_t qxpackBound(std::size_t n) { return n + n / 2 + 65536; }

// The codecs in table order: qxpack-1, qxpack-9, zlib-6, xz-6, zstd-3,
// zstd-19.
std::vector<Codec> allCodecs();

// Version texts of the four libraries, one line.
std::string codecVersions();

} // namespace qxbench

#endif
