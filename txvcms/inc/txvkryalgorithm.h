// The algorithm interfaces of the crypto framework: one base per family. A provider's factory
// (txvkryfactory.h) hands out new objects of these families; the caller owns them and deletes them
// through the virtual destructor. An object serves one caller at a time.
//
// Where a family has a one-shot operation beside Init, Update and Final, the base implements the
// one-shot as exactly that sequence, so a provider only needs the three parts.
#pragma once

#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkrykey.h"
#include "txvstring.h"

class TXVASNSubjectPublicKeyInfo;
class TXVASNPrivateKeyInfo;

class TXVKRYAlgorithm {
public:
    TXVKRYAlgorithm() = default;
    TXVKRYAlgorithm(const TXVKRYAlgorithm&) = delete;
    TXVKRYAlgorithm& operator=(const TXVKRYAlgorithm&) = delete;
    virtual ~TXVKRYAlgorithm() = default;

    static const TXVString& getClassName();
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
    virtual TXVString getName() const { return getClassName(); }
};

// Message digests and keyed digests (HMAC).
class TXVKRYDigestAlgorithm : public TXVKind<TXVKRYDigestAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer digestData(const TXVASNCBuffer& data);
    virtual void digestDataInit() = 0;
    virtual void digestDataUpdate(const TXVASNCBuffer& data) = 0;
    virtual TXVBuffer digestDataFinal() = 0;
    // The digest applied iterations times: the digest of data, then the digest of that, and so on
    // (the iterated hash of password-based key derivation). Throws TXVKRYException 571002 when
    // iterations is 0. The result is sensitive.
    virtual TXVBuffer digestDataIterated(const TXVASNCBuffer& data, unsigned long iterations);
};

class TXVKRYSignatureAlgorithm : public TXVKind<TXVKRYSignatureAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    // RSA signatures come as the signature bytes, DSA and ECDSA ones as DER (r, s).
    virtual TXVBuffer signData(const TXVASNCBuffer& data);
    virtual void signDataInit() = 0;
    virtual void signDataUpdate(const TXVASNCBuffer& data) = 0;
    virtual TXVBuffer signDataFinal() = 0;
};

class TXVKRYVerificationAlgorithm : public TXVKind<TXVKRYVerificationAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    // False for a signature that does not verify; failures of the machinery throw.
    virtual bool verifyData(const TXVASNCBuffer& data, const TXVASNCBuffer& signature);
    virtual void verifyDataInit() = 0;
    virtual void verifyDataUpdate(const TXVASNCBuffer& data) = 0;
    virtual bool verifyDataFinal(const TXVASNCBuffer& signature) = 0;
};

// Update returns whatever output the data releases (possibly nothing); Final the rest.
class TXVKRYEncryptionAlgorithm : public TXVKind<TXVKRYEncryptionAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer encryptData(const TXVASNCBuffer& data);
    virtual void encryptDataInit() = 0;
    virtual TXVBuffer encryptDataUpdate(const TXVASNCBuffer& data) = 0;
    virtual TXVBuffer encryptDataFinal() = 0;
    // The block that lets a key escrow recover the key of this encryption; null when the
    // algorithm makes none (the base's answer). The object keeps ownership.
    virtual const TXVBuffer* getKeyRecoveryBlock() const { return nullptr; }
};

// Decryption results are sensitive.
class TXVKRYDecryptionAlgorithm : public TXVKind<TXVKRYDecryptionAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer decryptData(const TXVASNCBuffer& data);
    virtual void decryptDataInit() = 0;
    virtual TXVBuffer decryptDataUpdate(const TXVASNCBuffer& data) = 0;
    virtual TXVBuffer decryptDataFinal() = 0;
};

// Key-pair generation, and import of a software pair into the provider's store.
class TXVKRYPublicKeyGenAlgorithm : public TXVKind<TXVKRYPublicKeyGenAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVKRYKeyPair generateKeyPair() = 0;
    // The base cannot import: throws TXVKRYException 571004.
    virtual TXVKRYKeyPair loadKeyPair(const TXVASNSubjectPublicKeyInfo& publicKey,
                                      const TXVASNPrivateKeyInfo& privateKey);
};

// Random bytes; the result is sensitive.
class TXVKRYRandomDataGenAlgorithm : public TXVKind<TXVKRYRandomDataGenAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer generateRandomData(unsigned long length) = 0;
    virtual void updateSeed(const TXVASNCBuffer& seed) = 0;
};

// Key agreement (DH, ECDH): the shared secret of the algorithm's private key and a peer's public
// key. The secret is sensitive.
class TXVKRYPublicKeyComputeAlgorithm : public TXVKind<TXVKRYPublicKeyComputeAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer computeSharedSecret(const TXVKRYKey& peerPublicKey) = 0;
};

// Key encapsulation: encapsulate gives the ciphertext and fills sharedSecret; decapsulate gives
// the shared secret of a ciphertext.
class TXVKRYKemAlgorithm : public TXVKind<TXVKRYKemAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer encapsulate(TXVBuffer& sharedSecret) = 0;
    virtual TXVBuffer decapsulate(const TXVASNCBuffer& ciphertext) = 0;
};

// Secret keys, random or derived from a password, as raw secret keys.
class TXVKRYSecretKeyGenAlgorithm : public TXVKind<TXVKRYSecretKeyGenAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVKRYKey generateKey() = 0;
};

class TXVKRYCompressionAlgorithm : public TXVKind<TXVKRYCompressionAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer compressData(const TXVASNCBuffer& data) = 0;
};

class TXVKRYDecompressionAlgorithm : public TXVKind<TXVKRYDecompressionAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer decompressData(const TXVASNCBuffer& data) = 0;
};

class TXVKRYEncodeAlgorithm : public TXVKind<TXVKRYEncodeAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVString encodeData(const TXVASNCBuffer& data) = 0;
};

class TXVKRYDecodeAlgorithm : public TXVKind<TXVKRYDecodeAlgorithm, TXVKRYAlgorithm> {
public:
    static const TXVString& getClassName();

    virtual TXVBuffer decodeData(const TXVString& text) = 0;
};
