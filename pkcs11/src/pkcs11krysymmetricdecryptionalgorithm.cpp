/*
 * Decrypts with a secret key on a PKCS#11 token by forwarding to the cipher object that encryption
 * uses too. Two constant profiles supply what differs here: the direction, the trace names, the
 * key's label and a refusal text. Construction imports the key as a session object; the init,
 * update and final calls or the one-shot call then work with it.
 */
#include "pkcs11krysymmetricdecryptionalgorithm.h"

namespace {

// The direction picks the mechanism check, the init function and the failure code that the shared
// cipher uses.
const p11kry::CipherProfile kCipherProfile{
    .unit = "./pkcs11/src/pkcs11krysymmetricdecryptionalgorithm",
    .direction = p11kry::kDecryptDirection,
    .sensitiveFinalOutput = true,
    .constructorName = "PKCS11KRYSymmetricDecryptionAlgorithm::PKCS11KRYSymmetricDecryptionAlgorithm()",
    .destructorName = "PKCS11KRYSymmetricDecryptionAlgorithm::~PKCS11KRYSymmetricDecryptionAlgorithm()",
    .oneShotName = "PKCS11KRYSymmetricDecryptionAlgorithm::decryptData()",
    .initName = "PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataInit()",
    .updateName = "PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataUpdate()",
    .finalName = "PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataFinal()",
    .singleName = "PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataFinal(data)",
};

const p11kry::SymmetricProfile kProfile{
    .cipher = kCipherProfile,
    .keyLabel = "wodra_dec",
    .removableRefusal = "removeable token not supported for decryption factory.",
};

}  // namespace

// A refused import, such as a key that is not secret or an unlisted mechanism, does not throw here
// but leaves the object unavailable. The IV length is not checked yet: RC2 with a 16-byte IV
// constructs, then fails when the operation is opened.
PKCS11KRYSymmetricDecryptionAlgorithm::PKCS11KRYSymmetricDecryptionAlgorithm(p11kry::SymmetricKind kind,
                                                                             SlotManager& slotManager,
                                                                             const TXVKRYKey& key,
                                                                             const TXVBuffer& iv, bool pad)
    : cipher_(kProfile, kind, slotManager, key, iv, pad) {}

// Closing in the body runs while cipher_ is still whole, before its own destructor starts.
PKCS11KRYSymmetricDecryptionAlgorithm::~PKCS11KRYSymmetricDecryptionAlgorithm() { cipher_.close(); }

const TXVString& PKCS11KRYSymmetricDecryptionAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYSymmetricDecryptionAlgorithm");
    return name;
}

TXVBuffer PKCS11KRYSymmetricDecryptionAlgorithm::decryptData(const TXVASNCBuffer& data) {
    return cipher_.oneShot(data);
}

void PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataInit() { cipher_.init(); }

TXVBuffer PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataUpdate(const TXVASNCBuffer& data) {
    return cipher_.update(data);
}

TXVBuffer PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataFinal() { return cipher_.finish(); }

TXVBuffer PKCS11KRYSymmetricDecryptionAlgorithm::decryptDataFinal(const TXVBuffer& data) {
    return cipher_.finish(data.get());
}

// The result is always null, so callers must not dereference it.
const TXVBuffer* PKCS11KRYSymmetricDecryptionAlgorithm::getKeyRecoveryBlock() const {
    const TXVTraceScope trace =
        cipher_.traceScope("PKCS11KRYSymmetricDecryptionAlgorithm::getKeyRecoveryBlock()", __LINE__);
    return nullptr;
}

bool PKCS11KRYSymmetricDecryptionAlgorithm::isAvailable() const { return cipher_.isAvailable(); }
