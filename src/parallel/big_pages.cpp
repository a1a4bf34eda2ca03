// big_pages.cpp - huge-page allocation for the parallel decoder's slots
// (big_pages.h).
//
// posix_memalign memory goes back with free(), which is what the default
// free hook does, so only the allocation side differs from the default.
#include "parallel/big_pages.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qx::mt {
namespace {

#if defined(__linux__) && defined(MADV_HUGEPAGE)

constexpr size_t kHugePage = size_t{2} << 20;

void *hugePageAlloc(void *context, int count, int size) {
    // The product is formed as a 32-bit int, as the default hook does; a
    // negative one (never asked for) goes to the default hook, which
    // refuses it.
    const int32_t product = static_cast<int32_t>(static_cast<uint32_t>(count) * static_cast<uint32_t>(size));
    const auto bytes = static_cast<size_t>(product);
    if (product < 0 || bytes < kHugePage) return defaultAlloc(context, count, size);
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void *p = nullptr;
    if (posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // Only a hint: without transparent huge pages the call fails and the
    // memory is used in small pages.
    (void)madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

#else

void *hugePageAlloc(void *context, int count, int size) { return defaultAlloc(context, count, size); }

#endif

bool hasDefaultHooks(const QxStream *owner) {
    return owner->allocFunc == defaultAlloc && owner->freeFunc == defaultFree;
}

}  // namespace

QxAllocFunc bigPageAllocHook(const QxStream *owner) {
    return hasDefaultHooks(owner) ? hugePageAlloc : owner->allocFunc;
}

}  // namespace qx::mt
