#include <new>

#include "dumps.h"
#include "frame.h"
#include "getpidtest.h"
#include "txvplatform.h"
#include "txvstrstream.h"

using namespace p11call;

PKCS11Client::PKCS11Client(const char* modulePath) {
    recordInitIds();
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::PKCS11Client()");
    CallGuard guard(callMutex, true);
    try {
        connect(modulePath);
    } catch (...) {
        disconnect();
        throw;
    }
    try {
        initialize(true);
    } catch (...) {
        // No destructor runs for a client that was never built, so it gives the module back itself.
        try {
            finalize();
        } catch (...) {
            // The first failure is the one the caller needs to see.
        }
        disconnect();
        throw;
    }
}

PKCS11Client::~PKCS11Client() {
    try {
        TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::~PKCS11Client()");
        CallGuard guard(callMutex, serializeCalls.load());
        try {
            finalize();
            disconnect();
        } catch (...) {
            kClientUnit.info("~PKCS11Client throw ignored");
        }
    } catch (...) {
        // A failing trace or lock must not leave a destructor.
    }
}

void PKCS11Client::connect(const char* modulePath) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::connect");
    if (libraryHandle != nullptr) return;
    int rc = txv_load_library(modulePath, &libraryHandle);
    if (rc != 0 || libraryHandle == nullptr) {
        libraryHandle = nullptr;
        txvstrstream::ostrstream message;
        message << "txv_load_library(\"" << modulePath << "\")";
        const TXVString text(message.str());
        message.freeze(false);
        throw TXVPKCS11Exception(kClientUnit, __LINE__, TXVError::NotConnected, text, rc);
    }
    void* getFunctionList = nullptr;
    rc = txv_get_func_address(libraryHandle, "C_GetFunctionList", &getFunctionList);
    if (rc != 0 || getFunctionList == nullptr) {
        throw TXVPKCS11Exception(kClientUnit, __LINE__, TXVError::NotConnected,
                                 "txv_get_func_address(\"C_GetFunctionList\")", rc);
    }
    const CK_RV rv = reinterpret_cast<CK_C_GetFunctionList>(getFunctionList)(&functionList);
    if (rv != CKR_OK) {
        throw TXVPKCS11Exception(kClientUnit, __LINE__, mapError(rv, TXVError::LibraryCallFailed),
                                 "C_GetFunctionList", static_cast<int>(rv));
    }
}

void PKCS11Client::disconnect() {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::disconnect");
    if (libraryHandle != nullptr) txv_free_library(libraryHandle);
    libraryHandle = nullptr;
}

int PKCS11Client::initialize(bool useLocking) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::initialize");
    ModuleCall call(*this, fn::Initialize, nullptr, kUnguardedRoad);
    const auto attempt = [&](CK_VOID_PTR args) {
        TXVMutexLock hold(initMutex);
        return call.call(args);
    };
    CK_RV rv = CKR_OK;
    if (!useLocking) {
        call.line("C_Initialize(NULL)");
        serializeCalls = true;
        rv = attempt(nullptr);
    } else {
        CK_C_INITIALIZE_ARGS osLocking{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
        call.line("C_Initialize({NULL,...,CKF_OS_LOCKING_OK,0})");
        rv = attempt(&osLocking);
        if (rv == CKR_OK) {
            if (moduleLocksItself()) {
                serializeCalls = false;
            } else {
                finalize();
                rv = static_cast<CK_RV>(initialize(false));
            }
        } else if (rv == CKR_CANT_LOCK) {
            CK_C_INITIALIZE_ARGS callbacks{g_CreateMutex, g_DestroyMutex, g_LockMutex, g_UnlockMutex, 0,
                                           nullptr};
            call.line("C_Initialize({g_CreateMutex,...,CKF_OS_LOCKING_OK,0})");
            rv = attempt(&callbacks);
            if (rv == CKR_OK) {
                serializeCalls = false;
            } else {
                rv = static_cast<CK_RV>(initialize(false));
            }
        } else {
            rv = static_cast<CK_RV>(initialize(false));
        }
    }
    call.setRv(rv);
    call.returnLine();
    const int result = call.accept(CKR_CRYPTOKI_ALREADY_INITIALIZED);
    recordInitIds();
    return result;
}

// Modules of cryptoki 2.0 and older are not trusted with their own locking.
bool PKCS11Client::moduleLocksItself() {
    ModuleCall call(*this, fn::GetInfo, nullptr, kUnguardedRoad);
    call.line("C_GetInfo()");
    CK_INFO info{};
    call.call(&info);
    const bool ok = call.rv() == CKR_OK;
    call.returnLine([&](std::ostream& out) {
        if (ok) dumpInfo(out, info);
    });
    // Without the version the module's claim to lock itself cannot be judged: take it as 2.0.
    if (!ok) return false;
    const CK_VERSION& v = info.cryptokiVersion;
    return v.major > 2 || (v.major == 2 && v.minor >= 1);
}

int PKCS11Client::finalize() {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::finalize");
    ModuleCall call(*this, fn::Finalize, nullptr, kUnguardedRoad);
    call.line("C_Finalize(NULL)");
    return call.run(nullptr).accept(CKR_CRYPTOKI_NOT_INITIALIZED);
}

void PKCS11Client::recordInitIds() {
    const Process now = Process::current();
    initPid = now.pid;
    initTid = now.tid;
}

CK_RV g_CreateMutex(CK_VOID_PTR_PTR ppMutex) noexcept {
    if (ppMutex == nullptr) return CKR_ARGUMENTS_BAD;
    auto* mutex = new (std::nothrow) TXVMutex();
    if (mutex == nullptr) return CKR_HOST_MEMORY;
    *ppMutex = mutex;
    return CKR_OK;
}

CK_RV g_DestroyMutex(CK_VOID_PTR pMutex) noexcept {
    delete static_cast<TXVMutex*>(pMutex);
    return CKR_OK;
}

namespace {

// Locking and unlocking for the module: a failure is reported as a CK_RV, never thrown at it.
CK_RV withMutex(CK_VOID_PTR pMutex, void (TXVMutex::*operation)()) noexcept {
    if (pMutex == nullptr) return CKR_MUTEX_BAD;
    try {
        (static_cast<TXVMutex*>(pMutex)->*operation)();
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
    return CKR_OK;
}

}  // namespace

CK_RV g_LockMutex(CK_VOID_PTR pMutex) noexcept { return withMutex(pMutex, &TXVMutex::lock); }

CK_RV g_UnlockMutex(CK_VOID_PTR pMutex) noexcept { return withMutex(pMutex, &TXVMutex::unlock); }
