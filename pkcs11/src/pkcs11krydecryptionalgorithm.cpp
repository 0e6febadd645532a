#include "pkcs11krydecryptionalgorithm.h"

namespace {

const p11kry::CipherProfile kProfile{
    .unit = "./pkcs11/src/pkcs11krydecryptionalgorithm",
    .direction = p11kry::kDecryptDirection,
    .sensitiveFinalOutput = true,
    .constructorName = "PKCS11KRYDecryptionAlgorithm::PKCS11KRYDecryptionAlgorithm()",
    .destructorName = "PKCS11KRYDecryptionAlgorithm::~PKCS11KRYDecryptionAlgorithm()",
    .oneShotName = "PKCS11KRYDecryptionAlgorithm::decryptData()",
    .initName = "PKCS11KRYDecryptionAlgorithm::decryptDataInit()",
    .updateName = "PKCS11KRYDecryptionAlgorithm::decryptDataUpdate()",
    .finalName = "PKCS11KRYDecryptionAlgorithm::decryptDataFinal()",
    .singleName = "PKCS11KRYDecryptionAlgorithm::decryptDataFinal()",
};

}  // namespace

PKCS11KRYDecryptionAlgorithm::PKCS11KRYDecryptionAlgorithm(p11kry::RsaMode mode, SlotManager& slotManager,
                                                           const TXVKRYKey& key)
    : cipher_(kProfile, mode, slotManager, key) {}

PKCS11KRYDecryptionAlgorithm::~PKCS11KRYDecryptionAlgorithm() { cipher_.close(); }

const TXVString& PKCS11KRYDecryptionAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYDecryptionAlgorithm");
    return name;
}

TXVBuffer PKCS11KRYDecryptionAlgorithm::decryptData(const TXVASNCBuffer& data) {
    return cipher_.oneShot(data);
}

void PKCS11KRYDecryptionAlgorithm::decryptDataInit() { cipher_.init(); }

TXVBuffer PKCS11KRYDecryptionAlgorithm::decryptDataUpdate(const TXVASNCBuffer& data) {
    return cipher_.update(data);
}

TXVBuffer PKCS11KRYDecryptionAlgorithm::decryptDataFinal() { return cipher_.finish(); }

TXVBuffer PKCS11KRYDecryptionAlgorithm::decryptDataFinal(const TXVBuffer& data) {
    return cipher_.finish(data.get());
}
