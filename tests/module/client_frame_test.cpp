// The pieces of the call frame that need no module: error mapping, session clearing, padded fields
// and the mutex callbacks handed to modules that cannot lock.
#include "clienttest.h"

namespace {

// Zero can mark the default because the loop swaps in the family it passed: CKR_GENERAL_ERROR
// under SessionCallFailed must come back as SessionCallFailed.
struct MappedRv {
    CK_RV rv;
    int expected;  // 0: the family's default
};

TEST(CallFrame, MapsTokenAndPinErrorsWhateverTheFamilyAndEverythingElseToTheDefault) {
    const MappedRv cases[] = {
        {CKR_TOKEN_NOT_PRESENT, TXVError::TokenNotPresent},
        {CKR_PIN_INCORRECT, TXVError::PinError},
        {CKR_PIN_INVALID, TXVError::PinError},
        {CKR_PIN_LEN_RANGE, TXVError::PinError},
        {CKR_PIN_EXPIRED, TXVError::PinError},
        {CKR_PIN_LOCKED, TXVError::PinError},
        {CKR_USER_PIN_NOT_INITIALIZED, TXVError::PinError},
        {CKR_GENERAL_ERROR, 0},
        {CKR_SESSION_HANDLE_INVALID, 0},
        {CKR_BUFFER_TOO_SMALL, 0},
        {CKR_USER_NOT_LOGGED_IN, 0},
        {CKR_VENDOR_DEFINED, 0},
        {CKR_VENDOR_DEFINED + 0x123, 0},
        {~CK_RV{0}, 0},
    };
    // Two families are needed: with one alone, a mapError that returned that family's constant for
    // unknown codes would still pass.
    for (const int family : {int{TXVError::SessionCallFailed}, int{TXVError::EncryptCallFailed}}) {
        for (const MappedRv& c : cases) {
            EXPECT_EQ(PKCS11Client::mapError(c.rv, family), c.expected != 0 ? c.expected : family)
                << "rv 0x" << std::hex << c.rv;
        }
    }
}

TEST(CallFrame, ClearsTheSessionHandleOnlyWhenTheSessionIsGone) {
    const CK_RV gone[] = {CKR_SESSION_HANDLE_INVALID, CKR_DEVICE_REMOVED, CKR_SESSION_CLOSED};
    const CK_RV kept[] = {CKR_OK,           CKR_GENERAL_ERROR, CKR_TOKEN_NOT_PRESENT,
                          CKR_DEVICE_ERROR, CKR_SESSION_COUNT, CKR_VENDOR_DEFINED};
    for (const CK_RV rv : gone) {
        // Set anew for each code, since the previous call may have cleared it; the value only has
        // to differ from 0, which is what clearing leaves.
        CK_SESSION_HANDLE session = 42;
        PKCS11Client::resetSessionHandle(rv, &session);
        EXPECT_EQ(session, 0u) << "rv 0x" << std::hex << rv;
    }
    for (const CK_RV rv : kept) {
        CK_SESSION_HANDLE session = 42;
        PKCS11Client::resetSessionHandle(rv, &session);
        EXPECT_EQ(session, 42u) << "rv 0x" << std::hex << rv;
    }
}

TEST(CallFrame, PaddedFieldsLoseTrailingBlanksOnly) {
    struct Case {
        std::string field;
        std::string expected;
    };
    // Rows with an embedded NUL give their length, or std::string would stop at it. The text ends
    // at the first NUL, so the seven bytes of the fourth row give "ab" and a leading NUL gives an
    // empty text.
    const Case cases[] = {
        {"Token" + std::string(27, ' '), "Token"},
        {" ab" + std::string(29, ' '), " ab"},
        {std::string(16, ' '), ""},
        {std::string("ab\0cd  ", 7), "ab"},
        {std::string("\0abc", 4), ""},
        {"exactly-full", "exactly-full"},
        {"tab\t ", "tab\t"},
    };
    for (const Case& c : cases) {
        // The size travels with the pointer because these fields need no terminator:
        // "exactly-full" fills its 12 bytes and must come back whole.
        EXPECT_EQ(PKCS11Client::paddedFieldToString(c.field.data(), static_cast<unsigned int>(c.field.size()))
                      .str(),
                  c.expected);
    }
    // A length of zero wins over a pointer to real text.
    EXPECT_EQ(PKCS11Client::paddedFieldToString("ignored", 0).str(), "");
}

TEST(MutexCallbacks, GiveTheModuleWorkingMutexesAndNeverFail) {
    CK_VOID_PTR mutex = nullptr;
    ASSERT_EQ(g_CreateMutex(&mutex), CKR_OK);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(g_LockMutex(mutex), CKR_OK);
    // The pointer given to the module is the TXVMutex itself, so a refused try_lock shows that
    // g_LockMutex took it and did not merely return CKR_OK.
    EXPECT_FALSE(static_cast<TXVMutex*>(mutex)->try_lock());
    EXPECT_EQ(g_UnlockMutex(mutex), CKR_OK);
    // A successful probe holds the mutex, so it has to be released again before g_DestroyMutex.
    if (static_cast<TXVMutex*>(mutex)->try_lock()) {
        static_cast<TXVMutex*>(mutex)->unlock();
    } else {
        ADD_FAILURE() << "the mutex is still held after g_UnlockMutex";
    }
    EXPECT_EQ(g_DestroyMutex(mutex), CKR_OK);
    // Destroying null counts as success, whereas locking or unlocking null reports CKR_MUTEX_BAD.
    EXPECT_EQ(g_DestroyMutex(nullptr), CKR_OK);
    EXPECT_EQ(g_CreateMutex(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(g_LockMutex(nullptr), CKR_MUTEX_BAD);
    EXPECT_EQ(g_UnlockMutex(nullptr), CKR_MUTEX_BAD);
}

}  // namespace
