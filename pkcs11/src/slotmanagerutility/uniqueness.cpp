// The uniqueness test that refuses an item colliding with an object already on the token, one
// conflict code per kind of collision.
#include <vector>

#include "slotmanager.h"
#include "txvasnutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"
#include "unit.h"

using namespace smunit;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// The certificate on the token against the one to insert, in the order in which the conflicts are
// reported. An object whose value is no certificate can only conflict by its label.
struct CertificateConflict {
    // Reaches the caller through exists, and isUnique throws it as the exception's code.
    TXVError::Code code;
    bool (*test)(const TXVASNx509Certificate& onToken, const TXVASNx509Certificate& inserted,
                 const TXVASNIssuerAndSerialNumber& insertedIssuerAndSerial);
};

// The rows run from the closest likeness to the loosest, and exists stops at the first hit. An
// identical certificate would satisfy all three tests but is reported as
// DuplicateCertificateSignature.
const CertificateConflict kCertificateConflicts[] = {
    {TXVError::DuplicateCertificateSignature,
     [](const TXVASNx509Certificate& onToken, const TXVASNx509Certificate& inserted,
        const TXVASNIssuerAndSerialNumber&) {
         return SlotManagerUtility::compareSignature(onToken, inserted.signature);
     }},
    {TXVError::DuplicateUnsignedCertificate,
     [](const TXVASNx509Certificate& onToken, const TXVASNx509Certificate& inserted,
        const TXVASNIssuerAndSerialNumber&) {
         // Catches a certificate with the same content but another signature, which the row above
         // lets through.
         return SlotManagerUtility::compareUnsignedCertificate(onToken, inserted.tbsCertificate);
     }},
    {TXVError::DuplicateIssuerAndSerial,
     [](const TXVASNx509Certificate& onToken, const TXVASNx509Certificate&,
        const TXVASNIssuerAndSerialNumber& insertedIssuerAndSerial) {
         return SlotManagerUtility::compareIssuerAndSerialNumber(onToken, insertedIssuerAndSerial);
     }},
};

// The default argument is evaluated at the call, so the line passed on is that of the isUnique
// overload that found the conflict, not one in this helper.
[[noreturn]] void throwConflict(int code, unsigned long line = __builtin_LINE()) {
    kUnit.fail(code, TXVString(), line);
}

}  // namespace

bool SlotManagerUtility::exists(SlotManager* sm, const TXVCertItem& item, int* code) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::exists()");
    TXVASNx509Certificate inserted;
    item.getCertificate(inserted);
    TXVASNIssuerAndSerialNumber issuerAndSerial;
    TXVASNUtility::getIssuerAndSerialNumber(inserted, issuerAndSerial);
    const TXVBuffer subject = TXVASNUtility::getDEREncoding(inserted.tbsCertificate.subject);

    // Only certificates of the same subject can conflict.
    std::vector<CK_OBJECT_HANDLE> candidates;
    findAllItems(sm, CKO_CERTIFICATE, &candidates, Kind::Subject, subject);
    // Kind::All accepts a certificate without looking at the value, so an empty name is enough to
    // fill the parameter.
    const TXVASNx500Name anyName;
    for (const CK_OBJECT_HANDLE candidate : candidates) {
        CertificateObject onToken;
        // An object that lacks its label, value or identifier is skipped and cannot conflict.
        if (!readCertificate(sm, candidate, Kind::All, anyName, false, onToken)) continue;
        // The label is tested before the certificate, and each candidate is finished before the
        // next. If the first candidate shares issuer and serial number and the second shares the
        // label, the code is DuplicateIssuerAndSerial.
        if (compareLabel(onToken.label, item.getLabel())) {
            *code = TXVError::DuplicateLabel;
            return true;
        }
        // The tests below dereference the certificate, so an object whose value did not decode has
        // to leave the loop here.
        if (onToken.certificate == nullptr) continue;
        for (const CertificateConflict& conflict : kCertificateConflicts) {
            if (conflict.test(*onToken.certificate, inserted, issuerAndSerial)) {
                *code = conflict.code;
                return true;
            }
        }
    }
    return false;
}

bool SlotManagerUtility::exists(SlotManager* sm, const TXVKeyItem& item, int* code) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::exists()");
    const TXVKRYKey& key = item.getKey();
    const CK_OBJECT_CLASS objectClass = objectClassOf(key.getType());
    CK_OBJECT_HANDLE handle = 0;
    // A token record refers to a key by its object identifier, so that decides the conflict and
    // the label is not looked at. Keys in other formats are compared by label.
    if (key.getFormat() == TXVKRYKeyFormat::TokenRecord) {
        const TXVPKCS11ASNKeyRecord record(key.getKeyBlob());
        if (!findItem(sm, objectClass, Kind::Identifier, record.getObjectId(), &handle)) return false;
        *code = TXVError::DuplicateKeyIdentifier;
        return true;
    }
    // The search stays within one object class, so a public and a private key may share a label.
    // For private keys findAllItems also asks for CKA_PRIVATE, so one without it does not count as
    // a conflict.
    if (!findItem(sm, objectClass, Kind::Label, item.getLabel(), &handle)) return false;
    *code = TXVError::DuplicateLabel;
    return true;
}

// Never returns false: a conflict leaves as an exception carrying the code from exists, so callers
// must be ready for the throw rather than test the result.
bool SlotManagerUtility::isUnique(SlotManager* sm, const TXVKeyItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::isUnique()");
    int code = 0;
    if (exists(sm, item, &code)) throwConflict(code);
    return true;
}

bool SlotManagerUtility::isUnique(SlotManager* sm, const TXVCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::isUnique()");
    int code = 0;
    if (exists(sm, item, &code)) throwConflict(code);
    return true;
}

bool SlotManagerUtility::isUnique(SlotManager* sm, const TXVKeyCertItem& item) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManagerUtility::isUnique()");
    // The key is tested first, so its conflict is the one reported when both halves collide. The
    // certificate is tested only once the key has passed.
    return isUnique(sm, item.getKeyItem()) && isUnique(sm, item.getCertItem());
}
