// job.cpp - one file from start to end.
//
// Order of events, chosen so that no step can lose data:
//   1. vet the input (links and special files are skipped unless -f, or
//      -c or -t, which never remove it; see InputRules) and
//      the output name (existing files refused unless -f; the input itself
//      always refused; a device or FIFO is written in place, never
//      replaced);
//   2. refuse what would lose data or hand on nothing: an input with other
//      hard links that would be removed (unless -f), data from or to a
//      standard descriptor that was closed when the tool started, and
//      compressed data to or from a terminal (unless -f);
//   3. code into a temporary file beside the target (or to stdout, or into
//      the device or FIFO, or to nothing with -t);
//   4. on success give the temporary file the input's metadata and rename
//      it to the target; on failure remove it;
//   5. only then remove the input (not with -k, -c or -t, never stdin,
//      never anything but a regular file -- a FIFO or device read with -f
//      stays --, not when the output went to a device or FIFO, which keep
//      nothing, and not when trailing garbage was ignored: those bytes are
//      nowhere else).
#include "job.h"

#include "coder.h"
#include "file_ops.h"
#include "list_mode.h"
#include "messages.h"
#include "qxpack_mt.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qx::tool {

namespace {

std::string displayName(const std::string &operand) {
    return operand == "-" ? "(stdin)" : operand;
}

// The same words in both directions: compressed size, uncompressed size,
// and the compressed size as a share of the uncompressed one.
std::string describeSizes(const CoderResult &r, bool compressing) {
    uint64_t plain = compressing ? r.bytesIn : r.bytesOut;
    uint64_t packed = compressing ? r.bytesOut : r.bytesIn;
    return "compressed " + std::to_string(packed) + ", uncompressed " + std::to_string(plain) +
           " bytes" + (plain > 0 ? " (" + percentOf(packed, plain) + ")" : "");
}

}  // namespace

ProgressSettings progressSettingsFor(const Options &o, bool stderrTty, bool namedOutput) {
    ProgressSettings p;
    // The library's own diagnostics (-vv and up) would fight with the line.
    if (o.quiet || o.verbose >= 2 || o.progress == ProgressMode::Never) return p;
    // Data on standard output is mostly on its way to another program
    // (less, grep, tar) that shares the terminal: the line would be drawn
    // over its screen or glued to its lines.
    p.enabled = o.progress == ProgressMode::Always || (stderrTty && namedOutput);
    p.immediate = o.progress == ProgressMode::Always;
    return p;
}

void processOperand(const JobSettings &settings, const std::string &operand) {
    const Options &o = settings.options;
    const bool compressing = o.mode == Mode::Compress;
    const bool listing = o.mode == Mode::List;
    const bool testing = o.mode == Mode::Test || listing;  // decode, write nothing
    const bool stdoutAsked = o.output.empty() ? o.toStdout : o.output == "-";
    const std::string name = displayName(operand);

    if (operand == "-" && settings.stdinClosed) {
        reportError(name, std::strerror(EBADF));
        return;
    }
    InputFile in;
    Check opened = openInput(operand, inputRules(o.force, testing || stdoutAsked), in);
    if (opened.verdict == Verdict::Skip) {
        reportWarning(name, opened.reason);
        return;
    }
    if (opened.verdict == Verdict::Fail) {
        reportError(name, opened.reason);
        return;
    }
    struct Closer {
        InputFile &in;
        ~Closer() { closeInput(in); }
    } closer{in};

    if (!compressing && !o.force && os::isTerminal(in.fd)) {
        reportError(name, "compressed data not read from a terminal; use -f to force");
        return;
    }

    const bool toStdout = !testing && (stdoutAsked || (in.isStdin && o.output.empty()));
    if ((toStdout || listing) && settings.stdoutClosed) {
        reportError("(stdout)", std::strerror(EBADF));
        return;
    }
    std::string target;
    OutputTarget output;
    if (!testing && !toStdout) {
        if (!o.output.empty()) {
            target = o.output;
        } else if (compressing) {
            if (hasCompressedSuffix(operand, o.suffix) && !o.force) {
                reportWarning(name, "already has the " + o.suffix + " suffix -- unchanged");
                return;
            }
            target = compressedName(operand, o.suffix);
        } else {
            DecompressedName dn = decompressedName(operand, o.suffix);
            target = dn.path;
            if (dn.unknownSuffix) {
                reportWarning(name, "no " + o.suffix + " suffix -- writing to " + target);
            }
        }
        Check ok = checkTarget(target, !o.output.empty(), in, o.force, output);
        if (ok.verdict != Verdict::Ok) {
            reportError(name, ok.reason);
            return;
        }
    }
    const bool inPlace = !testing && !toStdout && output.kind == OutputKind::InPlace;
    const bool wouldRemove = !testing && !toStdout && !inPlace && !o.keep && !in.isStdin;
    const bool regular = in.info.kind == os::FileKind::Regular;
    if (wouldRemove && regular && in.info.links > 1 && !o.force) {
        // Removing this name would break the link, the data staying under
        // the other names only.
        const unsigned long long others = static_cast<unsigned long long>(in.info.links) - 1;
        reportWarning(name, "has " + std::to_string(others) + " other link" +
                                (others == 1 ? "" : "s") + " -- unchanged");
        return;
    }
    if (toStdout && !in.isStdin && sameFile(os::kStdout, in)) {
        // e.g. "qxpack -c f >> f": the tool would read its own output forever.
        reportError(name, "standard output is the input file itself");
        return;
    }
    if (toStdout && compressing && !o.force && os::isTerminal(os::kStdout)) {
        reportError(name, "compressed data not written to a terminal; use -f to force");
        return;
    }

    TempOutput temp;
    int outFd = -1;
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) os::closeFile(fd);
        }
    } device;
    if (toStdout) {
        outFd = os::kStdout;
    } else if (inPlace) {
        Check ok = openInPlace(output.path, device.fd);
        if (ok.verdict != Verdict::Ok) {
            reportError(target, ok.reason);
            return;
        }
        outFd = device.fd;
    } else if (!testing) {
        target = output.path;
        std::string error;
        if (!temp.create(target, error)) {
            reportError(target, error);
            return;
        }
        outFd = temp.fd();
    }

    const int threads = QX9_qxMtThreadCount(o.threads);
    CoderResult r;
    {
        const ProgressSettings shown =
            progressSettingsFor(o, settings.stderrTty, !toStdout && !listing);
        ProgressMeter progress(shown, name, knownInputSize(in));
        int libVerbose = o.verbose;
        if (compressing) {
            r = compressDescriptor(in.fd, outFd, o.level, libVerbose, threads, o.extreme, progress);
        } else {
            DecodeSettings d;
            d.lowMemory = o.small;
            d.verboseLevel = libVerbose > 4 ? 4 : libVerbose;
            // As zcat -f: data that is not compressed goes to stdout as it is.
            d.passThrough = o.force && toStdout && o.mode == Mode::Decompress;
            d.countBlocks = listing;
            d.threads = threads;
            d.sparse = o.sparse;
            r = decompressDescriptor(in.fd, outFd, d, progress);
        }
    }
    if (o.verbose >= 2) std::fputc('\n', stderr);  // end the library's last line
    if (inPlace) {
        const int fd = device.fd;
        device.fd = -1;
        if (!os::closeFile(fd) && r.ok) {
            r.ok = false;
            r.error = errnoText("write error on close");
            r.errorOnOutput = true;
        }
    }
    if (!r.ok) {
        temp.discard();
        reportError(r.errorOnOutput && !toStdout ? target : name, r.error);
        return;
    }
    // Trailing garbage is not in the output: removing the input would lose it.
    bool removeIt = wouldRemove && regular && r.warning.empty();
    if (!r.warning.empty()) reportWarning(name, r.warning + (wouldRemove ? "; input kept" : ""));
    if (wouldRemove && !regular) reportWarning(name, "is not a regular file -- not removed");
    if (!testing && !toStdout && !inPlace) {
        std::string error, warnings;
        // Only a regular file has a mode and times worth handing on.
        const os::FileInfo *source = regular ? &in.info : nullptr;
        if (!temp.commit(source, removeIt, o.force, error, warnings)) {
            reportError(target, error);
            return;
        }
        if (!warnings.empty()) reportWarning(target, warnings);
    }

    if (listing) listRow(name, r);
    if (o.verbose >= 1 && !listing) {
        std::string line = name + ": ";
        if (testing) {
            line += "OK, " + describeSizes(r, false) + ", " + threadsText(r.threads);
        } else if (r.passedThrough) {
            line += "not compressed, " + std::to_string(r.bytesOut) + " bytes copied";
        } else {
            line += describeSizes(r, compressing) + ", " + threadsText(r.threads);
            if (!toStdout) line += (removeIt ? " -- replaced with " : " -- written to ") + target;
        }
        reportInfo(line);
    }
    // Closed first: Windows removes an open file only once it is closed.
    closeInput(in);
    if (removeIt && !os::removeFile(operand)) {
        reportWarning(name, errnoText("cannot remove the input file"));
    }
}

}  // namespace qx::tool
