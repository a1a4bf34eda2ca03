// tool_runner.cpp - posix_spawn wrapper for the end-to-end tests.
//
// stdout and stderr go to anonymous temporary files rather than pipes, so
// a tool that writes a lot cannot deadlock against a test that only reads
// after the tool has exited.
#include "tool_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Starts the tool as a child process and gathers its exit status and output. runTool opens the
// input and two temporary files, spawnTool starts the child on them, and collectTool waits for its
// end before reading them. Tests that need live input can join spawnTool with a feeding thread and
// one of the wait functions. A successful wait reaps the child, so each pid may be waited for just
// once. POSIX leaves the declaration of environ to the program; it hands the test's environment on
// to the tool.
extern char **environ;

namespace qxtest {

const char *toolPath() { return QXPACK_TOOL_PATH; }

pid_t spawnTool(const std::vector<std::string> &args, int inFd, int outFd, int errFd,
                const std::string &cwd) {
    std::vector<std::string> full;
    full.emplace_back(toolPath());
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of `full`, so it is built only after the last insertion:
    // growing the vector could move them. `full` must also outlive the spawn call.
    for (std::string &a : full) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int fds[3] = {inFd, outFd, errFd};
    // The child carries out these actions in order, so a descriptor passed for a later target must
    // not be one that an earlier round has replaced or closed.
    for (int target = 0; target < 3; ++target) {
        // A negative descriptor needs an explicit close, or the child would inherit the test's own
        // stream. The copies made by dup2 survive the exec even when the source is close-on-exec.
        if (fds[target] < 0) posix_spawn_file_actions_addclose(&actions, target);
        else posix_spawn_file_actions_adddup2(&actions, fds[target], target);
    }
    // Changes the directory in the child alone; the test process stays where it is.
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    // posix_spawn returns its error number and does not report through errno. The actions are
    // freed before the check, so the throw does not leak them.
    int rc = posix_spawn(&pid, toolPath(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start the tool");
    return pid;
}

void waitTool(pid_t pid, RunResult &r) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    }
    // Only the field that applies is set; the other keeps its value, so in a fresh RunResult an
    // exitCode of -1 means that the tool did not exit normally.
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
}

bool waitToolFor(pid_t pid, RunResult &r, int seconds) {
    // Polls every 10 ms, 100 times per second allowed: 2 seconds give 200 polls.
    for (int waited = 0; waited < seconds * 100; ++waited) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) r.termSignal = WTERMSIG(status);
            return true;
        }
        if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
        usleep(10000);
    }
    // The killed child still has to be reaped, or it would remain as a zombie. `r` then normally
    // shows SIGKILL as the signal.
    kill(pid, SIGKILL);
    waitTool(pid, r);
    return false;
}

std::string readDescriptor(int fd) {
    std::string s;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the loop just as end of file does, and what was read so far is
        // returned. On a pipe, the end comes only once every write end is closed.
        if (n <= 0) break;
        s.append(buf, static_cast<size_t>(n));
    }
    return s;
}

bool writeAll(int fd, const std::string &data) {
    const char *p = data.data();
    size_t left = data.size();
    while (left > 0) {
        // A pipe may take only part of the data, so the loop goes on from where the last write
        // stopped.
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The thread owns the pieces and the descriptor, so the caller must not close `fd` itself, and has
// to join the thread.
std::thread feedPieces(int fd, std::vector<std::string> pieces, std::chrono::milliseconds pause) {
    return std::thread([fd, pieces = std::move(pieces), pause] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        // A write to a broken pipe raises SIGPIPE in the writing thread, so blocking it here is
        // enough and leaves the other threads' masks alone.
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (const std::string &piece : pieces) {
            // A short write shows in the tool's result.
            if (!writeAll(fd, piece)) break;
            // There is a pause after the last piece too, so the tool sees end of file one pause
            // later.
            std::this_thread::sleep_for(pause);
        }
        close(fd);
    });
}

std::thread feedDescriptor(int fd, std::string data) {
    return feedPieces(fd, {std::move(data)}, std::chrono::milliseconds(0));
}

std::thread feedFifo(const std::string &path, std::string data) {
    return std::thread([path, data = std::move(data)]() mutable {
        // Without a reader a non-blocking open fails with ENXIO.
        for (int tries = 0; tries < 2000; ++tries) {
            // Non-blocking, because a plain open would hang forever if the tool never opened the
            // FIFO.
            int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                // Back to blocking writes: otherwise a full pipe would fail with EAGAIN, which
                // writeAll treats as an error, and the data would be cut short.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                // Joined here, so that joining the outer thread also means that the data has been
                // written and the FIFO closed.
                feedDescriptor(fd, std::move(data)).join();
                return;
            }
            usleep(10000);
        }
    });
}

RunResult runTool(const std::vector<std::string> &args, const std::string &stdinPath,
                  const std::string &cwd) {
    int in = open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot open " + stdinPath);
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr) throw std::runtime_error("tmpfile failed");
    pid_t pid = spawnTool(args, in, fileno(out), fileno(err), cwd);
    // The child has its own copy, so the parent's can go.
    close(in);
    return collectTool(pid, out, err);
}

RunResult collectTool(pid_t pid, FILE *out, FILE *err) {
    RunResult r;
    waitTool(pid, r);
    // The tool wrote through a duplicate that shares its file offset with this descriptor, so the
    // offset now stands at the end of the output and must be reset before reading.
    lseek(fileno(out), 0, SEEK_SET);
    lseek(fileno(err), 0, SEEK_SET);
    r.out = readDescriptor(fileno(out));
    r.err = readDescriptor(fileno(err));
    std::fclose(out);
    std::fclose(err);
    return r;
}

std::string readFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error("cannot list " + dir);
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir gives no particular order; sorting lets tests compare with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qxtest
