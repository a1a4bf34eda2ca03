// list_mode.h - the table that -l prints on standard output: one row per
// compressed file that decoded cleanly, and a total row for several.
#pragma once

#include "coder.h"

#include <string>

namespace qx::tool {

// Prints the row of one file (and the column heads before the first row).
void listRow(const std::string &name, const CoderResult &r);
// Prints the total row if more than one row was printed.
void listTotals();

// The level column: the levels of the streams seen, "1,9" for a mix,
// "1-4,9" when three or more follow one another.
std::string levelsText(unsigned levelsSeen);

}  // namespace qx::tool
