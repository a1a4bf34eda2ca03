// Records handed to the wrong family of streaming calls.  Every work and
// end call must refuse, with QX_PARAM_ERROR and without touching the
// record, a record initialised for the other direction (also a decompressor
// that has read its header and holds block memory), an ended record, a
// zeroed one, and a record whose state carries the right owner but another
// kind tag (a released state, or one of the parallel engines).  A live
// record must then still do its own job and end with all its memory given
// back.  The end calls must clear the tag before the state is freed.
#include "core/state_tag.h"
#include "alloc_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using qx::StateHeader;
using qx::StateKind;

const std::string kText = "state kinds: one record, one direction, one kind. state kinds!";

std::vector<char> compressedText() {
    std::vector<char> out(kText.size() + 600);
    unsigned size = static_cast<unsigned>(out.size());
    EXPECT_EQ(QX9_qxBuffToBuffCompress(out.data(), &size, kText.data(),
                                       static_cast<unsigned>(kText.size()), 9, 0, 0),
              QX_OK);
    out.resize(size);
    return out;
}

enum class Record {
    Compressor,           // after QX9_qxCompressInit
    Decompressor,         // after QX9_qxDecompressInit, nothing read
    DecompressorInBlock,  // has read "QXh9" and holds its block memory
    EndedCompressor,
    EndedDecompressor,
    Zeroed,
    ReleasedTag,          // right owner, kind Released
    ParallelCompressTag,  // right owner, a kind no serial call accepts
    ParallelDecompressTag,
};

enum class Call { CompressRun, CompressFlush, CompressFinish, CompressEnd, Decompress, DecompressEnd };

bool isCompressCall(Call c) { return c <= Call::CompressEnd; }

int invoke(Call c, QxStream *s) {
    switch (c) {
    case Call::CompressRun: return QX9_qxCompress(s, QX_ACTION_RUN);
    case Call::CompressFlush: return QX9_qxCompress(s, QX_ACTION_FLUSH);
    case Call::CompressFinish: return QX9_qxCompress(s, QX_ACTION_FINISH);
    case Call::CompressEnd: return QX9_qxCompressEnd(s);
    case Call::Decompress: return QX9_qxDecompress(s);
    case Call::DecompressEnd: return QX9_qxDecompressEnd(s);
    }
    return 1000;
}

struct Case {
    Record record;
    Call call;
};

const char *recordName(Record r) {
    switch (r) {
    case Record::Compressor: return "Compressor";
    case Record::Decompressor: return "Decompressor";
    case Record::DecompressorInBlock: return "DecompressorAfterHeader";
    case Record::EndedCompressor: return "EndedCompressor";
    case Record::EndedDecompressor: return "EndedDecompressor";
    case Record::Zeroed: return "Zeroed";
    case Record::ReleasedTag: return "ReleasedTag";
    case Record::ParallelCompressTag: return "ParallelCompressTag";
    case Record::ParallelDecompressTag: return "ParallelDecompressTag";
    }
    return "?";
}

const char *callName(Call c) {
    switch (c) {
    case Call::CompressRun: return "CompressRun";
    case Call::CompressFlush: return "CompressFlush";
    case Call::CompressFinish: return "CompressFinish";
    case Call::CompressEnd: return "CompressEnd";
    case Call::Decompress: return "Decompress";
    case Call::DecompressEnd: return "DecompressEnd";
    }
    return "?";
}

std::vector<Case> allCases() {
    const Call calls[] = {Call::CompressRun, Call::CompressFlush, Call::CompressFinish,
                          Call::CompressEnd, Call::Decompress,    Call::DecompressEnd};
    std::vector<Case> cases;
    for (Call c : calls) {
        if (!isCompressCall(c)) cases.push_back({Record::Compressor, c});
        if (isCompressCall(c)) {
            cases.push_back({Record::Decompressor, c});
            cases.push_back({Record::DecompressorInBlock, c});
        }
        for (Record r : {Record::EndedCompressor, Record::EndedDecompressor, Record::Zeroed,
                         Record::ReleasedTag, Record::ParallelCompressTag,
                         Record::ParallelDecompressTag}) {
            cases.push_back({r, c});
        }
    }
    return cases;
}

class WrongRecord : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        packed_ = compressedText();
        log_.attach(s_);
        std::memset(fake_, 0, sizeof fake_);
        switch (GetParam().record) {
        case Record::Compressor:
        case Record::EndedCompressor:
            ASSERT_EQ(QX9_qxCompressInit(&s_, 9, 0, 0), QX_OK);
            break;
        case Record::Decompressor:
            ASSERT_EQ(QX9_qxDecompressInit(&s_, 0, 0), QX_OK);
            break;
        case Record::DecompressorInBlock:
        case Record::EndedDecompressor: {
            ASSERT_EQ(QX9_qxDecompressInit(&s_, 0, 0), QX_OK);
            s_.inPtr = packed_.data();
            s_.inAvail = 4;  // "QXh9": the block memory is taken here
            s_.outPtr = out_;
            s_.outAvail = sizeof out_;
            ASSERT_EQ(QX9_qxDecompress(&s_), QX_OK);
            ASSERT_EQ(s_.inAvail, 0u);
            ASSERT_EQ(log_.live(), 2u);  // the state and its block vector
            break;
        }
        case Record::Zeroed:
            s_ = QxStream{};
            break;
        case Record::ReleasedTag:
            placeFakeState(StateKind::Released);
            break;
        case Record::ParallelCompressTag:
            placeFakeState(StateKind::ParallelCompress);
            break;
        case Record::ParallelDecompressTag:
            placeFakeState(StateKind::ParallelDecompress);
            break;
        }
        if (GetParam().record == Record::EndedCompressor) {
            ASSERT_EQ(QX9_qxCompressEnd(&s_), QX_OK);
        }
        if (GetParam().record == Record::EndedDecompressor) {
            ASSERT_EQ(QX9_qxDecompressEnd(&s_), QX_OK);
        }
    }

    // A state that names this record as its owner but has another kind;
    // the rest of it is zero.
    void placeFakeState(StateKind kind) {
        StateHeader header{&s_, kind};
        std::memcpy(fake_, &header, sizeof header);
        s_.internal = fake_;
    }

    // The record does its own job to the end: a compressor compresses
    // kText (checked by decompressing it), a decompressor reads the rest
    // of the stream whose header it has seen.
    void finishOwnJob() {
        const Record r = GetParam().record;
        if (r == Record::Compressor) {
            std::vector<char> packed(kText.size() + 600);
            s_.inPtr = const_cast<char *>(kText.data());
            s_.inAvail = static_cast<unsigned>(kText.size());
            s_.outPtr = packed.data();
            s_.outAvail = static_cast<unsigned>(packed.size());
            ASSERT_EQ(QX9_qxCompress(&s_, QX_ACTION_FINISH), QX_STREAM_COMPLETE);
            packed.resize(packed.size() - s_.outAvail);
            EXPECT_EQ(packed, packed_);
            ASSERT_EQ(QX9_qxCompressEnd(&s_), QX_OK);
        } else {
            const unsigned before = static_cast<unsigned>(s_.inPtr - packed_.data());
            s_.inPtr = packed_.data() + before;
            s_.inAvail = static_cast<unsigned>(packed_.size()) - before;
            s_.outPtr = out_;
            s_.outAvail = sizeof out_;
            ASSERT_EQ(QX9_qxDecompress(&s_), QX_STREAM_COMPLETE);
            EXPECT_EQ(std::string(out_, sizeof out_ - s_.outAvail), kText);
            ASSERT_EQ(QX9_qxDecompressEnd(&s_), QX_OK);
        }
        EXPECT_EQ(s_.internal, nullptr);
    }

    std::vector<char> packed_;
    qxtest::AllocLog log_;
    QxStream s_{};
    char out_[256];
    alignas(8) unsigned char fake_[256];
};

TEST_P(WrongRecord, IsRefusedAndLeftAsItWas) {
    const Case c = GetParam();
    unsigned char fakeBefore[sizeof fake_];
    std::memcpy(fakeBefore, fake_, sizeof fake_);
    if (c.record != Record::Zeroed) {
        // Input and output space ready: a wrong call must use neither.
        if (s_.inPtr == nullptr) s_.inPtr = packed_.data();
        s_.inAvail = static_cast<unsigned>(packed_.size() - (s_.inPtr - packed_.data()));
        s_.outPtr = out_;
        s_.outAvail = sizeof out_;
    }
    const QxStream before = s_;
    const size_t requests = log_.requests.size();
    const size_t releases = log_.releases.size();

    EXPECT_EQ(invoke(c.call, &s_), QX_PARAM_ERROR);
    EXPECT_EQ(std::memcmp(&before, &s_, sizeof s_), 0) << "the record was changed";
    EXPECT_EQ(std::memcmp(fakeBefore, fake_, sizeof fake_), 0) << "the foreign state was changed";
    EXPECT_EQ(log_.requests.size(), requests);
    EXPECT_EQ(log_.releases.size(), releases);

    switch (c.record) {
    case Record::Compressor:
    case Record::Decompressor:
    case Record::DecompressorInBlock:
        finishOwnJob();
        break;
    default:
        // Nothing to give back; the matching end call refuses too.
        EXPECT_EQ(QX9_qxCompressEnd(&s_), QX_PARAM_ERROR);
        EXPECT_EQ(QX9_qxDecompressEnd(&s_), QX_PARAM_ERROR);
        break;
    }
    EXPECT_TRUE(log_.allReleased());
}

INSTANTIATE_TEST_SUITE_P(AllCalls, WrongRecord, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case> &param_info) {
                             return std::string(callName(param_info.param.call)) + "_On" +
                                    recordName(param_info.param.record);
                         });

// The end calls clear the tag before the state goes back through the hook,
// so a stale pointer to the released state is not taken for a live one.
struct TagAtRelease {
    void *state = nullptr;
    bool seen = false;
    StateHeader header{};
    static void release(void *context, void *p) {
        auto *t = static_cast<TagAtRelease *>(context);
        if (p != nullptr && p == t->state) {
            std::memcpy(&t->header, p, sizeof t->header);
            t->seen = true;
        }
        std::free(p);
    }
};

TEST(StateKinds, InitSetsTheKindAndEndClearsIt) {
    struct Direction {
        const char *name;
        StateKind kind;
        int (*init)(QxStream *);
        int (*end)(QxStream *);
    } directions[] = {
        {"compress", StateKind::Compress, [](QxStream *s) { return QX9_qxCompressInit(s, 1, 0, 0); },
         QX9_qxCompressEnd},
        {"decompress", StateKind::Decompress, [](QxStream *s) { return QX9_qxDecompressInit(s, 0, 1); },
         QX9_qxDecompressEnd},
    };
    for (const auto &d : directions) {
        SCOPED_TRACE(d.name);
        TagAtRelease tag;
        QxStream s{};
        s.freeFunc = &TagAtRelease::release;
        s.allocContext = &tag;
        ASSERT_EQ(d.init(&s), QX_OK);
        const auto *header = static_cast<const StateHeader *>(s.internal);
        EXPECT_EQ(header->owner, &s);
        EXPECT_EQ(header->kind, d.kind);
        tag.state = s.internal;
        ASSERT_EQ(d.end(&s), QX_OK);
        ASSERT_TRUE(tag.seen);
        EXPECT_EQ(tag.header.kind, StateKind::Released);
    }
}

}  // namespace
