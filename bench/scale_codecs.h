// The codecs of the scaling benchmark, each run with a given thread count:
// qxpack through the multi-threaded engine (qxpack_mt.h), xz through
// liblzma's multi-threaded encoder and decoder, zstd with worker threads.
//
// Every function works buffer to buffer in memory; output buffers are sized
// once by the caller, before timing.  The streaming codecs (qxpack, xz) are
// given their input in pieces of `chunk` bytes (0: all of it in one call),
// as a tool reading a file would, and write into the one output buffer;
// zstd's calls are one-shot and take the whole buffer.  The pieces matter
// to liblzma 5.4: its threaded decoder handed the whole stream in one call
// decodes it on one thread.  A codec whose decoder has no threads
// (zstd: a frame decodes on one thread) says so in `threadedDecoder`, and
// its decompression ignores the thread count, so its speed-up there is 1
// by construction.  A failing call returns false with the library's status
// in `why`; nothing throws.
#ifndef QXBENCH_SCALE_CODECS_H
#define QXBENCH_SCALE_CODECS_H

#include "bench_util.h"

#include <cstddef>
#include <string>
#include <vector>

namespace qxbench {

struct ScaleCodec {
    std::string name;      // e.g. "qxpack-9", "xz-6", "zstd-3"
    int level;
    std::size_t (*bound)(std::size_t n);
    bool (*compress)(int level, int threads, std::size_t chunk, const Bytes &in,
                     Bytes &out, std::size_t &outLen, std::string &why);
    // Decompresses the first inLen bytes of `in` into `out`, whose size is
    // the capacity; those bytes must be exactly one stream (trailing bytes
    // are an error).
    bool (*decompress)(int threads, std::size_t chunk, const Bytes &in,
                       std::size_t inLen, Bytes &out, std::size_t &outLen,
                       std::string &why);
    bool threadedDecoder;
};

// qxpack at qxLevel (its block size digit), xz at xzPreset, zstd at
// zstdLevel, in that order.
std::vector<ScaleCodec> scaleCodecs(int qxLevel, int xzPreset, int zstdLevel);

// qxpack's single-threaded one-shot compressor, the reference the engine's
// output must equal byte for byte.
bool qxpackReferenceCompress(int level, const Bytes &in, Bytes &out,
                             std::size_t &outLen, std::string &why);

// Version texts of the libraries, one line, with whether liblzma has the
// multi-threaded decoder and zstd worker threads.
std::string scaleCodecVersions();

} // namespace qxbench

#endif
