// tool_runner.h - running the built qxpack tool from the end-to-end tests,
// plus the small file helpers those tests share.
#pragma once

#include <cstdio>
#include <string>
#include <sys/types.h>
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

// Starts the tool with the given descriptors as its stdin/stdout/stderr.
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

// Sorted names in a directory ("." and ".." left out).
std::vector<std::string> listDir(const std::string &dir);

}  // namespace qxtest
