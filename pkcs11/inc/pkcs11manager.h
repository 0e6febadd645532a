// The module manager and the process-wide table of loaded PKCS#11 modules.
//
// One row per module file holds the module's PKCS11Client and one cache entry per slot (the
// slot's master slot manager, its session count, its cached PIN and whether its token information
// is stale). Module managers, slot states with a session of their own and the masters each count
// one use of the row; the module is finalised and unloaded when only the masters' uses are left.
//
// Lifetimes. A row is a counted object (LibraryRow), not a place in the table: the table, every
// PKCS11Manager and every slot state hold a reference to the row they came from. So a row handed
// out stays valid while other modules load, a slot state gives its counts back to its own row and
// never to a later row of the same name, and a state that outlives its module learns it from the
// row: LibraryEntry::getClient() then throws 577003 instead of reaching a freed client.
//
// Locking. s_moduleLock guards the table, the rows' counts, their slot-cache maps and the fields of
// every SlotCacheEntry. Lock order: a slot state's own locks, then a slot's PIN lock, then
// s_moduleLock, then the client's mutexes and a PIN holder's own mutex; a state's token-information
// lock is a leaf that may be taken under s_moduleLock. The table never holds s_moduleLock while a slot
// manager is destroyed, because the last handle of a slot state calls back into the table.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "pkcs11client.h"
#include "txvkind.h"
#include "txvmutex.h"
#include "txvpassword.h"
#include "txvpkcs11.h"
#include "txvpkcs11host.h"
#include "txvsharedptr.h"
#include "txvstring.h"
#include "txvthreadsafety.h"

class SlotManager;

// The module lock, declared ahead of the fields it guards so that they can name it; PKCS11Manager
// inherits it as s_moduleLock.
struct ModuleLock {
    static TXVMutex s_moduleLock;
};

// What the table keeps per (module, slot). Every field is guarded by s_moduleLock, and the cached PIN
// besides by pinLock.
struct SlotCacheEntry {
    SlotCacheEntry();
    ~SlotCacheEntry();  // out of line: deleting the master needs the whole SlotManager
    SlotCacheEntry(const SlotCacheEntry&) = delete;
    SlotCacheEntry& operator=(const SlotCacheEntry&) = delete;

    // The slot's master: a read-write slot state that lives as long as the row.
    TXVSharedPtr<SlotManager> master TXV_GUARDED_BY(ModuleLock::s_moduleLock);
    // 1 for the master plus one per live slot state with a session of its own.
    std::uint64_t sessionCount TXV_GUARDED_BY(ModuleLock::s_moduleLock) = 1;
    // The PIN cached for the slot and the user type it was given for; it is sent only for that type.
    TXVPasswordEncryptor slotPassword TXV_GUARDED_BY(ModuleLock::s_moduleLock);
    CK_USER_TYPE slotPasswordUserType TXV_GUARDED_BY(ModuleLock::s_moduleLock) = CKU_USER;
    // Held while the cached PIN goes to the token and while it is replaced: a login that waits for
    // it finds a PIN that the token has just refused already dropped, so that PIN is sent once.
    TXVMutex pinLock;
    // While set, the next getRealSlotManager reads the token information and hands it to the master.
    bool tokenInfoStale TXV_GUARDED_BY(ModuleLock::s_moduleLock) = true;
};

using SlotCacheMap = std::map<CK_SLOT_ID, TXVSharedPtr<SlotCacheEntry>>;

// One loaded module. Counted (see LibraryRow); fields guarded by s_moduleLock unless marked.
struct LibraryEntry {
    LibraryEntry(const TXVString& name, TXVString tableKey, std::unique_ptr<PKCS11Client> moduleClient);
    LibraryEntry(const LibraryEntry&) = delete;
    LibraryEntry& operator=(const LibraryEntry&) = delete;

    // The module's client while the module is usable; throws TXVPKCS11Exception 577003 once it has
    // been torn down or the plug-in has been unloaded. Takes no lock.
    PKCS11Client* getClient() const;
    // The same without the exception: null when the module is gone. For destructors.
    PKCS11Client* findClient() const noexcept { return liveClient.load(std::memory_order_acquire); }

    long useCount TXV_GUARDED_BY(ModuleLock::s_moduleLock) = 1;
    const TXVString dllName;  // as the host that loaded the module gave it
    const TXVString key;      // the table's key: moduleKey(dllName)
    // Owned. Deleted only by the thread that tears the row down, after the row left the table.
    std::unique_ptr<PKCS11Client> client;
    TXVSharedPtr<SlotCacheMap> slotCaches TXV_PT_GUARDED_BY(ModuleLock::s_moduleLock);
    // False once the row has left the table: counts given back to it afterwards are dropped.
    bool inTable TXV_GUARDED_BY(ModuleLock::s_moduleLock) = true;
    // The client as readers without the lock see it; cleared before the client is destroyed.
    std::atomic<PKCS11Client*> liveClient;
};

using LibraryRow = TXVSharedPtr<LibraryEntry>;

// What the table keys a module file by: its canonical path, so that every spelling of one file
// (a relative path, "./" or "..", a symbolic link) finds the one row over the one module that the
// dynamic loader gives for all of them. A name without a slash is the loader's to resolve (by the
// soname of a module it holds, or along its search path, never in the working folder): it is keyed
// by the file of the module that the loader holds for it, and is its own key while the loader holds
// none. A path that cannot be resolved is its own key too.
TXVString moduleKey(const TXVString& dllName);

// The rows in order of first load, and the keys whose teardown is under way: a module that one
// thread is finalising is loaded again only after that thread is done. Guarded by s_moduleLock.
class ModuleTable {
public:
    using Rows = std::vector<LibraryRow>;

    ModuleTable();
    // Plug-in unload: rows still present leave the table, then drop their slot caches (the masters
    // close their sessions); their modules are neither finalised nor unloaded.
    ~ModuleTable();
    ModuleTable(const ModuleTable&) = delete;
    ModuleTable& operator=(const ModuleTable&) = delete;

    // False before the table is built and after it is gone, so that managers and slot states that
    // outlive the plug-in's static objects (a host ending without deleting them) find nothing to do.
    static bool isAlive() noexcept { return s_alive; }

    Rows rows TXV_GUARDED_BY(ModuleLock::s_moduleLock);
    std::vector<TXVString> closing TXV_GUARDED_BY(ModuleLock::s_moduleLock);
    std::condition_variable_any closed;  // notified whenever a teardown ends

private:
    static bool s_alive;
};

// A blank-padded fixed-width text field (CK_INFO, CK_TOKEN_INFO) without leading and trailing
// white space; read up to the first NUL byte or n bytes.
TXVString trimPaddedField(const char* field, std::size_t n);
inline TXVString trimPaddedField(const CK_UTF8CHAR* field, std::size_t n) {
    return trimPaddedField(reinterpret_cast<const char*>(field), n);
}

struct PKCS11ManagerImpl;

// The host's view of one PKCS#11 module. Each manager holds one use of its module's row for as long
// as it lives, so its client stays valid; it keeps no lock of its own and may be used from several
// threads. Objects returned by pointer are new and owned by the caller.
class PKCS11Manager : public TXVKind<PKCS11Manager, TXVPKCS11Manager>, public ModuleLock {
public:
    // Loads (on first use) and initialises the module that info names; module errors pass unchanged.
    explicit PKCS11Manager(const TXVPKCS11ConnectInfo& info);
    // A second manager on other's module, counting its own use.
    PKCS11Manager(const PKCS11Manager& other);
    PKCS11Manager& operator=(const PKCS11Manager&) = delete;
    ~PKCS11Manager() override;

    TXVPKCS11Manager* duplicate() const override;
    TXVSlotManager* getSlotManager(CK_SLOT_ID slotId, int sessionType, bool mechDirect,
                                   bool useCachedTokenInfo) override;
    std::uint64_t getSlotCount() override;
    void getSlotIds(std::vector<CK_SLOT_ID>* out) override;
    TXVString getLibraryDescription() override;
    TXVString getManufacturer() override;
    TXVString getDLLName() const override;
    TXVString getVersion() override;
    virtual PKCS11Client* getClient();

    static const TXVString& getClassName();

    // The module table. Members marked "lock held" must be called with s_moduleLock held; the
    // others take it themselves. The forms taking a row act on that row only, and do nothing (or
    // answer empty) once it has left the table; the forms taking a name act on the row in the table.
    static ModuleTable s_moduleTable;

    // Lock held. The row of the file that name spells (moduleKey), or the end of the rows / null.
    static ModuleTable::Rows::iterator findLibrary(const TXVString& dllName) TXV_REQUIRES(s_moduleLock);
    static LibraryEntry* getLibInfo(const TXVString& dllName) TXV_REQUIRES(s_moduleLock);

    // One use more, loading and initialising the module on its first use; waits while a teardown of
    // the same name is under way. A failing load makes no row.
    static LibraryRow loadLibrary(const TXVString& dllName);
    // One use more of a row still in the table; throws 577003 once it has left.
    static LibraryRow loadLibrary(const LibraryRow& row);
    // One use less; the last use beyond the masters' tears the module down: the row leaves the
    // table, its slot caches are destroyed (outside the lock), then its client, which finalises
    // and unloads the module.
    static void unloadLibrary(const LibraryRow& row);
    // Kept for the class's published shape; nothing here calls it.
    static void unloadLibrary(const TXVString& dllName);

    // Lock held. Finds or makes the slot's entry (and its master); the row must be in the table.
    static TXVSharedPtr<SlotCacheEntry> createSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId)
        TXV_REQUIRES(s_moduleLock);
    // Kept for the class's published shape; nothing here calls it.
    static TXVSharedPtr<SlotCacheEntry> createSlotManagerCache(const TXVString& dllName, CK_SLOT_ID slotId)
        TXV_REQUIRES(s_moduleLock);
    // Lock held. The slot's entry, or an empty pointer.
    static TXVSharedPtr<SlotCacheEntry> getSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId)
        TXV_REQUIRES(s_moduleLock);
    static TXVSharedPtr<SlotCacheEntry> getSlotManagerCache(const TXVString& dllName, CK_SLOT_ID slotId)
        TXV_REQUIRES(s_moduleLock);

    // The slot's cached PIN. getCachedPin copies it into out and answers true only when a PIN is
    // cached for userType; setCachedPin stores a copy of pin for userType (an empty pin clears the
    // cache). Both do nothing without an entry. Prefer these to the holder's address.
    static bool getCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                             TXVPasswordEncryptor& out);
    static void setCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                             const TXVPasswordEncryptor& pin);
    // Logs userType in on the session with the PIN cached for that type, through the row's client;
    // answers false, without a module call, when none is cached. A PIN that the token refuses as
    // incorrect, invalid, expired or locked is dropped before the failure passes on, so that no
    // automatic login spends another of the token's tries on it.
    static bool loginWithCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                                   CK_SESSION_HANDLE* session);
    // The address of the entry's PIN holder, or null; valid while the row is in the table.
    static TXVPasswordEncryptor* getSlotPassword(const TXVString& dllName, CK_SLOT_ID slotId);
    // Kept for the class's published shape; nothing here calls it.
    static TXVPasswordEncryptor* getSlotPassword(const LibraryRow& row, CK_SLOT_ID slotId);

    // Marks the slot's token information stale (after token and PIN initialisation).
    static void invalidateTokenInfo(const LibraryRow& row, CK_SLOT_ID slotId);
    // Kept for the class's published shape; nothing here calls it.
    static void invalidateTokenInfo(const TXVString& dllName, CK_SLOT_ID slotId);
    // One own-session slot state less: the entry's new session count, 0 without an entry.
    static long deleteSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId);
    // Kept for the class's published shape; nothing here calls it.
    static long deleteSlotManagerCache(const TXVString& dllName, CK_SLOT_ID slotId);

    // The slot's token information; answers 1 when the slot is removable (the information is then
    // volatile), else 0.
    static int getTokenInfo(PKCS11Client* client, CK_SLOT_ID slotId, CK_TOKEN_INFO* out);
    // The slot manager's cached copy, read again from the token when it is volatile and the caller
    // did not ask for the cached one; answers the volatile flag.
    static int getTokenInfo(SlotManager* sm, CK_TOKEN_INFO* out, bool useCachedTokenInfo);

    // A new slot manager owned by the caller: a slot state with a session of its own, or a handle
    // on the slot's master state when the token is "Atmel/DRN", absent, or out of sessions. The
    // row form (for cloning a slot state) throws 577003 when the row has left the table.
    static SlotManager* getRealSlotManager(const LibraryRow& row, CK_SLOT_ID slotId, int sessionType,
                                           bool mechDirect, bool useCachedTokenInfo);
    // Kept for the class's published shape; nothing here calls it.
    static SlotManager* getRealSlotManager(const TXVString& dllName, CK_SLOT_ID slotId, int sessionType,
                                           bool mechDirect, bool useCachedTokenInfo);

private:
    std::unique_ptr<PKCS11ManagerImpl> impl;
};
