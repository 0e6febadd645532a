// Updating and deleting single items. Every writer first makes sure that the session may write.
// A private key on a token cannot be restored, so each operation destroys only objects that it has
// found for the item in hand: where several objects match, the one the item came from (by CKA_ID
// for keys of one label, by value for certificates of one CKA_ID, by label for certificates of one
// value) is taken before the first.
#include "attributetemplate.h"
#include "pkcs11client.h"
#include "slotmanager.h"
#include "store.h"
#include "txvstore.h"
#include "unit.h"

using namespace slotunit;
using namespace storeunit;

void SlotManager::setObjectAttributes(CK_OBJECT_HANDLE object, const AttributeTemplate& values) {
    Session session(*this);
    getClient()->setAttributeValue(session.get(), object, values);
}

void SlotManager::destroyObject(CK_OBJECT_HANDLE object) {
    Session session(*this);
    getClient()->destroyObject(session.get(), object);
}

namespace {

// The key object that a key item names: the first of its class with its label, preferring the one
// with the item key's CKA_ID.
bool findKey(SlotManager& sm, const TXVKeyItem& item, CK_OBJECT_HANDLE* handle) {
    const TXVKRYKey& key = item.getKey();
    return SMU::findItem(&sm, SMU::objectClassOf(key.getType()), Kind::Label, item.getLabel(), CKA_ID,
                         SMU::objectIdOf(key), handle);
}

// The certificate object that a certificate item names: the first with its value, preferring the
// one with the item's label (copies of one certificate differ only in their other attributes).
bool findCertificate(SlotManager& sm, const TXVCertItem& item, CK_OBJECT_HANDLE* handle) {
    return SMU::findItem(&sm, CKO_CERTIFICATE, Kind::Value, item.getCertificateDER(), CKA_LABEL,
                         item.getLabel(), handle);
}

// The CKA_ID that ties a pair's objects together. An empty one would name every certificate and key
// that carries none, so such a pair is refused before anything changes.
TXVBuffer pairIdOf(const TXVKRYKey& key, unsigned long line = __builtin_LINE()) {
    TXVBuffer id = tokenRecordOf(key, line).getObjectId();
    if (id.empty()) kUnit.fail(TXVError::BadArgument, "The item's key has no object identifier", line);
    return id;
}

// The objects of a key-and-certificate item: the certificate with the key's CKA_ID (the item's own
// certificate first) and the private key with that CKA_ID.
struct PairObjects {
    CK_OBJECT_HANDLE certificate = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

bool findPair(SlotManager& sm, const TXVBuffer& id, const TXVBuffer& certificateDer, PairObjects& out) {
    return SMU::findItem(&sm, CKO_CERTIFICATE, Kind::Identifier, id, CKA_VALUE, certificateDer,
                         &out.certificate) &&
           SMU::findItem(&sm, CKO_PRIVATE_KEY, Kind::Identifier, id, &out.privateKey);
}

// The two keys of a request: both carry its record's object id and subject.
struct RequestKeys {
    CK_OBJECT_HANDLE privateKey = 0;
    CK_OBJECT_HANDLE publicKey = 0;
};

bool findRequestKeys(SlotManager& sm, const TXVBuffer& record, RequestKeys& out) {
    return SMU::findItem(&sm, CKO_PRIVATE_KEY, Kind::Record, record, &out.privateKey) &&
           SMU::findItem(&sm, CKO_PUBLIC_KEY, Kind::Record, record, &out.publicKey);
}

AttributeTemplate labelled(const TXVBuffer& label) {
    AttributeTemplate values;
    values.setBytes(CKA_LABEL, label);
    return values;
}

}  // namespace

int SlotManager::updateItem(const TXVKeyItem& oldItem, const TXVKeyItem& newItem) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::updateItem(TXVKeyItem)");
    requireOpenedForWriting();
    if (oldItem.getLabel() == newItem.getLabel()) return 0;
    if (oldItem.getKey().getType() != newItem.getKey().getType())
        kUnit.fail(TXVError::BadArgument, "The old and new key types must be the same");
    CK_OBJECT_HANDLE key = 0;
    if (!findKey(*this, oldItem, &key)) return 0;
    // Only the label changes; key material, CKA_ID and CKA_SUBJECT stay as they are.
    setObjectAttributes(key, labelled(newItem.getLabel()));
    return 1;
}

int SlotManager::updateItem(const TXVCertItem& oldItem, const TXVCertItem& newItem) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::updateItem(TXVCertItem)");
    requireOpenedForWriting();
    CK_OBJECT_HANDLE oldCertificate = 0;
    if (!findCertificate(*this, oldItem, &oldCertificate)) return 0;
    // The new certificate exists before the old one goes, so a failed write loses nothing.
    CK_OBJECT_HANDLE newCertificate = 0;
    TXVBuffer id;
    if (!SMU::makeCertItem(this, newItem, &newCertificate, &id)) return 0;
    destroyObject(oldCertificate);
    return 1;
}

int SlotManager::updateItem(const TXVKeyCertItem& oldItem, const TXVKeyCertItem& newItem) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::updateItem(TXVKeyCertItem)");
    requireOpenedForWriting();
    const TXVBuffer oldId = pairIdOf(oldItem.getKey());
    PairObjects pair;
    if (!findPair(*this, oldId, oldItem.getCertificateDER(), pair)) return 0;

    AttributeTemplate keyValues;
    AttributeTemplate certificateValues;
    if (!(oldItem.getCertificateDER() == newItem.getCertificateDER())) {
        const TXVBuffer newSubject = certificateSubject(newItem);
        CK_OBJECT_HANDLE newCertificate = 0;
        TXVBuffer newId;
        if (SMU::makeCertItem(this, newItem.getCertItem(), &newCertificate, &newId)) {
            destroyObject(pair.certificate);
            pair.certificate = newCertificate;
            keyValues.setBytes(CKA_ID, newId);
            keyValues.setBytes(CKA_SUBJECT, newSubject);
        }
    }
    if (!(oldItem.getLabel() == newItem.getLabel())) {
        keyValues.setBytes(CKA_LABEL, newItem.getLabel());
        certificateValues.setBytes(CKA_LABEL, newItem.getLabel());
    }
    if (!keyValues.empty()) {
        setObjectAttributes(pair.privateKey, keyValues);
        // The public key still carries the old CKA_ID.
        CK_OBJECT_HANDLE publicKey = 0;
        if (SMU::findItem(this, CKO_PUBLIC_KEY, Kind::Identifier, oldId, &publicKey))
            setObjectAttributes(publicKey, keyValues);
    }
    if (!certificateValues.empty()) setObjectAttributes(pair.certificate, certificateValues);
    return 1;
}

int SlotManager::updateItem(const TXVKeyCertReqItem& oldItem, const TXVKeyCertReqItem& newItem) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::updateItem(TXVKeyCertReqItem)");
    requireOpenedForWriting();
    const TXVBuffer record = tokenRecordOf(oldItem.getPrivateKeyItem().getKey()).getBuffer();
    AttributeTemplate values;
    if (!(oldItem.getLabel() == newItem.getLabel())) values.setBytes(CKA_LABEL, newItem.getLabel());
    if (!(oldItem.getSubjectName() == newItem.getSubjectName()))
        values.setBytes(CKA_SUBJECT, newItem.getSubjectName());
    if (values.empty()) return 0;
    RequestKeys keys;
    if (!findRequestKeys(*this, record, keys)) return 0;
    setObjectAttributes(keys.publicKey, values);
    setObjectAttributes(keys.privateKey, values);
    return 1;
}

int SlotManager::updateItem(const TXVKeyCertReqItem& request, const TXVCertItem& certificate) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::updateItem(TXVKeyCertReqItem,TXVCertItem)");
    requireOpenedForWriting();
    const TXVBuffer record = tokenRecordOf(request.getPrivateKeyItem().getKey()).getBuffer();
    RequestKeys keys;
    if (!findRequestKeys(*this, record, keys)) return 0;
    const TXVBuffer subject = certificateSubject(certificate);
    CK_OBJECT_HANDLE certificateObject = 0;
    TXVBuffer id;
    if (!SMU::makeCertItem(this, certificate, &certificateObject, &id)) return 0;
    // The keys take over the certificate's identifier, label and subject; from now on they read
    // back as a key-and-certificate item. Nothing checks that the certificate certifies the key.
    AttributeTemplate values;
    values.setBytes(CKA_ID, id);
    values.setBytes(CKA_LABEL, certificate.getLabel());
    values.setBytes(CKA_SUBJECT, subject);
    setObjectAttributes(keys.publicKey, values);
    setObjectAttributes(keys.privateKey, values);
    return 1;
}

int SlotManager::deleteItem(const TXVKeyItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(TXVKeyItem)");
    requireOpenedForWriting();
    CK_OBJECT_HANDLE key = 0;
    if (!findKey(*this, item, &key)) return 0;
    destroyObject(key);
    return 1;
}

int SlotManager::deleteItem(const TXVCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(TXVCertItem)");
    requireOpenedForWriting();
    CK_OBJECT_HANDLE certificate = 0;
    if (!findCertificate(*this, item, &certificate)) return 0;
    destroyObject(certificate);
    return 1;
}

int SlotManager::deleteItem(const TXVKeyCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(TXVKeyCertItem)");
    requireOpenedForWriting();
    const TXVBuffer id = pairIdOf(item.getKey());
    PairObjects pair;
    if (!findPair(*this, id, item.getCertificateDER(), pair)) return 0;
    destroyObject(pair.certificate);
    destroyObject(pair.privateKey);
    CK_OBJECT_HANDLE publicKey = 0;
    if (SMU::findItem(this, CKO_PUBLIC_KEY, Kind::Identifier, id, &publicKey)) destroyObject(publicKey);
    return 1;
}

bool storeunit::isCertified(SlotManager& sm, const TXVKeyCertReqItem& request) {
    const TXVBuffer id = tokenRecordOf(request.getPrivateKeyItem().getKey()).getObjectId();
    // No certificate pairs with a key without CKA_ID: the pair reader refuses a certificate that
    // has none.
    CK_OBJECT_HANDLE certificate = 0;
    return !id.empty() && SMU::findItem(&sm, CKO_CERTIFICATE, Kind::Identifier, id, &certificate);
}

int SlotManager::deleteItem(const TXVKeyCertReqItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::deleteItem(TXVKeyCertReqItem)");
    requireOpenedForWriting();
    const TXVBuffer record = tokenRecordOf(item.getPrivateKeyItem().getKey()).getBuffer();
    RequestKeys keys;
    if (!findRequestKeys(*this, record, keys)) return 0;
    // Keys that have a certificate belong to a key-and-certificate item, deleted as one. The
    // certificate may carry another subject than the request (a CA changed it, and the host added
    // the certificate on its own): the keys still read as a request, and as a pair.
    if (isCertified(*this, item)) return 0;
    destroyObject(keys.publicKey);
    destroyObject(keys.privateKey);
    return 1;
}
