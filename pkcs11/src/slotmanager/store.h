// What the key store's members of the slot manager share: the object layer's names, the refusals
// they raise, and how a certificate item and an item's token key are read.
#pragma once

#include "asnrecords.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"
#include "unit.h"

namespace storeunit {

using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

[[noreturn]] inline void fail(int code, const char* message, unsigned long line = __builtin_LINE()) {
    throw TXVPKCS11Exception(slotunit::kUnit, line, code, TXVString(message));
}

// The DER of the subject name of an item's certificate (CKA_SUBJECT of the objects that belong to it).
template <class CertificateHolder>
TXVBuffer certificateSubject(const CertificateHolder& item) {
    TXVASNx509Certificate certificate;
    item.getCertificate(certificate);
    return TXVASNUtility::getDEREncoding(certificate.tbsCertificate.subject);
}

// The record of a key that lives on a token. Updates and deletes of pairs and requests find their
// objects by it, so a key of any other format is refused before anything on the token changes.
inline TXVPKCS11ASNKeyRecord tokenRecordOf(const TXVKRYKey& key, unsigned long line = __builtin_LINE()) {
    if (key.getFormat() != TXVKRYKeyFormat::TokenRecord)
        fail(TXVError::BadArgument, "The item's key is not a key held by a token", line);
    return TXVPKCS11ASNKeyRecord(key.getKeyBlob());
}

// The module's answers that end a session: after one of them every further call on the session
// fails as well.
inline bool isSessionGone(const TXVPKCS11Exception& e) {
    constexpr CK_RV kSessionGone[] = {CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED, CKR_DEVICE_REMOVED};
    if (!e.hasReturnValue()) return false;
    for (const CK_RV rv : kSessionGone) {
        if (static_cast<CK_RV>(e.getReturnValue()) == rv) return true;
    }
    return false;
}

}  // namespace storeunit
