// state_tag.h - how every library state hung on QxStream::internal says
// what it is.
//
// A record is handed back to the library by the caller, who may pass it to
// the wrong family of calls, after its end call, or never initialised.  The
// back-pointer alone does not catch a record initialised for the other
// direction, so every state begins with the same two fields: the record
// that owns it and a kind tag.  A call accepts the state only when both
// match, and the end call clears the tag before the memory goes back, so a
// stale pointer to a released state is not mistaken for a live one as long
// as the memory was not reused.  The tags are distinct values no small
// integer or pointer fragment is likely to hold.
#ifndef QXPACK_STATE_TAG_H
#define QXPACK_STATE_TAG_H

#include "common_internal.h"

namespace qx {

enum class StateKind : uint32_t {
    Released = 0,
    Compress = 0x51584331u,          // "QXC1"
    Decompress = 0x51584431u,        // "QXD1"
    ParallelCompress = 0x51584D43u,  // "QXMC"
    ParallelDecompress = 0x51584D44u,  // "QXMD"
};

// The first members of every state; a state struct starts with this one.
struct StateHeader {
    QxStream *owner;
    StateKind kind;
};

// The state of `strm` when it is of `kind` and belongs to `strm`, else null.
// StateT must begin with a StateHeader member named `header`.
template <typename StateT>
StateT *stateOfKind(QxStream *strm, StateKind kind) {
    if (strm == nullptr || strm->internal == nullptr) return nullptr;
    auto *h = static_cast<StateHeader *>(strm->internal);
    if (h->owner != strm || h->kind != kind) return nullptr;
    return static_cast<StateT *>(strm->internal);
}

}  // namespace qx

#endif
