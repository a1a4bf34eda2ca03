// job.h - compressing, decompressing or testing one named file (or
// standard input), from vetting the input to removing it at the end.
#pragma once

#include "options.h"
#include "progress.h"

#include <string>

namespace qx::tool {

struct JobSettings {
    Options options;
    ProgressSettings progress;
};

// Whether and how to draw the progress line, from the options and what
// standard error and standard output are connected to.
ProgressSettings progressSettingsFor(const Options &options, bool stderrTty, bool stdoutTty);

// Handles one operand; every problem is reported through messages.h.
void processOperand(const JobSettings &settings, const std::string &operand);

}  // namespace qx::tool
