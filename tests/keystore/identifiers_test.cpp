// Object identifiers: SHA-1 of the RSA modulus without leading zeros, or of the DER BIT STRING of
// any other public key, computed here by OpenSSL from OpenSSL's own encodings.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvpkcs11asnkeyrecord.h"

using namespace objecttest;
using SMU = SlotManagerUtility;

namespace {

// The modulus as "openssl rsa -modulus" prints it: hexadecimal without leading zeros.
TXVBuffer opensslModulus(const KeyFiles& key) {
    const std::string out = openssl({"rsa", "-in", key.privatePem.string(), "-noout", "-modulus"});
    // For the output "Modulus=C5AA" and a newline, '=' is at 7 and the last digit at 11, so substr
    // takes 11 - 7 = 4 characters from position 8, and the line end stays out.
    const std::string hex = out.substr(out.find('=') + 1, out.find_last_not_of("\r\n") - out.find('='));
    return fromHex(hex);
}

class Identifiers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory must come first, since the keys are written below it, and teardown deletes
        // in the reverse order. The keys are made once and shared by the whole suite, so a test
        // must leave them unchanged.
        files_ = new txvtest::TempDir();
        rsa_ = new KeyFiles(makeKey(files_->path(), KeyKind::Rsa2048));
        ec_ = new KeyFiles(makeKey(files_->path(), KeyKind::EcP256));
        dsa_ = new KeyFiles(makeKey(files_->path(), KeyKind::Dsa2048));
    }
    static void TearDownTestSuite() {
        delete dsa_;
        delete ec_;
        delete rsa_;
        delete files_;
    }
    static txvtest::TempDir* files_;
    static KeyFiles* rsa_;
    static KeyFiles* ec_;
    static KeyFiles* dsa_;
};
txvtest::TempDir* Identifiers::files_ = nullptr;
KeyFiles* Identifiers::rsa_ = nullptr;
KeyFiles* Identifiers::ec_ = nullptr;
KeyFiles* Identifiers::dsa_ = nullptr;

TEST_F(Identifiers, BothHalvesOfAnRsaPairAndItsCertificateShareTheModulusDigest) {
    const std::string expected = hexOf(sha1Of(opensslModulus(*rsa_)));
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, rsa_->spki);
    TXVASNx509Certificate certificate;
    TXVASNUtility::setDEREncoding(certificate, makeCertificate(files_->path(), *rsa_, "pair"));

    EXPECT_EQ(hexOf(SMU::generateObjectId(spki)), expected);
    EXPECT_EQ(hexOf(SMU::generateObjectId(rsa_->publicKey())), expected);
    EXPECT_EQ(hexOf(SMU::generateObjectId(rsa_->privateKey())), expected);
    EXPECT_EQ(hexOf(SMU::generateObjectId(certificate)), expected);
}

TEST_F(Identifiers, AnRsaModulusWithoutItsLeadingZeroNamesTheSameKey) {
    const TXVBuffer modulus = opensslModulus(*rsa_);  // top bit set, so DER puts 0x00 in front
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, rsa_->spki);
    TXVASNRSAPublicKey bare;
    // These are the bare bytes with no 0x00 in front, so the encoded INTEGER reads as a negative
    // number. The identifier must still be the digest of the modulus bytes.
    ASSERT_EQ(bare.modulus.set_value(modulus.getValue(), modulus.getLength()), 0);
    ASSERT_EQ(bare.publicExponent.set_value(65537LL), 0);
    const TXVBuffer inner = TXVASNUtility::getDEREncoding(bare);
    // The length of a BIT STRING counts bits, hence the factor 8 on the byte length.
    ASSERT_EQ(
        spki.subjectPublicKey.set_value(inner.getValue(), static_cast<std::size_t>(inner.getLength()) * 8),
        0);
    EXPECT_EQ(hexOf(SMU::generateObjectId(spki)), hexOf(sha1Of(modulus)));
}

TEST_F(Identifiers, OtherPublicKeysAreNamedByTheirWholeBitString) {
    // The BIT STRING closes the SubjectPublicKeyInfo: for P-256 it is 03 42 00 and the 65-byte point.
    const TXVBuffer bitString(ec_->spki.getValue() + ec_->spki.getLength() - 68, 68);
    // Guards the 68 bytes cut off above, 2 + 1 + 65: tag and length, the count of unused bits, and
    // the 04 that opens an uncompressed point.
    ASSERT_EQ(hexOf(bitString).substr(0, 8), "03420004");
    EXPECT_EQ(hexOf(SMU::generateObjectId(ec_->publicKey())), hexOf(sha1Of(bitString)));

    TXVASNSubjectPublicKeyInfo dsa;
    TXVASNUtility::setDEREncoding(dsa, dsa_->spki);
    // Here the BIT STRING is encoded again from the decoded structure instead of being cut off the
    // end by a fixed length. The digest covers its tag, length and unused-bits byte as well as the
    // key.
    EXPECT_EQ(hexOf(SMU::generateObjectId(dsa_->publicKey())),
              hexOf(sha1Of(TXVASNUtility::getDEREncoding(dsa.subjectPublicKey))));
}

TEST_F(Identifiers, PrivateKeysOtherThanRsaCannotBeNamed) {
    for (const KeyFiles* key : {dsa_, ec_}) {
        // generateObjectId throws for these keys, while objectIdOf below answers the same key with
        // an empty buffer.
        const Failure f = failureOf([&] { SMU::generateObjectId(key->privateKey()); });
        EXPECT_EQ(f.code, 571002) << key->name;
        EXPECT_EQ(f.message, "Can not create CKA_ID on private key") << key->name;
        EXPECT_TRUE(SMU::objectIdOf(key->privateKey()).empty()) << key->name;
    }
}

TEST(IdentifiersOfOtherForms, TokenRecordGivesItsIdRawRsaGivesOneFixedDigest) {
    const TXVBuffer id = bufferOf("not a digest");
    const TXVPKCS11ASNKeyRecord record(TXVString("token"), id, 2048, TXVBuffer());
    const TXVKRYKey tokenKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC, TXVKRYKeyFormat::TokenRecord,
                             record.getBuffer());
    // The identifier stored in the record comes back as it stands; it is neither hashed nor
    // required to have the 20 bytes of a digest.
    EXPECT_EQ(textOf(SMU::generateObjectId(tokenKey)), "not a digest");

    TraceLines trace;
    const TXVKRYKey raw(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::Raw,
                        bufferOf("xyz"));
    // The raw content plays no part: "xyz" gives the SHA-1 of a single zero byte. No exception is
    // thrown, so the trace line is what tells that the format is unsupported.
    EXPECT_EQ(hexOf(SMU::generateObjectId(raw)), hexOf(sha1Of(fromHex("00"))));
    EXPECT_TRUE(trace.contains("Can not create CKA_ID--unsupported key format"));
}

}  // namespace
