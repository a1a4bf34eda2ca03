// mt_internal.h - what the multi-threaded engine's files share.
//
// The engine sits on top of the single-threaded library: it includes the
// core's, the compressor's and the decoder's internal headers, and the
// single-threaded library never includes anything from here.
#ifndef QXPACK_MT_INTERNAL_H
#define QXPACK_MT_INTERNAL_H

#ifndef QXPACK_MT_BUILDING
#error "mt_internal.h is internal to libqxpack_mt"
#endif

#include "core/common_internal.h"
#include "core/state_tag.h"
#include "qxpack_mt.h"

namespace qx::mt {

// Processors in this process's affinity mask (at least 1).
int32_t processorsAvailable();

}  // namespace qx::mt

#endif
