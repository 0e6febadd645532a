// The pairwise key check: a private key signs, the public key verifies in software.
#include <gtest/gtest.h>

#include <memory>

#include "soft_fixture.h"
#include "txvkrysoftwarefactory.h"
#include "txvkryutility.h"

namespace {

using namespace softtest;

// Stands for a token: it signs for token-held keys (format TokenRecord) with a private key that
// only it knows, as a token would, and counts what it was asked.
class HoldingFactory : public TXVKRYAlgorithmFactory {
public:
    explicit HoldingFactory(TXVKRYKey held) : held_(std::move(held)) {}
    // A duplicate holds the same key but starts its own count at zero, so requests made to it do
    // not show in asked() of the original.
    TXVKRYAlgorithmFactory* duplicate() const override { return new HoldingFactory(held_); }

    // The key passed in is looked at only for its format; the signature is made with held_. The
    // count goes up before that look, so refused requests are counted as well.
    TXVKRYSignatureAlgorithm* make_SHA256WithRSA_SignatureAlgorithm(const TXVKRYKey& key) const override {
        ++asked_;
        return key.getFormat() == TXVKRYKeyFormat::TokenRecord
                   ? software_.make_SHA256WithRSA_SignatureAlgorithm(held_)
                   : nullptr;
    }
    TXVKRYSignatureAlgorithm* make_ECDSAWithSHA256_SignatureAlgorithm(const TXVKRYKey& key) const override {
        ++asked_;
        return key.getFormat() == TXVKRYKeyFormat::TokenRecord
                   ? software_.make_ECDSAWithSHA256_SignatureAlgorithm(held_)
                   : nullptr;
    }
    // DSA is declined for every key but still counted, which lets a test tell "asked and refused"
    // from "never asked".
    TXVKRYSignatureAlgorithm* make_SHA256WithDSA_SignatureAlgorithm(const TXVKRYKey&) const override {
        ++asked_;
        return nullptr;
    }

    int asked() const { return asked_; }

private:
    TXVKRYKey held_;
    TXVKRYSoftwareAlgorithmFactory software_;
    // Mutable because the makers that count are const.
    mutable int asked_ = 0;
};

// The blob is empty, so nothing can be signed from this key itself, and its size has to be stated.
// The same 256 is given for RSA, EC and DSA alike.
TXVKRYKey tokenKey(TXVKRYKeyAlgorithm algorithm) {
    return TXVKRYKey(TXVKRYKeyType::Private, algorithm, TXVKRYKeyFormat::TokenRecord, TXVBuffer(), 256);
}

class SoftKeyPair : public ::testing::Test {
protected:
    txvtest::TempDir dir_;
};

TEST_F(SoftKeyPair, MatchingSoftwarePairsPassWithOrWithoutAFactory) {
    TXVKRYCompositeAlgorithmFactory composite;
    composite.attachImpl(TXVKRYAttachInfo::SOFTWARE());
    for (KeyKind kind : {KeyKind::Rsa1024, KeyKind::Dsa1024, KeyKind::EcP256, KeyKind::EcP521}) {
        // Each round reuses the name "k" and overwrites the key files of the one before. That does
        // no harm, because pair() builds its keys from the DER strings held in KeyFiles.
        const KeyFiles k = generateKey(dir_.path(), kind, "k");
        SCOPED_TRACE(static_cast<int>(k.algorithm));
        EXPECT_TRUE(TXVKRYUtility::checkKeyPair(k.pair()));
        EXPECT_TRUE(TXVKRYUtility::checkKeyPair(k.pair(), &composite));
    }
}

TEST_F(SoftKeyPair, KeysOfDifferentPairsAreAMismatch) {
    for (KeyKind kind : {KeyKind::Rsa1024, KeyKind::Dsa1024, KeyKind::EcP256}) {
        const KeyFiles a = generateKey(dir_.path(), kind, "a");
        const KeyFiles b = generateKey(dir_.path(), kind, "b");
        SCOPED_TRACE(static_cast<int>(a.algorithm));
        // Both halves have the same algorithm and b's private key can sign, so the failure shows
        // up only when a's public key verifies the signature. That separates KeyPairMismatch from
        // KeyCannotSign.
        EXPECT_EQ(errorOf([&] { TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(a.publicKey(), b.privateKey())); }),
                  TXVError::KeyPairMismatch);
    }
}

TEST_F(SoftKeyPair, APairWhosePrivateKeyCannotSignIsRefused) {
    const KeyFiles k = generateKey(dir_.path(), KeyKind::EcP256, "k");
    // A public key stands in the private place here, so there is nothing to sign with.
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(k.publicKey(), k.publicKey())); }),
              TXVError::KeyCannotSign);
    // A token's key with no factory that holds it.
    EXPECT_EQ(errorOf([&] {
                  TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(k.publicKey(), tokenKey(TXVKRYKeyAlgorithm::EC)));
              }),
              TXVError::KeyCannotSign);
    // A secret key has no pair check at all.
    const TXVKRYKey secret(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw,
                           buffer("0123456789abcdef"));
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(secret, secret)); }),
              TXVError::UnsupportedKey);
}

TEST_F(SoftKeyPair, ATokensKeySignsThroughTheFactory) {
    for (KeyKind kind : {KeyKind::Rsa1024, KeyKind::EcP384}) {
        const KeyFiles k = generateKey(dir_.path(), kind, "k");
        const KeyFiles other = generateKey(dir_.path(), kind, "other");
        SCOPED_TRACE(static_cast<int>(k.algorithm));
        const TXVKRYKeyPair pair(k.publicKey(), tokenKey(k.algorithm));

        const HoldingFactory holding(k.privateKey());
        EXPECT_TRUE(TXVKRYUtility::checkKeyPair(pair, &holding));
        // Exactly one request is expected, the one for the signer. Verification runs in software
        // with the public key and needs nothing from this factory.
        EXPECT_EQ(holding.asked(), 1);

        // This factory signs without complaint but with the key of another pair, so the mismatch
        // is found by verifying the signature, not by comparing key data.
        const HoldingFactory wrong(other.privateKey());
        EXPECT_EQ(errorOf([&] { TXVKRYUtility::checkKeyPair(pair, &wrong); }), TXVError::KeyPairMismatch);
    }
}

TEST_F(SoftKeyPair, ADsaKeyOnATokenCannotBeCheckedAndSaysSo) {
    const KeyFiles k = generateKey(dir_.path(), KeyKind::Dsa1024, "k");
    const HoldingFactory holding(k.privateKey());
    // False is a third outcome next to true and an exception: the pair was neither confirmed nor
    // found wrong. Callers must not read it as a mismatch.
    EXPECT_FALSE(TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(k.publicKey(), tokenKey(TXVKRYKeyAlgorithm::DSA)),
                                             &holding));
    EXPECT_FALSE(
        TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(k.publicKey(), tokenKey(TXVKRYKeyAlgorithm::DSA))));
    // Zero shows that the check gave its answer without asking the factory for a DSA signer, since
    // make_SHA256WithDSA_SignatureAlgorithm would have counted the request.
    EXPECT_EQ(holding.asked(), 0);
}

}  // namespace
