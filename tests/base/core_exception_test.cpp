// Exceptions: what() tells code, message and CK_RV; return values are named after the standard.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "txvexception.h"
#include "txvpkcs11.h"
#include "txvtrace.h"

namespace {

using ::testing::HasSubstr;

TEST(Exception, WhatGivesCodeMessageAndPlace) {
    const TXVException e("./pkcs11/src/pkcs11global", 42, TXVError::BadArgument, "args is invalid");
    EXPECT_STREQ(e.what(), "error 571002: args is invalid at ./pkcs11/src/pkcs11global:42");
    EXPECT_EQ(e.getError(), 571002);
    EXPECT_EQ(e.getMessage(), TXVString("args is invalid"));
    EXPECT_EQ(e.getLine(), 42u);
}

TEST(PKCS11Exception, WhatNamesTheReturnValue) {
    struct Case {
        TXVPKCS11Exception exception;
        const char* what;
    };
    const std::vector<Case> cases = {
        {TXVPKCS11Exception("./pkcs11/src/pkcs11client", 7, TXVError::PinError, "C_Login",
                            static_cast<int>(CKR_PIN_INCORRECT)),
         "error 577014: C_Login (CK_RV 0xa0 CKR_PIN_INCORRECT) at ./pkcs11/src/pkcs11client:7"},
        // Vendor-defined values are negative as int; they are shown as the unsigned CK_RV.
        {TXVPKCS11Exception("f", 1, TXVError::SignCallFailed, "C_Sign", static_cast<int>(0x80000123u)),
         "error 577909: C_Sign (CK_RV 0x80000123) at f:1"},
        {TXVPKCS11Exception("f", 2, TXVError::NotConnected, ""), "error 577003 at f:2"},
        {TXVPKCS11Exception(nullptr, 0, TXVError::NotConnected, "", 0), "error 577003 (CK_RV 0x0 CKR_OK)"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.exception.what(), c.what);

    EXPECT_TRUE(cases[0].exception.hasReturnValue());
    EXPECT_EQ(cases[0].exception.getReturnValue(), 0xA0);
    EXPECT_FALSE(cases[2].exception.hasReturnValue());
}

TEST(PKCS11Exception, CaughtAsTheBaseKindKeepsItsWholeText) {
    try {
        throw TXVPKCS11Exception("f", 3, TXVError::TokenNotPresent, "C_GetTokenInfo",
                                 static_cast<int>(CKR_TOKEN_NOT_PRESENT));
    } catch (const TXVException& caught) {
        // A sliced copy, as the algorithm factory keeps one.
        const TXVException e = caught;  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(e.getError(), TXVError::TokenNotPresent);
        EXPECT_THAT(e.what(), HasSubstr("CKR_TOKEN_NOT_PRESENT"));
    }
}

TEST(PKCS11Exception, ReturnValueNames) {
    struct Case {
        unsigned long rv;
        const char* name;
    };
    // Values whose number the system header lacks or gives otherwise, and values without a name.
    for (const Case& c :
         {Case{0xF0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID"}, Case{0x1B5, "CKR_EXCEEDED_MAX_ITERATIONS"},
          Case{0x1B8, "CKR_PIN_TOO_WEAK"}, Case{0x1B9, "CKR_PUBLIC_KEY_INVALID"},
          Case{0x201, "CKR_TOKEN_RESOURCE_EXCEEDED"}, Case{0x202, "CKR_OPERATION_CANCEL_FAILED"},
          Case{0x80000000, "CKR_VENDOR_DEFINED"}, Case{0x80000001, "0x80000001"}, Case{0x4, "0x4"},
          Case{0x1C0, "0x1c0"}, Case{0xFFFFFFFF, "0xffffffff"}}) {
        EXPECT_EQ(TXVPKCS11Exception::pkcs11ReturnValueToString(static_cast<int>(c.rv)), TXVString(c.name))
            << c.rv;
    }
}

TEST(PKCS11Exception, ReturnValueNamesAgreeWithTheSystemHeader) {
    struct Case {
        CK_RV rv;
        const char* name;
    };
#define ROW(name) \
    Case { name, #name }
    const Case cases[] = {
        ROW(CKR_OK),
        ROW(CKR_CANCEL),
        ROW(CKR_HOST_MEMORY),
        ROW(CKR_SLOT_ID_INVALID),
        ROW(CKR_GENERAL_ERROR),
        ROW(CKR_FUNCTION_FAILED),
        ROW(CKR_ARGUMENTS_BAD),
        ROW(CKR_NO_EVENT),
        ROW(CKR_NEED_TO_CREATE_THREADS),
        ROW(CKR_CANT_LOCK),
        ROW(CKR_ATTRIBUTE_READ_ONLY),
        ROW(CKR_ATTRIBUTE_SENSITIVE),
        ROW(CKR_ATTRIBUTE_TYPE_INVALID),
        ROW(CKR_ATTRIBUTE_VALUE_INVALID),
        ROW(CKR_ACTION_PROHIBITED),
        ROW(CKR_DATA_INVALID),
        ROW(CKR_DATA_LEN_RANGE),
        ROW(CKR_DEVICE_ERROR),
        ROW(CKR_DEVICE_MEMORY),
        ROW(CKR_DEVICE_REMOVED),
        ROW(CKR_ENCRYPTED_DATA_INVALID),
        ROW(CKR_ENCRYPTED_DATA_LEN_RANGE),
        ROW(CKR_FUNCTION_CANCELED),
        ROW(CKR_FUNCTION_NOT_PARALLEL),
        ROW(CKR_FUNCTION_NOT_SUPPORTED),
        ROW(CKR_KEY_HANDLE_INVALID),
        ROW(CKR_KEY_SIZE_RANGE),
        ROW(CKR_KEY_TYPE_INCONSISTENT),
        ROW(CKR_KEY_NOT_NEEDED),
        ROW(CKR_KEY_CHANGED),
        ROW(CKR_KEY_NEEDED),
        ROW(CKR_KEY_INDIGESTIBLE),
        ROW(CKR_KEY_FUNCTION_NOT_PERMITTED),
        ROW(CKR_KEY_NOT_WRAPPABLE),
        ROW(CKR_KEY_UNEXTRACTABLE),
        ROW(CKR_MECHANISM_INVALID),
        ROW(CKR_MECHANISM_PARAM_INVALID),
        ROW(CKR_OBJECT_HANDLE_INVALID),
        ROW(CKR_OPERATION_ACTIVE),
        ROW(CKR_OPERATION_NOT_INITIALIZED),
        ROW(CKR_PIN_INCORRECT),
        ROW(CKR_PIN_INVALID),
        ROW(CKR_PIN_LEN_RANGE),
        ROW(CKR_PIN_EXPIRED),
        ROW(CKR_PIN_LOCKED),
        ROW(CKR_SESSION_CLOSED),
        ROW(CKR_SESSION_COUNT),
        ROW(CKR_SESSION_HANDLE_INVALID),
        ROW(CKR_SESSION_PARALLEL_NOT_SUPPORTED),
        ROW(CKR_SESSION_READ_ONLY),
        ROW(CKR_SESSION_EXISTS),
        ROW(CKR_SESSION_READ_ONLY_EXISTS),
        ROW(CKR_SESSION_READ_WRITE_SO_EXISTS),
        ROW(CKR_SIGNATURE_INVALID),
        ROW(CKR_SIGNATURE_LEN_RANGE),
        ROW(CKR_TEMPLATE_INCOMPLETE),
        ROW(CKR_TEMPLATE_INCONSISTENT),
        ROW(CKR_TOKEN_NOT_PRESENT),
        ROW(CKR_TOKEN_NOT_RECOGNIZED),
        ROW(CKR_TOKEN_WRITE_PROTECTED),
        ROW(CKR_UNWRAPPING_KEY_SIZE_RANGE),
        ROW(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT),
        ROW(CKR_USER_ALREADY_LOGGED_IN),
        ROW(CKR_USER_NOT_LOGGED_IN),
        ROW(CKR_USER_PIN_NOT_INITIALIZED),
        ROW(CKR_USER_TYPE_INVALID),
        ROW(CKR_USER_ANOTHER_ALREADY_LOGGED_IN),
        ROW(CKR_USER_TOO_MANY_TYPES),
        ROW(CKR_WRAPPED_KEY_INVALID),
        ROW(CKR_WRAPPED_KEY_LEN_RANGE),
        ROW(CKR_WRAPPING_KEY_HANDLE_INVALID),
        ROW(CKR_WRAPPING_KEY_SIZE_RANGE),
        ROW(CKR_WRAPPING_KEY_TYPE_INCONSISTENT),
        ROW(CKR_RANDOM_SEED_NOT_SUPPORTED),
        ROW(CKR_RANDOM_NO_RNG),
        ROW(CKR_DOMAIN_PARAMS_INVALID),
        ROW(CKR_CURVE_NOT_SUPPORTED),
        ROW(CKR_BUFFER_TOO_SMALL),
        ROW(CKR_SAVED_STATE_INVALID),
        ROW(CKR_INFORMATION_SENSITIVE),
        ROW(CKR_STATE_UNSAVEABLE),
        ROW(CKR_CRYPTOKI_NOT_INITIALIZED),
        ROW(CKR_CRYPTOKI_ALREADY_INITIALIZED),
        ROW(CKR_MUTEX_BAD),
        ROW(CKR_MUTEX_NOT_LOCKED),
        ROW(CKR_NEW_PIN_MODE),
        ROW(CKR_NEXT_OTP),
        ROW(CKR_FUNCTION_REJECTED),
    };
#undef ROW
    for (const Case& c : cases) {
        EXPECT_EQ(TXVPKCS11Exception::pkcs11ReturnValueToString(static_cast<int>(c.rv)), TXVString(c.name));
    }
}

struct RecordingSink {
    std::vector<TXVTrace::Record> records;
    std::vector<std::string> texts;
    static void receive(void* context, const TXVTrace::Record& r) {
        auto* self = static_cast<RecordingSink*>(context);
        self->records.push_back(r);
        self->texts.emplace_back(r.text, r.length);
    }
};

TEST(Exception, TraceWritesOneRecordAtTheCatchingPlace) {
    TXVTrace trace;
    RecordingSink sink;
    trace.setSink(&RecordingSink::receive, &sink);
    const TXVPKCS11Exception e("./pkcs11/src/pkcs11client", 9, TXVError::PinError, "C_Login",
                               static_cast<int>(CKR_PIN_LOCKED));

    e.trace("./pkcs11/src/pkcs11kryalgorithmfactory", 77, 0x200, trace);
    EXPECT_TRUE(sink.records.empty()) << "trace is off";

    trace.enable(0x200, TXVTrace::kLevelInfo);
    e.trace("./pkcs11/src/pkcs11kryalgorithmfactory", 77, 0x200, trace);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_STREQ(sink.records[0].file, "./pkcs11/src/pkcs11kryalgorithmfactory");
    EXPECT_EQ(sink.records[0].line, 77u);
    EXPECT_EQ(sink.records[0].component, 0x200u);
    EXPECT_EQ(sink.records[0].level, TXVTrace::kLevelInfo);
    EXPECT_EQ(sink.texts[0], e.what());
    EXPECT_THAT(sink.texts[0], HasSubstr("577014"));
}

}  // namespace
