// progress.h - the one-line progress display on standard error.
//
// The line is redrawn in place with "\r" at most four times a second and
// erased when the job ends or a message has to be printed.  In automatic
// mode it appears only once a job has run for a second, so short jobs
// never flicker, and only when standard error is a terminal and standard
// output is not (it would be drawn over the data); when forced
// (--progress) it appears from the start.
//
// The percentage is the share of the input read; the speed counts the
// uncompressed bytes: read, when compressing, written, when decompressing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace qx::tool {

struct ProgressSettings {
    bool enabled = false;    // draw at all
    bool immediate = false;  // no initial one-second delay
};

class ProgressMeter {
public:
    // totalBytes 0: the size of the input is unknown (no percentage).
    ProgressMeter(const ProgressSettings &settings, std::string name, uint64_t totalBytes);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter &) = delete;
    ProgressMeter &operator=(const ProgressMeter &) = delete;

    // inputRead: input bytes read so far; plainBytes: uncompressed bytes
    // handled so far (the same as inputRead when compressing).
    void update(uint64_t inputRead, uint64_t plainBytes);
    void finish();  // erase the line if it was drawn

private:
    using Clock = std::chrono::steady_clock;
    ProgressSettings settings_;
    std::string name_;
    uint64_t total_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawnOnce_ = false;
};

// Erases the progress line currently on the screen, if any.
void clearProgressLine();

// Formats the progress text (without "\r"): `done` of `total` input bytes
// read (total 0: unknown) and `plainBytes` uncompressed bytes in `seconds`.
std::string formatProgress(const std::string &name, uint64_t done, uint64_t total,
                           uint64_t plainBytes, double seconds);

}  // namespace qx::tool
