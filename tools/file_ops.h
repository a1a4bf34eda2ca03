// file_ops.h - the file handling around one compression or decompression:
// opening and vetting the input, naming and vetting the output, and the
// temporary output file that becomes the real one only when complete.
//
// The rule behind all of it: never lose data.  The output is written to a
// private temporary file beside the target and renamed over the target
// name only when complete; the input is removed only after that.  Links,
// special files and existing targets are refused unless forced, and an
// output that is the input itself is always refused.  An existing output
// that is a device or a FIFO is never replaced: it is written in place.
#pragma once

#include <cstddef>
#include "platform.h"

#include <string>
#include <vector>

namespace qx::tool {

extern const char kSuffix[];  // ".qx9", the default suffix (-S changes it)

// ---- names ------------------------------------------------------------------

// True if the last path component ends in `suffix` and has more before it.
bool hasCompressedSuffix(const std::string &path, const std::string &suffix = kSuffix);
std::string compressedName(const std::string &path, const std::string &suffix = kSuffix);

struct DecompressedName {
    std::string path;
    bool unknownSuffix;  // no suffix to strip: NAME.out was chosen
};
DecompressedName decompressedName(const std::string &path, const std::string &suffix = kSuffix);

// ---- input ------------------------------------------------------------------

enum class Verdict { Ok, Skip, Fail };  // Skip: a warning; Fail: an error

struct Check {
    Verdict verdict = Verdict::Ok;
    std::string reason;
};

struct InputFile {
    int fd = -1;
    bool isStdin = false;
    std::string path;  // as given on the command line
    os::FileInfo info;
};

// Which inputs may be read.  By default only regular files, not through a
// symbolic link.  A run that never removes its input (-c, -t) also reads
// through links and from FIFOs and character devices, which is what the
// shell's <(cmd) and /dev/stdin hand over; -f reads anything but a
// directory.
struct InputRules {
    bool followLinks = false;
    bool allowStreams = false;  // FIFOs and character devices
    bool allowAll = false;      // also sockets and block devices
};
InputRules inputRules(bool force, bool keepsInput);

// Opens `path` for reading ("-" is standard input) under `rules`; what the
// rules do not allow is skipped.
Check openInput(const std::string &path, const InputRules &rules, InputFile &in);
void closeInput(InputFile &in);

// The bytes to expect from the input, or 0 when unknown.
unsigned long long knownInputSize(const InputFile &in);

// ---- output -----------------------------------------------------------------

// How the output reaches its name.
enum class OutputKind {
    Replace,  // a temporary file renamed to the name (new or a regular file)
    InPlace,  // an existing device or FIFO, opened and written as it is
};

struct OutputTarget {
    std::string path;  // where the output goes
    OutputKind kind = OutputKind::Replace;
};

// May the output go to `target`?  Refuses an existing name without
// `force`, a directory, a socket, and a target that is the input file
// itself.  The null device needs no `force`.  A symbolic link is replaced
// by the output, unless `followLink` (a name the user gave with -o): then,
// with `force`, the output goes to the file it leads to.  `out` says where
// and how.
Check checkTarget(const std::string &target, bool followLink, const InputFile &in, bool force,
                  OutputTarget &out);

// Opens a device or FIFO that checkTarget chose for writing in place (a
// FIFO waits for its reader here).
Check openInPlace(const std::string &path, int &fd);

// True if descriptor `fd` is the regular file `in` is reading.
bool sameFile(int fd, const InputFile &in);

// A temporary file in the target's directory, created exclusively with
// mode 0600 and registered with the signal handler.  Destroying an
// uncommitted TempOutput removes the file.
class TempOutput {
public:
    TempOutput() = default;
    ~TempOutput();
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    bool create(const std::string &target, std::string &error);
    int fd() const { return fd_; }
    const std::string &path() const { return tempPath_; }

    // Gives the complete file the owner, permission bits and timestamps of
    // `source` (null: the mode a new file gets, 0666 less the umask), closes
    // it and renames it to the target.  With `durable` the
    // data is flushed to the disk first (wanted when the input is about to
    // be removed).  `replace` says that an existing target may be replaced
    // (-f): where the rename can refuse to replace (Windows), a target that
    // appeared meanwhile is then an error.  Problems with the metadata alone
    // end up in `warnings` and do not fail the commit.
    bool commit(const os::FileInfo *source, bool durable, bool replace, std::string &error,
                std::string &warnings);
    // Closes and removes the temporary file.
    void discard();

private:
    int fd_ = -1;
    std::string tempPath_;
    std::string target_;
};

// ---- plain I/O --------------------------------------------------------------

// Which of descriptors 0, 1 and 2 were closed when the tool started.
struct StandardDescriptors {
    bool ok = true;  // false: one could not be opened
    bool closed[3] = {false, false, false};
};

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that
// no file opened later can take their place and receive messages or data
// meant for standard output or error; says which were closed, since data
// read from or written to them would silently be none or lost.
StandardDescriptors ensureStandardDescriptors();

// Writes data to a descriptor; on a regular file, aligned runs of at least
// kHoleBytes zero bytes are skipped with a seek instead of written, so they
// become holes, and finish() sets the size a skip at the end left short.
// Skipping is safe only where the file reads as zeros: so only a regular
// file, positioned at or past its end and not opened for appending (there
// every write lands at the end, whatever was skipped).  Anything else is
// written as it comes, and so is everything on Windows.
class DataWriter {
public:
    static constexpr size_t kHoleBytes = 4096;

    DataWriter(int fd, bool sparse);
    bool sparse() const { return sparse_; }
    // False on error with errno set.
    bool write(const char *data, size_t len);
    // Makes a hole at the end part of the file.  False on error with errno set.
    bool finish();

private:
    bool skipHole();

    int fd_;
    bool sparse_ = false;
    unsigned long long position_ = 0;  // where the next byte goes
    unsigned long long hole_ = 0;      // zero bytes skipped, not yet sought over
};

// read() that retries on EINTR; -1 on error with errno set.
long readSome(int fd, char *buf, size_t len);
// Writes everything; false on error with errno set.
bool writeAll(int fd, const char *data, size_t len);
// Reads the whole descriptor (for the benchmark only), but stops once more
// than `limit` bytes have come and sets `tooLarge`; false on a read error.
bool readWhole(int fd, std::vector<char> &out, size_t limit, bool &tooLarge);

// "what: strerror(errno)".
std::string errnoText(const char *what);

}  // namespace qx::tool
