// With every level of every component of the trace on, the life of a key writes no secret into the
// trace: no PIN, no private value of the imported key, no data signed, no plaintext, no random
// byte, neither as bytes nor in hexadecimal. Nor do the lives in which a call that carries one of
// them fails, in their trace or in the text of the exception the host gets.
#include <algorithm>
#include <set>
#include <sstream>

#include "systemtest.h"

using namespace systemtest;

namespace {

// The calls whose arguments or results hold a secret.
constexpr ScriptedFunction kCarriers[] = {
    SCRIPTED_C_Login,         SCRIPTED_C_InitPIN,      SCRIPTED_C_SetPIN,         SCRIPTED_C_CreateObject,
    SCRIPTED_C_Sign,          SCRIPTED_C_SignUpdate,   SCRIPTED_C_SignFinal,      SCRIPTED_C_Decrypt,
    SCRIPTED_C_DecryptUpdate, SCRIPTED_C_DecryptFinal, SCRIPTED_C_Digest,         SCRIPTED_C_DigestUpdate,
    SCRIPTED_C_DigestFinal,   SCRIPTED_C_SeedRandom,   SCRIPTED_C_GenerateRandom,
};

bool carriesSecret(ScriptedFunction fn) {
    return std::find(std::begin(kCarriers), std::end(kCarriers), fn) != std::end(kCarriers);
}

struct ImportedKey {
    const char* name;
    objecttest::KeyKind kind;
};
void PrintTo(const ImportedKey& key, std::ostream* out) { *out << key.name; }

const ImportedKey kImported[] = {{"ImportedEcKey", objecttest::KeyKind::EcP256},
                                 {"ImportedRsaKey", objecttest::KeyKind::Rsa2048}};

class TraceSecrecy : public ::testing::TestWithParam<ImportedKey> {
protected:
    // Every record of the trace, and every exception's text, in which a secret of the life shows.
    void expectNoSecretIn(const Life& life, const std::vector<StepReport>& reports) {
        const Secrets secrets(life);
        std::set<std::string> told;
        for (const txvtest::TraceRecord& record : trace_.records()) {
            const std::string leak = secrets.foundIn(record.text);
            if (!leak.empty() && told.insert(leak + record.file).second)
                ADD_FAILURE() << record.file << ":" << record.line << " traces " << leak << ": "
                              << record.text;
        }
        for (const StepReport& report : reports) {
            const std::string leak = secrets.foundIn(report.detail);
            EXPECT_TRUE(leak.empty())
                << lifeSteps()[report.step].name << "'s exception shows " << leak << ": " << report.detail;
        }
    }

    tabletest::LoadedPlugin plugin_;
    Token token_;
    const Material material_{GetParam().kind};
    txvtest::TraceCapture trace_;
};

TEST_P(TraceSecrecy, NeitherTheLifeNorAFailedCallThatCarriesASecretTracesIt) {
    const Deadline deadline(std::chrono::seconds(900), "the trace secrecy test");
    token_.restore();
    scripted_clear_calls();
    Life clean(token_, material_);
    const std::vector<StepReport> reports = runLife(clean);
    ASSERT_EQ(reports.size(), lifeSteps().size());
    ASSERT_EQ(reports.back().outcome, Outcome::Done) << reports.back().detail;
    expectNoSecretIn(clean, reports);

    // The trace did see the calls that carry secrets, with their call lines.
    std::set<std::string> traced;
    for (const txvtest::TraceRecord& record : trace_.records())
        traced.insert(record.text.substr(0, record.text.find('(')));
    std::vector<unsigned long> carriers;
    for (const ScriptedCall& call : callLog()) {
        if (!carriesSecret(call.function)) continue;
        carriers.push_back(call.sequence);
        EXPECT_EQ(traced.count(scripted_function_name(call.function)), 1u)
            << "no call line of " << scripted_function_name(call.function);
    }
    ASSERT_FALSE(carriers.empty());
    const std::vector<ScriptedCall> cleanLog = callLog();

    for (const FaultKind kind : {FaultKind::DeviceError, FaultKind::LostSession}) {
        for (const unsigned long nth : carriers) {
            const ScriptedFunction function = cleanLog[nth - 1].function;
            std::ostringstream where;
            where << nameOf(kind) << " on call " << nth << " (" << scripted_function_name(function) << ")";
            SCOPED_TRACE(where.str());
            token_.restore();
            trace_.clear();
            Life life(token_, material_);
            std::vector<StepReport> faulted;
            {
                const Fault fault(kind, nth, function);
                faulted = runLife(life);
                EXPECT_TRUE(fault.fired());
            }
            life.host.drop();
            expectNoSecretIn(life, faulted);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Life, TraceSecrecy, ::testing::ValuesIn(kImported), cryptotest::CaseName());

}  // namespace
