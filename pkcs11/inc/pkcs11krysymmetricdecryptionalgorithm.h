// Symmetric decryption on the token with a secret key that the host holds: the twin of
// PKCS11KRYSymmetricEncryptionAlgorithm, with which it shares its implementation (the ciphers,
// the temporary key object, the availability rules). Results are plaintext, marked sensitive, and
// belong to the caller. One caller at a time; only the one-shot takes the clone's operation lock.
#pragma once

#include "pkcs11krysymmetricencryptionalgorithm.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvstring.h"

class PKCS11KRYSymmetricDecryptionAlgorithm
    : public TXVKind<PKCS11KRYSymmetricDecryptionAlgorithm, TXVKRYDecryptionAlgorithm> {
public:
    PKCS11KRYSymmetricDecryptionAlgorithm(p11kry::SymmetricKind kind, SlotManager& slotManager,
                                          const TXVKRYKey& key, const TXVBuffer& iv, bool pad);
    ~PKCS11KRYSymmetricDecryptionAlgorithm() override;

    static const TXVString& getClassName();

    // Init and one C_Decrypt under the operation lock.
    TXVBuffer decryptData(const TXVASNCBuffer& data) override;
    void decryptDataInit() override;
    TXVBuffer decryptDataUpdate(const TXVASNCBuffer& data) override;
    // The last part; with padding the token checks and removes it here.
    TXVBuffer decryptDataFinal() override;
    // Kept for the class's published shape; nothing here calls it.
    // One C_Decrypt into the operation that Init opened.
    TXVBuffer decryptDataFinal(const TXVBuffer& data);
    // Kept for the class's published shape; nothing here calls it.
    // No key recovery block: null.
    virtual const TXVBuffer* getKeyRecoveryBlock() const;
    // The temporary key object exists.
    virtual bool isAvailable() const;

    const TXVException* refusal() const { return cipher_.refusal(); }

private:
    PKCS11KRYSymmetricCipher cipher_;
};
