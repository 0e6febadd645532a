// Every signature maker that answers, on SoftHSM: one-shot and in parts, with the token's combined
// mechanism where it has one and with local hashing where it has not (or where it is withheld), and
// OpenSSL verifies each signature with the public key that pkcs11-tool read out.
#include <memory>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "cryptotest.h"
#include "pkcs11krysignaturealgorithm.h"
#include "txvasnutility.h"

using namespace cryptotest;

namespace {

using Maker = TXVKRYSignatureAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&) const;

// One row serves three suites. check() reads onSoftHsm and digestInfoPrefix, while CombinedOffered
// reads combined, so a row must be right for a token that lacks the combined mechanism as well as
// for one that has it.
struct MakerCase {
    const char* name;
    // A pointer to a const member function of the factory, called as (factory.*maker)(key). The
    // raw pointer it returns belongs to the caller, and the tests put it straight into a
    // unique_ptr.
    Maker maker;
    // Compared by address with &kRsaKey to tell RSA rows from EC rows, so an RSA row must point at
    // kRsaKey itself and not at an equal copy.
    const KeySpec* key;
    const char* digest;            // OpenSSL's name of the digest
    CK_MECHANISM_TYPE combined;    // the mechanism that hashes and signs, asked for first
    CK_MECHANISM_TYPE onSoftHsm;   // C_SignInit's mechanism with SoftHSM's own list
    // Null in the ECDSA rows. check() makes a std::string of it only when CKM_RSA_PKCS is
    // expected, and a null pointer there would be undefined behaviour, so each RSA row needs a
    // prefix.
    const char* digestInfoPrefix;  // RFC 8017's DER prefix of the DigestInfo (RSA)
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const MakerCase& c, std::ostream* os) { *os << c.name; }

using F = TXVKRYAlgorithmFactory;
// The order matters: kWithCombined copies rows 0 to 5 by index, and these are the rows where
// combined and onSoftHsm are equal. A row inserted among them or before them shifts that
// selection, so new rows belong after the sixth.
const MakerCase kMakers[] = {
    {"MD5WithRSA", &F::make_MD5WithRSA_SignatureAlgorithm, &kRsaKey, "md5", CKM_MD5_RSA_PKCS,
     CKM_MD5_RSA_PKCS, "3020300c06082a864886f70d020505000410"},
    {"SHA1WithRSA", &F::make_SHA1WithRSA_SignatureAlgorithm, &kRsaKey, "sha1", CKM_SHA1_RSA_PKCS,
     CKM_SHA1_RSA_PKCS, "3021300906052b0e03021a05000414"},
    {"SHA256WithRSA", &F::make_SHA256WithRSA_SignatureAlgorithm, &kRsaKey, "sha256", CKM_SHA256_RSA_PKCS,
     CKM_SHA256_RSA_PKCS, "3031300d060960864801650304020105000420"},
    {"SHA384WithRSA", &F::make_SHA384WithRSA_SignatureAlgorithm, &kRsaKey, "sha384", CKM_SHA384_RSA_PKCS,
     CKM_SHA384_RSA_PKCS, "3041300d060960864801650304020205000430"},
    {"SHA512WithRSA", &F::make_SHA512WithRSA_SignatureAlgorithm, &kRsaKey, "sha512", CKM_SHA512_RSA_PKCS,
     CKM_SHA512_RSA_PKCS, "3051300d060960864801650304020305000440"},
    {"SHA224WithRSA", &F::make_SHA224WithRSA_SignatureAlgorithm, &kRsaKey, "sha224", CKM_SHA224_RSA_PKCS,
     CKM_SHA224_RSA_PKCS, "302d300d06096086480165030402040500041c"},
    // SoftHSM has no SHA-3: these hash locally everywhere.
    {"SHA3_224WithRSA", &F::make_SHA3_224WithRSA_SignatureAlgorithm, &kRsaKey, "sha3-224",
     CKM_SHA3_224_RSA_PKCS, CKM_RSA_PKCS, "302d300d06096086480165030402070500041c"},
    {"SHA3_256WithRSA", &F::make_SHA3_256WithRSA_SignatureAlgorithm, &kRsaKey, "sha3-256",
     CKM_SHA3_256_RSA_PKCS, CKM_RSA_PKCS, "3031300d060960864801650304020805000420"},
    {"SHA3_384WithRSA", &F::make_SHA3_384WithRSA_SignatureAlgorithm, &kRsaKey, "sha3-384",
     CKM_SHA3_384_RSA_PKCS, CKM_RSA_PKCS, "3041300d060960864801650304020905000430"},
    {"SHA3_512WithRSA", &F::make_SHA3_512WithRSA_SignatureAlgorithm, &kRsaKey, "sha3-512",
     CKM_SHA3_512_RSA_PKCS, CKM_RSA_PKCS, "3051300d060960864801650304020a05000440"},
    // SoftHSM signs ECDSA only with CKM_ECDSA.
    {"ECDSAWithSHA1", &F::make_ECDSAWithSHA1_SignatureAlgorithm, &kEcKey, "sha1", CKM_ECDSA_SHA1, CKM_ECDSA,
     nullptr},
    {"ECDSAWithSHA256", &F::make_ECDSAWithSHA256_SignatureAlgorithm, &kEcKey, "sha256", CKM_ECDSA_SHA256,
     CKM_ECDSA, nullptr},
    {"ECDSAWithSHA384", &F::make_ECDSAWithSHA384_SignatureAlgorithm, &kEcKey, "sha384", CKM_ECDSA_SHA384,
     CKM_ECDSA, nullptr},
    {"ECDSAWithSHA512", &F::make_ECDSAWithSHA512_SignatureAlgorithm, &kEcKey, "sha512", CKM_ECDSA_SHA512,
     CKM_ECDSA, nullptr},
    {"ECDSAWithSHA224", &F::make_ECDSAWithSHA224_SignatureAlgorithm, &kEcKey, "sha224", CKM_ECDSA_SHA224,
     CKM_ECDSA, nullptr},
    {"ECDSAWithSHA3_224", &F::make_ECDSAWithSHA3_224_SignatureAlgorithm, &kEcKey, "sha3-224",
     CKM_ECDSA_SHA3_224, CKM_ECDSA, nullptr},
    {"ECDSAWithSHA3_256", &F::make_ECDSAWithSHA3_256_SignatureAlgorithm, &kEcKey, "sha3-256",
     CKM_ECDSA_SHA3_256, CKM_ECDSA, nullptr},
    {"ECDSAWithSHA3_384", &F::make_ECDSAWithSHA3_384_SignatureAlgorithm, &kEcKey, "sha3-384",
     CKM_ECDSA_SHA3_384, CKM_ECDSA, nullptr},
    {"ECDSAWithSHA3_512", &F::make_ECDSAWithSHA3_512_SignatureAlgorithm, &kEcKey, "sha3-512",
     CKM_ECDSA_SHA3_512, CKM_ECDSA, nullptr},
};

// The RSA makers whose combined mechanism SoftHSM has: signed once more with it withheld.
const MakerCase kWithCombined[] = {kMakers[0], kMakers[1], kMakers[2], kMakers[3], kMakers[4], kMakers[5]};

// TokenOwn leaves the mechanism list as the module reports it; RawOnly cuts it to CKM_RSA_PKCS and
// CKM_ECDSA, which forces the hashing into the library.
enum class Mechanisms { TokenOwn, RawOnly };

// Holds the body that two parameterised fixtures share. They add WithParamInterface to it rather
// than TestWithParam, which would bring in a second ::testing::Test base.
class SignatureMaker : public ::testing::Test {
protected:
    // Takes one signer through a one-shot, a signature in parts and another one-shot, so that each
    // step starts from the state the previous one left. A failed ASSERT returns only from this
    // method, not from the calling test, so callers should do nothing after it.
    void check(const MakerCase& c, Mechanisms mechanisms) {
        CryptoToken token({*c.key}, Route::Scripted);
        CK_MECHANISM_TYPE expected = c.onSoftHsm;
        if (mechanisms == Mechanisms::RawOnly) {
            const CK_MECHANISM_TYPE raw[] = {CKM_RSA_PKCS, CKM_ECDSA};
            // Must come before the signer is made, because the constructor already chooses the
            // mechanism and calls C_SignInit.
            scripted_set_mechanisms(raw, 2);
            // Both raw mechanisms are on offer, so the key type alone decides which one is
            // expected.
            expected = c.key == &kRsaKey ? CKM_RSA_PKCS : CKM_ECDSA;
        }
        const TokenKey& key = token.key(c.key->label);
        const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
        const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(((*factory).*c.maker)(key.privateKey));
        ASSERT_NE(signer, nullptr);
        EXPECT_TRUE(signer->isKindOf(PKCS11KRYSignatureAlgorithm::getClassName()));

        const TXVBuffer data = bufferOf("the data that the host signs, as bytes \x01\x02\xff");
        // Uses the operation that the constructor prepared; no signDataInit is needed before the
        // first signature.
        const TXVBuffer oneShot = signer->signData(data.get());
        EXPECT_TRUE(opensslVerifies(token.dir(), key, c.digest, data, oneShot)) << "one-shot";

        // The token signs exactly the data (combined), or the digest made here, bare for ECDSA and
        // in a DigestInfo for RSA.
        const std::vector<ScriptedCall> inits = callsOf(SCRIPTED_C_SignInit);
        // Guards the back() below, which is undefined on an empty vector.
        ASSERT_FALSE(inits.empty());
        EXPECT_EQ(inits.back().mechanism, expected);
        // Taken before the later signatures, since back() is the latest C_Sign call and would then
        // show another one.
        const TXVBuffer sent = inputOf(callsOf(SCRIPTED_C_Sign).back());
        const TXVBuffer digest = opensslDigest(token.dir(), c.digest, data);
        if (expected == CKM_RSA_PKCS) {
            // For SHA-256 the prefix of 19 bytes and the digest of 32 make 51 bytes, or 102
            // hexadecimal characters.
            EXPECT_EQ(hexOf(sent), std::string(c.digestInfoPrefix) + hexOf(digest));
        } else if (expected == CKM_ECDSA) {
            EXPECT_EQ(hexOf(sent), hexOf(digest));
        } else {
            EXPECT_EQ(hexOf(sent), hexOf(data));
        }

        // The one-shot has used up the prepared operation, so the signature in parts opens its
        // own.
        signer->signDataInit();
        // The cut at offset 10 makes two updates, so with local hashing the result verifies only
        // if the hash carries over from one call to the next.
        signer->signDataUpdate(data.get().sub(0, 10));
        signer->signDataUpdate(data.get().sub(10, data.getLength()));
        const TXVBuffer inParts = signer->signDataFinal();
        EXPECT_TRUE(opensslVerifies(token.dir(), key, c.digest, data, inParts)) << "in parts";

        // A later one-shot prepares the operation again.
        const std::size_t initsBefore = callsOf(SCRIPTED_C_SignInit).size();
        const TXVBuffer again = signer->signData(data.get());
        // Counted relative to the calls before, because the constructor and signDataInit made
        // initialisations too. No new one would mean signing on a finished operation, and two
        // would mean needless work on the token.
        EXPECT_EQ(callsOf(SCRIPTED_C_SignInit).size(), initsBefore + 1);
        EXPECT_TRUE(opensslVerifies(token.dir(), key, c.digest, data, again)) << "second one-shot";
    }
};

// A type apart from CombinedWithheld because GoogleTest ties a parameter list to a fixture: this
// one runs over kMakers, the other over kWithCombined.
class EverySignatureMaker : public SignatureMaker, public ::testing::WithParamInterface<MakerCase> {};
class CombinedWithheld : public SignatureMaker, public ::testing::WithParamInterface<MakerCase> {};

TEST_P(EverySignatureMaker, SignsInOneShotAndInPartsAndOpenSslVerifies) {
    check(GetParam(), Mechanisms::TokenOwn);
}

// With SHA256WithRSA, for example, the expected mechanism moves from CKM_SHA256_RSA_PKCS over the
// data to CKM_RSA_PKCS over the DigestInfo, and the signature must verify just the same.
TEST_P(CombinedWithheld, HashesLocallyAndOpenSslVerifies) { check(GetParam(), Mechanisms::RawOnly); }

// Answers in place of the module, so mechanisms that SoftHSM lacks are accepted too. No operation
// is opened behind it, which is why the test using it inspects the initialisation and never signs.
CK_RV CK_SPEC acceptSignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; }

// A token that signs with every combined mechanism, SHA-3 and hashing ECDSA included: each kind
// asks for its own first and is given it.
class CombinedOffered : public ::testing::TestWithParam<MakerCase> {};

TEST_P(CombinedOffered, IsTheMechanismOfTheInitialisation) {
    const MakerCase& c = GetParam();
    CryptoToken token({*c.key}, Route::Scripted);
    // The raw mechanism is listed as well, so taking the combined one is a preference and not the
    // only choice left.
    const CK_MECHANISM_TYPE offered[] = {c.combined, c.key == &kRsaKey ? CKM_RSA_PKCS : CKM_ECDSA};
    scripted_set_mechanisms(offered, 2);
    // CKF_SIGN is what counts: without it, and with CKM_RSA_PKCS listed, an RSA signer would hash
    // locally. One key size range serves the RSA and the EC rows.
    const CK_MECHANISM_INFO signs{256, 4096, CKF_SIGN};
    scripted_set_mechanism_info(c.combined, &signs);
    // Has to be in place before the maker runs, since the constructor calls C_SignInit.
    scripted::replace(SCRIPTED_C_SignInit, &acceptSignInit);

    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        (*token.factory().*c.maker)(token.key(c.key->label).privateKey));
    ASSERT_NE(signer, nullptr);
    const std::vector<ScriptedCall> inits = callsOf(SCRIPTED_C_SignInit);
    // Exactly one call shows that the combined mechanism was taken at once, with no attempt at
    // another before it.
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits.front().mechanism, c.combined);
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, EverySignatureMaker, ::testing::ValuesIn(kMakers), CaseName());
INSTANTIATE_TEST_SUITE_P(Scripted, CombinedOffered, ::testing::ValuesIn(kMakers), CaseName());
// The other rows already expect a raw mechanism on SoftHSM, so withholding the combined one would
// only repeat their first run.
INSTANTIATE_TEST_SUITE_P(OnSoftHsm, CombinedWithheld, ::testing::ValuesIn(kWithCombined), CaseName());

// RSASSA-PSS parameters, the mechanism that hashes and signs with them, and OpenSSL's options.
struct PssCase {
    const char* name;
    const char* paramsDer;  // hexadecimal
    CK_MECHANISM_TYPE mechanism;
    const char* digest;
    // Must state the same digest, MGF1 digest and salt length as paramsDer, or OpenSSL rejects a
    // correct signature; Sha256Salt32 goes with rsa_pss_saltlen:32.
    std::vector<std::string> sigopts;
};
void PrintTo(const PssCase& c, std::ostream* os) { *os << c.name; }

const PssCase kPssCases[] = {
    {"Sha256Salt32",
     "3034a00f300d06096086480165030402010500a11c301a06092a864886f70d010108300d0609608648016503040201"
     "0500a203020120",
     CKM_SHA256_RSA_PKCS_PSS,
     "sha256",
     {"rsa_padding_mode:pss", "rsa_pss_saltlen:32", "rsa_mgf1_md:sha256"}},
    {"Sha1Salt20",
     "302ca00b300906052b0e03021a0500a118301606092a864886f70d010108300906052b0e03021a0500a203020114",
     CKM_SHA1_RSA_PKCS_PSS,
     "sha1",
     {"rsa_padding_mode:pss", "rsa_pss_saltlen:20", "rsa_mgf1_md:sha1"}},
};

class RsaSsaPss : public ::testing::TestWithParam<PssCase> {};

TEST_P(RsaSsaPss, SignsWithTheTokensPssMechanismAndOpenSslVerifies) {
    const PssCase& c = GetParam();
    CryptoToken token({kRsaKey}, Route::Scripted);
    const TokenKey& key = token.key("rsa");
    TXVASNRSASSAPSSParams params;
    TXVASNUtility::setDEREncoding(params, fromHex(c.paramsDer));
    // The factory is a temporary that is destroyed at the end of this statement, so the signer has
    // to work without it from here on.
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        token.factory()->make_RSASSAPSS_SignatureAlgorithm(key.privateKey, params));
    ASSERT_NE(signer, nullptr);

    // Read before any signing, so this is the initialisation made by the constructor.
    const ScriptedCall init = callsOf(SCRIPTED_C_SignInit).back();
    EXPECT_EQ(init.mechanism, c.mechanism);
    // The token must receive the PKCS#11 structure and not the DER form. Its size varies with the
    // platform, hence sizeof.
    EXPECT_EQ(init.mechanismParameter.length, sizeof(CK_RSA_PKCS_PSS_PARAMS));

    const TXVBuffer data = bufferOf("RSASSA-PSS on the token");
    // PSS salts each signature at random, so there is no fixed value to compare with and only
    // verification can judge it.
    EXPECT_TRUE(opensslVerifies(token.dir(), key, c.digest, data, signer->signData(data.get()), c.sigopts));
    signer->signDataInit();
    signer->signDataUpdate(data.get().sub(0, 5));
    signer->signDataUpdate(data.get().sub(5, data.getLength()));
    EXPECT_TRUE(opensslVerifies(token.dir(), key, c.digest, data, signer->signDataFinal(), c.sigopts));
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, RsaSsaPss, ::testing::ValuesIn(kPssCases), CaseName());

// Kind 2, for the RSA encryption class: PKCS#1 v1.5 over exactly the given bytes.
TEST(RawRsaSignature, SignsExactlyTheGivenBytes) {
    CryptoToken token({kRsaKey}, Route::Scripted);
    const TokenKey& key = token.key("rsa");
    // Built directly and not through a factory maker, to reach the kind that neither hashes nor
    // adds a DigestInfo. It is declared after the token and is therefore destroyed before it.
    PKCS11KRYSignatureAlgorithm signer(p11kry::SignatureKind::RsaPkcs1, token.slotManager(), key.privateKey,
                                       nullptr);
    // No digest in kMakers is 36 bytes long (they run from 16 to 64), so the input cannot pass for
    // one of them.
    const TXVBuffer bytes = bufferOf("0123456789abcdef0123456789abcdef0123");  // 36 bytes
    const TXVBuffer signature = signer.signData(bytes.get());

    EXPECT_EQ(callsOf(SCRIPTED_C_SignInit).back().mechanism, CKM_RSA_PKCS);
    EXPECT_EQ(hexOf(inputOf(callsOf(SCRIPTED_C_Sign).back())), hexOf(bytes));
    // With -verifyrecover OpenSSL strips the padding and returns the signed content itself, so an
    // added DigestInfo or a hash would show up as a difference from the text.
    EXPECT_EQ(txvtest::openssl({"pkeyutl", "-verifyrecover", "-pubin", "-inkey", key.publicKeyPem.string(),
                                "-in", writeFile(token.dir() / "raw.sig", signature)}),
              "0123456789abcdef0123456789abcdef0123");
}

}  // namespace
