// When the factory hands out no digest: the host did not enable digests, or the token cannot make
// the one asked for. Either way the host's next provider serves it, and nothing is thrown.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "pkcs11krydigestalgorithm.h"
#include "pkcs11krykeyeddigestalgorithm.h"
#include "support/toolkit.h"

using namespace cryptotest;

namespace {

using MakeDigest = std::function<TXVKRYDigestAlgorithm*(const TXVKRYAlgorithmFactory&)>;

const TXVBuffer kKey = bufferOf("hmac key");

// The order matters, as the cases below pick makers by index: 0 is plain MD5, 2 plain SHA-256 and
// 8 keyed SHA-256. The table must also stay above kUnable, which copies from it during static
// initialisation.
const std::vector<MakeDigest> kEveryMaker = {
    [](const TXVKRYAlgorithmFactory& f) { return f.make_MD5_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA1_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA256_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA384_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA512_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA224_DigestAlgorithm(); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_MD5_KeyedDigestAlgorithm(kKey.get()); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA1_KeyedDigestAlgorithm(kKey.get()); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA256_KeyedDigestAlgorithm(kKey.get()); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA384_KeyedDigestAlgorithm(kKey.get()); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA512_KeyedDigestAlgorithm(kKey.get()); },
    [](const TXVKRYAlgorithmFactory& f) { return f.make_SHA224_KeyedDigestAlgorithm(kKey.get()); },
};

bool traced(const txvtest::TraceCapture& trace, const std::string& text) {
    for (const txvtest::TraceRecord& r : trace.records()) {
        // The whole record must match, so a longer line that merely contains the text does not
        // count.
        if (r.text == text) return true;
    }
    return false;
}

TEST(DigestMakers, WithTheDigestFlagOffAnswerNullWithoutAskingTheToken) {
    CryptoToken token({}, Route::Scripted);
    // Every flag but the one for digests is on, so the nulls can only be due to that flag.
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory =
        token.factory(TXVKRYAttachInfo::PKCS11(false, true, true, true));
    // Connecting and making the factory may call the module; clearing the log here lets the zero
    // below speak for the makers alone.
    scripted_clear_calls();
    const txvtest::TraceCapture trace;
    for (const MakeDigest& make : kEveryMaker) EXPECT_EQ(make(*factory), nullptr);
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u);
    // With no constructor traced, the makers must have stopped at the flag before building an
    // object. The unable tokens below differ: there the object is built first and then discarded.
    EXPECT_FALSE(traced(trace, "PKCS11KRYDigestAlgorithm::PKCS11KRYDigestAlgorithm()"));
    EXPECT_FALSE(traced(trace, "PKCS11KRYKeyedDigestAlgorithm::PKCS11KRYKeyedDigestAlgorithm()"));
}

// Each row gives a way for a token to lack a digest. A null describeToken leaves the token as it
// is, and className is the class whose construction and deletion should appear in the trace.
struct UnableCase {
    const char* name;
    Route route;
    void (*describeToken)();
    MakeDigest make;
    const char* className;
};
void PrintTo(const UnableCase& c, std::ostream* os) { *os << c.name; }

const UnableCase kUnable[] = {
    {"DigestNotListed", Route::Scripted,
     [] {
         // SHA-256 is missing from this list, so the SHA-256 maker has to find no mechanism.
         const CK_MECHANISM_TYPE list[] = {CKM_MD5, CKM_SHA_1};
         scripted_set_mechanisms(list, 2);
     },
     kEveryMaker[2], "PKCS11KRYDigestAlgorithm"},
    {"DigestListedWithoutDigestFlag", Route::Scripted,
     [] {
         // Here the mechanism is listed but can only sign, so finding it in the list is not
         // enough: its flags must be checked too.
         const CK_MECHANISM_INFO signOnly{0, 0, CKF_SIGN};
         scripted_set_mechanism_info(CKM_SHA256, &signOnly);
     },
     kEveryMaker[2], "PKCS11KRYDigestAlgorithm"},
    {"MechanismListUnreadable", Route::Scripted,
     [] { scripted_fail_call(SCRIPTED_C_GetMechanismList, 1, 0, CKR_DEVICE_ERROR); }, kEveryMaker[0],
     "PKCS11KRYDigestAlgorithm"},
    // SoftHSM as it is: HMAC for signing only.
    {"HmacOnlyForSigning", Route::Direct, nullptr, kEveryMaker[8], "PKCS11KRYKeyedDigestAlgorithm"},
};

class UnableToken : public ::testing::TestWithParam<UnableCase> {};

TEST_P(UnableToken, GetsNoDigestAndTheFactoryTracesNoFailure) {
    const UnableCase& c = GetParam();
    CryptoToken token({}, c.route);
    // Runs after the connection but before the factory is made, so the makers meet the changed
    // token.
    if (c.describeToken != nullptr) c.describeToken();
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory =
        token.factory(TXVKRYAttachInfo::PKCS11(true, false, false, false));

    const txvtest::TraceCapture trace;
    EXPECT_EQ(c.make(*factory), nullptr);
    // Built, found unable and deleted again, with nothing thrown for the factory to trace.
    const std::string name = c.className;
    // For the plain class the pair is PKCS11KRYDigestAlgorithm::PKCS11KRYDigestAlgorithm() and the
    // same with a tilde. The destructor's record shows that the unusable object is not leaked.
    EXPECT_TRUE(traced(trace, name + "::" + name + "()"));
    EXPECT_TRUE(traced(trace, name + "::~" + name + "()"));
    for (const txvtest::TraceRecord& r : trace.records()) {
        if (r.file == "./pkcs11/src/pkcs11kryalgorithmfactory") {
            // The factory may trace that a maker was entered, but a record of any other level
            // would mean that it treated the missing digest as a failure.
            EXPECT_EQ(r.level, TXVTrace::kLevelEntry) << "factory record: " << r.text;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Tokens, UnableToken, ::testing::ValuesIn(kUnable), CaseName());

// Builds the objects directly, without a factory, to check the constructor's handling of a type
// outside its table: it must not throw, only report the digest as unavailable. SHA-256 on the same
// token is the counter-check that the token itself can digest.
TEST(DigestType, PastTheTableMakesAnUnavailableObject) {
    CryptoToken token({});
    const PKCS11KRYDigestAlgorithm digest(static_cast<p11kry::DigestType>(7), token.slotManager());
    EXPECT_FALSE(digest.isAvailable());
    const PKCS11KRYDigestAlgorithm sha256(p11kry::DigestType::Sha256, token.slotManager());
    EXPECT_TRUE(sha256.isAvailable());
}

}  // namespace
