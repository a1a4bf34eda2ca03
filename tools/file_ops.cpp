// file_ops.cpp - input vetting, output naming, the temporary output file.
//
// Hard cases:
//   - Symbolic links: the input is examined without following links
//     before opening and opened so that a link is not followed unless links may be followed (-f, or -c and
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
// The system calls themselves are in platform.h.
#include "file_ops.h"

#include "signals.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qx::tool {

const char kSuffix[] = ".qx9";

namespace {

size_t baseStart(const std::string &path) {
    for (size_t k = path.size(); k > 0; --k) {
        if (os::isPathSeparator(path[k - 1])) return k;
    }
    return 0;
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

using os::FileKind;

// Whether `kind` (not a link) may be read under `rules`.
bool readable(FileKind kind, const InputRules &rules) {
    if (kind == FileKind::Regular || rules.allowAll) return true;
    return rules.allowStreams && (kind == FileKind::Fifo || kind == FileKind::CharDevice);
}

}  // namespace

Check openInput(const std::string &path, const InputRules &rules, InputFile &in) {
    in = InputFile();
    in.path = path;
    if (path == "-") {
        in.isStdin = true;
        in.fd = os::kStdin;
        if (!os::infoOfDescriptor(in.fd, in.info)) {
            return {Verdict::Fail, errnoText("cannot examine standard input")};
        }
        return {};
    }
    os::FileInfo lst;
    if (!os::infoOfPath(path, false, lst)) return {Verdict::Fail, std::strerror(errno)};
    const bool link = lst.kind == FileKind::Link;
    if (link && !rules.followLinks) return {Verdict::Skip, "is a symbolic link -- skipped"};
    if (lst.kind == FileKind::Directory) return {Verdict::Skip, "is a directory -- skipped"};
    if (!link && !readable(lst.kind, rules)) {
        return {Verdict::Skip, "is not a regular file -- skipped"};
    }
    in.fd = os::openForReading(path, rules.followLinks);
    if (in.fd < 0) return {Verdict::Fail, errnoText("cannot open")};
    if (!os::infoOfDescriptor(in.fd, in.info)) {
        Check c{Verdict::Fail, errnoText("cannot examine")};
        closeInput(in);
        return c;
    }
    // The name may have changed between lstat and open, and a link leads
    // elsewhere: judge what was opened.
    if (in.info.kind == FileKind::Directory) {
        closeInput(in);
        return {Verdict::Skip, "is a directory -- skipped"};
    }
    if (!readable(in.info.kind, rules)) {
        closeInput(in);
        return {Verdict::Skip, "is not a regular file -- skipped"};
    }
    return {};
}

void closeInput(InputFile &in) {
    if (in.fd >= 0 && !in.isStdin) os::closeFile(in.fd);
    in.fd = -1;
}

unsigned long long knownInputSize(const InputFile &in) {
    if (in.fd >= 0 && in.info.kind == FileKind::Regular && in.info.size > 0) return in.info.size;
    return 0;
}

namespace {

// The name at the end of the chain of symbolic links that starts at
// `path` (a link): a name that is no link, or does not exist yet.
bool endOfLinks(const std::string &path, std::string &end, std::string &error) {
    end = path;
    for (int hops = 0; hops < 40; ++hops) {
        os::FileInfo st;
        if (!os::infoOfPath(end, false, st)) {
            if (errno == ENOENT) return true;
            error = errnoText("cannot examine output");
            return false;
        }
        if (st.kind != FileKind::Link) return true;
        std::string next;
        if (!os::readLink(end, next)) {
            error = errno == EAGAIN ? "the output link changed"
                                    : errnoText("cannot read the output link");
            return false;
        }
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
    os::FileInfo tst;
    if (!os::infoOfPath(target, false, tst)) {
        if (errno == ENOENT) return {};
        if (errno == ENAMETOOLONG) {
            return {Verdict::Fail, "the output name " + target +
                                       " is longer than the file system allows; use -o or -c"};
        }
        return {Verdict::Fail, errnoText("cannot examine output")};
    }
    if (tst.kind == FileKind::Link) {
        if (!force) return {Verdict::Fail, exists};
        if (!followLink) return {};  // rename() replaces the link itself
        os::FileInfo end;
        if (os::infoOfPath(target, true, end) && end.kind != FileKind::Regular) {
            // A device or FIFO (also one behind a link of /proc that names
            // no path): judged below and opened through the link.
            tst = end;
        } else {
            std::string final, error;
            if (!endOfLinks(target, final, error)) return {Verdict::Fail, error};
            return checkTarget(final, false, in, force, out);
        }
    }
    if (!in.isStdin && os::sameIdentity(tst, in.info)) {
        return {Verdict::Fail, "output file " + target + " is the input file itself"};
    }
    if (tst.kind == FileKind::Directory) return {Verdict::Fail, "output " + target + " is a directory"};
    if (tst.kind == FileKind::Regular) return force ? Check{} : Check{Verdict::Fail, exists};
    if (tst.kind == FileKind::Socket) return {Verdict::Fail, "output " + target + " is a socket"};
    // A FIFO or a device: written in place, never replaced.
    if (!force && !tst.nullDevice) return {Verdict::Fail, exists};
    out.kind = OutputKind::InPlace;
    return {};
}

Check openInPlace(const std::string &path, int &fd) {
    fd = os::openForWriting(path);
    if (fd < 0) return {Verdict::Fail, errnoText("cannot open output")};
    os::FileInfo st;
    if (!os::infoOfDescriptor(fd, st) || st.kind == FileKind::Regular ||
        st.kind == FileKind::Directory) {
        // Another file took the name after it was examined.
        os::closeFile(fd);
        fd = -1;
        return {Verdict::Fail, "output " + path + " changed while it was opened"};
    }
    return {};
}

bool sameFile(int fd, const InputFile &in) {
    os::FileInfo st;
    return os::infoOfDescriptor(fd, st) && st.kind == FileKind::Regular &&
           os::sameIdentity(st, in.info);
}

TempOutput::~TempOutput() { discard(); }

bool TempOutput::create(const std::string &target, std::string &error) {
    size_t base = baseStart(target);
    std::string dir = target.substr(0, base);
    std::string name = target.substr(base);
    // Keep the temporary name within the usual 255-byte name limit.
    if (name.size() > 200) name.resize(200);
    std::string templ = dir + "." + name + ".XXXXXX";
    // No interruption between creating the file and recording its name.
    SignalHold hold;
    // Created exclusively, with mode 0600.
    int fd = os::createTemporary(templ);
    if (fd < 0) {
        error = errnoText("cannot create temporary output file");
        return false;
    }
    if (!recordTempPath(templ.c_str())) {
        os::closeFile(fd);
        os::removeFile(templ);
        error = "output path too long";
        return false;
    }
    fd_ = fd;
    tempPath_ = templ;
    target_ = target;
    return true;
}

bool TempOutput::commit(const os::FileInfo *source, bool durable, bool replace,
                        std::string &error, std::string &warnings) {
    // Without this, a crash soon after the input is removed could leave a
    // renamed but still empty output on some file systems.
    if (durable && !os::flushToDisk(fd_)) {
        error = errnoText("cannot flush the output to disk");
        discard();
        return false;
    }
    os::copyMetadata(fd_, source, warnings);
    int fd = fd_;
    fd_ = -1;
    if (!os::closeFile(fd)) {
        error = errnoText("write error on close");
        discard();
        return false;
    }
    if (!os::renameFile(tempPath_, target_, replace)) {
        error = errnoText(("cannot rename temporary file to " + target_).c_str());
        discard();
        return false;
    }
    clearTempPath();
    tempPath_.clear();
    return true;
}

void TempOutput::discard() {
    if (fd_ >= 0) os::closeFile(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        os::removeFile(tempPath_);
        clearTempPath();
        tempPath_.clear();
    }
}

StandardDescriptors ensureStandardDescriptors() {
    StandardDescriptors sd;
    for (int fd = 0; fd <= 2; ++fd) {
        if (!os::descriptorClosed(fd)) continue;
        sd.closed[fd] = true;
        if (!os::openNullAs(fd)) {
            sd.ok = false;
            return sd;
        }
    }
    os::binaryStandardStreams();
    return sd;
}

DataWriter::DataWriter(int fd, bool sparse) : fd_(fd) {
    if (!sparse || fd < 0) return;
    uint64_t at = 0;
    if (!os::holesPossible(fd, at)) return;
    position_ = at;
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
    if (!os::skipForward(fd_, hole_)) return false;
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
    // Extend only: never cut what is already there.
    return os::extendTo(fd_, position_);
}

long readSome(int fd, char *buf, size_t len) {
    for (;;) {
        long n = os::readSome(fd, buf, len);
        if (n >= 0 || errno != EINTR) return n;
    }
}

bool writeAll(int fd, const char *data, size_t len) {
    while (len > 0) {
        long n = os::writeSome(fd, data, len);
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
