#include "txvlibrarymanager.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "txvexception.h"
#include "txvplatform.h"

namespace {

constexpr const char* kSource = "txvcms/src/core/txvlibrarymanager";

struct Registry {
    std::mutex mutex;
    std::map<std::string, TXVLibFunction, std::less<>> functions;
};

// Never destroyed: plug-ins deregister from their own static destructors, which may run after
// this library's at process exit.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

constinit std::mutex g_globalMutex;
constinit long g_globalGuards = 0;

}  // namespace

int TXVLibraryManager::addLibEntry(const TXVString& key, TXVLibFunction function) {
    if (function == nullptr) {
        throw TXVException(kSource, __LINE__, TXVError::BadArgument, "null library function");
    }
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.functions.insert_or_assign(key.str(), function);
    return 0;
}

int TXVLibraryManager::removeLibEntries(TXVLibFunction function) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<int>(
        std::erase_if(r.functions, [function](const auto& entry) { return entry.second == function; }));
}

TXVLibFunction TXVLibraryManager::getLibFunction(const TXVString& key) {
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto found = r.functions.find(key.view());
    return found != r.functions.end() ? found->second : nullptr;
}

void* TXVLibraryManager::loadLibrary(const TXVString& path) {
    if (path.empty()) throw TXVException(kSource, __LINE__, TXVError::BadArgument, "empty plug-in path");
    void* handle = nullptr;
    if (txv_load_library(path.c_str(), &handle) != 0) {
        const char* reason = dlerror();
        throw TXVException(kSource, __LINE__, TXVError::BadArgument,
                           TXVString("cannot load ")
                               .append(path)
                               .append(": ")
                               .append(reason != nullptr ? reason : "unknown reason"));
    }
    return handle;
}

void TXVLibraryManager::unloadLibrary(void* handle) {
    if (handle != nullptr) txv_free_library(handle);
}

TXVCMSGlobal::TXVCMSGlobal() {
    const std::lock_guard<std::mutex> lock(g_globalMutex);
    if (g_globalGuards++ == 0) {
        // libcrypto would initialise itself on first use; doing it here, once, keeps that first
        // use (possibly on several threads at once) from paying for it and loads the error texts.
        OPENSSL_init_crypto(
            OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS,
            nullptr);
    }
}

TXVCMSGlobal::~TXVCMSGlobal() {
    const std::lock_guard<std::mutex> lock(g_globalMutex);
    // libcrypto stays initialised after the last guard: its clean-up cannot be undone, and the host
    // or a PKCS#11 module in the same process may still use it.
    --g_globalGuards;
}
