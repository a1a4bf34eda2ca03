// internal_errors.h - the numbers fatalInternalError reports, one name per
// broken invariant, grouped by subsystem: 1001-1007 block sorting,
// 2001-2002 Huffman construction, 3001 and 3003-3007 block encoding, 4001
// decoding.  The numbers appear in reports users send, so they never
// change and a retired number is not reused (3002 is unused).
//
// No input reaches these checks: each one guards an invariant of the
// library's own code (stack capacities, table sizes, counts that must
// agree).  1007 is the one whose report carries the note about
// unreliable memory (frame.cpp).
#ifndef QXPACK_INTERNAL_ERRORS_H
#define QXPACK_INTERNAL_ERRORS_H

#include <cstdint>

namespace qx {

enum : int32_t {
    // Block sorting (block_sort.cpp, doubling_sort.cpp, bucket_sort.cpp).
    INTERNAL_MAIN_SORT_STACK_FULL = 1001,      // bucket sorter's range stack
    INTERNAL_RANK_HINT_OVERFLOW = 1002,        // a scaled rank above 65535
    INTERNAL_PRIMARY_INDEX_MISSING = 1003,     // no slot holds rotation 0
    INTERNAL_DOUBLING_STACK_FULL = 1004,       // doubling sorter's range stack
    INTERNAL_DOUBLING_REBUILD_OVERRUN = 1005,  // block rebuild past byte 255
    INTERNAL_GROUP_ALREADY_DONE = 1006,        // group completed twice
    INTERNAL_COPY_STEP_MISMATCH = 1007,        // copy step missed bucket (ss, ss)
    // Huffman code construction (huffman_build.cpp).
    INTERNAL_HUFFMAN_HEAP_FULL = 2001,
    INTERNAL_HUFFMAN_NODES_FULL = 2002,
    // Block encoding (block_encode.cpp).
    INTERNAL_NO_SYMBOLS = 3001,                // symbolCount <= 0
    INTERNAL_TOO_MANY_SELECTORS = 3003,        // above SELECTOR_COUNT_MAX
    INTERNAL_CODE_TOO_LONG = 3004,             // above CODE_LENGTH_MAX
    INTERNAL_CODE_TOO_SHORT = 3005,            // below 1
    INTERNAL_SELECTOR_OUT_OF_RANGE = 3006,     // a selector past tableCount
    INTERNAL_GROUP_COUNT_MISMATCH = 3007,      // groups coded != selectors
    // Decoding (decode_step.cpp).
    INTERNAL_UNKNOWN_DECODE_STATE = 4001,
};

}  // namespace qx

#endif
