// The process-wide module table: rows, slot caches and the decision which slot state a new slot
// manager gets.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <sstream>
#include <string_view>

#include "pkcs11manager.h"
#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvexception.h"

namespace {

using p11trace::kComponent;
constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11manager"};
// Tokens of this maker are driven through one session per application, so every slot manager of
// such a token shares the master's.
constexpr const char* kSingleSessionManufacturer = "Atmel/DRN";
// The session count that the trace line shows as the limit of an absent token.
constexpr CK_ULONG kAbsentTokenSessionLimit = 1;

// Clients of rows that were still in use when the plug-in's static objects went. They are never
// finalised: at process end the modules' own static objects may be gone already. Kept reachable
// here for the rest of the process.
std::vector<std::unique_ptr<PKCS11Client>>& abandonedClients() {
    static auto* const kept = new std::vector<std::unique_ptr<PKCS11Client>>;
    return *kept;
}

[[noreturn]] void throwModuleGone(unsigned long line = __builtin_LINE()) {
    kUnit.fail(TXVError::NotConnected, "", line);
}

bool isClosing(const TXVString& key) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
    const auto& closing = PKCS11Manager::s_moduleTable.closing;
    return std::find(closing.begin(), closing.end(), key) != closing.end();
}

// Lock held. One use of the row less. When only its masters' uses remain, the row leaves the table
// and its slot caches move to `doomed`, which the caller destroys after releasing the lock (the
// masters call back into the table); returns whether the caller must finish the teardown.
bool dropUse(const LibraryRow& row, SlotCacheMap& doomed) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
    if (!row->inTable) return false;
    --row->useCount;
    if (row->useCount != static_cast<long>(row->slotCaches->size())) return false;
    auto& rows = PKCS11Manager::s_moduleTable.rows;
    std::erase_if(rows, [&row](const LibraryRow& r) { return r.get() == row.get(); });
    row->inTable = false;
    PKCS11Manager::s_moduleTable.closing.push_back(row->key);
    doomed.swap(*row->slotCaches);
    return true;
}

// Lock not held. The masters close their sessions, then the client finalises and unloads the module;
// only then may another thread load the same module again.
void tearDown(const LibraryRow& row, SlotCacheMap& doomed) noexcept {
    doomed.clear();
    row->liveClient.store(nullptr, std::memory_order_release);
    row->client.reset();
    {
        TXVMutexLock lock(PKCS11Manager::s_moduleLock);
        auto& closing = PKCS11Manager::s_moduleTable.closing;
        closing.erase(std::find(closing.begin(), closing.end(), row->key));
    }
    PKCS11Manager::s_moduleTable.closed.notify_all();
}

void unloadRow(const LibraryRow& given) {
    // A reference of its own: the caller's may be the table's, which the teardown drops.
    const LibraryRow row = given;  // NOLINT(performance-unnecessary-copy-initialization)
    SlotCacheMap doomed;
    {
        TXVMutexLock lock(PKCS11Manager::s_moduleLock);
        if (!dropUse(row, doomed)) return;
    }
    tearDown(row, doomed);
}

// One use more of a row that must still be in the table.
void addUse(const LibraryRow& row) {
    if (!ModuleTable::isAlive()) throwModuleGone();
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    if (!row->inTable) throwModuleGone();
    ++row->useCount;
}

// Gives back the use that getRealSlotManager holds for the length of one call.
class TemporaryUse {
public:
    explicit TemporaryUse(const LibraryRow& row) : row_(row) {}
    TemporaryUse(const TemporaryUse&) = delete;
    TemporaryUse& operator=(const TemporaryUse&) = delete;
    ~TemporaryUse() {
        try {
            PKCS11Manager::unloadLibrary(row_);
        } catch (const std::exception&) {
            // Only a failing lock or trace could end here; the use stays counted.
            kUnit.info("~TemporaryUse throw ignored");
        }
    }

private:
    const LibraryRow& row_;
};

// Lock held. The row of that key, or the end of the rows.
ModuleTable::Rows::iterator rowKeyed(const TXVString& key) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
    auto& rows = PKCS11Manager::s_moduleTable.rows;
    return std::find_if(rows.begin(), rows.end(), [&key](const LibraryRow& row) { return row->key == key; });
}

// Lock held. The row of the file that name spells, or null.
LibraryRow* rowNamed(const TXVString& dllName) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
    if (!ModuleTable::isAlive()) return nullptr;
    auto found = PKCS11Manager::findLibrary(dllName);
    return found != PKCS11Manager::s_moduleTable.rows.end() ? &*found : nullptr;
}

// Lock held. Reads the token information into info and isVolatile; for a stale entry from the token,
// handing it to the master. False when no token is present; the entry then stays stale.
bool readTokenInfo(const LibraryRow& row, CK_SLOT_ID slotId, SlotCacheEntry& entry, bool mechDirect,
                   bool useCachedTokenInfo, CK_TOKEN_INFO& info, bool& isVolatile)
    TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
    try {
        if (entry.tokenInfoStale) {
            isVolatile = PKCS11Manager::getTokenInfo(row->getClient(), slotId, &info) != 0;
            entry.master->setCachedTokenInfo(&info, isVolatile, useCachedTokenInfo);
            entry.master->setMechDirect(mechDirect);
            entry.tokenInfoStale = false;
        } else {
            isVolatile = PKCS11Manager::getTokenInfo(entry.master.get(), &info, useCachedTokenInfo) != 0;
        }
        return true;
    } catch (const TXVException& e) {
        if (e.getError() != TXVError::TokenNotPresent) throw;
        return false;
    }
}

bool sharesMaster(bool tokenPresent, const CK_TOKEN_INFO& info, std::uint64_t sessionsBefore) {
    if (trimPaddedField(info.manufacturerID, sizeof info.manufacturerID) == kSingleSessionManufacturer) {
        return true;
    }
    if (!tokenPresent) return true;
    // The master counts as the first session. Unsigned, so CK_UNAVAILABLE_INFORMATION allows one.
    return info.ulMaxSessionCount != CK_EFFECTIVELY_INFINITE && sessionsBefore >= info.ulMaxSessionCount;
}

// The decision of getRealSlotManager, with the caller's temporary use held.
SlotManager* handOut(const LibraryRow& row, CK_SLOT_ID slotId, int sessionType, bool mechDirect,
                     bool useCachedTokenInfo) {
    // Outlives the lock: a half-made slot manager is deleted only after the lock is released, because
    // its last handle calls back into the table.
    std::unique_ptr<SlotManager> made;
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    TXVSharedPtr<SlotCacheEntry> entry = PKCS11Manager::createSlotManagerCache(row, slotId);
    const std::uint64_t before = entry->sessionCount;

    CK_TOKEN_INFO info{};
    bool isVolatile = true;
    const bool present = readTokenInfo(row, slotId, *entry, mechDirect, useCachedTokenInfo, info, isVolatile);

    if (sharesMaster(present, info, before)) {
        made = std::make_unique<SlotManager>(*entry->master);
    } else {
        made = std::make_unique<SlotManager>(row, slotId);
        // Counted at once, so that the new state's last handle gives back exactly what it holds.
        ++row->useCount;
        ++entry->sessionCount;
        made->setCachedTokenInfo(&info, isVolatile, useCachedTokenInfo);
        made->setSessionType(sessionType);
        made->setMechDirect(mechDirect);
    }

    if (p11trace::infoOn()) {
        std::ostringstream line;
        line << "SessionCount=" << entry->sessionCount << " of "
             << (present ? info.ulMaxSessionCount : kAbsentTokenSessionLimit);
        kUnit.info(line);
    }
    return made.release();
}

}  // namespace

SlotCacheEntry::SlotCacheEntry() = default;
SlotCacheEntry::~SlotCacheEntry() = default;

namespace {

bool isBareName(const TXVString& dllName) { return dllName.view().find('/') == std::string_view::npos; }

// The file of the module that the dynamic loader holds for a bare name, or empty when it holds none:
// asked without loading anything, so the answer is the module that a load of the name would give.
std::string fileLoadedAs(const TXVString& bareName) {
    void* handle = dlopen(bareName.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle == nullptr) return {};
    link_map* loaded = nullptr;
    std::string file;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &loaded) == 0 && loaded != nullptr && loaded->l_name != nullptr)
        file = loaded->l_name;
    dlclose(handle);
    return file;
}

}  // namespace

TXVString moduleKey(const TXVString& dllName) {
    const std::string file = isBareName(dllName) ? fileLoadedAs(dllName) : dllName.c_str();
    if (file.empty()) return dllName;
    const std::unique_ptr<char, decltype(&std::free)> canonical(realpath(file.c_str(), nullptr), &std::free);
    return canonical ? TXVString(canonical.get()) : dllName;
}

LibraryEntry::LibraryEntry(const TXVString& name, TXVString tableKey,
                           std::unique_ptr<PKCS11Client> moduleClient)
    : dllName(name),
      key(std::move(tableKey)),
      client(std::move(moduleClient)),
      slotCaches(new SlotCacheMap),
      liveClient(client.get()) {}

PKCS11Client* LibraryEntry::getClient() const {
    PKCS11Client* live = findClient();
    if (live == nullptr) throwModuleGone();
    return live;
}

ModuleTable::ModuleTable() { s_alive = true; }

ModuleTable::~ModuleTable() {
    // From here on the table's operations find nothing, so the masters' last handles give nothing
    // back and no lock is taken any more.
    s_alive = false;
    Rows leaving;
    leaving.swap(rows);
    try {
        for (const LibraryRow& row : leaving) row->inTable = false;
        for (const LibraryRow& row : leaving) {
            SlotCacheMap doomed;
            doomed.swap(*row->slotCaches);
        }
        for (const LibraryRow& row : leaving) {
            row->liveClient.store(nullptr, std::memory_order_release);
            if (row->client) abandonedClients().push_back(std::move(row->client));
        }
    } catch (const std::exception&) {
        // The plug-in is going away and nobody is left to tell; what was not released stays so.
    }
}

ModuleTable::Rows::iterator PKCS11Manager::findLibrary(const TXVString& dllName) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::findLibrary()");
    return rowKeyed(moduleKey(dllName));
}

LibraryEntry* PKCS11Manager::getLibInfo(const TXVString& dllName) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getLibInfo()");
    LibraryRow* row = rowNamed(dllName);
    return row != nullptr ? row->get() : nullptr;
}

LibraryRow PKCS11Manager::loadLibrary(const TXVString& dllName) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::loadLibrary()");
    if (!ModuleTable::isAlive()) throwModuleGone();
    // A path is resolved once, outside the lock: the file system may take its time. A bare name is
    // resolved under it, whenever it is looked up, and once more when its module is loaded: what the
    // loader holds for it changes as the table's modules come and go.
    const bool bare = isBareName(dllName);
    TXVString key = bare ? dllName : moduleKey(dllName);
    TXVMutexLock lock(s_moduleLock);
    s_moduleTable.closed.wait(s_moduleLock, [&]() TXV_REQUIRES(s_moduleLock) {
        if (bare) key = moduleKey(dllName);
        return !isClosing(key);
    });
    if (auto found = rowKeyed(key); found != s_moduleTable.rows.end()) {
        ++(*found)->useCount;
        return *found;
    }
    auto client = std::make_unique<PKCS11Client>(dllName.c_str());
    if (bare) key = moduleKey(dllName);
    LibraryRow row(new LibraryEntry(dllName, key, std::move(client)));
    s_moduleTable.rows.push_back(row);
    return row;
}

LibraryRow PKCS11Manager::loadLibrary(const LibraryRow& row) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::loadLibrary()");
    addUse(row);
    return row;
}

void PKCS11Manager::unloadLibrary(const TXVString& dllName) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::unloadLibrary()");
    if (!ModuleTable::isAlive()) return;
    SlotCacheMap doomed;
    LibraryRow row;
    {
        TXVMutexLock lock(s_moduleLock);
        LibraryRow* named = rowNamed(dllName);
        if (named == nullptr) return;
        row = *named;
        if (!dropUse(row, doomed)) return;
    }
    tearDown(row, doomed);
}

void PKCS11Manager::unloadLibrary(const LibraryRow& row) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::unloadLibrary()");
    if (!ModuleTable::isAlive()) return;
    unloadRow(row);
}

TXVSharedPtr<SlotCacheEntry> PKCS11Manager::createSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::createSlotManagerCache()");
    if (!row->inTable) throwModuleGone();
    SlotCacheMap& caches = *row->slotCaches;
    if (auto found = caches.find(slotId); found != caches.end()) return found->second;

    // The entry goes into the map before its master exists: once the master is made, nothing may
    // fail that would destroy it here, under the lock that its last handle takes.
    TXVSharedPtr<SlotCacheEntry> entry(new SlotCacheEntry);
    auto inserted = caches.emplace(slotId, entry).first;
    try {
        entry->master = TXVSharedPtr<SlotManager>(new SlotManager(row, slotId));
    } catch (...) {
        caches.erase(inserted);
        throw;
    }
    ++row->useCount;
    entry->master->setSessionType(SlotManager::kReadWriteSessions);
    return entry;
}

TXVSharedPtr<SlotCacheEntry> PKCS11Manager::createSlotManagerCache(const TXVString& dllName,
                                                                   CK_SLOT_ID slotId) {
    LibraryRow* row = rowNamed(dllName);
    if (row == nullptr) throwModuleGone();
    return createSlotManagerCache(*row, slotId);
}

TXVSharedPtr<SlotCacheEntry> PKCS11Manager::getSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotManagerCache()");
    if (!ModuleTable::isAlive() || !row->inTable) return {};
    SlotCacheMap& caches = *row->slotCaches;
    auto found = caches.find(slotId);
    return found != caches.end() ? found->second : TXVSharedPtr<SlotCacheEntry>();
}

TXVSharedPtr<SlotCacheEntry> PKCS11Manager::getSlotManagerCache(const TXVString& dllName, CK_SLOT_ID slotId) {
    LibraryRow* row = rowNamed(dllName);
    return row != nullptr ? getSlotManagerCache(*row, slotId) : TXVSharedPtr<SlotCacheEntry>();
}

namespace {

// Runs f on the slot's entry under the lock, when the table, the row and the entry are there.
template <typename Row, typename F>
void withEntry(const Row& row, CK_SLOT_ID slotId, F&& f) {
    if (!ModuleTable::isAlive()) return;
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    TXVSharedPtr<SlotCacheEntry> entry = PKCS11Manager::getSlotManagerCache(row, slotId);
    if (entry) f(*entry);
}

// The slot's entry, held beyond the lock (its PIN lock is taken outside it); empty without one.
TXVSharedPtr<SlotCacheEntry> entryOf(const LibraryRow& row, CK_SLOT_ID slotId) {
    if (!ModuleTable::isAlive()) return {};
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    return PKCS11Manager::getSlotManagerCache(row, slotId);
}

// What a token answers to a PIN that it will not take on another try either.
constexpr CK_RV kRefusedPin[] = {CKR_PIN_INCORRECT, CKR_PIN_INVALID, CKR_PIN_EXPIRED, CKR_PIN_LOCKED};

bool refusesPin(const TXVPKCS11Exception& e) {
    return e.hasReturnValue() && std::find(std::begin(kRefusedPin), std::end(kRefusedPin),
                                           static_cast<CK_RV>(e.getReturnValue())) != std::end(kRefusedPin);
}

}  // namespace

bool PKCS11Manager::getCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                                 TXVPasswordEncryptor& out) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getCachedPin()");
    bool cached = false;
    withEntry(row, slotId, [&](SlotCacheEntry& entry) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
        if (entry.slotPasswordUserType != userType || !entry.slotPassword.hasPassword()) return;
        out = entry.slotPassword;
        cached = true;
    });
    return cached;
}

void PKCS11Manager::setCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                                 const TXVPasswordEncryptor& pin) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::setCachedPin()");
    const TXVSharedPtr<SlotCacheEntry> entry = entryOf(row, slotId);
    if (!entry) return;
    // Not while a login with the old PIN is under way, whose refusal would drop this one.
    TXVMutexLock replacing(entry->pinLock);
    withEntry(row, slotId, [&](SlotCacheEntry& cached) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
        cached.slotPassword = pin;
        cached.slotPasswordUserType = userType;
    });
}

bool PKCS11Manager::loginWithCachedPin(const LibraryRow& row, CK_SLOT_ID slotId, CK_USER_TYPE userType,
                                       CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::loginWithCachedPin()");
    const TXVSharedPtr<SlotCacheEntry> entry = entryOf(row, slotId);
    if (!entry) return false;
    TXVMutexLock sending(entry->pinLock);
    TXVPasswordEncryptor pin;
    if (!getCachedPin(row, slotId, userType, pin)) return false;
    try {
        row->getClient()->login(session, static_cast<int>(userType), pin);
    } catch (const TXVPKCS11Exception& e) {
        // A PIN changed elsewhere, or run out of tries: every further automatic login would spend
        // one more try of the token on it. Until the host logs in again, none is cached.
        if (refusesPin(e)) {
            withEntry(row, slotId, [](SlotCacheEntry& cached) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
                cached.slotPassword.clear();
            });
            TXVTrace::write(kUnit, __LINE__, kComponent, TXVTrace::kLevelInfo,
                            "The token refused the cached pin; it is dropped");
        }
        throw;
    }
    return true;
}

namespace {

// The bodies shared by the row and the name forms.
template <typename Row>
TXVPasswordEncryptor* holderOf(const Row& row, CK_SLOT_ID slotId) {
    TXVPasswordEncryptor* holder = nullptr;
    withEntry(row, slotId, [&holder](SlotCacheEntry& entry) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
        holder = &entry.slotPassword;
    });
    return holder;
}

template <typename Row>
void markStale(const Row& row, CK_SLOT_ID slotId) {
    withEntry(row, slotId, [](SlotCacheEntry& entry) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
        entry.tokenInfoStale = true;
    });
}

template <typename Row>
long lowerSessionCount(const Row& row, CK_SLOT_ID slotId) {
    long count = 0;
    withEntry(row, slotId, [&count](SlotCacheEntry& entry) TXV_REQUIRES(PKCS11Manager::s_moduleLock) {
        count = static_cast<long>(--entry.sessionCount);
    });
    return count;
}

}  // namespace

TXVPasswordEncryptor* PKCS11Manager::getSlotPassword(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotPassword()");
    return holderOf(row, slotId);
}

TXVPasswordEncryptor* PKCS11Manager::getSlotPassword(const TXVString& dllName, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getSlotPassword()");
    return holderOf(dllName, slotId);
}

void PKCS11Manager::invalidateTokenInfo(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::invalidateTokenInfo()");
    markStale(row, slotId);
}

void PKCS11Manager::invalidateTokenInfo(const TXVString& dllName, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::invalidateTokenInfo()");
    markStale(dllName, slotId);
}

long PKCS11Manager::deleteSlotManagerCache(const LibraryRow& row, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::deleteSlotManagerCache()");
    return lowerSessionCount(row, slotId);
}

long PKCS11Manager::deleteSlotManagerCache(const TXVString& dllName, CK_SLOT_ID slotId) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::deleteSlotManagerCache()");
    return lowerSessionCount(dllName, slotId);
}

int PKCS11Manager::getTokenInfo(PKCS11Client* client, CK_SLOT_ID slotId, CK_TOKEN_INFO* out) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getTokenInfo(PKCS11Client,slotId)");
    CK_SLOT_INFO slotInfo{};
    client->getSlotInfo(slotId, &slotInfo);
    const bool removable = (slotInfo.flags & CKF_REMOVABLE_DEVICE) != 0;
    client->getTokenInfo(slotId, out);
    return removable ? 1 : 0;
}

int PKCS11Manager::getTokenInfo(SlotManager* sm, CK_TOKEN_INFO* out, bool useCachedTokenInfo) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getTokenInfo(SlotManager)");
    bool copied = false;
    const bool isVolatile = sm->getCachedTokenInfo(out, copied);
    // A removable slot's master that was last asked without the cache holds no copy: then only the
    // token can tell, also a caller content with the cached copy.
    if (isVolatile && (!useCachedTokenInfo || !copied)) sm->getClient()->getTokenInfo(sm->getSlotId(), out);
    return isVolatile ? 1 : 0;
}

SlotManager* PKCS11Manager::getRealSlotManager(const LibraryRow& row, CK_SLOT_ID slotId, int sessionType,
                                               bool mechDirect, bool useCachedTokenInfo) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getRealSlotManager()");
    addUse(row);
    const TemporaryUse temporary(row);
    return handOut(row, slotId, sessionType, mechDirect, useCachedTokenInfo);
}

SlotManager* PKCS11Manager::getRealSlotManager(const TXVString& dllName, CK_SLOT_ID slotId, int sessionType,
                                               bool mechDirect, bool useCachedTokenInfo) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Manager::getRealSlotManager()");
    const LibraryRow row = loadLibrary(dllName);
    const TemporaryUse temporary(row);
    return handOut(row, slotId, sessionType, mechDirect, useCachedTokenInfo);
}

TXVString trimPaddedField(const char* field, std::size_t n) {
    std::string copy(field, strnlen(field, n));
    // Bytes of 0x80 and above are text (UTF-8), never white space.
    const auto isBlank = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && std::isspace(byte) != 0;
    };
    const auto first = std::find_if_not(copy.begin(), copy.end(), isBlank);
    const auto last = std::find_if_not(copy.rbegin(), std::make_reverse_iterator(first), isBlank).base();
    return TXVString(std::string(first, last));
}
