// compress_extreme_tables.h - the extreme mode's coding of one block: the
// default encoder's stages, with a wider search for the Huffman tables and
// the selectors that never codes a block longer than the default does.
#ifndef QXPACK_COMPRESS_EXTREME_TABLES_H
#define QXPACK_COMPRESS_EXTREME_TABLES_H

#include "compress/block_coder.h"

namespace qx::mt {

// Codes `length` bytes at `src` (closed runs of the run-length form, at
// most blockLengthMax of the state's level) as one block, the stream
// header first when `withHeader`, from an empty bit writer, as
// encodeBytesToBits does; the tables are those of the default encoder or,
// where that is shorter, of the wider search.  The string lies in the
// state's block memory until the state codes again.
CodedBlock encodeBytesExtreme(EncoderState *s, const uint8_t *src, int32_t length, bool withHeader);

// The symbol coding of the block whose symbols are in s (after
// encodeMoveToFront): writes the default encoder's coding, then replaces
// it with the wider search's where that is shorter.  Returns the bits
// written.
int64_t encodeSymbolsExtreme(EncoderState *s);

}  // namespace qx::mt

#endif
