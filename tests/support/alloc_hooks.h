// alloc_hooks.h - allocation hooks for tests: they record every request
// (count, size and the pointer given), every release, and can be told to
// fail one chosen request.
#ifndef QXPACK_TESTS_ALLOC_HOOKS_H
#define QXPACK_TESTS_ALLOC_HOOKS_H

#include "qxpack.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace qxtest {

struct AllocLog {
    struct Request {
        int count;
        int size;
        void *result;
    };
    std::vector<Request> requests;
    std::vector<void *> releases;
    int failAt = -1;        // 0-based index of the request that fails; -1: none

    size_t live() const {
        size_t n = 0;
        for (const auto &r : requests) n += r.result != nullptr;
        return n - releases.size();
    }
    // Whether every pointer handed out was released exactly once.  The
    // allocator may hand out an address again after its release, so each
    // address must be released as often as it was handed out.
    bool allReleased() const {
        std::map<void *, long> balance;
        for (const auto &r : requests) {
            if (r.result) balance[r.result] += 1;
        }
        for (void *q : releases) balance[q] -= 1;
        for (const auto &[p, n] : balance) {
            if (n != 0) return false;
        }
        return true;
    }

    static void *alloc(void *context, int count, int size) {
        auto *log = static_cast<AllocLog *>(context);
        void *p = nullptr;
        if (static_cast<int>(log->requests.size()) != log->failAt) {
            p = std::malloc(static_cast<size_t>(count) * static_cast<size_t>(size));
        }
        log->requests.push_back({count, size, p});
        return p;
    }
    static void release(void *context, void *p) {
        auto *log = static_cast<AllocLog *>(context);
        log->releases.push_back(p);
        std::free(p);
    }
    // Installs the hooks on a record.
    void attach(QxStream &s) {
        s.allocFunc = &AllocLog::alloc;
        s.freeFunc = &AllocLog::release;
        s.allocContext = this;
    }
};

}  // namespace qxtest

#endif
