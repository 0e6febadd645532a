// RSA decryption with a key held by the token, in PKCS#1 v1.5 or raw mode: the twin of
// PKCS11KRYEncryptionAlgorithm, with which it shares its implementation. Every result is
// plaintext and marked sensitive; it belongs to the caller. One caller at a time; only the
// one-shot takes the clone's operation lock.
#pragma once

#include "pkcs11kryencryptionalgorithm.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvstring.h"

class PKCS11KRYDecryptionAlgorithm : public TXVKind<PKCS11KRYDecryptionAlgorithm, TXVKRYDecryptionAlgorithm> {
public:
    // The label check and the clone; throws every failure.
    PKCS11KRYDecryptionAlgorithm(p11kry::RsaMode mode, SlotManager& slotManager, const TXVKRYKey& key);
    ~PKCS11KRYDecryptionAlgorithm() override;

    static const TXVString& getClassName();

    // Init and one C_Decrypt under the operation lock.
    TXVBuffer decryptData(const TXVASNCBuffer& data) override;
    void decryptDataInit() override;
    TXVBuffer decryptDataUpdate(const TXVASNCBuffer& data) override;
    TXVBuffer decryptDataFinal() override;
    // Kept for the class's published shape; nothing here calls it.
    // One C_Decrypt into the operation that Init opened.
    TXVBuffer decryptDataFinal(const TXVBuffer& data);

private:
    PKCS11KRYRsaCipher cipher_;
};
