// coder.h - the compression and decompression loops between two
// descriptors, driving the library's streaming calls through fixed 1 MiB
// buffers (memory use does not grow with the file), and the in-memory
// pair the benchmark uses.  Nothing else in the tool calls the library's
// coding functions.  `threads` is a resolved thread count (1 or more): 1
// uses the single-threaded calls of qxpack.h, more the parallel engine of
// qxpack_mt.h, which gives the same bytes, messages and statuses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx::tool {

class ProgressMeter;

struct CoderResult {
    bool ok = false;
    std::string error;          // why it failed (when !ok)
    bool errorOnOutput = false;  // the failure was writing the output
    std::string warning;        // e.g. trailing garbage (when ok)
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    int streams = 0;  // compressed streams read (decompression)
    uint64_t blocks = 0;       // blocks decoded (only with countBlocks)
    unsigned levelsSeen = 0;   // bit N set: a stream of level N was read
    bool passedThrough = false;  // the input was not compressed and was copied
    int threads = 1;             // threads that did the coding (1: no worker started)
};

struct DecodeSettings {
    bool lowMemory = false;
    int verboseLevel = 0;  // 0..4, for the library's diagnostics
    // Input that does not start with a stream signature is copied to the
    // output unchanged (-dcf), as is input too short for one.
    bool passThrough = false;
    // Count the blocks of every stream (-l); done by the parallel engine
    // whatever the thread count.
    bool countBlocks = false;
    // More than 1: the parallel engine.
    int threads = 1;
    // Leave holes for long runs of zeros when the output is a regular file.
    bool sparse = false;
};

// Compresses everything readable from inFd into one stream on outFd.
// `extreme`: the parallel engine's extreme mode (smaller, slower).
CoderResult compressDescriptor(int inFd, int outFd, int blockSize, int verboseLevel,
                               int threads, bool extreme, ProgressMeter &progress);

// Decompresses every stream found on inFd, one after another, to outFd
// (outFd < 0: check only, write nothing).
CoderResult decompressDescriptor(int inFd, int outFd, const DecodeSettings &settings,
                                 ProgressMeter &progress);

// In memory, for the benchmark: compresses `in` into `out` (resized to
// fit), or decompresses `in` into `out`, which has the expected size
// already.  Return QX_OK or the library status that stopped them.
int compressBuffer(const std::vector<char> &in, std::vector<char> &out, int level, int threads);
int decompressBuffer(const std::vector<char> &in, std::vector<char> &out, int threads);

}  // namespace qx::tool
