// The handle and its shared state: copies, the last handle, session type, the token-information
// cache and clones.
#include "slottest.h"

using namespace slottest;

namespace {

TEST(SlotState, CopiesShareTheSessionAndTheLastHandleClosesIt) {
    // The observer needs a state of its own: were it another handle on the state of sm, the
    // session would outlive both sm and copy and the last check would fail.
    SoftHsmSlot slot;
    auto observer = slot.open();
    auto sm = slot.open();
    auto copy = std::make_unique<SlotManager>(*sm);
    // The handle number is copied out because sm is gone by the time the observer asks about the
    // session.
    CK_SESSION_HANDLE session = *sm->session().get();
    EXPECT_EQ(*copy->session().get(), session);

    sm.reset();
    CK_SESSION_INFO info{};
    EXPECT_EQ(observer->getClient()->getSessionInfo(&session, &info), CKR_OK);

    copy.reset();
    // The client reports the module's refusal by throwing, so getting past the call means the
    // session still answers.
    try {
        observer->getClient()->getSessionInfo(&session, &info);
        ADD_FAILURE() << "the session is still open";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_SESSION_HANDLE_INVALID));
    }
}

TEST(SlotState, ReadWriteSessionTypeIsNeverTakenBack) {
    struct Step {
        int set;
        unsigned int expected;
    };
    // From type 0, a change to 2 can still be undone by 0. Once 1 is set, neither 0 nor 2 replaces
    // it, so the last two steps both expect 1.
    const Step steps[] = {{2, 2}, {0, 0}, {1, 1}, {0, 1}, {2, 1}};
    SoftHsmSlot slot;
    auto sm = slot.open(0);
    for (const Step& step : steps) {
        sm->setSessionType(step.set);
        EXPECT_EQ(sm->getSessionType(), step.expected) << "after setSessionType(" << step.set << ")";
    }
    // The session is first asked for here, after the steps, so its flags show the type that was
    // kept.
    CK_SESSION_INFO info{};
    sm->getClient()->getSessionInfo(sm->session().get(), &info);
    EXPECT_NE(info.flags & CKF_RW_SESSION, 0u);
}

TEST(SlotState, TokenInfoCacheKeepsACopyUnlessVolatileAndNotWanted) {
    struct Case {
        bool isVolatile;
        bool useCached;
        bool kept;
    };
    // All cases run on one manager. The case that keeps nothing goes first, before another has
    // stored a copy, and the non-volatile one goes last because the label check after the loop
    // needs it.
    const Case cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    SoftHsmSlot slot;
    auto sm = slot.open();
    CK_TOKEN_INFO info{};
    sm->getClient()->getTokenInfo(sm->getSlotId(), &info);
    // The token's real label starts with 's', so a 'Z' can only come from the cached copy.
    info.label[0] = 'Z';
    for (const Case& c : cases) {
        sm->setCachedTokenInfo(&info, c.isVolatile, c.useCached);
        CK_TOKEN_INFO out{};
        out.label[0] = '?';
        // The result tells whether the information is volatile, not whether a copy was handed out:
        // the third case returns false and still fills in the label.
        EXPECT_EQ(sm->getCachedTokenInfo(&out), c.isVolatile);
        EXPECT_EQ(out.label[0], c.kept ? 'Z' : '?') << c.isVolatile << c.useCached;
    }
    // Not volatile: the checks and getters answer from the cached copy.
    EXPECT_EQ(sm->getLabel().c_str()[0], 'Z');
}

TEST(SlotState, CloneHasAStateAndSessionOfItsOwn) {
    SoftHsmSlot slot;
    auto sm = slot.open(0);
    sm->setMechDirect(true);
    std::unique_ptr<SlotManager> clone(sm->clone());
    // Both sessions are open at this point, so equal numbers could only mean a shared session.
    EXPECT_NE(*clone->session().get(), *sm->session().get());
    EXPECT_EQ(clone->getSessionType(), 0u);
    EXPECT_TRUE(clone->isMechDirect());
    EXPECT_EQ(clone->getSlotId(), sm->getSlotId());
    EXPECT_TRUE(clone->isKindOf(TXVString("SlotManager")));
    EXPECT_TRUE(clone->isKindOf(TXVSlotManager::getClassName()));
    EXPECT_EQ(clone->getName(), TXVString("SlotManager"));
}

TEST(SlotState, ASessionReportedGoneIsOpenedAgainOnTheNextUse) {
    SoftHsmSlot slot;
    auto sm = slot.open();
    auto other = slot.open();
    // The login has to outlive the close below. A token logs the application out when its last
    // session closes, and the session of other stays open.
    other->login(pinOf(kToken.userPin));
    // Closing through a copied handle number leaves the state of sm unaware that its session is
    // gone.
    CK_SESSION_HANDLE behindItsBack = *sm->session().get();
    other->getClient()->closeSession(&behindItsBack);

    // The call that meets the dead session fails and is not repeated; only the next use opens a
    // new one.
    EXPECT_EQ(errorOf([&] { sessionStateOf(*sm); }), TXVError::SessionCallFailed);
    // Opened anew; the module's login of the application covers it.
    EXPECT_EQ(sessionStateOf(*sm), CKS_RW_USER_FUNCTIONS);
}

}  // namespace
