// Sees whether memory that the program releases still holds a secret. The test program replaces the
// global operator new and delete and libcrypto's allocator once (core_releasedmemory.cpp); while a
// ReleasedMemoryWatch lives, every block released through them is searched for the watched bytes. A
// copy of a secret left in released memory is what a later allocation, a core dump or a swap file
// would give away; finding none is the proof that every copy was wiped first.
#pragma once

#include <cstddef>

namespace txvtest {

class ReleasedMemoryWatch {
public:
    static constexpr std::size_t kMaxSecretLength = 64;

    // Watches for these bytes. The watch keeps its own copy outside the heap, so the caller may pass
    // a secret that lives anywhere; one watch at a time.
    ReleasedMemoryWatch(const void* secret, std::size_t length);
    ~ReleasedMemoryWatch();
    ReleasedMemoryWatch(const ReleasedMemoryWatch&) = delete;
    ReleasedMemoryWatch& operator=(const ReleasedMemoryWatch&) = delete;

    // How many released blocks held the secret so far.
    int releasedWithSecret() const;

    // Whether libcrypto's allocator is watched as well; it can be replaced only before its first
    // allocation, which the program does at load time.
    static bool cryptoWatched();
};

}  // namespace txvtest
