// thread_count.cpp - how many threads "all cores" means for this process.
//
// The processors a process may run on are those of its CPU affinity mask,
// which a container, taskset or a batch scheduler may make far smaller than
// the machine; std::thread::hardware_concurrency() counts the machine, so
// the mask is asked first where the platform has one.
#include "parallel/mt_internal.h"

#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace qx::mt {

int32_t processorsAvailable() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtThreadCount(int threads) {
    if (threads < 0) return QX_PARAM_ERROR;
    if (threads > 0) return threads;
    return qx::mt::processorsAvailable();
}
