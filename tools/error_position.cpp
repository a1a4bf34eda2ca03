// error_position.cpp - decoding a failed stream again to find the place of
// its data error (see error_position.h).
//
// The copy is trimmed at every stream start, so it holds one stream (plus
// whatever of the next one was read already).  A copy that could not be
// written (disk full) only costs the place in the message: locate() says
// it does not know it.
#include "error_position.h"

#include "file_ops.h"
#include "qxpack.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qx::tool {

namespace {

bool pwriteAll(int fd, const char *data, size_t len, uint64_t at) {
    while (len > 0) {
        ssize_t n = pwrite(fd, data, len, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
        at += static_cast<uint64_t>(n);
    }
    return true;
}

long preadSome(int fd, char *buf, size_t len, uint64_t at) {
    for (;;) {
        ssize_t n = pread(fd, buf, len, static_cast<off_t>(at));
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

int makeUnlinkedFile() {
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/qxpack-stream-XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) unlink(name.data());
    return fd;
}

}  // namespace

ErrorPosition::~ErrorPosition() {
    if (copyFd_ >= 0) close(copyFd_);
}

bool ErrorPosition::open(int inFd) {
    inFd_ = inFd;
    struct stat st;
    if (fstat(inFd, &st) == 0 && S_ISREG(st.st_mode)) {
        inBase_ = lseek(inFd, 0, SEEK_CUR);
        if (inBase_ >= 0) return true;
    }
    copyFd_ = makeUnlinkedFile();
    return copyFd_ >= 0;
}

void ErrorPosition::read(const char *data, size_t len) {
    if (copyFd_ < 0 || copyBroken_) return;
    if (!pwriteAll(copyFd_, data, len, copied_)) copyBroken_ = true;
    copied_ += len;
}

void ErrorPosition::streamStarts(uint64_t offset, const char *pending, size_t len) {
    streamStart_ = offset;
    if (copyFd_ < 0) return;
    copied_ = 0;
    copyBroken_ = ftruncate(copyFd_, 0) != 0;
    read(pending, len);
}

bool ErrorPosition::locate(bool lowMemory, uint64_t &offset) const {
    int fd = copyFd_ >= 0 ? copyFd_ : inFd_;
    uint64_t at = copyFd_ >= 0 ? 0 : static_cast<uint64_t>(inBase_) + streamStart_;
    if (fd < 0 || copyBroken_) return false;
    QxStream strm;
    std::memset(&strm, 0, sizeof strm);
    if (QX9_qxDecompressInit(&strm, 0, lowMemory ? 1 : 0) != QX_OK) return false;
    std::vector<char> in(1 << 20), out(1 << 20);
    int rc = QX_OK;
    while (rc == QX_OK) {
        long n = preadSome(fd, in.data(), in.size(), at);
        if (n <= 0) break;
        at += static_cast<uint64_t>(n);
        strm.inPtr = in.data();
        strm.inAvail = static_cast<unsigned int>(n);
        while (rc == QX_OK && strm.inAvail > 0) {
            strm.outPtr = out.data();
            strm.outAvail = static_cast<unsigned int>(out.size());
            rc = QX9_qxDecompress(&strm);
        }
    }
    offset = streamStart_ + ((static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo);
    QX9_qxDecompressEnd(&strm);
    return rc == QX_DATA_ERROR;
}

}  // namespace qx::tool
