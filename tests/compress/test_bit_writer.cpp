// The 64-bit cursor of the bit writer against writeBits: the same fields,
// from the same state, must leave the same bytes and exactly the same
// state (emitted length, pending bits and their count), whatever the
// pending bits at the start and wherever the cursor drains, the last field
// drained or not.
#include "compress/bit_writer.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace {

struct Field {
    int32_t width;
    uint32_t value;
};

struct Writer {
    std::unique_ptr<qx::EncoderState> s = std::make_unique<qx::EncoderState>();
    std::vector<uint8_t> area = std::vector<uint8_t>(4096, 0xA5);
    // Starts with `pending` bits (0..31) already in the writer, none emitted.
    explicit Writer(int32_t pending, uint32_t seed) {
        s->outputArea = area.data();
        s->outputLength = 0;
        qx::resetBitWriter(s.get());
        std::mt19937 rng(seed);
        for (int32_t left = pending; left > 0;) {
            const int32_t n = left < 8 ? left : 8;
            qx::writeBits(s.get(), n, static_cast<uint32_t>(rng()) & ((1u << n) - 1));
            left -= n;
        }
    }
    std::vector<uint8_t> emitted() const { return {area.begin(), area.begin() + s->outputLength}; }
};

TEST(WideBitCursor, LeavesTheStateWriteBitsLeaves) {
    std::mt19937 rng(29);
    // drainEvery: 1 drains after every field, 3 after every third (as the
    // symbol loop does); drainLast: a drain after the very last field too.
    for (int32_t pending : {0, 1, 7, 8, 9, 15, 16, 24, 31}) {
        for (int32_t drainEvery : {1, 3}) {
            for (bool drainLast : {false, true}) {
                for (int32_t count : {1, 2, 3, 4, 50, 301}) {
                    SCOPED_TRACE(testing::Message() << pending << " pending, drain every " << drainEvery
                                                    << (drainLast ? " and last" : "") << ", " << count << " fields");
                    std::vector<Field> fields;
                    for (int32_t i = 0; i < count; ++i) {
                        const int32_t n = 1 + static_cast<int32_t>(rng() % 17);
                        fields.push_back({n, static_cast<uint32_t>(rng()) & ((1u << n) - 1)});
                    }
                    const auto seed = static_cast<uint32_t>(rng());
                    Writer plain(pending, seed), wide(pending, seed);
                    for (const Field &f : fields) qx::writeBits(plain.s.get(), f.width, f.value);
                    qx::WideBitCursor cursor(wide.s.get());
                    for (int32_t i = 0; i < count; ++i) {
                        cursor.add(fields[i].width, fields[i].value);
                        const bool last = i == count - 1;
                        if ((!last && i % drainEvery == drainEvery - 1) || (last && drainLast)) cursor.drain();
                    }
                    cursor.storeTo(wide.s.get());
                    EXPECT_EQ(wide.s->outputLength, plain.s->outputLength);
                    EXPECT_EQ(wide.s->bitCount, plain.s->bitCount);
                    EXPECT_EQ(wide.s->bitBuffer, plain.s->bitBuffer);
                    EXPECT_EQ(wide.emitted(), plain.emitted());
                }
            }
        }
    }
}

}  // namespace
