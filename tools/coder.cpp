// coder.cpp - streaming compression and multi-stream decompression.
//
// Compression feeds each input buffer through QX_ACTION_RUN calls until
// the library has taken all of it, then repeats QX_ACTION_FINISH until the
// stream is complete, writing out whatever each call produced.
//
// Decompression has to find where one stream ends and the next begins.
// After QX_STREAM_COMPLETE the bytes the decoder left in the input buffer
// start the next stream, which gets a fresh QxStream.  A later "stream"
// that does not start with the stream signature (the decoder says
// QX_DATA_ERROR_MAGIC), or that ends before its four signature bytes are
// complete, is trailing garbage: a warning, and the rest is ignored.  A
// first stream without signature means the input is not ours at all.
// Once a stream has started, running out of input is an error.
#include "coder.h"

#include "file_ops.h"
#include "messages.h"
#include "progress.h"
#include "qxpack.h"

#include <cstring>
#include <vector>

namespace qx::tool {

namespace {

constexpr size_t kBufferSize = 1 << 20;

uint64_t total64(unsigned int lo, unsigned int hi) {
    return (static_cast<uint64_t>(hi) << 32) | lo;
}

bool emit(int outFd, const char *data, size_t len, CoderResult &r) {
    r.bytesOut += len;
    if (outFd < 0 || len == 0) return true;
    if (writeAll(outFd, data, len)) return true;
    r.error = errnoText("write error");
    r.errorOnOutput = true;
    return false;
}

}  // namespace

CoderResult compressDescriptor(int inFd, int outFd, int blockSize, int verboseLevel,
                               ProgressMeter &progress) {
    CoderResult r;
    std::vector<char> inBuf(kBufferSize), outBuf(kBufferSize);
    QxStream strm;
    std::memset(&strm, 0, sizeof strm);
    int rc = QX9_qxCompressInit(&strm, blockSize, verboseLevel, 0);
    if (rc != QX_OK) {
        r.error = statusText(rc);
        return r;
    }
    bool failed = false;
    for (;;) {
        long n = readSome(inFd, inBuf.data(), inBuf.size());
        if (n < 0) {
            r.error = errnoText("read error");
            failed = true;
            break;
        }
        if (n == 0) break;
        r.bytesIn += static_cast<uint64_t>(n);
        progress.update(r.bytesIn, r.bytesIn);
        strm.inPtr = inBuf.data();
        strm.inAvail = static_cast<unsigned int>(n);
        while (strm.inAvail > 0) {
            strm.outPtr = outBuf.data();
            strm.outAvail = static_cast<unsigned int>(outBuf.size());
            rc = QX9_qxCompress(&strm, QX_ACTION_RUN);
            if (rc != QX_RUN_ACCEPTED) {
                r.error = statusText(rc);
                failed = true;
                break;
            }
            if (!emit(outFd, outBuf.data(), outBuf.size() - strm.outAvail, r)) {
                failed = true;
                break;
            }
        }
        if (failed) break;
    }
    while (!failed) {
        strm.outPtr = outBuf.data();
        strm.outAvail = static_cast<unsigned int>(outBuf.size());
        rc = QX9_qxCompress(&strm, QX_ACTION_FINISH);
        if (rc != QX_FINISH_PENDING && rc != QX_STREAM_COMPLETE) {
            r.error = statusText(rc);
            failed = true;
            break;
        }
        if (!emit(outFd, outBuf.data(), outBuf.size() - strm.outAvail, r)) failed = true;
        if (rc == QX_STREAM_COMPLETE) break;
    }
    if (!failed && total64(strm.inTotalLo, strm.inTotalHi) != r.bytesIn) {
        r.error = "internal error: the library did not take all input";
        failed = true;
    }
    QX9_qxCompressEnd(&strm);
    r.ok = !failed;
    return r;
}

CoderResult decompressDescriptor(int inFd, int outFd, bool lowMemory, int verboseLevel,
                                 ProgressMeter &progress) {
    CoderResult r;
    std::vector<char> inBuf(kBufferSize), outBuf(kBufferSize);
    char *next = inBuf.data();  // unread input
    size_t avail = 0;
    bool eof = false;
    uint64_t streamStart = 0;  // input offset where the current stream began
    QxStream strm;
    bool active = false;

    auto refill = [&]() -> bool {
        long n = readSome(inFd, inBuf.data(), inBuf.size());
        if (n < 0) {
            r.error = errnoText("read error");
            return false;
        }
        if (n == 0) eof = true;
        next = inBuf.data();
        avail = static_cast<size_t>(n);
        r.bytesIn += avail;
        progress.update(r.bytesIn, r.bytesOut);
        return true;
    };
    auto fail = [&](std::string why) {
        if (active) QX9_qxDecompressEnd(&strm);
        r.error = std::move(why);
        r.ok = false;
        return r;
    };
    auto where = [&]() {
        uint64_t offset = streamStart + total64(strm.inTotalLo, strm.inTotalHi);
        std::string s = " (found after reading " + std::to_string(offset) + " compressed bytes";
        if (r.streams > 0) s += ", in stream " + std::to_string(r.streams + 1);
        return s + ")";
    };

    bool outputFull = false;  // the last call filled outBuf: call again before reading
    for (;;) {
        if (avail == 0 && !eof && !outputFull && !refill()) return fail(r.error);
        if (!active) {
            if (avail == 0) break;  // input ends right after a stream
            std::memset(&strm, 0, sizeof strm);
            int rc = QX9_qxDecompressInit(&strm, verboseLevel, lowMemory ? 1 : 0);
            if (rc != QX_OK) return fail(statusText(rc));
            active = true;
            streamStart = r.bytesIn - avail;
        }
        if (avail == 0 && eof && !outputFull) {
            // The input ended inside a stream.
            if (r.streams > 0 && total64(strm.inTotalLo, strm.inTotalHi) < 4) {
                QX9_qxDecompressEnd(&strm);
                active = false;
                r.warning = "trailing garbage after the compressed data ignored";
                break;
            }
            if (r.streams == 0 && r.bytesIn < 4) return fail("not a qxpack stream (too short)");
            return fail(statusText(QX_UNEXPECTED_EOF));
        }
        strm.inPtr = next;
        strm.inAvail = static_cast<unsigned int>(avail);
        strm.outPtr = outBuf.data();
        strm.outAvail = static_cast<unsigned int>(outBuf.size());
        int rc = QX9_qxDecompress(&strm);
        next = strm.inPtr;
        avail = strm.inAvail;
        outputFull = strm.outAvail == 0;
        if (!emit(outFd, outBuf.data(), outBuf.size() - strm.outAvail, r)) return fail(r.error);
        progress.update(r.bytesIn, r.bytesOut);
        if (rc == QX_STREAM_COMPLETE) {
            QX9_qxDecompressEnd(&strm);
            active = false;
            outputFull = false;
            ++r.streams;
            continue;
        }
        if (rc == QX_OK) {
            if (strm.outAvail > 0 && avail > 0) return fail("internal error: decoder stalled");
            continue;
        }
        if (rc == QX_DATA_ERROR_MAGIC && r.streams > 0) {
            QX9_qxDecompressEnd(&strm);
            active = false;
            r.warning = "trailing garbage after the compressed data ignored";
            break;
        }
        if (rc == QX_DATA_ERROR_MAGIC) return fail(statusText(rc));
        if (rc == QX_DATA_ERROR) return fail(statusText(rc) + where());
        return fail(statusText(rc));
    }
    if (r.streams == 0) return fail("not a qxpack stream (empty input)");
    r.ok = true;
    return r;
}

}  // namespace qx::tool
