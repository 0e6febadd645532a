// RSA encryption with a key held by the token, and the RSA cipher that it shares with its twin,
// PKCS11KRYDecryptionAlgorithm.
//
// PKCS11KRYEncryptionAlgorithm encrypts in PKCS#1 v1.5 or raw mode. Construction checks the key's
// token label and clones the slot manager, and throws every failure (a factory answers null for
// it); the key object is looked up at each Init, so a missing key or a refused mechanism reaches
// the host as the exception of its first operation. Results belong to the caller. One caller at a
// time; only the one-shot takes the clone's operation lock.
#pragma once

#include "pkcs11kryalgorithm.h"
#include "pkcs11krycipheroperation.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvstring.h"

// RSA with a key held by the token (public or private, by the key's type), found by its class and
// CKA_ID at each Init. Mode Pkcs1 uses CKM_RSA_PKCS, mode Raw CKM_RSA_X_509, neither with a
// parameter.
class PKCS11KRYRsaCipher final : public PKCS11KRYCipherOperation {
public:
    // The label check and the clone; nothing else is asked of the token. Throws every failure.
    PKCS11KRYRsaCipher(const p11kry::CipherProfile& profile, p11kry::RsaMode mode, SlotManager& slotManager,
                       const TXVKRYKey& key, unsigned long line = __builtin_LINE());

    CK_MECHANISM_TYPE mechanism() const { return mechanism_; }
    const TXVKRYKey& key() const { return key_; }

private:
    void open(unsigned long line) override;

    const CK_MECHANISM_TYPE mechanism_;
    const TXVKRYKey key_;
};

class PKCS11KRYEncryptionAlgorithm : public TXVKind<PKCS11KRYEncryptionAlgorithm, TXVKRYEncryptionAlgorithm> {
public:
    PKCS11KRYEncryptionAlgorithm(p11kry::RsaMode mode, SlotManager& slotManager, const TXVKRYKey& key);
    ~PKCS11KRYEncryptionAlgorithm() override;

    static const TXVString& getClassName();

    // Init and one C_Encrypt under the operation lock. Exactly 36 bytes under a private key, on a
    // token that signs with the mode's mechanism, are signed with the key instead (PKCS#1 v1.5, by
    // a signature object of its own) and the signature is the result.
    TXVBuffer encryptData(const TXVASNCBuffer& data) override;
    void encryptDataInit() override;
    TXVBuffer encryptDataUpdate(const TXVASNCBuffer& data) override;
    TXVBuffer encryptDataFinal() override;
    // Kept for the class's published shape; nothing here calls it.
    // One C_Encrypt into the operation that Init opened.
    TXVBuffer encryptDataFinal(const TXVBuffer& data);
    // No key recovery block: null.
    const TXVBuffer* getKeyRecoveryBlock() const override;

private:
    PKCS11KRYRsaCipher cipher_;
};
