/*
 * Holds what the token-backed algorithms share: the DigestInfo encoding, a private clone of the
 * slot manager, the lookup of a key on the token, and the record of how far an operation has come.
 * An operation goes from Prepared through Fed to None and is tied to the session it began on.
 * Feeding or finishing it first checks that this session is still the one in use.
 */
#include "pkcs11kryalgorithm.h"

#include <string>
#include <vector>

#include "asnbase.h"
#include "asnrecords.h"
#include "attributetemplate.h"
#include "pkcs11client.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvpkcs11asnkeyrecord.h"

// Wraps a digest with its algorithm's OID in DER, the form that PKCS#1 v1.5 signatures cover. A
// 32-byte SHA-256 digest, for instance, becomes 51 bytes: 19 of header and OID, then the digest.
TXVBuffer p11kry::digestInfoOf(const LocalDigest& local, const TXVBuffer& digest, const char* unit) {
    const TXVASNCheck check(unit, "Cannot encode the DigestInfo.");
    TXVASNDigestInfo info(TXVASNPublic);
    check(info.digestAlgorithm.algorithm.set_value(local.oid.data(),
                                                   static_cast<unsigned int>(local.oid.size())));
    // The parameters are an encoded NULL (05 00) and not left out; the field takes finished DER,
    // so the NULL is written to its own buffer first.
    const TXVASNNull null(TXVASNPublic);
    TXVASNBuffer nullDer;
    check(null.write(nullDer));
    check(info.digestAlgorithm.parameters.set_value(nullDer.getData(), nullDer.getLength()));
    check(info.digest.set_value(digest.getValue(), digest.getLength()));
    return TXVASNUtility::getDEREncoding(info);
}

void PKCS11KRYAlgorithmFrame::clone(SlotManager& given) { slotManager_.reset(given.clone()); }

void PKCS11KRYAlgorithmFrame::checkLabelAndClone(const TXVKRYKey& key, SlotManager& given,
                                                 unsigned long line) {
    const TXVPKCS11ASNKeyRecord record(key.getKeyBlob());
    // The record's label is compared as stored: case, length and inner blanks count.
    if (record.getTokenLabel().compare(given.getLabel()) != 0) {
        unit_.fail(TXVError::TokenLabelInvalid, "Token Label invalid.  Token may have been removed.", line);
    }
    // Reached only with a matching label, so a key from another token never replaces the clone
    // held so far.
    clone(given);
}

// Needs a clone: the pointer is followed without a test.
PKCS11Client& PKCS11KRYAlgorithmFrame::client() const { return *slotManager_->getClient(); }

SlotManager::Session PKCS11KRYAlgorithmFrame::session() {
    SlotManager::Session session = slotManager_->session();
    // Notes which session generation was given out last.
    handedOut_ = session.generation();
    return session;
}

// With no operation under way there is nothing to lose, and the call passes.
void PKCS11KRYAlgorithmFrame::requireItsSession(int failureCode, unsigned long line) {
    if (operation_ == Operation::None || onItsSession()) return;
    // Reset before the throw, so one lost operation is reported once.
    operation_ = Operation::None;
    throw TXVPKCS11Exception(unit_, line, failureCode, "Operation lost with its session.",
                             static_cast<int>(CKR_OPERATION_NOT_INITIALIZED));
}

void PKCS11KRYAlgorithmFrame::feed(int failureCode, unsigned long line) {
    requireItsSession(failureCode, line);
    // Only Prepared moves on; further feeds leave Fed as it is.
    if (operation_ == Operation::Prepared) operation_ = Operation::Fed;
}

void PKCS11KRYAlgorithmFrame::finish(int failureCode, unsigned long line) {
    requireItsSession(failureCode, line);
    // Cleared before the caller makes its final token call, so a failure there leaves no operation
    // recorded as open.
    operation_ = Operation::None;
}

// Finds the key by object class and by the CKA_ID stored in its record, and fails if the token
// holds none.
CK_OBJECT_HANDLE PKCS11KRYAlgorithmFrame::findKey(const TXVKRYKey& key, unsigned long line) const {
    const TXVPKCS11ASNKeyRecord record(key.getKeyBlob());
    AttributeTemplate search;

    CK_OBJECT_CLASS objectClass = CKO_PUBLIC_KEY;
    switch (key.getType()) {
        case TXVKRYKeyType::Public:
            break;
        case TXVKRYKeyType::Private:
            // Must come before the search: a token shows private objects only to a user who is
            // logged in.
            slotManager_->login();
            objectClass = CKO_PRIVATE_KEY;
            break;
        default:
            unit_.fail(TXVError::AttributeMissing, "Only private or public key types are supported.", line);
    }
    search.setULong(CKA_CLASS, objectClass);
    search.setBytes(CKA_ID, record.getObjectId());

    std::vector<CK_OBJECT_HANDLE> handles;
    slotManager_->findObjects(search, handles);
    if (handles.empty()) {
        unit_.fail(TXVError::PrivateKeyNotFound, "Key Id was not found.  Token may have been removed.", line);
    }
    if (handles.size() > 1 && p11trace::infoOn()) {
        const std::string warning = "Warning: multiple (" + std::to_string(handles.size()) + ") keys match !";
        unit_.info(warning.c_str(), line);
    }
    // With several matches the first one the token listed is used; the duplicates are only traced.
    return handles.front();
}
