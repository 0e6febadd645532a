// The life of one key with each of its module calls failed in turn, once with CKR_DEVICE_ERROR and
// once with a lost session. Whatever call fails, the host gets an exception of the toolkit's kinds,
// a null algorithm or a right result, never a wrong one; the slot's locks are free (the same slot
// manager searches and signs again), no session is left open, every object that the steps so far
// did not mean to remove is still on the token, a failed key-pair step leaves none of its own, and
// the slot works afterwards.
//
// The life runs on two tokens: SoftHSM as it is, where every algorithm object has a session of its
// own, and one that allows a single session, where they all share the slot's state and its locks.
// The calls are shared out among the cases of a kind and token by their number, so that CTest runs
// the sweep in parallel processes, each on a token of its own.
#include <algorithm>
#include <iostream>
#include <map>
#include <sstream>
#include <tuple>

#include "systemtest.h"

using namespace systemtest;
using objecttest::ListedObject;

namespace {

constexpr unsigned long kShares = 16;
constexpr std::chrono::seconds kBound{900};

// The clean life: which function each call is and how many calls come before each step.
struct CleanLife {
    std::vector<ScriptedFunction> functions;  // functions[n - 1] is the nth call
    std::vector<unsigned long> stepStarts;

    unsigned long calls() const { return static_cast<unsigned long>(functions.size()); }
    std::size_t stepOf(unsigned long nth) const {
        return static_cast<std::size_t>(std::upper_bound(stepStarts.begin(), stepStarts.end(), nth - 1) -
                                        stepStarts.begin()) -
               1;
    }
};

std::string describe(const ListedObject& object) {
    return object.kind + " " + object.id + " \"" + object.label + "\"";
}

enum class Sessions { OwnEach, OneShared };

// What the failed calls led to, for the summary: how the step that met each fault ended, and which
// functions failed without the step noticing.
struct Tally {
    unsigned long injected = 0;
    std::map<std::string, unsigned long> endings;
    std::map<std::string, unsigned long> takenInStride;
};

using SweepCase = std::tuple<FaultKind, Sessions, unsigned long>;

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
protected:
    FaultSweep() {
        offerOnlyLifeMechanisms();
        if (std::get<Sessions>(GetParam()) == Sessions::OneShared) scripted_set_max_sessions(1);
    }

    // A clean life on the restored token, which must end well in every respect.
    CleanLife cleanLife() {
        token_.restore();
        scripted_clear_rules();
        scripted_clear_calls();
        Life life(token_, material_);
        CleanLife clean;
        const std::vector<StepReport> reports = runLife(life, [&](std::size_t) {
            clean.stepStarts.push_back(scripted_call_count(SCRIPTED_ANY_FUNCTION));
        });
        for (const StepReport& report : reports) {
            EXPECT_EQ(report.outcome, Outcome::Done)
                << lifeSteps()[report.step].name << ": " << report.detail;
        }
        for (const ScriptedCall& call : callLog()) clean.functions.push_back(call.function);
        EXPECT_TRUE(sessionsOf(callLog()).open.empty()) << "the clean life leaves sessions open";
        return clean;
    }

    // The life with its nth call failed. Answers whether the fault met that call.
    bool lifeWithFault(const CleanLife& clean, FaultKind kind, unsigned long nth, Tally& tally) {
        const std::size_t faulted = clean.stepOf(nth);
        const ScriptedFunction function = clean.functions[nth - 1];
        std::ostringstream where;
        where << nameOf(kind) << " on call " << nth << " (" << scripted_function_name(function)
              << ") of step " << lifeSteps()[faulted].name;
        SCOPED_TRACE(where.str());

        token_.restore();
        Life life(token_, material_);
        std::vector<ListedObject> before;
        std::vector<StepReport> reports;
        bool fired = false;
        {
            const Fault fault(kind, nth, function);
            reports = runLife(life, [&](std::size_t step) {
                if (step == faulted) before = token_.objects();
            });
            fired = fault.fired();
        }
        EXPECT_TRUE(fired) << "the life made another call there than the clean life";
        judgeOutcome(life, reports, faulted, function, tally);

        slotWorksAgain(life);
        objectsStay(life, before, faulted, reports.back());
        life.host.drop();
        const SessionLedger sessions = sessionsOf(callLog());
        EXPECT_TRUE(sessions.open.empty()) << sessions.open.size() << " sessions left open";
        EXPECT_TRUE(sessions.openAtFinalize.empty())
            << sessions.openAtFinalize.size() << " sessions open when the module was finalised";
        return fired;
    }

    // The step that met the fault may give up; a step after it that ends otherwise than done does so
    // without a fault, which means that the fault was taken for success.
    void judgeOutcome(const Life& life, const std::vector<StepReport>& reports, std::size_t faulted,
                      ScriptedFunction function, Tally& tally) {
        const Secrets secrets(life);
        for (const StepReport& report : reports) {
            const char* step = lifeSteps()[report.step].name;
            EXPECT_NE(report.outcome, Outcome::Wrong) << step << ": " << report.detail;
            const std::string leak = secrets.foundIn(report.detail);
            EXPECT_TRUE(leak.empty()) << step << "'s exception shows " << leak << ": " << report.detail;
        }
        const StepReport& last = reports.back();
        if (last.outcome != Outcome::Done) {
            EXPECT_EQ(last.step, faulted)
                << lifeSteps()[last.step].name
                << " failed after the fault had been taken for success: " << last.detail;
        }
        const StepReport& met = reports[std::min(faulted, reports.size() - 1)];
        ++tally.endings[met.outcome == Outcome::Done ? "taken in stride" : nameOf(met.outcome)];
        if (met.outcome == Outcome::Done) ++tally.takenInStride[scripted_function_name(function)];
    }

    // The same slot manager, when the host still has one, else a new host: its key store finds
    // keys, and it signs with the sentinel so that OpenSSL verifies the signature.
    void slotWorksAgain(Life& life) {
        try {
            if (!life.host.slot) {
                life.host = connect(token_);
                life.loggedIn = false;
            }
            if (!life.loggedIn) life.host.slot->login(userPinOf(token_));
            const std::unique_ptr<TXVKeyItemContainer> keys(
                life.host.slot->getItems(KeyMultiIndex::All, TXVASNNull()));
            EXPECT_FALSE(keys->empty()) << "the key store finds no key, not even the sentinel";
            EXPECT_TRUE(sentinelSigns(*life.host.slot, token_)) << "OpenSSL rejects the sentinel's signature";
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the slot does not work after the fault: " << e.what();
        }
    }

    // Every object listed before the faulted step is still there unless a step that ran since means
    // to remove it. A step that failed and makes all or nothing has left nothing of its own, unless
    // its clean-up failed too, which its exception then names.
    void objectsStay(const Life& life, const std::vector<ListedObject>& before, std::size_t faulted,
                     const StepReport& last) {
        const std::vector<ListedObject> after = token_.objects();
        const auto listed = [](const std::vector<ListedObject>& objects, const ListedObject& object) {
            return std::any_of(objects.begin(), objects.end(), [&](const ListedObject& each) {
                return each.kind == object.kind && each.id == object.id;
            });
        };
        const bool cleanUpFailed = last.detail.find("C_DestroyObject") != std::string::npos;
        if (last.outcome != Outcome::Done && lifeSteps()[last.step].undoneWhenFailed && !cleanUpFailed) {
            for (const ListedObject& object : after) {
                EXPECT_TRUE(listed(before, object)) << describe(object) << " is left of the failed step";
            }
        }
        for (const ListedObject& object : before) {
            bool removable = false;
            for (std::size_t step = faulted; step <= last.step; ++step)
                removable |= lifeSteps()[step].removes(life, object);
            if (!removable) {
                EXPECT_TRUE(listed(after, object)) << describe(object) << " is gone";
            }
        }
    }

    tabletest::LoadedPlugin plugin_;
    Token token_;
    const Material material_{objecttest::KeyKind::EcP256};
};

const char* nameOf(Sessions sessions) {
    return sessions == Sessions::OwnEach ? "a session for each object" : "one session shared";
}

TEST_P(FaultSweep, EveryFailedCallEndsInAnErrorOrARightResultAndLeavesTheSlotWorking) {
    const auto [kind, sessions, share] = GetParam();
    const Deadline deadline(kBound, "the fault sweep");
    const CleanLife clean = cleanLife();
    ASSERT_FALSE(HasFailure());

    Tally tally;
    unsigned long cases = 0;
    for (unsigned long nth = share + 1; nth <= clean.calls(); nth += kShares) {
        ++cases;
        if (lifeWithFault(clean, kind, nth, tally)) ++tally.injected;
    }
    std::cout << "fault sweep, " << nameOf(kind) << ", " << nameOf(sessions) << ", share " << share + 1
              << " of " << kShares << ": " << tally.injected << " of " << cases
              << " faults injected; on this token the life makes " << clean.calls()
              << " module calls, each failed once with either fault.";
    for (const auto& [ending, count] : tally.endings) std::cout << " " << ending << ": " << count << ".";
    for (const auto& [function, count] : tally.takenInStride) std::cout << " " << function << " x" << count;
    std::cout << std::endl;
    EXPECT_EQ(tally.injected, cases);
}

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
    const auto [kind, sessions, share] = info.param;
    return std::string(kind == FaultKind::DeviceError ? "DeviceError" : "LostSession") +
           (sessions == Sessions::OwnEach ? "_OwnSessions_" : "_OneSession_") + std::to_string(share + 1);
}

INSTANTIATE_TEST_SUITE_P(Life, FaultSweep,
                         ::testing::Combine(::testing::Values(FaultKind::DeviceError, FaultKind::LostSession),
                                            ::testing::Values(Sessions::OwnEach, Sessions::OneShared),
                                            ::testing::Range(0UL, kShares)),
                         caseName);

}  // namespace
