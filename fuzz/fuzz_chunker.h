// fuzz_chunker.h - the pseudo-random piece sizes the fuzz targets hand to
// each library call, seeded from control bytes of the fuzzer input so that
// a finding replays exactly.  Sizes cluster where the hard cases are: 0
// (calls that can move nothing), 1 (a byte per call, the resumable paths),
// a few bytes, a few hundred, and 4096 (several fields or blocks at once).
#ifndef QXPACK_FUZZ_CHUNKER_H
#define QXPACK_FUZZ_CHUNKER_H

#include <cstdint>

struct Chunker {
    uint32_t state;
    // The raw 15-bit draw behind each size, for targets that choose more
    // than a size from it.
    unsigned draw() {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    }
    unsigned next() {
        unsigned r = draw();
        switch (r & 7) {
        case 0: return 0;
        case 1: return 1;
        case 2: return r % 8;
        case 3: return 4096;
        default: return r % 512;
        }
    }
};

#endif
