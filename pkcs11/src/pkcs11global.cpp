#include "pkcs11global.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ios>

#include "getpidtest.h"
#include "pkcs11manager.h"
#include "pkcs11trace.h"
#include "txvexception.h"
#include "txvlibrarymanager.h"
#include "txvpkcs11host.h"

namespace {

using p11trace::kComponent;
// The loaded-from line belongs to the toolkit's own component, where hosts look for load records.
constexpr unsigned int kLoadComponent = 1;
constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11global"};
constexpr std::size_t kPathBufferSize = PATH_MAX;

}  // namespace

extern "C" const char txvp11_Copyright[] =
    "libtxv8p11_64: PKCS#11 tokens as key store and crypto provider\n"
    "Copyright (c) the libtxv8p11_64 developers.\n"
    "All rights reserved.\n"
    "Use and distribution follow the licence\n"
    "that comes with this library.\n"
    "It is provided without warranty.";
static_assert(sizeof txvp11_Copyright == 231, "the notice is 230 characters long");

// Each value starts in column 23, so that a what-string reader shows them as a table.
extern "C" const char txvp11_SCCSInfo[] =
    "@(#)CompanyName:      The libtxv8p11_64 developers\n"
    "@(#)LegalTrademarks:  None\n"
    "@(#)FileDescription:  PKCS#11 token plug-in for the txv8 toolkit\n"
    "@(#)FileVersion:      0.1.0\n"
    "@(#)InternalName:     txv8p11\n"
    "@(#)LegalCopyright:   Copyright (c) the libtxv8p11_64 developers.\n"
    "    All rights reserved.\n"
    "    Use and distribution follow the licence\n"
    "    that comes with this library.\n"
    "    It is provided without warranty.\n"
    "@(#)OriginalFilename: libtxv8p11_64.so\n"
    "@(#)ProductName:      libtxv8p11_64\n"
    "@(#)ProductVersion:   0.1.0\n";

extern "C" char* txvp11_loaded_from() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&txvp11_loaded_from), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    char resolved[kPathBufferSize];
    if (realpath(info.dli_fname, resolved) == nullptr) return nullptr;
    const std::size_t size = std::strlen(resolved) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, resolved, size);
    return copy;
}

std::int64_t PKCS11Global::s_count = 0;

PKCS11Global::PKCS11Global() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Global::PKCS11Global()");
    if (++s_count == 1) init();
}

PKCS11Global::~PKCS11Global() {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Global::~PKCS11Global()");
    if (--s_count == 0) fini();
}

void PKCS11Global::init() {
    TXVTraceScope trace(kComponent, kUnit, "init");
    TXVLibraryManager::addLibEntry(kLibraryKey, &PKCS11Global::libraryFunction);
    if (char* path = txvp11_loaded_from()) {
        TXVTrace::write(kUnit, __LINE__, kLoadComponent, TXVTrace::kLevelInfo, path);
        std::free(path);
    } else {
        TXVTrace::write(kUnit, __LINE__, kLoadComponent, TXVTrace::kLevelInfo,
                        "Could not determine where PKCS#11 was loaded from");
    }
}

void PKCS11Global::fini() {
    TXVTraceScope trace(kComponent, kUnit, "fini");
    TXVLibraryManager::removeLibEntries(&PKCS11Global::libraryFunction);
}

void* PKCS11Global::libraryFunction(void* args) {
    TXVTraceScope trace(kComponent, kUnit, "PKCS11Global::libraryFunction()");
    if (args == nullptr) {
        kUnit.fail(TXVError::BadArgument, "args cannot be NULL");
    }
    // The argument is untyped; the connect info's first virtual member is its class test.
    const auto* info = static_cast<const TXVPKCS11ConnectInfo*>(args);
    if (!info->isKindOf(TXVPKCS11ConnectInfo::getClassName())) {
        kUnit.fail(TXVError::BadArgument, "args is invalid");
    }
    TXVPKCS11Manager* manager = new PKCS11Manager(*info);
    return manager;
}

// The process-wide objects, all in this unit so that their order is the order written here: the
// registration outlives the module table and its lock, and the getpid flag is fixed before the host
// can call in. They are destroyed in reverse order at unload.
namespace {
const std::ios_base::Init s_streamInit;
const TXVCMSGlobal s_cmsGlobal;
const PKCS11Global s_global;
}  // namespace

bool ModuleTable::s_alive = false;
TXVMutex ModuleLock::s_moduleLock;
ModuleTable PKCS11Manager::s_moduleTable;

namespace {
[[maybe_unused]] const bool s_getpidTested = (g_getpidBroken = runGetpidTest(), true);
}  // namespace
