// fuzz_parallel_decompress.cpp - libFuzzer target that cross-checks the
// parallel decoder against the single-threaded one.
//
// Input: three control bytes, then the compressed bytes.  The first control
// byte picks the thread count (1 to 4), the memory mode and whether the
// bytes are read as concatenated streams; the other two seed the sizes of
// the input and output chunks handed to each parallel work call
// (zero-sized chunks included).  The single-threaded decoder gets the whole
// input at once (with concatenated streams, a fresh decoder for each
// stream on the bytes the one before left).  Both must deliver the same
// bytes and end with the same status (the single-threaded decoder waiting
// for input counts as QX_UNEXPECTED_EOF), after the end of the stream the
// parallel decoder must hand back exactly the bytes that follow it (with
// concatenated streams: their count, and every stream must start where the
// single-threaded decoder found it), and after a data error it must name
// the single-threaded decoder's input count at it, in the failing stream.
#include "fuzz_chunker.h"
#include "qxpack_mt.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hostile blocks can expand enormously; compare only this much output.
constexpr size_t kOutputCap = 1u << 22;

struct Run;
Run decodeSingle(const uint8_t *data, size_t size, int lowMemory);

struct Run {
    int status = 0;
    std::vector<uint8_t> out;
    size_t consumed = 0;  // single-threaded: bytes taken; parallel: taken minus handed back
    bool capped = false;
    uint64_t errorOffset = 0;  // parallel, after a data error
    std::vector<uint64_t> starts;  // concatenated: where each complete stream began
    uint64_t lastStart = 0;        // concatenated: the stream that ended the run otherwise
};

// Stream after stream, each on a fresh single-threaded decoder.
Run decodeSingleStreams(const uint8_t *data, size_t size, int lowMemory) {
    Run run;
    size_t at = 0;
    for (;;) {
        const Run one = decodeSingle(data + at, size - at, lowMemory);
        run.out.insert(run.out.end(), one.out.begin(), one.out.end());
        run.status = one.status;
        run.consumed = one.consumed;
        if (one.capped || run.out.size() > kOutputCap) {
            run.capped = true;
            return run;
        }
        if (one.status != QX_STREAM_COMPLETE) {
            run.lastStart = at;
            return run;
        }
        run.starts.push_back(at);
        at += one.consumed;
        if (at == size) return run;
    }
}

Run decodeSingle(const uint8_t *data, size_t size, int lowMemory) {
    Run run;
    QxStream strm;
    std::memset(&strm, 0, sizeof strm);
    if (QX9_qxDecompressInit(&strm, 0, lowMemory) != QX_OK) std::abort();
    std::vector<char> buf(1 << 16);
    strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
    strm.inAvail = static_cast<unsigned>(size);
    for (;;) {
        strm.outPtr = buf.data();
        strm.outAvail = static_cast<unsigned>(buf.size());
        int st = QX9_qxDecompress(&strm);
        size_t made = buf.size() - strm.outAvail;
        run.out.insert(run.out.end(), buf.begin(), buf.begin() + static_cast<long>(made));
        run.status = st;
        if (st != QX_OK) break;
        if (run.out.size() > kOutputCap) {
            run.capped = true;
            break;
        }
        if (made == 0) {
            run.status = QX_UNEXPECTED_EOF;  // all input taken, waiting for more
            break;
        }
    }
    run.consumed = size - strm.inAvail;
    QX9_qxDecompressEnd(&strm);
    return run;
}

Run decodeParallel(const uint8_t *data, size_t size, int threads, int lowMemory, bool concatenated,
                   uint8_t inSeed, uint8_t outSeed) {
    Run run;
    QxStream strm;
    std::memset(&strm, 0, sizeof strm);
    const int flags = concatenated ? QX_MT_CONCATENATED : 0;
    if (QX9_qxMtDecompressInitEx(&strm, 0, lowMemory, threads, flags) != QX_OK) std::abort();
    unsigned held = 0;  // concatenated: taken past the last stream's end
    Chunker inChunks{inSeed * 2654435761u + 1u};
    Chunker outChunks{outSeed * 2246822519u + 7u};
    std::vector<char> buf(65536);
    size_t offered = 0, pending = 0;
    for (;;) {
        const size_t more = std::min<size_t>(inChunks.next(), size - offered);
        offered += more;
        pending += more;
        const uint8_t *base = data + offered - pending;
        strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(base));
        strm.inAvail = static_cast<unsigned>(pending);
        unsigned wantOut = outChunks.next();
        strm.outPtr = buf.data();
        strm.outAvail = wantOut;
        int st = QX9_qxMtDecompress(&strm, offered == size ? QX_ACTION_FINISH : QX_ACTION_RUN);
        const size_t used = static_cast<size_t>(reinterpret_cast<const uint8_t *>(strm.inPtr) - base);
        if (used + strm.inAvail != pending || strm.outPtr != buf.data() + (wantOut - strm.outAvail)) std::abort();
        pending -= used;
        run.out.insert(run.out.end(), buf.begin(), buf.begin() + static_cast<long>(wantOut - strm.outAvail));
        run.status = st;
        if (st == QX_STREAM_COMPLETE && concatenated) {
            const char *unused = "";  // must come back null
            unsigned long long start = 0;
            int level = 0;
            if (QX9_qxMtDecompressGetUnused(&strm, &unused, &held) != QX_OK || unused != nullptr) std::abort();
            if (QX9_qxMtDecompressStreamStart(&strm, &start, &level) != QX_OK || level < 1 || level > 9) std::abort();
            run.starts.push_back(start);
            if (held == 0 && pending == 0 && offered == size) break;
            continue;
        }
        if (st != QX_OK) break;
        if (run.out.size() > kOutputCap) {
            run.capped = true;
            break;
        }
    }
    uint64_t inTotal = (static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo;
    uint64_t outTotal = (static_cast<uint64_t>(strm.outTotalHi) << 32) | strm.outTotalLo;
    if (inTotal != offered - pending || outTotal != run.out.size()) std::abort();
    run.consumed = static_cast<size_t>(inTotal);
    if (concatenated) {
        unsigned long long start = 0;
        int level = 0;
        if (QX9_qxMtDecompressStreamStart(&strm, &start, &level) != QX_OK) std::abort();
        run.lastStart = start;
        if (run.status == QX_STREAM_COMPLETE && (held != 0 || inTotal != size)) std::abort();
    } else if (run.status == QX_STREAM_COMPLETE) {
        const char *unused = nullptr;
        unsigned count = 0;
        if (QX9_qxMtDecompressGetUnused(&strm, &unused, &count) != QX_OK || count > inTotal) std::abort();
        if (std::memcmp(unused, data + inTotal - count, count) != 0) std::abort();
        run.consumed -= count;
    }
    unsigned long long offset = 0;
    const int offsetStatus = QX9_qxMtDecompressErrorOffset(&strm, &offset);
    const bool dataError = run.status == QX_DATA_ERROR || run.status == QX_DATA_ERROR_MAGIC;
    if (offsetStatus != (dataError ? QX_OK : QX_SEQUENCE_ERROR)) std::abort();
    run.errorOffset = offset;
    QX9_qxMtDecompressEnd(&strm);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int threads = 1 + (data[0] & 3);
    const int lowMemory = (data[0] >> 2) & 1;
    const bool concatenated = (data[0] >> 3) & 1;
    const uint8_t inSeed = data[1], outSeed = data[2];
    data += 3;
    size -= 3;
    const Run single = concatenated ? decodeSingleStreams(data, size, lowMemory) : decodeSingle(data, size, lowMemory);
    const Run par = decodeParallel(data, size, threads, lowMemory, concatenated, inSeed, outSeed);
    const size_t common = std::min(single.out.size(), par.out.size());
    if (common > 0 && std::memcmp(single.out.data(), par.out.data(), common) != 0) std::abort();
    if (single.capped || par.capped) return 0;
    if (single.status != par.status || single.out.size() != par.out.size()) std::abort();
    if (!concatenated && single.status == QX_STREAM_COMPLETE && single.consumed != par.consumed) std::abort();
    if (concatenated && single.starts != par.starts) std::abort();
    if (concatenated && single.status != QX_STREAM_COMPLETE && single.lastStart != par.lastStart) std::abort();
    if ((single.status == QX_DATA_ERROR || single.status == QX_DATA_ERROR_MAGIC) &&
        single.consumed != par.errorOffset) {
        std::abort();
    }
    return 0;
}
