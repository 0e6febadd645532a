// What only a steerable module shows: tokens that need no login, PIN pads, write protection,
// removable slots, token-information reads, and initPassword's failures half-way.
#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "slottest.h"
#include "support/scriptedmodule/scripted.h"

using namespace slottest;

namespace {

constexpr CK_SLOT_ID kSlot = SCRIPTED_TOKENLESS_SLOT;
constexpr const char* kTokenlessLabel = "scripted";  // the tokenless token's own
constexpr CK_FLAGS kUsualFlags =
    CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;

class Scripted : public ::testing::Test {
protected:
    void SetUp() override { scripted_reset(); }
    void TearDown() override {
        sm.reset();
        module.reset();
        scripted_reset();
    }

    // A slot manager made after the token description has been set.
    SlotManager& open(int sessionType = TXVSlotManager::kReadWriteSessions) {
        module = std::make_unique<Module>(scripted_module_path());
        sm = module->open(kSlot, sessionType);
        scripted_clear_calls();
        return *sm;
    }

    static size_t calls(ScriptedFunction fn) { return scripted_call_count(fn); }
    static ScriptedCall last(ScriptedFunction fn) {
        ScriptedCall call{};
        EXPECT_NE(scripted_find_call(fn, SCRIPTED_LAST_CALL, &call), 0) << scripted_function_name(fn);
        return call;
    }

    std::unique_ptr<Module> module;
    std::unique_ptr<SlotManager> sm;
};

struct FlagCase {
    const char* name;
    CK_FLAGS flags;
    bool readOnly;
    bool passwordRequired;
    bool loginRequired;
    bool asksTheSession;  // the checks get past the flags to C_GetSessionInfo
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class AccessByFlags : public Scripted, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(AccessByFlags, AnswerFromTheFlagsAndAskTheSessionOnlyWhenNeeded) {
    const FlagCase& c = GetParam();
    scripted_set_token_flags(c.flags);
    SlotManager& slot = open();

    EXPECT_EQ(slot.isReadOnly(), c.readOnly);
    EXPECT_EQ(slot.isPasswordRequired(), c.passwordRequired);
    EXPECT_EQ(slot.isLoginRequired(), c.loginRequired);
    EXPECT_EQ(calls(SCRIPTED_C_GetSessionInfo) != 0, c.asksTheSession);
    EXPECT_EQ(calls(SCRIPTED_C_OpenSession) != 0, c.asksTheSession);
    EXPECT_EQ(calls(SCRIPTED_C_GetTokenInfo), 0u);  // a fixed token answers from the cache
    EXPECT_FALSE(slot.isOpenedForWriting());

    // A login only where one is wanted; only a user's login makes the session writable.
    slot.login(pinOf(SCRIPTED_TOKENLESS_USER_PIN));
    EXPECT_EQ(calls(SCRIPTED_C_Login) != 0, c.loginRequired);
    EXPECT_EQ(slot.isOpenedForWriting(), c.loginRequired && !c.readOnly);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, AccessByFlags,
    ::testing::Values(FlagCase{"LoginRequired", kUsualFlags, false, true, true, true},
                      FlagCase{"NoLoginAtAll", CKF_RNG | CKF_TOKEN_INITIALIZED, false, true, false, false},
                      FlagCase{"PinPad", kUsualFlags | CKF_PROTECTED_AUTHENTICATION_PATH, false, false, false,
                               false},
                      FlagCase{"WriteProtected", kUsualFlags | CKF_WRITE_PROTECTED, true, true, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Scripted, WriteProtectedTokenRefusesWritersWithoutAskingTheSession) {
    scripted_set_token_flags(kUsualFlags | CKF_WRITE_PROTECTED);
    SlotManager& slot = open();
    EXPECT_EQ(errorOf([&] { slot.requireOpenedForWriting(); }), TXVError::LoginRequired);
    EXPECT_EQ(calls(SCRIPTED_ANY_FUNCTION), 0u);
}

TEST_F(Scripted, LogoutOnATokenWithoutLoginAcceptsNotLoggedIn) {
    scripted_set_token_flags(CKF_RNG | CKF_TOKEN_INITIALIZED);
    SlotManager& slot = open();
    EXPECT_EQ(errorOf([&] { slot.logout(); }), 0);
    EXPECT_EQ(last(SCRIPTED_C_Logout).rv, CKR_USER_NOT_LOGGED_IN);
}

// How the token answers a login with the cached PIN, and whether that PIN stays cached.
struct CachedPinAnswer {
    const char* name;
    CK_USER_TYPE user;
    CK_RV rv;
    bool dropped;
};
void PrintTo(const CachedPinAnswer& c, std::ostream* os) { *os << c.name; }

class CachedPinRefused : public Scripted, public ::testing::WithParamInterface<CachedPinAnswer> {};

TEST_P(CachedPinRefused, IsDroppedSoThatNoAutomaticLoginSendsItAgain) {
    const CachedPinAnswer& c = GetParam();
    SlotManager& slot = open();
    const auto user = static_cast<int>(c.user);
    slot.login(user, pinOf(c.user == CKU_SO ? SCRIPTED_TOKENLESS_SO_PIN : SCRIPTED_TOKENLESS_USER_PIN));
    slot.logout();
    scripted_clear_calls();
    scripted_fail_call(SCRIPTED_C_Login, 1, 1, c.rv);

    EXPECT_EQ(txvtest::thrownBy([&] { slot.login(user); }).getReturnValue(), static_cast<int>(c.rv));
    EXPECT_EQ(PKCS11Manager::getSlotPassword(slot.getDllName(), kSlot)->hasPassword(), !c.dropped);

    // The token would take the PIN now: a kept one logs in, a dropped one is not sent.
    slot.login(user);
    EXPECT_EQ(calls(SCRIPTED_C_Login), c.dropped ? 1u : 2u);
    const CK_STATE loggedIn = c.user == CKU_SO ? CKS_RW_SO_FUNCTIONS : CKS_RW_USER_FUNCTIONS;
    EXPECT_EQ(sessionStateOf(slot), c.dropped ? CKS_RW_PUBLIC_SESSION : loggedIn);
}

INSTANTIATE_TEST_SUITE_P(Answers, CachedPinRefused,
                         ::testing::Values(CachedPinAnswer{"PinIncorrect", CKU_USER, CKR_PIN_INCORRECT, true},
                                           CachedPinAnswer{"PinInvalid", CKU_USER, CKR_PIN_INVALID, true},
                                           CachedPinAnswer{"PinExpired", CKU_USER, CKR_PIN_EXPIRED, true},
                                           CachedPinAnswer{"PinLocked", CKU_USER, CKR_PIN_LOCKED, true},
                                           CachedPinAnswer{"OfficersPinIncorrect", CKU_SO, CKR_PIN_INCORRECT,
                                                           true},
                                           CachedPinAnswer{"DeviceError", CKU_USER, CKR_DEVICE_ERROR, false}),
                         [](const auto& test) { return std::string(test.param.name); });

CK_RV CK_SPEC refuseEveryPin(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
    return CKR_PIN_INCORRECT;
}

// Algorithm objects on several threads log in at once with a PIN that the token refuses; a slow
// token gives every one of them the time to send it too.
TEST_F(Scripted, LoginsAtOnceSendARefusedPinOnce) {
    SlotManager& slot = open();
    slot.login(pinOf(SCRIPTED_TOKENLESS_USER_PIN));
    slot.logout();
    constexpr std::size_t kObjects = 4;
    std::vector<std::unique_ptr<SlotManager>> clones;
    clones.reserve(kObjects);
    for (std::size_t i = 0; i < kObjects; ++i) clones.emplace_back(slot.clone());
    scripted_clear_calls();
    scripted::replace(SCRIPTED_C_Login, &refuseEveryPin);
    scripted_set_delay(SCRIPTED_C_Login, 20000);

    std::vector<std::thread> threads;
    threads.reserve(kObjects);
    std::vector<int> codes(kObjects);
    for (std::size_t i = 0; i < kObjects; ++i)
        threads.emplace_back([&, i] { codes[i] = errorOf([&] { clones[i]->login(); }); });
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(calls(SCRIPTED_C_Login), 1u);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), TXVError::PinError), 1);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), 0), static_cast<std::ptrdiff_t>(kObjects - 1));
}

// The PINs the module received, for the functions that take them.
std::string pinsOf(const ScriptedCall& call) {
    return std::to_string(call.input.length) + "/" + std::to_string(call.input2.length);
}

// A PIN pad's module takes the PINs from the pad; these stand in for it.
CK_RV CK_SPEC padInitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) { return CKR_OK; }
CK_RV CK_SPEC padInitPin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG) { return CKR_OK; }
CK_RV CK_SPEC padSetPin(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
    return CKR_OK;
}

TEST_F(Scripted, PinPadGetsEmptyPinsWhateverTheHostPassed) {
    scripted_set_token_flags(kUsualFlags | CKF_PROTECTED_AUTHENTICATION_PATH);
    scripted::replace(SCRIPTED_C_InitToken, &padInitToken);
    scripted::replace(SCRIPTED_C_InitPIN, &padInitPin);
    scripted::replace(SCRIPTED_C_SetPIN, &padSetPin);
    SlotManager& slot = open();
    const TXVPasswordEncryptor so = pinOf(SCRIPTED_TOKENLESS_SO_PIN);
    const TXVPasswordEncryptor user = pinOf(SCRIPTED_TOKENLESS_USER_PIN);

    slot.initToken(so, TXVString("pad token"));
    EXPECT_EQ(last(SCRIPTED_C_InitToken).input.length, 0u);

    slot.initPassword(so, user);
    EXPECT_EQ(last(SCRIPTED_C_Login).input.length, 0u);
    EXPECT_EQ(last(SCRIPTED_C_InitPIN).input.length, 0u);

    slot.setPassword(user, pinOf("9876"));
    EXPECT_EQ(pinsOf(last(SCRIPTED_C_SetPIN)), "0/0");
    // The cache holds the PIN as sent: none.
    TXVPasswordEncryptor* cached = PKCS11Manager::getSlotPassword(slot.getDllName(), kSlot);
    ASSERT_NE(cached, nullptr);
    EXPECT_FALSE(cached->hasPassword());
}

TEST_F(Scripted, InitPasswordOpensItsTemporarySessionReadWriteAndClosesIt) {
    SlotManager& slot = open(0);
    slot.initPassword(pinOf(SCRIPTED_TOKENLESS_SO_PIN), pinOf("5555"));

    EXPECT_EQ(last(SCRIPTED_C_OpenSession).number, CKF_RW_SESSION | CKF_SERIAL_SESSION);
    const CK_SESSION_HANDLE temporary = last(SCRIPTED_C_OpenSession).handleOut;
    EXPECT_EQ(last(SCRIPTED_C_Login).number, CKU_SO);
    EXPECT_EQ(last(SCRIPTED_C_Logout).session, temporary);
    EXPECT_EQ(last(SCRIPTED_C_CloseSession).session, temporary);
    // The next request opens a session of the state's own type.
    EXPECT_EQ(sessionStateOf(slot), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(last(SCRIPTED_C_OpenSession).number, CKF_SERIAL_SESSION);
}

// Where initPassword fails, and whether the officer had logged in by then.
struct FailureCase {
    const char* name;
    ScriptedFunction failing;
    CK_RV rv;
    int code;
    bool officerLoggedIn;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InitPasswordFailure : public Scripted, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitPasswordFailure, LeavesNoOfficerAndNoTemporarySession) {
    const FailureCase& c = GetParam();
    SlotManager& slot = open();
    scripted_fail_call(c.failing, 1, 1, c.rv);

    EXPECT_EQ(errorOf([&] { slot.initPassword(pinOf(SCRIPTED_TOKENLESS_SO_PIN), pinOf("5555")); }), c.code);

    const CK_SESSION_HANDLE temporary = last(SCRIPTED_C_OpenSession).handleOut;
    EXPECT_EQ(calls(SCRIPTED_C_Logout) != 0, c.officerLoggedIn);
    EXPECT_EQ(last(SCRIPTED_C_CloseSession).session, temporary);
    scripted_clear_calls();
    EXPECT_EQ(sessionStateOf(slot), CKS_RW_PUBLIC_SESSION);  // nobody logged in, on a new session
    EXPECT_EQ(calls(SCRIPTED_C_OpenSession), 1u);
}

INSTANTIATE_TEST_SUITE_P(Steps, InitPasswordFailure,
                         ::testing::Values(FailureCase{"WrongOfficerPin", SCRIPTED_C_Login, CKR_PIN_INCORRECT,
                                                       TXVError::PinError, false},
                                           FailureCase{"InitPinRefused", SCRIPTED_C_InitPIN, CKR_PIN_INVALID,
                                                       TXVError::PinError, true},
                                           FailureCase{"LogoutFails", SCRIPTED_C_Logout, CKR_DEVICE_ERROR,
                                                       TXVError::SessionCallFailed, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// On the state's own read-write session a failure after the officer's login logs the officer out
// and leaves the session open for the state.
TEST_F(Scripted, InitPasswordFailingOnTheStatesOwnSessionLogsTheOfficerOut) {
    SlotManager& slot = open();
    const CK_SESSION_HANDLE own = *slot.session().get();
    scripted_clear_calls();
    scripted_fail_call(SCRIPTED_C_InitPIN, 1, 1, CKR_PIN_INVALID);

    EXPECT_EQ(errorOf([&] { slot.initPassword(pinOf(SCRIPTED_TOKENLESS_SO_PIN), pinOf("5555")); }),
              TXVError::PinError);

    EXPECT_EQ(last(SCRIPTED_C_Login).session, own);
    EXPECT_EQ(last(SCRIPTED_C_Logout).session, own);
    EXPECT_EQ(calls(SCRIPTED_C_OpenSession), 0u);
    EXPECT_EQ(calls(SCRIPTED_C_CloseSession), 0u);
    EXPECT_EQ(*slot.session().get(), own);
    EXPECT_EQ(sessionStateOf(slot), CKS_RW_PUBLIC_SESSION);
}

TEST_F(Scripted, FixedTokenGettersAnswerFromTheCacheAndTrimTheirFields) {
    scripted_set_token_label("  label with  inner blanks");
    scripted_set_token_manufacturer("0123456789abcdefghijklmnopqrstuv");  // the full 32 bytes
    scripted_set_token_model("MODEL-16-BYTES!!");                         // the full 16 bytes
    SlotManager& slot = open();

    EXPECT_EQ(slot.getLabel(), TXVString("label with  inner blanks"));
    EXPECT_EQ(slot.getTokenManufacturer(), TXVString("0123456789abcdefghijklmnopqrstuv"));
    EXPECT_EQ(slot.getTokenModel(), TXVString("MODEL-16-BYTES!!"));
    CK_TOKEN_INFO info{};
    slot.getClient()->getTokenInfo(kSlot, &info);
    scripted_clear_calls();
    EXPECT_EQ(slot.getTokenSerialNumber(), trimPaddedField(info.serialNumber, sizeof info.serialNumber));
    EXPECT_EQ(calls(SCRIPTED_C_GetTokenInfo), 0u);
}

TEST_F(Scripted, RemovableSlotReadsTheTokenAtEveryCheck) {
    scripted_set_slot_flags(CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    SlotManager& slot = open();

    EXPECT_EQ(slot.getLabel(), TXVString(kTokenlessLabel));
    EXPECT_TRUE(slot.isTokenPresent());
    EXPECT_FALSE(slot.isReadOnly());
    EXPECT_EQ(calls(SCRIPTED_C_GetTokenInfo), 2u);
    EXPECT_EQ(calls(SCRIPTED_C_GetSlotInfo), 1u);

    scripted_set_token_label("changed");
    EXPECT_EQ(slot.getLabel(), TXVString("changed"));
}

TEST_F(Scripted, RemovableSlotWithoutATokenSaysSoAndRefusesTheChecks) {
    scripted_set_slot_flags(CKF_REMOVABLE_DEVICE | CKF_TOKEN_PRESENT);
    SlotManager& slot = open();
    scripted_set_slot_flags(CKF_REMOVABLE_DEVICE);  // the token is taken out

    EXPECT_FALSE(slot.isTokenPresent());
    const std::function<void()> checks[] = {
        [&] { slot.isReadOnly(); },      [&] { slot.isPasswordRequired(); },
        [&] { slot.isLoginRequired(); }, [&] { slot.isOpenedForWriting(); },
        [&] { slot.getLabel(); },
    };
    for (const auto& check : checks) EXPECT_EQ(errorOf(check), TXVError::TokenNotPresent);
}

}  // namespace
