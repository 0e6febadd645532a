// The crypto provider's factory holds a handle on the slot manager's state: the state, its session
// and the module stay until the last of the two goes.
#include "pkcs11kryalgorithmfactory.h"
#include "slottest.h"

using namespace slottest;

namespace {

bool sessionIsOpen(SlotManager& observer, CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    try {
        observer.getClient()->getSessionInfo(&session, &info);
        return true;
    } catch (const TXVPKCS11Exception& e) {
        if (e.getReturnValue() != static_cast<int>(CKR_SESSION_HANDLE_INVALID)) throw;
        return false;
    }
}

class Factory : public ::testing::TestWithParam<bool> {};

TEST_P(Factory, SharesTheStateAndTheLastHandleClosesTheSession) {
    const bool factoryGoesFirst = GetParam();
    SoftHsmSlot slot;
    auto observer = slot.open();
    auto sm = slot.open();
    const CK_SESSION_HANDLE session = *sm->session().get();
    std::unique_ptr<TXVKRYAlgorithmFactory> factory(
        sm->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
    ASSERT_NE(factory, nullptr);
    EXPECT_TRUE(factory->isKindOf(PKCS11KRYAlgorithmFactory::getClassName()));

    if (factoryGoesFirst) {
        factory.reset();
    } else {
        sm.reset();
    }
    EXPECT_TRUE(sessionIsOpen(*observer, session));

    factory.reset();
    sm.reset();
    EXPECT_FALSE(sessionIsOpen(*observer, session));
}

INSTANTIATE_TEST_SUITE_P(Order, Factory, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "FactoryFirst" : "SlotManagerFirst"; });

}  // namespace
