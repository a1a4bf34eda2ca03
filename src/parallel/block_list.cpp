// block_list.cpp - QX9_qxMtListBlocks: the blocks of every stream in a
// buffer, for splitting one compressed file into independent parts.
//
// The spans come from decoding: each stream in turn goes through the
// parallel decoder with its output thrown away, and every block it
// delivers (so every block that chained and matched its CRC) is recorded
// with its bits.  A verdict on damaged data is therefore exactly the
// single-threaded decoder's.  After the first stream, bytes that do not
// start a stream (the decoder says QX_DATA_ERROR_MAGIC, or fewer than four
// bytes are left) are trailing data and end the list, as in the tool.
#include "parallel/decompress_engine.h"

#include <cstdlib>

namespace qx::mt {
namespace {

constexpr unsigned kScratchBytes = 1u << 20;
constexpr uint64_t kFeedBytes = 1u << 30;

struct SpanList {
    QxBlockSpan *spans;
    uint64_t capacity;
    uint64_t count;
    uint64_t stream;
    uint64_t streamStartBit;
};

void recordSpan(void *context, const QxBlockSpan &span) {
    auto *list = static_cast<SpanList *>(context);
    if (list->count < list->capacity) {
        QxBlockSpan &s = list->spans[list->count];
        s = span;
        s.startBit += list->streamStartBit;
        s.endBit += list->streamStartBit;
        s.stream = list->stream;
    }
    list->count += 1;
}

// Decodes the stream at data[0, length): its status, and after
// QX_STREAM_COMPLETE the bytes it spans in *streamBytes.
int32_t listStream(const char *data, uint64_t length, int32_t threads, SpanList &list, char *scratch,
                   uint64_t *streamBytes) {
    QxStream strm{};
    int32_t st = QX9_qxMtDecompressInit(&strm, 0, 0, threads);
    if (st != QX_OK) return st;
    Engine *e = stateOfKind<Engine>(&strm, StateKind::ParallelDecompress);
    e->sink = recordSpan;
    e->sinkContext = &list;
    uint64_t fed = 0;
    do {
        const uint64_t offer = length - fed < kFeedBytes ? length - fed : kFeedBytes;
        strm.inPtr = const_cast<char *>(data + fed);
        strm.inAvail = static_cast<unsigned>(offer);
        strm.outPtr = scratch;
        strm.outAvail = kScratchBytes;
        st = QX9_qxMtDecompress(&strm, fed + offer == length ? QX_ACTION_FINISH : QX_ACTION_RUN);
        fed += offer - strm.inAvail;
    } while (st == QX_OK);
    if (st == QX_STREAM_COMPLETE) {
        const char *unused = nullptr;
        unsigned unusedCount = 0;
        QX9_qxMtDecompressGetUnused(&strm, &unused, &unusedCount);
        *streamBytes = fed - unusedCount;
    }
    QX9_qxMtDecompressEnd(&strm);
    return st;
}

}  // namespace
}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtListBlocks(const char *data, unsigned long long length, int threads,
                                            QxBlockSpan *spans, unsigned long long capacity,
                                            unsigned long long *count, unsigned long long *streamCount) {
    if ((data == nullptr && length > 0) || (spans == nullptr && capacity > 0) || count == nullptr || threads < 0) {
        return QX_PARAM_ERROR;
    }
    char *scratch = static_cast<char *>(std::malloc(qx::mt::kScratchBytes));
    if (scratch == nullptr) return QX_MEM_ERROR;
    qx::mt::SpanList list{spans, capacity, 0, 0, 0};
    uint64_t pos = 0;
    int32_t st = QX_OK;
    while (pos < length || list.stream == 0) {
        const uint64_t left = length - pos;
        if (list.stream > 0 && left < 4) break;
        list.streamStartBit = pos * 8;
        uint64_t bytes = 0;
        st = qx::mt::listStream(data + pos, left, threads, list, scratch, &bytes);
        if (st == QX_STREAM_COMPLETE) {
            pos += bytes;
            list.stream += 1;
            st = QX_OK;
            continue;
        }
        if (st == QX_DATA_ERROR_MAGIC && list.stream > 0) st = QX_OK;
        break;
    }
    std::free(scratch);
    *count = list.count;
    if (streamCount != nullptr) *streamCount = list.stream;
    if (st != QX_OK) return st;
    return list.count > capacity ? QX_OUTBUFF_FULL : QX_OK;
}
