// Handles that share one state share its session. When a call of one handle comes back with the
// session gone after another handle has found it gone too and opened a new one, the late report
// must not take the new session from the state: nobody would close it. The scripted module stages
// that order, with a token whose handles all share the slot master's state.
#include <functional>
#include <memory>
#include <string>

#include "attributetemplate.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "pkcs11kryrandomdatagenalgorithm.h"
#include "slotmanagerutility.h"
#include "slottest.h"
#include "support/scriptedmodule/scripted.h"

using namespace slottest;

namespace {

constexpr CK_SLOT_ID kSlot = SCRIPTED_TOKENLESS_SLOT;

// The other handle on the state, which replaces the session while a call of the first is inside
// the module.
SlotManager* g_other = nullptr;

// In place of the first handle's call: the module loses the session, the other handle's next call
// finds it gone and the one after that opens a new session; then the call reports its session gone.
template <typename... Rest>
CK_RV CK_SPEC goneAfterTheOtherReopened(CK_SESSION_HANDLE session, Rest...) {
    CK_FUNCTION_LIST_PTR module = nullptr;
    C_GetFunctionList(&module);
    module->C_CloseSession(session);
    EXPECT_EQ(errorOf([] { sessionStateOf(*g_other); }), TXVError::SessionCallFailed);
    sessionStateOf(*g_other);
    return CKR_SESSION_HANDLE_INVALID;
}

size_t successfulCalls(ScriptedFunction fn) {
    size_t count = 0;
    ScriptedCall call{};
    for (size_t i = 0; scripted_find_call(fn, i, &call) != 0; ++i) count += call.rv == CKR_OK;
    return count;
}

// One way from a handle to the call layer: the call that the module answers, and what of the
// handle makes it.
struct Road {
    const char* name;
    ScriptedFunction function;
    ScriptedAnyFunction replacement;
    std::function<void(SlotManager&)> use;
    int code;  // of the failure that the host sees
};
void PrintTo(const Road& road, std::ostream* os) { *os << road.name; }

const Road kRoads[] = {
    {"KeyStoreWriter", SCRIPTED_C_CreateObject,
     reinterpret_cast<ScriptedAnyFunction>(
         &goneAfterTheOtherReopened<CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR>),
     [](SlotManager& sm) {
         AttributeTemplate object;
         object.setULong(CKA_CLASS, CKO_DATA);
         CK_OBJECT_HANDLE handle = 0;
         SlotManagerUtility::createObject(&sm, object, {}, AttributeTemplate(), &handle);
     },
     TXVError::ObjectCallFailed},
    {"KeyPairGeneration", SCRIPTED_C_GenerateKeyPair,
     reinterpret_cast<ScriptedAnyFunction>(
         &goneAfterTheOtherReopened<CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG,
                                    CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR>),
     [](SlotManager& sm) {
         PKCS11KRYPublicKeyGenAlgorithm generator(p11kry::KeyPairAlgorithm::Ec, sm, 256);
         generator.generateKeyPair();
     },
     TXVError::KeyGenerationCallFailed},
    {"AlgorithmObject", SCRIPTED_C_GenerateRandom,
     reinterpret_cast<ScriptedAnyFunction>(&goneAfterTheOtherReopened<CK_BYTE_PTR, CK_ULONG>),
     [](SlotManager& sm) {
         PKCS11KRYRandomDataGenAlgorithm generator(sm, nullptr);
         generator.generateRandomData(16);
     },
     TXVError::RandomCallFailed},
};

class SharedState : public ::testing::TestWithParam<Road> {
protected:
    void SetUp() override {
        scripted_reset();
        scripted_set_token_manufacturer("Atmel/DRN");
    }
    void TearDown() override {
        g_other = nullptr;
        scripted_reset();
    }
};

TEST_P(SharedState, ALateReportOfTheOldSessionLeavesTheNewOneToTheState) {
    const Road& road = GetParam();
    auto module = std::make_unique<Module>(scripted_module_path());
    auto first = module->open(kSlot);
    auto other = module->open(kSlot);
    const CK_SESSION_HANDLE old = *first->session().get();
    ASSERT_EQ(*other->session().get(), old) << "the handles should share the master's session";
    g_other = other.get();
    scripted_replace_function(road.function, road.replacement);

    EXPECT_EQ(errorOf([&] { road.use(*first); }), road.code);
    ScriptedCall reopened{};
    ASSERT_NE(scripted_find_call(SCRIPTED_C_OpenSession, SCRIPTED_LAST_CALL, &reopened), 0);
    ASSERT_NE(reopened.handleOut, old);

    // Both handles go on with the session that the other one opened.
    EXPECT_EQ(*first->session().get(), reopened.handleOut);
    EXPECT_EQ(sessionStateOf(*other), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(*other->session().get(), reopened.handleOut);

    first.reset();
    other.reset();
    module.reset();
    EXPECT_EQ(successfulCalls(SCRIPTED_C_CloseSession), successfulCalls(SCRIPTED_C_OpenSession))
        << "every session opened is closed";
}

INSTANTIATE_TEST_SUITE_P(Roads, SharedState, ::testing::ValuesIn(kRoads),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
