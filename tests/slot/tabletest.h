// What the module-table and plug-in tests share: the scripted module reset around each test, views of
// the module table taken under its lock, and the built plug-in loaded the way a host loads it.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/plugin.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "support/toolkit.h"
#include "txvlibrarymanager.h"
#include "txvpkcs11host.h"

namespace tabletest {

using txvtest::pinOf;
using txvtest::slotManagerOf;
using txvtest::thrownBy;
using txvtest::TraceCapture;

// The scripted module in tokenless mode, with every setting dropped before and after the test.
class ScriptedTest : public ::testing::Test {
protected:
    void SetUp() override { scripted_reset(); }
    void TearDown() override { scripted_reset(); }

    static TXVString modulePath() { return TXVString(scripted_module_path()); }
    static constexpr CK_SLOT_ID kSlot = SCRIPTED_TOKENLESS_SLOT;
};

// The uses counted on the row of that name, or -1 when the table has no such row.
inline long useCountOf(const TXVString& dllName) {
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    const LibraryEntry* row = PKCS11Manager::getLibInfo(dllName);
    return row != nullptr ? row->useCount : -1;
}

// The slot's session count (the master and every own-session state), or 0 without an entry.
inline std::uint64_t sessionCountOf(const TXVString& dllName, CK_SLOT_ID slotId) {
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    TXVSharedPtr<SlotCacheEntry> entry = PKCS11Manager::getSlotManagerCache(dllName, slotId);
    return entry ? entry->sessionCount : 0;
}

// Whether the handle works on the slot's master state: both then have one session.
inline bool sharesMaster(SlotManager& sm) {
    TXVSharedPtr<SlotManager> master;
    {
        TXVMutexLock lock(PKCS11Manager::s_moduleLock);
        TXVSharedPtr<SlotCacheEntry> entry =
            PKCS11Manager::getSlotManagerCache(sm.getDllName(), sm.getSlotId());
        if (entry) master = entry->master;
    }
    return master && *sm.session().get() == *master->session().get();
}

// The built plug-in, loaded through the base library's library manager for the object's lifetime.
class LoadedPlugin {
public:
    static std::string path() { return (txvtest::libDir() / "libtxv8p11_64.so").string(); }

    explicit LoadedPlugin(const std::string& file = path()) : handle_(TXVLibraryManager::loadLibrary(file)) {}
    ~LoadedPlugin() { unload(); }
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    void unload() {
        TXVLibraryManager::unloadLibrary(handle_);
        handle_ = nullptr;
    }
    void* symbol(const char* name) const { return dlsym(handle_, name); }

    // The library function, as a host reaches it: by key.
    static TXVLibFunction libraryFunction() { return TXVLibraryManager::getLibFunction("txv8p11"); }

    // A module manager from the library function, owned by the caller.
    static std::unique_ptr<TXVPKCS11Manager> connect(const std::string& modulePath) {
        TXVPKCS11ConnectInfo info{TXVString(modulePath)};
        return std::unique_ptr<TXVPKCS11Manager>(static_cast<TXVPKCS11Manager*>(libraryFunction()(&info)));
    }

private:
    void* handle_;
};

}  // namespace tabletest
