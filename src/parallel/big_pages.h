// big_pages.h - the parallel decoder's link vectors on transparent huge
// pages.
//
// At all cores the parallel decoder keeps a link vector in each slot (3.6
// MB at level 9), some thirty of them, written and read in random order by
// the workers.  In 4 KiB pages that is tens of thousands of page faults
// and as many pages to free at End, on the caller's thread, work the
// single-threaded decoder never does, plus a page walk for most accesses.
// Where the stream uses the library's default heap hooks, requests of
// 2 MiB or more are taken aligned to 2 MiB, rounded up to whole 2 MiB
// pages, and marked for transparent huge pages (MADV_HUGEPAGE, a hint the
// kernel may ignore); everywhere else, and with a caller's own hooks,
// memory comes through the hooks unchanged.  Such a block is released by
// the default free hook like any other.
#ifndef QXPACK_MT_BIG_PAGES_H
#define QXPACK_MT_BIG_PAGES_H

#include "parallel/mt_internal.h"

namespace qx::mt {

// The allocation hook to give a decoder record of the engine's own (a
// slot's) that allocates on behalf of `owner`: the huge-page form of the
// default hook when `owner` has the default hooks, else owner's.
QxAllocFunc bigPageAllocHook(const QxStream *owner);

}  // namespace qx::mt

#endif
