// Counting allocation hooks and the peak-memory measurement of one
// compression and two decompression streams.
//
// The hooks keep every live block with its size, so a release of an unknown
// pointer, a request whose `size` argument is not 1, a request made after
// compression init, or a block still held after the end call all show up in
// the report instead of being folded into a single number.  The streams are
// driven with small buffers (64 KiB of input per compression call, 4 KiB of
// input per decompression call) to run the resumable paths a real caller
// uses.
#include "bench_memory.h"

#include "qxpack.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <utility>

namespace qxbench {
namespace {

// Serves both as the level given to compression init and as the factor in the expected array
// sizes, so the two cannot drift apart.
constexpr int BLOCK_SIZE = 9;

// The books for one stream. `current` is the sum of the sizes in `live` and falls on release,
// while `peak` and `requests` only grow. Nothing is locked, so the hooks must run on one thread at
// a time.
struct Counter {
    long long current = 0;
    long long peak = 0;
    std::vector<std::pair<void *, long long>> live;
    std::vector<long long> requests;
    int unknownFrees = 0;
    int oddSizeArgs = 0;
};

void *countingAlloc(void *context, int count, int size) {
    auto *c = static_cast<Counter *>(context);
    // Counted before the size check, so an odd request shows up even when it is refused.
    if (size != 1) c->oddSizeArgs++;
    // Widening `count` first keeps the product from overflowing int.
    long long bytes = static_cast<long long>(count) * size;
    if (bytes <= 0) return nullptr;
    void *p = std::malloc(static_cast<std::size_t>(bytes));
    // Refused and failed requests return before the bookkeeping, so `requests` and `live` hold
    // only blocks that were really handed out.
    if (p == nullptr) return nullptr;
    c->requests.push_back(bytes);
    c->live.emplace_back(p, bytes);
    c->current += bytes;
    c->peak = std::max(c->peak, c->current);
    return p;
}

void countingFree(void *context, void *pointer) {
    auto *c = static_cast<Counter *>(context);
    if (pointer == nullptr) return;
    auto it = std::find_if(c->live.begin(), c->live.end(),
                           [pointer](const auto &e) { return e.first == pointer; });
    if (it == c->live.end()) {
        c->unknownFrees++;
        return; // not ours: do not hand it to free()
    }
    // The size has to be read before the erase, which invalidates `it`.
    c->current -= it->second;
    c->live.erase(it);
    std::free(pointer);
}

// Clearing must come first, or it would wipe the hooks. The stream keeps the address of `c`, so
// the counter has to stay in place until the end call has released its blocks.
void attach(QxStream &s, Counter &c) {
    std::memset(&s, 0, sizeof s);
    s.allocFunc = countingAlloc;
    s.freeFunc = countingFree;
    s.allocContext = &c;
}

// Compares what the hooks saw with "the arrays plus one record".
void judge(MemoryReport &r, const Counter &c, bool expectAllAtInit) {
    r.peak = c.peak;
    r.requests = c.requests;
    long long arraySum = std::accumulate(r.arrays.begin(), r.arrays.end(), 0LL);
    // For compression the arrays add up to 7,462,284 bytes, so a peak of 7,463,284 would give a
    // record of 1,000. The result can be negative if the arrays were never all held at once.
    r.record = r.peak - arraySum;

    // Works on a copy and removes one entry per expected array, so two arrays of equal size would
    // need two requests.
    std::vector<long long> rest = c.requests;
    for (long long a : r.arrays) {
        auto it = std::find(rest.begin(), rest.end(), a);
        if (it == rest.end()) {
            r.detail += " no request of " + std::to_string(a) + " bytes;";
            continue;
        }
        rest.erase(it);
    }
    // One leftover request equal to `record` means the peak is the sum of all requests, that is,
    // every block was held at the same moment. An array released early and replaced later would
    // break the equality.
    if (rest.size() != 1)
        r.detail += " " + std::to_string(rest.size()) +
                    " requests besides the arrays (expected 1, the record);";
    else if (rest[0] != r.record)
        r.detail += " the other request is " + std::to_string(rest[0]) +
                    " bytes but peak minus arrays is " +
                    std::to_string(r.record) + ";";
    if (expectAllAtInit && r.requestsAtInit != c.requests.size())
        r.detail += " " + std::to_string(c.requests.size() - r.requestsAtInit) +
                    " requests after init;";
    // In decompression only the record is due at init, since the array sizes depend on the stream
    // header.
    if (!expectAllAtInit && r.requestsAtInit != 1)
        r.detail += " init made " + std::to_string(r.requestsAtInit) +
                    " requests (expected 1, the record);";
    if (c.current != 0 || !c.live.empty())
        r.detail += " " + std::to_string(c.current) + " bytes still held after end;";
    if (c.unknownFrees != 0)
        r.detail += " " + std::to_string(c.unknownFrees) + " releases of unknown pointers;";
    if (c.oddSizeArgs != 0)
        r.detail += " " + std::to_string(c.oddSizeArgs) + " requests with size != 1;";
    // `detail` doubles as the verdict: each failed check appends to it, and an error stored by the
    // caller beforehand also rules out a match.
    r.matches = r.ran && r.detail.empty();
}

MemoryReport measureCompression(const Bytes &data, Bytes &compressed) {
    MemoryReport r;
    r.what = "compression";
    r.arrays = {400000LL * BLOCK_SIZE, 400000LL * BLOCK_SIZE + 136, 262148};
    Counter c;
    QxStream s;
    attach(s, c);
    int st = QX9_qxCompressInit(&s, BLOCK_SIZE, 0, 0);
    if (st != QX_OK) {
        r.detail = " init returned " + std::to_string(st) + ";";
        judge(r, c, true);
        return r;
    }
    // Must be taken before the first compress call, because `judge` uses it to tell init requests
    // from later ones.
    r.requestsAtInit = c.requests.size();

    std::vector<char> outBuf(1 << 16);
    // Appends the filled part of `outBuf` to `compressed`, then offers the whole buffer again.
    // With 536 bytes still free, 65,000 are appended.
    auto drain = [&] {
        compressed.insert(compressed.end(), outBuf.data(),
                          outBuf.data() + (outBuf.size() - s.outAvail));
        s.outPtr = outBuf.data();
        s.outAvail = static_cast<unsigned int>(outBuf.size());
    };
    compressed.clear();
    s.outPtr = outBuf.data();
    s.outAvail = static_cast<unsigned int>(outBuf.size());
    std::size_t pos = 0;
    bool ok = true;
    while (ok && pos < data.size()) {
        std::size_t chunk = std::min<std::size_t>(1 << 16, data.size() - pos);
        s.inPtr = const_cast<char *>(data.data() + pos);
        s.inAvail = static_cast<unsigned int>(chunk);
        st = QX9_qxCompress(&s, QX_ACTION_RUN);
        if (st != QX_RUN_ACCEPTED) {
            r.detail = " run call returned " + std::to_string(st) + ";";
            ok = false;
        }
        // A run call may leave input unread, so only the consumed part counts. If 536 of 65,536
        // bytes remain, `pos` moves by 65,000 and the next round offers the rest again.
        pos += chunk - s.inAvail;
        drain();
    }
    s.inAvail = 0;
    while (ok) {
        st = QX9_qxCompress(&s, QX_ACTION_FINISH);
        // Draining comes before the status test because the call that completes the stream can
        // also deliver its last bytes.
        drain();
        if (st == QX_STREAM_COMPLETE) break;
        if (st != QX_FINISH_PENDING) {
            r.detail = " finish call returned " + std::to_string(st) + ";";
            ok = false;
        }
    }
    // The end call is made after a failed run or finish too, so that blocks are released before
    // `judge` looks for leaks. Its own status is reported only if nothing failed earlier, which
    // keeps the first error.
    st = QX9_qxCompressEnd(&s);
    if (ok && st != QX_OK) {
        r.detail = " end returned " + std::to_string(st) + ";";
        ok = false;
    }
    r.ran = ok;
    judge(r, c, true);
    return r;
}

MemoryReport measureDecompression(const Bytes &compressed, const Bytes &data,
                                  int lowMemory) {
    MemoryReport r;
    r.what = lowMemory ? "decompression low-mem" : "decompression fast";
    if (lowMemory)
        r.arrays = {200000LL * BLOCK_SIZE, (100000LL * BLOCK_SIZE + 1) / 2};
    else
        r.arrays = {400000LL * BLOCK_SIZE};
    Counter c;
    QxStream s;
    attach(s, c);
    int st = QX9_qxDecompressInit(&s, 0, lowMemory);
    if (st != QX_OK) {
        r.detail = " init returned " + std::to_string(st) + ";";
        judge(r, c, false);
        return r;
    }
    r.requestsAtInit = c.requests.size();

    Bytes result;
    std::vector<char> outBuf(1 << 16);
    std::size_t pos = 0;
    bool ok = true;
    while (true) {
        // Refills only once the previous piece is used up, since replacing `inPtr` earlier would
        // drop unread bytes. After the last piece the calls go on with no input, so that pending
        // output can still come out.
        if (s.inAvail == 0 && pos < compressed.size()) {
            std::size_t chunk = std::min<std::size_t>(4096, compressed.size() - pos);
            s.inPtr = const_cast<char *>(compressed.data() + pos);
            s.inAvail = static_cast<unsigned int>(chunk);
            pos += chunk;
        }
        s.outPtr = outBuf.data();
        s.outAvail = static_cast<unsigned int>(outBuf.size());
        st = QX9_qxDecompress(&s);
        std::size_t produced = outBuf.size() - s.outAvail;
        result.insert(result.end(), outBuf.data(), outBuf.data() + produced);
        if (st == QX_STREAM_COMPLETE) break;
        if (st != QX_OK) {
            r.detail = " decompress call returned " + std::to_string(st) + ";";
            ok = false;
            break;
        }
        // No input left and nothing produced means no further progress is possible. Without this
        // exit a truncated stream would loop forever; while output still arrives, the loop
        // continues.
        if (s.inAvail == 0 && pos == compressed.size() && produced == 0) {
            r.detail = " the stream did not complete;";
            ok = false;
            break;
        }
    }
    st = QX9_qxDecompressEnd(&s);
    if (ok && st != QX_OK) {
        r.detail = " end returned " + std::to_string(st) + ";";
        ok = false;
    }
    r.roundTrip = ok && result == data;
    if (ok && !r.roundTrip) {
        r.detail = " output differs from the input;";
        ok = false;
    }
    // A round-trip mismatch clears `ran` as well, which is what turns the program's exit status
    // into a failure.
    r.ran = ok;
    judge(r, c, false);
    return r;
}

std::string withCommas(long long v) {
    const std::string digits = std::to_string(v < 0 ? -v : v);
    std::string out = v < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); i++) {
        // A comma goes in wherever a multiple of three digits remains: 3600136 has six left at i =
        // 1 and three at i = 4, giving 3,600,136.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

} // namespace

std::vector<MemoryReport> measureStreamMemory(const Bytes &data) {
    Bytes compressed;
    std::vector<MemoryReport> reports;
    reports.push_back(measureCompression(data, compressed));
    // Both decompressions read the stream the compression produced, so after a failure there is
    // only one report.
    if (reports[0].ran) {
        reports.push_back(measureDecompression(compressed, data, 0));
        reports.push_back(measureDecompression(compressed, data, 1));
    }
    return reports;
}

void printMemoryReports(const std::vector<MemoryReport> &reports) {
    for (const MemoryReport &r : reports) {
        std::string parts;
        long long sum = 0;
        for (long long a : r.arrays) {
            parts += (parts.empty() ? "" : " + ") + withCommas(a);
            sum += a;
        }
        std::printf("  %-22s peak %11s bytes = arrays %s", r.what.c_str(),
                    withCommas(r.peak).c_str(), withCommas(sum).c_str());
        if (r.arrays.size() > 1) std::printf(" (%s)", parts.c_str());
        std::printf(" + record %s\n", withCommas(r.record).c_str());
        std::printf("  %-22s %zu requests (%zu at init)%s\n", "",
                    r.requests.size(), r.requestsAtInit,
                    r.what == "compression" ? ""
                                            : (r.roundTrip ? ", round trip verified"
                                                           : ", ROUND TRIP FAILED"));
        if (r.matches)
            std::printf("  %-22s MATCH: arrays plus one record, nothing more\n", "");
        else
            std::printf("  %-22s MISMATCH:%s\n", "", r.detail.c_str());
    }
}

long processPeakRssKiB() {
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0) return -1;
    // Linux gives this in KiB. It is the high-water mark of the process so far, so it also covers
    // the codec runs made before the call.
    return u.ru_maxrss;
}

} // namespace qxbench
