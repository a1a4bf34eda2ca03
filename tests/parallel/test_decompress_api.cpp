// The parallel decoder's calls as a caller meets them: argument and record
// checks, the sequence after the end of a stream, concatenated streams read
// through GetUnused, sticky errors, the threads it starts, and its memory:
// all through the record's hooks, on the caller's thread, released at End,
// and as much for a small input as for a large one.
#include "compress_driver.h"
#include "parallel_driver.h"
#include "stream_builder.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <map>
#include <thread>

namespace {

using qxtest::Bytes;

// Each row breaks one argument and keeps the others valid, so the refusal can only come from that
// one: verbose 5 and -1, lowMemory 2 and -1, threads -1. A refused init must leave internal null,
// so the caller has nothing to end.
TEST(ParallelDecompressApi, InitRefusesBadArguments) {
    struct Bad {
        int verbose, lowMemory, threads;
    };
    for (const Bad &b : {Bad{5, 0, 1}, Bad{-1, 0, 1}, Bad{0, 2, 1}, Bad{0, -1, 1}, Bad{0, 0, -1}}) {
        SCOPED_TRACE(std::to_string(b.verbose) + " " + std::to_string(b.lowMemory) + " " + std::to_string(b.threads));
        QxStream s{};
        EXPECT_EQ(QX9_qxMtDecompressInit(&s, b.verbose, b.lowMemory, b.threads), QX_PARAM_ERROR);
        EXPECT_EQ(s.internal, nullptr);
    }
    EXPECT_EQ(QX9_qxMtDecompressInit(nullptr, 0, 0, 1), QX_PARAM_ERROR);
}

TEST(ParallelDecompressApi, InitTakesTheEdgesOfItsRanges) {
    struct Good {
        int verbose, lowMemory, threads;
    };
    for (const Good &g : {Good{4, 1, 1}, Good{0, 0, 0}, Good{4, 0, 3}}) {
        SCOPED_TRACE(std::to_string(g.verbose) + " " + std::to_string(g.lowMemory) + " " + std::to_string(g.threads));
        QxStream s{};
        ASSERT_EQ(QX9_qxMtDecompressInit(&s, g.verbose, g.lowMemory, g.threads), QX_OK);
        EXPECT_NE(s.internal, nullptr);
        EXPECT_EQ(QX9_qxMtDecompressEnd(&s), QX_OK);
    }
}

// Tells two kinds of refusal apart: QX_PARAM_ERROR for a wrong record, action or null argument,
// QX_SEQUENCE_ERROR for a valid question asked too early. The null arguments are passed at a point
// where valid ones give QX_SEQUENCE_ERROR, so the argument check has to come first.
TEST(ParallelDecompressApi, WorkCallsRefuseForeignRecordsAndActions) {
    QxStream single{};
    ASSERT_EQ(QX9_qxDecompressInit(&single, 0, 0), QX_OK);
    EXPECT_EQ(QX9_qxMtDecompress(&single, QX_ACTION_RUN), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressEnd(&single), QX_PARAM_ERROR);
    unsigned long long offset = 0;
    EXPECT_EQ(QX9_qxMtDecompressErrorOffset(&single, &offset), QX_PARAM_ERROR);
    QX9_qxDecompressEnd(&single);

    QxStream s{};
    ASSERT_EQ(QX9_qxMtDecompressInit(&s, 0, 0, 2), QX_OK);
    EXPECT_EQ(QX9_qxDecompress(&s), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompress(&s, QX_ACTION_FLUSH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompress(nullptr, QX_ACTION_RUN), QX_PARAM_ERROR);
    const char *unused = nullptr;
    unsigned count = 0;
    EXPECT_EQ(QX9_qxMtDecompressGetUnused(&s, &unused, &count), QX_SEQUENCE_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressGetUnused(&s, nullptr, &count), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressErrorOffset(&s, &offset), QX_SEQUENCE_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressErrorOffset(&s, nullptr), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressEnd(&s), QX_OK);
    // The same query gave QX_SEQUENCE_ERROR before End; now the record itself is refused.
    EXPECT_EQ(QX9_qxMtDecompressErrorOffset(&s, &offset), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompressEnd(&s), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtDecompress(&s, QX_ACTION_RUN), QX_PARAM_ERROR);
}

TEST(ParallelDecompressApi, AfterTheEndOfTheStreamOnlyGetUnusedAndEnd) {
    Bytes data = qxtest::compressBytes(qxtest::textBytes(250000), 1);
    const Bytes after = qxtest::toBytes("after the stream");
    data.insert(data.end(), after.begin(), after.end());
    QxStream s{};
    ASSERT_EQ(QX9_qxMtDecompressInit(&s, 0, 0, 3), QX_OK);
    std::vector<char> out(300000);
    s.inPtr = reinterpret_cast<char *>(data.data());
    s.inAvail = static_cast<unsigned>(data.size());
    s.outPtr = out.data();
    s.outAvail = static_cast<unsigned>(out.size());
    // RUN takes all the input and may return before the blocks are decoded;
    // FINISH, with nothing more to come, completes the stream.
    int rc = QX9_qxMtDecompress(&s, QX_ACTION_RUN);
    if (rc == QX_OK) {
        EXPECT_EQ(s.inAvail, 0u);
        rc = QX9_qxMtDecompress(&s, QX_ACTION_FINISH);
    }
    ASSERT_EQ(rc, QX_STREAM_COMPLETE);
    EXPECT_EQ(QX9_qxMtDecompress(&s, QX_ACTION_FINISH), QX_SEQUENCE_ERROR);
    EXPECT_EQ(QX9_qxMtDecompress(&s, QX_ACTION_RUN), QX_SEQUENCE_ERROR);
    const char *unused = nullptr;
    unsigned count = 0;
    ASSERT_EQ(QX9_qxMtDecompressGetUnused(&s, &unused, &count), QX_OK);
    // The decoder may have taken some of the trailing bytes along with the stream. What it hands
    // back comes first and the untaken input follows; how the 16 bytes are split between the two
    // is left open.
    EXPECT_EQ(std::string(unused, count) + std::string(s.inPtr, s.inAvail), "after the stream");
    EXPECT_EQ(QX9_qxMtDecompressEnd(&s), QX_OK);
}

TEST(ParallelDecompressApi, ErrorsStickAndLeaveTheBuffersAlone) {
    Bytes data = qxtest::compressBytes(qxtest::textBytes(250000), 1);
    // One flipped bit in the middle; the data keeps its full length, so the error cannot come from
    // missing input.
    data[data.size() / 2] ^= 0x20;
    QxStream s{};
    ASSERT_EQ(QX9_qxMtDecompressInit(&s, 0, 0, 2), QX_OK);
    std::vector<char> out(300000);
    s.inPtr = reinterpret_cast<char *>(data.data());
    s.inAvail = static_cast<unsigned>(data.size());
    int st = QX_OK;
    // QX_OK means neither end nor error, so the whole output buffer is offered again, over the
    // bytes already decoded; only the status matters here.
    while (st == QX_OK) {
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        st = QX9_qxMtDecompress(&s, QX_ACTION_FINISH);
    }
    EXPECT_EQ(st, QX_DATA_ERROR);
    // Repeats the call on the failed record with five bytes of room, so that it could write if it
    // tried. The status must stay the same, and neither the input fields nor outAvail may move.
    char *in = s.inPtr;
    const unsigned inAvail = s.inAvail;
    s.outPtr = out.data();
    s.outAvail = 5;
    EXPECT_EQ(QX9_qxMtDecompress(&s, QX_ACTION_FINISH), QX_DATA_ERROR);
    EXPECT_EQ(s.inPtr, in);
    EXPECT_EQ(s.inAvail, inAvail);
    EXPECT_EQ(s.outAvail, 5u);
    unsigned long long offset = 0;
    EXPECT_EQ(QX9_qxMtDecompressErrorOffset(&s, &offset), QX_OK);
    // Compared with the input count decodeAll reports for the same damaged bytes, not with
    // data.size() / 2: decoding need not fail at the very byte that was changed.
    EXPECT_EQ(offset, qxtest::decodeAll(data, 0).inTotal);
    QX9_qxMtDecompressEnd(&s);
}

// Streams one after the other, each on a fresh record that is first given
// the bytes the previous one took past its end, fed 4093 bytes at a time.
TEST(ParallelDecompressApi, ConcatenatedStreamsThroughGetUnused) {
    const Bytes a = qxtest::textBytes(450000, 1), b = qxtest::noiseBytes(120000, 2), c = qxtest::toBytes("c");
    Bytes data;
    for (auto [input, level] : {std::pair{a, 1}, {b, 9}, {c, 4}}) {
        const Bytes s = qxtest::compressBytes(input, level);
        data.insert(data.end(), s.begin(), s.end());
    }
    Bytes expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    expected.insert(expected.end(), c.begin(), c.end());
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        Bytes output;
        Bytes carry;  // handed back by the previous record
        size_t pos = 0;
        int streams = 0;
        int st = QX_OK;
        std::vector<char> out(65536);
        // A short stream can lie whole in `carry` after `data` is used up, so both have to be
        // empty before the loop may stop.
        while (pos < data.size() || !carry.empty()) {
            QxStream s{};
            ASSERT_EQ(QX9_qxMtDecompressInit(&s, 0, 0, threads), QX_OK);
            Bytes feed = carry;
            carry.clear();
            do {
                if (feed.empty() && pos < data.size()) {
                    const size_t n = std::min<size_t>(4093, data.size() - pos);
                    feed.assign(data.begin() + static_cast<long>(pos), data.begin() + static_cast<long>(pos + n));
                    pos += n;
                }
                s.inPtr = reinterpret_cast<char *>(feed.data());
                s.inAvail = static_cast<unsigned>(feed.size());
                s.outPtr = out.data();
                s.outAvail = static_cast<unsigned>(out.size());
                // FINISH says that no input follows what is in `feed`. It may be passed while
                // `feed` still holds the streams after this one, since the record stops at the end
                // of its own.
                st = QX9_qxMtDecompress(&s, pos == data.size() ? QX_ACTION_FINISH : QX_ACTION_RUN);
                output.insert(output.end(), out.data(), s.outPtr);
                // Drops what the call took and moves the rest to the front, which is why the input
                // fields are set again on each round.
                feed.erase(feed.begin(), feed.begin() + (s.inPtr - reinterpret_cast<char *>(feed.data())));
            } while (st == QX_OK);
            ASSERT_EQ(st, QX_STREAM_COMPLETE);
            const char *unused = nullptr;
            unsigned count = 0;
            ASSERT_EQ(QX9_qxMtDecompressGetUnused(&s, &unused, &count), QX_OK);
            // Bytes the decoder took come before those still in `feed`, so this order keeps the
            // data in sequence. They are copied before End, so nothing reads `unused` once the
            // record is closed.
            carry.assign(unused, unused + count);
            carry.insert(carry.end(), feed.begin(), feed.end());
            QX9_qxMtDecompressEnd(&s);
            ++streams;
        }
        EXPECT_EQ(streams, 3);
        EXPECT_TRUE(output == expected);
    }
}

#if defined(__linux__)
// Linux lists one entry per thread under /proc/self/task, named by its id; the test on the first
// character skips the `.` and `..` entries. A main thread with four workers counts as 5.
int threadsOfThisProcess() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (const dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Feeds `data` with RUN (so the record stays open), all output space
// given; the status of the last call.
int decodeWithRun(QxStream &s, Bytes &data, std::vector<char> &out) {
    s.inPtr = reinterpret_cast<char *>(data.data());
    s.inAvail = static_cast<unsigned>(data.size());
    s.outPtr = out.data();
    s.outAvail = static_cast<unsigned>(out.size());
    int rc = QX9_qxMtDecompress(&s, QX_ACTION_RUN);
    // RUN may hand the call back once it has taken everything, with blocks
    // still on the workers; FINISH then waits for them.
    if (rc == QX_OK && s.inAvail == 0) rc = QX9_qxMtDecompress(&s, QX_ACTION_FINISH);
    return rc;
}

// Workers start only once a second block is there to decode: never for a
// stream of one block, whatever the thread count.
TEST(ParallelDecompressApi, WorkersStartForSeveralBlocksOnlyAndEndJoinsThem) {
    // A first thread lets a sanitizer runtime start its own helper threads.
    std::thread([] {}).join();
    const int before = threadsOfThisProcess();
    // 90000 bytes fit the 99981 of a level 1 block; 560000 need six blocks.
    Bytes oneBlock = qxtest::compressBytes(qxtest::textBytes(90000, 3), 1);
    Bytes sixBlocks = qxtest::compressBytes(qxtest::textBytes(560000, 4), 1);
    std::vector<char> out(600000);
    struct Case {
        int threads;
        Bytes *data;
        int started;
    };
    // With one thread the caller does the work and none is started, even for six blocks; with
    // four, all four start beside the caller.
    for (const Case &c : {Case{1, &sixBlocks, 0}, Case{4, &oneBlock, 0}, Case{4, &sixBlocks, 4}}) {
        SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.data->size()) + " bytes");
        QxStream s{};
        ASSERT_EQ(QX9_qxMtDecompressInit(&s, 0, 0, c.threads), QX_OK);
        EXPECT_EQ(threadsOfThisProcess(), before);
        EXPECT_EQ(decodeWithRun(s, *c.data, out), QX_STREAM_COMPLETE);
        // Workers stay until End, even when the stream is complete.
        EXPECT_EQ(threadsOfThisProcess(), before + c.started);
        QX9_qxMtDecompressEnd(&s);
        // A joined thread can stay listed for a moment while the kernel
        // reaps it.
        for (int i = 0; i < 2000 && threadsOfThisProcess() != before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(threadsOfThisProcess(), before);
    }
}
#endif

// Hooks that keep the live and the peak bytes and the threads they ran on,
// and refuse either one request or every request from one on.
struct Meter {
    std::map<void *, size_t> live;
    size_t bytes = 0, peak = 0;
    long failAt = -1, requests = 0;
    bool failFromThereOn = false;
    bool otherThread = false;
    // The thread that creates the Meter counts as the caller, so a Meter has to be made on the
    // thread that drives the decoder.
    std::thread::id caller = std::this_thread::get_id();

    static void *alloc(void *context, int count, int size) {
        auto *m = static_cast<Meter *>(context);
        if (std::this_thread::get_id() != m->caller) m->otherThread = true;
        const long index = m->requests++;
        if (index == m->failAt || (m->failFromThereOn && m->failAt >= 0 && index > m->failAt)) return nullptr;
        const size_t n = static_cast<size_t>(count) * static_cast<size_t>(size);
        void *p = std::malloc(n);
        m->live[p] = n;
        m->bytes += n;
        m->peak = std::max(m->peak, m->bytes);
        return p;
    }
    static void release(void *context, void *p) {
        auto *m = static_cast<Meter *>(context);
        if (std::this_thread::get_id() != m->caller) m->otherThread = true;
        m->bytes -= m->live.at(p);
        m->live.erase(p);
        std::free(p);
    }
    void attach(QxStream &s) {
        s.allocFunc = Meter::alloc;
        s.freeFunc = Meter::release;
        s.allocContext = this;
    }
};

int decodeMetered(const Bytes &data, int threads, int lowMemory, Meter &m, Bytes *output = nullptr) {
    QxStream s{};
    m.attach(s);
    int st = QX9_qxMtDecompressInit(&s, 0, lowMemory, threads);
    if (st != QX_OK) return st;
    std::vector<char> out(1 << 20);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
    s.inAvail = static_cast<unsigned>(data.size());
    do {
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        st = QX9_qxMtDecompress(&s, QX_ACTION_FINISH);
        if (output != nullptr) output->insert(output->end(), out.data(), s.outPtr);
    } while (st == QX_OK);
    QX9_qxMtDecompressEnd(&s);
    return st;
}

// The single-threaded decoder's peak on the same stream.
size_t singleThreadedPeak(const Bytes &data, int lowMemory) {
    Meter m;
    QxStream s{};
    m.attach(s);
    EXPECT_EQ(QX9_qxDecompressInit(&s, 0, lowMemory), QX_OK);
    std::vector<char> out(1 << 20);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
    s.inAvail = static_cast<unsigned>(data.size());
    int st;
    do {
        s.outPtr = out.data();
        s.outAvail = static_cast<unsigned>(out.size());
        st = QX9_qxDecompress(&s);
    } while (st == QX_OK && s.inAvail > 0);
    EXPECT_EQ(st, QX_STREAM_COMPLETE);
    QX9_qxDecompressEnd(&s);
    return m.peak;
}

// Inputs of more blocks than there are slots: the memory stops growing
// with the input.
TEST(ParallelDecompressMemory, HooksOnlyOnTheCallersThreadAndTheSamePeakForAnyLargeInput) {
    const Bytes small = qxtest::compressBytes(qxtest::textBytes(3000000, 5), 1);
    const Bytes large = qxtest::compressBytes(qxtest::textBytes(6000000, 6), 1);
    for (int low : {0, 1}) {
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, lowMemory " + std::to_string(low));
            Meter a, b;
            EXPECT_EQ(decodeMetered(small, threads, low, a), QX_STREAM_COMPLETE);
            EXPECT_EQ(decodeMetered(large, threads, low, b), QX_STREAM_COMPLETE);
            EXPECT_EQ(a.bytes, 0u);
            EXPECT_EQ(b.bytes, 0u);
            EXPECT_FALSE(a.otherThread || b.otherThread);
            EXPECT_EQ(a.peak, b.peak);
            EXPECT_GT(a.peak, 0u);
        }
    }
    // More threads, more memory; low-memory mode, less.
    Meter one, four, fourLow;
    decodeMetered(small, 1, 0, one);
    decodeMetered(small, 4, 0, four);
    decodeMetered(small, 4, 1, fourLow);
    EXPECT_LT(one.peak, four.peak);
    EXPECT_LT(fourLow.peak, four.peak);
}

// A stream of one block costs the same at any thread count, and at most
// 2 kB more than the single-threaded decoder; with more blocks the memory
// stays within the bound the header states.
TEST(ParallelDecompressMemory, OneBlockCostsWhatItCostsOnOneThread) {
    struct Input {
        const char *name;
        Bytes stream;
        int level;
        int blocks;
    };
    const std::vector<Input> inputs = {
        {"five bytes at level 9", qxtest::compressBytes(qxtest::toBytes("small"), 9), 9, 1},
        {"90 kB at level 1", qxtest::compressBytes(qxtest::textBytes(90000, 7), 1), 1, 1},
        {"800 kB at level 9", qxtest::compressBytes(qxtest::textBytes(800000, 8), 9), 9, 1},
        {"six blocks at level 1", qxtest::compressBytes(qxtest::textBytes(560000, 9), 1), 1, 6},
    };
    for (const Input &in : inputs) {
        for (int low : {0, 1}) {
            Meter one;
            ASSERT_EQ(decodeMetered(in.stream, 1, low, one), QX_STREAM_COMPLETE);
            EXPECT_LE(one.peak, singleThreadedPeak(in.stream, low) + 2048) << in.name;
            for (int threads : {2, 15, 64, 1024, 5000}) {
                SCOPED_TRACE(std::string(in.name) + ", " + std::to_string(threads) + " threads, lowMemory " +
                             std::to_string(low));
                Meter m;
                ASSERT_EQ(decodeMetered(in.stream, threads, low, m), QX_STREAM_COMPLETE);
                if (in.blocks == 1) {
                    EXPECT_EQ(m.peak, one.peak);
                    EXPECT_EQ(m.requests, one.requests);
                } else {
                    // fast: 4C + N(5.25C + 90 kB) + (N + 2) 1.125C, low: 2.5C + N(3.5C + 90 kB) + ...,
                    // N = 2 min(T, 1024) + 2, plus 100 kB and 300 bytes a slot.
                    const double c = 100000.0 * in.level;
                    const double n = 2.0 * std::min(threads, 1024) + 2;
                    const double bound = (low ? 2.5 * c + n * (3.5 * c + 90000) : 4 * c + n * (5.25 * c + 90000)) +
                                         (n + 2) * 1.125 * c + 100000 + 300 * n;
                    EXPECT_LE(static_cast<double>(m.peak), bound);
                    EXPECT_GT(m.peak, one.peak);
                }
            }
        }
    }
}

// Until there is parallel work the engine takes input as the
// single-threaded decoder does: a stream of one block, at any thread
// count, leaves what follows it to the caller.
TEST(ParallelDecompressApi, OneBlockStreamTakesNothingBeyondItsEnd) {
    const Bytes first = qxtest::compressBytes(qxtest::textBytes(50000, 11), 1);
    const Bytes second = qxtest::compressBytes(qxtest::textBytes(300000, 12), 1);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    for (int threads : {1, 2, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        qxtest::ParallelOptions o;
        o.threads = threads;
        const qxtest::ParallelResult r = qxtest::decodeParallel(both, o);
        EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
        EXPECT_EQ(r.inTotal, first.size());
        EXPECT_TRUE(r.unused.empty());
    }
}

// A refused request either fails the stream with QX_MEM_ERROR, when it is
// one the caller's thread needs to decode at all (the record and the
// single-threaded decoder, which is what a run on one thread asks for), or is done without: fewer slots, down to none, and the
// same bytes.  Refused one at a time and from one request on.
TEST(ParallelDecompressMemory, RefusedRequestsLeaveFewerSlotsOrFailOnlyWhereOneThreadWould) {
    const Bytes text = qxtest::textBytes(560000, 5);
    const Bytes data = qxtest::compressBytes(text, 1);
    Meter single;
    ASSERT_EQ(decodeMetered(data, 1, 0, single), QX_STREAM_COMPLETE);
    for (int threads : {2, 4}) {
        Meter count;
        ASSERT_EQ(decodeMetered(data, threads, 0, count), QX_STREAM_COMPLETE);
        ASSERT_GT(count.requests, single.requests);
        for (bool fromThereOn : {false, true}) {
            for (long failAt = 0; failAt < count.requests; ++failAt) {
                SCOPED_TRACE(std::to_string(threads) + " threads, request " + std::to_string(failAt) +
                             (fromThereOn ? " and later refused" : " refused"));
                Meter m;
                m.failAt = failAt;
                m.failFromThereOn = fromThereOn;
                Bytes out;
                const int st = decodeMetered(data, threads, 0, m, &out);
                if (failAt < single.requests) {
                    EXPECT_EQ(st, QX_MEM_ERROR);
                } else {
                    EXPECT_EQ(st, QX_STREAM_COMPLETE);
                    EXPECT_TRUE(out == text);
                }
                EXPECT_EQ(m.bytes, 0u);
                EXPECT_TRUE(m.live.empty());
            }
        }
    }
}

}  // namespace
