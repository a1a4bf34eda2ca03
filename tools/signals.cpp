// signals.cpp - signal handlers that clean up the temporary output file.
//
// The handler may run at any instruction, so it only touches a fixed
// buffer and a sig_atomic_t flag and calls async-signal-safe functions:
// unlink, sigaction, sigprocmask, raise.  The path is written with the
// flag cleared and the flag set afterwards, so the handler never sees a
// half-copied path.
#include "signals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace qx::tool {

namespace {

char gTempPath[4096];
volatile sig_atomic_t gTempArmed = 0;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onTerminatingSignal(int sig) {
    if (gTempArmed) unlink(gTempPath);
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

void installSignalHandlers() {
    for (int sig : kSignals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = onTerminatingSignal;
        sigemptyset(&act.sa_mask);
        for (int other : kSignals) sigaddset(&act.sa_mask, other);
        sigaction(sig, &act, nullptr);
    }
}

bool recordTempPath(const char *path) {
    gTempArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    size_t len = std::strlen(path);
    // A truncated path could name some other file: refuse instead.
    if (len >= sizeof gTempPath) return false;
    std::memcpy(gTempPath, path, len + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    gTempArmed = 1;
    return true;
}

SignalHold::SignalHold() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &saved_);
}

SignalHold::~SignalHold() {
    sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

void clearTempPath() {
    gTempArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace qx::tool
