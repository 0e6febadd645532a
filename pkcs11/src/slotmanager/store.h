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
        slotunit::kUnit.fail(TXVError::BadArgument, "The item's key is not a key held by a token", line);
    return TXVPKCS11ASNKeyRecord(key.getKeyBlob());
}

// Whether a certificate on the token carries the CKA_ID of the request's keys. A pair is a
// certificate and the private key of its CKA_ID, whatever their subjects, so such keys are a pair's
// even while they read as a request too; deleting the request would destroy the pair's key.
bool isCertified(SlotManager& sm, const TXVKeyCertReqItem& request);

}  // namespace storeunit
