// A plain (not recursive) mutex with virtual operations, so that holders can be written against
// the interface. lock and unlock throw TXVException on a system failure; unlock_nothrow never throws.
#pragma once

#include <mutex>

class TXVMutex {
public:
    TXVMutex() = default;
    TXVMutex(const TXVMutex&) = delete;
    TXVMutex& operator=(const TXVMutex&) = delete;
    virtual ~TXVMutex() = default;

    virtual void lock();
    virtual void unlock();
    virtual void unlock_nothrow() noexcept;
    virtual bool try_lock();

private:
    std::mutex mutex_;
};

// Scope guard over a TXVMutex; unlocks with unlock_nothrow.
class TXVMutexLock {
public:
    explicit TXVMutexLock(TXVMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    TXVMutexLock(const TXVMutexLock&) = delete;
    TXVMutexLock& operator=(const TXVMutexLock&) = delete;
    ~TXVMutexLock() { mutex_.unlock_nothrow(); }

private:
    TXVMutex& mutex_;
};
