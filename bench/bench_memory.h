// Peak memory of one qxpack stream, measured through the stream record's
// allocation hooks.
//
// A level-9 compression stream should hold exactly its state record plus
// three arrays (3,600,000 + 3,600,136 + 262,148 bytes), all taken at init;
// a level-9 decompression stream its state record plus 3,600,000 bytes in
// fast mode, or 1,800,000 + 450,000 bytes in low-memory mode, the arrays
// taken once the stream header has been read.  The record's size is
// internal, so it is derived: peak minus arrays, which must equal the one
// request that is not an array.
#ifndef QXBENCH_BENCH_MEMORY_H
#define QXBENCH_BENCH_MEMORY_H

#include "bench_codecs.h"

#include <string>
#include <vector>

namespace qxbench {

struct MemoryReport {
    std::string what;                  // "compression", "decompression fast", ...
    bool ran = false;                  // the stream calls all succeeded
    bool roundTrip = false;            // decompression: output equals input
    long long peak = 0;                // most bytes held at once
    std::vector<long long> arrays;     // the expected array sizes
    std::vector<long long> requests;   // every request, in order
    std::size_t requestsAtInit = 0;    // requests made by the init call
    long long record = 0;              // peak minus the arrays
    bool matches = false;              // arrays plus one record, nothing more
    std::string detail;                // why it does not match, or an error
};

// Streams `data` through a level-9 compression with counting hooks, then
// its output through a fast and a low-memory decompression (also with
// counting hooks, verifying the round trip).  Small caller buffers are used
// on purpose, so the streaming paths are exercised, not just one call.
std::vector<MemoryReport> measureStreamMemory(const Bytes &data);

// Prints the reports next to the expected figures.
void printMemoryReports(const std::vector<MemoryReport> &reports);

// Whole-process peak resident set size in KiB (getrusage), for context.
long processPeakRssKiB();

} // namespace qxbench

#endif
