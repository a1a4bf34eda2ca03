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
#include <optional>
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

// The decoder of one stream at a time: the single-threaded one, a record
// per stream, or the parallel engine, which with concatenated streams
// keeps one record for all of them and goes on from one into the next.
class StreamDecoder {
public:
    StreamDecoder(const DecodeSettings &settings, bool parallel, bool concatenated = false)
        : settings_(settings), parallel_(parallel), concatenated_(parallel && concatenated) {}
    ~StreamDecoder() { end(); }
    StreamDecoder(const StreamDecoder &) = delete;
    StreamDecoder &operator=(const StreamDecoder &) = delete;

    bool active() const { return active_; }
    bool concatenated() const { return concatenated_; }
    // A stream has begun and not yet completed.
    bool streamOpen() const { return open_; }
    // The input the record took before the current stream began.
    uint64_t streamOffset() {
        unsigned long long offset = 0;
        int level = 0;
        if (concatenated_ && QX9_qxMtDecompressStreamStart(&strm, &offset, &level) == QX_OK) return offset;
        return 0;
    }
    // The level digit of the current stream (concatenated streams only).
    int streamLevel() {
        unsigned long long offset = 0;
        int level = 0;
        if (!concatenated_ || QX9_qxMtDecompressStreamStart(&strm, &offset, &level) != QX_OK) return 0;
        return level;
    }
    // The current stream's bytes taken, read-ahead included.
    uint64_t taken() { return total64(strm.inTotalLo, strm.inTotalHi) - streamOffset(); }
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
        int rc = parallel_ ? QX9_qxMtDecompressInitEx(&strm, settings_.verboseLevel, low, settings_.threads,
                                                      concatenated_ ? QX_MT_CONCATENATED : 0)
                           : QX9_qxDecompressInit(&strm, settings_.verboseLevel, low);
        active_ = rc == QX_OK;
        open_ = active_;
        return rc;
    }
    // The next stream: on the record there is (concatenated streams) or a
    // new one.
    int openStream() {
        if (!active_) return begin();
        open_ = true;
        return QX_OK;
    }
    // lastInput: the bytes at inPtr are all the input there will be.
    int work(bool lastInput) {
        if (!parallel_) return QX9_qxDecompress(&strm);
        return QX9_qxMtDecompress(&strm, lastInput ? QX_ACTION_FINISH : QX_ACTION_RUN);
    }
    // After QX_STREAM_COMPLETE: the input the record took beyond the
    // stream's end, which it keeps for the next stream.
    uint64_t held() {
        const char *p = nullptr;
        unsigned int n = 0;
        if (!concatenated_ || QX9_qxMtDecompressGetUnused(&strm, &p, &n) != QX_OK) return 0;
        return n;
    }
    // The blocks the engine delivered for the stream so far.
    uint64_t blocks() {
        unsigned long long n = 0;
        if (!parallel_ || QX9_qxMtUnpackedBlocks(&strm, &n) != QX_OK) return 0;
        return n;
    }
    // After QX_STREAM_COMPLETE.
    void closeStream() {
        open_ = false;
        if (!concatenated_) end();
    }
    // The most worker threads any stream of this decoder started.
    int workers() const { return workers_; }
    void end() {
        open_ = false;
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
    const bool concatenated_;
    bool active_ = false;
    bool open_ = false;
    int workers_ = 0;
};

// One run of decompressDescriptor: the input and output buffers, the
// decoder and what has been found so far, and the steps of the run.
class Decompression {
public:
    Decompression(int inFd, int outFd, const DecodeSettings &settings, ProgressMeter &progress)
        : inFd_(inFd),
          settings_(settings),
          progress_(progress),
          inBuf_(kBufferSize),
          outBuf_(kBufferSize),
          next_(inBuf_.data()),
          // Blocks are counted by the parallel engine, which runs on the
          // caller's thread alone when given one thread.
          parallel_(settings.threads > 1 || settings.countBlocks),
          dec_(settings, parallel_, true),
          writer_(outFd, settings.sparse),
          out_(outFd >= 0 ? &writer_ : nullptr) {}

    CoderResult run();

private:
    bool readInto(size_t at);
    CoderResult fail(std::string why);
    std::string where();
    CoderResult passThrough();
    std::optional<CoderResult> endedInsideAStream();
    bool fillInput();
    int decodeSome(bool &written);
    void streamCompleted();
    std::optional<CoderResult> stoppedBy(int rc);
    CoderResult finish();

    const int inFd_;
    const DecodeSettings &settings_;
    ProgressMeter &progress_;
    CoderResult r_;
    std::vector<char> inBuf_, outBuf_;
    char *next_;                // unread input
    size_t avail_ = 0;
    bool eof_ = false;
    uint64_t held_ = 0;         // input the decoder took past the last stream's end
    uint64_t streamBase_ = 0;   // input offset where the decoder's input began
    bool outputFull_ = false;   // the last call filled outBuf: call again before reading
    const bool parallel_;
    StreamDecoder dec_;
    DataWriter writer_;
    DataWriter *out_;
};

bool Decompression::readInto(size_t at) {
    long n = readSome(inFd_, inBuf_.data() + at, inBuf_.size() - at);
    if (n < 0) {
        r_.error = errnoText("read error");
        return false;
    }
    if (n == 0) eof_ = true;
    next_ = inBuf_.data();
    avail_ = at + static_cast<size_t>(n);
    r_.bytesIn += static_cast<size_t>(n);
    progress_.update(r_.bytesIn, r_.bytesOut);
    return true;
}

CoderResult Decompression::fail(std::string why) {
    dec_.end();
    writer_.finish();  // what was delivered keeps its length
    r_.error = std::move(why);
    r_.ok = false;
    r_.threads = threadsThatRan(dec_.workers());
    return r_;
}

// Where a data error was found, for its message.
std::string Decompression::where() {
    const uint64_t offset = streamBase_ + dec_.streamOffset() + dec_.errorPlace();
    std::string s = " (found after reading " + std::to_string(offset) + " compressed bytes";
    if (r_.streams > 0) s += ", in stream " + std::to_string(r_.streams + 1);
    return s + ")";
}

// Not compressed at all: copy what was read and the rest unchanged.
CoderResult Decompression::passThrough() {
    dec_.end();
    uint64_t held = r_.bytesIn;  // all still in inBuf, see run()
    r_.bytesOut = 0;
    if (!emit(out_, inBuf_.data(), static_cast<size_t>(held), r_)) return fail(r_.error);
    while (!eof_) {
        if (!readInto(0)) return fail(r_.error);
        if (!emit(out_, inBuf_.data(), avail_, r_)) return fail(r_.error);
        progress_.update(r_.bytesIn, r_.bytesOut);
    }
    if (!writer_.finish()) {
        r_.errorOnOutput = true;
        return fail(errnoText("write error"));
    }
    r_.passedThrough = true;
    r_.ok = true;
    return r_;
}

// The input ended inside a stream: nothing (go on to the end) when that is
// trailing garbage after a stream, else the result.
std::optional<CoderResult> Decompression::endedInsideAStream() {
    if (r_.streams > 0 && dec_.taken() < 4) {
        dec_.end();
        r_.warning = "trailing garbage after the compressed data ignored";
        return std::nullopt;
    }
    // Shorter than a signature: every byte read is still in inBuf.  A
    // stream that has its signature is compressed data cut short.
    if (r_.streams == 0 && settings_.passThrough && dec_.taken() < 4) return passThrough();
    if (r_.streams == 0 && r_.bytesIn < 4) return fail("not a qxpack stream (too short)");
    return fail(statusText(QX_UNEXPECTED_EOF));
}

// Reads when the decoder has taken all it was given and needs more.  The
// parallel engine reads ahead only as far as it is given input, and a call
// that brings none waits for the block at the chain, so it gets more
// whenever it has taken all, even after a call that filled the output
// (when that read does not wait): the workers keep blocks ahead to decode.
bool Decompression::fillInput() {
    const bool needsNoInput = outputFull_;
    const bool readAhead = parallel_ && needsNoInput && avail_ == 0 && !eof_ && inputWaiting(inFd_);
    if (avail_ == 0 && held_ == 0 && !eof_ && (!needsNoInput || readAhead)) return readInto(0);
    return true;
}

// One work call on the input at hand, its output written; `written` false
// when writing failed.
int Decompression::decodeSome(bool &written) {
    QxStream &st = dec_.strm;
    const uint64_t streamBefore = dec_.concatenated() ? 0 : dec_.taken();
    const char *fed = next_;
    st.inPtr = next_;
    st.inAvail = static_cast<unsigned int>(avail_);
    st.outPtr = outBuf_.data();
    st.outAvail = static_cast<unsigned int>(outBuf_.size());
    const int rc = dec_.work(eof_);
    next_ = st.inPtr;
    avail_ = st.inAvail;
    held_ = 0;
    // The level digit is the stream's fourth byte (the engine keeps it for
    // concatenated streams, see streamCompleted).
    if (!dec_.concatenated()) {
        const uint64_t streamAfter = dec_.taken();
        if (streamBefore <= 3 && streamAfter > 3) {
            int digit = fed[3 - streamBefore] - '0';
            if (digit >= 1 && digit <= 9) r_.levelsSeen |= 1u << digit;
        }
    }
    const size_t produced = outBuf_.size() - st.outAvail;
    outputFull_ = st.outAvail == 0;
    written = emit(out_, outBuf_.data(), produced, r_);
    if (written) progress_.update(r_.bytesIn, r_.bytesOut);
    return rc;
}

// After QX_STREAM_COMPLETE: its blocks and level counted; what the engine
// read past the end is the next stream's start.
void Decompression::streamCompleted() {
    held_ = dec_.held();
    if (dec_.concatenated()) r_.levelsSeen |= 1u << dec_.streamLevel();
    r_.blocks += dec_.blocks();
    dec_.closeStream();
    outputFull_ = false;
    ++r_.streams;
}

// A status that ends the stream other than by its completion: nothing when
// it is trailing garbage after a stream (the run then ends well), else the
// result.
std::optional<CoderResult> Decompression::stoppedBy(int rc) {
    if (rc == QX_UNEXPECTED_EOF && parallel_) return endedInsideAStream();
    if (rc == QX_DATA_ERROR_MAGIC && r_.streams > 0) {
        dec_.end();
        r_.warning = "trailing garbage after the compressed data ignored";
        return std::nullopt;
    }
    if (rc == QX_DATA_ERROR_MAGIC && settings_.passThrough) return passThrough();
    if (rc == QX_DATA_ERROR_MAGIC) return fail(statusText(rc));
    if (rc == QX_DATA_ERROR) return fail(statusText(rc) + where());
    return fail(statusText(rc));
}

CoderResult Decompression::finish() {
    dec_.end();
    if (r_.streams == 0) return fail("not a qxpack stream (empty input)");
    if (!writer_.finish()) {
        r_.errorOnOutput = true;
        return fail(errnoText("write error"));
    }
    r_.threads = threadsThatRan(dec_.workers());
    r_.ok = true;
    return r_;
}

CoderResult Decompression::run() {
    widenPipe(inFd_);
    if (settings_.passThrough) {
        // Gather the first four bytes before the decoder sees any, so that
        // if they are no signature every byte read is still in inBuf.
        do {
            if (!readInto(avail_)) return fail(r_.error);
        } while (avail_ < 4 && !eof_);
        if (avail_ == 0) return passThrough();  // empty input
    }
    for (;;) {
        const bool needsNoInput = outputFull_;
        if (!fillInput()) return fail(r_.error);
        if (!dec_.streamOpen()) {
            if (avail_ == 0 && held_ == 0) break;  // input ends right after a stream
            const bool fresh = !dec_.active();
            int rc = dec_.openStream();
            if (rc != QX_OK) return fail(statusText(rc));
            if (fresh) streamBase_ = r_.bytesIn - avail_;
        }
        // The single-threaded decoder has all it was given; the parallel
        // one is told that this is the end and says what it makes of it.
        if (avail_ == 0 && eof_ && !needsNoInput && !parallel_) {
            std::optional<CoderResult> ended = endedInsideAStream();
            if (!ended) break;
            return *ended;
        }
        bool written = true;
        const int rc = decodeSome(written);
        if (!written) return fail(r_.error);
        if (rc == QX_STREAM_COMPLETE) {
            streamCompleted();
            continue;
        }
        if (rc == QX_OK) {
            if (dec_.strm.outAvail > 0 && avail_ > 0) return fail("internal error: decoder stalled");
            continue;
        }
        std::optional<CoderResult> stopped = stoppedBy(rc);
        if (!stopped) break;
        return *stopped;
    }
    return finish();
}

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
    Decompression run(inFd, outFd, settings, progress);
    return run.run();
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
