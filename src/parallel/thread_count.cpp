// thread_count.cpp - how many threads "all cores" means for this process.
//
// The processors a process may run on are those of its CPU affinity mask,
// which a container, taskset or a batch scheduler may make far smaller than
// the machine, so the mask is asked first where the platform has one; the
// count of online processors is the fallback.  (The platform is asked
// directly rather than through std::thread, so that the engine needs no C++
// runtime library: C programs link the static library with a C linker.)
#include "parallel/mt_internal.h"

#include <bit>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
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
#if defined(_WIN32)
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        return static_cast<int32_t>(std::popcount(static_cast<unsigned long long>(process)));
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int32_t>(info.dwNumberOfProcessors) : 1;
#else
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int32_t>(n) : 1;
#endif
}

}  // namespace qx::mt

extern "C" QX_MT_API int QX9_qxMtThreadCount(int threads) {
    if (threads < 0) return QX_PARAM_ERROR;
    if (threads > 0) return threads;
    return qx::mt::processorsAvailable();
}
