// signals.h - removing the partial output when the tool is interrupted.
//
// While an output file is being written, its temporary path is recorded
// here.  On SIGINT, SIGTERM or SIGHUP (on Windows: Ctrl-C, Ctrl-Break or
// the console closing) the handler removes that path (the input is never
// touched) and ends the process: on POSIX it dies of the same signal, so
// the caller sees the usual "killed by signal" status.
#pragma once

#include "platform.h"

namespace qx::tool {

// Installs the handlers; signals ignored at start (e.g. under nohup) stay
// ignored.
void installSignalHandlers();

// Records the temporary output path that an interruption must remove;
// false if the path is too long to record.
bool recordTempPath(const char *path);
// Forgets it again (after rename or unlink).
void clearTempPath();

// Holds back the terminating signals while it lives, so that a file and
// its recorded path come into existence together: a signal that arrives
// in between is delivered once the path is recorded.
class SignalHold {
public:
    SignalHold() { os::holdInterrupts(saved_); }
    ~SignalHold() { os::releaseInterrupts(saved_); }
    SignalHold(const SignalHold &) = delete;
    SignalHold &operator=(const SignalHold &) = delete;

private:
    os::InterruptHold saved_;  // the state before the hold
};

}  // namespace qx::tool
