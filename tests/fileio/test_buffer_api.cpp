// Tests of the one-shot calls QX9_qxBuffToBuffCompress and
// QX9_qxBuffToBuffDecompress: round trips, exact and one-short
// destinations, truncated and trailing input, the empty-input table and
// argument checks.
#include "fileio_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

using fiotest::Bytes;

namespace {

// The name only labels failures through SCOPED_TRACE; the data is what gets packed and compared.
struct Payload {
    const char *name;
    Bytes data;
};

// None of these payloads may be empty: the exact-size tests compute the unsigned value exact - 1,
// which for 0 would wrap to the largest unsigned int and claim far more room than the buffer has.
// Empty input has its own table in EmptyInputTable.
std::vector<Payload> payloads() {
    return {
        {"one byte", Bytes{'x'}},
        {"text 50k", fiotest::textBytes(50000)},
        {"random 250k", fiotest::randomBytes(250000)},
        {"zeros 1M", Bytes(1000000, '\0')},
    };
}

// size works both ways: the caller sets it to the capacity of out before each call, and on success
// it comes back as the number of bytes written. The vector itself is never resized here, so size
// must not exceed out.size() on entry.
int decompress(Bytes &out, unsigned int &size, const Bytes &in, int lowMemory = 0) {
    return QX9_qxBuffToBuffDecompress(out.data(), &size, in.data(),
                                      static_cast<unsigned int>(in.size()), lowMemory, 0);
}

TEST(BufferApi, RoundTripsEveryBlockSizeAndBothDecoderModes) {
    for (const Payload &p : payloads()) {
        for (int blockSize : {1, 5, 9}) {
            SCOPED_TRACE(std::string(p.name) + " blockSize " + std::to_string(blockSize));
            Bytes packed = fiotest::compressOneShot(p.data, blockSize);
            // 14 bytes is the length of the stream that empty input gives, as EmptyInputTable
            // checks, so no payload may pack to less. The check also keeps the header reads below
            // inside the vector.
            ASSERT_GE(packed.size(), 14u);
            EXPECT_EQ(0, std::memcmp(packed.data(), "QXh", 3));
            // The fourth header byte is the block size as an ASCII digit, so block size 5 must
            // give '5'.
            EXPECT_EQ('0' + blockSize, packed[3]);
            for (int lowMemory : {0, 1}) {
                // Ten bytes of slack make the reported size differ from the capacity: the
                // 50000-byte text gets 50010 and must come back as 50000. The non-zero filler
                // makes bytes that were never written show up in the all-zero payload, where a
                // zeroed buffer would hide them.
                Bytes back(p.data.size() + 10, '\x55');
                unsigned int size = static_cast<unsigned int>(back.size());
                ASSERT_EQ(QX_OK, decompress(back, size, packed, lowMemory));
                ASSERT_EQ(p.data.size(), size);
                back.resize(size);
                EXPECT_TRUE(back == p.data);
            }
        }
    }
}

TEST(BufferApi, CompressIntoExactSizeSucceedsAndOneByteLessIsFull) {
    for (const Payload &p : payloads()) {
        SCOPED_TRACE(p.name);
        // The first pass goes into a roomy buffer to learn the exact packed length. Its default
        // block size of 9 has to match the 9 passed explicitly below, or the exact length would
        // belong to a different stream.
        Bytes packed = fiotest::compressOneShot(p.data);
        const unsigned int exact = static_cast<unsigned int>(packed.size());

        Bytes out(exact);
        unsigned int size = exact;
        ASSERT_EQ(QX_OK, QX9_qxBuffToBuffCompress(out.data(), &size, p.data.data(),
                                                  static_cast<unsigned int>(p.data.size()), 9,
                                                  0, 0));
        EXPECT_EQ(exact, size);
        // Compression has to be repeatable: the same data and settings give the same bytes
        // whatever the capacity of the destination.
        EXPECT_TRUE(out == packed);

        // The buffer still holds exact bytes; only the claimed capacity shrinks. After the failure
        // size must still be that capacity, not a count of the bytes written so far.
        size = exact - 1;
        EXPECT_EQ(QX_OUTBUFF_FULL,
                  QX9_qxBuffToBuffCompress(out.data(), &size, p.data.data(),
                                           static_cast<unsigned int>(p.data.size()), 9, 0, 0));
        EXPECT_EQ(exact - 1, size);
    }
}

TEST(BufferApi, DecompressIntoExactSizeSucceedsAndOneByteLessIsFull) {
    for (const Payload &p : payloads()) {
        SCOPED_TRACE(p.name);
        Bytes packed = fiotest::compressOneShot(p.data, 1);
        const unsigned int exact = static_cast<unsigned int>(p.data.size());
        for (int lowMemory : {0, 1}) {
            Bytes out(exact);
            unsigned int size = exact;
            ASSERT_EQ(QX_OK, decompress(out, size, packed, lowMemory));
            EXPECT_EQ(exact, size);
            EXPECT_TRUE(out == p.data);

            // For the one-byte payload this is a capacity of 0, which must also be reported as
            // full. size is set again because the call above used it for its result.
            size = exact - 1;
            EXPECT_EQ(QX_OUTBUFF_FULL, decompress(out, size, packed, lowMemory));
            EXPECT_EQ(exact - 1, size);
        }
    }
}

// Every prefix of a small stream, and a spread of prefixes of a multi-block
// stream: with room left in the destination the input ran out first; with
// the destination already full the call reports that instead.
TEST(BufferApi, TruncatedInputIsUnexpectedEofOrOutbuffFull) {
    struct Case {
        const char *name;
        Bytes data;
        int blockSize;
        size_t step;
    };
    const Case cases[] = {
        {"small text", fiotest::textBytes(3000), 9, 1},
        {"three blocks", fiotest::textBytes(250000, 3), 1, 997},
    };
    for (const Case &c : cases) {
        Bytes packed = fiotest::compressOneShot(c.data, c.blockSize);
        // The bound leaves out packed.size(), so the whole stream is never tried and each cut
        // really lacks at least one byte. A step of 1 visits every length from 0 up; a step of 997
        // visits 0, 997, 1994 and so on.
        for (size_t cut = 0; cut < packed.size(); cut += c.step) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            Bytes prefix(packed.begin(), packed.begin() + static_cast<long>(cut));

            // One byte more than the data needs, so the destination cannot fill up even when the
            // cut falls after all the data has been delivered. That keeps the expected result at
            // QX_UNEXPECTED_EOF for every cut.
            Bytes out(c.data.size() + 1);
            unsigned int size = static_cast<unsigned int>(out.size());
            // At cut 0 the prefix is empty and its data() may be null, which the library answers
            // with QX_PARAM_ERROR. Pointing at a real byte with length 0 keeps this a test of
            // truncation.
            char dummy = 0;
            int r = QX9_qxBuffToBuffDecompress(out.data(), &size, cut ? prefix.data() : &dummy,
                                               static_cast<unsigned int>(cut), 0, 0);
            ASSERT_EQ(QX_UNEXPECTED_EOF, r);
            EXPECT_EQ(c.data.size() + 1, size);

            // A capacity of 0 means the destination is full from the start, so "full" must win
            // over "input ran out" at each cut, even with no input at all. This second call also
            // switches to the low-memory decoder.
            size = 0;
            r = QX9_qxBuffToBuffDecompress(out.data(), &size, cut ? prefix.data() : &dummy,
                                           static_cast<unsigned int>(cut), 1, 0);
            ASSERT_EQ(QX_OUTBUFF_FULL, r);
            EXPECT_EQ(0u, size);
        }
    }
}

// The destination holds exactly the data, so the input cut inside the
// trailer runs out after the destination is full: the report is "full".
TEST(BufferApi, CutInsideTrailerWithExactDestinationIsOutbuffFull) {
    Bytes data = fiotest::textBytes(4000);
    Bytes packed = fiotest::compressOneShot(data);
    // With one more byte of room the same cut would give QX_UNEXPECTED_EOF, as the test above
    // shows; here the capacity equals the data size.
    Bytes prefix(packed.begin(), packed.end() - 3);
    Bytes out(data.size());
    unsigned int size = static_cast<unsigned int>(out.size());
    EXPECT_EQ(QX_OUTBUFF_FULL, decompress(out, size, prefix));
    EXPECT_TRUE(out == data);  // every byte was delivered
}

TEST(BufferApi, BytesAfterTheFirstStreamAreIgnored) {
    Bytes first = fiotest::textBytes(20000, 1);
    Bytes second = fiotest::textBytes(30000, 2);
    const Bytes packedFirst = fiotest::compressOneShot(first);
    // The tails are a second valid stream, short text and a long run of 0xff bytes, so both a
    // well-formed and a malformed continuation have to be left alone.
    const Bytes tails[] = {fiotest::compressOneShot(second), Bytes{'j', 'u', 'n', 'k'},
                           Bytes(7000, '\xff')};
    for (const Bytes &tail : tails) {
        Bytes input = fiotest::concat({packedFirst, tail});
        // There is room for both streams, so a decoder that went on into the second one would
        // succeed with 50000 bytes instead of stopping at 20000, and the size check would catch
        // it.
        Bytes out(first.size() + second.size() + 100);
        unsigned int size = static_cast<unsigned int>(out.size());
        ASSERT_EQ(QX_OK, decompress(out, size, input));
        ASSERT_EQ(first.size(), size);
        out.resize(size);
        EXPECT_TRUE(out == first);
    }
}

TEST(BufferApi, EmptyInputTable) {
    // Gives the calls a non-null source; the length passed with it is 0, so the byte is not part
    // of the input.
    const char in = 0;
    char out[64];
    struct Case {
        bool compress;
        unsigned int capacity;
        int expected;
        unsigned int sizeAfter;
    };
    // An empty stream takes 14 bytes, so 14 is just enough and 13 is full. Compressing into
    // capacity 0 is a case apart, with QX_SEQUENCE_ERROR rather than "full". When decompressing,
    // capacity 0 reports "full" before the missing input is noticed. In the failing rows sizeAfter
    // equals the capacity.
    const Case cases[] = {
        {true, 64, QX_OK, 14},
        {true, 14, QX_OK, 14},
        {true, 13, QX_OUTBUFF_FULL, 13},
        {true, 0, QX_SEQUENCE_ERROR, 0},
        {false, 0, QX_OUTBUFF_FULL, 0},
        {false, 10, QX_UNEXPECTED_EOF, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.compress ? "compress" : "decompress") + " capacity " +
                     std::to_string(c.capacity));
        unsigned int size = c.capacity;
        int r = c.compress ? QX9_qxBuffToBuffCompress(out, &size, &in, 0, 9, 0, 0)
                           : QX9_qxBuffToBuffDecompress(out, &size, &in, 0, 0, 0);
        EXPECT_EQ(c.expected, r);
        EXPECT_EQ(c.sizeAfter, size);
    }

    // A null source is an argument error even when it is empty.
    unsigned int nullSize = sizeof out;
    EXPECT_EQ(QX_PARAM_ERROR, QX9_qxBuffToBuffCompress(out, &nullSize, nullptr, 0, 9, 0, 0));
    EXPECT_EQ(QX_PARAM_ERROR, QX9_qxBuffToBuffDecompress(out, &nullSize, nullptr, 0, 0, 0));
    // Both calls above share nullSize, so this one check covers the two of them.
    EXPECT_EQ(sizeof out, nullSize);

    // The 14-byte empty stream decompresses to nothing.
    unsigned int packedSize = sizeof out;
    // packedSize goes in as the capacity of out and comes back as the stream length, which the
    // decompression below takes as its input length.
    ASSERT_EQ(QX_OK, QX9_qxBuffToBuffCompress(out, &packedSize, &in, 0, 9, 0, 0));
    char back[8];
    unsigned int size = sizeof back;
    EXPECT_EQ(QX_OK, QX9_qxBuffToBuffDecompress(back, &size, out, packedSize, 0, 0));
    EXPECT_EQ(0u, size);
}

TEST(BufferApi, ArgumentErrorsLeaveSizeAndDestinationAlone) {
    const Bytes data = fiotest::textBytes(1000);
    const Bytes packed = fiotest::compressOneShot(data);
    char out[2048];
    struct Case {
        const char *name;
        bool compress;
        bool nullOut, nullSize, nullIn;
        // The meaning depends on compress: for decompression a is lowMemory, b is verbose and c is
        // not passed.
        int a, b, c;  // blockSize, verbose, effort | lowMemory, verbose
    };
    // Each row breaks exactly one argument and keeps the others valid, so QX_PARAM_ERROR can only
    // come from the one named. The numbers sit just outside the accepted ranges, such as 0 and 10
    // for block sizes 1 to 9. A new row should keep to this.
    const Case cases[] = {
        {"null outBuf", true, true, false, false, 9, 0, 0},
        {"null outBufSize", true, false, true, false, 9, 0, 0},
        {"null inBuf", true, false, false, true, 9, 0, 0},
        {"blockSize 0", true, false, false, false, 0, 0, 0},
        {"blockSize 10", true, false, false, false, 10, 0, 0},
        {"blockSize -1", true, false, false, false, -1, 0, 0},
        {"verbose 5", true, false, false, false, 9, 5, 0},
        {"verbose -1", true, false, false, false, 9, -1, 0},
        {"effort 251", true, false, false, false, 9, 0, 251},
        {"effort -1", true, false, false, false, 9, 0, -1},
        {"d null outBuf", false, true, false, false, 0, 0, 0},
        {"d null outBufSize", false, false, true, false, 0, 0, 0},
        {"d null inBuf", false, false, false, true, 0, 0, 0},
        {"d lowMemory 2", false, false, false, false, 2, 0, 0},
        {"d lowMemory -1", false, false, false, false, -1, 0, 0},
        {"d verbose 5", false, false, false, false, 0, 5, 0},
        {"d verbose -1", false, false, false, false, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for every row, so a write made by one call cannot be mistaken for the work of a
        // later one.
        std::memset(out, 0x5a, sizeof out);
        unsigned int size = sizeof out;
        char *o = c.nullOut ? nullptr : out;
        unsigned int *s = c.nullSize ? nullptr : &size;
        int r;
        if (c.compress) {
            r = QX9_qxBuffToBuffCompress(o, s, c.nullIn ? nullptr : data.data(),
                                         static_cast<unsigned int>(data.size()), c.a, c.b, c.c);
        } else {
            r = QX9_qxBuffToBuffDecompress(o, s, c.nullIn ? nullptr : packed.data(),
                                           static_cast<unsigned int>(packed.size()), c.a, c.b);
        }
        EXPECT_EQ(QX_PARAM_ERROR, r);
        EXPECT_EQ(sizeof out, size);
        EXPECT_EQ(std::string(sizeof out, '\x5a'), std::string(out, sizeof out));
    }
}

// The last value inside each range is taken: block sizes 1 and 9, the
// work factors 0 (the default) and 250, verbosity 4, lowMemory 1.
TEST(BufferApi, TakesTheEdgesOfEveryArgumentRange) {
    const Bytes data = fiotest::textBytes(1000);
    struct Case {
        int blockSize, verbose, effort;
    };
    for (const Case &c : {Case{1, 0, 0}, Case{9, 4, 250}, Case{1, 4, 250}, Case{9, 0, 0}}) {
        SCOPED_TRACE(std::to_string(c.blockSize) + " " + std::to_string(c.verbose) + " " +
                     std::to_string(c.effort));
        Bytes packed(2048);
        unsigned int packedSize = static_cast<unsigned int>(packed.size());
        ASSERT_EQ(QX_OK, QX9_qxBuffToBuffCompress(packed.data(), &packedSize, data.data(),
                                                  static_cast<unsigned int>(data.size()),
                                                  c.blockSize, c.verbose, c.effort));
        for (int lowMemory : {0, 1}) {
            // Sized exactly to the data, so the comparison below covers the whole vector without a
            // resize.
            Bytes back(data.size());
            unsigned int size = static_cast<unsigned int>(back.size());
            ASSERT_EQ(QX_OK, QX9_qxBuffToBuffDecompress(back.data(), &size, packed.data(), packedSize,
                                                        lowMemory, c.verbose));
            EXPECT_EQ(data, back);
        }
    }
}

TEST(BufferApi, RefusesDataThatIsNotAGoodStream) {
    const Bytes data = fiotest::textBytes(5000);
    const Bytes packed = fiotest::compressOneShot(data);
    Bytes badCrc = packed;
    // Flipping a single bit guarantees that the stored value differs from the right one, while the
    // length and the rest of the stream stay intact.
    badCrc[11] ^= 0x01;  // inside the first block's stored CRC
    Bytes badLevel = packed;
    // '0' lies just below the lowest valid digit '1'. The first three bytes stay correct, yet the
    // result must be the same QX_DATA_ERROR_MAGIC as for input that is no stream at all.
    badLevel[3] = '0';
    struct Case {
        const char *name;
        Bytes input;
        int expected;
    };
    const Case cases[] = {
        {"plain text", fiotest::textBytes(100), QX_DATA_ERROR_MAGIC},
        {"level digit 0", badLevel, QX_DATA_ERROR_MAGIC},
        {"block CRC altered", badCrc, QX_DATA_ERROR},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int lowMemory : {0, 1}) {
            // The spare room keeps QX_OUTBUFF_FULL from hiding the data error. On failure size
            // must still hold the capacity, here 5010.
            Bytes out(data.size() + 10);
            unsigned int size = static_cast<unsigned int>(out.size());
            EXPECT_EQ(c.expected, decompress(out, size, c.input, lowMemory));
            EXPECT_EQ(data.size() + 10, size);
        }
    }
}

}  // namespace
