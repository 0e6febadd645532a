#include "txvkrykey.h"

#include <iterator>

#include "asnrecords.h"
#include "kry/txvclassname.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkryutility.h"
#include "txvpkcs11asnkeyrecord.h"

namespace {

struct KeyAlgorithmOid {
    const unsigned int* arcs;
    unsigned int count;
    TXVKRYKeyAlgorithm algorithm;
};

template <std::size_t N>
constexpr KeyAlgorithmOid keyAlgorithm(const unsigned int (&arcs)[N], TXVKRYKeyAlgorithm algorithm) {
    return {arcs, static_cast<unsigned int>(N), algorithm};
}

// A PSS key is an RSA key whose use is restricted; the framework treats it as RSA.
constexpr KeyAlgorithmOid kKeyAlgorithms[] = {
    keyAlgorithm(TXVASNOID::VALUE_RSA, TXVKRYKeyAlgorithm::RSA),
    keyAlgorithm(TXVASNOID::VALUE_RSASSAPSSSignature, TXVKRYKeyAlgorithm::RSA),
    keyAlgorithm(TXVASNOID::VALUE_DSA, TXVKRYKeyAlgorithm::DSA),
    keyAlgorithm(TXVASNOID::VALUE_EC_ecPublicKey, TXVKRYKeyAlgorithm::EC),
};

TXVKRYKeyAlgorithm algorithmOf(const TXVASNObjectID& oid) {
    for (const KeyAlgorithmOid& entry : kKeyAlgorithms) {
        if (oid.is_equal(entry.arcs, entry.count)) return entry.algorithm;
    }
    return TXVKRYKeyAlgorithm::None;
}

bool isAsymmetric(TXVKRYKeyAlgorithm algorithm) {
    return algorithm == TXVKRYKeyAlgorithm::RSA || algorithm == TXVKRYKeyAlgorithm::DSA ||
           algorithm == TXVKRYKeyAlgorithm::EC;
}

// The size that the blob states, or 0 where it states none. Key containers of an algorithm that
// the framework does not know have no size here rather than a failure.
unsigned long sizeOfBlob(TXVKRYKeyAlgorithm algorithm, TXVKRYKeyFormat format, const TXVBuffer& blob) {
    if (blob.empty()) return 0;
    switch (format) {
        case TXVKRYKeyFormat::TokenRecord:
            return TXVPKCS11ASNKeyRecord(blob).getKeySize();
        case TXVKRYKeyFormat::SubjectPublicKeyInfo:
        case TXVKRYKeyFormat::PrivateKeyInfo:
            return isAsymmetric(algorithm) ? TXVKRYUtility::keySizeFromBlob(format, blob) : 0;
        case TXVKRYKeyFormat::Raw:
            return TXVKRYUtility::keySizeFromBlob(format, blob);
        case TXVKRYKeyFormat::None:
            break;
    }
    return 0;
}

}  // namespace

TXV_DEFINE_CLASS_NAME(TXVKRYKey)
TXV_DEFINE_CLASS_NAME(TXVKRYKeyPair)

TXVKRYKey::TXVKRYKey(Type type, Algorithm algorithm, Format format, const TXVBuffer& keyBlob,
                     unsigned long keySizeInBits)
    : type_(type), algorithm_(algorithm), format_(format), keyBlob_(keyBlob), keySizeInBits_(keySizeInBits) {
    if (type_ == Type::Private || type_ == Type::Secret) keyBlob_.setSensitiveData();
    if (keySizeInBits_ == 0) keySizeInBits_ = sizeOfBlob(algorithm_, format_, keyBlob_);
}

TXVKRYKey::TXVKRYKey(const TXVASNSubjectPublicKeyInfo& publicKeyInfo)
    : TXVKRYKey(Type::Public, algorithmOf(publicKeyInfo.algorithm.algorithm), Format::SubjectPublicKeyInfo,
                TXVASNUtility::getDEREncoding(publicKeyInfo)) {}

// The record may have been built public, but its encoding is a private key all the same.
TXVKRYKey::TXVKRYKey(const TXVASNPrivateKeyInfo& privateKeyInfo)
    : TXVKRYKey(Type::Private, algorithmOf(privateKeyInfo.privateKeyAlgorithm.algorithm),
                Format::PrivateKeyInfo, TXVASNUtility::getDEREncoding(privateKeyInfo, TXVASNSensitive)) {}

TXVString TXVKRYKey::getName() const { return getClassName(); }

bool TXVKRYKey::isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }

void TXVKRYKey::getAsn(TXVASNObject& out) const { TXVASNUtility::setDEREncoding(out, getKeyBlob()); }
