// The shared part of the handles on one slot, known only to the slot manager's own files: everyone
// else reaches the state's session through a SlotManager::Session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "getpidtest.h"
#include "pkcs11manager.h"
#include "txvmutex.h"
#include "txvpkcs11.h"
#include "txvsharedptr.h"
#include "txvstring.h"
#include "txvthreadsafety.h"

// Made by the first constructor, freed by the last handle. Plain fields are fixed at construction;
// the others say what guards them. The locks and their order are those of slotmanager.h.
struct SlotManagerState {
    SlotManagerState(const LibraryRow& row, CK_SLOT_ID slotId);
    SlotManagerState(const SlotManagerState&) = delete;
    SlotManagerState& operator=(const SlotManagerState&) = delete;

    // The session handle is read by every user of the state and written back by a Session whose
    // call found the session gone; the slot manager reads and writes it only atomically.
    CK_SESSION_HANDLE loadSession() { return std::atomic_ref<CK_SESSION_HANDLE>(session).load(); }
    void storeSession(CK_SESSION_HANDLE handle) { std::atomic_ref<CK_SESSION_HANDLE>(session).store(handle); }
    CK_SESSION_HANDLE takeSession() { return std::atomic_ref<CK_SESSION_HANDLE>(session).exchange(0); }
    // Writes handle only while the state still holds expected; false when it has another session by
    // now.
    bool replaceSession(CK_SESSION_HANDLE expected, CK_SESSION_HANDLE handle) {
        return std::atomic_ref<CK_SESSION_HANDLE>(session).compare_exchange_strong(expected, handle);
    }

    TXVAtomicCounter<int> refCount{1};  // handles on this state
    const CK_SLOT_ID slotId;
    const TXVString dllName;  // the module file name, as the host that loaded the module gave it
    // The row the state came from: its client while the module lives, and where the state's counts
    // go back.
    const LibraryRow row;
    // 0 when none is open. Client calls get a copy of it, never its address (see SlotManager::Session).
    alignas(std::atomic_ref<CK_SESSION_HANDLE>::required_alignment) CK_SESSION_HANDLE session = 0;
    TXVMutex opLock;
    TXVMutex searchLock;
    TXVMutex sessionLock;
    std::atomic<unsigned int> sessionType{0};  // 0 read-only sessions, else read-write
    // The process under which the session was opened; under sessionLock, and read without it only by
    // the last handle.
    Process process;
    // How many sessions the state has had; written under sessionLock. An operation prepared on the
    // session is gone once this changes (a fork, a session reported gone, initPassword's own).
    std::atomic<std::uint64_t> sessionsOpened{0};
    TXVMutex infoLock;
    bool tokenInfoVolatile TXV_GUARDED_BY(infoLock) = true;             // read the token at each use
    std::unique_ptr<CK_TOKEN_INFO> tokenInfo TXV_GUARDED_BY(infoLock);  // the cached copy, or null
    bool useCachedTokenInfo TXV_GUARDED_BY(infoLock) = false;           // keep the copy although volatile
    std::atomic<bool> mechDirect{false};  // look mechanisms up one by one when needed
};
