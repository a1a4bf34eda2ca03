// vector_path.cpp - the choice of instruction-set form (vector_path.h).
//
// The processor is asked on first use; a forced form lives in an atomic so
// that a test may set it while no stream is working, and every later work
// call on any thread sees it.
#include "vector_path.h"

#include <atomic>

namespace qx {
namespace {

constexpr int kNotForced = -1;
std::atomic<int> forcedPath{kNotForced};

#if defined(QX_HAVE_AVX2_PATH)
// What the processor said about the AVX2 form: 0 not asked yet, 1 no,
// 2 yes.  An atomic rather than a function-local static, whose guard
// would need the C++ runtime that C programs linking the static library
// do not have; two threads asking at once get the same answer.
std::atomic<int> avx2Answer{0};
#endif

bool processorHasAvx2() {
#if defined(QX_HAVE_AVX2_PATH)
    int answer = avx2Answer.load(std::memory_order_relaxed);
    if (answer == 0) {
        __builtin_cpu_init();
        const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") &&
                         __builtin_cpu_supports("pclmul");
        answer = has ? 2 : 1;
        avx2Answer.store(answer, std::memory_order_relaxed);
    }
    return answer == 2;
#else
    return false;
#endif
}

}  // namespace

bool vectorPathAvailable(VectorPath path) {
    switch (path) {
    case VectorPath::Plain:
        return true;
    case VectorPath::Sse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case VectorPath::Avx2:
        return processorHasAvx2();
    }
    return false;
}

VectorPath vectorPath() {
    const int forced = forcedPath.load(std::memory_order_relaxed);
    if (forced != kNotForced) return static_cast<VectorPath>(forced);
    if (processorHasAvx2()) return VectorPath::Avx2;
    if (vectorPathAvailable(VectorPath::Sse2)) return VectorPath::Sse2;
    return VectorPath::Plain;
}

bool forceVectorPath(VectorPath path) {
    if (!vectorPathAvailable(path)) return false;
    forcedPath.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

void resetVectorPath() { forcedPath.store(kNotForced, std::memory_order_relaxed); }

}  // namespace qx
