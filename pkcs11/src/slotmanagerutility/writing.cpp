// Items onto the token: a certificate item becomes one certificate object, a key item one key
// object, and a key that already lives on this token gets a new label and subject instead. Each
// writer makes one change on the token, so a failure leaves nothing half written.
#include <algorithm>
#include <cstddef>
#include <span>

#include "pkcs11names.h"
#include "pkcs11returnvalues.h"
#include "slotmanager.h"
#include "txvasnutility.h"
#include "txvkryutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"
#include "txvsubjectpublickeyinfo.h"
#include "unit.h"

using namespace smunit;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// The content octets of an INTEGER as encoded (a leading 0x00 kept).
TXVBuffer integerBytes(const TXVASNInteger& integer) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(integer.get_value(data, length));
    TXVBuffer out;
    if (integer.get_security_type() == TXVASNSensitive) out.setSensitiveData();
    out.assign(data, length);
    return out;
}

// The bytes of a BIT STRING, a partial last byte counted whole.
TXVASNCBuffer bitStringBytes(const TXVASNBitString& bits) {
    const unsigned char* data = nullptr;
    std::size_t bitLength = 0;
    checkAsn(bits.get_value(data, bitLength));
    return TXVASNCBuffer(data, bitLength / 8 + (bitLength % 8 != 0 ? 1 : 0));
}

// The Dss-Parms held as an algorithm's parameters, as CKA_PRIME, CKA_SUBPRIME and CKA_BASE.
void addDssParameters(const TXVASNAlgorithmID& algorithm, AttributeTemplate& key) {
    TXVASNBuffer encoding;
    checkAsn(algorithm.parameters.write(encoding));
    TXVASNDssParms parameters;
    const TXVASNCBuffer view(encoding);
    checkAsn(parameters.read(view));
    SlotManagerUtility::setKeyValue(key, CKA_PRIME, integerBytes(parameters.p));
    SlotManagerUtility::setKeyValue(key, CKA_SUBPRIME, integerBytes(parameters.q));
    SlotManagerUtility::setKeyValue(key, CKA_BASE, integerBytes(parameters.g));
}

void decodeSubjectPublicKeyInfo(const TXVKRYKey& key, TXVASNSubjectPublicKeyInfo& spki) {
    TXVASNUtility::setDEREncoding(spki, key.getKeyBlob());
}

// A sensitive PrivateKeyInfo record from a key of that format.
void decodePrivateKeyInfo(const TXVKRYKey& key, TXVASNPrivateKeyInfo& info) {
    TXVASNUtility::setDEREncoding(info, key.getKeyBlob());
}

void rsaPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    const TXVSubjectPublicKeyInfo info(key.getKeyBlob());
    SlotManagerUtility::setKeyValue(object, CKA_MODULUS, info.getModulus(false));
    SlotManagerUtility::setKeyValue(object, CKA_PUBLIC_EXPONENT, info.getPublicExponent());
}

void dsaPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    TXVASNSubjectPublicKeyInfo spki;
    decodeSubjectPublicKeyInfo(key, spki);
    TXVASNCBuffer cursor = bitStringBytes(spki.subjectPublicKey);
    TXVASNInteger y;
    checkAsn(y.read(cursor));
    SlotManagerUtility::setKeyValue(object, CKA_VALUE, integerBytes(y));
    addDssParameters(spki.algorithm, object);
}

// Tokens want the curve and the point; the point goes as a DER OCTET STRING, the form that
// PKCS#11 prescribes.
void ecPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    TXVASNSubjectPublicKeyInfo spki;
    decodeSubjectPublicKeyInfo(key, spki);
    const unsigned char* parameters = nullptr;
    std::size_t parametersLength = 0;
    checkAsn(spki.algorithm.parameters.get_value(parameters, parametersLength));
    SlotManagerUtility::setKeyValue(object, CKA_EC_PARAMS, parameters, parametersLength);
    const TXVASNCBuffer point = bitStringBytes(spki.subjectPublicKey);
    TXVBuffer wrapped;  // no point, no value
    if (!point.empty()) {
        TXVASNOctetString octets;
        checkAsn(octets.set_value(point.getData(), point.getLength()));
        wrapped = TXVASNUtility::getDEREncoding(octets);
    }
    SlotManagerUtility::setKeyValue(object, CKA_EC_POINT, wrapped);
}

// The private RSA components as PKCS#11 wants them. One maker's cards refuse the leading zero
// bytes of the INTEGER encoding, so there they are dropped (the public exponent never has any).
struct RsaComponent {
    CK_ATTRIBUTE_TYPE type;
    TXVBuffer (TXVPrivateKeyInfo::*get)(bool) const;
};
constexpr RsaComponent kRsaPrivateComponents[] = {
    {CKA_MODULUS, &TXVPrivateKeyInfo::getModulus},
    {CKA_PRIVATE_EXPONENT, &TXVPrivateKeyInfo::getPrivateExponent},
    {CKA_PRIME_1, &TXVPrivateKeyInfo::getPrime1},
    {CKA_PRIME_2, &TXVPrivateKeyInfo::getPrime2},
    {CKA_EXPONENT_1, &TXVPrivateKeyInfo::getExponent1},
    {CKA_EXPONENT_2, &TXVPrivateKeyInfo::getExponent2},
    {CKA_COEFFICIENT, &TXVPrivateKeyInfo::getCoefficient},
};
constexpr const char* kStrippingManufacturer = "Schlumberger";

void rsaPrivateValues(const TXVKRYKey& key, bool strip, AttributeTemplate& object) {
    const TXVPrivateKeyInfo info(key.getKeyBlob());
    for (const RsaComponent& component : kRsaPrivateComponents) {
        SlotManagerUtility::setKeyValue(object, component.type, (info.*component.get)(strip));
    }
    SlotManagerUtility::setKeyValue(object, CKA_PUBLIC_EXPONENT, info.getPublicExponent());
}

void dsaPrivateValues(const TXVKRYKey& key, bool, AttributeTemplate& object) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    decodePrivateKeyInfo(key, info);
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(info.privateKey.get_value(data, length));
    TXVASNCBuffer cursor(data, length, TXVASNSensitive);
    TXVASNInteger x(TXVASNSensitive);
    checkAsn(x.read(cursor));
    SlotManagerUtility::setKeyValue(object, CKA_VALUE, integerBytes(x));
    addDssParameters(info.privateKeyAlgorithm, object);
}

void ecPrivateValues(const TXVKRYKey& key, bool, AttributeTemplate& object) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    decodePrivateKeyInfo(key, info);
    TXVASNECPrivateKey ecKey(TXVASNSensitive);
    TXVKRYUtility::getTXVASNECPrivateKey(info, ecKey);
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(ecKey.privateKey.get_value(data, length));
    SlotManagerUtility::setKeyValue(object, CKA_VALUE, data, length);
    SlotManagerUtility::setKeyValue(object, CKA_EC_PARAMS,
                                    TXVASNUtility::getDEREncoding(ecKey.parameters.value));
}

// What each key algorithm adds to a public (format SubjectPublicKeyInfo) and a private (format
// PrivateKeyInfo) key object.
struct KeyWriter {
    TXVKRYKeyAlgorithm algorithm;
    CK_KEY_TYPE keyType;
    void (*publicValues)(const TXVKRYKey& key, AttributeTemplate& object);
    void (*privateValues)(const TXVKRYKey& key, bool strip, AttributeTemplate& object);
};
constexpr KeyWriter kKeyWriters[] = {
    {TXVKRYKeyAlgorithm::RSA, CKK_RSA, &rsaPublicValues, &rsaPrivateValues},
    {TXVKRYKeyAlgorithm::DSA, CKK_DSA, &dsaPublicValues, &dsaPrivateValues},
    {TXVKRYKeyAlgorithm::EC, CKK_EC, &ecPublicValues, &ecPrivateValues},
};

const KeyWriter& writerFor(TXVKRYKeyAlgorithm algorithm) {
    for (const KeyWriter& writer : kKeyWriters) {
        if (writer.algorithm == algorithm) return writer;
    }
    kUnit.fail(TXVError::NotSupported, "Only RSA, DSA, and EC key algorithms are supported.");
}

// The message for a key format that cannot be written.
struct FormatName {
    TXVKRYKeyFormat format;
    const char* name;
};
constexpr FormatName kFormatNames[] = {
    {TXVKRYKeyFormat::Raw, "FORMAT_CLEAR_BUFFER"},
    {TXVKRYKeyFormat::None, "FORMAT_NONE"},
};

[[noreturn]] void refuseFormat(TXVKRYKeyFormat format) {
    TXVString message("Can not insert keys with format=");
    for (const FormatName& entry : kFormatNames) {
        if (entry.format == format) message.append(entry.name);
    }
    throw TXVPKCS11Exception(kUnit, __LINE__, TXVError::NotSupported, message);
}

// The token's own private key, found by the record's object id, takes the item's label and subject.
// A record without an id, as an EC private key read on its own may carry, names no key: an empty
// CKA_ID would match every key that has none, and another key would be relabelled.
void relabelTokenKey(SlotManager* sm, const TXVKeyItem& item, const TXVBuffer& subject) {
    const TXVPKCS11ASNKeyRecord record(item.getKey().getKeyBlob());
    if (record.getObjectId().empty())
        kUnit.fail(TXVError::BadArgument, "The item's key has no object identifier");
    CK_OBJECT_HANDLE object = 0;
    if (!SlotManagerUtility::findItem(sm, CKO_PRIVATE_KEY, Kind::Identifier, record.getObjectId(), &object)) {
        kUnit.fail(TXVError::PrivateKeyNotFound, "Private key was not found.");
    }
    AttributeTemplate changes;
    changes.setBytes(CKA_LABEL, item.getLabel());
    if (isSubject(subject)) changes.setBytes(CKA_SUBJECT, subject);
    sm->getClient()->setAttributeValue(sm->getSessionHandle(), object, changes);
}

// One token requires CKA_ISSUER and CKA_SERIAL_NUMBER of a certificate, which PKCS#11 makes
// optional, and answers CKR_TEMPLATE_INCOMPLETE without them; no other answer calls for them.
constexpr CK_RV kIncompleteCertificate[] = {CKR_TEMPLATE_INCOMPLETE};

}  // namespace

void SlotManagerUtility::createObject(SlotManager* sm, const AttributeTemplate& attributes,
                                      std::span<const CK_RV> refusals, const AttributeTemplate& again,
                                      CK_OBJECT_HANDLE* handle) {
    try {
        sm->getClient()->createObject(sm->getSessionHandle(), attributes, handle);
        return;
    } catch (const TXVPKCS11Exception& e) {
        if (again.empty() || !p11rv::isOneOf(e, refusals)) throw;
    }
    sm->getClient()->createObject(sm->getSessionHandle(), again, handle);
}

void SlotManagerUtility::setKeyValue(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type,
                                     const unsigned char* data, std::size_t length) {
    if (length == 0) {
        throw TXVPKCS11Exception(kUnit, __LINE__, TXVError::BadArgument,
                                 TXVString("Can not read the key's ") + P11Util::attributeName(type));
    }
    object.setBytes(type, data, static_cast<unsigned long>(length));
}

void SlotManagerUtility::setKeyValue(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type,
                                     const TXVBuffer& value) {
    setKeyValue(object, type, value.getValue(), value.getLength());
}

bool SlotManagerUtility::makeCertItem(SlotManager* sm, const TXVCertItem& item, CK_OBJECT_HANDLE* handle,
                                      TXVBuffer* id) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeCertItem(TXVCertItem)");
    TXVASNx509Certificate certificate;
    item.getCertificate(certificate);
    const TXVBuffer identifier = generateObjectId(certificate);

    AttributeTemplate object;
    object.setULong(CKA_CLASS, CKO_CERTIFICATE);
    object.setBool(CKA_TOKEN, CK_TRUE);
    object.setBytes(CKA_LABEL, item.getLabel());
    object.setULong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    object.setBytes(CKA_SUBJECT, TXVASNUtility::getDEREncoding(certificate.tbsCertificate.subject));
    object.setBytes(CKA_ID, identifier);
    object.setBytes(CKA_VALUE, item.getCertificateDER());
    AttributeTemplate complete = object;
    complete.setBytes(CKA_ISSUER, TXVASNUtility::getDEREncoding(certificate.tbsCertificate.issuer));
    complete.setBytes(CKA_SERIAL_NUMBER,
                      TXVASNUtility::getDEREncoding(certificate.tbsCertificate.serialNumber));
    createObject(sm, object, kIncompleteCertificate, complete, handle);
    *id = identifier;
    return true;
}

bool SlotManagerUtility::makeKeyItem(SlotManager* sm, const TXVKeyItem& item, CK_OBJECT_HANDLE* handle,
                                     const TXVBuffer& id, const TXVBuffer& subject) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::makeKeyItem(TXVKeyItem)");
    const TXVKRYKey& key = item.getKey();
    const KeyWriter& writer = writerFor(key.getAlgorithm());
    // The identifier comes first: a key that cannot be named is refused before its format is.
    const TXVBuffer identifier = id.empty() ? generateObjectId(key) : id;

    AttributeTemplate object;
    object.setBool(CKA_TOKEN, CK_TRUE);
    object.setBool(CKA_MODIFIABLE, CK_TRUE);
    object.setULong(CKA_KEY_TYPE, writer.keyType);
    object.setBytes(CKA_LABEL, item.getLabel());
    object.setBytes(CKA_ID, identifier);
    if (isSubject(subject)) object.setBytes(CKA_SUBJECT, subject);

    switch (key.getFormat()) {
        case TXVKRYKeyFormat::SubjectPublicKeyInfo:
            object.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
            writer.publicValues(key, object);
            break;
        case TXVKRYKeyFormat::PrivateKeyInfo: {
            const bool strip = sm->getTokenManufacturer().compare(TXVString(kStrippingManufacturer)) == 0;
            object.setULong(CKA_CLASS, CKO_PRIVATE_KEY);
            object.setBool(CKA_PRIVATE, CK_TRUE);
            // Without it, a token whose default is not sensitive hands the private values to
            // anyone who holds the PIN.
            object.setBool(CKA_SENSITIVE, CK_TRUE);
            object.setBool(CKA_DECRYPT, CK_TRUE);
            object.setBool(CKA_SIGN, CK_TRUE);
            writer.privateValues(key, strip, object);
            break;
        }
        case TXVKRYKeyFormat::TokenRecord:
            relabelTokenKey(sm, item, subject);
            return true;
        default:
            refuseFormat(key.getFormat());
    }
    sm->getClient()->createObject(sm->getSessionHandle(), object, handle);
    return true;
}
