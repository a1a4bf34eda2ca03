// fuzz_decompress.cpp - libFuzzer target for the streaming decompressor.
//
// Input: two control bytes, then the compressed bytes.  The control bytes
// seed the sizes of the input and output chunks handed to each work call
// (zero-sized chunks included).  The same bytes are decoded three ways:
// fast mode, low-memory mode, and fast mode restricted to the bit-by-bit
// parser and the step-by-step output; fast mode also once more in every
// other instruction-set form of the hot loops that this processor runs.
// All of them must give the same final status, the same output bytes and
// the same number of consumed input bytes; the sanitizers catch any
// out-of-bounds access or leak.
#include "core/vector_path.h"
#include "decompress/decompress_internal.h"
#include "fuzz_chunker.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// Hostile blocks can expand enormously; stop a run past this much output.
constexpr size_t kOutputCap = 1u << 22;

struct Run {
    int status = 0;
    std::vector<uint8_t> out;
    size_t consumed = 0;
    bool capped = false;
};

Run decode(const uint8_t *data, size_t size, int lowMemory, bool reference, uint8_t inSeed, uint8_t outSeed) {
    Run run;
    QxStream strm;
    std::memset(&strm, 0, sizeof strm);
    if (QX9_qxDecompressInit(&strm, 0, lowMemory) != QX_OK) std::abort();
    static_cast<qx::DecoderState *>(strm.internal)->referencePathsOnly = reference ? 1 : 0;
    Chunker inChunks{inSeed * 2654435761u + 1u};
    Chunker outChunks{outSeed * 2246822519u + 7u};
    std::vector<char> buf(4096);
    size_t pos = 0;
    int idle = 0;
    for (;;) {
        unsigned wantIn = inChunks.next();
        unsigned wantOut = outChunks.next();
        size_t left = size - pos;
        unsigned give = wantIn < left ? wantIn : static_cast<unsigned>(left);
        strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data + pos));
        strm.inAvail = give;
        strm.outPtr = buf.data();
        strm.outAvail = wantOut;
        int st = QX9_qxDecompress(&strm);
        size_t used = give - strm.inAvail;
        size_t made = wantOut - strm.outAvail;
        if (reinterpret_cast<const uint8_t *>(strm.inPtr) != data + pos + used) std::abort();
        if (strm.outPtr != buf.data() + made) std::abort();
        pos += used;
        run.out.insert(run.out.end(), buf.begin(), buf.begin() + static_cast<long>(made));
        run.status = st;
        if (st != QX_OK) break;
        if (run.out.size() > kOutputCap) {
            run.capped = true;
            break;
        }
        if (used == 0 && made == 0 && pos == size) {
            if (++idle > 64) break;  // waiting for input that never comes
        } else {
            idle = 0;
        }
    }
    uint64_t inTotal = (static_cast<uint64_t>(strm.inTotalHi) << 32) | strm.inTotalLo;
    uint64_t outTotal = (static_cast<uint64_t>(strm.outTotalHi) << 32) | strm.outTotalLo;
    if (inTotal != pos || outTotal != run.out.size()) std::abort();
    if (run.status < 0 && run.status != QX_SEQUENCE_ERROR) {
        // A failed stream stays failed and leaves the buffers alone.
        char probe = 0;
        strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data));
        strm.inAvail = static_cast<unsigned>(size);
        strm.outPtr = &probe;
        strm.outAvail = 1;
        if (QX9_qxDecompress(&strm) != run.status || strm.inAvail != size || strm.outAvail != 1) std::abort();
    }
    run.consumed = pos;
    QX9_qxDecompressEnd(&strm);
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const uint8_t inSeed = data[0], outSeed = data[1];
    data += 2;
    size -= 2;
    Run fast = decode(data, size, 0, false, inSeed, outSeed);
    Run low = decode(data, size, 1, false, static_cast<uint8_t>(inSeed + 1), outSeed);
    Run ref = decode(data, size, 0, true, inSeed, static_cast<uint8_t>(outSeed + 1));
    std::vector<Run> others;
    const qx::VectorPath usual = qx::vectorPath();
    for (qx::VectorPath path : {qx::VectorPath::Plain, qx::VectorPath::Sse2, qx::VectorPath::Avx2}) {
        if (path == usual || !qx::forceVectorPath(path)) continue;
        others.push_back(decode(data, size, 0, false, inSeed, static_cast<uint8_t>(outSeed + 2)));
        qx::resetVectorPath();
    }
    others.push_back(std::move(low));
    others.push_back(std::move(ref));
    for (const Run *other = others.data(); other != others.data() + others.size(); ++other) {
        size_t common = fast.out.size() < other->out.size() ? fast.out.size() : other->out.size();
        if (common > 0 && std::memcmp(fast.out.data(), other->out.data(), common) != 0) std::abort();
        if (fast.capped || other->capped) continue;
        if (fast.status != other->status || fast.out.size() != other->out.size()) std::abort();
        // Bytes are taken only as fields need them, so where decoding
        // stopped does not depend on the chunking or the mode.
        if (fast.consumed != other->consumed) std::abort();
    }
    return 0;
}
