// Login, logout and the access checks. No login state is kept here: every answer comes from the
// token's flags and from the session state that the module reports.
#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "unit.h"

using namespace slotunit;

namespace {

bool has(CK_FLAGS flags, CK_FLAGS flag) { return (flags & flag) != 0; }

bool userLoggedIn(CK_STATE state) { return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS; }

}  // namespace

bool SlotManager::isReadOnly() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isReadOnly");
    return has(tokenFlags(), CKF_WRITE_PROTECTED);
}

bool SlotManager::isTokenPresent() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isTokenPresent");
    {
        TXVMutexLock hold(state->infoLock);
        if (!state->tokenInfoVolatile) return true;
    }
    CK_SLOT_INFO info{};
    getClient()->getSlotInfo(getSlotId(), &info);
    return has(info.flags, CKF_TOKEN_PRESENT);
}

bool SlotManager::isPasswordRequired() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isPasswordRequired");
    return !has(tokenFlags(), CKF_PROTECTED_AUTHENTICATION_PATH);
}

bool SlotManager::isLoginRequired() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isLoginRequired");
    const CK_FLAGS flags = tokenFlags();
    if (!has(flags, CKF_LOGIN_REQUIRED) && !has(flags, CKF_USER_PIN_INITIALIZED)) return false;
    // A token with its own PIN pad logs in by itself.
    if (has(flags, CKF_PROTECTED_AUTHENTICATION_PATH)) return false;
    // A logged-in security officer is no user login.
    return !userLoggedIn(sessionState());
}

bool SlotManager::isOpenedForWriting() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::isOpenedForWriting");
    if (has(tokenFlags(), CKF_WRITE_PROTECTED)) return false;
    return sessionState() == CKS_RW_USER_FUNCTIONS;
}

void SlotManager::requireOpenedForWriting() {
    if (!isOpenedForWriting()) {
        kUnit.fail(TXVError::LoginRequired, "Token is write protected or login is required.");
    }
}

void SlotManager::login(const TXVPasswordEncryptor& pin) { login(static_cast<int>(CKU_USER), pin); }

void SlotManager::login() {
    const TXVPasswordEncryptor none;
    login(none);
}

void SlotManager::login(int userType) {
    const TXVPasswordEncryptor none;
    login(userType, none);
}

void SlotManager::login(int userType, const TXVPasswordEncryptor& pin) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::login");
    if (!isLoginRequired()) return;
    const auto type = static_cast<CK_USER_TYPE>(userType);
    Session session(*this);
    if (!pin.hasPassword()) {
        // A PIN cached for another user type counts as none: sent as this type it would use up that
        // user's tries.
        PKCS11Manager::loginWithCachedPin(state->row, state->slotId, type, session.get());
        return;
    }
    getClient()->login(session.get(), userType, pin);
    PKCS11Manager::setCachedPin(state->row, state->slotId, type, pin);
}

void SlotManager::logout() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::logout");
    // Nothing to log out unless a user or the security officer is logged in; the officer does not
    // count as a login for isLoginRequired, so that case is asked separately.
    if (isLoginRequired() && sessionState() != CKS_RW_SO_FUNCTIONS) return;
    Session session(*this);
    getClient()->logout(session.get());
}
