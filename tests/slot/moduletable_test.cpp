// The module table seen from inside: rows and their uses, the slot caches, the choice between an own
// session and the master's, and the table's behaviour under threads. The scripted module stands in
// for the token, so that its session limit, maker and failures can be set.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tabletest.h"

using namespace tabletest;

namespace {

LibraryRow rowNamed(const TXVString& dllName) {
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    auto found = PKCS11Manager::findLibrary(dllName);
    if (found == PKCS11Manager::s_moduleTable.rows.end()) throw std::runtime_error("no row for the module");
    return *found;
}

bool entryIsStale(const TXVString& dllName, CK_SLOT_ID slotId) {
    TXVMutexLock lock(PKCS11Manager::s_moduleLock);
    return PKCS11Manager::getSlotManagerCache(dllName, slotId)->tokenInfoStale;
}

class ModuleRows : public ScriptedTest {};
class SlotCache : public ScriptedTest {};

}  // namespace

TEST_F(ModuleRows, ManagersOfOneFileShareOneRowUntilTheLastUseIsGone) {
    const TXVPKCS11ConnectInfo info(modulePath());
    auto first = std::make_unique<PKCS11Manager>(info);
    std::unique_ptr<TXVPKCS11Manager> second(first->duplicate());
    EXPECT_EQ(useCountOf(modulePath()), 2);
    EXPECT_EQ(first->getClient(), static_cast<PKCS11Manager&>(*second).getClient());
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_Initialize), 1u);

    auto own = slotManagerOf(*first, kSlot);
    EXPECT_FALSE(sharesMaster(*own));  // opens the master's session and the own one
    EXPECT_EQ(useCountOf(modulePath()), 4) << "two managers, the master and the own-session state";

    first.reset();
    second.reset();
    EXPECT_EQ(scripted_initialized(), 1) << "an own-session slot manager keeps its module";
    EXPECT_EQ(useCountOf(modulePath()), 2);
    EXPECT_NO_THROW(own->isTokenPresent());

    own.reset();
    EXPECT_EQ(useCountOf(modulePath()), -1);
    EXPECT_EQ(scripted_initialized(), 0);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_Finalize), 1u);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_CloseSession), 2u)
        << "own session, then the master's at teardown";
}

TEST_F(ModuleRows, AFailedLoadLeavesNoRow) {
    struct Case {
        const char* what;
        std::function<TXVString()> path;
        CK_RV initializeAnswer;  // CKR_OK: no fault
        int code;
    };
    const Case cases[] = {
        {"missing file", [] { return TXVString("/nonexistent/libnothing.so"); }, CKR_OK,
         TXVError::NotConnected},
        {"C_Initialize refused", [] { return modulePath(); }, CKR_DEVICE_ERROR, TXVError::LibraryCallFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripted_reset();
        if (c.initializeAnswer != CKR_OK) scripted_fail_call(SCRIPTED_C_Initialize, 1, 0, c.initializeAnswer);
        const TXVPKCS11ConnectInfo info(c.path());
        EXPECT_EQ(thrownBy([&] { PKCS11Manager manager(info); }).getError(), c.code);
        EXPECT_EQ(useCountOf(c.path()), -1);
    }
    scripted_clear_rules();
    const TXVPKCS11ConnectInfo info(modulePath());
    PKCS11Manager manager(info);
    EXPECT_EQ(useCountOf(modulePath()), 1);
}

// Spellings of one file reach one module through the dynamic loader; a row of its own for each
// would finalise that module under the others when its last manager went.
TEST(ModuleFiles, EverySpellingOfOneFileSharesOneRow) {
    const txvtest::SoftHsmToken token;
    const txvtest::TempDir dir;
    const std::filesystem::path& module = token.modulePath();
    const std::filesystem::path link = dir.path() / "token-module.so";
    std::filesystem::create_symlink(module, link);
    const std::vector<std::string> spellings = {
        module.string(), (module.parent_path() / "." / module.filename()).string(), link.string()};

    std::vector<std::unique_ptr<PKCS11Manager>> managers;
    managers.reserve(spellings.size());
    for (const std::string& name : spellings)
        managers.push_back(std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(name))));
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        EXPECT_EQ(managers[i]->getDLLName(), TXVString(spellings[i]));
        EXPECT_EQ(managers[i]->getClient(), managers.front()->getClient());
    }
    EXPECT_EQ(useCountOf(TXVString(spellings.front())), 3);

    managers.front().reset();
    EXPECT_EQ(useCountOf(TXVString(link.string())), 2);
    EXPECT_GE(managers[1]->getSlotCount(), 1u);
    auto sm = slotManagerOf(*managers[2], token.slotId());
    sm->login(pinOf(token.userPin()));
    EXPECT_FALSE(sm->isLoginRequired());
}

// A relative name spells another file, or none, once the working folder has changed.
TEST(ModuleFiles, ADuplicateTakesItsOriginalsRowWhereverTheWorkingFolderIs) {
    const txvtest::SoftHsmToken token;
    const txvtest::TempDir dir;
    std::filesystem::create_symlink(token.modulePath(), dir.path() / "token-module.so");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    PKCS11Manager manager{TXVPKCS11ConnectInfo(TXVString("./token-module.so"))};
    std::filesystem::current_path(previous);

    const std::unique_ptr<TXVPKCS11Manager> copy(manager.duplicate());
    EXPECT_EQ(static_cast<PKCS11Manager&>(*copy).getClient(), manager.getClient());
    EXPECT_EQ(copy->getDLLName(), TXVString("./token-module.so"));
}

// A bare name is the loader's to resolve: by the soname of a module that it holds, or along its
// search path. Given bare first or second, the module it gives shares the row of its file's path.
struct BareNameCase {
    const char* name;
    txvtest::Route route;
    bool bareFirst;
};
void PrintTo(const BareNameCase& c, std::ostream* os) { *os << c.name; }

class BareModuleName : public ::testing::TestWithParam<BareNameCase> {};

TEST_P(BareModuleName, SharesTheRowOfThePathOfTheFileTheLoaderGives) {
    const BareNameCase& c = GetParam();
    const txvtest::ScriptedReset reset;
    const txvtest::SoftHsmToken token;
    const std::filesystem::path path = txvtest::modulePathFor(token, c.route);
    // SoftHSM is found only once it is loaded, under its soname; the test program holds the
    // scripted module from its start.
    const TXVString bare(path.filename().string());
    const TXVString first(c.bareFirst ? bare : TXVString(path.string()));
    const TXVString second(c.bareFirst ? TXVString(path.string()) : bare);

    auto earlier = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(first));
    auto later = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(second));
    EXPECT_EQ(later->getClient(), earlier->getClient());
    EXPECT_EQ(later->getDLLName(), second);

    earlier.reset();
    auto sm = slotManagerOf(*later, token.slotId());
    sm->login(pinOf(token.userPin()));
    EXPECT_FALSE(sm->isLoginRequired());
}

INSTANTIATE_TEST_SUITE_P(ModuleFiles, BareModuleName,
                         ::testing::Values(BareNameCase{"SoftHsmAfterItsPath", txvtest::Route::Direct, false},
                                           BareNameCase{"ScriptedBeforeItsPath", txvtest::Route::Scripted,
                                                        true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ModuleFiles, ABareNameThatTheLoaderHoldsNothingForOrAnUnresolvablePathIsItsOwnKey) {
    const txvtest::TempDir dir;
    const std::filesystem::path module = txvtest::softHsmModulePath();
    // The loader looks a bare name up in its search path, never in the working folder.
    const std::string bare = "token-module.so";
    std::filesystem::create_symlink(module, dir.path() / bare);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(moduleKey(TXVString(bare)), TXVString(bare));
    EXPECT_EQ(moduleKey(TXVString("./" + bare)), TXVString(std::filesystem::canonical(module).string()));
    EXPECT_EQ(moduleKey("/nonexistent/libnothing.so"), TXVString("/nonexistent/libnothing.so"));
    std::filesystem::current_path(previous);
}

// A state that shares a master outlives the module; a later load of the same file makes a new row.
TEST_F(ModuleRows, AMasterHandleThatOutlivesItsModuleThrows577003AndLeavesTheNextRowAlone) {
    scripted_set_max_sessions(1);
    const TXVPKCS11ConnectInfo info(modulePath());
    auto manager = std::make_unique<PKCS11Manager>(info);
    auto shared = slotManagerOf(*manager, kSlot);
    ASSERT_TRUE(sharesMaster(*shared));

    manager.reset();
    EXPECT_EQ(scripted_initialized(), 0) << "the module is still finalised when its last use goes";

    PKCS11Manager again(info);
    auto own = slotManagerOf(again, kSlot);
    const long uses = useCountOf(modulePath());
    const std::uint64_t sessions = sessionCountOf(modulePath(), kSlot);
    scripted_clear_calls();

    const std::pair<const char*, std::function<void()>> calls[] = {
        {"duplicate", [&] { std::unique_ptr<TXVSlotManager> copy(shared->duplicate()); }},
        {"logout", [&] { shared->logout(); }},
        {"login", [&] { shared->login(pinOf(SCRIPTED_TOKENLESS_USER_PIN)); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(thrownBy(call).getError(), TXVError::NotConnected);
    }
    shared.reset();

    EXPECT_EQ(useCountOf(modulePath()), uses);
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), sessions);
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u) << "nothing reached the reloaded module";
}

// Workers load, use and drop one module as fast as they can while the main thread works on a row of
// another module; a slow C_Finalize widens the window in which a reload could meet a teardown.
TEST_F(ModuleRows, ThreadsLoadingAndUnloadingNeverFinaliseAModuleInUse) {
    const txvtest::SoftHsmToken token;
    const TXVPKCS11ConnectInfo softHsm(TXVString(token.modulePath().string()));
    PKCS11Manager steady(softHsm);
    auto steadySlot = slotManagerOf(steady, token.slotId());

    scripted_set_delay(SCRIPTED_C_Finalize, 2000);
    const TXVPKCS11ConnectInfo scriptedInfo(modulePath());
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    constexpr int kWorkers = 4;
    std::vector<std::thread> workers;
    workers.reserve(kWorkers);
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < 40; ++i) {
                // Staggered, so that the module's last use goes now and then while another worker loads.
                std::this_thread::sleep_for(std::chrono::microseconds(500 * ((i + w) % 4)));
                try {
                    PKCS11Manager manager(scriptedInfo);
                    auto sm = slotManagerOf(manager, kSlot);
                    manager.getSlotCount();
                    sm->isTokenPresent();
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    std::thread user([&] {
        while (!done) {
            try {
                steady.getVersion();
                steadySlot->getLabel();
            } catch (const std::exception&) {
                ++failures;
            }
        }
    });
    for (std::thread& t : workers) t.join();
    done = true;
    user.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(useCountOf(modulePath()), -1);
    EXPECT_EQ(scripted_initialized(), 0);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_Initialize), scripted_call_count(SCRIPTED_C_Finalize));
    EXPECT_GE(scripted_call_count(SCRIPTED_C_Finalize), 10u) << "too few teardowns to meet a reload";
    EXPECT_EQ(steadySlot->getLabel(), TXVString(token.label()));
}

TEST_F(SlotCache, TheSessionLimitDecidesBetweenAnOwnSessionAndTheMasters) {
    struct Case {
        CK_ULONG maxSessions;
        std::vector<bool> shared;  // per request, in order
    };
    const Case cases[] = {
        {1, {true, true}},
        {3, {false, false, true}},
        {CK_EFFECTIVELY_INFINITE, {false, false, false, false}},
        {CK_UNAVAILABLE_INFORMATION, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ulMaxSessionCount " << c.maxSessions);
        scripted_reset();
        scripted_set_max_sessions(c.maxSessions);
        PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
        std::vector<std::unique_ptr<SlotManager>> handed;
        std::uint64_t own = 0;
        for (const bool expectShared : c.shared) {
            handed.push_back(slotManagerOf(manager, kSlot));
            EXPECT_EQ(sharesMaster(*handed.back()), expectShared);
            own += expectShared ? 0 : 1;
            EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 1 + own);
            EXPECT_EQ(useCountOf(modulePath()), static_cast<long>(2 + own));
        }
    }
}

TEST_F(SlotCache, AnOwnStateThatGoesFreesItsSessionForTheNextRequest) {
    scripted_set_max_sessions(3);
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    const TraceCapture trace;
    auto first = slotManagerOf(manager, kSlot);
    auto second = slotManagerOf(manager, kSlot);
    auto third = slotManagerOf(manager, kSlot);
    ASSERT_TRUE(sharesMaster(*third));
    EXPECT_EQ(
        trace.linesStartingWith("SessionCount="),
        (std::vector<std::string>{"SessionCount=2 of 3", "SessionCount=3 of 3", "SessionCount=3 of 3"}));

    second.reset();
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 2u);
    auto fourth = slotManagerOf(manager, kSlot);
    EXPECT_FALSE(sharesMaster(*fourth));
}

// A clone is handed out by the slot's count, whatever state it is made from.
TEST_F(SlotCache, ClonesFollowTheSlotNotTheStateTheyComeFrom) {
    scripted_set_max_sessions(3);
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    auto first = slotManagerOf(manager, kSlot);
    auto second = slotManagerOf(manager, kSlot);
    auto shared = slotManagerOf(manager, kSlot);
    ASSERT_TRUE(sharesMaster(*shared));

    const std::unique_ptr<SlotManager> ofOwn(second->clone());
    EXPECT_TRUE(sharesMaster(*ofOwn)) << "the slot is at its limit";

    first.reset();
    const std::unique_ptr<SlotManager> ofMaster(shared->clone());
    EXPECT_FALSE(sharesMaster(*ofMaster)) << "a session came free";
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 3u);
}

TEST_F(SlotCache, AtmelTokensAlwaysShareTheMaster) {
    scripted_set_token_manufacturer("Atmel/DRN");  // the module pads it with blanks
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(sharesMaster(*slotManagerOf(manager, kSlot)));
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 1u);
}

TEST_F(SlotCache, AnAbsentTokenSharesTheMasterAndIsAskedForAgainNextTime) {
    scripted_fail_call(SCRIPTED_C_GetTokenInfo, 1, 0, CKR_TOKEN_NOT_PRESENT);
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    const TraceCapture trace;
    auto absent = slotManagerOf(manager, kSlot);
    EXPECT_EQ(useCountOf(modulePath()), 2) << "the manager and the master; a shared handle holds no use";
    EXPECT_EQ(trace.linesStartingWith("SessionCount="), std::vector<std::string>{"SessionCount=1 of 1"});
    EXPECT_TRUE(entryIsStale(modulePath(), kSlot));

    scripted_clear_rules();
    const std::size_t reads = scripted_call_count(SCRIPTED_C_GetTokenInfo);
    auto present = slotManagerOf(manager, kSlot);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), reads + 1);
    EXPECT_FALSE(entryIsStale(modulePath(), kSlot));
    EXPECT_FALSE(sharesMaster(*present));
}

TEST_F(SlotCache, TokenInformationIsReadWhileStaleOrVolatile) {
    struct Case {
        bool removable;
        bool useCachedTokenInfo;
        std::size_t readsOnSecondRequest;
    };
    const Case cases[] = {{false, false, 0}, {true, false, 1}, {true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "removable " << c.removable << ", cached " << c.useCachedTokenInfo);
        scripted_reset();
        if (c.removable) scripted_set_slot_flags(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE);
        PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
        auto first = slotManagerOf(manager, kSlot, TXVSlotManager::kReadWriteSessions, c.useCachedTokenInfo);
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), 1u) << "a new entry is stale";

        auto second = slotManagerOf(manager, kSlot, TXVSlotManager::kReadWriteSessions, c.useCachedTokenInfo);
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), 1 + c.readsOnSecondRequest);

        const std::size_t before = scripted_call_count(SCRIPTED_C_GetTokenInfo);
        PKCS11Manager::invalidateTokenInfo(modulePath(), kSlot);
        auto third = slotManagerOf(manager, kSlot, TXVSlotManager::kReadWriteSessions, c.useCachedTokenInfo);
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), before + 1) << "invalidated";
    }
}

// The master of a removable slot keeps no copy when it was asked without the cache; a later request
// content with the cached copy is then decided on the token's own answer, not on an empty one.
TEST_F(SlotCache, ARemovableSlotWithoutACopyIsDecidedOnTheTokensAnswer) {
    scripted_set_slot_flags(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE);
    scripted_set_max_sessions(1);
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    auto first = slotManagerOf(manager, kSlot, TXVSlotManager::kReadWriteSessions, false);
    const std::size_t reads = scripted_call_count(SCRIPTED_C_GetTokenInfo);
    auto second = slotManagerOf(manager, kSlot, TXVSlotManager::kReadWriteSessions, true);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetTokenInfo), reads + 1);
    EXPECT_TRUE(sharesMaster(*second)) << "the token allows one session";
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 1u);
}

TEST_F(SlotCache, AFailingTokenQueryGivesBackTheTemporaryUse) {
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    scripted_fail_call(SCRIPTED_C_GetSlotInfo, 1, 1, CKR_DEVICE_ERROR);
    const TXVPKCS11Exception failure = thrownBy([&] { slotManagerOf(manager, kSlot); });
    EXPECT_EQ(failure.getError(), TXVError::SlotCallFailed);
    EXPECT_EQ(failure.getReturnValue(), static_cast<int>(CKR_DEVICE_ERROR));
    EXPECT_EQ(useCountOf(modulePath()), 2) << "the manager and the master made before the failure";
    EXPECT_EQ(sessionCountOf(modulePath(), kSlot), 1u);

    auto sm = slotManagerOf(manager, kSlot);  // the lock was released
    EXPECT_FALSE(sharesMaster(*sm));
}

TEST_F(SlotCache, TheCachedPinAnswersOnlyForItsUserType) {
    PKCS11Manager manager{TXVPKCS11ConnectInfo(modulePath())};
    auto sm = slotManagerOf(manager, kSlot);
    const LibraryRow row = rowNamed(modulePath());
    PKCS11Manager::setCachedPin(row, kSlot, CKU_SO, pinOf(SCRIPTED_TOKENLESS_SO_PIN));

    TXVPasswordEncryptor out;
    EXPECT_FALSE(PKCS11Manager::getCachedPin(row, kSlot, CKU_USER, out));
    EXPECT_FALSE(out.hasPassword());
    ASSERT_TRUE(PKCS11Manager::getCachedPin(row, kSlot, CKU_SO, out));
    EXPECT_EQ(txvtest::textOf(out.getClearPassword()), SCRIPTED_TOKENLESS_SO_PIN);

    constexpr CK_SLOT_ID kNoSuchSlot = 99;
    EXPECT_FALSE(PKCS11Manager::getCachedPin(row, kNoSuchSlot, CKU_SO, out));
    EXPECT_EQ(PKCS11Manager::getSlotPassword(modulePath(), kNoSuchSlot), nullptr);
    EXPECT_EQ(PKCS11Manager::getSlotPassword(modulePath(), kSlot),
              PKCS11Manager::getSlotPassword(row, kSlot));
}
