// The import of a software key pair: a public session object, there only to be named and read
// back, and the permanent private key object that stays.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>

#include "asnrecords.h"
#include "pkcs11client.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "slotmanager.h"
#include "slotmanagerutility.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkryutility.h"
#include "unit.h"

using namespace keypairunit;

namespace {

struct ImportTemplates {
    AttributeTemplate publicKey;
    AttributeTemplate privateKey;
    // The public template in the form that PKCS#11 itself gives, for a token that refuses the
    // first; empty where the first is in that form already.
    AttributeTemplate standardPublicKey;
};

struct ImportRoad {
    TXVKRYKeyAlgorithm algorithm;
    CK_KEY_TYPE keyType;
    std::span<const Flag> publicFlags;
    std::span<const Flag> privateFlags;
    // Adds the key's values; every refusal of the key comes from here, before the token is touched.
    void (*fill)(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri,
                 unsigned long keySizeInBits, ImportTemplates& templates);
    void (*identify)(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                     const TXVASNSubjectPublicKeyInfo& pub);
};

// The public object is a session object: it goes with the session whatever happens.
constexpr Flag kRsaPublicKey[] = {{CKA_TOKEN, false}, {CKA_ENCRYPT, true}, {CKA_VERIFY, true}};
constexpr Flag kRsaPrivateKey[] = {{CKA_TOKEN, true},   {CKA_PRIVATE, true}, {CKA_SENSITIVE, true},
                                   {CKA_DECRYPT, true}, {CKA_SIGN, true},    {CKA_EXTRACTABLE, false}};
constexpr Flag kVerifyingPublicKey[] = {{CKA_TOKEN, false}, {CKA_VERIFY, true}};
constexpr Flag kDsaPrivateKey[] = {{CKA_TOKEN, true},
                                   {CKA_PRIVATE, true},
                                   {CKA_SENSITIVE, true},
                                   {CKA_SIGN, true},
                                   {CKA_EXTRACTABLE, false}};
constexpr Flag kEcPrivateKey[] = {
    {CKA_TOKEN, true}, {CKA_PRIVATE, true}, {CKA_SENSITIVE, true}, {CKA_SIGN, true}};

// The integers of an RSA private key that its object takes from it.
struct RsaPart {
    CK_ATTRIBUTE_TYPE type;
    TXVASNInteger TXVASNRSAPrivateKey::*part;
};
constexpr RsaPart kRsaPrivateParts[] = {
    {CKA_MODULUS, &TXVASNRSAPrivateKey::modulus},
    {CKA_PRIVATE_EXPONENT, &TXVASNRSAPrivateKey::privateExponent},
    {CKA_PRIME_1, &TXVASNRSAPrivateKey::prime1},
    {CKA_PRIME_2, &TXVASNRSAPrivateKey::prime2},
    {CKA_EXPONENT_1, &TXVASNRSAPrivateKey::exponent1},
    {CKA_EXPONENT_2, &TXVASNRSAPrivateKey::exponent2},
    {CKA_COEFFICIENT, &TXVASNRSAPrivateKey::coefficient},
};

// Return values with which a token refuses a template as such.
constexpr CK_RV kTemplateRefusals[] = {CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_TYPE_INVALID,
                                       CKR_ATTRIBUTE_VALUE_INVALID, CKR_TEMPLATE_INCONSISTENT};

// An integer's contents octets as they are, a leading 0x00 included.
void setInteger(AttributeTemplate& attributes, CK_ATTRIBUTE_TYPE type, const TXVASNInteger& value) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(value.get_value(data, length));
    SlotManagerUtility::setKeyValue(attributes, type, data, length);
}

// One DER INTEGER that fills the whole of bytes.
void readInteger(TXVASNInteger& out, const unsigned char* data, std::size_t length) {
    TXVASNUtility::setDEREncoding(out, TXVASNCBuffer(data, length, out.get_security_type()));
}

void fillRsa(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri,
             unsigned long keySizeInBits, ImportTemplates& templates) {
    TXVASNRSAPublicKey publicRecord(TXVASNPublic);
    TXVKRYUtility::getTXVASNRSAPublicKey(pub, publicRecord);
    setInteger(templates.publicKey, CKA_MODULUS, publicRecord.modulus);
    templates.publicKey.setULong(CKA_MODULUS_BITS, keySizeInBits);
    setInteger(templates.publicKey, CKA_PUBLIC_EXPONENT, publicRecord.publicExponent);

    TXVASNRSAPrivateKey privateRecord(TXVASNSensitive);
    TXVKRYUtility::getTXVASNRSAPrivateKey(pri, privateRecord);
    for (const RsaPart& part : kRsaPrivateParts)
        setInteger(templates.privateKey, part.type, privateRecord.*part.part);
    // The exponent of pub, so that a private half of another key is found out by the pair check.
    setInteger(templates.privateKey, CKA_PUBLIC_EXPONENT, publicRecord.publicExponent);

    // PKCS#11 has the token work the size out of the modulus; some tokens refuse to be told it.
    templates.standardPublicKey = templates.publicKey;
    templates.standardPublicKey.erase(CKA_MODULUS_BITS);
}

// No provider signs with a DSA key once it is on the token, so the two halves are proven here.
void fillDsa(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri, unsigned long,
             ImportTemplates& templates) {
    TXVASNDssParms parameters;
    TXVASNUtility::setDEREncoding(parameters, TXVASNUtility::getDEREncoding(pub.algorithm.parameters));

    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(pub.subjectPublicKey.get_value(data, length));
    TXVASNInteger y(TXVASNPublic);
    readInteger(y, data, (length + 7) / 8);

    checkAsn(pri.privateKey.get_value(data, length));
    TXVASNInteger x(TXVASNSensitive);
    readInteger(x, data, length);

    TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(TXVKRYKey(pub), TXVKRYKey(pri)));

    setInteger(templates.publicKey, CKA_VALUE, y);
    setInteger(templates.privateKey, CKA_VALUE, x);
    for (AttributeTemplate* attributes : {&templates.publicKey, &templates.privateKey}) {
        setInteger(*attributes, CKA_PRIME, parameters.p);
        setInteger(*attributes, CKA_SUBPRIME, parameters.q);
        setInteger(*attributes, CKA_BASE, parameters.g);
    }
}

// The reader takes the curve from the algorithm identifier when the ECPrivateKey names none; a key
// that names it nowhere is malformed rather than of a kind that is not supported.
void readEcPrivateKey(const TXVASNPrivateKeyInfo& pri, TXVASNECPrivateKey& out) {
    try {
        TXVKRYUtility::getTXVASNECPrivateKey(pri, out);
    } catch (const TXVKRYException&) {
        if (pri.privateKeyAlgorithm.algorithm.is_equal(TXVASNOID::VALUE_EC_ecPublicKey) &&
            !pri.privateKeyAlgorithm.parameters.is_present()) {
            checkAsn(TXVASNError::MissingValue);
        }
        throw;
    }
}

void fillEc(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri, unsigned long,
            ImportTemplates& templates) {
    TXVASNBitString point(TXVASNPublic);
    TXVKRYUtility::getTXVASNECPublicKey(pub, point);
    TXVASNECPrivateKey record(TXVASNSensitive);
    readEcPrivateKey(pri, record);

    // The curve as the private key names it, for both objects.
    const TXVBuffer curve = TXVASNUtility::getDEREncoding(record.parameters.value);
    templates.publicKey.setBytes(CKA_EC_PARAMS, curve);
    templates.privateKey.setBytes(CKA_EC_PARAMS, curve);
    templates.publicKey.setBytes(CKA_EC_POINT, TXVASNUtility::getDEREncoding(point));

    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(record.privateKey.get_value(data, length));
    SlotManagerUtility::setKeyValue(templates.privateKey, CKA_VALUE, data, length);

    // The point as an OCTET STRING, for tokens that hold to that.
    templates.standardPublicKey = templates.publicKey;
    templates.standardPublicKey.setBytes(CKA_EC_POINT, octetStringOf(point));
}

void identifyRsa(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                 const TXVASNSubjectPublicKeyInfo&) {
    setKeyAttrs(slotManager, publicKey, privateKey);
}

void identifyEc(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                const TXVASNSubjectPublicKeyInfo&) {
    setKeyAttrsEC(slotManager, publicKey, privateKey);
}

constexpr ImportRoad kRoads[] = {
    {TXVKRYKeyAlgorithm::RSA, CKK_RSA, kRsaPublicKey, kRsaPrivateKey, &fillRsa, &identifyRsa},
    {TXVKRYKeyAlgorithm::DSA, CKK_DSA, kVerifyingPublicKey, kDsaPrivateKey, &fillDsa, &setKeyAttrsDSA},
    {TXVKRYKeyAlgorithm::EC, CKK_EC, kVerifyingPublicKey, kEcPrivateKey, &fillEc, &identifyEc},
};

void startTemplate(AttributeTemplate& attributes, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType,
                   std::span<const Flag> flags) {
    attributes.setULong(CKA_CLASS, objectClass);
    attributes.setULong(CKA_KEY_TYPE, keyType);
    setFlags(attributes, flags);
}

CK_OBJECT_HANDLE createObject(SlotManager& slotManager, const AttributeTemplate& attributes) {
    CK_OBJECT_HANDLE object = 0;
    slotManager.getClient()->createObject(slotManager.getSessionHandle(), attributes, &object);
    return object;
}

CK_OBJECT_HANDLE createPublicObject(SlotManager& slotManager, const ImportTemplates& templates) {
    CK_OBJECT_HANDLE object = 0;
    SlotManagerUtility::createObject(&slotManager, templates.publicKey, kTemplateRefusals,
                                     templates.standardPublicKey, &object);
    return object;
}

}  // namespace

TXVKRYKeyPair PKCS11KRYPublicKeyGenAlgorithm::loadKeyPair(const TXVASNSubjectPublicKeyInfo& pub,
                                                          const TXVASNPrivateKeyInfo& pri) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::loadKeyPair(pub, pri)");
    SlotManager& slotManager = frame_.slotManager();
    slotManager.login();
    const TXVKRYKey publicKey(pub);
    algorithm_ = publicKey.getAlgorithm();
    keySizeInBits_ = publicKey.getKeySizeInBits();
    const ImportRoad* road = std::find_if(std::begin(kRoads), std::end(kRoads),
                                          [&](const ImportRoad& r) { return r.algorithm == algorithm_; });
    if (road == std::end(kRoads)) kUnit.refuse("Algorithm is not supported");

    ImportTemplates templates;
    startTemplate(templates.publicKey, CKO_PUBLIC_KEY, road->keyType, road->publicFlags);
    startTemplate(templates.privateKey, CKO_PRIVATE_KEY, road->keyType, road->privateFlags);
    road->fill(pub, pri, keySizeInBits_, templates);

    NewObjects objects(slotManager);
    return objects.guard([&] {
        objects.publicKey = createPublicObject(slotManager, templates);
        objects.privateKey = createObject(slotManager, templates.privateKey);
        road->identify(&slotManager, &objects.publicKey, &objects.privateKey, pub);
        TXVKRYKeyPair pair =
            SlotManagerUtility::makeKeyPair(&slotManager, objects.publicKey, objects.privateKey);
        // The pair carries the public key itself; the object was there only to be read back.
        objects.destroy(objects.publicKey);
        provePair(slotManager, pair);
        return pair;
    });
}
