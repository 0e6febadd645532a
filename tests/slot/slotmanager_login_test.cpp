// Login, the PIN cached for the slot, logout and the access checks on a real token.
#include "slottest.h"

using namespace slottest;

namespace {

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
