// platform.h - the operating-system calls of the tool.
//
// Everything the tool asks of the system about files, terminals and the
// command line goes through here, so that the rest of it is the same on
// every platform.  platform_posix.cpp implements it with POSIX calls,
// platform_win32.cpp with Win32 ones.  Data moves through C runtime file
// descriptors (int) on both sides; on Windows they wrap Win32 handles and
// are always in binary mode.
//
// Names are UTF-8 everywhere in the tool; the Windows side converts them to
// UTF-16 at each system call, and gets the command line in UTF-16 too, so
// any name the file system holds can be given and handled.  Failures set
// errno, with Win32 error codes mapped to the nearest errno value, so the
// messages are the same words on both sides.
//
// What a platform does not have is reported as absent rather than faked:
// Windows has no symbolic links, FIFOs, sockets, owners or permission bits
// here, and a link count of 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx::tool::os {

// The standard descriptors.
constexpr int kStdin = 0, kStdout = 1, kStderr = 2;

enum class FileKind { Regular, Directory, Link, Fifo, CharDevice, BlockDevice, Socket, Other };

struct FileTime {
    int64_t seconds = 0;      // since 1970-01-01 UTC
    int32_t nanoseconds = 0;  // 0 to 999999999
};

struct FileInfo {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;        // bytes (of a link: its target's length)
    unsigned mode = 0;        // permission and set-id bits (07777)
    uint64_t links = 1;       // hard links to the file
    uint32_t owner = 0, group = 0;
    FileTime accessed, modified;
    // Identity: two FileInfo with `known` identity and the same pair are
    // the same file.
    bool identityKnown = false;
    uint64_t device = 0, inode = 0;
    bool nullDevice = false;  // the system's null device
};

// The metadata of `path`; with `followLinks` that of what a link leads to.
bool infoOfPath(const std::string &path, bool followLinks, FileInfo &info);
bool infoOfDescriptor(int fd, FileInfo &info);
bool sameIdentity(const FileInfo &a, const FileInfo &b);

// Opening: descriptors are not inherited by child processes.  -1 on error.
int openForReading(const std::string &path, bool followLinks);
int openForWriting(const std::string &path);  // an existing file, written in place
bool closeFile(int fd);
bool removeFile(const std::string &path);

// The target of the symbolic link `path`.
bool readLink(const std::string &path, std::string &target);

// Creates a new file from `templ`, whose last six characters ("XXXXXX")
// are replaced to make the name unique; exclusive, readable and writable
// by the owner only.  Returns the descriptor and leaves the name in
// `templ`, or -1.
int createTemporary(std::string &templ);
// Flushes the file's data to the disk.
bool flushToDisk(int fd);
// Gives the file of `fd` the owner, permission bits and timestamps of
// `source`, or (null source) the mode a new file gets.  Problems are
// described in `warnings` ("; "-separated), which are not failures.
void copyMetadata(int fd, const FileInfo *source, std::string &warnings);
// Renames `from` to `to`.  On POSIX an existing `to` is replaced; on
// Windows only with `replace` (otherwise an existing `to` is an error).
bool renameFile(const std::string &from, const std::string &to, bool replace);

// Reads at most `len` bytes; -1 on error (EINTR is retried by the caller).
long readSome(int fd, char *buf, size_t len);
long writeSome(int fd, const char *data, size_t len);

// Regular output files with holes: true if runs of zeros may be skipped
// on `fd` (a regular file, not appending, positioned at or past its end,
// on a platform that makes holes), with the position in `position`.
bool holesPossible(int fd, uint64_t &position);
bool skipForward(int fd, uint64_t bytes);
// Makes the file at least `size` bytes long (never shorter).
bool extendTo(int fd, uint64_t size);

// True if `fd` is a terminal (a console on Windows).
bool isTerminal(int fd);

// Standard descriptors: whether one is closed, and opening the null
// device as it.
bool descriptorClosed(int fd);
bool openNullAs(int fd);
// Puts standard input and output in binary mode (a no-op on POSIX).
void binaryStandardStreams();

// The names in directory `dir`, without "." and "..", in no set order.
bool listDirectory(const std::string &dir, std::vector<std::string> &names);

// True for a character that ends a directory part of a path.
bool isPathSeparator(char c);

// The terminating signals or console events: installs the handler that
// removes the recorded temporary file and ends the process.
void installInterruptHandlers();
// The path the handler removes; false if too long to record.
bool recordInterruptPath(const char *path);
void clearInterruptPath();
// Holds back the handler between the two calls (they nest with the
// caller's own state in `saved`, which is opaque storage).
struct InterruptHold {
    alignas(16) unsigned char saved[256];
};
void holdInterrupts(InterruptHold &hold);
void releaseInterrupts(InterruptHold &hold);

#if defined(_WIN32)
// The command line as UTF-8 strings, from the UTF-16 arguments of wmain.
std::vector<std::string> utf8Arguments(int argc, wchar_t **argv);
#endif

}  // namespace qx::tool::os
