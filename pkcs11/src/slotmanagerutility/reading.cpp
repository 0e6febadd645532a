// Items from token objects: keys, certificates, key-and-certificate pairs, certificate requests,
// and the key pair that the crypto provider generated. A private key stays on the token and
// travels as a token key record; a public key travels as its SubjectPublicKeyInfo.
#include <iterator>
#include <memory>
#include <string>

#include "slotmanager.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkryfactory.h"
#include "txvkryutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"
#include "unit.h"

using namespace smunit;
using Kind = SlotManagerUtility::MatchKind;

namespace {

struct ObjectClassType {
    CK_OBJECT_CLASS objectClass;
    TXVKRYKeyType type;
};
constexpr ObjectClassType kKeyClasses[] = {
    {CKO_PRIVATE_KEY, TXVKRYKeyType::Private},
    {CKO_PUBLIC_KEY, TXVKRYKeyType::Public},
    {CKO_SECRET_KEY, TXVKRYKeyType::Secret},
};

// The key algorithm of a key object, with the signature algorithm by which a request of that key
// is signed when the token refuses the default one.
struct KeyTypeAlgorithm {
    CK_KEY_TYPE keyType;
    TXVKRYKeyAlgorithm algorithm;
    const unsigned int* fallbackSignature;
    unsigned int fallbackSignatureArcs;
};
const KeyTypeAlgorithm kKeyAlgorithms[] = {
    {CKK_RSA, TXVKRYKeyAlgorithm::RSA, TXVASNOID::VALUE_SHA256WithRSASignature,
     std::size(TXVASNOID::VALUE_SHA256WithRSASignature)},
    {CKK_DSA, TXVKRYKeyAlgorithm::DSA, TXVASNOID::VALUE_SHA256WithDSASignature,
     std::size(TXVASNOID::VALUE_SHA256WithDSASignature)},
    {CKK_EC, TXVKRYKeyAlgorithm::EC, TXVASNOID::VALUE_EC_ecdsa_with_SHA256,
     std::size(TXVASNOID::VALUE_EC_ecdsa_with_SHA256)},
};

void traceValue(const char* text, CK_ULONG value) {
    const std::string line = text + std::to_string(value);
    kUnit.info(line.c_str());
}

TXVKRYKeyType keyTypeOf(const AttributeTemplate& attributes) {
    CK_ULONG objectClass = 0;
    if (!attributes.getULong(CKA_CLASS, objectClass)) {
        kUnit.info("CKA_CLASS missing on Key Object");
        return TXVKRYKeyType::None;
    }
    for (const ObjectClassType& entry : kKeyClasses) {
        if (entry.objectClass == objectClass) return entry.type;
    }
    traceValue("unknown CKA_CLASS: ", objectClass);
    return TXVKRYKeyType::None;
}

TXVKRYKeyAlgorithm keyAlgorithmOf(const AttributeTemplate& attributes) {
    CK_ULONG keyType = 0;
    if (!attributes.getULong(CKA_KEY_TYPE, keyType)) {
        kUnit.info("CKA_KEY_TYPE missing on Key Object");
        return TXVKRYKeyAlgorithm::None;
    }
    for (const KeyTypeAlgorithm& entry : kKeyAlgorithms) {
        if (entry.keyType == keyType) return entry.algorithm;
    }
    traceValue("unknown CKA_KEY_TYPE: ", keyType);
    return TXVKRYKeyAlgorithm::None;
}

const KeyTypeAlgorithm* signatureFallbackFor(TXVKRYKeyAlgorithm algorithm) {
    for (const KeyTypeAlgorithm& entry : kKeyAlgorithms) {
        if (entry.algorithm == algorithm) return &entry;
    }
    return nullptr;
}

// An attribute that the key reader needs; a missing one is traced and read as empty.
TXVBuffer tracedBytes(const AttributeTemplate& attributes, CK_ATTRIBUTE_TYPE type, const char* missing) {
    TXVBuffer out;
    if (!attributes.getBytes(type, out)) kUnit.info(missing);
    return out;
}

// The token key record of a private key object. Another tool may have written a subject that is
// no DER Name; the key is still this token's, so it goes without one.
TXVBuffer tokenRecord(SlotManager* sm, const TXVBuffer& objectId, unsigned long keySize,
                      const TXVBuffer& subject) {
    const TXVString tokenLabel = sm->getLabel();
    try {
        return TXVPKCS11ASNKeyRecord(tokenLabel, objectId, keySize, subject).getBuffer();
    } catch (const TXVASNException&) {
        kUnit.info("CKA_SUBJECT on Key Object is no DER Name");
    }
    return TXVPKCS11ASNKeyRecord(tokenLabel, objectId, keySize, TXVBuffer()).getBuffer();
}

}  // namespace

TXVKeyItem* SlotManagerUtility::makeKeyItem(SlotManager* sm, CK_OBJECT_HANDLE key, const TXVBuffer& spki) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyItem(CK_OBJECT_HANDL, spkiBufferE)");
    const AttributeTemplate attributes =
        readAttributes(sm, key, {CKA_CLASS, CKA_KEY_TYPE, CKA_SUBJECT, CKA_LABEL, CKA_ID});
    const TXVKRYKeyType type = keyTypeOf(attributes);
    if (type != TXVKRYKeyType::Public && type != TXVKRYKeyType::Private) {
        kUnit.fail(TXVError::NotSupported, "Only PUBLIC and PRIVATE key types are supported.");
    }
    const TXVKRYKeyAlgorithm algorithm = keyAlgorithmOf(attributes);
    if (algorithm == TXVKRYKeyAlgorithm::None)
        kUnit.fail(TXVError::NotSupported, "Only RSA, DSA and EC Keys are supported.");

    const TXVBuffer label = tracedBytes(attributes, CKA_LABEL, "CKA_LABEL missing on Key Object");
    TXVBuffer subject = tracedBytes(attributes, CKA_SUBJECT, "CKA_SUBJECT missing on Key Object");
    if (!isSubject(subject)) subject.clear();
    TXVBuffer objectId = bytesOf(attributes, CKA_ID);

    if (type == TXVKRYKeyType::Public) {
        return new TXVKeyItem(TXVKRYKey(type, algorithm, TXVKRYKeyFormat::SubjectPublicKeyInfo, spki), label);
    }
    unsigned long keySize = 0;
    if (!spki.empty()) {
        const TXVKRYKey publicKey(TXVKRYKeyType::Public, algorithm, TXVKRYKeyFormat::SubjectPublicKeyInfo,
                                  spki);
        keySize = TXVKRYUtility::getKeySizeInBits(publicKey);
        if (objectId.empty()) {
            TXVASNSubjectPublicKeyInfo record;
            TXVKRYUtility::convertPublicKey(publicKey, record);
            objectId = generateObjectId(record);
        }
    }
    const TXVBuffer blob = tokenRecord(sm, objectId, keySize, subject);
    return new TXVKeyItem(TXVKRYKey(type, algorithm, TXVKRYKeyFormat::TokenRecord, blob, keySize), label);
}

TXVKeyItem* SlotManagerUtility::makeKeyItem(SlotManager* sm, CK_OBJECT_HANDLE key) {
    // A key whose public half cannot be described (an EC private key, an attribute the token keeps
    // to itself) is read without it. A failed read is no such key: a lost session or a device error
    // would give a public key without its key and a private key of size 0, so it goes to the caller.
    return makeKeyItem(sm, key, describePublicKey(sm, key).der);
}

TXVCertItem* SlotManagerUtility::makeCertItem(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind,
                                              const TXVASNObject& value, bool trustedOnly) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeCertItem(CK_OBJECT_HANDLE)");
    CertificateObject object;
    if (!readCertificate(sm, cert, kind, value, trustedOnly, object) || object.certificate == nullptr)
        return nullptr;
    // A certificate of a private key is read as part of a key-and-certificate item instead.
    CK_OBJECT_HANDLE privateKey = 0;
    if (findItem(sm, CKO_PRIVATE_KEY, Kind::Identifier, object.id, &privateKey)) return nullptr;
    auto item = std::make_unique<TXVCertItem>(object.der, object.label);
    item->setTrusted(object.trusted);
    return item.release();
}

TXVKeyCertItem* SlotManagerUtility::makeKeyCertItem(SlotManager* sm, CK_OBJECT_HANDLE cert, MatchKind kind,
                                                    const TXVASNObject& value) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyCertItem()");
    CertificateObject object;
    if (!readCertificate(sm, cert, kind, value, false, object) || object.certificate == nullptr)
        return nullptr;
    CK_OBJECT_HANDLE privateKey = 0;
    if (!findItem(sm, CKO_PRIVATE_KEY, Kind::Identifier, object.id, &privateKey)) return nullptr;

    const TXVCertItem certItem(object.der, object.label);
    const TXVBuffer spki =
        TXVASNUtility::getDEREncoding(object.certificate->tbsCertificate.subjectPublicKeyInfo);
    const std::unique_ptr<TXVKeyItem> keyItem(makeKeyItem(sm, privateKey, spki));
    auto item = std::make_unique<TXVKeyCertItem>(*keyItem, certItem);
    item->setTrusted(object.trusted);
    return item.release();
}

TXVKRYKeyPair SlotManagerUtility::makeKeyPair(SlotManager* sm, CK_OBJECT_HANDLE publicKey,
                                              CK_OBJECT_HANDLE privateKey) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyPair(CK_OBJECT_HANDLE)");
    const TXVBuffer spki = makeSubjectPublicKeyInfoDer(sm, publicKey);
    const std::unique_ptr<TXVKeyItem> publicItem(makeKeyItem(sm, publicKey, spki));
    const std::unique_ptr<TXVKeyItem> privateItem(makeKeyItem(sm, privateKey, spki));
    return TXVKRYKeyPair(publicItem->getKey(), privateItem->getKey());
}

TXVKeyCertReqItem* SlotManagerUtility::makeKeyCertReqItem(SlotManager* sm, const TXVKeyItem& privateKeyItem) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyCertReqItem()");
    const TXVKRYKey& privateKey = privateKeyItem.getKey();
    // Only a private key of a token has a record to look for; a public key forms no request.
    if (privateKey.getType() != TXVKRYKeyType::Private ||
        privateKey.getFormat() != TXVKRYKeyFormat::TokenRecord) {
        return nullptr;
    }
    const TXVPKCS11ASNKeyRecord record(privateKey.getKeyBlob());
    const TXVBuffer recordDer = record.getBuffer();
    CK_OBJECT_HANDLE publicKey = 0;
    if (!findItem(sm, CKO_PUBLIC_KEY, Kind::Record, recordDer, &publicKey)) return nullptr;
    const TXVBuffer subject = record.getSubjectName();
    if (subject.empty()) return nullptr;
    CK_OBJECT_HANDLE certificate = 0;
    if (findItem(sm, CKO_CERTIFICATE, Kind::Record, recordDer, &certificate)) return nullptr;

    const std::unique_ptr<TXVKeyItem> publicItem(makeKeyItem(sm, publicKey));
    return new TXVKeyCertReqItem(publicItem->getKey(), privateKey, subject, privateKeyItem.getLabel());
}

TXVKeyCertReqItem* SlotManagerUtility::makeKeyCertReqItem(SlotManager* sm, CK_OBJECT_HANDLE privateKey) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyCertReqItem()");
    const std::unique_ptr<TXVKeyItem> privateItem(makeKeyItem(sm, privateKey));
    std::unique_ptr<TXVKeyCertReqItem> request(makeKeyCertReqItem(sm, *privateItem));
    if (!request) return nullptr;

    // Signed on the token, through a factory whose algorithms run there.
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory(
        sm->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
    try {
        request->signCertificationRequest(factory.get());
    } catch (const TXVPKCS11Exception&) {
        // The token may not sign with the default algorithm; SHA-256 with the key's own is the
        // one every token that signs at all is asked for.
        const KeyTypeAlgorithm* fallback = signatureFallbackFor(privateItem->getKey().getAlgorithm());
        if (fallback == nullptr) throw;
        request->setAlgorithmIdentifier(fallback->fallbackSignature, fallback->fallbackSignatureArcs);
        request->signCertificationRequest(factory.get());
    }
    return request.release();
}
