#include "pkcs11kryencryptionalgorithm.h"

#include <algorithm>
#include <iterator>

#include "pkcs11krysignaturealgorithm.h"

namespace {

using p11kry::RsaMode;

constexpr const char* kUnit = "./pkcs11/src/pkcs11kryencryptionalgorithm";

const p11kry::CipherProfile kProfile{
    .unit = kUnit,
    .direction = p11kry::kEncryptDirection,
    // Ciphertext; only the parts that Update releases are marked.
    .sensitiveFinalOutput = false,
    .constructorName = "PKCS11KRYEncryptionAlgorithm::PKCS11KRYEncryptionAlgorithm()",
    // The destructor's records carry the constructor's name, as the trace has always shown them.
    .destructorName = "PKCS11KRYEncryptionAlgorithm::PKCS11KRYEncryptionAlgorithm()",
    .oneShotName = "PKCS11KRYEncryptionAlgorithm::encryptData()",
    .initName = "PKCS11KRYEncryptionAlgorithm::encryptDataInit()",
    .updateName = "PKCS11KRYEncryptionAlgorithm::encryptDataUpdate()",
    .finalName = "PKCS11KRYEncryptionAlgorithm::encryptDataFinal()",
    .singleName = "PKCS11KRYEncryptionAlgorithm::encryptDataFinal()",
};

// Hosts that speak the older TLS versions make the RSA signature of a handshake as an "encryption"
// with the private key of the 36-byte MD5 and SHA-1 digest pair. Tokens do not encrypt with a
// private key, but they sign those bytes with CKM_RSA_PKCS, which gives the same block. A public
// key encrypts those bytes like any others: tokens refuse it for signing, and a block that one
// signed with it anyway could be opened by no one.
constexpr unsigned int kDigestPairLength = 36;

struct RsaModeMechanism {
    RsaMode mode;
    CK_MECHANISM_TYPE mechanism;
};

constexpr RsaModeMechanism kRsaModes[] = {
    {RsaMode::Pkcs1, CKM_RSA_PKCS},
    {RsaMode::Raw, CKM_RSA_X_509},
};

// A mode that no maker passes reaches the token as a mechanism that it will refuse.
CK_MECHANISM_TYPE mechanismOf(RsaMode mode) {
    const auto* found = std::find_if(std::begin(kRsaModes), std::end(kRsaModes),
                                     [mode](const RsaModeMechanism& m) { return m.mode == mode; });
    return found != std::end(kRsaModes) ? found->mechanism : CKM_VENDOR_DEFINED;
}

}  // namespace

PKCS11KRYRsaCipher::PKCS11KRYRsaCipher(const p11kry::CipherProfile& profile, RsaMode mode,
                                       SlotManager& slotManager, const TXVKRYKey& key, unsigned long line)
    : PKCS11KRYCipherOperation(profile), mechanism_(mechanismOf(mode)), key_(key) {
    const TXVTraceScope trace = traceScope(profile.constructorName, line);
    frame().checkLabelAndClone(key_, slotManager, line);
}

void PKCS11KRYRsaCipher::open(unsigned long line) {
    CK_MECHANISM mechanism{mechanism_, nullptr, 0};
    const CK_OBJECT_HANDLE handle = frame().findKey(key_, line);
    (client().*direction().init)(session().get(), &mechanism, handle);
}

PKCS11KRYEncryptionAlgorithm::PKCS11KRYEncryptionAlgorithm(RsaMode mode, SlotManager& slotManager,
                                                           const TXVKRYKey& key)
    : cipher_(kProfile, mode, slotManager, key) {}

PKCS11KRYEncryptionAlgorithm::~PKCS11KRYEncryptionAlgorithm() { cipher_.close(); }

const TXVString& PKCS11KRYEncryptionAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYEncryptionAlgorithm");
    return name;
}

TXVBuffer PKCS11KRYEncryptionAlgorithm::encryptData(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = cipher_.traceScope(kProfile.oneShotName, __LINE__);
    SlotManager& clone = cipher_.frame().slotManager();
    MechanismInfoList mechanisms(clone);
    if (cipher_.key().getType() == TXVKRYKeyType::Private && data.getLength() == kDigestPairLength &&
        mechanisms.supportsSign(cipher_.mechanism())) {
        // The signature object works on a clone of its own and takes that clone's lock; this
        // object's operation state is left as it is.
        PKCS11KRYSignatureAlgorithm signer(p11kry::SignatureKind::RsaPkcs1, clone, cipher_.key(), nullptr);
        return signer.signData(data);
    }
    return cipher_.lockedOneShot(data, __LINE__);
}

void PKCS11KRYEncryptionAlgorithm::encryptDataInit() { cipher_.init(); }

TXVBuffer PKCS11KRYEncryptionAlgorithm::encryptDataUpdate(const TXVASNCBuffer& data) {
    return cipher_.update(data);
}

TXVBuffer PKCS11KRYEncryptionAlgorithm::encryptDataFinal() { return cipher_.finish(); }

TXVBuffer PKCS11KRYEncryptionAlgorithm::encryptDataFinal(const TXVBuffer& data) {
    return cipher_.finish(data.get());
}

const TXVBuffer* PKCS11KRYEncryptionAlgorithm::getKeyRecoveryBlock() const {
    const TXVTraceScope trace =
        cipher_.traceScope("PKCS11KRYEncryptionAlgorithm::getKeyRecoveryBlock()", __LINE__);
    return nullptr;
}
