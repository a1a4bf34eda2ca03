// Adapters from the scaling benchmark's codec interface to qxpack's
// multi-threaded engine (qxpack_mt.h streaming calls), liblzma
// (lzma_stream_encoder_mt / lzma_stream_decoder_mt) and zstd
// (ZSTD_compress2 with ZSTD_c_nbWorkers; ZSTD_decompress).
//
// Fairness: each call starts its codec from nothing, so the timed region
// includes starting the codec's threads and taking its memory, for every
// codec alike; the streaming codecs then take the input in pieces (see
// scale_codecs.h) and write into one output buffer.  xz's
// multi-threaded encoder cuts its input into blocks of its default size
// (three times the dictionary: 24 MiB at preset 6) whatever the thread
// count, as `xz -T` does; its decoder can only spread those blocks over
// threads, so xz's decompression scaling stops at the block count.  The
// streaming records take 32-bit sizes (qxpack) and the benchmark refuses
// inputs of 2 GiB or more before it gets here.
#include "scale_codecs.h"

#include "bench_codecs.h"
#include "qxpack_mt.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>

#if LZMA_VERSION >= UINT32_C(50040002)
#define QXBENCH_XZ_MT_DECODER 1 // liblzma 5.4.0 and later
#else
#define QXBENCH_XZ_MT_DECODER 0
#endif

namespace qxbench {
namespace {

bool fail(std::string &why, const char *call, long long status) {
    why = std::string(call) + " returned " + std::to_string(status);
    return false;
}

// Hands out an input buffer in pieces of `chunk` bytes (0: in one piece).
class Pieces {
public:
    Pieces(const char *data, std::size_t length, std::size_t chunk)
        : data_(data), length_(length), chunk_(chunk ? chunk : length) {}
    // The next piece, empty once the input is used up.
    std::size_t next(const char *&piece) {
        std::size_t n = std::min(chunk_, length_ - pos_);
        piece = data_ + pos_;
        pos_ += n;
        return n;
    }
    // The piece handed out last is the end of the input.
    bool atEnd() const { return pos_ == length_; }

private:
    const char *data_;
    std::size_t length_, chunk_, pos_ = 0;
};

// ---- qxpack (multi-threaded engine) --------------------------------------

// Gives the record the next piece of input (32-bit field; pieces fit).
void feed(QxStream &s, Pieces &in) {
    const char *piece = nullptr;
    s.inAvail = static_cast<unsigned int>(in.next(piece));
    s.inPtr = const_cast<char *>(piece);
}

std::size_t outTotal(const QxStream &s) {
    return (std::size_t(s.outTotalHi) << 32) | s.outTotalLo;
}

// RUN calls take every piece but the last; FINISH takes the last piece and
// ends the stream.
bool qxMtCompress(int level, int threads, std::size_t chunk, const Bytes &in,
                  Bytes &out, std::size_t &outLen, std::string &why) {
    QxStream s{};
    int r = QX9_qxMtCompressInit(&s, level, 0, 0, threads);
    if (r != QX_OK) return fail(why, "QX9_qxMtCompressInit", r);
    s.outPtr = out.data();
    s.outAvail = static_cast<unsigned int>(out.size());
    Pieces pieces(in.data(), in.size(), chunk);
    bool ok = true;
    for (feed(s, pieces); ok && !pieces.atEnd(); feed(s, pieces)) {
        while (ok && s.inAvail > 0) {
            r = QX9_qxMtCompress(&s, QX_ACTION_RUN);
            if (r != QX_RUN_ACCEPTED) ok = fail(why, "QX9_qxMtCompress(RUN)", r);
        }
    }
    if (ok) {
        do {
            r = QX9_qxMtCompress(&s, QX_ACTION_FINISH);
        } while (r == QX_FINISH_PENDING && s.outAvail > 0);
        if (r == QX_FINISH_PENDING) ok = false, why = "output buffer full";
        else if (r != QX_STREAM_COMPLETE) ok = fail(why, "QX9_qxMtCompress(FINISH)", r);
    }
    outLen = outTotal(s);
    int e = QX9_qxMtCompressEnd(&s);
    if (ok && e != QX_OK) return fail(why, "QX9_qxMtCompressEnd", e);
    return ok;
}

// RUN while pieces remain, FINISH with the last.  A call that moves no byte
// twice in a row (the output is full, or the decoder is stuck) is a failure.
bool qxMtDecompress(int threads, std::size_t chunk, const Bytes &in, std::size_t inLen,
                    Bytes &out, std::size_t &outLen, std::string &why) {
    QxStream s{};
    int r = QX9_qxMtDecompressInit(&s, 0, 0, threads);
    if (r != QX_OK) return fail(why, "QX9_qxMtDecompressInit", r);
    s.outPtr = out.data();
    s.outAvail = static_cast<unsigned int>(out.size());
    Pieces pieces(in.data(), inLen, chunk);
    feed(s, pieces);
    bool ok = true;
    for (int stalls = 0; ok;) {
        if (s.inAvail == 0 && !pieces.atEnd()) feed(s, pieces);
        unsigned int inBefore = s.inAvail, outBefore = s.outAvail;
        r = QX9_qxMtDecompress(&s, pieces.atEnd() ? QX_ACTION_FINISH : QX_ACTION_RUN);
        if (r == QX_STREAM_COMPLETE) break;
        if (r != QX_OK) ok = fail(why, "QX9_qxMtDecompress", r);
        stalls = (s.inAvail == inBefore && s.outAvail == outBefore) ? stalls + 1 : 0;
        if (stalls == 2) ok = false, why = "no progress (output buffer full?)";
    }
    if (ok) {
        const char *unused = nullptr;
        unsigned int unusedCount = 0;
        int u = QX9_qxMtDecompressGetUnused(&s, &unused, &unusedCount);
        if (u != QX_OK) ok = fail(why, "QX9_qxMtDecompressGetUnused", u);
        else if (unusedCount + s.inAvail != 0 || !pieces.atEnd()) {
            std::size_t used = ((std::size_t(s.inTotalHi) << 32) | s.inTotalLo) - unusedCount;
            ok = fail(why, "the stream ended early; bytes after it",
                      static_cast<long long>(inLen - used));
        }
    }
    outLen = outTotal(s);
    int e = QX9_qxMtDecompressEnd(&s);
    if (ok && e != QX_OK) return fail(why, "QX9_qxMtDecompressEnd", e);
    return ok;
}

// ---- xz (liblzma) ---------------------------------------------------------

std::size_t xzBound(std::size_t n) { return lzma_stream_buffer_bound(n); }

// Runs an initialised liblzma coder over the input: LZMA_RUN while pieces
// remain, LZMA_FINISH with the last.
bool xzRun(lzma_stream &s, const char *init, lzma_ret r, const char *in,
           std::size_t inLen, std::size_t chunk, Bytes &out, std::size_t &outLen,
           std::string &why) {
    if (r != LZMA_OK) return fail(why, init, r);
    Pieces pieces(in, inLen, chunk);
    s.next_out = reinterpret_cast<uint8_t *>(out.data());
    s.avail_out = out.size();
    do {
        if (s.avail_in == 0 && !pieces.atEnd()) {
            const char *piece = nullptr;
            s.avail_in = pieces.next(piece);
            s.next_in = reinterpret_cast<const uint8_t *>(piece);
        }
        r = lzma_code(&s, pieces.atEnd() ? LZMA_FINISH : LZMA_RUN);
    } while (r == LZMA_OK && s.avail_out > 0);
    outLen = s.total_out;
    bool ok = r == LZMA_STREAM_END && s.avail_in == 0 && pieces.atEnd();
    if (!ok) {
        if (r == LZMA_STREAM_END) fail(why, "bytes after the stream", inLen - s.total_in);
        else if (r == LZMA_OK) why = "output buffer full";
        else fail(why, "lzma_code", r);
    }
    lzma_end(&s);
    return ok;
}

bool xzMtCompress(int preset, int threads, std::size_t chunk, const Bytes &in,
                  Bytes &out, std::size_t &outLen, std::string &why) {
    lzma_mt mt{};
    mt.threads = static_cast<uint32_t>(threads);
    mt.block_size = 0; // the default: 3 x the preset's dictionary size
    mt.timeout = 0;
    mt.preset = static_cast<uint32_t>(preset);
    mt.check = LZMA_CHECK_CRC64;
    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = lzma_stream_encoder_mt(&s, &mt);
    return xzRun(s, "lzma_stream_encoder_mt", r, in.data(), in.size(), chunk, out,
                 outLen, why);
}

bool xzMtDecompress(int threads, std::size_t chunk, const Bytes &in, std::size_t inLen,
                    Bytes &out, std::size_t &outLen, std::string &why) {
    lzma_stream s = LZMA_STREAM_INIT;
#if QXBENCH_XZ_MT_DECODER
    lzma_mt mt{};
    mt.threads = static_cast<uint32_t>(threads);
    mt.timeout = 0;
    mt.memlimit_threading = UINT64_MAX; // never fall back to one thread
    mt.memlimit_stop = UINT64_MAX;
    lzma_ret r = lzma_stream_decoder_mt(&s, &mt);
    return xzRun(s, "lzma_stream_decoder_mt", r, in.data(), inLen, chunk, out, outLen,
                 why);
#else
    (void)threads;
    lzma_ret r = lzma_stream_decoder(&s, UINT64_MAX, 0);
    return xzRun(s, "lzma_stream_decoder", r, in.data(), inLen, chunk, out, outLen, why);
#endif
}

// ---- zstd -----------------------------------------------------------------

std::size_t zstdBound(std::size_t n) { return ZSTD_compressBound(n); }

bool zstdMtCompress(int level, int threads, std::size_t, const Bytes &in, Bytes &out,
                    std::size_t &outLen, std::string &why) {
    ZSTD_CCtx *c = ZSTD_createCCtx();
    if (c == nullptr) return fail(why, "ZSTD_createCCtx", 0);
    bool ok = false;
    std::size_t r = ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level);
    if (ZSTD_isError(r)) {
        why = std::string("ZSTD_c_compressionLevel: ") + ZSTD_getErrorName(r);
    } else if (r = ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, threads);
               ZSTD_isError(r)) {
        why = std::string("ZSTD_c_nbWorkers (libzstd without threads?): ") +
              ZSTD_getErrorName(r);
    } else if (r = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
               ZSTD_isError(r)) {
        why = std::string("ZSTD_compress2: ") + ZSTD_getErrorName(r);
    } else {
        outLen = r;
        ok = true;
    }
    ZSTD_freeCCtx(c);
    return ok;
}

// A zstd frame decodes on one thread: `threads` is not used.
bool zstdDecompress(int, std::size_t, const Bytes &in, std::size_t inLen, Bytes &out,
                    std::size_t &outLen, std::string &why) {
    std::size_t r = ZSTD_decompress(out.data(), out.size(), in.data(), inLen);
    if (ZSTD_isError(r)) {
        why = std::string("ZSTD_decompress: ") + ZSTD_getErrorName(r);
        return false;
    }
    outLen = r;
    return true;
}

} // namespace

std::vector<ScaleCodec> scaleCodecs(int qxLevel, int xzPreset, int zstdLevel) {
    return {
        {"qxpack-" + std::to_string(qxLevel), qxLevel, qxpackBound, qxMtCompress,
         qxMtDecompress, true},
        {"xz-" + std::to_string(xzPreset), xzPreset, xzBound, xzMtCompress,
         xzMtDecompress, QXBENCH_XZ_MT_DECODER != 0},
        {"zstd-" + std::to_string(zstdLevel), zstdLevel, zstdBound, zstdMtCompress,
         zstdDecompress, false},
    };
}

bool qxpackReferenceCompress(int level, const Bytes &in, Bytes &out,
                             std::size_t &outLen, std::string &why) {
    unsigned int size = static_cast<unsigned int>(out.size());
    int r = QX9_qxBuffToBuffCompress(out.data(), &size, in.data(),
                                     static_cast<unsigned int>(in.size()), level, 0,
                                     0);
    if (r != QX_OK) return fail(why, "QX9_qxBuffToBuffCompress", r);
    outLen = size;
    return true;
}

std::string scaleCodecVersions() {
    return std::string("qxpack ") + QX9_qxlibVersion() + "; liblzma " +
           lzma_version_string() +
           (QXBENCH_XZ_MT_DECODER ? " (multi-threaded decoder)"
                                  : " (no multi-threaded decoder: xz decodes on one thread)") +
           "; zstd " + ZSTD_versionString() +
           " (worker threads for compression; decompression on one thread)";
}

} // namespace qxbench
