// The import of a software key pair: a public session object, there only to be named and read
// back, and the permanent private key object that stays.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <span>

#include "asnrecords.h"
#include "keytemplates.h"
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

// Return values with which a token refuses a template as such.
constexpr CK_RV kTemplateRefusals[] = {CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_TYPE_INVALID,
                                       CKR_ATTRIBUTE_VALUE_INVALID, CKR_TEMPLATE_INCONSISTENT};

// One DER INTEGER that fills the whole of bytes.
void readInteger(TXVASNInteger& out, const unsigned char* data, std::size_t length) {
    TXVASNUtility::setDEREncoding(out, TXVASNCBuffer(data, length, out.get_security_type()));
}

void fillRsa(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri,
             unsigned long keySizeInBits, ImportTemplates& templates) {
    TXVASNRSAPublicKey publicRecord(TXVASNPublic);
    TXVKRYUtility::getTXVASNRSAPublicKey(pub, publicRecord);
    keytemplates::setRsaPublicValues(templates.publicKey, publicRecord, kUnit);
    templates.publicKey.setULong(CKA_MODULUS_BITS, keySizeInBits);

    TXVASNRSAPrivateKey privateRecord(TXVASNSensitive);
    TXVKRYUtility::getTXVASNRSAPrivateKey(pri, privateRecord);
    keytemplates::setRsaPrivateValues(templates.privateKey, privateRecord, publicRecord.publicExponent,
                                      kUnit);

    // PKCS#11 has the token work the size out of the modulus; some tokens refuse to be told it.
    templates.standardPublicKey = templates.publicKey;
    templates.standardPublicKey.erase(CKA_MODULUS_BITS);
}

// No provider signs with a DSA key once it is on the token, so the two halves are proven here.
void fillDsa(const TXVASNSubjectPublicKeyInfo& pub, const TXVASNPrivateKeyInfo& pri, unsigned long,
             ImportTemplates& templates) {
    TXVASNDssParms parameters;
    TXVASNUtility::setDEREncoding(parameters, TXVASNUtility::getDEREncoding(pub.algorithm.parameters));

    const TXVASNCBuffer publicValue = keytemplates::bitStringBytes(pub.subjectPublicKey, kUnit);
    TXVASNInteger y(TXVASNPublic);
    readInteger(y, publicValue.getData(), publicValue.getLength());

    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(pri.privateKey.get_value(data, length));
    TXVASNInteger x(TXVASNSensitive);
    readInteger(x, data, length);

    TXVKRYUtility::checkKeyPair(TXVKRYKeyPair(TXVKRYKey(pub), TXVKRYKey(pri)));

    keytemplates::setInteger(templates.publicKey, CKA_VALUE, y, kUnit);
    keytemplates::setInteger(templates.privateKey, CKA_VALUE, x, kUnit);
    for (AttributeTemplate* attributes : {&templates.publicKey, &templates.privateKey})
        keytemplates::setDssParameters(*attributes, parameters, kUnit);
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
    templates.publicKey.setBytes(CKA_EC_PARAMS, TXVASNUtility::getDEREncoding(record.parameters.value));
    templates.publicKey.setBytes(CKA_EC_POINT, TXVASNUtility::getDEREncoding(point));
    keytemplates::setEcPrivateValues(templates.privateKey, record, kUnit);

    // The point as an OCTET STRING, for tokens that hold to that.
    templates.standardPublicKey = templates.publicKey;
    templates.standardPublicKey.setBytes(CKA_EC_POINT, keytemplates::ecPointOctetString(point, kUnit));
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

CK_OBJECT_HANDLE createObject(SlotManager& slotManager, const AttributeTemplate& attributes) {
    CK_OBJECT_HANDLE object = 0;
    slotManager.getClient()->createObject(slotManager.session().get(), attributes, &object);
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
    keytemplates::startKeyTemplate(templates.publicKey, CKO_PUBLIC_KEY, road->keyType, road->publicFlags);
    keytemplates::startKeyTemplate(templates.privateKey, CKO_PRIVATE_KEY, road->keyType, road->privateFlags);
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
