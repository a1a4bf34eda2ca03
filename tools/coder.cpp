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
//
// With pass-through (-dcf), input whose first stream has no signature is
// copied unchanged; the first four bytes are gathered before the decoder
// sees them, so every byte read is still at hand when that is found out.
// Block counting (-l) asks the parallel engine, which knows every block
// it delivered, at the end of each stream; with one thread it runs on the
// caller's thread alone, so -l costs what -t costs at the same count.
//
// Decoded bytes go out through a DataWriter, which leaves holes in a
// regular output file for long runs of zeros unless told not to (see
// file_ops.h); the compressed side is written as it comes.
//
// With more than one thread the parallel engine (qxpack_mt.h) does the
// coding and the loops stay as they are: its compressor writes the same
// bytes, and its decoder delivers the same bytes with the same status.  Two
// things differ.  It reads ahead, so after a stream the bytes it took past
// the end (GetUnused) come back first, before the rest of the input, for
// the next stream; and so it needs to be told when no more input will come
// (QX_ACTION_FINISH), where it reports a stream cut short as
// QX_UNEXPECTED_EOF, which then goes through the same rules as above.  Its
// byte count at a data error is not where the single-threaded decoder
// found it; the engine gives that place (QX9_qxMtDecompressErrorOffset), so
// the message is the same without reading anything again.
//
// The in-memory pair for -b works on one buffer each way.  This file is
// the only place that drives the library's coding calls, so another
// engine can be put in here alone.
#include "coder.h"

#include "file_ops.h"
#include "messages.h"
#include "progress.h"
#include "qxpack.h"
#include "qxpack_mt.h"

#include <cstring>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#endif

namespace qx::tool {

namespace {

constexpr size_t kBufferSize = 1 << 20;

// A read from a pipe returns at most the pipe's buffer, 64 KiB by default:
// with 1 MiB the threaded engine gets whole blocks at a time, as from a
// file.  Where the system refuses (a limit, not Linux), the pipe stays as
// it is.
void widenPipe(int fd) {
#if defined(F_SETPIPE_SZ)
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

// Whether a read would return at once: always for a file; for a pipe or
// a terminal only when data (or its end) is already waiting, so that
// output already decoded is not held back until the writer sends more.
bool inputWaiting(int fd) {
#if !defined(_WIN32)
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return true;
    struct pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
#else
    (void)fd;
    return false;
#endif
}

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

// The same through a writer that may leave holes for runs of zeros.
bool emit(DataWriter *out, const char *data, size_t len, CoderResult &r) {
    r.bytesOut += len;
    if (out == nullptr || len == 0) return true;
    if (out->write(data, len)) return true;
    r.error = errnoText("write error");
    r.errorOnOutput = true;
    return false;
}

// The "N threads" of -v: the caller's thread alone when no worker started.
int threadsThatRan(int workers) { return workers > 0 ? workers : 1; }

// The compression calls of one engine; both take the same actions.
struct Compressor {
    int (*compress)(QxStream *, int);
    int (*end)(QxStream *);
};

Compressor startCompressor(QxStream &strm, int blockSize, int verboseLevel, int threads,
                           bool extreme, int &rc) {
    std::memset(&strm, 0, sizeof strm);
    if (extreme) {  // only the parallel engine has it, also on one thread
        rc = QX9_qxMtCompressInitEx(&strm, blockSize, verboseLevel, 0, threads < 1 ? 1 : threads,
                                    QX_MT_EXTREME);
        return {QX9_qxMtCompress, QX9_qxMtCompressEnd};
    }
    if (threads <= 1) {
        rc = QX9_qxCompressInit(&strm, blockSize, verboseLevel, 0);
        return {QX9_qxCompress, QX9_qxCompressEnd};
    }
    rc = QX9_qxMtCompressInit(&strm, blockSize, verboseLevel, 0, threads);
    return {QX9_qxMtCompress, QX9_qxMtCompressEnd};
}

// The decoder of one stream at a time: the single-threaded one, or the
// parallel engine.
class StreamDecoder {
public:
    StreamDecoder(const DecodeSettings &settings, bool parallel)
        : settings_(settings), parallel_(parallel) {}
    ~StreamDecoder() { end(); }
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    bool active() const { return active_; }
    uint64_t taken() const { return total64(strm.inTotalLo, strm.inTotalHi); }
    // After QX_DATA_ERROR: the stream's bytes the single-threaded decoder
    // had taken when it found the error.
    uint64_t errorPlace() {
        unsigned long long offset = 0;
        if (parallel_ && QX9_qxMtDecompressErrorOffset(&strm, &offset) == QX_OK) return offset;
        return taken();
    }

    int begin() {
        std::memset(&strm, 0, sizeof strm);
        const int low = settings_.lowMemory ? 1 : 0;
        int rc = parallel_ ? QX9_qxMtDecompressInit(&strm, settings_.verboseLevel, low,
                                                    settings_.threads)
                           : QX9_qxDecompressInit(&strm, settings_.verboseLevel, low);
        active_ = rc == QX_OK;
        return rc;
    }
    // lastInput: the bytes at inPtr are all the input there will be.
    int work(bool lastInput) {
        if (!parallel_) return QX9_qxDecompress(&strm);
        return QX9_qxMtDecompress(&strm, lastInput ? QX_ACTION_FINISH : QX_ACTION_RUN);
    }
    // After QX_STREAM_COMPLETE: the input taken beyond the stream's end
    // (valid until end()).
    std::string_view unused() {
        const char *p = nullptr;
        unsigned int n = 0;
        if (!parallel_ || QX9_qxMtDecompressGetUnused(&strm, &p, &n) != QX_OK) return {};
        return {p, n};
    }
    // The blocks the engine delivered for the stream so far.
    uint64_t blocks() {
        unsigned long long n = 0;
        if (!parallel_ || QX9_qxMtUnpackedBlocks(&strm, &n) != QX_OK) return 0;
        return n;
    }
    // The most worker threads any stream of this decoder started.
    int workers() const { return workers_; }
    void end() {
        if (!active_) return;
        if (parallel_) {
            int n = 0;
            if (QX9_qxMtWorkerCount(&strm, &n) == QX_OK && n > workers_) workers_ = n;
            QX9_qxMtDecompressEnd(&strm);
        } else {
            QX9_qxDecompressEnd(&strm);
        }
        active_ = false;
    }

    QxStream strm;

private:
    const DecodeSettings &settings_;
    const bool parallel_;
    bool active_ = false;
    int workers_ = 0;
};

}  // namespace

CoderResult compressDescriptor(int inFd, int outFd, int blockSize, int verboseLevel,
                               int threads, bool extreme, ProgressMeter &progress) {
    CoderResult r;
    widenPipe(inFd);
    std::vector<char> inBuf(kBufferSize), outBuf(kBufferSize);
    QxStream strm;
    int rc = QX_OK;
    const Compressor engine = startCompressor(strm, blockSize, verboseLevel, threads, extreme, rc);
    r.threads = threads;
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
            rc = engine.compress(&strm, QX_ACTION_RUN);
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
        rc = engine.compress(&strm, QX_ACTION_FINISH);
        if (rc != QX_FINISH_PENDING && rc != QX_STREAM_COMPLETE) {
            r.error = statusText(rc);
            failed = true;
            break;
        }
        if (!emit(outFd, outBuf.data(), outBuf.size() - strm.outAvail, r)) failed = true;
        if (rc == QX_STREAM_COMPLETE) break;
        // The workers may still be coding many blocks after the last read:
        // the line keeps being drawn while their bytes go out.
        progress.update(r.bytesIn, r.bytesIn);
    }
    if (!failed && total64(strm.inTotalLo, strm.inTotalHi) != r.bytesIn) {
        r.error = "internal error: the library did not take all input";
        failed = true;
    }
    int workers = 0;
    if (threads > 1 && QX9_qxMtWorkerCount(&strm, &workers) == QX_OK) r.threads = threadsThatRan(workers);
    engine.end(&strm);
    r.ok = !failed;
    return r;
}

CoderResult decompressDescriptor(int inFd, int outFd, const DecodeSettings &settings,
                                 ProgressMeter &progress) {
    CoderResult r;
    widenPipe(inFd);
    std::vector<char> inBuf(kBufferSize), outBuf(kBufferSize);
    std::vector<char> carry;    // parallel: input taken past a stream, to come first
    char *next = inBuf.data();  // unread input
    size_t avail = 0;
    bool eof = false;
    uint64_t streamStart = 0;  // input offset where the current stream began
    // Blocks are counted by the parallel engine, which runs on the
    // caller's thread alone when given one thread.
    const bool parallel = settings.threads > 1 || settings.countBlocks;
    StreamDecoder dec(settings, parallel);
    QxStream &st = dec.strm;
    DataWriter writer(outFd, settings.sparse);
    DataWriter *out = outFd >= 0 ? &writer : nullptr;

    auto readInto = [&](size_t at) -> bool {
        long n = readSome(inFd, inBuf.data() + at, inBuf.size() - at);
        if (n < 0) {
            r.error = errnoText("read error");
            return false;
        }
        if (n == 0) eof = true;
        next = inBuf.data();
        avail = at + static_cast<size_t>(n);
        r.bytesIn += static_cast<size_t>(n);
        progress.update(r.bytesIn, r.bytesOut);
        return true;
    };
    auto fail = [&](std::string why) {
        dec.end();
        writer.finish();  // what was delivered keeps its length
        r.error = std::move(why);
        r.ok = false;
        r.threads = threadsThatRan(dec.workers());
        return r;
    };
    auto where = [&]() {
        const uint64_t offset = streamStart + dec.errorPlace();
        std::string s = " (found after reading " + std::to_string(offset) + " compressed bytes";
        if (r.streams > 0) s += ", in stream " + std::to_string(r.streams + 1);
        return s + ")";
    };
    // Not compressed at all: copy what was read and the rest unchanged.
    auto passThrough = [&]() {
        dec.end();
        uint64_t held = r.bytesIn;  // all still in inBuf, see below
        r.bytesOut = 0;
        if (!emit(out, inBuf.data(), static_cast<size_t>(held), r)) return fail(r.error);
        while (!eof) {
            if (!readInto(0)) return fail(r.error);
            if (!emit(out, inBuf.data(), avail, r)) return fail(r.error);
            progress.update(r.bytesIn, r.bytesOut);
        }
        if (!writer.finish()) {
            r.errorOnOutput = true;
            return fail(errnoText("write error"));
        }
        r.passedThrough = true;
        r.ok = true;
        return r;
    };
    // The input ended inside a stream.
    auto endedInsideAStream = [&](bool &garbage) {
        garbage = false;
        if (r.streams > 0 && dec.taken() < 4) {
            dec.end();
            r.warning = "trailing garbage after the compressed data ignored";
            garbage = true;
            return r;
        }
        // Shorter than a signature: every byte read is still in inBuf.  A
        // stream that has its signature is compressed data cut short.
        if (r.streams == 0 && settings.passThrough && dec.taken() < 4) return passThrough();
        if (r.streams == 0 && r.bytesIn < 4) return fail("not a qxpack stream (too short)");
        return fail(statusText(QX_UNEXPECTED_EOF));
    };

    if (settings.passThrough) {
        // Gather the first four bytes before the decoder sees any, so that
        // if they are no signature every byte read is still in inBuf.
        do {
            if (!readInto(avail)) return fail(r.error);
        } while (avail < 4 && !eof);
        if (avail == 0) return passThrough();  // empty input
    }

    bool outputFull = false;  // the last call filled outBuf: call again before reading
    for (;;) {
        const bool needsNoInput = outputFull;
        // The parallel engine reads ahead only as far as it is given input,
        // and a call that brings none waits for the block at the chain, so
        // it gets more whenever it has taken all, even after a call that
        // filled the output (when that read does not wait): the workers
        // keep blocks ahead to decode.
        const bool readAhead = parallel && needsNoInput && avail == 0 && !eof && inputWaiting(inFd);
        if (avail == 0 && !eof && (!needsNoInput || readAhead) && !readInto(0)) return fail(r.error);
        if (!dec.active()) {
            if (avail == 0) break;  // input ends right after a stream
            int rc = dec.begin();
            if (rc != QX_OK) return fail(statusText(rc));
            streamStart = r.bytesIn - avail;
        }
        // The single-threaded decoder has all it was given; the parallel
        // one is told that this is the end and says what it makes of it.
        if (avail == 0 && eof && !needsNoInput && !parallel) {
            bool garbage;
            CoderResult ended = endedInsideAStream(garbage);
            if (garbage) break;
            return ended;
        }
        const uint64_t streamBefore = dec.taken();
        const char *fed = next;
        st.inPtr = next;
        st.inAvail = static_cast<unsigned int>(avail);
        st.outPtr = outBuf.data();
        st.outAvail = static_cast<unsigned int>(outBuf.size());
        int rc = dec.work(eof);
        next = st.inPtr;
        avail = st.inAvail;
        // The level digit is the stream's fourth byte.
        const uint64_t streamAfter = dec.taken();
        if (streamBefore <= 3 && streamAfter > 3) {
            int digit = fed[3 - streamBefore] - '0';
            if (digit >= 1 && digit <= 9) r.levelsSeen |= 1u << digit;
        }
        const size_t produced = outBuf.size() - st.outAvail;
        outputFull = st.outAvail == 0;
        if (!emit(out, outBuf.data(), produced, r)) return fail(r.error);
        progress.update(r.bytesIn, r.bytesOut);
        if (rc == QX_STREAM_COMPLETE) {
            // What the engine read past the end comes first for the next one.
            const std::string_view unused = dec.unused();
            if (!unused.empty()) {
                std::vector<char> rest(unused.begin(), unused.end());
                rest.insert(rest.end(), next, next + avail);
                carry.swap(rest);
                next = carry.data();
                avail = carry.size();
            }
            r.blocks += dec.blocks();
            dec.end();
            outputFull = false;
            ++r.streams;
            continue;
        }
        if (rc == QX_OK) {
            if (st.outAvail > 0 && avail > 0) return fail("internal error: decoder stalled");
            continue;
        }
        if (rc == QX_UNEXPECTED_EOF && parallel) {
            bool garbage;
            CoderResult ended = endedInsideAStream(garbage);
            if (garbage) break;
            return ended;
        }
        if (rc == QX_DATA_ERROR_MAGIC && r.streams > 0) {
            dec.end();
            r.warning = "trailing garbage after the compressed data ignored";
            break;
        }
        if (rc == QX_DATA_ERROR_MAGIC && settings.passThrough) return passThrough();
        if (rc == QX_DATA_ERROR_MAGIC) return fail(statusText(rc));
        if (rc == QX_DATA_ERROR) return fail(statusText(rc) + where());
        return fail(statusText(rc));
    }
    if (r.streams == 0) return fail("not a qxpack stream (empty input)");
    if (!writer.finish()) {
        r.errorOnOutput = true;
        return fail(errnoText("write error"));
    }
    r.threads = threadsThatRan(dec.workers());
    r.ok = true;
    return r;
}

int compressBuffer(const std::vector<char> &in, std::vector<char> &out, int level, int threads) {
    QxStream strm;
    int rc = QX_OK;
    const Compressor engine = startCompressor(strm, level, 0, threads, false, rc);
    if (rc != QX_OK) return rc;
    out.resize(in.size() + in.size() / 50 + 1024);
    strm.inPtr = const_cast<char *>(in.data());
    strm.inAvail = static_cast<unsigned int>(in.size());
    size_t produced = 0;
    for (;;) {
        if (produced == out.size()) out.resize(out.size() * 2);
        strm.outPtr = out.data() + produced;
        size_t room = out.size() - produced;
        strm.outAvail = static_cast<unsigned int>(room > (1u << 30) ? (1u << 30) : room);
        unsigned int before = strm.outAvail;
        rc = engine.compress(&strm, QX_ACTION_FINISH);
        produced += before - strm.outAvail;
        if (rc == QX_STREAM_COMPLETE) break;
        if (rc != QX_FINISH_PENDING) {
            engine.end(&strm);
            return rc;
        }
    }
    engine.end(&strm);
    out.resize(produced);
    return QX_OK;
}

int decompressBuffer(const std::vector<char> &in, std::vector<char> &out, int threads) {
    DecodeSettings settings;
    settings.threads = threads;
    StreamDecoder dec(settings, threads > 1);
    QxStream &strm = dec.strm;
    int rc = dec.begin();
    if (rc != QX_OK) return rc;
    strm.inPtr = const_cast<char *>(in.data());
    strm.inAvail = static_cast<unsigned int>(in.size());
    strm.outPtr = out.data();
    strm.outAvail = static_cast<unsigned int>(out.size());
    rc = dec.work(true);
    dec.end();
    if (rc == QX_OK) return strm.outAvail == 0 ? QX_OUTBUFF_FULL : QX_UNEXPECTED_EOF;
    if (rc != QX_STREAM_COMPLETE) return rc;
    return strm.outAvail == 0 ? QX_OK : QX_UNEXPECTED_EOF;
}

}  // namespace qx::tool
