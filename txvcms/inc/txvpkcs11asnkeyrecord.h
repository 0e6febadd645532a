// The token key record: the key blob of a private key that lives on a PKCS#11 token.
// SEQUENCE { tokenLabel OCTET STRING, objectId OCTET STRING, keySize INTEGER, subject Name OPTIONAL }
// The subject is left out when the key has none, so an empty subject reads back empty.
#pragma once

#include "asnbase.h"
#include "asnrecords.h"
#include "txvbuffer.h"
#include "txvstring.h"

class TXVPKCS11ASNKeyRecord : public TXVASNSequence {
public:
    // subject is a DER Name or empty. Throws TXVASNException when subject is not one DER Name.
    TXVPKCS11ASNKeyRecord(const TXVString& tokenLabel, const TXVBuffer& objectId, unsigned long keySize,
                          const TXVBuffer& subject);
    // Throws TXVASNException on malformed DER or bytes left over.
    explicit TXVPKCS11ASNKeyRecord(const TXVBuffer& der);
    ~TXVPKCS11ASNKeyRecord() override {}

    TXVString getTokenLabel() const;
    // The bytes used as the key object's CKA_ID.
    TXVBuffer getObjectId() const;
    unsigned long getKeySize() const;
    // The subject's DER exactly as given or decoded; empty when there is none.
    TXVBuffer getSubjectName() const;
    // Throws TXVASNException when subject is neither empty nor one DER Name.
    void setSubjectName(const TXVBuffer& subject);
    // The record's DER.
    TXVBuffer getBuffer() const;

private:
    // The members registered in their order, all empty; the subject may be left out.
    TXVPKCS11ASNKeyRecord();

    TXVASNOctetString tokenLabel_;
    TXVASNOctetString objectId_;
    TXVASNInteger keySize_;
    TXVASNx500Name subject_;
};
