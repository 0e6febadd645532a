// Verification of RSA and DSA signatures by the token, with a key object that the token holds
// (normally the signer's public key). No factory hands it out: hosts verify in software, and this
// class serves callers that construct it themselves.
//
// For the RSA kinds with a digest the token is given the DER DigestInfo of the data, and, when
// asked, a signature that the token accepted is opened here once more and its PKCS#1 block checked,
// for tokens whose own check is lax. The object owns a clone of the slot manager it was given; one
// caller at a time, and only verifyData takes the clone's operation lock.
#pragma once

#include <cstdint>

#include "pkcs11kryalgorithm.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvstring.h"

class SlotManager;
struct VerificationScheme;

namespace p11kry {

// The constant of PKCS11KRYVerificationAlgorithm. The numbers never change; 0 to 2 are those of the
// signature kinds, while the DSA kind has a number of its own (the signature kind 7 is another).
enum class VerificationKind : std::uint32_t {
    Md5WithRsa = 0,   // CKM_RSA_PKCS over the DigestInfo of the MD5 digest
    Sha1WithRsa = 1,  // CKM_RSA_PKCS over the DigestInfo of the SHA-1 digest
    RsaPkcs1 = 2,     // CKM_RSA_PKCS over the caller's bytes
    Sha1WithDsa = 7,  // CKM_DSA_SHA1, or CKM_DSA over the SHA-1 digest
};

}  // namespace p11kry

class PKCS11KRYVerificationAlgorithm
    : public TXVKind<PKCS11KRYVerificationAlgorithm, TXVKRYVerificationAlgorithm> {
public:
    // key: a key held by the token of slotManager (format TokenRecord); throws TXVPKCS11Exception
    // 577004 when its record names another token. checkDigestInfo: after the token accepted an
    // RSA signature with a digest, check its PKCS#1 block here as well.
    PKCS11KRYVerificationAlgorithm(p11kry::VerificationKind kind, SlotManager& slotManager,
                                   const TXVKRYKey& key, bool checkDigestInfo);
    ~PKCS11KRYVerificationAlgorithm() override;

    static const TXVString& getClassName();

    // Init and one C_Verify under the operation lock; false for a signature that does not verify.
    bool verifyData(const TXVASNCBuffer& data, const TXVASNCBuffer& signature) override;
    // Chooses the mechanism, finds the key and starts a new operation, whatever ran before.
    void verifyDataInit() override;
    void verifyDataUpdate(const TXVASNCBuffer& data) override;
    bool verifyDataFinal(const TXVASNCBuffer& signature) override;

    // One C_Verify of what the token is to compare (digest) on the started operation, then the
    // block check where asked. Throws TXVKRYException 572015 for a block that the check refuses.
    bool verifyDataFinal(const TXVBuffer& digest, const TXVBuffer& signature);

private:
    // What the kind hands C_Verify for data.
    TXVBuffer toVerify(const TXVASNCBuffer& data) const;
    // Opens the signature with the public half of the key object and checks its PKCS#1 v1.5 block.
    void checkBlock(const TXVBuffer& signature) const;

    const VerificationScheme& scheme_;
    PKCS11KRYAlgorithmFrame frame_;
    TXVKRYKey key_;
    bool checkDigestInfo_;
    // The latest Init chose the raw mechanism: the data is hashed here.
    bool hashLocally = false;
    // The key object of the latest Init, whose public half opens a signature for the block check.
    CK_OBJECT_HANDLE keyHandle = CK_INVALID_HANDLE;
};
