// How the signature class chooses its mechanism when the token describes itself otherwise than
// SoftHSM does (through the scripted module in front of SoftHSM), and what it does with a token's
// ECDSA answer.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "cryptotest.h"
#include "pkcs11krysignaturealgorithm.h"
#include "support/toolkit.h"
#include "txvasnutility.h"

using namespace cryptotest;

namespace {

const char* const kSha256DigestInfoPrefix = "3031300d060960864801650304020105000420";

CK_MECHANISM_INFO verifyOnly() { return CK_MECHANISM_INFO{512, 16384, CKF_VERIFY}; }

struct FallbackCase {
    const char* name;
    void (*describeToken)();
    CK_MECHANISM_TYPE expectedInit;
    bool digestInfoSent;  // else the data itself
};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

const FallbackCase kFallbacks[] = {
    // Listed without CKF_SIGN, and CKM_RSA_PKCS is there: hash here and sign the DigestInfo.
    {"CombinedWithoutSignFlag",
     [] {
         const CK_MECHANISM_INFO info = verifyOnly();
         scripted_set_mechanism_info(CKM_SHA256_RSA_PKCS, &info);
     },
     CKM_RSA_PKCS, true},
    // Not listed at all: the same.
    {"CombinedMissing",
     [] {
         const CK_MECHANISM_TYPE list[] = {CKM_RSA_PKCS};
         scripted_set_mechanisms(list, 1);
     },
     CKM_RSA_PKCS, true},
    // Listed without CKF_SIGN and no CKM_RSA_PKCS: the combined mechanism anyway, and the token's
    // answer decides (SoftHSM behind signs with it).
    {"CombinedWithoutSignFlagAndNoRaw",
     [] {
         const CK_MECHANISM_TYPE list[] = {CKM_SHA256_RSA_PKCS};
         scripted_set_mechanisms(list, 1);
         const CK_MECHANISM_INFO info = verifyOnly();
         scripted_set_mechanism_info(CKM_SHA256_RSA_PKCS, &info);
     },
     CKM_SHA256_RSA_PKCS, false},
};

class Fallback : public ::testing::TestWithParam<FallbackCase> {};

TEST_P(Fallback, ChoosesTheMechanismAndOpenSslVerifies) {
    const FallbackCase& c = GetParam();
    CryptoToken token({kRsaKey}, Route::Scripted);
    c.describeToken();
    const TokenKey& key = token.key("rsa");
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        token.factory()->make_SHA256WithRSA_SignatureAlgorithm(key.privateKey));
    ASSERT_NE(signer, nullptr);

    const TXVBuffer data = bufferOf("falls back, or not");
    const TXVBuffer signature = signer->signData(data.get());
    EXPECT_EQ(callsOf(SCRIPTED_C_SignInit).back().mechanism, c.expectedInit);
    const std::string sent = hexOf(inputOf(callsOf(SCRIPTED_C_Sign).back()));
    if (c.digestInfoSent) {
        EXPECT_EQ(sent, kSha256DigestInfoPrefix + hexOf(opensslDigest(token.dir(), "sha256", data)));
        EXPECT_EQ(sent.size(), 2u * 51);
    } else {
        EXPECT_EQ(sent, hexOf(data));
    }
    EXPECT_TRUE(opensslVerifies(token.dir(), key, "sha256", data, signature));
}

INSTANTIATE_TEST_SUITE_P(Sha256WithRsa, Fallback, ::testing::ValuesIn(kFallbacks), CaseName());

const char* const kPssSha256Params =
    "3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d0609608648016503040201"
    "0500a203020120";

// There is no local road for RSASSA-PSS: a token that does not sign with the combined mechanism
// but lists CKM_RSA_PKCS_PSS leaves the signature to software.
TEST(RsaSsaPssFallback, IsRefusedAndTheFactoryAnswersNull) {
    CryptoToken token({kRsaKey}, Route::Scripted);
    const CK_MECHANISM_INFO info = verifyOnly();
    scripted_set_mechanism_info(CKM_SHA256_RSA_PKCS_PSS, &info);
    TXVASNRSASSAPSSParams params;
    TXVASNUtility::setDEREncoding(params, fromHex(kPssSha256Params));
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();

    const txvtest::TraceCapture trace;
    EXPECT_EQ(factory->make_RSASSAPSS_SignatureAlgorithm(token.key("rsa").privateKey, params), nullptr);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_SignInit), 0u);
    bool traced = false;
    for (const txvtest::TraceRecord& r : trace.records()) {
        traced |= r.file == "./pkcs11/src/pkcs11kryalgorithmfactory" &&
                  r.text.rfind("error 577908: Cant offload PSS.", 0) == 0;
    }
    EXPECT_TRUE(traced);
}

// A token's answer to C_Sign or C_SignFinal, set by the test.
TXVBuffer g_answer;

CK_RV answerWith(CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    const CK_ULONG length = g_answer.getLength();
    if (out != nullptr && *outLength < length) {
        *outLength = length;
        return CKR_BUFFER_TOO_SMALL;
    }
    if (out != nullptr) std::memcpy(out, g_answer.getValue(), length);
    *outLength = length;
    return CKR_OK;
}

CK_RV fakeSign(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return answerWith(out, outLength);
}
CK_RV fakeSignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; }
CK_RV fakeSignUpdate(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG) { return CKR_OK; }
CK_RV fakeSignFinal(CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    return answerWith(out, outLength);
}

// r starts with bytes that read as a whole ECDSA-Sig-Value (r = 1, s = 1); s has its high bit set.
const std::string kR =
    "3006020101020101"
    "00112233445566778899aabbccddeeff0011223344556677";
const std::string kS = "f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f00";
const std::string kDerOfRS =
    "3045"
    "0220" +
    kR + "022100" + kS;

struct EcdsaAnswerCase {
    const char* name;
    std::string answer;
    bool inParts;  // the combined mechanism, C_SignUpdate and C_SignFinal
};
void PrintTo(const EcdsaAnswerCase& c, std::ostream* os) { *os << c.name; }

const EcdsaAnswerCase kAnswers[] = {
    {"RawThatStartsLikeDerIsConverted", kR + kS, false},
    {"DerIsPassedThrough", kDerOfRS, false},
    {"RawFromSignFinalIsConverted", kR + kS, true},
};

class EcdsaAnswer : public ::testing::TestWithParam<EcdsaAnswerCase> {};

TEST_P(EcdsaAnswer, LeavesAsOneDerSignature) {
    const EcdsaAnswerCase& c = GetParam();
    CryptoToken token({kEcKey}, Route::Scripted);
    g_answer = fromHex(c.answer);
    if (c.inParts) {
        // A token that hashes and signs in one mechanism, and answers r || s.
        const CK_MECHANISM_TYPE list[] = {CKM_ECDSA, CKM_ECDSA_SHA256};
        scripted_set_mechanisms(list, 2);
        const CK_MECHANISM_INFO info{256, 521, CKF_SIGN};
        scripted_set_mechanism_info(CKM_ECDSA_SHA256, &info);
        scripted::replace(SCRIPTED_C_SignInit, &fakeSignInit);
        scripted::replace(SCRIPTED_C_SignUpdate, &fakeSignUpdate);
        scripted::replace(SCRIPTED_C_SignFinal, &fakeSignFinal);
    } else {
        scripted::replace(SCRIPTED_C_Sign, &fakeSign);
    }
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        token.factory()->make_ECDSAWithSHA256_SignatureAlgorithm(token.key("ec").privateKey));
    ASSERT_NE(signer, nullptr);

    const TXVBuffer data = bufferOf("ecdsa");
    TXVBuffer signature;
    if (c.inParts) {
        signer->signDataUpdate(data.get());
        signature = signer->signDataFinal();
        EXPECT_EQ(callsOf(SCRIPTED_C_SignInit).back().mechanism, CKM_ECDSA_SHA256);
    } else {
        signature = signer->signData(data.get());
    }
    EXPECT_EQ(hexOf(signature), kDerOfRS);
    const std::string parsed = opensslAsn1Parse(token.dir(), signature);
    EXPECT_NE(parsed.find("SEQUENCE"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("INTEGER           :3006020101020101"), std::string::npos) << parsed;
    EXPECT_NE(parsed.find("INTEGER           :F1E2D3C4"), std::string::npos) << parsed;
}

INSTANTIATE_TEST_SUITE_P(Token, EcdsaAnswer, ::testing::ValuesIn(kAnswers), CaseName());

}  // namespace
