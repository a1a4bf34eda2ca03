// tool_runner.h - running the built qxpack tool from the end-to-end tests,
// plus the small file helpers those tests share.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace qxtest {

// Path of the tool under test (set by the build).
const char *toolPath();

struct RunResult {
    int exitCode = -1;   // when the tool exited normally
    int termSignal = 0;  // when a signal ended it
    std::string out;     // everything written to stdout
    std::string err;     // everything written to stderr
};

// Runs the tool with `args`, stdin read from `stdinPath`, and waits.  A
// non-empty `cwd` is the directory the tool runs in.
RunResult runTool(const std::vector<std::string> &args,
                  const std::string &stdinPath = "/dev/null", const std::string &cwd = "");

// Starts the tool with the given descriptors as its stdin/stdout/stderr; a
// negative descriptor leaves that one closed in the tool.
pid_t spawnTool(const std::vector<std::string> &args, int inFd, int outFd, int errFd,
                const std::string &cwd = "");
// Waits for `pid`, then returns its status and what it wrote to the
// temporary files `out` and `err` (both closed here).
RunResult collectTool(pid_t pid, FILE *out, FILE *err);
// Waits for `pid`; fills exitCode or termSignal of `r`.
void waitTool(pid_t pid, RunResult &r);
// The same, but kills the tool and returns false after `seconds`.
bool waitToolFor(pid_t pid, RunResult &r, int seconds);

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);
std::string readDescriptor(int fd);  // until end of file
bool writeAll(int fd, const std::string &data);  // false on a write error

// A thread that writes `data` to `fd` and closes it.  SIGPIPE is blocked in
// that thread, so a tool that stops reading early makes the write fail
// instead of killing the test.
std::thread feedDescriptor(int fd, std::string data);
// The same, one piece after another with a pause after each, so that the
// tool's reads end where the pieces do.
std::thread feedPieces(int fd, std::vector<std::string> pieces, std::chrono::milliseconds pause);
// The same for the FIFO at `path`, opened once the tool opens it for
// reading; gives up after 20 seconds if the tool never does.
std::thread feedFifo(const std::string &path, std::string data);

// Sorted names in a directory ("." and ".." left out).
std::vector<std::string> listDir(const std::string &dir);

}  // namespace qxtest
