// job.h - compressing, decompressing or testing one named file (or
// standard input), from vetting the input to removing it at the end.
#pragma once

#include "options.h"
#include "progress.h"

#include <string>

namespace qx::tool {

struct JobSettings {
    Options options;
    bool stderrTty = false;  // standard error is a terminal (or said to be)
    // Closed when the tool started (now /dev/null): no data may come from
    // or go to them.
    bool stdinClosed = false;
    bool stdoutClosed = false;
};

// Whether and how to draw the progress line, from the options, whether
// standard error is a terminal and whether the job's output is a named
// file (or nothing, -t) rather than standard output.
ProgressSettings progressSettingsFor(const Options &options, bool stderrTty, bool namedOutput);

// Handles one operand; every problem is reported through messages.h.
void processOperand(const JobSettings &settings, const std::string &operand);

}  // namespace qx::tool
