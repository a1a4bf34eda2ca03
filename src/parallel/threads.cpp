// threads.cpp - POSIX and Windows versions of the engine's thread, lock and
// condition variable wrappers (see threads.h).
//
// Hard cases: a failed thread start must leave nothing to join, so the
// caller can go on with the threads it has; on POSIX the caller's signal
// mask is restored whether or not the start succeeded.
#include "parallel/threads.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <signal.h>
#endif

namespace qx::mt {

#if defined(_WIN32)

void Mutex::init() { InitializeSRWLock(&lock); }
void Mutex::destroy() {}
void Mutex::acquire() { AcquireSRWLockExclusive(&lock); }
void Mutex::release() { ReleaseSRWLockExclusive(&lock); }

void CondVar::init() { InitializeConditionVariable(&cond); }
void CondVar::destroy() {}
void CondVar::wait(Mutex &m) { SleepConditionVariableSRW(&cond, &m.lock, INFINITE, 0); }
void CondVar::signal() { WakeConditionVariable(&cond); }
void CondVar::broadcast() { WakeAllConditionVariable(&cond); }

namespace {
unsigned __stdcall threadMain(void *p) {
    auto *t = static_cast<Thread *>(p);
    t->run(t->arg);
    return 0;
}
constexpr unsigned WORKER_STACK_BYTES = 4u << 20;
}  // namespace

bool startThread(Thread *t, void (*run)(void *), void *arg) {
    t->run = run;
    t->arg = arg;
    uintptr_t h = _beginthreadex(nullptr, WORKER_STACK_BYTES, threadMain, t, 0, nullptr);
    if (h == 0) return false;
    t->handle = reinterpret_cast<HANDLE>(h);
    return true;
}

void joinThread(Thread *t) {
    WaitForSingleObject(t->handle, INFINITE);
    CloseHandle(t->handle);
}

#else

void Mutex::init() { pthread_mutex_init(&lock, nullptr); }
void Mutex::destroy() { pthread_mutex_destroy(&lock); }
void Mutex::acquire() { pthread_mutex_lock(&lock); }
void Mutex::release() { pthread_mutex_unlock(&lock); }

void CondVar::init() { pthread_cond_init(&cond, nullptr); }
void CondVar::destroy() { pthread_cond_destroy(&cond); }
void CondVar::wait(Mutex &m) { pthread_cond_wait(&cond, &m.lock); }
void CondVar::signal() { pthread_cond_signal(&cond); }
void CondVar::broadcast() { pthread_cond_broadcast(&cond); }

namespace {
void *threadMain(void *p) {
    auto *t = static_cast<Thread *>(p);
    t->run(t->arg);
    return nullptr;
}
}  // namespace

bool startThread(Thread *t, void (*run)(void *), void *arg) {
    t->run = run;
    t->arg = arg;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);  // the new thread inherits the mask
    const int rc = pthread_create(&t->handle, nullptr, threadMain, t);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc == 0;
}

void joinThread(Thread *t) { pthread_join(t->handle, nullptr); }

#endif

}  // namespace qx::mt
