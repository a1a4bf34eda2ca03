// error_position.h - where the single-threaded decoder reports a data
// error, for the parallel decoder.
//
// The tool names that place ("found after reading N compressed bytes"): the
// single-threaded decoder takes input only as it needs it, so its byte count
// at the error is the place.  The parallel engine reads ahead, so its count
// is not; on an error the tool decodes the failing stream again from its
// start with the single-threaded decoder, which reports the same error at
// its own place.  A regular file is read again where the stream began;
// other input (a pipe) is copied, one stream at a time, to an unlinked
// temporary file as it is read, so memory use stays fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace qx::tool {

class ErrorPosition {
public:
    ErrorPosition() = default;
    ~ErrorPosition();
    ErrorPosition(const ErrorPosition &) = delete;
    ErrorPosition &operator=(const ErrorPosition &) = delete;

    // Prepares for the input inFd, before anything is read from it; false
    // if it can be neither read again nor copied.
    bool open(int inFd);
    // Bytes just read from the input.
    void read(const char *data, size_t len);
    // A stream starts at input offset `offset` (counted from the first byte
    // read); `pending` holds its first `len` bytes, which were read already.
    void streamStarts(uint64_t offset, const char *pending, size_t len);
    // Decodes the current stream from its start with the single-threaded
    // decoder; true with the input offset at which it reported
    // QX_DATA_ERROR, false if the bytes are not at hand or it did not.
    bool locate(bool lowMemory, uint64_t &offset) const;

private:
    int inFd_ = -1;
    off_t inBase_ = 0;     // where the input started, when it is a regular file
    int copyFd_ = -1;      // the copy of the current stream, for other input
    bool copyBroken_ = false;
    uint64_t copied_ = 0;  // bytes in the copy
    uint64_t streamStart_ = 0;
};

}  // namespace qx::tool
