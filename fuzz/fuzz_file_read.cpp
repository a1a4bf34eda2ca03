// fuzz_file_read.cpp - libFuzzer target for the FILE* read layer
// (QX9_qxReadOpen, QX9_qxRead, QX9_qxReadGetUnused, QX9_qxReadClose).
//
// Input: two control bytes, then the bytes of a "file", read through
// fmemopen.  Byte 0 picks the memory mode (bit 0) and, with byte 1, seeds
// the lengths asked of each QX9_qxRead (0 and 1 included).  The file is
// read the way a tool reads a file of concatenated streams: after
// QX_STREAM_COMPLETE the bytes read past the stream (QX9_qxReadGetUnused)
// are copied and handed to a new read handle, until the file is used up or
// a read fails.  The hard cases are the 5000-byte buffer edges: a stream
// ending inside a buffer, the next starting in leftovers, a file ending
// inside a stream.
//
// The result is checked against the streaming decompressor fed the same
// bytes from memory, stream after stream: same bytes, same verdict (the
// streaming side's "waiting for input" at the end of the bytes is the
// read layer's QX_UNEXPECTED_EOF), except that a failing read returns 0 and
// so drops what it had decoded before the fault.  Every read returns at most the length
// asked, 0 on error, and leaves the reported status in the handle.
#include "qxpack.h"
#include "fuzz_chunker.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hostile streams can expand enormously; stop past this much output.
constexpr size_t kOutputCap = 1u << 22;
// One stream per 14 bytes at the most; this bounds the reopen loop.
constexpr int kStreamCap = 1 << 16;

struct Result {
    int status = QX_OK;
    std::vector<uint8_t> out;
    bool capped = false;
    size_t lastLength = 0;  // length asked of the last read
};

// Stream after stream through QX9_qxDecompress, all input in one piece.
Result decodeInMemory(const uint8_t *data, size_t size, int lowMemory) {
    Result r;
    size_t pos = 0;
    std::vector<char> buf(1 << 16);
    for (int streams = 0; streams < kStreamCap; ++streams) {
        QxStream strm{};
        if (QX9_qxDecompressInit(&strm, 0, lowMemory) != QX_OK) std::abort();
        strm.inPtr = reinterpret_cast<char *>(const_cast<uint8_t *>(data + pos));
        strm.inAvail = static_cast<unsigned>(size - pos);
        int st;
        do {
            const unsigned inBefore = strm.inAvail;
            strm.outPtr = buf.data();
            strm.outAvail = static_cast<unsigned>(buf.size());
            st = QX9_qxDecompress(&strm);
            r.out.insert(r.out.end(), buf.data(), strm.outPtr);
            if (r.out.size() > kOutputCap) r.capped = true;
            // With input and room left, QX_OK means nothing: it must not happen.
            if (st == QX_OK && strm.inAvail > 0 && strm.outAvail > 0) std::abort();
            if (st == QX_OK && strm.inAvail == inBefore && strm.outAvail == buf.size() && inBefore > 0) std::abort();
        } while (st == QX_OK && !r.capped && (strm.inAvail > 0 || strm.outAvail == 0));
        pos = size - strm.inAvail;
        QX9_qxDecompressEnd(&strm);
        if (r.capped) return r;
        if (st == QX_OK) st = QX_UNEXPECTED_EOF;  // the bytes ended inside a stream
        r.status = st;
        if (st != QX_STREAM_COMPLETE || pos == size) return r;
    }
    return r;
}

Result readThroughFile(FILE *f, int lowMemory, Chunker &lengths) {
    Result r;
    std::vector<uint8_t> leftover;
    std::vector<uint8_t> buf(8192);
    for (int streams = 0; streams < kStreamCap; ++streams) {
        int st = QX_OK;
        QxFile *h = QX9_qxReadOpen(&st, f, 0, lowMemory, leftover.empty() ? nullptr : leftover.data(),
                                   static_cast<int>(leftover.size()));
        if (h == nullptr || st != QX_OK) std::abort();
        do {
            const unsigned draw = lengths.draw();
            const int length = static_cast<int>((draw & 1) ? lengths.next() : lengths.next() * 2);
            const int got = QX9_qxRead(&st, h, buf.data(), length);
            r.lastLength = static_cast<size_t>(length);
            if (got < 0 || got > length || (st != QX_OK && st != QX_STREAM_COMPLETE && got != 0)) std::abort();
            if (st == QX_OK && got != length) std::abort();
            r.out.insert(r.out.end(), buf.data(), buf.data() + got);
            if (r.out.size() > kOutputCap) r.capped = true;
        } while (st == QX_OK && !r.capped);
        r.status = st;
        if (st == QX_STREAM_COMPLETE) {
            void *unused = nullptr;
            int unusedCount = -1;
            int gst = QX_OK;
            QX9_qxReadGetUnused(&gst, h, &unused, &unusedCount);
            if (gst != QX_OK || unusedCount < 0 || unusedCount > 5000 || (unusedCount > 0 && unused == nullptr)) {
                std::abort();
            }
            const uint8_t *u = static_cast<const uint8_t *>(unused);
            leftover.assign(u, u + unusedCount);  // valid only until the handle is closed
        }
        int cst = QX_PARAM_ERROR;
        QX9_qxReadClose(&cst, h);
        if (cst != QX_OK) std::abort();
        if (st != QX_STREAM_COMPLETE || r.capped) return r;
        if (leftover.empty()) {
            const int c = std::fgetc(f);
            if (c == EOF) return r;
            std::ungetc(c, f);
        }
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    const int lowMemory = data[0] & 1;
    Chunker lengths{(data[0] >> 1) * 2654435761u + data[1] * 40503u + 1u};
    data += 2;
    size -= 2;

    std::vector<uint8_t> file(data, data + size);
    FILE *f = fmemopen(file.data(), file.size(), "rb");
    if (f == nullptr) return 0;
    const Result viaFile = readThroughFile(f, lowMemory, lengths);
    std::fclose(f);
    const Result inMemory = decodeInMemory(data, size, lowMemory);

    const size_t common = viaFile.out.size() < inMemory.out.size() ? viaFile.out.size() : inMemory.out.size();
    if (common > 0 && std::memcmp(viaFile.out.data(), inMemory.out.data(), common) != 0) std::abort();
    if (viaFile.capped || inMemory.capped) return 0;
    if (viaFile.status != inMemory.status || viaFile.out.size() > inMemory.out.size()) std::abort();
    // A failing read returns 0 even for the bytes it had already placed in
    // the caller's buffer: only those may be missing.
    const size_t missing = inMemory.out.size() - viaFile.out.size();
    if (missing > (viaFile.status == QX_STREAM_COMPLETE ? 0 : viaFile.lastLength)) std::abort();
    return 0;
}
