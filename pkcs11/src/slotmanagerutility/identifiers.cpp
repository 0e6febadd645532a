// Object identifiers. The CKA_ID of a key pair and of its certificate is derived from the public
// key, so a certificate written later finds the key pair written earlier, and a pair generated on
// the token gets the identifier that the key store would give it.
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkryutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvsubjectpublickeyinfo.h"
#include "unit.h"

using namespace smunit;

namespace {

TXVBuffer sha1(const TXVBuffer& data) { return TXVKRYUtility::digestData_SHA1(data.get()); }

}  // namespace

TXVBuffer SlotManagerUtility::generateObjectId(const TXVASNSubjectPublicKeyInfo& spki) {
    TXVTraceScope trace(kComponent, kUnit,
                        "SlotManagerUtility::generateObjectId(TXVASNSubjectPublicKeyInfo)");
    // RSASSA-PSS keys are named by their BIT STRING like every other non-RSA key.
    if (spki.algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSA)) {
        return sha1(TXVSubjectPublicKeyInfo(spki).getModulus(true));
    }
    return sha1(TXVASNUtility::getDEREncoding(spki.subjectPublicKey));
}

TXVBuffer SlotManagerUtility::generateObjectId(const TXVASNx509Certificate& cert) {
    return generateObjectId(cert.tbsCertificate.subjectPublicKeyInfo);
}

TXVBuffer SlotManagerUtility::generateObjectId(const TXVKRYKey& key) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::generateObjectId(TXVKRYKey)");
    const TXVKRYKeyFormat format = key.getFormat();
    if (format == TXVKRYKeyFormat::TokenRecord) return TXVPKCS11ASNKeyRecord(key.getKeyBlob()).getObjectId();

    if (key.getAlgorithm() == TXVKRYKeyAlgorithm::RSA) {
        // Both halves of an RSA pair give the same identifier.
        if (format == TXVKRYKeyFormat::SubjectPublicKeyInfo) {
            return sha1(TXVSubjectPublicKeyInfo(key.getKeyBlob()).getModulus(true));
        }
        if (format == TXVKRYKeyFormat::PrivateKeyInfo) {
            return sha1(TXVPrivateKeyInfo(key.getKeyBlob()).getModulus(true));
        }
        kUnit.info("Can not create CKA_ID--unsupported key format");
        const unsigned char zero = 0x00;
        return sha1(TXVBuffer(&zero, 1));
    }

    if (key.getType() != TXVKRYKeyType::Public) {
        kUnit.fail(TXVError::BadArgument, "Can not create CKA_ID on private key");
    }
    TXVASNSubjectPublicKeyInfo spki;
    key.getAsn(spki);
    return generateObjectId(spki);
}

TXVBuffer SlotManagerUtility::objectIdOf(const TXVKRYKey& key) {
    try {
        return generateObjectId(key);
    } catch (const TXVException&) {
        return TXVBuffer();
    }
}

CK_OBJECT_CLASS SlotManagerUtility::objectClassOf(TXVKRYKeyType type) {
    struct KeyClass {
        TXVKRYKeyType type;
        CK_OBJECT_CLASS objectClass;
    };
    static constexpr KeyClass kClasses[] = {
        {TXVKRYKeyType::Private, CKO_PRIVATE_KEY},
        {TXVKRYKeyType::Public, CKO_PUBLIC_KEY},
        {TXVKRYKeyType::Secret, CKO_SECRET_KEY},
    };
    for (const KeyClass& entry : kClasses) {
        if (entry.type == type) return entry.objectClass;
    }
    return CKO_VENDOR_DEFINED;
}
