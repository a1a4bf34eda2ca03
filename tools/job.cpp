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

namespace {

// What the checks before any data moves decided about one operand.
struct JobPlan {
    std::string name;  // the operand as messages show it
    bool compressing = false;
    bool listing = false;
    bool testing = false;      // decode, write nothing (-t, -l)
    bool stdoutAsked = false;  // -c, or -o -
    bool toStdout = false;
    bool inPlace = false;      // into an existing device or FIFO
    bool wouldRemove = false;  // the input goes once its output is safe
    bool regular = false;      // the input is a regular file
    std::string target;        // the output's name; empty without one
    OutputTarget output;
};

JobPlan planFor(const Options &o, const std::string &operand) {
    JobPlan plan;
    plan.name = displayName(operand);
    plan.compressing = o.mode == Mode::Compress;
    plan.listing = o.mode == Mode::List;
    plan.testing = o.mode == Mode::Test || plan.listing;
    plan.stdoutAsked = o.output.empty() ? o.toStdout : o.output == "-";
    return plan;
}

// Where the coded data goes: standard output, a device or FIFO written in
// place, a temporary file beside the target, or nowhere (-t, -l).  The
// members go in reverse order: the device is closed before an uncommitted
// temporary file is removed.
struct OutputChannel {
    TempOutput temp;
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) os::closeFile(fd);
        }
    } device;
    int fd = -1;
};

// Opens the input under the rules of this run: what they do not allow is
// skipped with a warning.  False when the job ends here (reported).
bool openOperand(const JobSettings &settings, const std::string &operand, const JobPlan &plan,
                 InputFile &in) {
    if (operand == "-" && settings.stdinClosed) {
        reportError(plan.name, std::strerror(EBADF));
        return false;
    }
    const Options &o = settings.options;
    Check opened = openInput(operand, inputRules(o.force, plan.testing || plan.stdoutAsked), in);
    if (opened.verdict == Verdict::Skip) {
        reportWarning(plan.name, opened.reason);
        return false;
    }
    if (opened.verdict == Verdict::Fail) {
        reportError(plan.name, opened.reason);
        return false;
    }
    return true;
}

// Refuses compressed data from a terminal (unless -f), decides whether the
// output goes to standard output, and refuses that or a listing when
// standard output was closed at the start.
bool checkStandardStreams(const JobSettings &settings, const InputFile &in, JobPlan &plan) {
    const Options &o = settings.options;
    if (!plan.compressing && !o.force && os::isTerminal(in.fd)) {
        reportError(plan.name, "compressed data not read from a terminal; use -f to force");
        return false;
    }
    plan.toStdout = !plan.testing && (plan.stdoutAsked || (in.isStdin && o.output.empty()));
    if ((plan.toStdout || plan.listing) && settings.stdoutClosed) {
        reportError("(stdout)", std::strerror(EBADF));
        return false;
    }
    return true;
}

// Names the output file (-o, or the operand with the suffix added or
// taken off) and vets the name.
bool chooseTarget(const Options &o, const std::string &operand, const InputFile &in,
                  JobPlan &plan) {
    if (!o.output.empty()) {
        plan.target = o.output;
    } else if (plan.compressing) {
        if (hasCompressedSuffix(operand, o.suffix) && !o.force) {
            reportWarning(plan.name, "already has the " + o.suffix + " suffix -- unchanged");
            return false;
        }
        plan.target = compressedName(operand, o.suffix);
    } else {
        DecompressedName dn = decompressedName(operand, o.suffix);
        plan.target = dn.path;
        if (dn.unknownSuffix) {
            reportWarning(plan.name, "no " + o.suffix + " suffix -- writing to " + plan.target);
        }
    }
    Check ok = checkTarget(plan.target, !o.output.empty(), in, o.force, plan.output);
    if (ok.verdict != Verdict::Ok) {
        reportError(plan.name, ok.reason);
        return false;
    }
    return true;
}

// Decides whether the input is to be removed at the end, and refuses what
// would lose data or never end: removing a name that has other hard links
// (unless -f), writing to standard output when that is the input file, and
// compressed data to a terminal (unless -f).
bool refuseDataLoss(const Options &o, const InputFile &in, JobPlan &plan) {
    const bool named = !plan.testing && !plan.toStdout;
    plan.inPlace = named && plan.output.kind == OutputKind::InPlace;
    plan.wouldRemove = named && !plan.inPlace && !o.keep && !in.isStdin;
    plan.regular = in.info.kind == os::FileKind::Regular;
    if (plan.wouldRemove && plan.regular && in.info.links > 1 && !o.force) {
        // Removing this name would break the link, the data staying under
        // the other names only.
        const unsigned long long others = static_cast<unsigned long long>(in.info.links) - 1;
        reportWarning(plan.name, "has " + std::to_string(others) + " other link" +
                                     (others == 1 ? "" : "s") + " -- unchanged");
        return false;
    }
    if (plan.toStdout && !in.isStdin && sameFile(os::kStdout, in)) {
        // e.g. "qxpack -c f >> f": the tool would read its own output forever.
        reportError(plan.name, "standard output is the input file itself");
        return false;
    }
    if (plan.toStdout && plan.compressing && !o.force && os::isTerminal(os::kStdout)) {
        reportError(plan.name, "compressed data not written to a terminal; use -f to force");
        return false;
    }
    return true;
}

// Opens what the output goes to.
bool openOutput(JobPlan &plan, OutputChannel &channel) {
    if (plan.toStdout) {
        channel.fd = os::kStdout;
    } else if (plan.inPlace) {
        Check ok = openInPlace(plan.output.path, channel.device.fd);
        if (ok.verdict != Verdict::Ok) {
            reportError(plan.target, ok.reason);
            return false;
        }
        channel.fd = channel.device.fd;
    } else if (!plan.testing) {
        plan.target = plan.output.path;
        std::string error;
        if (!channel.temp.create(plan.target, error)) {
            reportError(plan.target, error);
            return false;
        }
        channel.fd = channel.temp.fd();
    }
    return true;
}

// Codes the input into `outFd` (-1: nowhere), with the progress line
// where it is wanted; the line is gone when this returns.
CoderResult runCoder(const JobSettings &settings, const JobPlan &plan, const InputFile &in,
                     int outFd) {
    const Options &o = settings.options;
    const int threads = QX9_qxMtThreadCount(o.threads);
    const ProgressSettings shown =
        progressSettingsFor(o, settings.stderrTty, !plan.toStdout && !plan.listing);
    ProgressMeter progress(shown, plan.name, knownInputSize(in));
    int libVerbose = o.verbose;
    if (plan.compressing) {
        return compressDescriptor(in.fd, outFd, o.level, libVerbose, threads, o.extreme, progress);
    }
    DecodeSettings d;
    d.lowMemory = o.small;
    d.verboseLevel = libVerbose > 4 ? 4 : libVerbose;
    // As zcat -f: data that is not compressed goes to stdout as it is.
    d.passThrough = o.force && plan.toStdout && o.mode == Mode::Decompress;
    d.countBlocks = plan.listing;
    d.threads = threads;
    d.sparse = o.sparse;
    return decompressDescriptor(in.fd, outFd, d, progress);
}

// Closes a device or FIFO written in place (its close can report a write
// error), and on any failure removes the temporary file and reports.
bool settleOutput(const JobPlan &plan, OutputChannel &channel, CoderResult &r) {
    if (plan.inPlace) {
        const int fd = channel.device.fd;
        channel.device.fd = -1;
        if (!os::closeFile(fd) && r.ok) {
            r.ok = false;
            r.error = errnoText("write error on close");
            r.errorOnOutput = true;
        }
    }
    if (!r.ok) {
        channel.temp.discard();
        reportError(r.errorOnOutput && !plan.toStdout ? plan.target : plan.name, r.error);
        return false;
    }
    return true;
}

// Gives a complete temporary file its name, and decides whether the input
// goes (`removeIt`).
bool commitOutput(const Options &o, const JobPlan &plan, const InputFile &in,
                  OutputChannel &channel, const CoderResult &r, bool &removeIt) {
    // Trailing garbage is not in the output: removing the input would lose it.
    removeIt = plan.wouldRemove && plan.regular && r.warning.empty();
    if (!r.warning.empty()) {
        reportWarning(plan.name, r.warning + (plan.wouldRemove ? "; input kept" : ""));
    }
    if (plan.wouldRemove && !plan.regular) {
        reportWarning(plan.name, "is not a regular file -- not removed");
    }
    if (!plan.testing && !plan.toStdout && !plan.inPlace) {
        std::string error, warnings;
        // Only a regular file has a mode and times worth handing on.
        const os::FileInfo *source = plan.regular ? &in.info : nullptr;
        if (!channel.temp.commit(source, removeIt, o.force, error, warnings)) {
            reportError(plan.target, error);
            return false;
        }
        if (!warnings.empty()) reportWarning(plan.target, warnings);
    }
    return true;
}

// The listing's row (-l) or the -v line of a finished job.
void reportDone(const Options &o, const JobPlan &plan, const CoderResult &r, bool removeIt) {
    if (plan.listing) listRow(plan.name, r);
    if (o.verbose < 1 || plan.listing) return;
    std::string line = plan.name + ": ";
    if (plan.testing) {
        line += "OK, " + describeSizes(r, false) + ", " + threadsText(r.threads);
    } else if (r.passedThrough) {
        line += "not compressed, " + std::to_string(r.bytesOut) + " bytes copied";
    } else {
        line += describeSizes(r, plan.compressing) + ", " + threadsText(r.threads);
        if (!plan.toStdout) {
            line += (removeIt ? " -- replaced with " : " -- written to ") + plan.target;
        }
    }
    reportInfo(line);
}

}  // namespace

void processOperand(const JobSettings &settings, const std::string &operand) {
    const Options &o = settings.options;
    JobPlan plan = planFor(o, operand);

    // 1-2: vet the input and the output's name, refuse what would lose data.
    InputFile in;
    if (!openOperand(settings, operand, plan, in)) return;
    struct Closer {
        InputFile &in;
        ~Closer() { closeInput(in); }
    } closer{in};
    if (!checkStandardStreams(settings, in, plan)) return;
    if (!plan.testing && !plan.toStdout && !chooseTarget(o, operand, in, plan)) return;
    if (!refuseDataLoss(o, in, plan)) return;

    // 3: code.
    OutputChannel channel;
    if (!openOutput(plan, channel)) return;
    CoderResult r = runCoder(settings, plan, in, channel.fd);
    if (o.verbose >= 2) std::fputc('\n', stderr);  // end the library's last line
    if (!settleOutput(plan, channel, r)) return;

    // 4: the output takes its name.
    bool removeIt = false;
    if (!commitOutput(o, plan, in, channel, r, removeIt)) return;
    reportDone(o, plan, r, removeIt);

    // 5: only then the input goes.  Closed first: Windows removes an open
    // file only once it is closed.
    closeInput(in);
    if (removeIt && !os::removeFile(operand)) {
        reportWarning(plan.name, errnoText("cannot remove the input file"));
    }
}

}  // namespace qx::tool
