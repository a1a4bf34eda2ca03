// CRC-32 of the stream format (polynomial 0x04C11DB7 most significant bit
// first, initial value 0xFFFFFFFF, result complemented), the eight-byte
// step CRC over spans, and the combined-CRC rule.  The expected values are
// known answers worked out independently of this code (a bitwise CRC with
// no table); "123456789" -> 0xFC891918 is the standard check value of these
// parameters.
#include "core/crc_internal.h"
#include "core/crc_fold.h"
#include "core/crc_slices.h"
#include "core/vector_path.h"
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t blockCrc(const char *text) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < std::strlen(text); ++i) crc = qx::crcAddByte(crc, static_cast<uint8_t>(text[i]));
    return ~crc;
}

TEST(Crc, KnownValues) {
    EXPECT_EQ(blockCrc("123456789"), 0xFC891918u);
    EXPECT_EQ(blockCrc("abc"), 0x648CBB73u);
    EXPECT_EQ(blockCrc(""), 0x00000000u);
}

// A few entries and a checksum of the whole table (h = 31 h + entry over
// the 256 entries, 32-bit), so that no entry can change unnoticed.
TEST(Crc, TableKnownEntriesAndChecksum) {
    EXPECT_EQ(qx::crcTable[0], 0u);
    EXPECT_EQ(qx::crcTable[1], 0x04C11DB7u);
    EXPECT_EQ(qx::crcTable[2], 0x09823B6Eu);
    EXPECT_EQ(qx::crcTable[128], 0x690CE0EEu);  // 0x80 << 24 through 8 steps
    EXPECT_EQ(qx::crcTable[255], 0xB1F740B4u);
    uint32_t h = 0;
    for (uint32_t entry : qx::crcTable) h = h * 31u + entry;
    EXPECT_EQ(h, 0x78CCF800u);
}

struct CombineVector {
    const char *name;
    std::vector<uint32_t> blockCrcs;
    uint32_t combined;
};

// Combined CRCs of streams whose blocks have the given CRCs, in order.
// 0xFC891918 and 0x648CBB73 are the CRCs of "123456789" and "abc".
TEST(Crc, CombinedCrcKnownAnswers) {
    const CombineVector vectors[] = {
        {"no blocks", {}, 0u},
        {"one block", {0x648CBB73u}, 0x648CBB73u},
        {"top bit wraps to bit 0", {0x80000001u, 0u}, 0x00000003u},
        {"two blocks", {0xFC891918u, 0x648CBB73u}, 0x9D9E8942u},
        {"two blocks, other order", {0x648CBB73u, 0xFC891918u}, 0x35906FFEu},
        {"three blocks", {0xFC891918u, 0x648CBB73u, 0xFC891918u}, 0xC7B40B9Du},
        {"top bit three times", {0x80000000u, 0x80000000u, 0x80000000u}, 0x80000003u},
        {"all ones twice cancels", {0xFFFFFFFFu, 0xFFFFFFFFu}, 0u},
    };
    for (const CombineVector &v : vectors) {
        uint32_t combined = 0;
        for (uint32_t c : v.blockCrcs) combined = qx::combineBlockCRC(combined, c);
        EXPECT_EQ(combined, v.combined) << v.name;
    }
}

// The span CRC on known answers, longer than one eight-byte step.
TEST(CrcSpan, KnownAnswers) {
    std::vector<uint8_t> ramp(256);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
    const struct {
        const char *name;
        std::vector<uint8_t> data;
        uint32_t crc;
    } vectors[] = {
        {"123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xFC891918u},
        {"1000 x 'a'", std::vector<uint8_t>(1000, 'a'), 0x49DC4F63u},
        {"bytes 0..255", ramp, 0xB6B5EE95u},
        {"32 zero bytes", std::vector<uint8_t>(32, 0), 0xB5AA5098u},
        {"32 bytes 0xFF", std::vector<uint8_t>(32, 0xFF), 0xD0D536FFu},
    };
    for (const auto &v : vectors) {
        EXPECT_EQ(~qx::crcAddSpan(0xFFFFFFFFu, v.data.data(), v.data.size()), v.crc) << v.name;
    }
}

uint32_t referenceRegister(uint32_t crc, const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) crc = qxtest::referenceCrcUpdate(crc, p[i]);
    return crc;
}

// Every start offset within an 8-byte step and lengths around the step
// size, from a few starting registers.
TEST(CrcSpan, MatchesBytewiseUpdateForAnyLengthAndAlignment) {
    const auto data = qxtest::noiseBytes(4096, 99);
    const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x80000001u, 0x12345678u};
    for (uint32_t start : starts) {
        for (size_t offset = 0; offset < 9; ++offset) {
            for (size_t n = 0; n <= 40; ++n) {
                ASSERT_EQ(qx::crcAddSpan(start, data.data() + offset, n),
                          referenceRegister(start, data.data() + offset, n))
                    << "start " << start << " offset " << offset << " length " << n;
            }
        }
    }
    std::mt19937 rng(5);
    for (int trial = 0; trial < 200; ++trial) {
        const size_t offset = rng() % 64;
        const size_t n = rng() % (data.size() - offset);
        const uint32_t start = static_cast<uint32_t>(rng());
        ASSERT_EQ(qx::crcAddSpan(start, data.data() + offset, n),
                  referenceRegister(start, data.data() + offset, n))
            << "offset " << offset << " length " << n;
    }
}

// The folding form in every instruction-set form this processor runs,
// against the byte-by-byte register: every start offset within a 16-byte
// chunk, lengths around the point where folding starts and around chunk
// multiples, and random long spans, from a few starting registers.
TEST(CrcSpan, FoldedMatchesBytewiseUpdateInEveryForm) {
    const auto data = qxtest::noiseBytes(1 << 16, 17);
    const uint32_t starts[] = {0xFFFFFFFFu, 0u, 0x80000001u, 0x12345678u};
    for (qx::VectorPath path : {qx::VectorPath::Plain, qx::VectorPath::Sse2, qx::VectorPath::Avx2}) {
        if (!qx::forceVectorPath(path)) continue;
        SCOPED_TRACE("form " + std::to_string(static_cast<int>(path)));
        for (uint32_t start : starts) {
            for (size_t offset = 0; offset < 17; ++offset) {
                for (size_t n = 0; n <= 200; ++n) {
                    ASSERT_EQ(qx::crcAddSpanFolded(start, data.data() + offset, n),
                              referenceRegister(start, data.data() + offset, n))
                        << "start " << start << " offset " << offset << " length " << n;
                }
            }
        }
        std::mt19937 rng(7);
        for (int trial = 0; trial < 100; ++trial) {
            const size_t offset = rng() % 64;
            const size_t n = rng() % (data.size() - offset);
            const uint32_t start = static_cast<uint32_t>(rng());
            ASSERT_EQ(qx::crcAddSpanFolded(start, data.data() + offset, n),
                      referenceRegister(start, data.data() + offset, n))
                << "offset " << offset << " length " << n;
        }
    }
    qx::resetVectorPath();
}

}  // namespace
