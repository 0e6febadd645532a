// The DER SubjectPublicKeyInfo of a key object, built from the attributes in which the token
// keeps the public key: modulus and exponent, domain parameters and value, curve and point.
#include <cstddef>
#include <iterator>

#include "keytemplates.h"
#include "slotmanager.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvsubjectpublickeyinfo.h"
#include "unit.h"

using namespace smunit;

namespace {

using keytemplates::setBitString;
using keytemplates::setPositive;

TXVBuffer rsaPublicKey(const AttributeTemplate& values) {
    TXVSubjectPublicKeyInfo spki(TXVASNPublic);
    spki.setAlgorithm(TXVASNOID::VALUE_RSA, static_cast<unsigned int>(std::size(TXVASNOID::VALUE_RSA)));
    spki.setModulus(bytesOf(values, CKA_MODULUS));
    spki.setPublicExponent(bytesOf(values, CKA_PUBLIC_EXPONENT));
    return spki.getDER();
}

// Tokens send integers unsigned and big-endian: each becomes a positive INTEGER, the leading zeros
// that the token sent kept.
TXVBuffer dsaPublicKey(const AttributeTemplate& values) {
    TXVASNSubjectPublicKeyInfo spki(TXVASNPublic);
    checkAsn(spki.algorithm.algorithm.set_value(TXVASNOID::VALUE_DSA));
    TXVASNInteger y;
    setPositive(y, bytesOf(values, CKA_VALUE), kUnit);
    setBitString(spki.subjectPublicKey, TXVASNUtility::getDEREncoding(y), kUnit);
    TXVASNDssParms parameters;
    setPositive(parameters.p, bytesOf(values, CKA_PRIME), kUnit);
    setPositive(parameters.q, bytesOf(values, CKA_SUBPRIME), kUnit);
    setPositive(parameters.g, bytesOf(values, CKA_BASE), kUnit);
    const TXVBuffer encoded = TXVASNUtility::getDEREncoding(parameters);
    checkAsn(spki.algorithm.parameters.set_value(encoded.getValue(), encoded.getLength()));
    return TXVASNUtility::getDEREncoding(spki);
}

// The curves whose bare points the key store recognises, with the byte length of a field element:
// a bare point is 1 + 2n bytes uncompressed, 1 + n compressed.
struct NamedCurve {
    const unsigned int* arcs;
    unsigned int arcCount;
    std::size_t fieldBytes;
};
const NamedCurve kNamedCurves[] = {
    {TXVASNOID::VALUE_EC_NamedCurve_secp256r1, std::size(TXVASNOID::VALUE_EC_NamedCurve_secp256r1), 32},
    {TXVASNOID::VALUE_EC_NamedCurve_secp384r1, std::size(TXVASNOID::VALUE_EC_NamedCurve_secp384r1), 48},
    {TXVASNOID::VALUE_EC_NamedCurve_secp521r1, std::size(TXVASNOID::VALUE_EC_NamedCurve_secp521r1), 66},
};

// The field length of a known named curve; 0 for any other parameters.
std::size_t fieldBytesOf(const TXVBuffer& parameters) {
    TXVASNECParameters choice;
    try {
        TXVASNUtility::setDEREncoding(choice, parameters);
    } catch (const TXVASNException&) {
        return 0;
    }
    if (choice.get_selection() != &choice.namedCurve) return 0;
    for (const NamedCurve& curve : kNamedCurves) {
        if (choice.namedCurve.is_equal(curve.arcs, curve.arcCount)) return curve.fieldBytes;
    }
    return 0;
}

// Tokens deliver CKA_EC_POINT bare, as a DER BIT STRING or as a DER OCTET STRING. On a known curve
// the length alone tells a bare point: a wrapped one never has that length, while a bare one may
// well begin like a BIT STRING.
void setPoint(TXVASNBitString& key, const TXVBuffer& point, const TXVBuffer& parameters) {
    const std::size_t n = fieldBytesOf(parameters);
    const std::size_t length = point.getLength();
    if (n != 0 && (length == 1 + 2 * n || length == 1 + n)) {
        setBitString(key, point, kUnit);
        kUnit.info("CKA_EC_POINT is raw. Converted to ASNBitString.");
        return;
    }
    TXVASNBitString bits;
    bool isBitString = true;
    try {
        TXVASNUtility::setDEREncoding(bits, point);
    } catch (const TXVASNException&) {
        isBitString = false;
    }
    if (isBitString) {
        const unsigned char* data = nullptr;
        std::size_t bitLength = 0;
        checkAsn(bits.get_value(data, bitLength));
        checkAsn(key.set_value(data, bitLength));
        return;
    }
    TXVASNOctetString octets;
    TXVASNCBuffer cursor = point.get();
    checkAsn(octets.read(cursor));
    if (!cursor.empty()) checkAsn(TXVASNError::TrailingData);
    TXVASNUtility::convertOctetString2BitString(octets, key);
    kUnit.info("CKA_EC_POINT is an ASNOctetString. Converted to ASNBitString.");
}

TXVBuffer ecPublicKey(const AttributeTemplate& values) {
    TXVASNSubjectPublicKeyInfo spki(TXVASNPublic);
    checkAsn(spki.algorithm.algorithm.set_value(TXVASNOID::VALUE_EC_ecPublicKey));
    const TXVBuffer parameters = bytesOf(values, CKA_EC_PARAMS);
    TXVASNUtility::setDEREncoding(spki.algorithm.parameters, parameters);
    setPoint(spki.subjectPublicKey, bytesOf(values, CKA_EC_POINT), parameters);
    return TXVASNUtility::getDEREncoding(spki);
}

// Per key type: the attributes that hold the public key, in the order in which a missing one is
// reported, and whether a private key object may give them. A DSA private object's CKA_VALUE is
// its secret x, so it is never read; an EC private object has no point.
struct PublicKeySource {
    CK_KEY_TYPE keyType;
    RequiredAttribute required[4];
    std::size_t requiredCount;
    const char* privateRefusal;  // null: private objects carry the public key too
    TXVBuffer (*build)(const AttributeTemplate& values);
};
const PublicKeySource kSources[] = {
    {CKK_RSA,
     {{CKA_MODULUS, "CKA_MODULUS missing on Key Object"},
      {CKA_PUBLIC_EXPONENT, "CKA_PUBLIC_EXPONENT missing on Key Object"}},
     2,
     nullptr,
     &rsaPublicKey},
    {CKK_DSA,
     {{CKA_VALUE, "CKA_VALUE missing on Key Object"},
      {CKA_PRIME, "CKA_PRIME missing on Key Object"},
      {CKA_SUBPRIME, "CKA_SUBPRIME missing on Key Object"},
      {CKA_BASE, "CKA_BASE missing on Key Object"}},
     4,
     "Only PUBLIC DSA key types are supported (not private).",
     &dsaPublicKey},
    {CKK_EC,
     {{CKA_EC_POINT, "CKA_EC_POINT missing on Key Object"},
      {CKA_EC_PARAMS, "CKA_EC_PARAMS missing on Key Object"}},
     2,
     "Only PUBLIC EC key types are supported (not private).",
     &ecPublicKey},
};

}  // namespace

namespace smunit {

PublicKeyInfo describePublicKey(SlotManager* sm, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kUnit,
                        "SlotManagerUtility::makeSubjectPublicKeyInfoDer(CK_OBJECT_HANDLE)");
    const AttributeTemplate classAndType = readAttributes(sm, key, {CKA_CLASS, CKA_KEY_TYPE});
    CK_ULONG objectClass = 0;
    if (!classAndType.getULong(CKA_CLASS, objectClass) ||
        (objectClass != CKO_PRIVATE_KEY && objectClass != CKO_PUBLIC_KEY)) {
        return PublicKeyInfo::refused(TXVError::NotSupported,
                                      "Only PUBLIC and PRIVATE key types are supported.");
    }
    CK_ULONG keyType = 0;
    const PublicKeySource* source = nullptr;
    if (classAndType.getULong(CKA_KEY_TYPE, keyType)) {
        for (const PublicKeySource& candidate : kSources) {
            if (candidate.keyType == keyType) source = &candidate;
        }
    }
    if (source == nullptr)
        return PublicKeyInfo::refused(TXVError::NotSupported, "Only RSA, DSA and EC Keys are supported.");
    if (objectClass == CKO_PRIVATE_KEY && source->privateRefusal != nullptr) {
        return PublicKeyInfo::refused(TXVError::NotSupported, source->privateRefusal);
    }

    AttributeTemplate request;
    for (std::size_t i = 0; i < source->requiredCount; ++i) request.addPlaceholder(source->required[i].type);
    AttributeTemplate values;
    sm->getClient()->getAttributeValue(sm->session().get(), key, request, values);
    for (std::size_t i = 0; i < source->requiredCount; ++i) {
        if (bytesOf(values, source->required[i].type).empty()) {
            return PublicKeyInfo::refused(TXVError::AttributeMissing, source->required[i].missing);
        }
    }
    return PublicKeyInfo{source->build(values), {}};
}

}  // namespace smunit

TXVBuffer SlotManagerUtility::makeSubjectPublicKeyInfoDer(SlotManager* sm, CK_OBJECT_HANDLE key) {
    const PublicKeyInfo info = describePublicKey(sm, key);
    if (info.refusal) kUnit.fail(info.refusal->code, info.refusal->message);
    return info.der;
}
