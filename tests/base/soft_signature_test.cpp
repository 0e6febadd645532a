// Signatures of the software provider: what it signs, openssl verifies, and what openssl signs,
// it verifies. ECDSA and DSA signatures travel as DER (r, s) both ways.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "asnrecords.h"
#include "soft_fixture.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkrysoftwarefactory.h"

namespace {

using namespace softtest;
using F = TXVKRYAlgorithmFactory;

// One row drives both directions of one scheme. The two pointers name members of the base factory
// class and are applied to the software provider with .*, so a row works for a factory derived
// from that base.
struct Scheme {
    const char* name;
    KeyKind key;
    const char* dgst;  // openssl's digest option
    TXVKRYSignatureAlgorithm* (F::*sign)(const TXVKRYKey&) const;
    TXVKRYVerificationAlgorithm* (F::*verify)(const TXVKRYKey&) const;
};

// The name is pasted into both method names and also becomes the trace text, so the signer and
// verifier of a row cannot drift apart. MD5WithRSA, for instance, yields "MD5WithRSA",
// make_MD5WithRSA_SignatureAlgorithm and make_MD5WithRSA_VerificationAlgorithm.
#define TXV_SCHEME(name, key, dgst) \
    Scheme { #name, key, dgst, &F::make_##name##_SignatureAlgorithm, &F::make_##name##_VerificationAlgorithm }

// Two tests walk this table, so a new row is checked for signing and for verifying at once. In the
// ECDSA rows the digest is never longer than the curve's order: SHA-384 goes with P-384, and
// SHA-512 with P-521 (512 bits against 521).
const Scheme kSchemes[] = {
    TXV_SCHEME(MD5WithRSA, KeyKind::Rsa1024, "-md5"),
    TXV_SCHEME(SHA1WithRSA, KeyKind::Rsa1024, "-sha1"),
    TXV_SCHEME(SHA224WithRSA, KeyKind::Rsa1024, "-sha224"),
    TXV_SCHEME(SHA256WithRSA, KeyKind::Rsa1024, "-sha256"),
    TXV_SCHEME(SHA384WithRSA, KeyKind::Rsa1024, "-sha384"),
    TXV_SCHEME(SHA512WithRSA, KeyKind::Rsa1024, "-sha512"),
    TXV_SCHEME(SHA3_224WithRSA, KeyKind::Rsa1024, "-sha3-224"),
    TXV_SCHEME(SHA3_256WithRSA, KeyKind::Rsa1024, "-sha3-256"),
    TXV_SCHEME(SHA3_384WithRSA, KeyKind::Rsa1024, "-sha3-384"),
    TXV_SCHEME(SHA3_512WithRSA, KeyKind::Rsa1024, "-sha3-512"),
    TXV_SCHEME(SHA1WithDSA, KeyKind::Dsa1024, "-sha1"),
    TXV_SCHEME(SHA224WithDSA, KeyKind::Dsa1024, "-sha224"),
    TXV_SCHEME(SHA256WithDSA, KeyKind::Dsa1024, "-sha256"),
    TXV_SCHEME(SHA384WithDSA, KeyKind::Dsa1024, "-sha384"),
    TXV_SCHEME(SHA512WithDSA, KeyKind::Dsa1024, "-sha512"),
    TXV_SCHEME(SHA3_224WithDSA, KeyKind::Dsa1024, "-sha3-224"),
    TXV_SCHEME(SHA3_256WithDSA, KeyKind::Dsa1024, "-sha3-256"),
    TXV_SCHEME(SHA3_384WithDSA, KeyKind::Dsa1024, "-sha3-384"),
    TXV_SCHEME(SHA3_512WithDSA, KeyKind::Dsa1024, "-sha3-512"),
    TXV_SCHEME(ECDSAWithSHA1, KeyKind::EcP256, "-sha1"),
    TXV_SCHEME(ECDSAWithSHA224, KeyKind::EcP256, "-sha224"),
    TXV_SCHEME(ECDSAWithSHA256, KeyKind::EcP256, "-sha256"),
    TXV_SCHEME(ECDSAWithSHA384, KeyKind::EcP384, "-sha384"),
    TXV_SCHEME(ECDSAWithSHA512, KeyKind::EcP521, "-sha512"),
    TXV_SCHEME(ECDSAWithSHA3_224, KeyKind::EcP256, "-sha3-224"),
    TXV_SCHEME(ECDSAWithSHA3_256, KeyKind::EcP256, "-sha3-256"),
    TXV_SCHEME(ECDSAWithSHA3_384, KeyKind::EcP384, "-sha3-384"),
    TXV_SCHEME(ECDSAWithSHA3_512, KeyKind::EcP521, "-sha3-512"),
};

#undef TXV_SCHEME

// GoogleTest builds a new fixture for each test, so keys and files are not shared between tests.
// Members are built in the order declared, before the constructor body runs, which is why the body
// can already use dir_ and data_.
class SoftSignature : public ::testing::Test {
protected:
    // Without openssl this throws, and the test fails instead of passing unjudged. The data is
    // written to disk once, so that openssl reads the same bytes that the provider gets from
    // memory.
    SoftSignature() {
        txvtest::requireTool("openssl");
        writeFile(dataFile(), data_);
    }

    // One key of each kind per test, made on first use.
    const KeyFiles& key(KeyKind kind) {
        // The map size gives each key its file name: the first kind asked for becomes key0, the
        // next key1. The names stay distinct because entries are never removed.
        auto found = keys_.find(kind);
        if (found == keys_.end())
            found = keys_.emplace(kind, generateKey(dir_.path(), kind, "key" + std::to_string(keys_.size())))
                        .first;
        // The reference stays valid while further keys are added, since std::map does not move its
        // elements. Tests rely on this when they hold an RSA and an EC key and then ask for a
        // third.
        return found->second;
    }
    fs::path dataFile() const { return dir_.path() / "data"; }
    // All files of a test share one directory, so a name passed here must differ from "data" and
    // from the key names made above.
    fs::path file(const std::string& name) const { return dir_.path() / name; }

    // Long enough to span many hash blocks. The split at 1000 used below falls inside a block:
    // 1000 = 15 * 64 + 40 and 7 * 128 + 104, so an update has to carry a partial block over to the
    // next call.
    const std::string data_ = sampleData(3000);
    // Built with default settings, which have to admit MD5 and 1024-bit RSA keys, because the
    // scheme table uses both.
    const TXVKRYSoftwareAlgorithmFactory provider_;
    txvtest::TempDir dir_;
    // Destroyed before dir_, as members go in reverse order, so the key records never outlive the
    // directory their paths point into.
    std::map<KeyKind, KeyFiles> keys_;
};

// openssl dgst -verify answers "Verified OK" with status 0, and status 1 for a bad signature.
bool opensslVerifies(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"openssl", "dgst"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const txvtest::ToolResult result = txvtest::runTool(argv);
    // Both signs are required. A wrong option or an unreadable file gives false as well, so a
    // false result alone does not prove that the signature was bad; the tests here only expect
    // true from it.
    return result.exitCode == 0 && result.out.find("Verified OK") != std::string::npos;
}

// Each signer signs twice, first in parts and then in one call, and openssl judges both results
// against the same data file.
TEST_F(SoftSignature, OpenSslVerifiesWhatWeSign) {
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.name);
        const KeyFiles& k = key(s.key);
        // The factory hands over a raw pointer that the caller must delete, hence the unique_ptr.
        // A null answer ends the whole test at the ASSERT below, and the remaining schemes are not
        // tried.
        std::unique_ptr<TXVKRYSignatureAlgorithm> signer((provider_.*s.sign)(k.privateKey()));
        ASSERT_NE(signer, nullptr);
        signer->signDataInit();
        // The substring is a temporary that dies at the end of this statement, so the signer must
        // have taken in the bytes by the time the call returns.
        signer->signDataUpdate(view(data_.substr(0, 1000)));
        signer->signDataUpdate(view(data_.substr(1000)));
        // The file is written anew for every scheme. The second signature gets a name of its own,
        // so the two checks never read each other's file.
        writeFile(file("sig"), bytes(signer->signDataFinal()));
        EXPECT_TRUE(opensslVerifies({s.dgst, "-verify", k.publicPem.string(), "-signature",
                                     file("sig").string(), dataFile().string()}));
        // The object is ready for the next signature.
        writeFile(file("sig2"), bytes(signer->signData(view(data_))));
        EXPECT_TRUE(opensslVerifies({s.dgst, "-verify", k.publicPem.string(), "-signature",
                                     file("sig2").string(), dataFile().string()}));
    }
}

// One verifier object goes through a good signature, three bad inputs and a good one again, so a
// failure must leave nothing behind that spoils the next verification.
TEST_F(SoftSignature, WeVerifyWhatOpenSslSignsAndRefuseAnyChange) {
    for (const Scheme& s : kSchemes) {
        SCOPED_TRACE(s.name);
        const KeyFiles& k = key(s.key);
        // The raw signature bytes arrive through openssl's standard output and are held in a
        // string, which may contain zero bytes; its size, not a terminator, marks the end.
        const std::string signature =
            openssl({"dgst", s.dgst, "-sign", k.privatePem.string(), dataFile().string()});
        // Both a public key and the public half of a software private key verify.
        for (const TXVKRYKey& verifyingKey : {k.publicKey(), k.privateKey()}) {
            std::unique_ptr<TXVKRYVerificationAlgorithm> verifier((provider_.*s.verify)(verifyingKey));
            ASSERT_NE(verifier, nullptr);
            EXPECT_TRUE(verifier->verifyData(view(data_), view(signature)));
            std::string changedData = data_;
            // Flips a single bit and keeps the length, so only the digest can reveal the change.
            changedData[77] ^= 0x10;
            EXPECT_FALSE(verifier->verifyData(view(changedData), view(signature)));
            std::string changedSignature = signature;
            // The middle byte lies well inside the signature. In a 70-byte DER signature over
            // P-256 with two 32-byte numbers, index 35 is the last byte of r. The answer has to be
            // false, not an exception, even if the flip should hit the DER framing.
            changedSignature[changedSignature.size() / 2] ^= 0x01;
            EXPECT_FALSE(verifier->verifyData(view(data_), view(changedSignature)));
            // Nine bytes are too few for an RSA signature, and for DSA and ECDSA they cut the DER
            // sequence short of its stated length. This too must give false and not throw.
            EXPECT_FALSE(verifier->verifyData(view(data_), view(signature.substr(0, 9))));
            // In parts, after the failures above.
            verifier->verifyDataInit();
            // A first part of two bytes is smaller than any hash block, so it has to be buffered
            // until the rest arrives.
            verifier->verifyDataUpdate(view(data_.substr(0, 2)));
            verifier->verifyDataUpdate(view(data_.substr(2)));
            EXPECT_TRUE(verifier->verifyDataFinal(view(signature)));
        }
    }
}

// RSASSA-PSS parameters as a certificate carries them.
void setPssParams(TXVASNRSASSAPSSParams& params, const unsigned int* hashArcs, unsigned int hashCount,
                  long long saltLength) {
    // The set_value calls here answer 0 on success. ASSERT needs a function returning void and
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(params.hashAlgorithm.value.algorithm.set_value(hashArcs, hashCount), 0);
    ASSERT_EQ(params.maskGenAlgorithm.value.algorithm.set_value(TXVASNOID::VALUE_MGF1), 0);
    // MGF1 takes its hash as a complete algorithm identifier in its parameters field. That field
    // holds raw DER, so the inner identifier is encoded first and its bytes are then set as the
    // value.
    TXVASNAlgorithmID mgfHash;
    ASSERT_EQ(mgfHash.algorithm.set_value(hashArcs, hashCount), 0);
    const TXVBuffer mgfHashDer = TXVASNUtility::getDEREncoding(mgfHash);
    ASSERT_EQ(
        params.maskGenAlgorithm.value.parameters.set_value(mgfHashDer.getValue(), mgfHashDer.getLength()), 0);
    ASSERT_EQ(params.saltLength.value.set_value(saltLength), 0);
}

// The key limits which cases can be added: PSS needs digest length + salt length + 2 bytes to fit
// the 128 bytes of a 1024-bit modulus. SHA-256 with salt 32 takes 66, whereas SHA-512 with salt 64
// would take 130 and fail.
TEST_F(SoftSignature, PssWithTheGivenParametersBothWays) {
    const KeyFiles& k = key(KeyKind::Rsa1024);
    struct PssCase {
        const char* dgst;
        const char* mgf;
        const unsigned int* arcs;
        unsigned int count;
        long long salt;
    };
    // The count is the number of arcs in each digest's object identifier. The salts 32, 0 and 17
    // differ on purpose: only the first equals its digest length, so a provider that ignored the
    // given length would be caught.
    const PssCase cases[] = {
        {"-sha256", "sha256", TXVASNOID::VALUE_SHA256DigestAlgorithm, 9, 32},
        {"-sha384", "sha384", TXVASNOID::VALUE_SHA384DigestAlgorithm, 9, 0},
        {"-sha3-256", "sha3-256", TXVASNOID::VALUE_SHA3_256DigestAlgorithm, 9, 17},
    };
    for (const PssCase& c : cases) {
        SCOPED_TRACE(c.dgst);
        TXVASNRSASSAPSSParams params;
        setPssParams(params, c.arcs, c.count, c.salt);
        // Both directions use the same options, so openssl and the provider work from equal
        // parameters. The salt length is stated outright, which makes openssl check it instead of
        // accepting whatever it finds.
        const std::vector<std::string> options{"-sigopt", "rsa_padding_mode:pss",
                                               "-sigopt", "rsa_pss_saltlen:" + std::to_string(c.salt),
                                               "-sigopt", std::string("rsa_mgf1_md:") + c.mgf};

        std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
            provider_.make_RSASSAPSS_SignatureAlgorithm(k.privateKey(), params));
        ASSERT_NE(signer, nullptr);
        writeFile(file("sig"), bytes(signer->signData(view(data_))));
        std::vector<std::string> verify{c.dgst};
        verify.insert(verify.end(), options.begin(), options.end());
        verify.insert(verify.end(), {"-verify", k.publicPem.string(), "-signature", file("sig").string(),
                                     dataFile().string()});
        EXPECT_TRUE(opensslVerifies(verify));

        std::vector<std::string> signArgs{"dgst", c.dgst};
        signArgs.insert(signArgs.end(), options.begin(), options.end());
        signArgs.insert(signArgs.end(), {"-sign", k.privatePem.string(), dataFile().string()});
        const std::string theirs = openssl(signArgs);
        std::unique_ptr<TXVKRYVerificationAlgorithm> verifier(
            provider_.make_RSASSAPSS_VerificationAlgorithm(k.publicKey(), params));
        ASSERT_NE(verifier, nullptr);
        EXPECT_TRUE(verifier->verifyData(view(data_), view(theirs)));
        // A PKCS#1 v1.5 signature of the same key is no PSS signature.
        const std::string pkcs1 =
            openssl({"dgst", c.dgst, "-sign", k.privatePem.string(), dataFile().string()});
        // Made with the same key and digest and of the same length, so only the padding can cause
        // the refusal.
        EXPECT_FALSE(verifier->verifyData(view(data_), view(pkcs1)));
    }
}

TEST_F(SoftSignature, PssDefaultsAreSha1WithSalt20) {
    const KeyFiles& k = key(KeyKind::Rsa1024);
    // Nothing is set, so the provider has to read the default of each field. The openssl call
    // below spells the same values out instead of leaning on its own defaults.
    const TXVASNRSASSAPSSParams defaults;
    std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        provider_.make_RSASSAPSS_SignatureAlgorithm(k.privateKey(), defaults));
    ASSERT_NE(signer, nullptr);
    writeFile(file("sig"), bytes(signer->signData(view(data_))));
    EXPECT_TRUE(opensslVerifies({"-sha1", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:20",
                                 "-sigopt", "rsa_mgf1_md:sha1", "-verify", k.publicPem.string(), "-signature",
                                 file("sig").string(), dataFile().string()}));
}

// A key or setting that does not fit is answered with a null pointer, not an exception. Callers
// must therefore test the result before they use it.
TEST_F(SoftSignature, KeysAndSettingsThatDoNotFitAreAnsweredWithNull) {
    const KeyFiles& rsa = key(KeyKind::Rsa1024);
    const KeyFiles& ec = key(KeyKind::EcP256);
    using Settings = TXVKRYAttachInfo::SOFTWARE;
    // The limits 2048 and 384 are inclusive minimum sizes in bits: the 1024-bit RSA key and P-256
    // fall below them, while P-384 meets its limit exactly and is accepted further down.
    const TXVKRYSoftwareAlgorithmFactory strict(Settings(true, 2048, 0, 384, true, false, false));
    // Algorithm, key type and size would all suit the default provider, so only the token format
    // can be the reason for refusing this key.
    const TXVKRYKey tokenKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
                             TXVBuffer(), 1024);

    // Only the yes or no is kept. The temporary unique_ptr in each entry deletes an object that
    // was returned against expectation, so a failing case does not leak.
    struct Refusal {
        const char* what;
        bool answered;
    };
    const Refusal cases[] = {
        {"signing with a public key",
         std::unique_ptr<TXVKRYSignatureAlgorithm>(
             provider_.make_SHA256WithRSA_SignatureAlgorithm(rsa.publicKey())) != nullptr},
        {"signing with a token's key",
         std::unique_ptr<TXVKRYSignatureAlgorithm>(
             provider_.make_SHA256WithRSA_SignatureAlgorithm(tokenKey)) != nullptr},
        {"an EC key for RSA",
         std::unique_ptr<TXVKRYSignatureAlgorithm>(
             provider_.make_SHA256WithRSA_SignatureAlgorithm(ec.privateKey())) != nullptr},
        {"an RSA key for ECDSA",
         std::unique_ptr<TXVKRYVerificationAlgorithm>(
             provider_.make_ECDSAWithSHA256_VerificationAlgorithm(rsa.publicKey())) != nullptr},
        {"RSA below the minimum size",
         std::unique_ptr<TXVKRYVerificationAlgorithm>(
             strict.make_SHA256WithRSA_VerificationAlgorithm(rsa.publicKey())) != nullptr},
        {"EC below the minimum size",
         std::unique_ptr<TXVKRYSignatureAlgorithm>(
             strict.make_ECDSAWithSHA256_SignatureAlgorithm(ec.privateKey())) != nullptr},
        {"MD5 when it is off", std::unique_ptr<TXVKRYVerificationAlgorithm>(
                                   strict.make_MD5WithRSA_VerificationAlgorithm(rsa.publicKey())) != nullptr},
        {"RSA encryption below the minimum size",
         std::unique_ptr<TXVKRYEncryptionAlgorithm>(
             strict.make_RSAPKCS_EncryptionAlgorithm(rsa.publicKey())) != nullptr},
    };
    for (const Refusal& c : cases) EXPECT_FALSE(c.answered) << c.what;

    // SHA-1 is refused for signing only; old signatures still verify.
    const KeyFiles& p384 = key(KeyKind::EcP384);
    // P-384 satisfies the strict size limit, so the null can only come from the SHA-1 rule. The
    // SHA-256 signer made with the same key below confirms it.
    EXPECT_EQ(std::unique_ptr<TXVKRYSignatureAlgorithm>(
                  strict.make_ECDSAWithSHA1_SignatureAlgorithm(p384.privateKey())),
              nullptr);
    EXPECT_NE(std::unique_ptr<TXVKRYVerificationAlgorithm>(
                  strict.make_ECDSAWithSHA1_VerificationAlgorithm(p384.publicKey())),
              nullptr);
    EXPECT_NE(std::unique_ptr<TXVKRYSignatureAlgorithm>(
                  strict.make_ECDSAWithSHA256_SignatureAlgorithm(p384.privateKey())),
              nullptr);
}

TEST_F(SoftSignature, AMalformedKeyBlobIsAClearError) {
    // The sequence claims three content bytes but only two follow, so the DER ends early. Building
    // the key outside the try block shows that the blob is not parsed until an algorithm is asked
    // for.
    const TXVKRYKey broken(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA,
                           TXVKRYKeyFormat::SubjectPublicKeyInfo, buffer("\x30\x03\x02\x01"), 1024);
    try {
        std::unique_ptr<TXVKRYVerificationAlgorithm> verifier(
            provider_.make_SHA256WithRSA_VerificationAlgorithm(broken));
        FAIL() << "no exception";
    } catch (const TXVKRYException& e) {
        // A blob that cannot be read raises an error, unlike a sound key of the wrong kind, which
        // gives null.
        EXPECT_EQ(e.getError(), TXVError::UnsupportedKey);
    }
}

TEST(SoftProvider, AnswersToItsNameAndDuplicatesItsSettings) {
    const TXVKRYSoftwareAlgorithmFactory provider(
        TXVKRYAttachInfo::SOFTWARE(true, 0, 0, 0, false, false, false));
    EXPECT_TRUE(provider.isKindOf("TXVKRYSoftwareAlgorithmFactory"));
    EXPECT_TRUE(provider.isKindOf(TXVKRYAlgorithmFactory::getClassName()));
    // The caller owns the duplicate. MD5 is off in the original, so the null below shows that the
    // settings were copied and not reset to defaults, under which MD5 is served.
    std::unique_ptr<TXVKRYAlgorithmFactory> copy(provider.duplicate());
    EXPECT_EQ(copy->getName(), TXVString("TXVKRYSoftwareAlgorithmFactory"));
    EXPECT_EQ(std::unique_ptr<TXVKRYDigestAlgorithm>(copy->make_MD5_DigestAlgorithm()), nullptr);
    EXPECT_NE(std::unique_ptr<TXVKRYDigestAlgorithm>(copy->make_SHA1_DigestAlgorithm()), nullptr);
    // What the provider does not serve is null.
    EXPECT_EQ(
        std::unique_ptr<TXVKRYRandomDataGenAlgorithm>(copy->make_Default_RandomDataGenAlgorithm(nullptr)),
        nullptr);
    EXPECT_EQ(std::unique_ptr<TXVKRYDigestAlgorithm>(copy->make_MD2_DigestAlgorithm()), nullptr);
}

TEST(SoftProvider, TheCompositeAttachesItForSoftwareSettings) {
    TXVKRYCompositeAlgorithmFactory composite;
    // Passing settings instead of a factory makes the composite create the software provider
    // itself, and it counts as one provider.
    composite.attachImpl(TXVKRYAttachInfo::SOFTWARE(false, 0, 0, 0, false, false, true));
    ASSERT_EQ(composite.getProviderCount(), 1u);
    EXPECT_NE(std::unique_ptr<TXVKRYDigestAlgorithm>(composite.make_SHA256_DigestAlgorithm()), nullptr);
    EXPECT_EQ(
        std::unique_ptr<TXVKRYDigestAlgorithm>(composite.make_SHA256_KeyedDigestAlgorithm(TXVASNCBuffer())),
        nullptr);
}

}  // namespace
