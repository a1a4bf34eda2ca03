// The streaming compression interface: init arguments, the phase machine
// with every status it returns, record ownership, resumability (output and
// input in single bytes give the same stream), flushes that leave bits
// pending, and ending a stream at any point.
#include "alloc_hooks.h"
#include "compress/compress_internal.h"
#include "compress_driver.h"
#include "reference_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using qxtest::decodeReference;

// Valid only between a successful init and the matching end: before and after that the state
// pointer of a zeroed record is null. The tests read encoder fields through it that the public
// interface does not show.
qx::EncoderState *stateOf(QxStream &s) { return static_cast<qx::EncoderState *>(s.internal); }

// A record with a compression stream and helpers to offer buffers.
struct Stream {
    // Must stay at one address while the stream is open, because the encoder state remembers &s as
    // its owner and a record at another address is refused. A copied Stream would therefore not
    // work.
    QxStream s{};
    // Collects the output of all calls made through call(), so that a test can decode the whole
    // stream at its end whatever the slices were.
    std::vector<uint8_t> out;
    std::vector<char> space;

    // A failed init is reported with EXPECT because the ASSERT macros return from the function,
    // which a constructor does not allow.
    explicit Stream(int level = 9, int verbose = 0, int effort = 0) {
        EXPECT_EQ(QX9_qxCompressInit(&s, level, verbose, effort), QX_OK);
    }
    // A successful end sets the state pointer to null, so a stream already ended is not ended
    // twice. A test that stops halfway still gives its memory back here.
    ~Stream() {
        if (s.internal) QX9_qxCompressEnd(&s);
    }
    // Only the pointer is stored, not the bytes: the vector has to outlive the calls that consume
    // it and must not be resized meanwhile. The const_cast is there because inPtr is a pointer to
    // plain char.
    void input(const std::vector<uint8_t> &bytes) {
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(bytes.data()));
        s.inAvail = static_cast<unsigned>(bytes.size());
    }
    // One call with `room` bytes of output space; the bytes produced are
    // appended to `out`.
    int call(int action, size_t room) {
        // One guard byte more than the encoder is told about. It shows a write past the end, and
        // it keeps the buffer non-empty when room is 0, so outPtr is a real pointer in the calls
        // without space.
        space.assign(room + 1, '\x5a');
        s.outPtr = space.data();
        s.outAvail = static_cast<unsigned>(room);
        int rc = QX9_qxCompress(&s, action);
        // outPtr has been moved on by the bytes produced, so the range from the start of the
        // buffer to it is this call's output. It must be saved now, since the next call refills
        // the buffer.
        out.insert(out.end(), space.data(), s.outPtr);
        EXPECT_EQ(space[room], '\x5a') << "wrote past outAvail";
        return rc;
    }
    // Stops at the first status other than pending and returns it, so an error ends the loop as
    // well and the caller has to check for QX_STREAM_COMPLETE. The default room is 1048576 bytes a
    // call.
    int finishAll(size_t room = 1 << 20) {
        int rc;
        while ((rc = call(QX_ACTION_FINISH, room)) == QX_FINISH_PENDING) {
        }
        return rc;
    }
};

// The whole stream of an empty input: header, end signature, CRC 0.
std::vector<uint8_t> emptyStream(int level) {
    // Four header bytes, six signature bytes and four CRC bytes make 14. Only the level digit
    // varies: level 4 gives '0' + 4 = '4'. The CRC is zero because no block has been folded into
    // it.
    const uint8_t bytes[14] = {'Q', 'X', 'h', static_cast<uint8_t>('0' + level), 0x17, 0x72, 0x45,
                               0x38, 0x50, 0x90, 0, 0, 0, 0};
    return std::vector<uint8_t>(bytes, bytes + 14);
}

TEST(CompressInit, RejectsBadArguments) {
    // The accepted ranges are level 1 to 9 and effort 0 to 250. Most cases break just one of them,
    // with 0 and 10 or -1 and 251 lying right outside the limits.
    struct Case {
        int level, effort;
    } bad[] = {{0, 0}, {10, 0}, {-1, 0}, {9, -1}, {9, 251}, {1, 1000}, {5, -100}};
    for (auto c : bad) {
        QxStream s{};
        EXPECT_EQ(QX9_qxCompressInit(&s, c.level, 0, c.effort), QX_PARAM_ERROR) << c.level << " " << c.effort;
        // Both pointers staying null shows that the arguments are checked before default hooks are
        // installed and before memory is requested.
        EXPECT_EQ(s.internal, nullptr);
        EXPECT_EQ(s.allocFunc, nullptr) << "a rejected init must change nothing";
    }
    EXPECT_EQ(QX9_qxCompressInit(nullptr, 9, 0, 0), QX_PARAM_ERROR);
}

TEST(CompressInit, AcceptsAnyVerbosityAndEdgeArguments) {
    struct Case {
        // Effort 0 means the default and is stored as 30; 1, 100 and 250 are stored as given.
        // Verbosity has no range check, so negative and large values are kept unchanged.
        int level, verbose, effort, storedEffort;
    } good[] = {{1, 7, 0, 30}, {9, -3, 250, 250}, {5, 0, 1, 1}, {3, 1000, 100, 100}};
    for (auto c : good) {
        QxStream s{};
        ASSERT_EQ(QX9_qxCompressInit(&s, c.level, c.verbose, c.effort), QX_OK);
        auto *st = stateOf(s);
        EXPECT_EQ(st->header.owner, &s);
        EXPECT_EQ(st->header.kind, qx::StateKind::Compress);
        EXPECT_EQ(st->verboseLevel, c.verbose);
        EXPECT_EQ(st->sortEffort, c.storedEffort);
        EXPECT_EQ(st->blockSize, c.level);
        // The block holds 19 bytes less than its nominal size: 99981 at level 1 and 899981 at
        // level 9. The tests below that count blocks depend on this number.
        EXPECT_EQ(st->blockCapacity, 100000 * c.level - 19);
        EXPECT_EQ(st->phase, qx::PHASE_ACCEPTING);
        EXPECT_EQ(st->pump, qx::PUMP_TAKE_IN);
        EXPECT_EQ(st->blockNumber, 1);
        // 256 lies outside the range of a byte, so the first input byte cannot be taken for the
        // continuation of a run.
        EXPECT_EQ(st->inRunByte, 256u);
        EXPECT_EQ(st->inRunLength, 0);
        EXPECT_EQ(st->currentBlockCRC, 0xFFFFFFFFu);
        EXPECT_TRUE(st->crcWhileTaking);
        EXPECT_FALSE(st->blockSummarised);
        EXPECT_EQ(st->streamCRC, 0u);
        EXPECT_EQ(st->outputArea, nullptr);
        // Both names refer to the same allocation, so writing through one overwrites what the
        // other held. Code that needs the index has to be done with it before symbols are stored.
        EXPECT_EQ(static_cast<void *>(st->symbolSequence), static_cast<void *>(st->sortIndex));
        EXPECT_EQ(QX9_qxCompressEnd(&s), QX_OK);
        EXPECT_EQ(s.internal, nullptr);
    }
}

TEST(CompressInit, ZeroesTotalsAndInstallsDefaultHooksOnce) {
    QxStream s{};
    // Non-zero values make the reset visible: without it the sum checked below would be 308.
    s.inTotalLo = s.inTotalHi = s.outTotalLo = s.outTotalHi = 77;
    ASSERT_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
    EXPECT_EQ(s.inTotalLo + s.inTotalHi + s.outTotalLo + s.outTotalHi, 0u);
    ASSERT_NE(s.allocFunc, nullptr);
    ASSERT_NE(s.freeFunc, nullptr);
    QxAllocFunc a = s.allocFunc;
    QxFreeFunc f = s.freeFunc;
    ASSERT_EQ(QX9_qxCompressEnd(&s), QX_OK);
    // Ending the stream leaves the hook pointers in the record, so a second init on the same
    // record finds them set and keeps them.
    ASSERT_EQ(QX9_qxCompressInit(&s, 2, 0, 0), QX_OK);
    EXPECT_EQ(s.allocFunc, a);
    EXPECT_EQ(s.freeFunc, f);
    EXPECT_EQ(QX9_qxCompressEnd(&s), QX_OK);
}

TEST(CompressOwnership, NullUninitialisedAndCopiedRecordsAreRefused) {
    EXPECT_EQ(QX9_qxCompress(nullptr, QX_ACTION_RUN), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxCompressEnd(nullptr), QX_PARAM_ERROR);
    QxStream blank{};
    EXPECT_EQ(QX9_qxCompress(&blank, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxCompressEnd(&blank), QX_PARAM_ERROR);

    Stream st;
    auto data = qxtest::bytesOf("some input");
    st.input(data);
    QxStream copy;
    // The copy carries the same state pointer, but the state's owner is still st.s, so the
    // addresses differ and the call is refused. If end accepted the copy, the original would be
    // left pointing at released memory.
    std::memcpy(&copy, &st.s, sizeof copy);
    QxStream before = copy;
    EXPECT_EQ(QX9_qxCompress(&copy, QX_ACTION_RUN), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxCompressEnd(&copy), QX_PARAM_ERROR);
    EXPECT_EQ(std::memcmp(&copy, &before, sizeof copy), 0) << "a refused call must not touch the record";
    // The original still works.
    EXPECT_EQ(st.call(QX_ACTION_RUN, 100), QX_RUN_ACCEPTED);
    EXPECT_EQ(st.s.inAvail, 0u);
}

TEST(CompressEmpty, FourteenBytesForEveryLevel) {
    for (int level = 1; level <= 9; ++level) {
        Stream st(level);
        st.input({});
        ASSERT_EQ(st.call(QX_ACTION_FINISH, 100), QX_STREAM_COMPLETE);
        EXPECT_EQ(st.out, emptyStream(level)) << "level " << level;
        EXPECT_EQ(st.s.outTotalLo, 14u);
        EXPECT_EQ(st.s.outTotalHi, 0u);
        // Any call after the end of the stream is out of sequence.
        for (int action : {QX_ACTION_RUN, QX_ACTION_FLUSH, QX_ACTION_FINISH, 7}) {
            // After the end the phase decides before the action is looked at: even the unknown
            // action 7 is a sequence error here, while in the accepting phase an unknown action is
            // a parameter error.
            EXPECT_EQ(st.call(action, 100), QX_SEQUENCE_ERROR);
        }
        EXPECT_EQ(stateOf(st.s)->phase, qx::PHASE_ENDED);
    }
}

TEST(CompressFinish, WithoutOutputSpaceIsASequenceErrorThenCompletes) {
    Stream st(9);
    st.input({});
    // The call moves no byte and so reports an error, yet the phase has already changed to
    // finishing. The stream is not spoiled: a later finish with room for exactly 14 bytes
    // completes it.
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 0), QX_SEQUENCE_ERROR);
    EXPECT_EQ(stateOf(st.s)->phase, qx::PHASE_IN_FINISH);
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 0), QX_SEQUENCE_ERROR);
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 14), QX_STREAM_COMPLETE);
    EXPECT_EQ(st.out.size(), 14u);
}

// A flush or finish whose written block waits for output space while more
// of its input is still to come: with no space the call moves nothing,
// which a flush reports as pending and a finish as out of sequence; either
// goes on once space is given.
TEST(CompressFinish, NoSpaceWhileABlockWaitsIsPendingForFlushAndSequenceErrorForFinish) {
    const struct {
        int action;
        int stalled;
        int pending;
        int done;
    } cases[] = {
        {QX_ACTION_FLUSH, QX_FLUSH_PENDING, QX_FLUSH_PENDING, QX_RUN_ACCEPTED},
        {QX_ACTION_FINISH, QX_SEQUENCE_ERROR, QX_FINISH_PENDING, QX_STREAM_COMPLETE},
    };
    // Noise hardly shrinks or grows in the run-length stage, so 300000 bytes fill three level 1
    // blocks of 99981 and start a fourth. Input is therefore still left when the first block waits
    // for output space.
    const auto data = qxtest::noiseBytes(300000, 4);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.action == QX_ACTION_FLUSH ? "flush" : "finish");
        Stream st(1);
        st.input(data);
        // Taking input counts as progress even with no output space, so both actions report
        // pending here. The next call can neither take input nor deliver output, and only there do
        // the two statuses differ.
        ASSERT_EQ(st.call(c.action, 0), c.pending) << "takes the first block's input";
        const unsigned left = st.s.inAvail;
        ASSERT_GT(left, 0u);
        EXPECT_EQ(st.call(c.action, 0), c.stalled);
        EXPECT_EQ(st.s.inAvail, left);
        EXPECT_TRUE(st.out.empty());
        int rc;
        while ((rc = st.call(c.action, 4096)) == c.pending) {
        }
        EXPECT_EQ(rc, c.done);
        // A completed flush returns the stream to the accepting phase without an end signature, so
        // it still has to be finished before it can be decoded.
        if (c.action == QX_ACTION_FLUSH) {
            EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
        }
        auto dec = decodeReference(st.out);
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_TRUE(dec.data == data);
    }
}

TEST(CompressFinish, EnoughSpaceCompletesInOneCall) {
    struct Case {
        const char *name;
        // The level 1 case needs a third block because two hold only 2 * 99981 = 199962 of its
        // 210000 bytes.
        std::vector<uint8_t> data;
        int level;
    } cases[] = {
        {"one block", qxtest::textBytes(30000, 6), 9},
        {"three blocks", qxtest::noiseBytes(210000, 6), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Stream st(c.level);
        st.input(c.data);
        // The extra 4096 bytes leave room for the headers and for noise that comes out larger than
        // it went in. With too little space the status would be pending instead.
        EXPECT_EQ(st.call(QX_ACTION_FINISH, c.data.size() + 4096), QX_STREAM_COMPLETE);
        EXPECT_EQ(st.s.inAvail, 0u);
        auto dec = decodeReference(st.out);
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_TRUE(dec.data == c.data);
    }
}

TEST(CompressFinish, OneByteAtATimeReportsPendingUntilTheLast) {
    Stream st(9);
    auto data = qxtest::textBytes(3000);
    st.input(data);
    int rc, calls = 0, pending = 0;
    while ((rc = st.call(QX_ACTION_FINISH, 1)) == QX_FINISH_PENDING) {
        ++pending;
        ++calls;
    }
    ++calls;
    EXPECT_EQ(rc, QX_STREAM_COMPLETE);
    // Completion is reported by the call that delivers the last byte, not by an extra empty one. A
    // stream of 900 bytes would take 899 pending calls and one complete, so 900 calls in all.
    EXPECT_EQ(static_cast<size_t>(calls), st.out.size()) << "one byte per call, completion with the last";
    EXPECT_EQ(pending + 1, calls);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(dec.data, data);
}

TEST(CompressFinish, SequenceErrorsDuringFinishLeaveItResumable) {
    Stream st(9);
    auto data = qxtest::textBytes(5000);
    st.input(data);
    // The amount available at the first finish call fixes what the finish covers. The last 1000
    // bytes of the vector are never offered.
    st.s.inAvail = 4000;  // the finish covers 4000 bytes
    ASSERT_EQ(st.call(QX_ACTION_FINISH, 10), QX_FINISH_PENDING);
    EXPECT_EQ(st.s.inAvail, 0u);
    EXPECT_EQ(st.call(QX_ACTION_RUN, 10), QX_SEQUENCE_ERROR);
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 10), QX_SEQUENCE_ERROR);
    EXPECT_EQ(st.call(99, 10), QX_SEQUENCE_ERROR);
    // During a finish inAvail must equal what the previous call left, here 0, so that no input can
    // be slipped in. Putting the 0 back makes the finish usable again, since the refused calls
    // changed nothing.
    st.s.inAvail = 1;  // changing the input during a finish is refused
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 10), QX_SEQUENCE_ERROR);
    st.s.inAvail = 0;
    size_t before = st.out.size();
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 0), QX_SEQUENCE_ERROR) << "a finish that moves nothing";
    EXPECT_EQ(st.out.size(), before);
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(dec.data, std::vector<uint8_t>(data.begin(), data.begin() + 4000));
}

TEST(CompressRun, StatusesOfRunCalls) {
    Stream st(1);
    // Nothing to take and nothing owed.
    st.input({});
    EXPECT_EQ(st.call(QX_ACTION_RUN, 100), QX_PARAM_ERROR);
    // In the accepting phase an action outside the three known ones is a parameter error, and the
    // stream stays usable.
    for (int action : {3, -1, 1000}) EXPECT_EQ(st.call(action, 100), QX_PARAM_ERROR);

    // More than a block at level 1 with 10 bytes of output space: the full
    // block is written and its bytes are owed to the caller.
    auto data = qxtest::noiseBytes(150000);
    st.input(data);
    EXPECT_EQ(st.call(QX_ACTION_RUN, 10), QX_RUN_ACCEPTED);
    auto *state = stateOf(st.s);
    EXPECT_EQ(state->pump, qx::PUMP_COPY_OUT);
    EXPECT_EQ(st.out.size(), 10u);
    const unsigned left = st.s.inAvail;
    EXPECT_GT(left, 0u);
    // The bound says that more than 90000 bytes were taken. A level 1 block holds 99981, so about
    // 50000 of the 150000 remain.
    EXPECT_LT(left, 150000u - 90000u);
    // No output space and the block's bytes still owed: nothing can move.
    EXPECT_EQ(st.call(QX_ACTION_RUN, 0), QX_PARAM_ERROR);
    // No input but output owed: delivers.
    st.s.inAvail = 0;
    EXPECT_EQ(st.call(QX_ACTION_RUN, 1000), QX_RUN_ACCEPTED);
    // The 10 bytes of the first call plus a full 1000 from this one, so the block was longer than
    // that and is still being delivered.
    EXPECT_EQ(st.out.size(), 1010u);
    // Deliver the rest, then the input can flow again.
    while (state->pump == qx::PUMP_COPY_OUT) ASSERT_EQ(st.call(QX_ACTION_RUN, 1 << 20), QX_RUN_ACCEPTED);
    // Only inAvail had been set to 0 to hold the input back. inPtr still points behind the bytes
    // already taken, so restoring the count is enough to go on.
    st.s.inAvail = left;
    EXPECT_EQ(st.call(QX_ACTION_RUN, 1 << 20), QX_RUN_ACCEPTED);
    EXPECT_EQ(st.s.inAvail, 0u);
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(dec.data, data);
    EXPECT_EQ(dec.blocks.size(), 2u);
}

TEST(CompressFlush, RightAfterInitWritesTheHeaderAlone) {
    Stream st(4);
    st.input({});
    // The header bytes that are ready cannot leave without space, so the flush stays pending
    // however often it is repeated. Unlike a finish, a flush that moves nothing is not an error.
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 0), QX_FLUSH_PENDING);
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 0), QX_FLUSH_PENDING);
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 100), QX_RUN_ACCEPTED);
    // The bit writer emits lazily: the level digit is written but still
    // pending, and reaches the caller with the next output.
    EXPECT_EQ(st.out, qxtest::bytesOf("QXh"));
    auto *state = stateOf(st.s);
    // Pending bits sit at the top of the 32-bit buffer: the digit '4' is 0x34, and shifted left by
    // 24 it gives 0x34000000.
    EXPECT_EQ(state->bitCount, 8);
    EXPECT_EQ(state->bitBuffer, uint32_t{'4'} << 24);
    EXPECT_EQ(state->phase, qx::PHASE_ACCEPTING);
    // The block number goes up with an empty flush too, although no block is written and the
    // stream CRC stays 0. It is therefore not a count of the blocks in the output.
    EXPECT_EQ(state->blockNumber, 2);
    EXPECT_EQ(state->streamCRC, 0u);
    // A second flush finds the block empty again and writes nothing.
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 100), QX_RUN_ACCEPTED);
    EXPECT_EQ(st.out.size(), 3u);
    EXPECT_EQ(state->blockNumber, 3);
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    // The two empty flushes leave no trace: the result equals the stream of an empty input that
    // was never flushed.
    EXPECT_EQ(st.out, emptyStream(4));
}

TEST(CompressFlush, LeavesTheBlockTailPendingAndTheStreamGoesOn) {
    Stream st(9);
    auto first = qxtest::bytesOf("abc");
    st.input(first);
    ASSERT_EQ(st.call(QX_ACTION_FLUSH, 1000), QX_RUN_ACCEPTED);
    auto *state = stateOf(st.s);
    // Header and block are not a whole number of bytes here; the tail bits
    // wait in the bit writer.
    ASSERT_GT(state->bitCount, 0);
    ASSERT_LT(state->bitCount, 32);
    const size_t flushedBytes = st.out.size();
    auto second = qxtest::textBytes(2000, 5);
    st.input(second);
    EXPECT_EQ(st.call(QX_ACTION_RUN, 1000), QX_RUN_ACCEPTED);
    EXPECT_EQ(st.out.size(), flushedBytes) << "run calls write nothing until a block ends";
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    std::vector<uint8_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    EXPECT_EQ(dec.data, all);
    ASSERT_EQ(dec.blocks.size(), 2u);
    // The second block starts right behind the first, inside the byte that
    // the flush could not complete.
    EXPECT_EQ(dec.blocks[1].startBit / 8, flushedBytes);
    // The remainder is the number of bits the flush left pending. With 40 bytes flushed and 5 bits
    // waiting, the second block would start at bit 325: 325 / 8 = 40 and 325 % 8 = 5.
    EXPECT_NE(dec.blocks[1].startBit % 8, 0u);
    const uint32_t c1 = dec.blocks[0].storedCRC, c2 = dec.blocks[1].storedCRC;
    EXPECT_EQ(c1, qxtest::referenceCrc(first.data(), first.size()));
    // For each block the combined CRC is rotated left by one bit and XORed with the block's CRC.
    // It starts at 0, so it is c1 after the first block and rotated c1 XOR c2 after the second.
    // The rotation makes the order of blocks matter.
    EXPECT_EQ(dec.storedCombinedCRC, ((c1 << 1) | (c1 >> 31)) ^ c2);
}

TEST(CompressFlush, PendingOutputAndSequenceErrors) {
    Stream st(9);
    auto data = qxtest::textBytes(20000, 9);
    st.input(data);
    ASSERT_EQ(st.call(QX_ACTION_FLUSH, 16), QX_FLUSH_PENDING);
    EXPECT_EQ(st.call(QX_ACTION_RUN, 16), QX_SEQUENCE_ERROR);
    EXPECT_EQ(st.call(QX_ACTION_FINISH, 16), QX_SEQUENCE_ERROR);
    // The flush has taken all its input, so 0 is the only count it accepts until it is done. New
    // input may be offered only after QX_RUN_ACCEPTED.
    st.s.inAvail = 5;
    EXPECT_EQ(st.call(QX_ACTION_FLUSH, 16), QX_SEQUENCE_ERROR);
    st.s.inAvail = 0;
    int rc;
    while ((rc = st.call(QX_ACTION_FLUSH, 16)) == QX_FLUSH_PENDING) {
    }
    EXPECT_EQ(rc, QX_RUN_ACCEPTED);
    EXPECT_EQ(stateOf(st.s)->phase, qx::PHASE_ACCEPTING);
    st.input(data);
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    std::vector<uint8_t> twice = data;
    twice.insert(twice.end(), data.begin(), data.end());
    EXPECT_EQ(dec.data, twice);
    EXPECT_EQ(dec.blocks.size(), 2u);
}

TEST(CompressFlush, WithMoreThanABlockWritesFullBlocksFirst) {
    Stream st(1);
    auto data = qxtest::noiseBytes(250000, 3);
    st.input(data);
    int rc;
    while ((rc = st.call(QX_ACTION_FLUSH, 4096)) == QX_FLUSH_PENDING) {
    }
    ASSERT_EQ(rc, QX_RUN_ACCEPTED);
    EXPECT_EQ(st.s.inAvail, 0u);
    // Numbering starts at 1 and three blocks were ended: two full ones with 2 * 99981 = 199962
    // bytes and one with the remaining 50038.
    EXPECT_EQ(stateOf(st.s)->blockNumber, 4);
    st.input({});
    EXPECT_EQ(st.finishAll(), QX_STREAM_COMPLETE);
    auto dec = decodeReference(st.out);
    ASSERT_TRUE(dec.ok) << dec.error;
    EXPECT_EQ(dec.data, data);
    ASSERT_EQ(dec.blocks.size(), 3u);
    // Input bytes equal the block capacity only because this noise has no runs of four or more,
    // which would change the number of bytes stored.
    EXPECT_EQ(dec.blocks[0].dataByteCount, 99981u);
    EXPECT_EQ(dec.blocks[1].dataByteCount, 99981u);
}

TEST(CompressResumable, SingleByteOutputAndInputGiveTheSameStream) {
    struct Case {
        const char *name;
        std::vector<uint8_t> data;
        int level;
        size_t inSlice;
    } cases[] = {
        {"text, one block", qxtest::textBytes(30000), 9, 1},
        {"noise, three blocks", qxtest::noiseBytes(210000, 77), 1, 7},
        {"long runs, two blocks", qxtest::runsBytes(6500000, 600), 1, 4099},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qxtest::CompressOptions whole;
        whole.level = c.level;
        auto reference = qxtest::compressWith(c.data, whole);
        ASSERT_EQ(reference.finalStatus, QX_STREAM_COMPLETE);

        // Copied from the options of the whole run so that only the slice size differs. Any
        // difference in the bytes then comes from where the calls were cut.
        auto tinyOut = whole;
        tinyOut.outSlice = 1;
        auto a = qxtest::compressWith(c.data, tinyOut);
        EXPECT_FALSE(a.unexpected);
        EXPECT_TRUE(a.out == reference.out) << "one output byte per call";

        auto tinyIn = whole;
        tinyIn.inSlice = c.inSlice;
        auto b = qxtest::compressWith(c.data, tinyIn);
        EXPECT_FALSE(b.unexpected);
        EXPECT_TRUE(b.out == reference.out) << "small input slices";

        auto dec = decodeReference(reference.out);
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_TRUE(dec.data == c.data);
    }
}

TEST(CompressResumable, InputOneByteAtATime) {
    auto data = qxtest::textBytes(12000, 4);
    // The run of 600 equal bytes arrives over 600 calls, so the run being counted has to survive
    // the return from each of them. Otherwise it would be split differently and the streams would
    // not match.
    data.insert(data.end(), 600, 'q');
    qxtest::CompressOptions o;
    o.level = 9;
    auto reference = qxtest::compressWith(data, o);
    o.inSlice = 1;
    auto single = qxtest::compressWith(data, o);
    EXPECT_FALSE(single.unexpected);
    EXPECT_TRUE(single.out == reference.out);
}

// Random slices of input and output space with flushes in between: every
// status must be one the phase allows, and the stream must decode to the
// whole input with one block per flush (plus any full blocks).
TEST(CompressResumable, RandomSlicesAndFlushes) {
    // A fixed seed, so a failing round can be repeated.
    uint32_t x = 2024;
    auto next = [&](uint32_t bound) {
        // The product wraps at 32 bits, which is intended. The low 8 bits are dropped because they
        // repeat after short periods in such a generator. The result lies in 0 to bound - 1, and
        // bound must not be 0.
        x = x * 1664525u + 1013904223u;
        return (x >> 8) % bound;
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> input;
        const int pieces = 1 + static_cast<int>(next(6));
        for (int i = 0; i < pieces; ++i) {
            std::vector<uint8_t> p;
            switch (next(3)) {
            case 0: p = qxtest::textBytes(next(40000), x); break;
            case 1: p = qxtest::noiseBytes(next(30000), x); break;
            default: p = qxtest::runsBytes(next(200000), 1 + next(700), x); break;
            }
            input.insert(input.end(), p.begin(), p.end());
        }
        // Level 1 or 2 keeps the blocks small, so long inputs also fill blocks between the
        // flushes.
        Stream st(1 + static_cast<int>(next(2)));
        size_t offered = 0;
        std::vector<size_t> flushedAt;  // input offsets where a flush ended a block
        // The loop body runs at least once, so an input of length 0 still gets a flush or run
        // step.
        do {
            // About one step in five offers nothing, which brings in flushes with no new data and
            // several flushes at the same offset.
            const size_t n = next(5) == 0 ? 0 : std::min<size_t>(input.size() - offered, next(20000));
            st.s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + offered));
            st.s.inAvail = static_cast<unsigned>(n);
            offered += n;
            if (next(3) == 0) {
                int rc;
                // The room may be 0 here because a flush without space just stays pending. The run
                // and finish loops add 1, since a call that can move nothing is an error for them.
                while ((rc = st.call(QX_ACTION_FLUSH, next(3000))) == QX_FLUSH_PENDING) {
                }
                ASSERT_EQ(rc, QX_RUN_ACCEPTED);
                // A flush at offset 0, or a second one at the same offset, has an empty block and
                // adds no block end. Data taken by earlier run calls counts as new, because the
                // offset has moved since the last flush.
                if (offered > 0 && (flushedAt.empty() || flushedAt.back() != offered)) flushedAt.push_back(offered);
            } else {
                while (st.s.inAvail > 0) ASSERT_EQ(st.call(QX_ACTION_RUN, 1 + next(5000)), QX_RUN_ACCEPTED);
            }
        } while (offered < input.size());
        st.s.inAvail = 0;
        int rc;
        while ((rc = st.call(QX_ACTION_FINISH, 1 + next(4000))) == QX_FINISH_PENDING) {
        }
        ASSERT_EQ(rc, QX_STREAM_COMPLETE);
        auto dec = decodeReference(st.out);
        ASSERT_TRUE(dec.ok) << dec.error;
        EXPECT_TRUE(dec.data == input);
        // Every flush that had new data ends a block exactly there.
        std::vector<size_t> blockEnds;
        size_t sum = 0;
        // Turns block lengths into end offsets: lengths 100 and 50 give 100 and 150. The check
        // goes one way only, as blocks that filled up end at offsets where no flush was made.
        for (const auto &b : dec.blocks) blockEnds.push_back(sum += b.dataByteCount);
        for (size_t at : flushedAt) {
            EXPECT_NE(std::find(blockEnds.begin(), blockEnds.end(), at), blockEnds.end()) << "flush at " << at;
        }
        // The low halves are enough: six pieces of under 200000 bytes stay below 1200000, far from
        // 32 bits.
        EXPECT_EQ(uint64_t{st.s.inTotalLo}, input.size());
        EXPECT_EQ(uint64_t{st.s.outTotalLo}, st.out.size());
    }
}

TEST(CompressEnd, AtAnyPointReleasesEverything) {
    auto data = qxtest::noiseBytes(120000, 8);
    // Count the calls of a complete run with 1000-byte output slices, then
    // end a fresh stream after each number of calls.
    auto run = [&](int stopAfter) {
        // Has to outlive the stream, because the release hook records into it when the stream is
        // ended below.
        qxtest::AllocLog log;
        QxStream s{};
        log.attach(s);
        EXPECT_EQ(QX9_qxCompressInit(&s, 1, 0, 0), QX_OK);
        std::vector<char> buf(1000);
        s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(data.data()));
        s.inAvail = 60000;
        int calls = 0, rc = QX_OK;
        bool finishing = false;
        while (calls < stopAfter) {
            s.outPtr = buf.data();
            s.outAvail = 1000;
            // The first 60000 bytes fit in one level 1 block and are taken by run calls. Once they
            // are gone the other 60000 are released under finish; inPtr is not reset because it
            // already points at them. Together they exceed one block, so stops fall inside both
            // phases.
            if (!finishing && s.inAvail == 0) {
                s.inAvail = static_cast<unsigned>(data.size() - 60000);
                finishing = true;
            }
            rc = QX9_qxCompress(&s, finishing ? QX_ACTION_FINISH : QX_ACTION_RUN);
            ++calls;
            if (rc == QX_STREAM_COMPLETE) break;
        }
        // Ending must succeed whether the stream is untouched, in the middle of a block's output
        // or complete.
        EXPECT_EQ(QX9_qxCompressEnd(&s), QX_OK);
        EXPECT_EQ(s.internal, nullptr);
        EXPECT_TRUE(log.allReleased());
        EXPECT_EQ(log.requests.size(), 4u) << "no allocation after init";
        return std::pair<int, int>(calls, rc);
    };
    // A limit too large to be reached, so this run goes to the end of the stream and gives the
    // number of calls to spread the stops over.
    auto [total, last] = run(1 << 30);
    ASSERT_EQ(last, QX_STREAM_COMPLETE);
    ASSERT_GT(total, 30);
    // Stops after 0, 1, 2, 3, 4 and 5 calls, then 12, 19, 26 and so on: close together at the
    // start and sparser later to save time. Stop 0 ends a stream that has only been initialised.
    for (int stop = 0; stop <= total; stop += (stop < 5 ? 1 : 7)) {
        SCOPED_TRACE(stop);
        run(stop);
    }
}

}  // namespace
