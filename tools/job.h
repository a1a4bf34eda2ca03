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

// Handles one operand; every problem is reported through messages.h.
void processOperand(const JobSettings &settings, const std::string &operand);

}  // namespace qx::tool
