// platform_posix.cpp - the tool's system calls on POSIX systems.
//
// The signal handler may run at any instruction, so it only touches a
// fixed buffer and a sig_atomic_t flag and calls async-signal-safe
// functions: unlink, sigaction, sigprocmask, raise.  The path is written
// with the flag cleared and the flag set afterwards, so the handler never
// sees a half-copied path.  After removing the file it dies of the same
// signal, so the caller sees the usual "killed by signal" status.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::tool::os {

namespace {

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::Regular;
    if (S_ISDIR(mode)) return FileKind::Directory;
    if (S_ISLNK(mode)) return FileKind::Link;
    if (S_ISFIFO(mode)) return FileKind::Fifo;
    if (S_ISCHR(mode)) return FileKind::CharDevice;
    if (S_ISBLK(mode)) return FileKind::BlockDevice;
    if (S_ISSOCK(mode)) return FileKind::Socket;
    return FileKind::Other;
}

bool isNull(const struct stat &st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

void fill(const struct stat &st, FileInfo &info) {
    info = FileInfo();
    info.kind = kindOf(st.st_mode);
    info.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    info.mode = static_cast<unsigned>(st.st_mode & 07777);
    info.links = static_cast<uint64_t>(st.st_nlink);
    info.owner = static_cast<uint32_t>(st.st_uid);
    info.group = static_cast<uint32_t>(st.st_gid);
    info.accessed = {static_cast<int64_t>(st.st_atim.tv_sec),
                     static_cast<int32_t>(st.st_atim.tv_nsec)};
    info.modified = {static_cast<int64_t>(st.st_mtim.tv_sec),
                     static_cast<int32_t>(st.st_mtim.tv_nsec)};
    info.identityKnown = true;
    info.device = static_cast<uint64_t>(st.st_dev);
    info.inode = static_cast<uint64_t>(st.st_ino);
    info.nullDevice = isNull(st);
}

}  // namespace

bool infoOfPath(const std::string &path, bool followLinks, FileInfo &info) {
    struct stat st;
    if ((followLinks ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return false;
    fill(st, info);
    return true;
}

bool infoOfDescriptor(int fd, FileInfo &info) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    fill(st, info);
    return true;
}

bool sameIdentity(const FileInfo &a, const FileInfo &b) {
    return a.identityKnown && b.identityKnown && a.device == b.device && a.inode == b.inode;
}

int openForReading(const std::string &path, bool followLinks) {
    return open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
}

int openForWriting(const std::string &path) {
    return open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

bool closeFile(int fd) { return close(fd) == 0; }

bool removeFile(const std::string &path) { return unlink(path.c_str()) == 0; }

bool readLink(const std::string &path, std::string &target) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) >= buf.size()) {
        errno = EAGAIN;  // the link changed meanwhile
        return false;
    }
    target.assign(buf.data(), static_cast<size_t>(n));
    return true;
}

int createTemporary(std::string &templ) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkostemp creates the file with O_EXCL and mode 0600.
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd >= 0) templ = buf.data();
    return fd;
}

bool flushToDisk(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

namespace {

void addWarning(std::string &warnings, const char *what) {
    if (!warnings.empty()) warnings += "; ";
    warnings += std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

void copyMetadata(int fd, const FileInfo *source, std::string &warnings) {
    // The owner is set before the mode, since changing the owner may clear
    // set-id bits; if the owner cannot be given, the set-id bits are
    // dropped rather than handed to a file of another owner.
    if (source == nullptr) {
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd, 0666 & ~mask) != 0) addWarning(warnings, "cannot set permissions");
        return;
    }
    mode_t mode = static_cast<mode_t>(source->mode);
    if (fchown(fd, static_cast<uid_t>(source->owner), static_cast<gid_t>(source->group)) != 0) {
        // Not allowed to give the file away: keep our owner, try the
        // group, and never leave set-id bits on a file of another owner.
        if (fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(source->group)) != 0) {
            mode &= ~S_ISGID;
        }
        mode &= ~S_ISUID;
    }
    if (fchmod(fd, mode) != 0) addWarning(warnings, "cannot set permissions");
    struct timespec times[2];
    times[0].tv_sec = static_cast<time_t>(source->accessed.seconds);
    times[0].tv_nsec = source->accessed.nanoseconds;
    times[1].tv_sec = static_cast<time_t>(source->modified.seconds);
    times[1].tv_nsec = source->modified.nanoseconds;
    if (futimens(fd, times) != 0) addWarning(warnings, "cannot set timestamps");
}

bool renameFile(const std::string &from, const std::string &to, bool) {
    return rename(from.c_str(), to.c_str()) == 0;
}

long readSome(int fd, char *buf, size_t len) { return static_cast<long>(read(fd, buf, len)); }

long writeSome(int fd, const char *data, size_t len) {
    return static_cast<long>(write(fd, data, len));
}

bool holesPossible(int fd, uint64_t &position) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at < st.st_size) return false;
    position = static_cast<uint64_t>(at);
    return true;
}

bool skipForward(int fd, uint64_t bytes) {
    return lseek(fd, static_cast<off_t>(bytes), SEEK_CUR) >= 0;
}

bool extendTo(int fd, uint64_t size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (static_cast<uint64_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
        return false;
    }
    return true;
}

bool isTerminal(int fd) { return isatty(fd) != 0; }

bool descriptorClosed(int fd) { return fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

bool openNullAs(int fd) {
    // The lower descriptors are open, so this one is the lowest free.
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got == fd) return true;
    if (got >= 0) close(got);
    return false;
}

void binaryStandardStreams() {}

bool listDirectory(const std::string &dir, std::vector<std::string> &names) {
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return false;
    errno = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
        errno = 0;
    }
    const int error = errno;
    closedir(d);
    errno = error;
    return error == 0;
}

bool isPathSeparator(char c) { return c == '/'; }

// ---- signals ----------------------------------------------------------------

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

static_assert(sizeof(sigset_t) <= sizeof(InterruptHold::saved), "InterruptHold too small");

}  // namespace

void installInterruptHandlers() {
    // Signals ignored at start (e.g. under nohup) stay ignored.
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

bool recordInterruptPath(const char *path) {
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

void clearInterruptPath() {
    gTempArmed = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void holdInterrupts(InterruptHold &hold) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kSignals) sigaddset(&set, sig);
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &set, &saved);
    std::memcpy(hold.saved, &saved, sizeof saved);
}

void releaseInterrupts(InterruptHold &hold) {
    sigset_t saved;
    std::memcpy(&saved, hold.saved, sizeof saved);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace qx::tool::os
