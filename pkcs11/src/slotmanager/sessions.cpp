// The state's session: opened on demand, dropped and opened again (with a login by the cached user
// PIN) after a fork, and the searches on it.
#include <atomic>
#include <vector>

#include "attributetemplate.h"
#include "getpidtest.h"
#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "txvpassword.h"
#include "txvplatform.h"
#include "unit.h"

using namespace slotunit;

std::uint64_t slotunit::forkCheckThreadId() { return g_getpidBroken ? txv_gettid() : 0; }

bool slotunit::openedByAnotherProcess(const SlotManagerState& state) {
    return txv_getpid() != state.pid && forkCheckThreadId() == state.tid;
}

SessionCopy::~SessionCopy() {
    if (handle_ == original_) return;
    CK_SESSION_HANDLE expected = original_;
    std::atomic_ref<CK_SESSION_HANDLE>(state_.session).compare_exchange_strong(expected, handle_);
}

void SlotManager::openSession() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::openSession");
    TXVMutexLock hold(state->sessionLock);
    openSessionLocked();
}

bool SlotManager::dropSessionOfAnotherProcess() {
    if (state->loadSession() == 0 || !openedByAnotherProcess(*state)) return false;
    kUnit.info("PID changed. Invalidating session handle.");
    state->storeSession(0);
    return true;
}

void SlotManager::openSessionLocked() {
    const bool forked = dropSessionOfAnotherProcess();
    if (state->loadSession() == 0) adoptNewSession(*getClient(), getSessionType() != 0 ? CKF_RW_SESSION : 0);
    if (!forked) return;
    // The child's module knows nothing of the parent's login; only a PIN cached for the user is
    // sent as the user's.
    TXVPasswordEncryptor pin;
    if (PKCS11Manager::getCachedPin(state->row, state->slotId, CKU_USER, pin)) {
        kUnit.info("Login using cached pin");
        SessionCopy session(*state);
        getClient()->login(session.get(), CKU_USER, pin);
    }
}

void SlotManager::adoptNewSession(PKCS11Client& client, CK_FLAGS flags) {
    CK_SESSION_HANDLE opened = 0;
    client.openSession(getSlotId(), flags, &opened);
    state->storeSession(opened);
    // The client initialised the module again if it found itself in a new process.
    state->pid = client.initPid.load();
    state->tid = client.initTid.load();
    state->sessionsOpened.fetch_add(1);
}

std::uint64_t SlotManager::sessionGeneration() {
    openSession();
    return state->sessionsOpened.load();
}

CK_SESSION_HANDLE* SlotManager::getSessionHandle() {
    openSession();
    return &state->session;
}

void SlotManager::findObjects(const AttributeTemplate& search, std::vector<CK_OBJECT_HANDLE>& handles) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::findObjects");
    TXVMutexLock hold(state->searchLock);
    openSession();
    SessionCopy session(*state);
    getClient()->findObjects(session.get(), search, handles);
}

CK_STATE SlotManager::sessionState() {
    openSession();
    SessionCopy session(*state);
    CK_SESSION_INFO info{};
    getClient()->getSessionInfo(session.get(), &info);
    return info.state;
}
