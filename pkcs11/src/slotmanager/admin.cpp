// Token and PIN administration: initialising the token, the security officer initialising the
// user's PIN, and the user changing it.
#include <memory>

#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "txvpassword.h"
#include "unit.h"

using namespace slotunit;

namespace {

// A token with a protected authentication path takes its PINs from its own reader or pad, so the
// module is given empty ones whatever the host passed.
TXVPasswordEncryptor pinToSend(const TXVPasswordEncryptor& given, bool protectedPath) {
    TXVPasswordEncryptor sent;
    if (!protectedPath) sent = given;
    return sent;
}

}  // namespace

void SlotManager::refreshTokenInfo() {
    CK_TOKEN_INFO fresh{};
    const bool removable = PKCS11Manager::getTokenInfo(getClient(), getSlotId(), &fresh) != 0;
    setCachedTokenInfo(&fresh, removable, false);
    PKCS11Manager::invalidateTokenInfo(state->row, state->slotId);
}

void SlotManager::initToken(const TXVPasswordEncryptor& soPin, const TXVString& label) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::initToken");
    const std::unique_ptr<MutexHolder> operation(lockSession());
    const TXVPasswordEncryptor pin =
        pinToSend(soPin, (tokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH) != 0);
    getClient()->initToken(getSlotId(), pin, label);
    refreshTokenInfo();
}

namespace {

// The security officer's stay on the session of initPassword. Unless the work completes, the
// officer is logged out and a temporary session is closed before the failure passes on, so that
// nobody is left logged in as the officer by accident. Runs under the state's session lock.
class OfficerSession {
public:
    OfficerSession(SlotManagerState& state, PKCS11Client& client, bool temporary)
        : state_(state), client_(client), temporary_(temporary) {}
    OfficerSession(const OfficerSession&) = delete;
    OfficerSession& operator=(const OfficerSession&) = delete;
    ~OfficerSession() {
        if (done_) return;
        if (loggedIn_) {
            try {
                SlotManager::Session session(state_);
                client_.logout(session.get());
            } catch (const std::exception&) {
                // The failure that ended the work is the one the caller needs to see.
            }
        }
        if (temporary_) {
            CK_SESSION_HANDLE session = state_.takeSession();
            client_.closeSession_NoThrow(&session);
        }
    }

    void login(const TXVPasswordEncryptor& soPin) {
        SlotManager::Session session(state_);
        client_.login(session.get(), static_cast<int>(CKU_SO), soPin);
        loggedIn_ = true;
    }
    void initPin(const TXVPasswordEncryptor& userPin) {
        SlotManager::Session session(state_);
        client_.initPin(session.get(), userPin);
    }
    void finish() {
        {
            SlotManager::Session session(state_);
            client_.logout(session.get());
        }
        loggedIn_ = false;
        if (temporary_) {
            CK_SESSION_HANDLE session = state_.takeSession();
            client_.closeSession(&session);
        }
        done_ = true;
    }

private:
    SlotManagerState& state_;
    PKCS11Client& client_;
    const bool temporary_;
    bool loggedIn_ = false;
    bool done_ = false;
};

}  // namespace

void SlotManager::initPassword(const TXVPasswordEncryptor& soPin, const TXVPasswordEncryptor& userPin) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::initPassword");
    const bool protectedPath = (tokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    const TXVPasswordEncryptor so = pinToSend(soPin, protectedPath);
    const TXVPasswordEncryptor user = pinToSend(userPin, protectedPath);

    const std::unique_ptr<MutexHolder> operation(lockSession());
    {
        // Held throughout, so that no other handle on the state opens a session or starts on the
        // temporary one while the officer is logged in on it.
        TXVMutexLock sessionHold(state->sessionLock);
        PKCS11Client* client = getClient();
        dropSessionOfAnotherProcess();

        bool temporary = true;
        if (state->loadSession() != 0) {
            // The state's own session serves when it can write; the session type may have been raised
            // after it was opened, so the session itself is asked.
            CK_SESSION_INFO info{};
            {
                Session session(*state);
                client->getSessionInfo(session.get(), &info);
            }
            if ((info.flags & CKF_RW_SESSION) != 0) {
                temporary = false;
            } else {
                CK_SESSION_HANDLE readOnly = state->takeSession();
                client->closeSession(&readOnly);
            }
        }
        // Read-write alone is what the officer needs to log in and set the user's PIN.
        if (temporary) adoptNewSession(*client, CKF_RW_SESSION);

        OfficerSession officer(*state, *client, temporary);
        officer.login(so);
        officer.initPin(user);
        officer.finish();
    }
    refreshTokenInfo();
}

void SlotManager::setPassword(const TXVPasswordEncryptor& oldPin, const TXVPasswordEncryptor& newPin) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::setPassword");
    const bool protectedPath = (tokenFlags() & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
    const TXVPasswordEncryptor oldSent = pinToSend(oldPin, protectedPath);
    const TXVPasswordEncryptor newSent = pinToSend(newPin, protectedPath);

    {
        Session session(*this);
        PKCS11Client* client = getClient();
        client->login(session.get(), static_cast<int>(CKU_USER), oldSent);
        client->setPin(session.get(), oldSent, newSent);
    }
    PKCS11Manager::setCachedPin(state->row, state->slotId, CKU_USER, newSent);
}
