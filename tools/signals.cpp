// signals.cpp - the tool's view of interruption; the handlers themselves
// are the platform's (platform_posix.cpp, platform_win32.cpp).
#include "signals.h"

namespace qx::tool {

void installSignalHandlers() { os::installInterruptHandlers(); }

bool recordTempPath(const char *path) { return os::recordInterruptPath(path); }

void clearTempPath() { os::clearInterruptPath(); }

}  // namespace qx::tool
