// file_ops.cpp - input vetting, output naming, the temporary output file.
//
// Hard cases:
//   - Symbolic links: the input is examined with lstat before opening and
//     opened with O_NOFOLLOW unless links may be followed (-f, or -c and
//     -t, which never remove the input); the output is never opened by
//     its final name at all, and rename() replaces a link at the target
//     rather than writing through it -- except for a link named with -o
//     -f, which the user pointed at its file: the chain of links is read
//     to its end and that name is replaced instead.
//   - Devices and FIFOs as the output: renaming a regular file over them
//     would destroy a device node (run as root, /dev/null itself) or leave
//     a FIFO's reader waiting forever, so they are opened and written in
//     place, with no temporary file and no metadata handed on.
//   - The output being the input: a target that is a hard link to the
//     input (same device and inode) would make the final unlink destroy
//     the only copy, so it is refused even with -f.
//   - Metadata: the owner is set before the mode, since changing the owner
//     may clear set-id bits; if the owner cannot be given, the set-id bits
//     are dropped rather than handed to a file of another owner.
//     Everything is applied through the descriptor of the complete file,
//     so no other file can be changed by a name swapped in meanwhile.
#include "file_ops.h"

#include "signals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qx::tool {

const char kSuffix[] = ".qx9";

namespace {

size_t baseStart(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

}  // namespace

std::string errnoText(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

bool hasCompressedSuffix(const std::string &path, const std::string &suffix) {
    size_t base = baseStart(path);
    size_t baseLen = path.size() - base;
    return baseLen > suffix.size() &&
           path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string compressedName(const std::string &path, const std::string &suffix) {
    return path + suffix;
}

DecompressedName decompressedName(const std::string &path, const std::string &suffix) {
    if (hasCompressedSuffix(path, suffix)) return {path.substr(0, path.size() - suffix.size()), false};
    return {path + ".out", true};
}

InputRules inputRules(bool force, bool keepsInput) {
    InputRules r;
    r.followLinks = force || keepsInput;
    r.allowStreams = force || keepsInput;
    r.allowAll = force;
    return r;
}

namespace {

// Whether `mode` (not a link) may be read under `rules`.
bool readable(mode_t mode, const InputRules &rules) {
    if (S_ISREG(mode) || rules.allowAll) return true;
    return rules.allowStreams && (S_ISFIFO(mode) || S_ISCHR(mode));
}

}  // namespace

Check openInput(const std::string &path, const InputRules &rules, InputFile &in) {
    in = InputFile();
    in.path = path;
    if (path == "-") {
        in.isStdin = true;
        in.fd = STDIN_FILENO;
        if (fstat(in.fd, &in.st) != 0) return {Verdict::Fail, errnoText("cannot examine standard input")};
        return {};
    }
    struct stat lst;
    if (lstat(path.c_str(), &lst) != 0) return {Verdict::Fail, std::strerror(errno)};
    if (S_ISLNK(lst.st_mode) && !rules.followLinks) return {Verdict::Skip, "is a symbolic link -- skipped"};
    if (S_ISDIR(lst.st_mode)) return {Verdict::Skip, "is a directory -- skipped"};
    if (!S_ISLNK(lst.st_mode) && !readable(lst.st_mode, rules)) {
        return {Verdict::Skip, "is not a regular file -- skipped"};
    }
    int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | (rules.followLinks ? 0 : O_NOFOLLOW);
    in.fd = open(path.c_str(), flags);
    if (in.fd < 0) return {Verdict::Fail, errnoText("cannot open")};
    if (fstat(in.fd, &in.st) != 0) {
        Check c{Verdict::Fail, errnoText("cannot examine")};
        closeInput(in);
        return c;
    }
    // The name may have changed between lstat and open, and a link leads
    // elsewhere: judge what was opened.
    if (S_ISDIR(in.st.st_mode)) {
        closeInput(in);
        return {Verdict::Skip, "is a directory -- skipped"};
    }
    if (!readable(in.st.st_mode, rules)) {
        closeInput(in);
        return {Verdict::Skip, "is not a regular file -- skipped"};
    }
    return {};
}

void closeInput(InputFile &in) {
    if (in.fd >= 0 && !in.isStdin) close(in.fd);
    in.fd = -1;
}

unsigned long long knownInputSize(const InputFile &in) {
    if (in.fd >= 0 && S_ISREG(in.st.st_mode) && in.st.st_size > 0) {
        return static_cast<unsigned long long>(in.st.st_size);
    }
    return 0;
}

namespace {

bool isNullDevice(const struct stat &st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// The name at the end of the chain of symbolic links that starts at
// `path` (a link): a name that is no link, or does not exist yet.
bool endOfLinks(const std::string &path, std::string &end, std::string &error) {
    end = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(end.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;
            error = errnoText("cannot examine output");
            return false;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
        ssize_t n = readlink(end.c_str(), buf.data(), buf.size());
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            error = n < 0 ? errnoText("cannot read the output link") : "the output link changed";
            return false;
        }
        std::string next(buf.data(), static_cast<size_t>(n));
        if (next.empty()) {
            error = "the output link is empty";
            return false;
        }
        end = next[0] == '/' ? next : end.substr(0, baseStart(end)) + next;
    }
    errno = ELOOP;
    error = errnoText("cannot follow the output link");
    return false;
}

}  // namespace

Check checkTarget(const std::string &target, bool followLink, const InputFile &in, bool force,
                  OutputTarget &out) {
    out = OutputTarget{target, OutputKind::Replace};
    const std::string exists = "output file " + target + " already exists; use -f to overwrite";
    struct stat tst;
    if (lstat(target.c_str(), &tst) != 0) {
        if (errno == ENOENT) return {};
        if (errno == ENAMETOOLONG) {
            return {Verdict::Fail, "the output name " + target +
                                       " is longer than the file system allows; use -o or -c"};
        }
        return {Verdict::Fail, errnoText("cannot examine output")};
    }
    if (S_ISLNK(tst.st_mode)) {
        if (!force) return {Verdict::Fail, exists};
        if (!followLink) return {};  // rename() replaces the link itself
        struct stat end;
        if (stat(target.c_str(), &end) == 0 && !S_ISREG(end.st_mode)) {
            // A device or FIFO (also one behind a link of /proc that names
            // no path): judged below and opened through the link.
            tst = end;
        } else {
            std::string final, error;
            if (!endOfLinks(target, final, error)) return {Verdict::Fail, error};
            return checkTarget(final, false, in, force, out);
        }
    }
    if (!in.isStdin && tst.st_dev == in.st.st_dev && tst.st_ino == in.st.st_ino) {
        return {Verdict::Fail, "output file " + target + " is the input file itself"};
    }
    if (S_ISDIR(tst.st_mode)) return {Verdict::Fail, "output " + target + " is a directory"};
    if (S_ISREG(tst.st_mode)) return force ? Check{} : Check{Verdict::Fail, exists};
    if (S_ISSOCK(tst.st_mode)) return {Verdict::Fail, "output " + target + " is a socket"};
    // A FIFO or a device: written in place, never replaced.
    if (!force && !isNullDevice(tst)) return {Verdict::Fail, exists};
    out.kind = OutputKind::InPlace;
    return {};
}

Check openInPlace(const std::string &path, int &fd) {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {Verdict::Fail, errnoText("cannot open output")};
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        // Another file took the name after it was examined.
        close(fd);
        fd = -1;
        return {Verdict::Fail, "output " + path + " changed while it was opened"};
    }
    return {};
}

bool sameFile(int fd, const InputFile &in) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == in.st.st_dev &&
           st.st_ino == in.st.st_ino;
}

TempOutput::~TempOutput() { discard(); }

bool TempOutput::create(const std::string &target, std::string &error) {
    size_t base = baseStart(target);
    std::string dir = target.substr(0, base);
    std::string name = target.substr(base);
    // Keep the temporary name within the usual 255-byte name limit.
    if (name.size() > 200) name.resize(200);
    std::string templ = dir + "." + name + ".XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // No interruption between creating the file and recording its name.
    SignalHold hold;
    // mkostemp creates the file with O_EXCL and mode 0600.
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        error = errnoText("cannot create temporary output file");
        return false;
    }
    if (!recordTempPath(buf.data())) {
        unlink(buf.data());
        close(fd);
        error = "output path too long";
        return false;
    }
    fd_ = fd;
    tempPath_ = buf.data();
    target_ = target;
    return true;
}

bool TempOutput::commit(const struct stat *source, bool durable, std::string &error,
                        std::string &warnings) {
    // Without this, a crash soon after the input is removed could leave a
    // renamed but still empty output on some file systems.
    if (durable && fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
        error = errnoText("cannot flush the output to disk");
        discard();
        return false;
    }
    if (source == nullptr) {
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0) warnings += errnoText("cannot set permissions");
    } else {
        mode_t mode = source->st_mode & 07777;
        if (fchown(fd_, source->st_uid, source->st_gid) != 0) {
            // Not allowed to give the file away: keep our owner, try the
            // group, and never leave set-id bits on a file of another owner.
            if (fchown(fd_, static_cast<uid_t>(-1), source->st_gid) != 0) mode &= ~S_ISGID;
            mode &= ~S_ISUID;
        }
        if (fchmod(fd_, mode) != 0) warnings += errnoText("cannot set permissions");
        struct timespec times[2] = {source->st_atim, source->st_mtim};
        if (futimens(fd_, times) != 0) {
            if (!warnings.empty()) warnings += "; ";
            warnings += errnoText("cannot set timestamps");
        }
    }
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) {
        error = errnoText("write error on close");
        discard();
        return false;
    }
    if (rename(tempPath_.c_str(), target_.c_str()) != 0) {
        error = errnoText(("cannot rename temporary file to " + target_).c_str());
        discard();
        return false;
    }
    clearTempPath();
    tempPath_.clear();
    return true;
}

void TempOutput::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        clearTempPath();
        tempPath_.clear();
    }
}

StandardDescriptors ensureStandardDescriptors() {
    StandardDescriptors sd;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        sd.closed[fd] = true;
        // The lower descriptors are open, so this one is the lowest free.
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got != fd) {
            if (got >= 0) close(got);
            sd.ok = false;
            return sd;
        }
    }
    return sd;
}

DataWriter::DataWriter(int fd, bool sparse) : fd_(fd) {
    if (!sparse || fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at < 0 || at < st.st_size) return;
    position_ = static_cast<unsigned long long>(at);
    sparse_ = true;
}

namespace {

bool allZero(const char *p, size_t n) {
    static const char zeros[DataWriter::kHoleBytes] = {};
    return std::memcmp(p, zeros, n) == 0;
}

}  // namespace

bool DataWriter::skipHole() {
    if (hole_ == 0) return true;
    if (lseek(fd_, static_cast<off_t>(hole_), SEEK_CUR) < 0) return false;
    hole_ = 0;
    return true;
}

bool DataWriter::write(const char *data, size_t len) {
    if (!sparse_) return writeAll(fd_, data, len);
    // Pieces end at multiples of kHoleBytes in the file, so that a hole
    // covers whole blocks of the file system; consecutive pieces with data
    // go out in one write.
    const char *pending = data;  // start of data not yet written or skipped
    size_t done = 0;
    while (done < len) {
        const size_t intoPiece = static_cast<size_t>((position_ + done) % kHoleBytes);
        size_t piece = kHoleBytes - intoPiece;
        if (piece > len - done) piece = len - done;
        const char *p = data + done;
        if (piece == kHoleBytes && allZero(p, piece)) {
            if (p > pending) {
                if (!skipHole() || !writeAll(fd_, pending, static_cast<size_t>(p - pending))) return false;
            }
            hole_ += piece;
            pending = p + piece;
        }
        done += piece;
    }
    if (data + len > pending) {
        if (!skipHole() || !writeAll(fd_, pending, static_cast<size_t>(data + len - pending))) return false;
    }
    position_ += len;
    return true;
}

bool DataWriter::finish() {
    if (!sparse_ || hole_ == 0) return true;
    if (!skipHole()) return false;
    struct stat st;
    if (fstat(fd_, &st) != 0) return false;
    // Extend only: never cut what is already there.
    if (static_cast<unsigned long long>(st.st_size) < position_ &&
        ftruncate(fd_, static_cast<off_t>(position_)) != 0) {
        return false;
    }
    return true;
}

long readSome(int fd, char *buf, size_t len) {
    for (;;) {
        ssize_t n = read(fd, buf, len);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

bool writeAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool readWhole(int fd, std::vector<char> &out, size_t limit, bool &tooLarge) {
    out.clear();
    tooLarge = false;
    char buf[1 << 16];
    for (;;) {
        long n = readSome(fd, buf, sizeof buf);
        if (n < 0) return false;
        if (n == 0) return true;
        if (static_cast<size_t>(n) > limit - out.size()) {
            tooLarge = true;
            out.clear();
            out.shrink_to_fit();
            return true;
        }
        out.insert(out.end(), buf, buf + n);
    }
}

}  // namespace qx::tool
