// operands.h - the files a run works on: with -r, directory operands are
// replaced by the files beneath them.
#pragma once

#include "options.h"

#include <string>
#include <vector>

namespace qx::tool {

// The operands of `options` with every directory expanded when -r is given
// (others are returned as they are).  Within a walked directory only the
// files the mode wants are taken: when compressing, names without the
// suffix; otherwise names with it.  Problems reading a directory are
// reported as errors.
std::vector<std::string> expandOperands(const Options &options);

}  // namespace qx::tool
