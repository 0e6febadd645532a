// Inserting items. Every insert first makes sure that the session may write and tests for
// duplicates before it writes; only the key-and-certificate insert undoes its first write when a
// later one fails. Password-encrypted keys are decrypted here and stored as key material.
#include <functional>
#include <memory>

#include "asnrecords.h"
#include "attributetemplate.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "store.h"
#include "txvkryutility.h"
#include "txvpassword.h"
#include "txvstore.h"
#include "unit.h"

using namespace slotunit;
using namespace storeunit;

namespace {

// Decrypts with the first password and, when that fails, once more with the second.
std::unique_ptr<TXVASNPrivateKeyInfo> decryptKey(const TXVASNEncryptedPrivateKeyInfo& encrypted,
                                                 const TXVBuffer& firstPassword,
                                                 const std::function<TXVBuffer()>& secondPassword) {
    auto decrypt = [&](const TXVBuffer& password) {
        auto keyInfo = std::make_unique<TXVASNPrivateKeyInfo>(TXVASNSensitive);
        TXVKRYUtility::getPrivateKeyInfo(encrypted, password, *keyInfo, nullptr);
        return keyInfo;
    };
    try {
        return decrypt(firstPassword);
    } catch (const TXVException&) {
        return decrypt(secondPassword());
    }
}

// The encrypted key item's parts that the key store needs: the key, decrypted, under the item's
// label in DER form.
TXVKeyItem decryptedKeyItem(const TXVASNEncryptedPrivateKeyInfo& encrypted, const TXVStoreItem& item,
                            const TXVBuffer& firstPassword,
                            const std::function<TXVBuffer()>& secondPassword) {
    const std::unique_ptr<TXVASNPrivateKeyInfo> keyInfo =
        decryptKey(encrypted, firstPassword, secondPassword);
    return TXVKeyItem(*keyInfo, encrypted, item.getLabelDER());
}

template <class Item>
const Item* asKind(const TXVStoreItem& item) {
    return item.isKindOf(Item::getClassName()) ? dynamic_cast<const Item*>(&item) : nullptr;
}

}  // namespace

int SlotManager::insertItem(const TXVStoreItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::insertItem(TXVStoreItem)");
    requireOpenedForWriting();
    // Encrypted items are tried with the slot's cached PIN, then with the module file name.
    // Copied under the module lock, so that the PIN and the user type it was cached for go together.
    TXVBuffer cachedPin;
    if (TXVPasswordEncryptor cached; PKCS11Manager::getCachedPin(state->row, state->slotId, CKU_USER, cached))
        cachedPin = cached.getClearPassword();
    const auto moduleName = [this] {
        TXVBuffer password(state->dllName);
        password.setSensitiveData();
        return password;
    };

    if (const auto* pair = asKind<TXVEncKeyCertItem>(item)) {
        const TXVKeyItem keyItem = decryptedKeyItem(pair->getEncKeyInfo(), item, cachedPin, moduleName);
        return insertItem(TXVKeyCertItem(keyItem, pair->getCertItem()));
    }
    if (const auto* request = asKind<TXVEncKeyCertReqItem>(item)) {
        const TXVKeyItem keyItem =
            decryptedKeyItem(request->getPrivateEncKeyItem().getEncKeyInfo(), item, cachedPin, moduleName);
        TXVASNCertificationRequest signedRequest;
        request->getCertificationRequest(signedRequest);
        return insertItem(TXVKeyCertReqItem(keyItem, signedRequest));
    }
    const TXVString text = TXVString("Unknown TXVStoreItem type") + item.getName();
    kUnit.info(text.c_str());
    return 0;
}

int SlotManager::insertItem(const TXVKeyItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::insertItem(TXVKeyItem)");
    requireOpenedForWriting();
    if (!SMU::isUnique(this, item)) return 0;
    CK_OBJECT_HANDLE key = 0;
    return SMU::makeKeyItem(this, item, &key, TXVBuffer(), TXVBuffer()) ? 1 : 0;
}

int SlotManager::insertItem(const TXVCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::insertItem(TXVCertItem)");
    requireOpenedForWriting();
    if (!SMU::isUnique(this, item)) return 0;
    CK_OBJECT_HANDLE certificate = 0;
    TXVBuffer id;
    return SMU::makeCertItem(this, item, &certificate, &id) ? 1 : 0;
}

int SlotManager::insertItem(const TXVKeyCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::insertItem(TXVKeyCertItem)");
    requireOpenedForWriting();
    const TXVCertItem& certItem = item.getCertItem();
    const TXVKeyItem& keyItem = item.getKeyItem();
    const TXVBuffer subject = certificateSubject(item);

    // Only the certificate is tested for conflicts: the key may be the token's own, already there.
    TXVBuffer id;  // set once the certificate object exists
    CK_OBJECT_HANDLE certificate = 0;
    try {
        CK_OBJECT_HANDLE key = 0;
        if (!SMU::isUnique(this, certItem) || !SMU::makeCertItem(this, certItem, &certificate, &id) ||
            !SMU::makeKeyItem(this, keyItem, &key, id, subject))
            return 0;
    } catch (...) {
        // No certificate may stay without its key, whatever stopped the key write. The undo destroys
        // the object just made, not the first of its value: another tool's copy of the certificate,
        // which the uniqueness test cannot read, stays. The first failure is the one the caller
        // needs; a failing undo is not reported over it.
        if (!id.empty()) {
            try {
                destroyObject(certificate);
            } catch (...) {
            }
        }
        throw;
    }

    // A key pair generated on the token has a public key with the certificate's CKA_ID; it takes the
    // item's label and subject when it can. The pair is whole without that, so a failure is dropped.
    try {
        CK_OBJECT_HANDLE publicKey = 0;
        if (SMU::findItem(this, CKO_PUBLIC_KEY, Kind::Identifier, id, &publicKey)) {
            AttributeTemplate label;
            label.setBytes(CKA_LABEL, item.getLabel());
            setObjectAttributes(publicKey, label);
            AttributeTemplate subjectValue;
            subjectValue.setBytes(CKA_SUBJECT, subject);
            setObjectAttributes(publicKey, subjectValue);
        }
    } catch (const TXVPKCS11Exception&) {
    }
    return 1;
}

int SlotManager::insertItem(const TXVKeyCertReqItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::insertItem(TXVKeyCertReqItem)");
    requireOpenedForWriting();
    const TXVKeyItem& privateItem = item.getPrivateKeyItem();
    const TXVKeyItem& publicItem = item.getPublicKeyItem();
    const TXVBuffer& subject = item.getSubjectName();
    const bool tokenKey = privateItem.getKey().getFormat() == TXVKRYKeyFormat::TokenRecord;

    // A key pair of the token itself only receives the request's label and subject; written once, it
    // is found by its record with that subject.
    TXVBuffer objectId;
    if (tokenKey) {
        TXVPKCS11ASNKeyRecord record(privateItem.getKey().getKeyBlob());
        record.setSubjectName(subject);
        objectId = record.getObjectId();
        CK_OBJECT_HANDLE existing = 0;
        if (SMU::findItem(this, CKO_PRIVATE_KEY, Kind::Record, record.getBuffer(), &existing))
            kUnit.fail(TXVError::DuplicateKeyIdentifier, "");
    } else if (!SMU::isUnique(this, privateItem)) {
        return 0;
    }

    CK_OBJECT_HANDLE privateKey = 0;
    if (!SMU::makeKeyItem(this, privateItem, &privateKey, TXVBuffer(), subject)) return 0;

    if (tokenKey) {
        CK_OBJECT_HANDLE publicKey = 0;
        if (SMU::findItem(this, CKO_PUBLIC_KEY, Kind::Identifier, objectId, &publicKey)) {
            AttributeTemplate values;
            values.setBytes(CKA_LABEL, item.getLabel());
            values.setBytes(CKA_SUBJECT, subject);
            setObjectAttributes(publicKey, values);
            return 1;
        }
    }
    // Nothing is undone when this write fails: the private key stays written.
    CK_OBJECT_HANDLE publicKey = 0;
    return SMU::makeKeyItem(this, publicItem, &publicKey, TXVBuffer(), subject) ? 1 : 0;
}
