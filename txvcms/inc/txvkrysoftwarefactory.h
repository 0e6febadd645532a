// The software provider: what a host falls back to when no token serves a request. It computes
// digests and keyed digests (HMAC), encrypts with RSA public keys, verifies RSA PKCS#1 v1.5,
// RSASSA-PSS, DSA and ECDSA signatures, and signs with private keys held in software (format
// PrivateKeyInfo). Every other maker, and every request that its settings refuse or its key does
// not fit, answers null. The objects it makes hold their own copies of keys and settings.
#pragma once

#include "txvkryfactory.h"

class TXVKRYSoftwareAlgorithmFactory
    : public TXVKind<TXVKRYSoftwareAlgorithmFactory, TXVKRYAlgorithmFactory> {
public:
    explicit TXVKRYSoftwareAlgorithmFactory(const TXVKRYAttachInfo::SOFTWARE& settings = {});
    TXVKRYSoftwareAlgorithmFactory(const TXVKRYSoftwareAlgorithmFactory& other);
    ~TXVKRYSoftwareAlgorithmFactory() override;

    static const TXVString& getClassName();

    TXVKRYAlgorithmFactory* duplicate() const override;

    TXVKRYDigestAlgorithm* make_MD5_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA1_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA224_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA256_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA384_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA512_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA3_224_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA3_256_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA3_384_DigestAlgorithm() const override;
    TXVKRYDigestAlgorithm* make_SHA3_512_DigestAlgorithm() const override;

    TXVKRYDigestAlgorithm* make_MD5_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA1_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA224_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA256_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA384_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA512_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA3_224_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA3_256_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA3_384_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;
    TXVKRYDigestAlgorithm* make_SHA3_512_KeyedDigestAlgorithm(const TXVASNCBuffer& hmacKey) const override;

    // The signature schemes that are served both ways, each by a maker pair of the interface.
    // clang-format off
#define TXV_SOFT_SIGNATURE_MAKERS(X)                                                                     \
    X(MD5WithRSA) X(SHA1WithRSA) X(SHA224WithRSA) X(SHA256WithRSA) X(SHA384WithRSA) X(SHA512WithRSA)     \
    X(SHA3_224WithRSA) X(SHA3_256WithRSA) X(SHA3_384WithRSA) X(SHA3_512WithRSA)                          \
    X(SHA1WithDSA) X(SHA224WithDSA) X(SHA256WithDSA) X(SHA384WithDSA) X(SHA512WithDSA)                   \
    X(SHA3_224WithDSA) X(SHA3_256WithDSA) X(SHA3_384WithDSA) X(SHA3_512WithDSA)                          \
    X(ECDSAWithSHA1) X(ECDSAWithSHA224) X(ECDSAWithSHA256) X(ECDSAWithSHA384) X(ECDSAWithSHA512)         \
    X(ECDSAWithSHA3_224) X(ECDSAWithSHA3_256) X(ECDSAWithSHA3_384) X(ECDSAWithSHA3_512)
    // clang-format on
#define TXV_SOFT_DECLARE_SIGNATURE(name)                                                             \
    TXVKRYSignatureAlgorithm* make_##name##_SignatureAlgorithm(const TXVKRYKey& key) const override; \
    TXVKRYVerificationAlgorithm* make_##name##_VerificationAlgorithm(const TXVKRYKey& key) const override;
    TXV_SOFT_SIGNATURE_MAKERS(TXV_SOFT_DECLARE_SIGNATURE)
#undef TXV_SOFT_DECLARE_SIGNATURE

    TXVKRYSignatureAlgorithm* make_RSASSAPSS_SignatureAlgorithm(const TXVKRYKey& key,
                                                                const TXVASNObject& pssParams) const override;
    TXVKRYVerificationAlgorithm* make_RSASSAPSS_VerificationAlgorithm(
        const TXVKRYKey& key, const TXVASNObject& pssParams) const override;

    TXVKRYEncryptionAlgorithm* make_RSAPKCS_EncryptionAlgorithm(const TXVKRYKey& key) const override;
    TXVKRYEncryptionAlgorithm* make_RSA_EncryptionAlgorithm(const TXVKRYKey& key) const override;

    const TXVKRYAttachInfo::SOFTWARE& getSettings() const { return settings_; }

private:
    TXVKRYAttachInfo::SOFTWARE settings_;
};
