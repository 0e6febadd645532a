// Login, the PIN cached for the slot, logout and the access checks on a real token.
#include <cstdint>

#include "base/core_wiperecorder.h"
#include "slottest.h"
#include "txvkryalgorithm.h"
#include "txvkryfactory.h"

using namespace slottest;

namespace {

const std::string kNewPin = "Nw5#user";

TEST(Login, CachesThePinForEverySlotManagerOfTheSlot) {
    SoftHsmSlot slot;
    auto first = slot.open();
    auto second = slot.open();
    ASSERT_TRUE(first->isLoginRequired());

    first->login(pinOf(kToken.userPin));
    EXPECT_FALSE(first->isLoginRequired());
    // The module's login covers every session of the application.
    EXPECT_FALSE(second->isLoginRequired());
    EXPECT_EQ(sessionStateOf(*second), CKS_RW_USER_FUNCTIONS);

    first->logout();
    EXPECT_TRUE(second->isLoginRequired());
    second->login();  // the cached PIN, no host
    EXPECT_FALSE(first->isLoginRequired());
    EXPECT_TRUE(first->isOpenedForWriting());
}

TEST(Login, WrongPinKeepsTheCachedOne) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(pinOf(kToken.userPin));
    sm->logout();

    EXPECT_EQ(errorOf([&] { sm->login(pinOf("not-the-pin")); }), TXVError::PinError);
    EXPECT_TRUE(sm->isLoginRequired());

    sm->login();
    EXPECT_FALSE(sm->isLoginRequired());
}

TEST(Login, WithAnEmptyCacheDoesNothing) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    EXPECT_EQ(errorOf([&] { sm->login(); }), 0);
    EXPECT_TRUE(sm->isLoginRequired());
    EXPECT_FALSE(sm->isOpenedForWriting());
}

TEST(Login, OfficersPinIsNeverSentAsTheUsers) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(static_cast<int>(CKU_SO), pinOf(kToken.soPin));
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_SO_FUNCTIONS);
    EXPECT_TRUE(sm->isLoginRequired());
    sm->logout();

    // The cache holds the officer's PIN; a user login from the cache finds none for the user, so
    // no try of the user's PIN is spent.
    EXPECT_EQ(errorOf([&] { sm->login(); }), 0);
    EXPECT_TRUE(sm->isLoginRequired());
    EXPECT_EQ(freshTokenFlags(*sm) & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED), 0u);

    // For its own type the cached PIN still serves.
    sm->login(static_cast<int>(CKU_SO));
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_SO_FUNCTIONS);
}

// Where the PIN of the last C_Login lay in the caller's memory, kept as a number.
std::uintptr_t g_pinAt = 0;
CK_ULONG g_pinLength = 0;

CK_RV CK_SPEC noteWhereThePinLies(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin,
                                  CK_ULONG length) {
    g_pinAt = reinterpret_cast<std::uintptr_t>(pin);
    g_pinLength = length;
    return scripted::underlying<CK_C_Login>(SCRIPTED_C_Login)(session, user, pin, length);
}

// The slot's cached PIN gone stale: the user's PIN changed past it, as another program would change
// it. The scripted module forwards to the token and counts the logins.
class StalePin : public ::testing::Test {
protected:
    StalePin() {
        sm->login(pinOf(kToken.userPin));
        changeUserPinPastTheCache(*module.manager().getClient(), token.slotId(), kToken.userPin, kNewPin);
        sm->logout();
        scripted_clear_calls();
    }

    static std::size_t logins() { return scripted_call_count(SCRIPTED_C_Login); }

    const txvtest::ScriptedReset reset;
    const txvtest::SoftHsmToken token{kToken};
    Module module{txvtest::modulePathFor(token, txvtest::Route::Scripted)};
    std::unique_ptr<SlotManager> sm = module.open(token.slotId());
};

TEST_F(StalePin, IsSentOnceByTheAutomaticLoginsThenDroppedAndWiped) {
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory(
        sm->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11(false, true, false, false)));
    const std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> pairs(
        factory->make_ECDSA_PublicKeyGenAlgorithm(256ul));
    ASSERT_NE(pairs, nullptr);
    scripted::replace(SCRIPTED_C_Login, &noteWhereThePinLies);
    const txvtest::WipeRecorder recorder;

    // A generation logs in by itself, as every algorithm object that needs the user does.
    EXPECT_EQ(errorOf([&] { pairs->generateKeyPair(); }), TXVError::PinError);
    EXPECT_EQ(logins(), 1u);
    EXPECT_TRUE(recorder.wiped(g_pinAt, g_pinLength)) << "the clear PIN that the token refused";
    EXPECT_FALSE(PKCS11Manager::getSlotPassword(sm->getDllName(), token.slotId())->hasPassword());

    // Later automatic logins behave as if no PIN had ever been given.
    EXPECT_EQ(txvtest::thrownBy([&] { pairs->generateKeyPair(); }).getReturnValue(),
              static_cast<int>(CKR_USER_NOT_LOGGED_IN));
    EXPECT_EQ(errorOf([&] { sm->login(); }), 0);
    EXPECT_EQ(logins(), 1u) << "the refused PIN was sent again";
    EXPECT_TRUE(sm->isLoginRequired());
    EXPECT_EQ(freshTokenFlags(*sm) & CKF_USER_PIN_LOCKED, 0u);

    // The host's login with the new PIN caches that one.
    sm->login(pinOf(kNewPin));
    sm->logout();
    sm->login();
    EXPECT_FALSE(sm->isLoginRequired());
    EXPECT_TRUE(toolAcceptsUserPin(token, kNewPin));
}

TEST(Logout, LogsOutTheOfficerToo) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(static_cast<int>(CKU_SO), pinOf(kToken.soPin));
    ASSERT_EQ(sessionStateOf(*sm), CKS_RW_SO_FUNCTIONS);

    sm->logout();
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_PUBLIC_SESSION);
    // With the officer gone the user can log in.
    sm->login(pinOf(kToken.userPin));
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_USER_FUNCTIONS);
}

TEST(Logout, WithNobodyLoggedInDoesNothing) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    EXPECT_EQ(errorOf([&] { sm->logout(); }), 0);
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_PUBLIC_SESSION);
}

TEST(AccessChecks, FollowTheSessionOnARealToken) {
    SoftHsmSlot slot;
    auto readOnly = slot.open(0);
    auto readWrite = slot.open(TXVSlotManager::kReadWriteSessions);
    EXPECT_FALSE(readOnly->isReadOnly());
    EXPECT_TRUE(readOnly->isPasswordRequired());
    EXPECT_TRUE(readOnly->isTokenPresent());
    EXPECT_FALSE(readWrite->isOpenedForWriting());
    EXPECT_EQ(errorOf([&] { readWrite->requireOpenedForWriting(); }), TXVError::LoginRequired);

    readOnly->login(pinOf(kToken.userPin));
    EXPECT_EQ(sessionStateOf(*readOnly), CKS_RO_USER_FUNCTIONS);
    EXPECT_FALSE(readOnly->isOpenedForWriting());
    EXPECT_TRUE(readWrite->isOpenedForWriting());
    EXPECT_EQ(errorOf([&] { readWrite->requireOpenedForWriting(); }), 0);
}

}  // namespace
