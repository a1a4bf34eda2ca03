// Statuses and phase rules of the parallel compressor are those of
// QX9_qxCompress: the same call sequences, run on both, give the same
// status at every step (and the same stream in the end); bad parameters,
// records of another kind, ended, zeroed and copied records are refused.
#include "alloc_hooks.h"
#include "compress_driver.h"
#include "mt_compress_driver.h"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using qxtest::Compressor;

// One call: fresh input (`feed` more bytes of the input; -1 keeps the
// record's input fields as they are), output space, an optional change of
// inAvail behind the engine's back, the action, and the status it must give.
struct Step {
    int feed;
    unsigned outSpace;
    // Added after `feed` has been applied, and it adds up over the steps: a +5 leaves inAvail five
    // too high until a later -5 takes it back. A negative value wraps when converted to unsigned,
    // so the addition subtracts.
    int inAvailChange;
    int action;
    int status;
};

// Differs from a feed of 0, which points inPtr at the next input and sets inAvail to 0; KEEP lets
// a pending flush or finish go on with the fields the last call left.
constexpr int KEEP = -1;
// 4 MiB, far above the 600000 bytes of input, so a step with this much space is not held up by
// output.
constexpr unsigned BIG = 1u << 22;

struct SequenceCase {
    const char *name;
    std::vector<Step> steps;
};

// The refusals here do not end a record: after a FINISH with nothing to take and no room to write
// gives QX_SEQUENCE_ERROR, the same call with space completes the stream. An open flush or finish
// accepts only its own action, with inAvail as the engine left it. In wrongCallsDuringAFinish the
// -5 step restores the count and is still refused, because without output space nothing can move;
// a pending flush without space answers QX_FLUSH_PENDING instead.
const SequenceCase kSequences[] = {
    {"runWithNothingToMove", {{0, BIG, 0, QX_ACTION_RUN, QX_PARAM_ERROR},
                              {0, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
    {"unknownAction", {{KEEP, BIG, 0, 7, QX_PARAM_ERROR},
                       {KEEP, BIG, 0, -1, QX_PARAM_ERROR},
                       {0, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
    {"finishWithoutSpaceThenWith", {{0, 0, 0, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                    {KEEP, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE},
                                    {KEEP, BIG, 0, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                    {KEEP, BIG, 0, QX_ACTION_RUN, QX_SEQUENCE_ERROR},
                                    {KEEP, BIG, 0, QX_ACTION_FLUSH, QX_SEQUENCE_ERROR}}},
    {"wrongCallsDuringAFlush", {{2000, BIG, 0, QX_ACTION_RUN, QX_RUN_ACCEPTED},
                                {300000, 0, 0, QX_ACTION_FLUSH, QX_FLUSH_PENDING},
                                {KEEP, BIG, 0, QX_ACTION_RUN, QX_SEQUENCE_ERROR},
                                {KEEP, BIG, 0, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                {KEEP, BIG, 1, QX_ACTION_FLUSH, QX_SEQUENCE_ERROR},
                                {KEEP, BIG, -1, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                                {500, BIG, 0, QX_ACTION_RUN, QX_RUN_ACCEPTED},
                                {0, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
    {"wrongCallsDuringAFinish", {{300000, 0, 0, QX_ACTION_FINISH, QX_FINISH_PENDING},
                                 {KEEP, 0, 0, QX_ACTION_FLUSH, QX_SEQUENCE_ERROR},
                                 {KEEP, 0, 0, QX_ACTION_RUN, QX_SEQUENCE_ERROR},
                                 {KEEP, 0, 5, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                 {KEEP, 0, -5, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                 {KEEP, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE},
                                 {KEEP, BIG, 0, QX_ACTION_FINISH, QX_SEQUENCE_ERROR}}},
    {"flushRightAfterInit", {{0, 0, 0, QX_ACTION_FLUSH, QX_FLUSH_PENDING},
                             {KEEP, 0, 0, QX_ACTION_FLUSH, QX_FLUSH_PENDING},
                             {KEEP, BIG, 0, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                             {0, BIG, 0, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                             {0, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
    {"flushesAroundInput", {{1000, BIG, 0, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                            {0, BIG, 0, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                            {250000, BIG, 0, QX_ACTION_RUN, QX_RUN_ACCEPTED},
                            {0, BIG, 0, QX_ACTION_FLUSH, QX_RUN_ACCEPTED},
                            {0, 0, 0, QX_ACTION_RUN, QX_PARAM_ERROR},
                            {0, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
    {"finishWithAFewBytesOfSpaceAtATime", {{120000, 3, 0, QX_ACTION_FINISH, QX_FINISH_PENDING},
                                           {KEEP, 0, 0, QX_ACTION_FINISH, QX_SEQUENCE_ERROR},
                                           {KEEP, 5, 0, QX_ACTION_FINISH, QX_FINISH_PENDING},
                                           {KEEP, BIG, 0, QX_ACTION_FINISH, QX_STREAM_COMPLETE}}},
};

struct Outcome {
    std::vector<int> statuses;
    std::vector<uint8_t> out;
};

Outcome runSequence(const Compressor &c, const SequenceCase &seq, int threads) {
    // Must hold the feeds of the longest sequence; the largest sum is 2000 + 300000 + 500 = 302500
    // bytes.
    static const std::vector<uint8_t> input = qxtest::textBytes(600000);
    static std::vector<char> space(BIG);
    Outcome o;
    QxStream s{};
    // EXPECT rather than ASSERT, since a fatal GoogleTest assertion needs a function returning
    // void.
    EXPECT_EQ(c.init(&s, 1, 0, 0, threads), QX_OK);
    size_t pos = 0;
    for (const Step &st : seq.steps) {
        if (st.feed != KEEP) {
            s.inPtr = const_cast<char *>(reinterpret_cast<const char *>(input.data() + pos));
            s.inAvail = static_cast<unsigned>(st.feed);
            // Moves by the amount offered, not by what the call takes, so input still unread when
            // a later step feeds is skipped.
            pos += static_cast<size_t>(st.feed);
        }
        s.inAvail += static_cast<unsigned>(st.inAvailChange);
        s.outPtr = space.data();
        s.outAvail = st.outSpace;
        o.statuses.push_back(c.compress(&s, st.action));
        // The engine has advanced outPtr past what it wrote, and the next step starts at the front
        // of `space` again, so the bytes have to be copied out now.
        o.out.insert(o.out.end(), space.data(), s.outPtr);
    }
    EXPECT_EQ(c.end(&s), QX_OK);
    return o;
}

class CompressStatus : public ::testing::TestWithParam<std::tuple<size_t, int>> {};

TEST_P(CompressStatus, EveryCallAnswersAsTheSingleThreadedCompressor) {
    const auto [index, threads] = GetParam();
    const SequenceCase &seq = kSequences[index];
    const Outcome single = runSequence(qxtest::kSingle, seq, 1);
    const Outcome parallel = runSequence(qxtest::kParallel, seq, threads);
    std::vector<int> written;
    for (const Step &st : seq.steps) written.push_back(st.status);
    // With EXPECT all three comparisons run, so a wrong row in the table does not hide a
    // difference between the two engines.
    EXPECT_EQ(single.statuses, written) << "the table itself disagrees with QX9_qxCompress";
    EXPECT_EQ(parallel.statuses, single.statuses);
    EXPECT_TRUE(parallel.out == single.out) << parallel.out.size() << " bytes against " << single.out.size();
}

INSTANTIATE_TEST_SUITE_P(Sequences, CompressStatus,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSequences)),
                                            ::testing::Values(1, 3)),
                         [](const auto &param_info) {
                             return std::string(kSequences[std::get<0>(param_info.param)].name) + "_T" +
                                    std::to_string(std::get<1>(param_info.param));
                         });

struct InitCase {
    const char *name;
    int blockSize, verbose, effort, threads;
    int status;
};

// The refused rows sit just outside the accepted ranges, block size 1 to 9 and effort 0 to 250,
// and keep the other arguments valid so that one argument decides. A thread count of 5000 is still
// accepted, and so is verbose 7, although the parallel decoder refuses verbose 5.
const InitCase kInits[] = {
    {"blockSize0", 0, 0, 0, 2, QX_PARAM_ERROR},     {"blockSize10", 10, 0, 0, 2, QX_PARAM_ERROR},
    {"effortMinus1", 9, 0, -1, 2, QX_PARAM_ERROR},  {"effort251", 9, 0, 251, 2, QX_PARAM_ERROR},
    {"threadsMinus1", 9, 0, 0, -1, QX_PARAM_ERROR}, {"verbose7IsTaken", 9, 7, 0, 2, QX_OK},
    {"threads0IsEveryCore", 1, 0, 250, 0, QX_OK},   {"manyThreads", 1, 0, 0, 5000, QX_OK},
};

class CompressInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(CompressInit, ChecksItsArgumentsBeforeTakingMemory) {
    const InitCase c = GetParam();
    qxtest::AllocLog log;
    QxStream s{};
    // The hooks have to be in the record before init, or its requests would not be logged.
    log.attach(s);
    ASSERT_EQ(QX9_qxMtCompressInit(&s, c.blockSize, c.verbose, c.effort, c.threads), c.status);
    // A refused init leaves the record without a state, so there is nothing to release, and End
    // would answer QX_PARAM_ERROR as it does for a zeroed record.
    if (c.status != QX_OK) {
        EXPECT_TRUE(log.requests.empty());
        EXPECT_EQ(s.internal, nullptr);
        return;
    }
    EXPECT_EQ(QX9_qxMtCompressEnd(&s), QX_OK);
    EXPECT_TRUE(log.allReleased());
}

INSTANTIATE_TEST_SUITE_P(Arguments, CompressInit, ::testing::ValuesIn(kInits),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// A plain TEST, reported under CompressInit, while the cases above run as Arguments/CompressInit.
TEST(CompressInit, NullRecord) { EXPECT_EQ(QX9_qxMtCompressInit(nullptr, 9, 0, 0, 2), QX_PARAM_ERROR); }

// Records the parallel compressor must refuse in its work and end calls.
TEST(CompressRecords, ZeroedEndedCopiedAndForeignRecordsAreRefused) {
    // Value initialisation leaves internal null, as in a record that never went through init.
    QxStream zeroed{};
    EXPECT_EQ(QX9_qxMtCompress(&zeroed, QX_ACTION_RUN), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&zeroed), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompress(nullptr, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(nullptr), QX_PARAM_ERROR);

    QxStream ended{};
    ASSERT_EQ(QX9_qxMtCompressInit(&ended, 1, 0, 0, 2), QX_OK);
    void *stale = ended.internal;
    ASSERT_EQ(QX9_qxMtCompressEnd(&ended), QX_OK);
    // End clears internal, so later calls meet a null state like that of the zeroed record; the
    // second End is refused and cannot release the state twice.
    EXPECT_EQ(ended.internal, nullptr);
    EXPECT_EQ(QX9_qxMtCompress(&ended, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&ended), QX_PARAM_ERROR);
    (void)stale;

    QxStream live{};
    ASSERT_EQ(QX9_qxMtCompressInit(&live, 1, 0, 0, 2), QX_OK);
    QxStream copy = live;  // internal points at a state that belongs to `live`
    // A non-null internal is not enough: the state has to belong to the record at this address. If
    // End accepted the copy, it would release the state that `live` still uses; the QX_OK from
    // ending `live` shows that the refused calls left it in place.
    EXPECT_EQ(QX9_qxMtCompress(&copy, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&copy), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&live), QX_OK);

    QxStream single{};
    ASSERT_EQ(QX9_qxCompressInit(&single, 1, 0, 0), QX_OK);
    // Here internal is non-null but was set up by another engine. The refusals must leave that
    // state alone, which its own End confirms.
    EXPECT_EQ(QX9_qxMtCompress(&single, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&single), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxCompressEnd(&single), QX_OK);

    QxStream decoder{};
    ASSERT_EQ(QX9_qxDecompressInit(&decoder, 0, 0), QX_OK);
    EXPECT_EQ(QX9_qxMtCompress(&decoder, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&decoder), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompressEnd(&decoder), QX_OK);
}

// The single-threaded calls refuse a parallel record in turn.
TEST(CompressRecords, SingleThreadedCallsRefuseAParallelRecord) {
    QxStream s{};
    ASSERT_EQ(QX9_qxMtCompressInit(&s, 1, 0, 0, 2), QX_OK);
    // The four refusals must not change the record, so that the last End still finds its state and
    // returns QX_OK.
    EXPECT_EQ(QX9_qxCompress(&s, QX_ACTION_FINISH), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxCompressEnd(&s), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompress(&s), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxDecompressEnd(&s), QX_PARAM_ERROR);
    EXPECT_EQ(QX9_qxMtCompressEnd(&s), QX_OK);
}

}  // namespace
