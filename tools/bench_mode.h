// bench_mode.h - the -b mode: in-memory compression and decompression of
// each file with speed and ratio, verifying the round trip.
#pragma once

#include "options.h"

namespace qx::tool {

// Benchmarks every file of `options`; problems are reported as errors.
void runBench(const Options &options);

}  // namespace qx::tool
