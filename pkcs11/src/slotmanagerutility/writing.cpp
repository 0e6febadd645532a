// Items onto the token: a certificate item becomes one certificate object, a key item one key
// object, and a key that already lives on this token gets a new label and subject instead. Each
// writer makes one change on the token, so a failure leaves nothing half written.
#include <algorithm>
#include <cstddef>
#include <span>

#include "keytemplates.h"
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

using keytemplates::LeadingZeros;

// The Dss-Parms held as an algorithm's parameters, as CKA_PRIME, CKA_SUBPRIME and CKA_BASE.
void addDssParameters(const TXVASNAlgorithmID& algorithm, AttributeTemplate& key) {
    TXVASNBuffer encoding;
    checkAsn(algorithm.parameters.write(encoding));
    TXVASNDssParms parameters;
    const TXVASNCBuffer view(encoding);
    checkAsn(parameters.read(view));
    keytemplates::setDssParameters(key, parameters, kUnit);
}

void decodeSubjectPublicKeyInfo(const TXVKRYKey& key, TXVASNSubjectPublicKeyInfo& spki) {
    TXVASNUtility::setDEREncoding(spki, key.getKeyBlob());
}

// A sensitive PrivateKeyInfo record from a key of that format.
void decodePrivateKeyInfo(const TXVKRYKey& key, TXVASNPrivateKeyInfo& info) {
    TXVASNUtility::setDEREncoding(info, key.getKeyBlob());
}

void rsaPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    keytemplates::setRsaPublicValues(object, TXVSubjectPublicKeyInfo(key.getKeyBlob()));
}

void dsaPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    TXVASNSubjectPublicKeyInfo spki;
    decodeSubjectPublicKeyInfo(key, spki);
    TXVASNCBuffer cursor = keytemplates::bitStringBytes(spki.subjectPublicKey, kUnit);
    TXVASNInteger y;
    checkAsn(y.read(cursor));
    keytemplates::setInteger(object, CKA_VALUE, y, kUnit);
    addDssParameters(spki.algorithm, object);
}

// Tokens want the curve and the point; the point goes as a DER OCTET STRING, the form that
// PKCS#11 prescribes, and an empty one as no value at all.
void ecPublicValues(const TXVKRYKey& key, AttributeTemplate& object) {
    TXVASNSubjectPublicKeyInfo spki;
    decodeSubjectPublicKeyInfo(key, spki);
    const unsigned char* parameters = nullptr;
    std::size_t parametersLength = 0;
    checkAsn(spki.algorithm.parameters.get_value(parameters, parametersLength));
    SlotManagerUtility::setKeyValue(object, CKA_EC_PARAMS, parameters, parametersLength);
    const TXVASNBitString& point = spki.subjectPublicKey;
    const bool noPoint = keytemplates::bitStringBytes(point, kUnit).empty();
    SlotManagerUtility::setKeyValue(object, CKA_EC_POINT,
                                    noPoint ? TXVBuffer() : keytemplates::ecPointOctetString(point, kUnit));
}

// One maker's cards refuse the leading zero bytes of the INTEGER encoding of the private RSA
// components, so there they are dropped.
constexpr const char* kStrippingManufacturer = "Schlumberger";

void rsaPrivateValues(const TXVKRYKey& key, LeadingZeros zeros, AttributeTemplate& object) {
    keytemplates::setRsaPrivateValues(object, TXVPrivateKeyInfo(key.getKeyBlob()), zeros);
}

void dsaPrivateValues(const TXVKRYKey& key, LeadingZeros, AttributeTemplate& object) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    decodePrivateKeyInfo(key, info);
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(info.privateKey.get_value(data, length));
    TXVASNCBuffer cursor(data, length, TXVASNSensitive);
    TXVASNInteger x(TXVASNSensitive);
    checkAsn(x.read(cursor));
    keytemplates::setInteger(object, CKA_VALUE, x, kUnit);
    addDssParameters(info.privateKeyAlgorithm, object);
}

void ecPrivateValues(const TXVKRYKey& key, LeadingZeros, AttributeTemplate& object) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    decodePrivateKeyInfo(key, info);
    TXVASNECPrivateKey ecKey(TXVASNSensitive);
    TXVKRYUtility::getTXVASNECPrivateKey(info, ecKey);
    keytemplates::setEcPrivateValues(object, ecKey, kUnit);
}

// Key objects written here stay on the token, and their label and subject may be changed later.
constexpr keytemplates::Flag kWrittenPublicKey[] = {{CKA_TOKEN, true}, {CKA_MODIFIABLE, true}};
// Without CKA_SENSITIVE, a token whose default is not sensitive hands the private values to anyone
// who holds the PIN.
constexpr keytemplates::Flag kWrittenPrivateKey[] = {{CKA_TOKEN, true},   {CKA_MODIFIABLE, true},
                                                     {CKA_PRIVATE, true}, {CKA_SENSITIVE, true},
                                                     {CKA_DECRYPT, true}, {CKA_SIGN, true}};

// What each key algorithm adds to a public (format SubjectPublicKeyInfo) and a private (format
// PrivateKeyInfo) key object.
struct KeyWriter {
    TXVKRYKeyAlgorithm algorithm;
    CK_KEY_TYPE keyType;
    void (*publicValues)(const TXVKRYKey& key, AttributeTemplate& object);
    void (*privateValues)(const TXVKRYKey& key, LeadingZeros zeros, AttributeTemplate& object);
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
    kUnit.refuse(message);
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
    sm->getClient()->setAttributeValue(sm->session().get(), object, changes);
}

// One token requires CKA_ISSUER and CKA_SERIAL_NUMBER of a certificate, which PKCS#11 makes
// optional, and answers CKR_TEMPLATE_INCOMPLETE without them; no other answer calls for them.
constexpr CK_RV kIncompleteCertificate[] = {CKR_TEMPLATE_INCOMPLETE};

}  // namespace

void SlotManagerUtility::createObject(SlotManager* sm, const AttributeTemplate& attributes,
                                      std::span<const CK_RV> refusals, const AttributeTemplate& again,
                                      CK_OBJECT_HANDLE* handle) {
    try {
        sm->getClient()->createObject(sm->session().get(), attributes, handle);
        return;
    } catch (const TXVPKCS11Exception& e) {
        if (again.empty() || !p11rv::isOneOf(e, refusals)) throw;
    }
    sm->getClient()->createObject(sm->session().get(), again, handle);
}

void SlotManagerUtility::setKeyValue(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type,
                                     const unsigned char* data, std::size_t length) {
    if (length == 0) {
        kUnit.fail(TXVError::BadArgument,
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
    object.setBytes(CKA_LABEL, item.getLabel());
    object.setBytes(CKA_ID, identifier);
    if (isSubject(subject)) object.setBytes(CKA_SUBJECT, subject);

    switch (key.getFormat()) {
        case TXVKRYKeyFormat::SubjectPublicKeyInfo:
            keytemplates::startKeyTemplate(object, CKO_PUBLIC_KEY, writer.keyType, kWrittenPublicKey);
            writer.publicValues(key, object);
            break;
        case TXVKRYKeyFormat::PrivateKeyInfo: {
            const LeadingZeros zeros =
                sm->getTokenManufacturer().compare(TXVString(kStrippingManufacturer)) == 0
                    ? LeadingZeros::Stripped
                    : LeadingZeros::Kept;
            keytemplates::startKeyTemplate(object, CKO_PRIVATE_KEY, writer.keyType, kWrittenPrivateKey);
            writer.privateValues(key, zeros, object);
            break;
        }
        case TXVKRYKeyFormat::TokenRecord:
            relabelTokenKey(sm, item, subject);
            return true;
        default:
            refuseFormat(key.getFormat());
    }
    sm->getClient()->createObject(sm->session().get(), object, handle);
    return true;
}
