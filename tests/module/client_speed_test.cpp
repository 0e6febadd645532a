// With the trace off, a call through the frame costs the module call and a few tests: no allocation
// (so no text is formatted) and, for a module that locks itself, no lock.
#include <cstdlib>
#include <new>

// Counting allocations takes the place of the global operator new, which the sanitizers keep for
// themselves; the plain build is where this is measured.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TXV_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TXV_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TXV_COUNT_ALLOCATIONS
#define TXV_COUNT_ALLOCATIONS 1
#endif

#if TXV_COUNT_ALLOCATIONS

#include "clienttest.h"
#include "support/scriptedmodule/scripted.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (g_counting) ++g_allocations;
    return std::malloc(size != 0 ? size : 1);
}
// These are the replacements of the allocation functions themselves, so malloc and free pair up;
// g++ cannot see that and warns.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

using namespace clienttest;

namespace {

TEST(ClientSpeed, AWrapperWithTheTraceOffAllocatesNothing) {
    scripted_reset();
    scripted::replace(
        SCRIPTED_C_Logout, +[](CK_SESSION_HANDLE) -> CK_RV { return CKR_USER_NOT_LOGGED_IN; });
    scripted::replace(
        SCRIPTED_C_SignInit,
        +[](CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) -> CK_RV { return CKR_OK; });
    scripted::replace(
        SCRIPTED_C_GetSessionInfo, +[](CK_SESSION_HANDLE, CK_SESSION_INFO_PTR) -> CK_RV { return CKR_OK; });
    scripted::replace(
        SCRIPTED_C_VerifyUpdate, +[](CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) -> CK_RV { return CKR_OK; });
    // The module's own log would allocate.
    scripted_set_recording(0);
    PKCS11Client client(scripted_module_path());
    TXVTrace::s_defaultTracePtr->disable();
    CK_SESSION_HANDLE session = 3;
    CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
    CK_SESSION_INFO info{};
    const TXVBuffer part = bufferOf("part");

    g_allocations = 0;
    g_counting = true;
    const int loggedOut = client.logout(&session);
    const int started = client.signInit(&session, &hmac, 9);
    const int queried = client.getSessionInfo(&session, &info);
    const int updated = client.verifyUpdate(&session, part.get());
    g_counting = false;

    EXPECT_EQ(loggedOut, static_cast<int>(CKR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(started + queried + updated, CKR_OK);
    EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace

#endif  // TXV_COUNT_ALLOCATIONS
