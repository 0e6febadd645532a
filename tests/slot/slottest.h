// What the slot-manager tests share: a module manager on a SoftHSM token of the test's own, PIN
// holders from text, the outside view of the token through pkcs11-tool, and a capture of the slot
// manager's trace lines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/plugin.h"
#include "support/testsupport.h"
#include "support/toolkit.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvpkcs11host.h"

namespace slottest {

inline const txvtest::TokenOptions kToken{"slot-test", "Sx4#so!Pin", "Ux7#user"};

using txvtest::errorOf;
using txvtest::pinOf;

// A module manager on a module file, and slot managers from it as a host gets them.
class Module {
public:
    explicit Module(const std::string& modulePath);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::unique_ptr<SlotManager> open(CK_SLOT_ID slot, int sessionType = TXVSlotManager::kReadWriteSessions,
                                      bool useCachedTokenInfo = false) {
        return txvtest::slotManagerOf(*manager_, slot, sessionType, useCachedTokenInfo);
    }
    PKCS11Manager& manager() { return *manager_; }

private:
    std::unique_ptr<PKCS11Manager> manager_;
};

// A SoftHSM token of the test's own behind a module manager.
class SoftHsmSlot {
public:
    explicit SoftHsmSlot(const txvtest::TokenOptions& options = kToken)
        : token(options), module(token.modulePath().string()) {}

    std::unique_ptr<SlotManager> open(int sessionType = TXVSlotManager::kReadWriteSessions) {
        return module.open(token.slotId(), sessionType);
    }

    txvtest::SoftHsmToken token;
    Module module;
};

// The state of the slot manager's session as the module reports it (the session is opened first).
CK_STATE sessionStateOf(SlotManager& sm);
// The token's flags, read from the module now.
CK_FLAGS freshTokenFlags(SlotManager& sm);

// Changes the user's PIN on a read-write session of its own, past every slot manager and the slot's
// cached PIN, as another program would; the cached PIN is stale afterwards.
void changeUserPinPastTheCache(PKCS11Client& client, CK_SLOT_ID slot, const std::string& oldPin,
                               const std::string& newPin);

// The outside view: pkcs11-tool, a program of its own, on the same token.
bool toolAcceptsUserPin(const txvtest::SoftHsmToken& token, const std::string& userPin);
std::string toolTokenLabel(const txvtest::SoftHsmToken& token);

// Keeps the slot manager's level-1 lines, or with everything set every record's text, while it
// lives (the process-wide trace is on meanwhile).
class TraceLines : public txvtest::TraceLines {
public:
    explicit TraceLines(bool everything = false)
        : txvtest::TraceLines(everything ? nullptr : "./pkcs11/src/slotmanager") {}
};

}  // namespace slottest
