#include <gtest/gtest.h>

#include <string>

#include "asnrecords.h"
#include "core_releasedmemory.h"
#include "soft_fixture.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkrykey.h"
#include "txvpkcs11asnkeyrecord.h"

namespace {

using namespace softtest;

struct KeyCase {
    const char* name;
    KeyKind kind;
    TXVKRYKeyAlgorithm algorithm;
    unsigned long bits;
};

}  // namespace

// Keys built from decoded records name the algorithm of the record and the size of the key, for
// public and private halves alike.
TEST(Key, FromRecordsKnowsAlgorithmAndSize) {
    const KeyCase cases[] = {
        {"RSA 2048", KeyKind::Rsa2048, TXVKRYKeyAlgorithm::RSA, 2048},
        {"EC P-384", KeyKind::EcP384, TXVKRYKeyAlgorithm::EC, 384},
        {"DSA 1024", KeyKind::Dsa1024, TXVKRYKeyAlgorithm::DSA, 1024},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        txvtest::TempDir dir;
        const KeyFiles files = generateKey(dir.path(), c.kind, "key");

        TXVASNSubjectPublicKeyInfo spki;
        TXVASNUtility::setDEREncoding(spki, view(files.publicKeyInfo));
        const TXVKRYKey publicKey(spki);
        EXPECT_EQ(publicKey.getType(), TXVKRYKeyType::Public);
        EXPECT_EQ(publicKey.getFormat(), TXVKRYKeyFormat::SubjectPublicKeyInfo);
        EXPECT_EQ(publicKey.getAlgorithm(), c.algorithm);
        EXPECT_EQ(publicKey.getKeySizeInBits(), c.bits);
        EXPECT_EQ(publicKey.getKeyBlob(), buffer(files.publicKeyInfo));
        EXPECT_FALSE(publicKey.getKeyBlob().isSensitive());

        TXVASNPrivateKeyInfo pki(TXVASNSensitive);
        TXVASNUtility::setDEREncoding(pki, view(files.privateKeyInfo));
        const TXVKRYKey privateKey(pki);
        EXPECT_EQ(privateKey.getType(), TXVKRYKeyType::Private);
        EXPECT_EQ(privateKey.getFormat(), TXVKRYKeyFormat::PrivateKeyInfo);
        EXPECT_EQ(privateKey.getAlgorithm(), c.algorithm);
        EXPECT_EQ(privateKey.getKeySizeInBits(), c.bits);
        EXPECT_EQ(privateKey.getKeyBlob(), buffer(files.privateKeyInfo));
        EXPECT_TRUE(privateKey.getKeyBlob().isSensitive());
        EXPECT_TRUE(TXVKRYKey(privateKey).getKeyBlob().isSensitive());
    }
}

// A private key taken from a record that was built public is a secret all the same: its encoding
// goes straight into storage that wipes itself, so no copy of the key is left behind.
TEST(Key, FromAPublicRecordLeavesNoCopyOfThePrivateKey) {
    ASSERT_TRUE(txvtest::ReleasedMemoryWatch::cryptoWatched());
    txvtest::TempDir dir;
    const KeyFiles files = generateKey(dir.path(), KeyKind::EcP256, "key");
    const std::string scalar = ecPrivateScalar(files.privateKeyInfo);
    TXVASNPrivateKeyInfo record;  // outlives the watch: a public record does not wipe itself
    TXVASNUtility::setDEREncoding(record, view(files.privateKeyInfo));
    const txvtest::ReleasedMemoryWatch watch(scalar.data(), scalar.size());
    {
        const TXVKRYKey key(record);
        EXPECT_TRUE(key.getKeyBlob().isSensitive());
        const TXVKRYKey copy(key);  // NOLINT(performance-unnecessary-copy-initialization)
        EXPECT_EQ(copy.getKeySizeInBits(), 256u);
    }
    EXPECT_EQ(watch.releasedWithSecret(), 0);
}

// An algorithm outside the framework is no failure: the key says None and has no size, and the
// user of the key decides.
TEST(Key, UnknownAlgorithmIsNone) {
    txvtest::TempDir dir;
    const KeyFiles files = generateKey(dir.path(), KeyKind::Ed25519, "key");
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, view(files.publicKeyInfo));
    const TXVKRYKey key(spki);
    EXPECT_EQ(key.getAlgorithm(), TXVKRYKeyAlgorithm::None);
    EXPECT_EQ(key.getKeySizeInBits(), 0u);
    EXPECT_EQ(key.getKeyBlob(), buffer(files.publicKeyInfo));
}

TEST(Key, SizeComesFromTheBlobUnlessGiven) {
    const TXVBuffer aes(std::string(16, 'k'));
    const TXVKRYKey secret(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw, aes);
    EXPECT_EQ(secret.getKeySizeInBits(), 128u);
    EXPECT_TRUE(secret.getKeyBlob().isSensitive());

    const TXVPKCS11ASNKeyRecord record("token", TXVBuffer(std::string("id")), 3072, TXVBuffer());
    const TXVKRYKey onToken(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
                            record.getBuffer());
    EXPECT_EQ(onToken.getKeySizeInBits(), 3072u);

    const TXVKRYKey stated(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw, aes, 64);
    EXPECT_EQ(stated.getKeySizeInBits(), 64u);

    // A key item read without its public key carries an empty blob; that is no failure.
    const TXVKRYKey empty(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::EC,
                          TXVKRYKeyFormat::SubjectPublicKeyInfo, TXVBuffer());
    EXPECT_EQ(empty.getKeySizeInBits(), 0u);
    EXPECT_FALSE(empty.getKeyBlob().isSensitive());
}

TEST(Key, GetAsnDecodesTheBlob) {
    txvtest::TempDir dir;
    const TXVKRYKey key = generateKey(dir.path(), KeyKind::EcP256, "key").publicKey();
    TXVASNSubjectPublicKeyInfo spki;
    key.getAsn(spki);
    EXPECT_EQ(TXVASNUtility::getDEREncoding(spki), key.getKeyBlob());

    const TXVKRYKey broken(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::None, TXVKRYKeyFormat::None,
                           TXVBuffer("\x30\x05\x02", 3));
    TXVASNSubjectPublicKeyInfo out;
    EXPECT_THROW(broken.getAsn(out), TXVASNException);
}

TEST(KeyPair, HoldsBothHalves) {
    const TXVKRYKey publicKey(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA,
                              TXVKRYKeyFormat::SubjectPublicKeyInfo, TXVBuffer());
    const TXVKRYKey privateKey(
        TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
        TXVPKCS11ASNKeyRecord("t", TXVBuffer(std::string("i")), 1024, TXVBuffer()).getBuffer());
    const TXVKRYKeyPair pair(publicKey, privateKey);
    EXPECT_EQ(pair.getPublicKey().getType(), TXVKRYKeyType::Public);
    EXPECT_EQ(pair.getPrivateKey().getFormat(), TXVKRYKeyFormat::TokenRecord);
    EXPECT_EQ(pair.getPrivateKey().getKeyBlob(), privateKey.getKeyBlob());
    EXPECT_TRUE(pair.isKindOf("TXVKRYKeyPair"));
}
