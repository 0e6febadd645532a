// Sees which memory the base library wipes. The test program defines the library's wipe observer
// once (core_wiperecorder.cpp); while a WipeRecorder lives, every wipe is recorded together with
// whether the range really held only zeros afterwards. Addresses are kept as numbers, so that a
// test may ask about storage that has been freed since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace txvtest {

class WipeRecorder {
public:
    WipeRecorder();
    ~WipeRecorder();
    WipeRecorder(const WipeRecorder&) = delete;
    WipeRecorder& operator=(const WipeRecorder&) = delete;

    // True when one recorded wipe covered all of [address, address + length) and left it zero.
    bool wiped(std::uintptr_t address, std::size_t length) const;
    bool wiped(const void* data, std::size_t length) const {
        return wiped(reinterpret_cast<std::uintptr_t>(data), length);
    }
    std::size_t count() const;

    // Called by the observer.
    void record(const void* data, std::size_t length);

private:
    struct Wipe {
        std::uintptr_t address;
        std::size_t length;
        bool zero;
    };
    mutable std::mutex mutex_;
    std::vector<Wipe> wipes_;
};

}  // namespace txvtest
