// signals.h - removing the partial output when the tool is interrupted.
//
// While an output file is being written, its temporary path is recorded
// here.  On SIGINT, SIGTERM or SIGHUP the handler unlinks that path (the
// input is never touched) and then dies of the same signal, so the caller
// sees the usual "killed by signal" status.
#pragma once

namespace qx::tool {

// Installs the handlers; signals ignored at start (e.g. under nohup) stay
// ignored.
void installSignalHandlers();

// Records the temporary output path that an interruption must remove;
// false if the path is too long to record.
bool recordTempPath(const char *path);
// Forgets it again (after rename or unlink).
void clearTempPath();

}  // namespace qx::tool
