// platform_win32.cpp - the tool's system calls on Windows.
//
// Files are opened with CreateFileW and handed to the C runtime as
// descriptors (_open_osfhandle) in binary mode, so the coding loops are
// the same as on POSIX.  Every name is converted from UTF-8 to UTF-16 at
// the call.  Files are opened with FILE_SHARE_DELETE, so that the input
// can be removed while open and the interrupt handler can remove the
// temporary output while it is being written.
//
// Metadata: the kind, size, times and identity (volume serial number and
// file index) come from GetFileInformationByHandle; there are no links,
// owners or permission bits to hand on, and the link count is taken as 1.
// Timestamps are handed on with SetFileTime.
//
// Interruption: a console control handler runs on a thread of its own.
// It takes the same lock that SignalHold holds around creating a
// temporary file and recording its name, removes the recorded file, and
// ends the process at once with the status of a process ended by Ctrl-C
// (TerminateProcess, so no exit-time code races the working thread).
#include "platform.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

namespace qx::tool::os {

namespace {

std::wstring wide(const std::string &s) {
    if (s.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string utf8(const wchar_t *w, size_t len) {
    if (len == 0) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return std::string();
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
    return s;
}

int errnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_INVALID_NAME: return EINVAL;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    default: return EIO;
    }
}

void setErrno() { errno = errnoOf(GetLastError()); }

HANDLE handleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// FILETIME counts 100 ns since 1601-01-01.
constexpr long long kEpochDifference = 116444736000000000LL;

FileTime fromFiletime(const FILETIME &ft) {
    const long long ticks =
        static_cast<long long>((static_cast<unsigned long long>(ft.dwHighDateTime) << 32) |
                               ft.dwLowDateTime) -
        kEpochDifference;
    long long seconds = ticks / 10000000;
    long long rest = ticks % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return {seconds, static_cast<int32_t>(rest * 100)};
}

FILETIME toFiletime(const FileTime &t) {
    const unsigned long long ticks = static_cast<unsigned long long>(
        t.seconds * 10000000 + t.nanoseconds / 100 + kEpochDifference);
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

bool fill(HANDLE h, FileInfo &info) {
    info = FileInfo();
    const DWORD type = GetFileType(h);
    if (type == FILE_TYPE_CHAR) {
        DWORD mode = 0;
        info.kind = FileKind::CharDevice;
        info.nullDevice = GetConsoleMode(h, &mode) == 0;  // a character device, no console
        return true;
    }
    if (type == FILE_TYPE_PIPE) {
        info.kind = FileKind::Fifo;
        return true;
    }
    if (type != FILE_TYPE_DISK) {
        if (GetLastError() != NO_ERROR) {
            setErrno();
            return false;
        }
        return true;  // FileKind::Other
    }
    BY_HANDLE_FILE_INFORMATION bh;
    if (!GetFileInformationByHandle(h, &bh)) {
        setErrno();
        return false;
    }
    info.kind = (bh.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Directory
                                                                      : FileKind::Regular;
    info.size = (static_cast<uint64_t>(bh.nFileSizeHigh) << 32) | bh.nFileSizeLow;
    info.mode = (bh.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    info.accessed = fromFiletime(bh.ftLastAccessTime);
    info.modified = fromFiletime(bh.ftLastWriteTime);
    info.identityKnown = true;
    info.device = bh.dwVolumeSerialNumber;
    info.inode = (static_cast<uint64_t>(bh.nFileIndexHigh) << 32) | bh.nFileIndexLow;
    return true;
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int descriptorOf(HANDLE h, int flags) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

int openExisting(const std::string &path, DWORD access, int flags) {
    HANDLE h = CreateFileW(wide(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        return -1;
    }
    return descriptorOf(h, flags);
}

}  // namespace

bool infoOfPath(const std::string &path, bool, FileInfo &info) {
    // Backup semantics let a directory be opened too; nothing is read.
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        setErrno();
        return false;
    }
    const bool ok = fill(h, info);
    CloseHandle(h);
    return ok;
}

bool infoOfDescriptor(int fd, FileInfo &info) {
    HANDLE h = handleOf(fd);
    if (h == INVALID_HANDLE_VALUE || h == nullptr) {
        errno = EBADF;
        return false;
    }
    if (fill(h, info)) return true;
    // A file handed over as a standard stream may lack the right to read
    // its attributes (so under Wine): a regular file of unknown identity.
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    const long long length = _filelengthi64(fd);
    info = FileInfo();
    info.kind = FileKind::Regular;
    info.size = length > 0 ? static_cast<uint64_t>(length) : 0;
    return true;
}

bool sameIdentity(const FileInfo &a, const FileInfo &b) {
    return a.identityKnown && b.identityKnown && a.device == b.device && a.inode == b.inode;
}

int openForReading(const std::string &path, bool) {
    return openExisting(path, GENERIC_READ, _O_RDONLY);
}

int openForWriting(const std::string &path) {
    return openExisting(path, GENERIC_WRITE, _O_WRONLY);
}

bool closeFile(int fd) { return _close(fd) == 0; }

bool removeFile(const std::string &path) {
    if (DeleteFileW(wide(path).c_str())) return true;
    setErrno();
    return false;
}

bool readLink(const std::string &, std::string &) {
    errno = EINVAL;  // nothing is ever reported as a link here
    return false;
}

int createTemporary(std::string &templ) {
    static unsigned long long counter = 0;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (templ.size() < 6) {
        errno = EINVAL;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        unsigned long long x = static_cast<unsigned long long>(now.QuadPart) ^
                               (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
                               (++counter * 0x9E3779B97F4A7C15ULL);
        for (size_t k = templ.size() - 6; k < templ.size(); ++k) {
            templ[k] = kLetters[x % 62];
            x /= 62;
        }
        HANDLE h = CreateFileW(wide(templ).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return descriptorOf(h, _O_RDWR);
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            errno = errnoOf(error);
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool flushToDisk(int fd) {
    if (FlushFileBuffers(handleOf(fd))) return true;
    setErrno();
    return false;
}

void copyMetadata(int fd, const FileInfo *source, std::string &warnings) {
    if (source == nullptr) return;  // a new file's defaults are what it has
    const FILETIME accessed = toFiletime(source->accessed);
    const FILETIME modified = toFiletime(source->modified);
    if (!SetFileTime(handleOf(fd), nullptr, &accessed, &modified)) {
        setErrno();
        if (!warnings.empty()) warnings += "; ";
        warnings += std::string("cannot set timestamps: ") + std::strerror(errno);
    }
}

bool renameFile(const std::string &from, const std::string &to, bool replace) {
    if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        return true;
    }
    setErrno();
    return false;
}

namespace {

constexpr size_t kMaxTransfer = 1u << 30;  // the C runtime counts in unsigned int

}  // namespace

long readSome(int fd, char *buf, size_t len) {
    return _read(fd, buf, static_cast<unsigned>(len > kMaxTransfer ? kMaxTransfer : len));
}

long writeSome(int fd, const char *data, size_t len) {
    return _write(fd, data, static_cast<unsigned>(len > kMaxTransfer ? kMaxTransfer : len));
}

bool holesPossible(int, uint64_t &) { return false; }  // output is written as it comes

bool skipForward(int fd, uint64_t bytes) {
    return _lseeki64(fd, static_cast<long long>(bytes), SEEK_CUR) >= 0;
}

bool extendTo(int fd, uint64_t size) {
    const long long length = _filelengthi64(fd);
    if (length < 0) return false;
    if (static_cast<uint64_t>(length) >= size) return true;
    const long long at = _lseeki64(fd, 0, SEEK_CUR);
    if (at < 0 || _lseeki64(fd, static_cast<long long>(size), SEEK_SET) < 0) return false;
    const bool ok = SetEndOfFile(handleOf(fd)) != 0;
    if (!ok) setErrno();
    return _lseeki64(fd, at, SEEK_SET) >= 0 && ok;
}

bool isTerminal(int fd) {
    DWORD mode = 0;
    HANDLE h = handleOf(fd);
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

bool descriptorClosed(int fd) {
    const intptr_t h = _get_osfhandle(fd);
    return h == -1 || h == -2 || h == 0;
}

bool openNullAs(int fd) {
    int got = _open("NUL", (fd == 0 ? _O_RDONLY : _O_WRONLY) | _O_BINARY);
    if (got < 0) return false;
    if (got == fd) return true;
    const bool ok = _dup2(got, fd) == 0;
    _close(got);
    return ok;
}

void binaryStandardStreams() {
    // Data goes through them; standard error stays text.
    _setmode(kStdin, _O_BINARY);
    _setmode(kStdout, _O_BINARY);
}

bool listDirectory(const std::string &dir, std::vector<std::string> &names) {
    std::string pattern = dir;
    if (pattern.empty() || !isPathSeparator(pattern.back())) pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW(wide(pattern).c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;  // empty
        setErrno();
        return false;
    }
    bool ok = true;
    do {
        const wchar_t *n = found.cFileName;
        if (std::wcscmp(n, L".") != 0 && std::wcscmp(n, L"..") != 0) {
            names.push_back(utf8(n, std::wcslen(n)));
        }
    } while (FindNextFileW(h, &found));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        setErrno();
        ok = false;
    }
    const int error = errno;
    FindClose(h);
    errno = error;
    return ok;
}

bool isPathSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// ---- console control --------------------------------------------------------

namespace {

struct Lock {
    CRITICAL_SECTION cs;
    Lock() { InitializeCriticalSection(&cs); }
};
Lock gLock;
wchar_t gTempPath[32768];
bool gTempArmed = false;

constexpr UINT kInterruptedStatus = 0xC000013A;  // STATUS_CONTROL_C_EXIT

BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // Never left: no other file can be recorded while the process ends.
        EnterCriticalSection(&gLock.cs);
        if (gTempArmed) DeleteFileW(gTempPath);
        TerminateProcess(GetCurrentProcess(), kInterruptedStatus);
        return TRUE;
    default: return FALSE;
    }
}

}  // namespace

void installInterruptHandlers() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

bool recordInterruptPath(const char *path) {
    const std::wstring w = wide(path);
    EnterCriticalSection(&gLock.cs);
    const bool fits = w.size() < sizeof gTempPath / sizeof gTempPath[0];
    if (fits) std::memcpy(gTempPath, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
    gTempArmed = fits;
    LeaveCriticalSection(&gLock.cs);
    return fits;
}

void clearInterruptPath() {
    EnterCriticalSection(&gLock.cs);
    gTempArmed = false;
    LeaveCriticalSection(&gLock.cs);
}

void holdInterrupts(InterruptHold &) { EnterCriticalSection(&gLock.cs); }

void releaseInterrupts(InterruptHold &) { LeaveCriticalSection(&gLock.cs); }

std::vector<std::string> utf8Arguments(int argc, wchar_t **argv) {
    std::vector<std::string> args;
    for (int k = 0; k < argc; ++k) args.push_back(utf8(argv[k], std::wcslen(argv[k])));
    return args;
}

}  // namespace qx::tool::os
