// messages.cpp - diagnostics on standard error and the resulting exit status.
//
// An active progress line is erased before any message is printed, so
// messages never end up glued to a half-drawn progress line.
#include "messages.h"

#include "progress.h"
#include "qxpack.h"

#include <cstdio>

namespace qx::tool {

namespace {

bool gQuiet = false;
// Starts at 0 and is never reset: a warning can move it to 2, an error sets 1, and nothing lowers
// it afterwards.
int gStatus = 0;

void printLine(const std::string &name, const std::string &what) {
    clearProgressLine();
    if (name.empty()) {
        std::fprintf(stderr, "qxpack: %s\n", what.c_str());
    } else {
        std::fprintf(stderr, "qxpack: %s: %s\n", name.c_str(), what.c_str());
    }
    std::fflush(stderr);
}

}  // namespace

void setQuietMessages(bool quiet) { gQuiet = quiet; }

void reportError(const std::string &name, const std::string &what) {
    gStatus = 1;
    printLine(name, what);
}

void reportWarning(const std::string &name, const std::string &what) {
    // Only a clean 0 becomes 2, so a warning after an error leaves 1. This runs before the quiet
    // test, so a hidden warning still shows in the exit status.
    if (gStatus == 0) gStatus = 2;
    if (!gQuiet) printLine(name, what);
}

// Does not look at gQuiet; processOperand calls it only when verbose is at least 1, and -q resets
// verbose to 0.
void reportInfo(const std::string &line) {
    clearProgressLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

int exitStatus() { return gStatus; }

std::string percentOf(uint64_t part, uint64_t whole) {
    // The longest result, 2^64-1 of 1, has 22 digits plus ".00%", 26 characters, so it fits.
    char buf[32];
    // Converting before dividing keeps the fraction: 1 of 3 gives "33.33%", and 3 of 2 gives
    // "150.00%".
    std::snprintf(buf, sizeof buf, "%.2f%%",
                  100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return buf;
}

std::string threadsText(int threads) {
    return std::to_string(threads) + (threads == 1 ? " thread" : " threads");
}

std::string statusText(int status) {
    switch (status) {
    case QX_DATA_ERROR: return "data integrity error (CRC mismatch or corrupt data)";
    case QX_DATA_ERROR_MAGIC: return "not a qxpack stream";
    case QX_MEM_ERROR: return "out of memory";
    case QX_UNEXPECTED_EOF: return "unexpected end of file";
    case QX_IO_ERROR: return "I/O error";
    case QX_PARAM_ERROR: return "internal error: library refused a parameter";
    case QX_SEQUENCE_ERROR: return "internal error: library call out of sequence";
    default: return "internal error: unexpected library status " + std::to_string(status);
    }
}

}  // namespace qx::tool
