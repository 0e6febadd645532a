// A forked child goes on with the parent's slot managers: new sessions, logged in again with the
// cached PIN, and the parent's sessions left alone on both sides.
#include "slottest.h"
#include "support/forktest.h"

using namespace slottest;
using txvtest::inForkedChild;

namespace {

// What the child reports through its exit status.
enum ChildResult : int {
    Worked = 0,
    NotLoggedIn = 10,
    CannotWrite = 11,
    SessionNotRenewed = 12,
    LostItsSession = 13,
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

}  // namespace
