// thread_count.cpp - how many threads "all cores" means for this process.
//
// The processors a process may run on are those of its CPU affinity mask,
// which a container, taskset or a batch scheduler may make far smaller than
// the machine, so the mask is asked first where the platform has one; the
// count of online processors is the fallback.  On Linux a cgroup CPU quota
// (how container runtimes limit a container to N CPUs without narrowing
// its mask) lowers the count further: a quota of Q microseconds per period
// of P allows Q / P CPUs, rounded up.  (The platform is asked directly
// rather than through std::thread, and the cgroup files are read with
// plain system calls, so that the engine needs no C++ runtime library: C
// programs link the static library with a C linker.)
#include "parallel/mt_internal.h"

#include <bit>
#include <climits>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif
#if defined(__linux__)
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#endif

namespace qx::mt {

#if defined(__linux__)
namespace {

constexpr size_t kPathMax = 4096;

// Reads the start of the file at `path` into `buf` as a C string; false if
// it cannot be opened or read.  Every file read here is a line or a few.
bool readSmallFile(const char *path, char *buf, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t used = 0;
    bool failed = false;
    while (used + 1 < size) {
        const ssize_t n = read(fd, buf + used, size - 1 - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    buf[used] = '\0';
    return !failed;
}

// A decimal number at `p`, with an optional '-', which `p` then passes;
// false if there is none or it does not fit.
bool readNumber(const char *&p, long long &value) {
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p < '0' || *p > '9') return false;
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (v > (LLONG_MAX - (*p - '0')) / 10) return false;
        v = v * 10 + (*p - '0');
    }
    value = negative ? -v : v;
    return true;
}

// The rest of a value file after its number: white space only.
bool onlySpaceLeft(const char *p) {
    while (*p == ' ' || *p == '\t' || *p == '\n') ++p;
    return *p == '\0';
}

// CPUs that a quota per period allows, rounded up and at least 1; 0 where
// the pair sets no limit (a negative quota) or makes no sense.
int32_t cpusOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    const long long n = quota / period + (quota % period != 0 ? 1 : 0);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The limit in cgroup v2's cpu.max of `dir`: "max PERIOD" (none) or
// "QUOTA PERIOD"; 0 for none, a missing file or anything else.
int32_t limitOfCpuMax(const char *dir) {
    char path[kPathMax];
    char text[256];
    if (std::snprintf(path, sizeof path, "%s/cpu.max", dir) >= static_cast<int>(sizeof path) ||
        !readSmallFile(path, text, sizeof text)) {
        return 0;
    }
    const char *p = text;
    long long quota = 0, period = 0;
    if (!readNumber(p, quota) || *p != ' ') return 0;  // "max" too
    ++p;
    if (!readNumber(p, period) || !onlySpaceLeft(p)) return 0;
    return cpusOfQuota(quota, period);
}

// One number in the file `name` of `dir`.
bool readValueFile(const char *dir, const char *name, long long &value) {
    char path[kPathMax];
    char text[64];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path) ||
        !readSmallFile(path, text, sizeof text)) {
        return false;
    }
    const char *p = text;
    return readNumber(p, value) && onlySpaceLeft(p);
}

// The limit of cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us in `dir`
// (a quota of -1: none).
int32_t limitOfCfs(const char *dir) {
    long long quota = 0, period = 0;
    if (!readValueFile(dir, "cpu.cfs_quota_us", quota) ||
        !readValueFile(dir, "cpu.cfs_period_us", period)) {
        return 0;
    }
    return cpusOfQuota(quota, period);
}

int32_t lowerLimit(int32_t a, int32_t b) {
    if (a == 0) return b;
    if (b == 0) return a;
    return a < b ? a : b;
}

// The lowest limit on the way from the process's cgroup `group` (a path
// such as "/a/b") up to the hierarchy's mount point `mount`: a quota set
// on a parent holds for every group below it.  Inside a cgroup namespace
// the group's own directory is the mount point, which the walk ends at.
int32_t limitAlong(const char *mount, const char *group, size_t groupLength, bool v2) {
    char dir[kPathMax];
    const size_t mountLength = std::strlen(mount);
    if (mountLength + groupLength + 1 > sizeof dir) return 0;
    std::memcpy(dir, mount, mountLength);
    std::memcpy(dir + mountLength, group, groupLength);
    size_t end = mountLength + groupLength;
    int32_t limit = 0;
    for (;;) {
        while (end > mountLength && dir[end - 1] == '/') --end;
        dir[end] = '\0';
        limit = lowerLimit(limit, v2 ? limitOfCpuMax(dir) : limitOfCfs(dir));
        if (end == mountLength) return limit;
        while (end > mountLength && dir[end - 1] != '/') --end;
    }
}

bool isDirectory(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// True if the comma-separated `list` (of `length` characters) holds "cpu".
bool listsCpu(const char *list, size_t length) {
    size_t start = 0;
    for (size_t k = 0; k <= length; ++k) {
        if (k < length && list[k] != ',') continue;
        if (k - start == 3 && std::memcmp(list + start, "cpu", 3) == 0) return true;
        start = k + 1;
    }
    return false;
}

}  // namespace

int32_t cgroupCpuLimit(const char *root) {
    char path[kPathMax];
    char text[8192];
    if (std::snprintf(path, sizeof path, "%s/proc/self/cgroup", root) >=
            static_cast<int>(sizeof path) ||
        !readSmallFile(path, text, sizeof text)) {
        return 0;
    }
    // Lines of "ID:CONTROLLERS:PATH": "0::PATH" for the unified (v2)
    // hierarchy, mounted at /sys/fs/cgroup; a v1 line whose controllers
    // include cpu, mounted at /sys/fs/cgroup/cpu (often a link to
    // cpu,cpuacct) or under the controllers' own name.
    int32_t limit = 0;
    for (const char *line = text; *line != '\0';) {
        const char *lineEnd = std::strchr(line, '\n');
        if (lineEnd == nullptr) lineEnd = line + std::strlen(line);
        const char *c1 = static_cast<const char *>(std::memchr(line, ':', lineEnd - line));
        const char *c2 = c1 == nullptr ? nullptr
                                       : static_cast<const char *>(
                                             std::memchr(c1 + 1, ':', lineEnd - c1 - 1));
        if (c2 != nullptr && c2[1] == '/') {
            const char *group = c2 + 1;
            const size_t groupLength = static_cast<size_t>(lineEnd - group);
            const size_t controllersLength = static_cast<size_t>(c2 - c1 - 1);
            char mount[kPathMax];
            if (c1 - line == 1 && line[0] == '0' && controllersLength == 0) {
                if (std::snprintf(mount, sizeof mount, "%s/sys/fs/cgroup", root) <
                    static_cast<int>(sizeof mount)) {
                    limit = lowerLimit(limit, limitAlong(mount, group, groupLength, true));
                }
            } else if (listsCpu(c1 + 1, controllersLength)) {
                int n = std::snprintf(mount, sizeof mount, "%s/sys/fs/cgroup/cpu", root);
                if (n < static_cast<int>(sizeof mount) && !isDirectory(mount)) {
                    n = std::snprintf(mount, sizeof mount, "%s/sys/fs/cgroup/%.*s", root,
                                      static_cast<int>(controllersLength), c1 + 1);
                }
                if (n < static_cast<int>(sizeof mount)) {
                    limit = lowerLimit(limit, limitAlong(mount, group, groupLength, false));
                }
            }
        }
        line = *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
    return limit;
}
#endif

int32_t processorsAvailable() {
#if defined(__linux__)
    int32_t n = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        n = online > 0 ? static_cast<int32_t>(online) : 1;
    }
    const int32_t quota = cgroupCpuLimit("");
    return quota > 0 && quota < n ? quota : n;
#elif defined(_WIN32)
    // Processors come in groups of up to 64, and the affinity mask covers
    // the process's one group.  A process whose threads may run in more
    // than one group (where the system spreads it so) has every active
    // processor of those groups; the mask is then not set at all.
    USHORT groups[64];
    USHORT groupCount = 64;
    if (GetProcessGroupAffinity(GetCurrentProcess(), &groupCount, groups) && groupCount > 1) {
        DWORD n = 0;
        for (USHORT k = 0; k < groupCount; ++k) n += GetActiveProcessorCount(groups[k]);
        if (n > 0) return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    }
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
