// Token and PIN administration on a real token, judged by pkcs11-tool.
#include "slottest.h"

using namespace slottest;

namespace {

const std::string kNewUserPin = "Nw3#user";

TEST(InitToken, RelabelsTheTokenAndRefreshesOnlyThisSlotManager) {
    SoftHsmSlot slot;
    auto admin = slot.open();
    auto other = slot.open();
    ASSERT_EQ(admin->getLabel(), TXVString(kToken.label.c_str()));
    // Both states cache the fixed token's information now.
    ASSERT_EQ(other->getLabel(), TXVString(kToken.label.c_str()));

    admin->initToken(pinOf(kToken.soPin), TXVString("relabelled token"));

    EXPECT_EQ(admin->getLabel(), TXVString("relabelled token"));
    EXPECT_EQ(other->getLabel(), TXVString(kToken.label.c_str()));
    EXPECT_EQ(toolTokenLabel(slot.token), "relabelled token");
    // A new slot manager reads the token again, since the slot's entry was marked stale.
    EXPECT_EQ(slot.open()->getLabel(), TXVString("relabelled token"));
}

TEST(InitToken, FailsWhileTheStatesSessionIsOpenAndLeavesItSo) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    const CK_SESSION_HANDLE before = *sm->session().get();

    EXPECT_EQ(errorOf([&] { sm->initToken(pinOf(kToken.soPin), TXVString("x")); }),
              TXVError::TokenCallFailed);
    EXPECT_EQ(*sm->session().get(), before);
    EXPECT_EQ(toolTokenLabel(slot.token), kToken.label);
}

TEST(InitToken, WrongOfficerPinThrowsPinError) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    EXPECT_EQ(errorOf([&] { sm->initToken(pinOf("wrong-so"), TXVString("x")); }), TXVError::PinError);
    EXPECT_EQ(toolTokenLabel(slot.token), kToken.label);
}

// initPassword on each kind of session the state may have before it.
struct InitPasswordCase {
    const char* name;
    int sessionType;
    bool openFirst;
    bool keepsSession;
};
void PrintTo(const InitPasswordCase& c, std::ostream* os) { *os << c.name; }

class InitPassword : public ::testing::TestWithParam<InitPasswordCase> {};

TEST_P(InitPassword, SetsTheUserPinAndLeavesNobodyLoggedIn) {
    const InitPasswordCase& c = GetParam();
    SoftHsmSlot slot;
    auto sm = slot.open(c.sessionType);
    const CK_SESSION_HANDLE before = c.openFirst ? *sm->session().get() : 0;

    sm->initPassword(pinOf(kToken.soPin), pinOf(kNewUserPin));

    EXPECT_TRUE(toolAcceptsUserPin(slot.token, kNewUserPin));
    EXPECT_FALSE(toolAcceptsUserPin(slot.token, kToken.userPin));
    if (c.keepsSession) {
        EXPECT_EQ(*sm->session().get(), before);
    }
    // Nobody is logged in, and the next session is of the state's own type.
    CK_SESSION_INFO info{};
    sm->getClient()->getSessionInfo(sm->session().get(), &info);
    EXPECT_EQ(info.state, c.sessionType != 0 ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ((info.flags & CKF_RW_SESSION) != 0, c.sessionType != 0);
    // The user PIN was not cached: the host's login with it works, a login from the cache does not.
    sm->login();
    EXPECT_TRUE(sm->isLoginRequired());
    sm->login(pinOf(kNewUserPin));
    EXPECT_FALSE(sm->isLoginRequired());
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, InitPassword,
    ::testing::Values(InitPasswordCase{"NoSession", TXVSlotManager::kReadWriteSessions, false, false},
                      InitPasswordCase{"ReadOnlySession", 0, true, false},
                      InitPasswordCase{"ReadWriteSession", TXVSlotManager::kReadWriteSessions, true, true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(SetPassword, ChangesThePinAndCachesTheNewOne) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    auto other = slot.open();

    sm->setPassword(pinOf(kToken.userPin), pinOf(kNewUserPin));

    EXPECT_FALSE(sm->isLoginRequired());  // the user stays logged in
    EXPECT_TRUE(toolAcceptsUserPin(slot.token, kNewUserPin));
    other->logout();
    other->login();  // the cache holds the new PIN
    EXPECT_FALSE(other->isLoginRequired());
}

TEST(SetPassword, WrongOldPinChangesNothing) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(pinOf(kToken.userPin));
    sm->logout();

    EXPECT_EQ(errorOf([&] { sm->setPassword(pinOf("wrong-old"), pinOf(kNewUserPin)); }), TXVError::PinError);
    EXPECT_TRUE(toolAcceptsUserPin(slot.token, kToken.userPin));
    sm->login();  // still the old PIN in the cache
    EXPECT_FALSE(sm->isLoginRequired());
}

TEST(SetPassword, OnAReadOnlySessionIsRefusedByTheToken) {
    SoftHsmSlot slot;
    auto sm = slot.open(0);
    EXPECT_EQ(errorOf([&] { sm->setPassword(pinOf(kToken.userPin), pinOf(kNewUserPin)); }),
              TXVError::TokenCallFailed);
    EXPECT_FALSE(sm->isLoginRequired());
    EXPECT_TRUE(toolAcceptsUserPin(slot.token, kToken.userPin));
}

TEST(Pins, NeverReachTheTrace) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    TraceLines trace(true);
    sm->login(pinOf(kToken.userPin));
    sm->setPassword(pinOf(kToken.userPin), pinOf(kNewUserPin));
    sm->logout();
    sm->initPassword(pinOf(kToken.soPin), pinOf(kToken.userPin));
    sm.reset();  // initToken wants no session open
    slot.open()->initToken(pinOf(kToken.soPin), TXVString("traced"));

    const std::vector<std::string> lines = trace.lines();
    ASSERT_FALSE(lines.empty());
    for (const std::string& secret : {kToken.userPin, kToken.soPin, kNewUserPin}) {
        for (const std::string& line : lines) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
