// arg_limits.h - the ranges of the arguments that the init and open calls
// take, and one test for each, so that every entry point (streams, buffer
// calls, FILE* layers, the threaded engine) refuses the same values.  The
// callers turn a failed test into QX_PARAM_ERROR.
//
// Only library sources include this file (through common_internal.h).
#ifndef QXPACK_ARG_LIMITS_H
#define QXPACK_ARG_LIMITS_H

namespace qx {

// blockSize: blocks of 100,000 x blockSize bytes; also the stream's level
// digit.
inline constexpr int BLOCK_SIZE_MIN = 1;
inline constexpr int BLOCK_SIZE_MAX = 9;
// sortEffort (the work factor): 0 asks for the default.
inline constexpr int SORT_EFFORT_MAX = 250;
// verboseLevel: 0 says nothing, 4 says the most.
inline constexpr int VERBOSITY_MAX = 4;

constexpr bool validBlockSize(int blockSize) {
    return blockSize >= BLOCK_SIZE_MIN && blockSize <= BLOCK_SIZE_MAX;
}
constexpr bool validSortEffort(int sortEffort) {
    return sortEffort >= 0 && sortEffort <= SORT_EFFORT_MAX;
}
constexpr bool validVerbosity(int verboseLevel) {
    return verboseLevel >= 0 && verboseLevel <= VERBOSITY_MAX;
}
// lowMemory and the other yes-or-no arguments: 0 or 1, nothing else.
constexpr bool validSwitch(int value) { return value == 0 || value == 1; }

}  // namespace qx

#endif
