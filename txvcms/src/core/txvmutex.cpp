#include "txvmutex.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "txvexception.h"

namespace {

constexpr const char* kSource = "txvcms/src/core/txvmutex";

[[noreturn]] void fail(unsigned long line, const char* operation, int error) {
    throw TXVException(kSource, line, TXVError::SystemFailure,
                       TXVString(std::string(operation) + ": " + std::strerror(error)));
}

}  // namespace

TXVMutex::~TXVMutex() { pthread_mutex_destroy(&mutex_); }

void TXVMutex::lock() {
    if (const int error = pthread_mutex_lock(&mutex_); error != 0) fail(__LINE__, "mutex lock", error);
}

void TXVMutex::unlock() {
    if (const int error = pthread_mutex_unlock(&mutex_); error != 0) fail(__LINE__, "mutex unlock", error);
}

void TXVMutex::unlock_nothrow() noexcept { pthread_mutex_unlock(&mutex_); }

bool TXVMutex::try_lock() {
    const int error = pthread_mutex_trylock(&mutex_);
    if (error == EBUSY) return false;
    if (error != 0) fail(__LINE__, "mutex try_lock", error);
    return true;
}
