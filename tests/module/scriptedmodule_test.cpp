// The scripted module does what its control API says, with no token behind it and in front of SoftHSM.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "scripted.h"
#include "support/forktest.h"
#include "support/testsupport.h"

namespace {

std::string text(const unsigned char* field, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(field), size);
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

std::vector<unsigned char> bytes(const ScriptedBytes& b) { return {b.data, b.data + b.length}; }

std::vector<unsigned char> bytes(const char* s) { return {s, s + std::strlen(s)}; }

ScriptedCall lastCall(ScriptedFunction fn) {
    ScriptedCall call{};
    EXPECT_EQ(scripted_find_call(fn, SCRIPTED_LAST_CALL, &call), 1) << scripted_function_name(fn);
    return call;
}

// The module as a plug-in sees it: loaded by path, reached through its function list.
class ScriptedModule : public ::testing::Test {
protected:
    void SetUp() override {
        scripted_reset();
        library_ = ::dlopen(scripted_module_path(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << ::dlerror();
        auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library_, "C_GetFunctionList"));
        ASSERT_NE(getList, nullptr);
        ASSERT_EQ(getList(&p11_), CKR_OK);
    }
    void TearDown() override {
        if (scripted_initialized() != 0) p11_->C_Finalize(nullptr);
        scripted_reset();
        if (library_ != nullptr) ::dlclose(library_);
    }

    void initialize() { ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK); }

    CK_SESSION_HANDLE open(CK_SLOT_ID slot = SCRIPTED_TOKENLESS_SLOT) {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(p11_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
                  CKR_OK);
        return session;
    }

    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin) {
        auto* p = reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin.data()));
        return p11_->C_Login(session, CKU_USER, p, pin.size());
    }

    CK_OBJECT_HANDLE createKey(CK_SESSION_HANDLE session, const char* label) {
        CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
        CK_BBOOL yes = CK_TRUE;
        unsigned char modulus[128];
        std::memset(modulus, 0xA5, sizeof modulus);
        unsigned char secret[] = {'S', 'E', 'C', 'R', 'E', 'T'};
        CK_ATTRIBUTE attributes[] = {
            {CKA_CLASS, &cls, sizeof cls},          {CKA_LABEL, const_cast<char*>(label), std::strlen(label)},
            {CKA_SIGN, &yes, sizeof yes},           {CKA_SENSITIVE, &yes, sizeof yes},
            {CKA_MODULUS, modulus, sizeof modulus}, {CKA_PRIVATE_EXPONENT, secret, sizeof secret},
        };
        CK_OBJECT_HANDLE key = 0;
        EXPECT_EQ(p11_->C_CreateObject(session, attributes, std::size(attributes), &key), CKR_OK);
        return key;
    }

    void* library_ = nullptr;
    CK_FUNCTION_LIST_PTR p11_ = nullptr;
};

TEST_F(ScriptedModule, TokenlessTokenKeepsSessionsLoginAndObjects) {
    initialize();
    CK_ULONG count = 0;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    std::vector<CK_SLOT_ID> slots(count);
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, slots.data(), &count), CKR_OK);
    EXPECT_EQ(slots, std::vector<CK_SLOT_ID>{SCRIPTED_TOKENLESS_SLOT});

    const CK_SESSION_HANDLE session = open();
    EXPECT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(session, SCRIPTED_TOKENLESS_USER_PIN), CKR_OK);
    EXPECT_EQ(login(session, SCRIPTED_TOKENLESS_USER_PIN), CKR_USER_ALREADY_LOGGED_IN);
    const CK_OBJECT_HANDLE key = createKey(session, "signer");

    // A private object is found only while the user is logged in.
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    CK_ATTRIBUTE search[] = {{CKA_CLASS, &cls, sizeof cls}};
    CK_OBJECT_HANDLE found[4];
    ASSERT_EQ(p11_->C_FindObjectsInit(session, search, 1), CKR_OK);
    EXPECT_EQ(p11_->C_FindObjectsInit(session, search, 1), CKR_OPERATION_ACTIVE);
    ASSERT_EQ(p11_->C_FindObjects(session, found, 4, &count), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjectsFinal(session), CKR_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(found[0], key);

    // Two-pass read; the sensitive part stays hidden.
    CK_ATTRIBUTE read[] = {{CKA_LABEL, nullptr, 0}, {CKA_PRIVATE_EXPONENT, nullptr, 0}};
    EXPECT_EQ(p11_->C_GetAttributeValue(session, key, read, 2), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(read[0].ulValueLen, 6u);
    EXPECT_EQ(read[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);

    ASSERT_EQ(p11_->C_Logout(session), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjectsInit(session, search, 1), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjects(session, found, 4, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(ScriptedModule, RecordsArgumentsTemplatesAndMechanisms) {
    initialize();
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, SCRIPTED_TOKENLESS_USER_PIN), CKR_OK);
    const CK_OBJECT_HANDLE key = createKey(session, "rec");
    unsigned char parameter[] = {1, 2, 3};
    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, parameter, sizeof parameter};
    ASSERT_EQ(p11_->C_SignInit(session, &mechanism, key), CKR_OK);
    CK_ATTRIBUTE read[] = {{CKA_LABEL, nullptr, 0}};
    ASSERT_EQ(p11_->C_GetAttributeValue(session, key, read, 1), CKR_OK);
    std::vector<unsigned char> label(read[0].ulValueLen);
    read[0].pValue = label.data();
    ASSERT_EQ(p11_->C_GetAttributeValue(session, key, read, 1), CKR_OK);

    const ScriptedCall loginCall = lastCall(SCRIPTED_C_Login);
    EXPECT_EQ(loginCall.session, session);
    EXPECT_EQ(loginCall.number, CKU_USER);
    EXPECT_EQ(bytes(loginCall.input), bytes(SCRIPTED_TOKENLESS_USER_PIN));

    const ScriptedCall create = lastCall(SCRIPTED_C_CreateObject);
    ASSERT_EQ(create.attributeCount, 6u);
    EXPECT_EQ(create.attributes[1].type, CKA_LABEL);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(create.attributes[1].value), create.attributes[1].valueLen),
        "rec");
    EXPECT_EQ(create.handleOut, key);

    const ScriptedCall init = lastCall(SCRIPTED_C_SignInit);
    EXPECT_TRUE(init.hasMechanism);
    EXPECT_EQ(init.mechanism, CKM_SHA256_RSA_PKCS);
    EXPECT_EQ(bytes(init.mechanismParameter), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_EQ(init.object, key);

    ScriptedCall sizeQuery{};
    ASSERT_EQ(scripted_find_call(SCRIPTED_C_GetAttributeValue, 0, &sizeQuery), 1);
    ASSERT_EQ(sizeQuery.attributeCount, 1u);
    EXPECT_FALSE(sizeQuery.attributes[0].hasBuffer);
    EXPECT_EQ(sizeQuery.attributes2[0].valueLen, 3u);
    const ScriptedCall fetch = lastCall(SCRIPTED_C_GetAttributeValue);
    EXPECT_TRUE(fetch.attributes[0].hasBuffer);
    EXPECT_EQ(fetch.attributes[0].valueLen, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(fetch.attributes2[0].value), 3), "rec");

    // The log is in call order, numbered from 1: the loader's C_GetFunctionList came first.
    ScriptedCall call{};
    ASSERT_EQ(scripted_get_call(0, &call), 1);
    EXPECT_EQ(call.function, SCRIPTED_C_GetFunctionList);
    EXPECT_EQ(call.sequence, 1u);
    ASSERT_EQ(scripted_get_call(1, &call), 1);
    EXPECT_EQ(call.function, SCRIPTED_C_Initialize);
    EXPECT_EQ(scripted_get_call(scripted_call_count(SCRIPTED_ANY_FUNCTION), &call), 0);
}

TEST_F(ScriptedModule, FailsTheChosenCallsWithoutRunningThem) {
    initialize();
    // The second and third C_OpenSession fail; the first and fourth open.
    scripted_fail_call(SCRIPTED_C_OpenSession, 2, 2, CKR_DEVICE_MEMORY);
    CK_SESSION_HANDLE s = 0;
    const CK_FLAGS flags = CKF_SERIAL_SESSION;
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, flags, nullptr, nullptr, &s), CKR_OK);
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, flags, nullptr, nullptr, &s), CKR_DEVICE_MEMORY);
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, flags, nullptr, nullptr, &s), CKR_DEVICE_MEMORY);
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, flags, nullptr, nullptr, &s), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_OK);
    EXPECT_EQ(info.ulSessionCount, 2u);
    ScriptedCall failed{};
    ASSERT_EQ(scripted_find_call(SCRIPTED_C_OpenSession, 1, &failed), 1);
    EXPECT_TRUE(failed.injected);
    EXPECT_EQ(failed.rv, CKR_DEVICE_MEMORY);

    // Counted over every function: the next call but one fails, whichever it is.
    scripted_fail_call(SCRIPTED_ANY_FUNCTION, 2, 1, CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_OK);
    EXPECT_EQ(p11_->C_CloseSession(s), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11_->C_CloseSession(s), CKR_OK);
}

CK_RV renamedTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = scripted::underlying<CK_C_GetTokenInfo>(SCRIPTED_C_GetTokenInfo)(slot, info);
    std::memcpy(info->model, "replaced        ", sizeof info->model);
    return rv;
}

TEST_F(ScriptedModule, RemovesAndReplacesFunctions) {
    initialize();
    scripted_remove_function(SCRIPTED_C_Login);
    EXPECT_EQ(p11_->C_Login, nullptr);
    scripted_replace_function(SCRIPTED_C_Login, nullptr);
    scripted_restore_function(SCRIPTED_C_Login);
    EXPECT_NE(p11_->C_Login, nullptr);

    scripted::replace(SCRIPTED_C_GetTokenInfo, &renamedTokenInfo);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_OK);
    EXPECT_EQ(text(info.model, sizeof info.model), "replaced");
    EXPECT_EQ(text(info.label, sizeof info.label), "scripted");
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), 1u);

    scripted_restore_function(SCRIPTED_C_GetTokenInfo);
    ASSERT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_OK);
    EXPECT_EQ(text(info.model, sizeof info.model), "tokenless");
    // A function the tokenless token lacks answers as a module without it would.
    CK_MECHANISM sha = {CKM_SHA256, nullptr, 0};
    EXPECT_EQ(p11_->C_DigestInit(open(), &sha), CKR_FUNCTION_NOT_SUPPORTED);
}

TEST_F(ScriptedModule, ReportsLyingLengthsOnlyAfterSuccess) {
    initialize();
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, SCRIPTED_TOKENLESS_USER_PIN), CKR_OK);
    const CK_OBJECT_HANDLE key = createKey(session, "liar");
    CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(p11_->C_SignInit(session, &mechanism, key), CKR_OK);

    // The size query tells the truth, the signing call claims more than the buffer holds.
    scripted_lie_length(SCRIPTED_C_Sign, 2, 1, 0x100000000);
    unsigned char data[] = {'d'};
    CK_ULONG length = 0;
    ASSERT_EQ(p11_->C_Sign(session, data, 1, nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 128u);
    std::vector<unsigned char> signature(length);
    ASSERT_EQ(p11_->C_Sign(session, data, 1, signature.data(), &length), CKR_OK);
    EXPECT_EQ(length, 0x100000000u);
    EXPECT_EQ(lastCall(SCRIPTED_C_Sign).reportedLength, 0x100000000u);

    scripted_lie_attribute_length(CKA_LABEL, 999);
    unsigned char label[4];
    CK_ATTRIBUTE read[] = {{CKA_LABEL, label, sizeof label}, {CKA_SIGN, nullptr, 0}};
    ASSERT_EQ(p11_->C_GetAttributeValue(session, key, read, 2), CKR_OK);
    EXPECT_EQ(read[0].ulValueLen, 999u);
    EXPECT_EQ(read[1].ulValueLen, 1u);
    // What is recorded as the answer never reaches past the caller's buffer.
    EXPECT_EQ(lastCall(SCRIPTED_C_GetAttributeValue).attributes2[0].value, nullptr);

    // A failing call keeps its honest length.
    scripted_lie_length(SCRIPTED_C_FindObjects, 1, 0, 11);
    CK_OBJECT_HANDLE found[10];
    CK_ULONG count = 0;
    EXPECT_EQ(p11_->C_FindObjects(session, found, 10, &count), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(p11_->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    ASSERT_EQ(p11_->C_FindObjects(session, found, 10, &count), CKR_OK);
    EXPECT_EQ(count, 11u);
}

TEST_F(ScriptedModule, DescribesTheTokenAsTold) {
    scripted_set_cryptoki_version(2, 0);
    scripted_set_library_info("Lib Maker", nullptr);
    scripted_set_token_flags(CKF_LOGIN_REQUIRED | CKF_PROTECTED_AUTHENTICATION_PATH | CKF_TOKEN_INITIALIZED);
    scripted_set_token_label("pinpad");
    scripted_set_token_manufacturer("Atmel/DRN");
    scripted_set_token_model("a model name longer than the field");
    scripted_set_max_sessions(1);
    const CK_MECHANISM_TYPE types[] = {CKM_SHA256, CKM_RSA_PKCS};
    scripted_set_mechanisms(types, 2);
    const CK_MECHANISM_INFO digest = {0, 0, CKF_DIGEST};
    scripted_set_mechanism_info(CKM_SHA256, &digest);
    initialize();

    CK_INFO library{};
    ASSERT_EQ(p11_->C_GetInfo(&library), CKR_OK);
    EXPECT_EQ(library.cryptokiVersion.major, 2);
    EXPECT_EQ(library.cryptokiVersion.minor, 0);
    EXPECT_EQ(text(library.manufacturerID, sizeof library.manufacturerID), "Lib Maker");
    EXPECT_EQ(text(library.libraryDescription, sizeof library.libraryDescription), "tokenless");

    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_OK);
    EXPECT_EQ(info.flags, CKF_LOGIN_REQUIRED | CKF_PROTECTED_AUTHENTICATION_PATH | CKF_TOKEN_INITIALIZED);
    EXPECT_EQ(text(info.label, sizeof info.label), "pinpad");
    EXPECT_EQ(text(info.manufacturerID, sizeof info.manufacturerID), "Atmel/DRN");
    EXPECT_EQ(text(info.model, sizeof info.model), "a model name lon");
    EXPECT_EQ(info.ulMaxSessionCount, 1u);

    // The limit is kept, and a PIN pad logs in without a PIN.
    const CK_SESSION_HANDLE session = open();
    CK_SESSION_HANDLE second = 0;
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &second),
              CKR_SESSION_COUNT);
    EXPECT_EQ(p11_->C_Login(session, CKU_USER, nullptr, 0), CKR_OK);
    ASSERT_EQ(p11_->C_CloseSession(session), CKR_OK);
    EXPECT_EQ(p11_->C_OpenSession(SCRIPTED_TOKENLESS_SLOT, CKF_SERIAL_SESSION, nullptr, nullptr, &second),
              CKR_OK);

    CK_MECHANISM_TYPE listed[4];
    CK_ULONG count = 1;
    EXPECT_EQ(p11_->C_GetMechanismList(SCRIPTED_TOKENLESS_SLOT, listed, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(p11_->C_GetMechanismList(SCRIPTED_TOKENLESS_SLOT, listed, &count), CKR_OK);
    EXPECT_EQ(std::vector<CK_MECHANISM_TYPE>(listed, listed + count),
              std::vector<CK_MECHANISM_TYPE>(types, types + 2));
    CK_MECHANISM_INFO mechanism{};
    ASSERT_EQ(p11_->C_GetMechanismInfo(SCRIPTED_TOKENLESS_SLOT, CKM_SHA256, &mechanism), CKR_OK);
    EXPECT_EQ(mechanism.flags, CKF_DIGEST);
    // Listed without an answer of its own: the token answers.
    ASSERT_EQ(p11_->C_GetMechanismInfo(SCRIPTED_TOKENLESS_SLOT, CKM_RSA_PKCS, &mechanism), CKR_OK);
    EXPECT_EQ(mechanism.ulMaxKeySize, 4096u);
    EXPECT_EQ(p11_->C_GetMechanismInfo(SCRIPTED_TOKENLESS_SLOT, CKM_SHA256_RSA_PKCS, &mechanism),
              CKR_MECHANISM_INVALID);
}

TEST_F(ScriptedModule, ReaderWithoutToken) {
    scripted_set_slot_flags(CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    initialize();
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11_->C_GetTokenInfo(SCRIPTED_TOKENLESS_SLOT, &info), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 5;
    ASSERT_EQ(p11_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 0u);
    CK_SLOT_INFO slot{};
    ASSERT_EQ(p11_->C_GetSlotInfo(SCRIPTED_TOKENLESS_SLOT, &slot), CKR_OK);
    EXPECT_EQ(slot.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
}

// Mutex callbacks of the kind a caller passes to C_Initialize.
CK_RV createMutex(CK_VOID_PTR_PTR m) {
    *m = new std::mutex;
    return CKR_OK;
}
CK_RV destroyMutex(CK_VOID_PTR m) {
    delete static_cast<std::mutex*>(m);
    return CKR_OK;
}
CK_RV lockMutex(CK_VOID_PTR m) {
    static_cast<std::mutex*>(m)->lock();
    return CKR_OK;
}
CK_RV unlockMutex(CK_VOID_PTR m) {
    static_cast<std::mutex*>(m)->unlock();
    return CKR_OK;
}

TEST_F(ScriptedModule, LockingModels) {
    CK_C_INITIALIZE_ARGS osLocking = {nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    CK_C_INITIALIZE_ARGS callbacks = {createMutex, destroyMutex, lockMutex, unlockMutex, 0, nullptr};

    scripted_set_locking(SCRIPTED_LOCKING_NONE);
    EXPECT_EQ(p11_->C_Initialize(&osLocking), CKR_CANT_LOCK);
    EXPECT_EQ(p11_->C_Initialize(&callbacks), CKR_CANT_LOCK);
    EXPECT_FALSE(scripted_initialized());

    scripted_set_locking(SCRIPTED_LOCKING_NO_OS);
    EXPECT_EQ(p11_->C_Initialize(&osLocking), CKR_CANT_LOCK);
    ASSERT_EQ(p11_->C_Initialize(&callbacks), CKR_OK);
    EXPECT_TRUE(scripted_initialized());
    EXPECT_TRUE(lastCall(SCRIPTED_C_Initialize).initCallbacks);
    CK_INFO info{};
    ASSERT_EQ(p11_->C_GetInfo(&info), CKR_OK);
    ASSERT_EQ(p11_->C_Finalize(nullptr), CKR_OK);
    // Create, lock and unlock per call, destroy: all through the caller's callbacks.
    EXPECT_GE(scripted_mutex_calls(), 4u);
    EXPECT_EQ(scripted_mutex_failures(), 0u);

    ASSERT_EQ(p11_->C_Initialize(nullptr), CKR_OK);
    EXPECT_FALSE(lastCall(SCRIPTED_C_Initialize).hasInitArgs);
}

// Calls of C_GetInfo that have entered the module, and a replacement that holds each one there until
// a second has entered too (for at most five seconds), so that two calls overlap however the threads
// are scheduled.
namespace {

std::atomic<int> g_entered{0};

CK_RV heldGetInfo(CK_INFO_PTR info) {
    ++g_entered;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_entered.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return scripted::underlying<CK_C_GetInfo>(SCRIPTED_C_GetInfo)(info);
}

}  // namespace

TEST_F(ScriptedModule, ReportsOverlappingCallsAndTakesItsTime) {
    initialize();
    scripted_set_delay(SCRIPTED_C_GetInfo, 50'000);
    CK_INFO info{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(p11_->C_GetInfo(&info), CKR_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(scripted_overlap_count(), 0u);

    scripted_set_delay(SCRIPTED_C_GetInfo, 0);
    scripted_replace_function(SCRIPTED_C_GetInfo, reinterpret_cast<ScriptedAnyFunction>(&heldGetInfo));
    scripted_clear_calls();
    std::thread other([this] {
        CK_INFO mine{};
        p11_->C_GetInfo(&mine);
    });
    while (g_entered.load() < 1) std::this_thread::yield();
    ASSERT_EQ(p11_->C_GetInfo(&info), CKR_OK);
    other.join();
    EXPECT_EQ(scripted_overlap_count(), 1u);
    // The call that entered second is the one marked, whichever of the two ended last.
    int marked = 0;
    for (std::size_t nth = 0; nth < 2; ++nth) {
        ScriptedCall call{};
        ASSERT_EQ(scripted_find_call(SCRIPTED_C_GetInfo, nth, &call), 1);
        marked += call.overlapped;
    }
    EXPECT_EQ(marked, 1);
}

TEST_F(ScriptedModule, ForkedChildHasNoCallsInFlight) {
    initialize();
    scripted_set_delay(SCRIPTED_C_GetInfo, 200'000);
    std::thread busy([this] {
        CK_INFO info{};
        p11_->C_GetInfo(&info);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int child = txvtest::inForkedChild([this] {
        scripted_set_delay(SCRIPTED_C_GetInfo, 0);
        CK_INFO info{};
        const bool ok = p11_->C_GetInfo(&info) == CKR_OK && scripted_overlap_count() == 0 &&
                        lastCall(SCRIPTED_C_GetInfo).pid == static_cast<int>(::getpid());
        return ok ? 0 : 1;
    });
    busy.join();
    EXPECT_EQ(child, 0);
}

TEST_F(ScriptedModule, RulesCountCallsThatAreNotKept) {
    scripted_clear_calls();
    scripted_set_recording(0);
    scripted_fail_call(SCRIPTED_C_GetInfo, 2, 1, CKR_FUNCTION_FAILED);
    initialize();
    CK_INFO info{};
    EXPECT_EQ(p11_->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(p11_->C_GetInfo(&info), CKR_FUNCTION_FAILED);
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u);
    scripted_set_recording(1);
    EXPECT_EQ(p11_->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetInfo), 1u);

    // Even the exported entry point can be made to fail.
    scripted_fail_call(SCRIPTED_C_GetFunctionList, 1, 1, CKR_HOST_MEMORY);
    CK_FUNCTION_LIST_PTR list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_HOST_MEMORY);
    EXPECT_EQ(list, nullptr);
}

TEST_F(ScriptedModule, TokenlessSignaturesVerifyWithTheOtherHalf) {
    initialize();
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, SCRIPTED_TOKENLESS_USER_PIN), CKR_OK);
    const CK_OBJECT_HANDLE key = createKey(session, "pair");
    // The public half shares the modulus.
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    unsigned char modulus[128];
    std::memset(modulus, 0xA5, sizeof modulus);
    CK_ATTRIBUTE publicKey[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_MODULUS, modulus, sizeof modulus}};
    CK_OBJECT_HANDLE verifier = 0;
    ASSERT_EQ(p11_->C_CreateObject(session, publicKey, 2, &verifier), CKR_OK);

    CK_MECHANISM mechanism = {CKM_SHA256_RSA_PKCS, nullptr, 0};
    unsigned char data[] = {'m', 's', 'g'};
    unsigned char signature[128];
    CK_ULONG length = sizeof signature;
    ASSERT_EQ(p11_->C_SignInit(session, &mechanism, key), CKR_OK);
    ASSERT_EQ(p11_->C_Sign(session, data, sizeof data, signature, &length), CKR_OK);
    ASSERT_EQ(p11_->C_VerifyInit(session, &mechanism, verifier), CKR_OK);
    EXPECT_EQ(p11_->C_Verify(session, data, sizeof data, signature, length), CKR_OK);
    signature[0] ^= 1;
    ASSERT_EQ(p11_->C_VerifyInit(session, &mechanism, verifier), CKR_OK);
    EXPECT_EQ(p11_->C_Verify(session, data, sizeof data, signature, length), CKR_SIGNATURE_INVALID);
}

TEST_F(ScriptedModule, ForwardsToSoftHsm) {
    txvtest::SoftHsmToken token;
    ASSERT_EQ(scripted_use_target(token.modulePath().c_str()), CKR_OK);
    EXPECT_FALSE(scripted_is_tokenless());
    scripted_set_token_manufacturer("Atmel/DRN");
    const CK_MECHANISM_TYPE only[] = {CKM_RSA_PKCS_KEY_PAIR_GEN};
    scripted_set_mechanisms(only, 1);
    initialize();

    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11_->C_GetTokenInfo(token.slotId(), &info), CKR_OK);
    EXPECT_EQ(text(info.label, sizeof info.label), token.label());
    EXPECT_EQ(text(info.manufacturerID, sizeof info.manufacturerID), "Atmel/DRN");
    // The listed mechanism is described by SoftHSM itself.
    CK_MECHANISM_INFO mechanism{};
    ASSERT_EQ(p11_->C_GetMechanismInfo(token.slotId(), CKM_RSA_PKCS_KEY_PAIR_GEN, &mechanism), CKR_OK);
    EXPECT_NE(mechanism.flags & CKF_GENERATE_KEY_PAIR, 0u);
    EXPECT_EQ(p11_->C_GetMechanismInfo(token.slotId(), CKM_SHA256, &mechanism), CKR_MECHANISM_INVALID);

    const CK_SESSION_HANDLE session = open(token.slotId());
    ASSERT_EQ(login(session, "wrong"), CKR_PIN_INCORRECT);
    ASSERT_EQ(login(session, token.userPin()), CKR_OK);
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    const std::string label = "forwarded-object";
    const std::string value = "payload";
    CK_ATTRIBUTE data[] = {{CKA_CLASS, &cls, sizeof cls},
                           {CKA_TOKEN, &yes, sizeof yes},
                           {CKA_PRIVATE, &no, sizeof no},
                           {CKA_LABEL, const_cast<char*>(label.data()), label.size()},
                           {CKA_VALUE, const_cast<char*>(value.data()), value.size()}};
    CK_OBJECT_HANDLE object = 0;
    ASSERT_EQ(p11_->C_CreateObject(session, data, std::size(data), &object), CKR_OK);
    EXPECT_EQ(lastCall(SCRIPTED_C_CreateObject).handleOut, object);

    // An independent tool finds the object on the token.
    const std::string listing =
        txvtest::pkcs11Tool(token, {"--list-objects", "--type", "data"}, txvtest::Login::None);
    EXPECT_NE(listing.find(label), std::string::npos) << listing;

    // A fault stops the call before SoftHSM sees it: its search is still open afterwards.
    ASSERT_EQ(p11_->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    scripted_fail_call(SCRIPTED_C_FindObjectsFinal, 1, 1, CKR_DEVICE_ERROR);
    EXPECT_EQ(p11_->C_FindObjectsFinal(session), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11_->C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11_->C_FindObjectsFinal(session), CKR_OK);
}

}  // namespace
