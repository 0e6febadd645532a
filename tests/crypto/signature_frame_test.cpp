// The signature object on its session: a failed initialisation on a session that two objects share
// or after data was collected for local hashing, several key objects under one CKA_ID, and a full
// trace that shows no data, digest or signature.
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "pkcs11krysignaturealgorithm.h"
#include "support/toolkit.h"

using namespace cryptotest;

namespace {

using Maker = TXVKRYSignatureAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&) const;

const KeySpec kOtherRsaKey{"rsa:2048", "a2", "other", TXVKRYKeyAlgorithm::RSA, 2048};

// On a token whose manufacturer is "Atmel/DRN" every clone shares the slot master's session, so an
// operation that one object prepared is open for the other too.
TEST(SharedSession, AFailedInitIsRepeatedAndNeverSignsWithAnotherObjectsKey) {
    CryptoToken token({kRsaKey, kOtherRsaKey}, Route::Scripted,
                      [] { scripted_set_token_manufacturer("Atmel/DRN"); });
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const TXVBuffer data = bufferOf("shared session");

    const std::unique_ptr<TXVKRYSignatureAlgorithm> mine(
        factory->make_SHA256WithRSA_SignatureAlgorithm(token.key("rsa").privateKey));
    ASSERT_NE(mine, nullptr);
    mine->signData(data.get());
    const std::unique_ptr<TXVKRYSignatureAlgorithm> other(
        factory->make_SHA256WithRSA_SignatureAlgorithm(token.key("other").privateKey));
    ASSERT_NE(other, nullptr);
    other->signData(data.get());
    const std::vector<ScriptedCall> inits = callsOf(SCRIPTED_C_SignInit);
    ASSERT_EQ(inits.size(), 2u);
    ASSERT_EQ(inits[0].session, inits[1].session) << "the two objects should share one session";

    scripted_fail_call(SCRIPTED_C_SignInit, 1, 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(mine->signDataInit(), TXVPKCS11Exception);
    other->signDataInit();  // the session now holds an operation with the other key

    const std::size_t signsBefore = scripted_call_count(SCRIPTED_C_Sign);
    try {
        const TXVBuffer signature = mine->signData(data.get());
        // Prepared afresh, it may only ever carry its own key's signature.
        EXPECT_TRUE(opensslVerifies(token.dir(), token.key("rsa"), "sha256", data, signature));
        EXPECT_FALSE(opensslVerifies(token.dir(), token.key("other"), "sha256", data, signature));
    } catch (const TXVPKCS11Exception&) {
        // SoftHSM refuses the new initialisation while the other operation is open: no C_Sign.
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_Sign), signsBefore);
    }

    // The other object's prepared operation is still its own.
    const TXVBuffer theirs = other->signData(data.get());
    EXPECT_TRUE(opensslVerifies(token.dir(), token.key("other"), "sha256", data, theirs));
}

// SoftHSM offers no CKM_ECDSA_SHA256, so the data is collected and hashed here. A new initialisation
// starts the collection afresh, even where it fails: before the mechanism is chosen (the mechanism
// list cannot be read) or after it (SoftHSM searches for no key while the earlier operation is
// open), and the host goes on to sign on that earlier operation.
class LocalHashing : public ::testing::TestWithParam<bool> {};

TEST_P(LocalHashing, ANewInitialisationDropsTheDataCollectedBefore) {
    const bool listFails = GetParam();
    CryptoToken token({kEcKey}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        factory->make_ECDSAWithSHA256_SignatureAlgorithm(token.key("ec").privateKey));
    ASSERT_NE(signer, nullptr);
    const TXVBuffer dropped = bufferOf("dropped"), kept = bufferOf("kept");

    signer->signDataUpdate(dropped.get());
    if (listFails) scripted_fail_call(SCRIPTED_C_GetMechanismList, 1, 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(signer->signDataInit(), TXVPKCS11Exception);
    scripted_clear_rules();
    signer->signDataUpdate(kept.get());
    const TXVBuffer signature = signer->signDataFinal();

    EXPECT_TRUE(opensslVerifies(token.dir(), token.key("ec"), "sha256", kept, signature));
    EXPECT_FALSE(opensslVerifies(token.dir(), token.key("ec"), "sha256", bufferOf("droppedkept"), signature));
}

INSTANTIATE_TEST_SUITE_P(Signature, LocalHashing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& each) {
                             return each.param ? std::string("MechanismListFails")
                                               : std::string("KeySearchFails");
                         });

TEST(KeyLookup, OfSeveralKeysUnderOneIdUsesTheFirstAndWarns) {
    const KeySpec twin{"rsa:2048", kRsaKey.id, "twin", TXVKRYKeyAlgorithm::RSA, 2048};
    CryptoToken token({kRsaKey, twin});
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();

    const txvtest::TraceCapture trace;
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        factory->make_SHA256WithRSA_SignatureAlgorithm(token.key("rsa").privateKey));
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(trace.lines("./pkcs11/src/pkcs11krysignaturealgorithm"),
              std::vector<std::string>{"Warning: multiple (2) keys match !"});

    const TXVBuffer data = bufferOf("twins");
    const TXVBuffer signature = signer->signData(data.get());
    EXPECT_TRUE(opensslVerifies(token.dir(), token.key("rsa"), "sha256", data, signature) ||
                opensslVerifies(token.dir(), token.key("twin"), "sha256", data, signature));
}

// Whatever the trace is set to, it shows lengths and names, never the bytes.
TEST(SignatureTrace, ShowsNoDataDigestOrSignature) {
    CryptoToken token({kRsaKey, kEcKey}, Route::Scripted);
    const CK_MECHANISM_TYPE raw[] = {CKM_RSA_PKCS, CKM_ECDSA};
    scripted_set_mechanisms(raw, 2);  // so that digests are made here too
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const TXVBuffer data = bufferOf("TopSecretPayload-7f3a");

    std::vector<std::string> secrets{txvtest::lowered("TopSecretPayload-7f3a"), hexOf(data)};
    const txvtest::TraceCapture trace;
    for (const std::string label : {"rsa", "ec"}) {
        Maker maker = label == "rsa" ? &TXVKRYAlgorithmFactory::make_SHA256WithRSA_SignatureAlgorithm
                                     : &TXVKRYAlgorithmFactory::make_ECDSAWithSHA256_SignatureAlgorithm;
        const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
            ((*factory).*maker)(token.key(label).privateKey));
        ASSERT_NE(signer, nullptr);
        secrets.push_back(hexOf(signer->signData(data.get())));
        secrets.push_back(hexOf(inputOf(callsOf(SCRIPTED_C_Sign).back())));  // digest or DigestInfo
        signer->signDataInit();
        signer->signDataUpdate(data.get());
        secrets.push_back(hexOf(signer->signDataFinal()));
    }
    secrets.push_back(hexOf(opensslDigest(token.dir(), "sha256", data)));

    const std::vector<txvtest::TraceRecord> records = trace.records();
    ASSERT_FALSE(records.empty());
    for (const txvtest::TraceRecord& r : records) {
        const std::string text = txvtest::lowered(r.text);
        for (const std::string& secret : secrets) {
            // Both ends, to catch a dump that wraps or cuts.
            EXPECT_EQ(text.find(secret.substr(0, 16)), std::string::npos) << "record: " << r.text;
            EXPECT_EQ(text.find(secret.substr(secret.size() - 16)), std::string::npos)
                << "record: " << r.text;
        }
    }
}

}  // namespace
