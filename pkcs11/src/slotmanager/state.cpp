// The handle, its shared state, cloning, the settings of the state and the token-information cache.
#include <exception>
#include <memory>

#include "getpidtest.h"
#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "unit.h"

using namespace slotunit;

MutexHolder::MutexHolder(TXVMutex& mutex) : mutex_(&mutex) { mutex.lock(); }

// The lock outlives the function that took it, which the lock analysis cannot follow.
TXV_NO_THREAD_SAFETY_ANALYSIS void MutexHolder::unlock_nothrow() noexcept {
    if (mutex_ == nullptr) return;
    mutex_->unlock_nothrow();
    mutex_ = nullptr;
}

SlotManagerState::SlotManagerState(const LibraryRow& libraryRow, CK_SLOT_ID slot)
    : slotId(slot), dllName(libraryRow->dllName), row(libraryRow), process(Process::current()) {}

SlotManager::SlotManager(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::SlotManager");
    state = new SlotManagerState(row, slotId);
}

SlotManager::SlotManager(SlotManager& other) : TXVSlotManager(other), state(other.state) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::SlotManager(SlotManager&)");
    state->refCount.add(1);
}

SlotManager::~SlotManager() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::~SlotManager");
    if (state->refCount.add(-1) != 1) return;

    const std::unique_ptr<SlotManagerState> last(state);
    // A forked child must not close what the parent opened: a module started afresh in the child
    // numbers its sessions from 1 again, so the old number may name one of the child's own sessions.
    CK_SESSION_HANDLE session = last->takeSession();
    PKCS11Client* client = last->row->findClient();
    if (session != 0 && client != nullptr && !Process::current().isOtherThan(last->process)) {
        client->closeSession_NoThrow(&session);
    }
    try {
        PKCS11Manager::deleteSlotManagerCache(last->row, last->slotId);
        PKCS11Manager::unloadLibrary(last->row);
    } catch (const std::exception&) {
        kUnit.info("~SlotManager throw ignored");
    }
}

SlotManager* SlotManager::duplicate() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::duplicate");
    return clone();
}

SlotManager* SlotManager::clone() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::clone");
    openSession();
    bool useCached = false;
    {
        TXVMutexLock hold(state->infoLock);
        useCached = state->useCachedTokenInfo;
    }
    return PKCS11Manager::getRealSlotManager(state->row, state->slotId, static_cast<int>(getSessionType()),
                                             state->mechDirect.load(), useCached);
}

MutexHolder* SlotManager::lockSession() { return new MutexHolder(state->opLock); }

PKCS11Client* SlotManager::getClient() const { return state->row->getClient(); }

unsigned int SlotManager::getSessionType() const { return state->sessionType.load(); }

void SlotManager::setSessionType(int type) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::setSessionType");
    // Not taken back even by a concurrent call.
    constexpr auto kKept = static_cast<unsigned int>(kReadWriteSessions);
    const auto wanted = static_cast<unsigned int>(type);
    unsigned int current = state->sessionType.load();
    while (current != kKept && !state->sessionType.compare_exchange_weak(current, wanted)) {
    }
}

void SlotManager::setMechDirect(bool mechDirect) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::setMechDirect");
    state->mechDirect.store(mechDirect);
}

bool SlotManager::isMechDirect() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isMechDirect");
    return state->mechDirect.load();
}

void SlotManager::setCachedTokenInfo(const CK_TOKEN_INFO* info, bool isVolatile, bool useCachedTokenInfo) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::setCachedTokenInfo");
    const bool keep = !isVolatile || useCachedTokenInfo;
    // Allocated before the lock, which is held only for plain copies.
    std::unique_ptr<CK_TOKEN_INFO> copy = keep ? std::make_unique<CK_TOKEN_INFO>(*info) : nullptr;
    TXVMutexLock hold(state->infoLock);
    state->tokenInfoVolatile = isVolatile;
    state->useCachedTokenInfo = useCachedTokenInfo;
    state->tokenInfo.swap(copy);
}

bool SlotManager::getCachedTokenInfo(CK_TOKEN_INFO* out) {
    bool copied = false;
    return getCachedTokenInfo(out, copied);
}

bool SlotManager::getCachedTokenInfo(CK_TOKEN_INFO* out, bool& copied) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getCachedTokenInfo");
    TXVMutexLock hold(state->infoLock);
    copied = state->tokenInfo != nullptr;
    if (copied) *out = *state->tokenInfo;
    return state->tokenInfoVolatile;
}

void SlotManager::currentTokenInfo(CK_TOKEN_INFO* out) {
    {
        TXVMutexLock hold(state->infoLock);
        if (!state->tokenInfoVolatile && state->tokenInfo) {
            *out = *state->tokenInfo;
            return;
        }
    }
    getClient()->getTokenInfo(getSlotId(), out);
}

CK_FLAGS SlotManager::tokenFlags() {
    CK_TOKEN_INFO info{};
    currentTokenInfo(&info);
    return info.flags;
}

CK_SLOT_ID SlotManager::getSlotId() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getSlotId");
    return state->slotId;
}

TXVString SlotManager::getDllName() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getDllName");
    return state->dllName;
}

const TXVString& SlotManager::getClassName() {
    static const TXVString name("SlotManager");
    return name;
}

TXVString SlotManager::getName() const { return getClassName(); }

bool SlotManager::isKindOf(const TXVString& name) const {
    return name.compare(getClassName()) == 0 || TXVSlotManager::isKindOf(name);
}
