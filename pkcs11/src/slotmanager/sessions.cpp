// The state's session: opened on demand, dropped and opened again (with a login by the cached user
// PIN) after a fork, and the searches on it.
#include <cstdint>
#include <utility>
#include <vector>

#include "attributetemplate.h"
#include "getpidtest.h"
#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "txvpassword.h"
#include "unit.h"

using namespace slotunit;

SlotManager::Session::Session(SlotManager& slotManager) : state_(slotManager.state) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::openSession");
    TXVMutexLock hold(state_->sessionLock);
    slotManager.openSessionLocked();
    original_ = state_->loadSession();
    handle_ = original_;
    generation_ = state_->sessionsOpened.load();
}

SlotManager::Session::Session(SlotManagerState& state)
    : state_(&state),
      original_(state.loadSession()),
      handle_(original_),
      generation_(state.sessionsOpened.load()) {}

SlotManager::Session::Session(Session&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      original_(other.original_),
      handle_(other.handle_),
      generation_(other.generation_) {}

SlotManager::Session::~Session() {
    if (state_ != nullptr && handle_ != original_) state_->replaceSession(original_, handle_);
}

void SlotManager::openSession() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::openSession");
    TXVMutexLock hold(state->sessionLock);
    openSessionLocked();
}

bool SlotManager::dropSessionOfAnotherProcess() {
    if (state->loadSession() == 0 || !Process::current().isOtherThan(state->process)) return false;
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
    if (TXVPasswordEncryptor pin; !PKCS11Manager::getCachedPin(state->row, state->slotId, CKU_USER, pin))
        return;
    kUnit.info("Login using cached pin");
    Session session(*state);
    PKCS11Manager::loginWithCachedPin(state->row, state->slotId, CKU_USER, session.get());
}

void SlotManager::adoptNewSession(PKCS11Client& client, CK_FLAGS flags) {
    CK_SESSION_HANDLE opened = 0;
    client.openSession(getSlotId(), flags, &opened);
    state->storeSession(opened);
    // The client initialised the module again if it found itself in a new process.
    state->process = client.initProcess();
    state->sessionsOpened.fetch_add(1);
}

std::uint64_t SlotManager::sessionGeneration() {
    openSession();
    return state->sessionsOpened.load();
}

bool SlotManager::stillHasSession(std::uint64_t generation) {
    TXVMutexLock hold(state->sessionLock);
    return state->loadSession() != 0 && state->sessionsOpened.load() == generation;
}

void SlotManager::findObjects(const AttributeTemplate& search, std::vector<CK_OBJECT_HANDLE>& handles) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::findObjects");
    TXVMutexLock hold(state->searchLock);
    Session session(*this);
    getClient()->findObjects(session.get(), search, handles);
}

CK_STATE SlotManager::sessionState() {
    Session session(*this);
    CK_SESSION_INFO info{};
    getClient()->getSessionInfo(session.get(), &info);
    return info.state;
}
