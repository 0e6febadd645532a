// A plain (not recursive) mutex with virtual operations, so that holders can be written against
// the interface. It checks its use: locking it again from the thread that holds it, or unlocking
// it from a thread that does not, is refused instead of hanging or corrupting it. lock and unlock
// throw TXVException 571001 then; unlock_nothrow never throws.
#pragma once

#include <pthread.h>

#include "txvthreadsafety.h"

class TXV_CAPABILITY("mutex") TXVMutex {
public:
    TXVMutex() = default;
    TXVMutex(const TXVMutex&) = delete;
    TXVMutex& operator=(const TXVMutex&) = delete;
    virtual ~TXVMutex();

    virtual void lock() TXV_ACQUIRE();
    virtual void unlock() TXV_RELEASE();
    virtual void unlock_nothrow() noexcept TXV_RELEASE();
    // False when the mutex is held, by this thread or another.
    virtual bool try_lock() TXV_TRY_ACQUIRE(true);

private:
    pthread_mutex_t mutex_ = PTHREAD_ERRORCHECK_MUTEX_INITIALIZER_NP;
};

// Scope guard over a TXVMutex; unlocks with unlock_nothrow.
class TXV_SCOPED_CAPABILITY TXVMutexLock {
public:
    explicit TXVMutexLock(TXVMutex& mutex) TXV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    TXVMutexLock(const TXVMutexLock&) = delete;
    TXVMutexLock& operator=(const TXVMutexLock&) = delete;
    ~TXVMutexLock() TXV_RELEASE() { mutex_.unlock_nothrow(); }

private:
    TXVMutex& mutex_;
};
