// A reference-counted pointer for objects shared between threads, such as the plug-in's slot
// caches. Every change of the count goes through txv_atomic_swap_deprecated. Even an empty pointer
// owns a counter; the last pointer to go deletes the object (if any) and the counter. Misuse
// throws TXVException 571016.
#pragma once

#include <cstdint>

#include "txvexception.h"
#include "txvplatform.h"

// One count. The type argument only tells counters of different uses apart.
template <typename Tag>
class TXVAtomicCounter {
public:
    explicit TXVAtomicCounter(std::int64_t initial = 1) : count(initial) {}
    TXVAtomicCounter(const TXVAtomicCounter&) = delete;
    TXVAtomicCounter& operator=(const TXVAtomicCounter&) = delete;
    virtual ~TXVAtomicCounter() = default;

    // Adds delta and returns the value before the addition.
    std::int64_t add(std::int64_t delta) { return txv_atomic_swap_deprecated(&count, delta); }
    std::int64_t get() { return add(0); }

private:
    std::int64_t count;
};

template <typename T>
class TXVSharedPtr {
public:
    TXVSharedPtr() : counter(new TXVAtomicCounter<int>(1)), object(nullptr) {}
    // Takes ownership of object.
    explicit TXVSharedPtr(T* obj) : counter(newCounterFor(obj)), object(obj) {}

    TXVSharedPtr(const TXVSharedPtr& other) : counter(other.counter), object(other.object) {
        if (counter->add(1) <= 0) {
            counter->add(-1);  // a refused copy leaves the count as it found it
            throw TXVException(kSource, __LINE__, TXVError::SharedPointerMisuse,
                               "Attempting to copy reference counted pointer with value of zero");
        }
    }

    TXVSharedPtr& operator=(const TXVSharedPtr& other) {
        if (other.counter->add(1) <= 0) {
            other.counter->add(-1);
            throw TXVException(kSource, __LINE__, TXVError::SharedPointerMisuse,
                               "Attempting to assign reference counted pointer with value of zero");
        }
        if (this == &other || object == other.object) {
            other.counter->add(-1);
            return *this;
        }
        release();
        counter = other.counter;
        object = other.object;
        return *this;
    }

    ~TXVSharedPtr() { release(); }

    T* operator->() const { return checked(); }
    T& operator*() const { return *checked(); }
    // Null for an empty pointer; no check.
    T* get() const { return object; }
    explicit operator bool() const { return object != nullptr; }

protected:
    TXVAtomicCounter<int>* counter;
    T* object;

private:
    static constexpr const char* kSource = "./txvcms/inc/txvsharedptr";

    static TXVAtomicCounter<int>* newCounterFor(T* obj) {
        try {
            return new TXVAtomicCounter<int>(1);
        } catch (...) {
            delete obj;  // ownership was handed over, so the object must not leak
            throw;
        }
    }

    T* checked() const {
        if (object == nullptr) {
            throw TXVException(kSource, __LINE__, TXVError::SharedPointerMisuse,
                               "Attempting to use invalid object pointer");
        }
        return object;
    }

    void release() noexcept {
        if (counter->add(-1) <= 1) {
            delete object;
            delete counter;
        }
    }
};
