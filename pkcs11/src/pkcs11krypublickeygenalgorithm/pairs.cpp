// The steps that generation and import take alike once the token holds the new objects: their
// identifier and label, the proof of the pair, and their removal when something fails.
#include <cstddef>

#include "asnrecords.h"
#include "keytemplates.h"
#include "pkcs11client.h"
#include "slotmanager.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvkryfactory.h"
#include "txvkryutility.h"
#include "txvutility.h"
#include "unit.h"

namespace keypairunit {

namespace {

// The attribute that holds an RSA or EC public object's key, and the line for its absence.
struct KeyAttribute {
    CK_ATTRIBUTE_TYPE type;
    const char* missing;
};

constexpr KeyAttribute kModulus{CKA_MODULUS, "CKA_MODULUS missing on Key Object"};
constexpr KeyAttribute kPoint{CKA_EC_POINT, "CKA_EC_POINT missing on Key Object"};

// The value of one attribute of an object; false when the token gives none or an empty one.
bool readAttribute(SlotManager* slotManager, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                   TXVBuffer& value) {
    AttributeTemplate request;
    request.addPlaceholder(type);
    AttributeTemplate result;
    slotManager->getClient()->getAttributeValue(slotManager->session().get(), object, request, result);
    return result.getBytes(type, value);
}

// The public key of an object as the key store reads it.
void readPublicKeyInfo(SlotManager* slotManager, CK_OBJECT_HANDLE publicKey,
                       TXVASNSubjectPublicKeyInfo& out) {
    TXVASNUtility::setDEREncoding(out,
                                  SlotManagerUtility::makeSubjectPublicKeyInfoDer(slotManager, publicKey));
}

// In which form the token gave the point, for the trace: the key store has read it already.
void traceEcPointForm(const TXVBuffer& point, const TXVASNBitString& key) {
    if (!p11trace::infoOn()) return;
    if (point == TXVASNUtility::getDEREncoding(key)) return;
    if (point == keytemplates::ecPointOctetString(key, kUnit)) {
        kUnit.info("CKA_EC_POINT is an ASNOctetString. Converted to ASNBitString.");
    } else {
        kUnit.info("CKA_EC_POINT is not an ASNBitString.");
    }
}

// The key store names an RSA key by its modulus without leading zero bytes: a token may return the
// modulus with the zero byte of its INTEGER encoding, as it was sent.
TXVBuffer rsaIdentifierOf(const TXVBuffer& modulus) {
    const TXVASNCBuffer bytes = modulus.get();
    std::size_t start = 0;
    while (start < bytes.getLength() && bytes[start] == 0x00) ++start;
    return TXVKRYUtility::digestData_SHA1(bytes.sub(start, bytes.getLength() - start));
}

// The key store's identifier of an EC public object. Its rule for telling a bare point from a
// wrapped one needs the curve as well, so the object is read as the key store reads it.
TXVBuffer ecIdentifierOf(SlotManager* slotManager, CK_OBJECT_HANDLE publicKey, const TXVBuffer& point) {
    TXVASNSubjectPublicKeyInfo publicKeyInfo;
    readPublicKeyInfo(slotManager, publicKey, publicKeyInfo);
    traceEcPointForm(point, publicKeyInfo.subjectPublicKey);
    return SlotManagerUtility::generateObjectId(publicKeyInfo);
}

// The key store's identifier of the public object, or that of empty input when the object lacks
// the attribute that holds its key.
TXVBuffer identifierOf(SlotManager* slotManager, CK_OBJECT_HANDLE publicKey, const KeyAttribute& key) {
    TXVBuffer value;
    if (!readAttribute(slotManager, publicKey, key.type, value)) {
        kUnit.info(key.missing);
        return TXVKRYUtility::digestData_SHA1(TXVASNCBuffer());
    }
    return key.type == CKA_MODULUS ? rsaIdentifierOf(value) : ecIdentifierOf(slotManager, publicKey, value);
}

void writeIdentity(SlotManager* slotManager, CK_OBJECT_HANDLE publicKey, CK_OBJECT_HANDLE privateKey,
                   const TXVBuffer& id, bool withLabel) {
    AttributeTemplate identity;
    identity.setBytes(CKA_ID, id);
    if (withLabel)
        identity.setString(CKA_LABEL, TXVUtility::binaryToHexString(id.getValue(), id.getLength()));
    slotManager->getClient()->setAttributeValue(slotManager->session().get(), publicKey, identity);
    slotManager->getClient()->setAttributeValue(slotManager->session().get(), privateKey, identity);
}

}  // namespace

void NewObjects::destroy(CK_OBJECT_HANDLE& object) {
    if (object == 0) return;
    slotManager_.getClient()->destroyObject(slotManager_.session().get(), object);
    object = 0;
}

void setKeyAttrs(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    const TXVTraceScope trace(p11trace::kComponent, kUnit, "setKeyAttrs");
    writeIdentity(slotManager, *publicKey, *privateKey, identifierOf(slotManager, *publicKey, kModulus),
                  true);
}

void setKeyAttrsEC(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    const TXVTraceScope trace(p11trace::kComponent, kUnit, "setKeyAttrsEC");
    writeIdentity(slotManager, *publicKey, *privateKey, identifierOf(slotManager, *publicKey, kPoint), true);
}

void setKeyAttrsDSA(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                    const TXVASNSubjectPublicKeyInfo& publicKeyInfo) {
    const TXVTraceScope trace(p11trace::kComponent, kUnit, "setKeyAttrsDSA");
    TXVBuffer label;
    const bool labelled = readAttribute(slotManager, *publicKey, CKA_LABEL, label);
    writeIdentity(slotManager, *publicKey, *privateKey, SlotManagerUtility::generateObjectId(publicKeyInfo),
                  !labelled);
}

void provePair(SlotManager& slotManager, const TXVKRYKeyPair& pair) {
    TXVKRYCompositeAlgorithmFactory composite;
    // The composite owns the token's factory from the call on, also when the call fails.
    composite.attachImpl(slotManager.getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
    composite.attachImpl(TXVKRYAttachInfo::SOFTWARE(false, 0, 0, 0, false, false, false));
    // The verdict is an exception; the result only says whether a check ran, which it cannot for
    // a DSA key on a token, since no provider signs with one (imports check DSA pairs beforehand).
    TXVKRYUtility::checkKeyPair(pair, &composite);
}

}  // namespace keypairunit
