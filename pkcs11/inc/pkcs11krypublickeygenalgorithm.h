// Key pairs on the token: generation of RSA and EC pairs (DSA once an import has made the object a
// DSA one) as permanent token objects, and the import of a software RSA, DSA or EC pair, of which
// only the private key stays on the token. Both give the new objects the CKA_ID that the key store
// derives from the public key and, as label, that identifier in hexadecimal, and both prove the pair
// by signing with the token's private key and verifying in software before handing it out. Whatever
// fails once an object exists takes the new objects with it.
//
// The object owns a clone of the slot manager it was given, whose sessions are read-write. The
// returned pair belongs to the caller; the public key is a DER SubjectPublicKeyInfo, the private key
// a token key record. One caller at a time; no operation takes the operation lock.
#pragma once

#include "asnrecords.h"
#include "pkcs11kryalgorithm.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvstring.h"

class SlotManager;

class PKCS11KRYPublicKeyGenAlgorithm
    : public TXVKind<PKCS11KRYPublicKeyGenAlgorithm, TXVKRYPublicKeyGenAlgorithm> {
public:
    // Never available: a holder for imports only.
    explicit PKCS11KRYPublicKeyGenAlgorithm(SlotManager& slotManager);
    // Available when the token generates pairs of the algorithm. For EC, keySizeInBits chooses the
    // curve: 256, 384 or 521 (512 stands for 521 as well).
    PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm, SlotManager& slotManager,
                                   unsigned long keySizeInBits);
    // DSA only. The domain parameters are kept but not sent: the token is asked for a prime size.
    PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm, SlotManager& slotManager,
                                   unsigned long keySizeInBits, const TXVASNDssParms& parameters);
    // EC only: with keySizeInBits 0, generation sends exactly these parameters.
    PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm, SlotManager& slotManager,
                                   unsigned long keySizeInBits, const TXVASNECParameters& parameters);
    PKCS11KRYPublicKeyGenAlgorithm(const PKCS11KRYPublicKeyGenAlgorithm&) = delete;
    PKCS11KRYPublicKeyGenAlgorithm& operator=(const PKCS11KRYPublicKeyGenAlgorithm&) = delete;
    ~PKCS11KRYPublicKeyGenAlgorithm() override;

    static const TXVString& getClassName();

    // A new pair of the object's current algorithm and size; each call makes another one.
    TXVKRYKeyPair generateKeyPair() override;
    // Puts the pair into the token. The object takes over the algorithm and size of pub, also when
    // the import then fails, so that a later generation makes pairs like the imported one.
    TXVKRYKeyPair loadKeyPair(const TXVASNSubjectPublicKeyInfo& pub,
                              const TXVASNPrivateKeyInfo& pri) override;

    virtual bool isAvailable() const { return available_; }

private:
    // What every constructor does first: the clone, whose sessions are read-write.
    void cloneForWriting(SlotManager& slotManager);
    // Whether the token generates pairs of the object's algorithm.
    bool generates() const;

    PKCS11KRYAlgorithmFrame frame_;
    TXVKRYKeyAlgorithm algorithm_;
    unsigned long keySizeInBits_;
    bool available_ = false;
    TXVASNECParameters ecParameters_;
    TXVASNDssParms dssParameters_;
};
