// Signatures with a private key held by the token: PKCS#1 v1.5 RSA with MD5, SHA-1, SHA-2 and SHA-3,
// ECDSA with the same digests, RSASSA-PSS, and the bare PKCS#1 v1.5 signature of given bytes that
// the RSA encryption class needs. The kind, fixed at construction, selects one of them.
//
// Each initialisation asks the token first for the kind's combined mechanism; where the token does
// not sign with it, the data is hashed here and the token's raw mechanism signs the digest (wrapped
// in a DigestInfo for RSA). ECDSA signatures always leave the class as DER. The constructor performs
// the first initialisation and throws every failure, so a factory answers null for it.
//
// The object owns a clone of the slot manager it was given. One caller at a time; only signData
// takes the clone's operation lock.
#pragma once

#include "pkcs11kryalgorithm.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class MechanismInfoList;
class TXVASNObject;
struct SignatureScheme;

class PKCS11KRYSignatureAlgorithm : public TXVKind<PKCS11KRYSignatureAlgorithm, TXVKRYSignatureAlgorithm> {
public:
    // pssParams: the RSASSA-PSS parameters, read by the constructor for kind RsaSsaPss only.
    PKCS11KRYSignatureAlgorithm(p11kry::SignatureKind kind, SlotManager& slotManager, const TXVKRYKey& key,
                                const TXVASNObject* pssParams);
    ~PKCS11KRYSignatureAlgorithm() override;

    static const TXVString& getClassName();

    // Init, then one C_Sign, under the operation lock.
    TXVBuffer signData(const TXVASNCBuffer& data) override;
    // Prepares the token's operation unless it is prepared already.
    void signDataInit() override;
    void signDataUpdate(const TXVASNCBuffer& data) override;
    TXVBuffer signDataFinal() override;

    // One C_Sign of data on the prepared operation.
    TXVBuffer signDataFinal(const TXVBuffer& data);
    // The local digest of data as the raw mechanism takes it: bare for DSA and ECDSA, in a DER
    // DigestInfo for RSA.
    TXVBuffer encodeDigest(const TXVASNCBuffer& data);

private:
    // Sets the mechanism (and, for RSASSA-PSS, its parameters) that the token is to sign with, by
    // what the token offers; true when the data is then hashed here.
    bool chooseMechanism(MechanismInfoList& mechanisms, CK_MECHANISM& mechanism,
                         CK_RSA_PKCS_PSS_PARAMS& pssParams) const;
    // The token's ECDSA output as DER; other kinds' output unchanged.
    TXVBuffer toResult(const TXVBuffer& tokenOutput) const;

    const SignatureScheme& scheme_;
    PKCS11KRYAlgorithmFrame frame_;
    TXVKRYKey key_;
    // The latest C_SignInit was of a raw mechanism: the data is collected here and hashed locally.
    bool hashLocally = false;
    TXVFastBuffer pending_;
    // RSASSA-PSS only: the parameters as the base library decoded them.
    TXVString pssHash_;
    TXVString mgfHash_;
    unsigned int saltLength_ = 0;
};
