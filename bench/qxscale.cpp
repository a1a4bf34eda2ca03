// qxscale - how compression speed scales with threads: qxpack's parallel
// engine (QX9_qxMtCompress) beside liblzma's multi-threaded encoder
// (lzma_stream_encoder_mt, the engine of "xz -T") and zstd with worker
// threads (ZSTD_c_nbWorkers), at the same thread counts, in one process on
// one file.
//
//   qxscale [--repeat N] [--threads 1,2,4,8,0] FILE
//
// Thread count 0 means every processor this process may run on (the same
// number is passed to all three codecs; zstd gets that many workers).  Each
// measurement is the median of N runs (default 3).  qxpack is fed as a
// tool feeds it, in 1 MB pieces with a 1 MB output buffer; its output must
// be byte for byte the same at every thread count (checked against the
// single-threaded QX9_qxCompress), else the program exits with status 1.
// Speeds are MB/s of input (10^6 bytes); each codec's ratio is to its own
// one-thread figure.  The decompression columns are left for the parallel
// decoder.
#include "qxpack.h"
#include "qxpack_mt.h"

#include <lzma.h>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<char>;
using Clock = std::chrono::steady_clock;

constexpr size_t PIECE = 1 << 20;

bool qxSingle(const Bytes &in, Bytes &out) {
    out.assign(in.size() + in.size() / 50 + 4096, 0);
    unsigned n = static_cast<unsigned>(out.size());
    if (QX9_qxBuffToBuffCompress(out.data(), &n, const_cast<char *>(in.data()),
                                 static_cast<unsigned>(in.size()), 9, 0, 0) != QX_OK) {
        return false;
    }
    out.resize(n);
    return true;
}

bool qxParallel(int threads, const Bytes &in, Bytes &out) {
    out.clear();
    static char piece[PIECE];
    QxStream s{};
    if (QX9_qxMtCompressInit(&s, 9, 0, 0, threads) != QX_OK) return false;
    size_t pos = 0;
    int rc = QX_OK;
    for (;;) {
        const bool last = in.size() - pos <= PIECE;
        s.inPtr = const_cast<char *>(in.data() + pos);
        s.inAvail = static_cast<unsigned>(last ? in.size() - pos : PIECE);
        pos += s.inAvail;
        const int action = last ? QX_ACTION_FINISH : QX_ACTION_RUN;
        do {
            s.outPtr = piece;
            s.outAvail = PIECE;
            rc = QX9_qxMtCompress(&s, action);
            out.insert(out.end(), piece, s.outPtr);
        } while ((action == QX_ACTION_RUN && s.inAvail > 0 && rc == QX_RUN_ACCEPTED) ||
                 rc == QX_FINISH_PENDING);
        if (last || rc != QX_RUN_ACCEPTED) break;
    }
    QX9_qxMtCompressEnd(&s);
    return rc == QX_STREAM_COMPLETE;
}

bool xzParallel(int threads, const Bytes &in, Bytes &out) {
    out.assign(lzma_stream_buffer_bound(in.size()), 0);
    lzma_mt mt{};
    mt.threads = static_cast<uint32_t>(threads);
    mt.preset = 6;
    mt.check = LZMA_CHECK_CRC64;
    lzma_stream strm = LZMA_STREAM_INIT;
    if (lzma_stream_encoder_mt(&strm, &mt) != LZMA_OK) return false;
    strm.next_in = reinterpret_cast<const uint8_t *>(in.data());
    strm.avail_in = in.size();
    strm.next_out = reinterpret_cast<uint8_t *>(out.data());
    strm.avail_out = out.size();
    lzma_ret r;
    do r = lzma_code(&strm, LZMA_FINISH);
    while (r == LZMA_OK);
    out.resize(out.size() - strm.avail_out);
    lzma_end(&strm);
    return r == LZMA_STREAM_END;
}

bool zstdParallel(int threads, const Bytes &in, Bytes &out) {
    out.assign(ZSTD_compressBound(in.size()), 0);
    ZSTD_CCtx *c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, threads);
    const size_t n = ZSTD_compress2(c, out.data(), out.size(), in.data(), in.size());
    ZSTD_freeCCtx(c);
    if (ZSTD_isError(n)) return false;
    out.resize(n);
    return true;
}

struct Codec {
    const char *name;
    bool (*run)(int threads, const Bytes &in, Bytes &out);
};

const Codec kCodecs[] = {
    {"qxpack -9", qxParallel},
    {"xz -6 (lzma_stream_encoder_mt)", xzParallel},
    {"zstd -3 (nbWorkers)", zstdParallel},
};

}  // namespace

int main(int argc, char **argv) {
    int repeat = 3;
    std::vector<int> threadList{1, 2, 4, 8, 0};
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            threadList.clear();
            for (char *p = argv[++i]; *p;) {
                threadList.push_back(static_cast<int>(std::strtol(p, &p, 10)));
                if (*p == ',') ++p;
            }
        } else {
            path = argv[i];
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: qxscale [--repeat N] [--threads 1,2,4,8,0] FILE\n");
        return 2;
    }
    std::ifstream f(path, std::ios::binary);
    const Bytes data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (!f.eof() && !f.good()) {
        std::fprintf(stderr, "qxscale: cannot read %s\n", path);
        return 2;
    }
    Bytes reference, out;
    if (!qxSingle(data, reference)) {
        std::fprintf(stderr, "qxscale: QX9_qxBuffToBuffCompress failed\n");
        return 1;
    }
    std::printf("file %s: %zu bytes; all cores = %d threads; median of %d\n\n", path, data.size(),
                QX9_qxMtThreadCount(0), repeat);
    std::printf("| codec | threads | compress MB/s | x threads=1 | compressed bytes | decompress MB/s | x threads=1 |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
    int status = 0;
    for (const Codec &c : kCodecs) {
        double base = 0;
        for (int t : threadList) {
            std::vector<double> times;
            for (int r = 0; r < repeat; ++r) {
                const auto t0 = Clock::now();
                const bool ok = c.run(QX9_qxMtThreadCount(t), data, out);
                const auto t1 = Clock::now();
                if (!ok) {
                    std::fprintf(stderr, "qxscale: %s with %d threads failed\n", c.name, t);
                    return 1;
                }
                times.push_back(std::chrono::duration<double>(t1 - t0).count());
            }
            std::sort(times.begin(), times.end());
            const double mbps = static_cast<double>(data.size()) / 1e6 / times[times.size() / 2];
            if (base == 0) base = mbps;
            if (c.run == qxParallel && out != reference) {
                std::fprintf(stderr, "qxscale: qxpack output with %d threads differs from QX9_qxCompress\n", t);
                status = 1;
            }
            std::printf("| %s | %d%s | %.1f | %.2f | %zu | | |\n", c.name, QX9_qxMtThreadCount(t),
                        t == 0 ? " (all)" : "", mbps, mbps / base, out.size());
            std::fflush(stdout);
        }
    }
    return status;
}
