// A forked child goes on with the parent's slot managers: new sessions, logged in again with the
// cached PIN, and the parent's sessions left alone on both sides.
#include "slottest.h"
#include "support/forktest.h"

using namespace slottest;
using txvtest::inChild;
using txvtest::inForkedChild;

namespace {

// What the child reports through its exit status.
enum ChildResult : int {
    Worked = 0,
    NotLoggedIn = 10,
    CannotWrite = 11,
    SessionNotRenewed = 12,
    LostItsSession = 13,
    NotRefused = 14,
    SentAgain = 15,
    ModuleNotInitialisedAgain = 16,
};

TEST(Fork, ChildWorksWithoutANewLoginAndLeavesTheParentsSessionsAlone) {
    SoftHsmSlot slot;
    auto idle = slot.open();  // opened in the parent, not used in the child
    auto worker = slot.open();
    // Opened first, so that its number is the one the child's module hands out first.
    const CK_SESSION_HANDLE idleSession = *idle->session().get();
    worker->login(pinOf(kToken.userPin));
    const CK_SESSION_HANDLE workerSession = *worker->session().get();
    ASSERT_NE(idleSession, workerSession);
    TraceLines trace;

    const int child = inForkedChild([&]() -> int {
        if (worker->isLoginRequired()) return NotLoggedIn;
        if (!worker->isOpenedForWriting()) return CannotWrite;
        const CK_SESSION_HANDLE renewed = *worker->session().get();
        if (!trace.contains("PID changed. Invalidating session handle.") ||
            !trace.contains("Login using cached pin")) {
            return SessionNotRenewed;
        }
        // The module started afresh in the child and numbers sessions from 1 again, so the idle
        // state's old number may well be the worker's new one: dropping it must not close it.
        idle.reset();
        CK_SESSION_INFO info{};
        if (worker->getClient()->getSessionInfo(worker->session().get(), &info) != CKR_OK ||
            *worker->session().get() != renewed) {
            return LostItsSession;
        }
        return info.state == CKS_RW_USER_FUNCTIONS ? Worked : LostItsSession;
    });
    EXPECT_EQ(child, Worked);

    EXPECT_EQ(*worker->session().get(), workerSession);
    EXPECT_EQ(*idle->session().get(), idleSession);
    EXPECT_EQ(sessionStateOf(*worker), CKS_RW_USER_FUNCTIONS);
    EXPECT_TRUE(idle->isOpenedForWriting());
}

TEST(Fork, WithoutACachedUserPinTheChildIsNotLoggedIn) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(static_cast<int>(CKU_SO), pinOf(kToken.soPin));
    sm->logout();
    ASSERT_NE(*sm->session().get(), 0u);

    const int child = inForkedChild([&]() -> int {
        // The officer's PIN is cached; it is not sent as the user's.
        return sm->isLoginRequired() && sessionStateOf(*sm) == CKS_RW_PUBLIC_SESSION ? Worked : NotLoggedIn;
    });
    EXPECT_EQ(child, Worked);
}

// The child's module starts afresh from the token, where the PIN has changed since the parent
// cached it: the re-login of the child's new session is refused, and nothing sends that PIN again.
TEST(Fork, ACachedPinThatTheChildsTokenRefusesIsDropped) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    sm->login(pinOf(kToken.userPin));
    ASSERT_NE(*sm->session().get(), 0u);
    changeUserPinPastTheCache(*sm->getClient(), slot.token.slotId(), kToken.userPin, "Fk9#user");

    const int child = inForkedChild([&]() -> int {
        if (errorOf([&] { sm->isLoginRequired(); }) != TXVError::PinError) return NotRefused;
        return errorOf([&] { sm->login(); }) == 0 ? Worked : SentAgain;
    });
    EXPECT_EQ(child, Worked);
    EXPECT_FALSE(sm->isLoginRequired()) << "the parent's login and cache are its own";
}

// A child that no library heard of (no fork handler ran in it) still finds itself in a new
// process: its first use of a slot manager initialises the module again and works on a session of
// its own, logged in with the cached PIN.
class AChildWithoutForkHandlers : public ::testing::TestWithParam<txvtest::ForkCase> {};

TEST_P(AChildWithoutForkHandlers, InitialisesTheModuleAgainAndWorksOnASessionOfItsOwn) {
    SoftHsmSlot slot;
    auto worker = slot.open();
    worker->login(pinOf(kToken.userPin));
    const CK_SESSION_HANDLE parentSession = *worker->session().get();
    const std::uint64_t parentSessions = worker->sessionGeneration();
    TraceLines trace(true);

    const int child = inChild(GetParam(), [&]() -> int {
        if (worker->isLoginRequired()) return NotLoggedIn;
        if (!trace.contains("PID changed. Cryptoki is being re-initialized."))
            return ModuleNotInitialisedAgain;
        if (worker->sessionGeneration() == parentSessions) return SessionNotRenewed;
        CK_SESSION_INFO info{};
        if (worker->getClient()->getSessionInfo(worker->session().get(), &info) != CKR_OK)
            return LostItsSession;
        return info.state == CKS_RW_USER_FUNCTIONS ? Worked : NotLoggedIn;
    });
    EXPECT_EQ(child, Worked);

    EXPECT_EQ(*worker->session().get(), parentSession);
    EXPECT_EQ(worker->sessionGeneration(), parentSessions);
    EXPECT_EQ(sessionStateOf(*worker), CKS_RW_USER_FUNCTIONS);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, AChildWithoutForkHandlers,
                         ::testing::ValuesIn(txvtest::kForksWithoutHandlers), txvtest::CaseName());

}  // namespace
