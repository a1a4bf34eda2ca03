// threads.h - the engine's threads, locks and condition variables, on the
// platform's own primitives: POSIX threads, or the Windows thread, slim
// reader/writer lock and condition variable calls.
//
// The C++ standard thread classes are not used: std::thread allocates its
// start record with operator new, outside the record's allocation hooks,
// and the default (win32) threading variant of the MinGW-w64 compilers has
// neither std::thread nor std::mutex.  These wrappers allocate nothing;
// they live inside memory the engine took from the hooks and are set up
// and torn down explicitly (init / destroy), since that memory is raw.
//
// Worker threads start with every signal blocked, so that a program's
// signal handlers run on its own threads, never on the engine's.
#ifndef QXPACK_MT_THREADS_H
#define QXPACK_MT_THREADS_H

#include "parallel/mt_internal.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace qx::mt {

struct Mutex {
#if defined(_WIN32)
    SRWLOCK lock;
#else
    pthread_mutex_t lock;
#endif
    void init();
    void destroy();
    void acquire();
    void release();
};

struct CondVar {
#if defined(_WIN32)
    CONDITION_VARIABLE cond;
#else
    pthread_cond_t cond;
#endif
    void init();
    void destroy();
    void wait(Mutex &m);  // m held on entry and on return
    void signal();
    void broadcast();
};

// Holds a mutex for one scope.
class LockHold {
public:
    explicit LockHold(Mutex &m) : m_(m) { m_.acquire(); }
    ~LockHold() { m_.release(); }
    LockHold(const LockHold &) = delete;
    LockHold &operator=(const LockHold &) = delete;

private:
    Mutex &m_;
};

// A thread running run(arg).  The record must stay in place until joined.
struct Thread {
#if defined(_WIN32)
    HANDLE handle;
#else
    pthread_t handle;
#endif
    void (*run)(void *);
    void *arg;
};

// Starts the thread; false when the platform refuses (nothing to join).
bool startThread(Thread *t, void (*run)(void *), void *arg);
// Waits for a started thread to return.
void joinThread(Thread *t);

}  // namespace qx::mt

#endif
