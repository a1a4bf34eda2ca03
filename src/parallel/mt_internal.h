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

// Processors in this process's affinity mask (at least 1), no more than a
// cgroup CPU quota allows (on Linux).
int32_t processorsAvailable();

#if defined(__linux__)
// The CPUs that the cgroup CPU quota of this process allows (quota over
// period, rounded up, at least 1), or 0 where none is set or none can be
// read.  `root` stands for "/" ("" on the real system): the files read are
// ROOT/proc/self/cgroup and the quota files under ROOT/sys/fs/cgroup, of
// the process's cgroup and of each group above it.
int32_t cgroupCpuLimit(const char *root);
#endif

}  // namespace qx::mt

#endif
