// Adapters from the benchmark's codec interface to the one-shot APIs of
// qxpack (QX9_qxBuffToBuff*), zlib (compress2 / uncompress), liblzma
// (lzma_easy_buffer_encode / lzma_stream_buffer_decode) and zstd
// (ZSTD_compress / ZSTD_decompress).
//
// The hard part is keeping the comparison fair: every adapter makes exactly
// one library call per direction, with caller-sized buffers, and does no
// copying or allocation of its own.  The interfaces take 32-bit sizes
// (qxpack) or their own size types; the benchmark refuses inputs of 2 GiB or
// more before it gets here, so the casts below cannot truncate.
#include "bench_codecs.h"

#include "qxpack.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>

namespace qxbench {
namespace {

// ---- qxpack ---------------------------------------------------------------

bool qxCompress(int level, const Bytes &in, Bytes &out, std::size_t &outLen) {
    // The variable goes in as the capacity of `out` and comes back as the number of bytes written,
    // so it must be loaded afresh for each call.
    unsigned int size = static_cast<unsigned int>(out.size());
    int r = QX9_qxBuffToBuffCompress(out.data(), &size, in.data(),
                                     static_cast<unsigned int>(in.size()),
                                     level, 0, 0);
    // On failure `outLen` is left alone, so a caller may use it only after a true return. The
    // other adapters keep the same rule.
    if (r != QX_OK) return false;
    outLen = size;
    return true;
}

bool qxDecompress(int lowMemory, const Bytes &in, std::size_t inLen,
                  Bytes &out, std::size_t &outLen) {
    unsigned int size = static_cast<unsigned int>(out.size());
    // The length passed is `inLen`, not `in.size()`, because the caller hands over the
    // compressor's bound-sized buffer. For a 1,000,000-byte input that buffer has 1,565,536 bytes,
    // and whatever follows the stream in it is not input.
    int r = QX9_qxBuffToBuffDecompress(out.data(), &size, in.data(),
                                       static_cast<unsigned int>(inLen),
                                       lowMemory, 0);
    if (r != QX_OK) return false;
    outLen = size;
    return true;
}

// ---- zlib -----------------------------------------------------------------

std::size_t zlibBound(std::size_t n) {
    // zlib's bound covers compress2 at any level, so one buffer size serves whichever level the
    // codec table picks.
    return compressBound(static_cast<uLong>(n));
}

bool zlibCompress(int level, const Bytes &in, Bytes &out,
                  std::size_t &outLen) {
    uLongf size = static_cast<uLongf>(out.size());
    int r = compress2(reinterpret_cast<Bytef *>(out.data()), &size,
                      reinterpret_cast<const Bytef *>(in.data()),
                      static_cast<uLong>(in.size()), level);
    if (r != Z_OK) return false;
    outLen = size;
    return true;
}

// The mode is unnamed because zlib has a single decoder here; the parameter stays so that the
// function fits `DecompressFn`.
bool zlibDecompress(int, const Bytes &in, std::size_t inLen, Bytes &out,
                    std::size_t &outLen) {
    uLongf size = static_cast<uLongf>(out.size());
    int r = uncompress(reinterpret_cast<Bytef *>(out.data()), &size,
                       reinterpret_cast<const Bytef *>(in.data()),
                       static_cast<uLong>(inLen));
    // uncompress gives Z_OK only once the stream has ended, so truncated input or an output buffer
    // that is too small also lands here.
    if (r != Z_OK) return false;
    outLen = size;
    return true;
}

// ---- xz (liblzma) ---------------------------------------------------------

std::size_t xzBound(std::size_t n) { return lzma_stream_buffer_bound(n); }

bool xzCompress(int preset, const Bytes &in, Bytes &out,
                std::size_t &outLen) {
    // liblzma writes at `out[pos]` and advances `pos`, so it must start at 0 for the final
    // position to equal the compressed length.
    std::size_t pos = 0;
    lzma_ret r = lzma_easy_buffer_encode(
        static_cast<uint32_t>(preset), LZMA_CHECK_CRC64, nullptr,
        reinterpret_cast<const uint8_t *>(in.data()), in.size(),
        reinterpret_cast<uint8_t *>(out.data()), &pos, out.size());
    if (r != LZMA_OK) return false;
    outLen = pos;
    return true;
}

bool xzDecompress(int, const Bytes &in, std::size_t inLen, Bytes &out,
                  std::size_t &outLen) {
    // UINT64_MAX switches the memory limit off. It is passed by address because liblzma stores the
    // needed amount there when a limit is exceeded.
    uint64_t memlimit = UINT64_MAX;
    std::size_t inPos = 0, outPos = 0;
    lzma_ret r = lzma_stream_buffer_decode(
        &memlimit, 0, nullptr, reinterpret_cast<const uint8_t *>(in.data()),
        &inPos, inLen, reinterpret_cast<uint8_t *>(out.data()), &outPos,
        out.size());
    // The one-shot decoder reports a finished stream as LZMA_OK, unlike the streaming lzma_code,
    // which ends with LZMA_STREAM_END.
    if (r != LZMA_OK) return false;
    outLen = outPos;
    return true;
}

// ---- zstd -----------------------------------------------------------------

std::size_t zstdBound(std::size_t n) { return ZSTD_compressBound(n); }

bool zstdCompress(int level, const Bytes &in, Bytes &out,
                  std::size_t &outLen) {
    std::size_t r =
        ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
    // zstd returns either a length or an error code in the same size_t, so the test must come
    // before the value is used as a length.
    if (ZSTD_isError(r)) return false;
    outLen = r;
    return true;
}

bool zstdDecompress(int, const Bytes &in, std::size_t inLen, Bytes &out,
                    std::size_t &outLen) {
    // ZSTD_decompress expects exactly whole frames, so passing the full buffer size instead of
    // `inLen` would make it fail on the trailing bytes.
    std::size_t r = ZSTD_decompress(out.data(), out.size(), in.data(), inLen);
    if (ZSTD_isError(r)) return false;
    outLen = r;
    return true;
}

} // namespace

// The order is a contract: the benchmark's ratio printing takes entries 0, 1 and 2 as qxpack-1,
// qxpack-9 and zlib-6, and its table puts decoder 0 in the main column and decoder 1 in the
// low-mem column. Add new codecs at the end.
std::vector<Codec> allCodecs() {
    const std::vector<Decoder> qxModes = {{"fast", qxDecompress, 0},
                                          {"low-mem", qxDecompress, 1}};
    return {
        {"qxpack-1", qxpackBound, qxCompress, 1, qxModes},
        {"qxpack-9", qxpackBound, qxCompress, 9, qxModes},
        {"zlib-6", zlibBound, zlibCompress, 6,
         {{"default", zlibDecompress, 0}}},
        {"xz-6", xzBound, xzCompress, 6, {{"default", xzDecompress, 0}}},
        {"zstd-3", zstdBound, zstdCompress, 3,
         {{"default", zstdDecompress, 0}}},
        {"zstd-19", zstdBound, zstdCompress, 19,
         {{"default", zstdDecompress, 0}}},
    };
}

std::string codecVersions() {
    return std::string("qxpack ") + QX9_qxlibVersion() + "; zlib " +
           zlibVersion() + "; liblzma " + lzma_version_string() +
           "; zstd " + ZSTD_versionString();
}

} // namespace qxbench
