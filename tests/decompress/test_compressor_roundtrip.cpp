// Everything the compressor writes comes back byte for byte: every level,
// fast and low-memory mode, on real files of this source tree, on the test
// program itself (a binary), random bytes and highly repetitive data, fed
// whole and in small pieces.
#include "dec_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<uint8_t>;

// A file that can't be opened yields an empty vector rather than an error, so callers have to
// judge by size. The whole file is read before the cut to limit.
Bytes readFile(const std::string &path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (b.size() > limit) b.resize(limit);
    return b;
}

// The sources of this tree (QX_SOURCE_DIR is the source root).
Bytes sourceText() {
    const char *dir = std::getenv("QX_SOURCE_DIR");
    // The fallback is relative to the working directory, so it finds the sources only when the
    // program runs three levels below the root.
    std::string root = dir ? std::string(dir) : "../../..";
    Bytes all;
    for (const char *f : {"/include/qxpack.h", "/src/decompress/decode_step.cpp", "/src/decompress/block_output.cpp",
                          "/src/decompress/decode_fast.cpp", "/src/decompress/decompress_internal.h",
                          "/src/core/crc.cpp", "/src/core/frame.cpp", "/CMakeLists.txt"}) {
        Bytes b = readFile(root + f, 1u << 20);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// One-shot compression through the streaming calls. The output buffer is set once and never
// refilled, so it must hold the whole stream: input plus 2% plus 1024 bytes, which makes 123424
// for the 120000 random bytes and 1024 for empty input.
Bytes compress(const Bytes &in, int level) {
    QxStream s{};
    EXPECT_EQ(QX9_qxCompressInit(&s, level, 0, 0), QX_OK);
    Bytes out(in.size() + in.size() / 50 + 1024);
    s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(in.data()));
    s.inAvail = static_cast<unsigned>(in.size());
    s.outPtr = reinterpret_cast<char *>(out.data());
    s.outAvail = static_cast<unsigned>(out.size());
    int st;
    // Repeats only while the finish is pending; an error status also leaves the loop and is then
    // reported by the check below.
    while ((st = QX9_qxCompress(&s, QX_ACTION_FINISH)) == QX_FINISH_PENDING) {
    }
    EXPECT_EQ(st, QX_STREAM_COMPLETE);
    // outAvail now counts the unused tail, so the difference is the stream length.
    out.resize(out.size() - s.outAvail);
    QX9_qxCompressEnd(&s);
    return out;
}

struct Input {
    std::string name;
    Bytes data;
};

// SmallPiecesBothModes picks entries 0, 1 and 3 by position, so the order here matters; add new
// inputs at the end.
std::vector<Input> inputs() {
    std::vector<Input> v;
    Bytes text = sourceText();
    if (text.size() < 20000) {
        ADD_FAILURE() << "source files not found (QX_SOURCE_DIR unset?)";
        // The test has already failed here; the filler only keeps the list complete and stops the
        // loop below from spinning on an empty text.
        text.assign(20000, 'x');
    }
    Bytes bigText;
    while (bigText.size() < 230000) bigText.insert(bigText.end(), text.begin(), text.end());
    bigText.resize(230000);  // three blocks at level 1
    v.push_back({"source text", bigText});
    v.push_back({"test binary", readFile("/proc/self/exe", 150000)});
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(42);
    Bytes random(120000);
    for (auto &b : random) b = static_cast<uint8_t>(rng());
    v.push_back({"random", random});
    Bytes ab;
    for (int i = 0; i < 1000; ++i) ab.insert(ab.end(), {'a', 'b'});
    v.push_back({"ab x 1000", ab});
    Bytes abc;
    while (abc.size() < 150000) abc.insert(abc.end(), {'a', 'b', 'c', 'd', 'e'});
    v.push_back({"abcde repeated", abc});
    v.push_back({"one value", Bytes(200000, 0x7F)});
    v.push_back({"empty", {}});
    v.push_back({"one byte", {0}});
    return v;
}

TEST(DecCompressorRoundTrip, EveryLevelBothModes) {
    const auto ins = inputs();
    for (int level = 1; level <= 9; ++level) {
        for (const auto &in : ins) {
            Bytes packed = compress(in.data, level);
            for (int low : {0, 1}) {
                SCOPED_TRACE(in.name + " level " + std::to_string(level) + " low=" + std::to_string(low));
                auto r = qxtest::decodeAll(packed, low);
                EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
                EXPECT_TRUE(r.output == in.data);
                // Matching output alone would not show compressed bytes left unread at the end.
                EXPECT_EQ(r.consumed, packed.size());
                EXPECT_EQ(r.outTotal, in.data.size());
            }
        }
    }
}

TEST(DecCompressorRoundTrip, SmallPiecesBothModes) {
    const auto ins = inputs();
    for (size_t i : {0u, 1u, 3u}) {
        // Level 1 splits the 230000-byte source text into several blocks, so small pieces also
        // cross block boundaries; the other two inputs use level 9.
        Bytes packed = compress(ins[i].data, i == 0 ? 1 : 9);
        for (int low : {0, 1}) {
            SCOPED_TRACE(ins[i].name + " low=" + std::to_string(low));
            // Input pieces run from 0 to 18 bytes and output pieces from 0 to 4000. Sizes of zero
            // are included on purpose: c = 19 offers no input, while c = 130 gives 4030 % 4001 =
            // 29 bytes of output space.
            auto r = qxtest::decodeChunked(
                packed, low, [](int c) { return static_cast<unsigned>(c % 19); },
                [](int c) { return static_cast<unsigned>((c * 31) % 4001); });
            EXPECT_EQ(r.status, QX_STREAM_COMPLETE);
            EXPECT_TRUE(r.output == ins[i].data);
            EXPECT_EQ(r.consumed, packed.size());
        }
    }
}

}  // namespace
