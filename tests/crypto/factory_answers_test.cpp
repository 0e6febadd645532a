// What the token's factory answers, and what it leaves to the next provider: null for keys it
// cannot use, traced construction failures, gates that never build anything, and objects that
// outlive the factory that made them.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "pkcs11kryalgorithmfactory.h"
#include "pkcs11krysignaturealgorithm.h"
#include "support/toolkit.h"
#include "txvexception.h"

using namespace cryptotest;

namespace {

// Compared for equality with a trace record's file field, so it has to match the factory's unit
// name to the character, with its leading dot and without a file extension.
constexpr const char* kFactoryUnit = "./pkcs11/src/pkcs11kryalgorithmfactory";

// Reduces a capture to the factory's own records, in their order, so that tests can rely on the
// first, the last and the exact number whatever other units traced meanwhile.
std::vector<txvtest::TraceRecord> factoryRecords(const txvtest::TraceCapture& trace) {
    std::vector<txvtest::TraceRecord> found;
    for (const txvtest::TraceRecord& r : trace.records()) {
        // A record belongs to the factory if it carries the unit's name, or if it names no file
        // and its text begins with the class prefix. Searching backwards from position 0 can match
        // only at the start, so a text that mentions the class further on is not taken.
        if (r.file == kFactoryUnit ||
            (r.file.empty() && r.text.rfind("PKCS11KRYAlgorithmFactory::", 0) == 0)) {
            found.push_back(r);
        }
    }
    return found;
}

// The level must match exactly but the text only at its start, so "Invalid primeBits" also finds a
// line that goes on after those words.
bool hasLine(const std::vector<txvtest::TraceRecord>& records, unsigned int level, const std::string& start) {
    for (const txvtest::TraceRecord& r : records) {
        if (r.level == level && r.text.rfind(start, 0) == 0) return true;
    }
    return false;
}

struct NullCase {
    const char* name;
    // A function rather than a key, because a row may need the label or a key of a token that
    // exists only once the test runs.
    TXVKRYKey (*keyOf)(const CryptoToken& token);
    const char* tracedError;  // the start of the traced exception; null: no object was even built
    bool initialises;         // the object was made and began its initialisation
};
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

// The rows get further one after another: the first two end before an object is built, the third
// while it is built but before the mechanism list is read, the last two after that.
const NullCase kNullCases[] = {
    {"RawKeyBytes",
     [](const CryptoToken&) {
         return TXVKRYKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::Raw,
                          bufferOf("key bytes"));
     },
     nullptr, false},
    {"SoftwarePublicKey",
     [](const CryptoToken& token) {
         // The blob comes from a key on the token; only the type and format passed with it present
         // it as a software public key.
         const TokenKey& k = token.key("rsa");
         return TXVKRYKey(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA,
                          TXVKRYKeyFormat::SubjectPublicKeyInfo, k.privateKey.getKeyBlob(), 2048);
     },
     nullptr, false},
    {"OtherTokensLabel",
     [](const CryptoToken&) { return tokenKey("another token", kRsaKey.id, TXVKRYKeyAlgorithm::RSA, 2048); },
     "error 577004: Token Label invalid.  Token may have been removed.", false},
    {"KeyNotOnTheToken",
     [](const CryptoToken& token) { return tokenKey(token.label(), "0bad", TXVKRYKeyAlgorithm::RSA, 2048); },
     "error 577005: Key Id was not found.  Token may have been removed.", true},
    {"SecretKeyType",
     [](const CryptoToken& token) {
         // The id is one that exists on the token, so the refusal is due to the key type and not
         // to a failed search as in the row above.
         return tokenKey(token.label(), kRsaKey.id, TXVKRYKeyAlgorithm::AES, 128, TXVKRYKeyType::Secret);
     },
     "error 577006: Only private or public key types are supported.", true},
};

class NullAnswer : public ::testing::TestWithParam<NullCase> {};

TEST_P(NullAnswer, LeavesTheSignatureToTheNextProvider) {
    const NullCase& c = GetParam();
    CryptoToken token({kRsaKey}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const TXVKRYKey key = c.keyOf(token);
    // Setting up the token and the factory may call the module too; from here on the counts cover
    // the maker alone.
    scripted_clear_calls();

    const txvtest::TraceCapture trace;
    EXPECT_EQ(factory->make_SHA256WithRSA_SignatureAlgorithm(key), nullptr);

    const std::vector<txvtest::TraceRecord> records = factoryRecords(trace);
    // Fatal on purpose, since front() and back() below are undefined on an empty vector.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().level, TXVTrace::kLevelEntry);
    EXPECT_EQ(records.front().text, "PKCS11KRYAlgorithmFactory::make_SHA256WithRSA_SignatureAlgorithm()");
    EXPECT_EQ(records.back().level, TXVTrace::kLevelExit);
    if (c.tracedError != nullptr) {
        EXPECT_TRUE(hasLine(records, TXVTrace::kLevelInfo, c.tracedError)) << c.tracedError;
    } else {
        EXPECT_EQ(records.size(), 2u) << "only entry and exit";
        EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u) << "the module is not asked";
    }
    // Reading the mechanism list serves as the sign that initialisation began; the count is turned
    // into a bool so that it can be compared with the row's flag.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetMechanismList) != 0, c.initialises);
    // Holds for every row, even those that began their initialisation: a null answer leaves no
    // signing operation open in the session.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_SignInit), 0u);
}

INSTANTIATE_TEST_SUITE_P(Factory, NullAnswer, ::testing::ValuesIn(kNullCases), CaseName());

// A key whose format cannot be read: the failure of a gate query is the caller's.
class UnreadableKey : public TXVKRYKey {
public:
    Format getFormat() const override {
        throw TXVKRYException("test", 1, TXVError::BadArgument, "format unreadable");
    }
};

TEST(FactoryGate, AFailingKeyQueryReachesTheCaller) {
    CryptoToken token(std::vector<KeySpec>{});
    // Contrast with the null cases above, where a failure during construction is traced and turned
    // into null; here the exception leaves the maker.
    EXPECT_THROW(token.factory()->make_SHA256WithRSA_SignatureAlgorithm(UnreadableKey()), TXVKRYException);
}

TEST(FactoryGate, EcKeySizeOutsideTheCurvesIsRefusedWithALineOnlyWhenEnabled) {
    CryptoToken token(std::vector<KeySpec>{});
    // The same size is asked for with this gate open and then with all defaults, so the gate is
    // the only difference between the two rounds.
    const TXVKRYAttachInfo::PKCS11 keyPairs(false, true, false, false);
    for (const bool enabled : {true, false}) {
        const std::unique_ptr<TXVKRYAlgorithmFactory> factory =
            token.factory(enabled ? keyPairs : TXVKRYAttachInfo::PKCS11());
        const txvtest::TraceCapture trace;
        EXPECT_EQ(factory->make_ECDSA_PublicKeyGenAlgorithm(521ul), nullptr);
        const std::vector<txvtest::TraceRecord> records = factoryRecords(trace);
        ASSERT_FALSE(records.empty());
        // With the gate closed the size gets no complaint, though the answer is null both times
        // and the entry record checked next appears in both.
        EXPECT_EQ(hasLine(records, 4, "Invalid primeBits"), enabled);
        EXPECT_EQ(records.front().text,
                  "PKCS11KRYAlgorithmFactory::make_ECDSA_PublicKeyGenAlgorithm(primeBits)");
    }
}

// Makers that never build anything: some with their trace records, some without.
TEST(FactoryNullMakers, AnswerNullWithOrWithoutTheirTraceRecords) {
    CryptoToken token({kRsaKey}, Route::Scripted);
    // All four gates are open, so a null below cannot be put down to a disabled feature.
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory =
        token.factory(TXVKRYAttachInfo::PKCS11(true, true, true, true));
    const TXVKRYKey& key = token.key("rsa").privateKey;
    scripted_clear_calls();

    const struct {
        const char* traceName;  // null: not traced
        // Returning the common base pointer lets makers with different result types share one
        // table.
        std::function<TXVKRYAlgorithm*()> make;
    } makers[] = {
        {"PKCS11KRYAlgorithmFactory::make_SHA256WithRSA_VerificationAlgorithm()",
         [&] { return factory->make_SHA256WithRSA_VerificationAlgorithm(key); }},
        {"PKCS11KRYAlgorithmFactory::make_ECDSAWithSHA256_VerificationAlgorithm()",
         [&] { return factory->make_ECDSAWithSHA256_VerificationAlgorithm(key); }},
        {"PKCS11KRYAlgorithmFactory::make_SHA1WithDSA_SignatureAlgorithm()",
         [&] { return factory->make_SHA1WithDSA_SignatureAlgorithm(key); }},
        {"PKCS11KRYAlgorithmFactory::make_DSA_PublicKeyGenAlgorithm()",
         [&] { return factory->make_DSA_PublicKeyGenAlgorithm(1024ul); }},
        {nullptr, [&] { return factory->make_SHA256WithDSA_SignatureAlgorithm(key); }},
        {nullptr, [&] { return factory->make_SHA256WithDSA_VerificationAlgorithm(key); }},
        {nullptr, [&] { return factory->make_ReservedA_Algorithm(); }},
    };
    for (const auto& m : makers) {
        // A new capture for each maker keeps the records of one from being counted for the next.
        const txvtest::TraceCapture trace;
        EXPECT_EQ(m.make(), nullptr);
        std::vector<std::string> texts;
        for (const txvtest::TraceRecord& r : factoryRecords(trace)) texts.push_back(r.text);
        // Entry and exit carry the same text, hence the name twice. Whole lists are compared, so
        // an additional factory line fails the test as surely as a missing one.
        const std::vector<std::string> expected = m.traceName != nullptr
                                                      ? std::vector<std::string>{m.traceName, m.traceName}
                                                      : std::vector<std::string>{};
        EXPECT_EQ(texts, expected);
    }
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u);
}

TEST(FactoryIdentity, NamesItselfAndItsBase) {
    CryptoToken token(std::vector<KeySpec>{});
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    EXPECT_TRUE(factory->isKindOf("PKCS11KRYAlgorithmFactory"));
    EXPECT_TRUE(factory->isKindOf(TXVKRYAlgorithmFactory::getClassName()));
    // Guards against an isKindOf that says yes to any name.
    EXPECT_FALSE(factory->isKindOf("PKCS11KRYSignatureAlgorithm"));
    EXPECT_EQ(factory->getName(), TXVString("PKCS11KRYAlgorithmFactory"));
}

// Algorithm objects hold clones of their own: they sign on after their factory, and its duplicate,
// are gone; the duplicate answers as the original did.
TEST(FactoryLifetime, ObjectsOutliveTheFactoryAndItsDuplicate) {
    CryptoToken token({kRsaKey});
    const TokenKey& key = token.key("rsa");
    std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    std::unique_ptr<TXVKRYAlgorithmFactory> copy(factory->duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->isKindOf(PKCS11KRYAlgorithmFactory::getClassName()));
    const std::unique_ptr<TXVKRYSignatureAlgorithm> first(
        factory->make_SHA256WithRSA_SignatureAlgorithm(key.privateKey));
    // A different hash from the first signer's, so the two signatures checked at the end cannot
    // stand in for each other.
    const std::unique_ptr<TXVKRYSignatureAlgorithm> second(
        copy->make_SHA384WithRSA_SignatureAlgorithm(key.privateKey));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both factories must be gone before the first signData call, or the test would not show that
    // the signers do without them. The token stays, as it is declared first and destroyed last.
    factory.reset();
    copy.reset();

    const TXVBuffer data = bufferOf("after the factory");
    EXPECT_TRUE(opensslVerifies(token.dir(), key, "sha256", data, first->signData(data.get())));
    EXPECT_TRUE(opensslVerifies(token.dir(), key, "sha384", data, second->signData(data.get())));
}

}  // namespace
