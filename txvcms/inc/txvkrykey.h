// Keys of the crypto framework. A TXVKRYKey is a value: its type, algorithm, the format of its key
// blob and the blob itself. The blob of a private or secret key is sensitive and wiped when the key
// goes. A key that lives on a token travels as format TokenRecord, whose blob is the DER of a
// TXVPKCS11ASNKeyRecord.
#pragma once

#include "txvbuffer.h"
#include "txvstring.h"

class TXVASNObject;
class TXVASNSubjectPublicKeyInfo;
class TXVASNPrivateKeyInfo;

// The numbers are shared with the plug-ins and never change.
enum class TXVKRYKeyType : int {
    None = 0,
    Public = 1,
    Private = 2,
    Secret = 3,
};

enum class TXVKRYKeyAlgorithm : int {
    None = 0,  // also: an algorithm that the framework does not know
    RSA = 1,
    DSA = 2,
    DES = 4,
    TripleDES = 6,
    RC2 = 7,
    RC4 = 8,
    AES = 9,
    EC = 10,
};

enum class TXVKRYKeyFormat : int {
    None = 0,
    Raw = 1,                   // the key bytes themselves (secret keys)
    SubjectPublicKeyInfo = 3,  // DER X.509 SubjectPublicKeyInfo
    PrivateKeyInfo = 4,        // DER PKCS#8 PrivateKeyInfo
    TokenRecord = 5,           // DER TXVPKCS11ASNKeyRecord of a key held by a token
};

class TXVKRYKey {
public:
    using Type = TXVKRYKeyType;
    using Algorithm = TXVKRYKeyAlgorithm;
    using Format = TXVKRYKeyFormat;

    TXVKRYKey() = default;
    // keySizeInBits 0 lets the key work its size out from the blob where the format allows:
    // SubjectPublicKeyInfo and PrivateKeyInfo (through the key itself), Raw (eight bits a byte)
    // and TokenRecord (the size stored in the record).
    TXVKRYKey(Type type, Algorithm algorithm, Format format, const TXVBuffer& keyBlob,
              unsigned long keySizeInBits = 0);
    // A public key (format SubjectPublicKeyInfo) from a decoded record; its algorithm is None when
    // the record names one that the framework does not know. Throws TXVASNException when the
    // record cannot be encoded.
    explicit TXVKRYKey(const TXVASNSubjectPublicKeyInfo& publicKeyInfo);
    // A private key (format PrivateKeyInfo) from a decoded record; as above.
    explicit TXVKRYKey(const TXVASNPrivateKeyInfo& privateKeyInfo);

    TXVKRYKey(const TXVKRYKey&) = default;
    TXVKRYKey(TXVKRYKey&&) noexcept = default;
    TXVKRYKey& operator=(const TXVKRYKey&) = default;
    TXVKRYKey& operator=(TXVKRYKey&&) noexcept = default;
    virtual ~TXVKRYKey() = default;

    static const TXVString& getClassName();
    virtual TXVString getName() const;
    virtual bool isKindOf(const TXVString& name) const;

    // Virtual so that a host can hand over keys that work their values out on demand.
    virtual Type getType() const { return type_; }
    virtual Algorithm getAlgorithm() const { return algorithm_; }
    virtual Format getFormat() const { return format_; }
    virtual const TXVBuffer& getKeyBlob() const { return keyBlob_; }
    virtual unsigned long getKeySizeInBits() const { return keySizeInBits_; }

    // Decodes the key blob into out (a SubjectPublicKeyInfo record for a public key, say).
    // Throws TXVASNException when the blob is not a DER encoding of out's type.
    void getAsn(TXVASNObject& out) const;

private:
    Type type_ = Type::None;
    Algorithm algorithm_ = Algorithm::None;
    Format format_ = Format::None;
    TXVBuffer keyBlob_;
    unsigned long keySizeInBits_ = 0;
};

// A public and a private key that belong together.
class TXVKRYKeyPair {
public:
    TXVKRYKeyPair() = default;
    TXVKRYKeyPair(const TXVKRYKey& publicKey, const TXVKRYKey& privateKey)
        : publicKey_(publicKey), privateKey_(privateKey) {}

    static const TXVString& getClassName();
    TXVString getName() const { return getClassName(); }
    bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }

    const TXVKRYKey& getPublicKey() const { return publicKey_; }
    const TXVKRYKey& getPrivateKey() const { return privateKey_; }

private:
    TXVKRYKey publicKey_;
    TXVKRYKey privateKey_;
};
