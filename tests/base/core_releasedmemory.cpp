#include "core_releasedmemory.h"

#include <malloc.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

unsigned char g_secret[txvtest::ReleasedMemoryWatch::kMaxSecretLength];
std::size_t g_secretLength = 0;
std::atomic<bool> g_watching{false};
std::atomic<int> g_releasedWithSecret{0};

void inspect(void* block) noexcept {
    if (block == nullptr || !g_watching.load(std::memory_order_acquire)) return;
    if (memmem(block, malloc_usable_size(block), g_secret, g_secretLength) != nullptr)
        g_releasedWithSecret.fetch_add(1);
}

void* cryptoMalloc(std::size_t length, const char*, int) { return std::malloc(length); }

// Every reallocation moves, so that a block left behind with the secret in it is always seen.
void* cryptoRealloc(void* block, std::size_t length, const char*, int) {
    if (block == nullptr) return std::malloc(length);
    void* moved = std::malloc(length);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(length, malloc_usable_size(block)));
    inspect(block);
    std::free(block);
    return moved;
}

void cryptoFree(void* block, const char*, int) {
    inspect(block);
    std::free(block);
}

// libcrypto takes its allocator only before its first allocation, so it is set at load time.
const bool g_cryptoHooked = CRYPTO_set_mem_functions(cryptoMalloc, cryptoRealloc, cryptoFree) == 1;

}  // namespace

void* operator new(std::size_t length) {
    if (void* block = std::malloc(length != 0 ? length : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t length) { return ::operator new(length); }
void operator delete(void* block) noexcept {
    inspect(block);
    std::free(block);
}
void operator delete[](void* block) noexcept { ::operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { ::operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { ::operator delete(block); }
// The nothrow forms too, so that no block allocated by one allocator is released by the other.
void* operator new(std::size_t length, const std::nothrow_t&) noexcept {
    return std::malloc(length != 0 ? length : 1);
}
void* operator new[](std::size_t length, const std::nothrow_t& tag) noexcept {
    return ::operator new(length, tag);
}
void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

namespace txvtest {

ReleasedMemoryWatch::ReleasedMemoryWatch(const void* secret, std::size_t length) {
    if (length == 0 || length > kMaxSecretLength) throw std::invalid_argument("secret of a bad length");
    std::memcpy(g_secret, secret, length);
    g_secretLength = length;
    g_releasedWithSecret = 0;
    g_watching.store(true, std::memory_order_release);
}

ReleasedMemoryWatch::~ReleasedMemoryWatch() { g_watching.store(false, std::memory_order_release); }

int ReleasedMemoryWatch::releasedWithSecret() const { return g_releasedWithSecret.load(); }

bool ReleasedMemoryWatch::cryptoWatched() { return g_cryptoHooked; }

}  // namespace txvtest
