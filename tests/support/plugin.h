// What the tests of the plug-in's own classes share: the scripted module reset around a fixture, the
// module through which the plug-in reaches a SoftHSM token, and slot managers as a host gets them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "support/toolkit.h"

namespace txvtest {

// Drops every setting of the scripted module when made and when it goes. A fixture's first member,
// so that the reset comes after everything that used the module.
struct ScriptedReset {
    ScriptedReset() { scripted_reset(); }
    ~ScriptedReset() { scripted_reset(); }
    ScriptedReset(const ScriptedReset&) = delete;
    ScriptedReset& operator=(const ScriptedReset&) = delete;
};

// Points the scripted module at the token's module, to which it then forwards every call.
inline void forwardScriptedModuleTo(const SoftHsmToken& token) {
    const std::string module = token.modulePath().string();
    if (scripted_use_target(module.c_str()) != CKR_OK)
        throw std::runtime_error("the scripted module cannot forward to " + module);
}

// How the plug-in reaches a SoftHSM token: by loading SoftHSM itself, or the scripted module, which
// forwards to it and keeps a log of the calls.
enum class Route { Direct, Scripted };

// The module file that the plug-in loads for the route.
inline std::string modulePathFor(const SoftHsmToken& token, Route route) {
    if (route == Route::Direct) return token.modulePath().string();
    forwardScriptedModuleTo(token);
    return scripted_module_path();
}

// A slot manager from the module manager, as the plug-in's own class.
inline std::unique_ptr<SlotManager> slotManagerOf(PKCS11Manager& manager, CK_SLOT_ID slot,
                                                  int sessionType = TXVSlotManager::kReadWriteSessions,
                                                  bool useCachedTokenInfo = false) {
    std::unique_ptr<TXVSlotManager> sm(manager.getSlotManager(slot, sessionType, false, useCachedTokenInfo));
    if (dynamic_cast<SlotManager*>(sm.get()) == nullptr)
        throw std::runtime_error("getSlotManager answered no SlotManager");
    return std::unique_ptr<SlotManager>(static_cast<SlotManager*>(sm.release()));
}

// A module manager on a module file and a read-write slot manager of one of its slots, logged in as
// the user. The slot manager goes first, as a host lets go of what it got last.
struct LoggedInSlot {
    LoggedInSlot(const std::string& modulePath, CK_SLOT_ID slot, const std::string& userPin)
        : manager(std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(modulePath.c_str())))),
          slotManager(slotManagerOf(*manager, slot)) {
        slotManager->login(pinOf(userPin));
    }

    std::unique_ptr<PKCS11Manager> manager;
    std::unique_ptr<SlotManager> slotManager;
};

}  // namespace txvtest
