/*
 * Wraps a pthread mutex so that a failing lock, unlock or try_lock throws a TXVException with the
 * operation's name and the system's text for the error. The destructor and unlock_nothrow discard
 * the result instead.
 */
#include "txvmutex.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "txvexception.h"

namespace {

constexpr const char* kSource = "txvcms/src/core/txvmutex";

// pthread calls return their error number rather than setting errno, so the caller hands it over.
[[noreturn]] void fail(unsigned long line, const char* operation, int error) {
    throw TXVException(kSource, line, TXVError::SystemFailure,
                       TXVString(std::string(operation) + ": " + std::strerror(error)));
}

}  // namespace

TXVMutex::~TXVMutex() { pthread_mutex_destroy(&mutex_); }

// The mutex's own operations are what the lock analysis takes on trust: their attributes say what
// they do to the mutex.
TXV_NO_THREAD_SAFETY_ANALYSIS void TXVMutex::lock() {
    if (const int error = pthread_mutex_lock(&mutex_); error != 0) fail(__LINE__, "mutex lock", error);
}

TXV_NO_THREAD_SAFETY_ANALYSIS void TXVMutex::unlock() {
    if (const int error = pthread_mutex_unlock(&mutex_); error != 0) fail(__LINE__, "mutex unlock", error);
}

TXV_NO_THREAD_SAFETY_ANALYSIS void TXVMutex::unlock_nothrow() noexcept { pthread_mutex_unlock(&mutex_); }

TXV_NO_THREAD_SAFETY_ANALYSIS bool TXVMutex::try_lock() {
    const int error = pthread_mutex_trylock(&mutex_);
    // A mutex that is already held is an ordinary answer here, not a failure.
    if (error == EBUSY) return false;
    if (error != 0) fail(__LINE__, "mutex try_lock", error);
    return true;
}
