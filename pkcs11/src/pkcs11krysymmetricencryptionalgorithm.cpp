#include "pkcs11krysymmetricencryptionalgorithm.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "attributetemplate.h"
#include "getpidtest.h"
#include "pkcs11trace.h"
#include "txvkryutility.h"
#include "txvplatform.h"
#include "txvtrace.h"

using p11kry::SymmetricKind;

// How a cipher's Init hands its IV to the token.
enum class IvParameter {
    Bytes,      // the IV itself, whatever its length
    Rc2Params,  // a CK_RC2_CBC_PARAMS with the effective key bits
};

struct SymmetricCipher {
    SymmetricKind kind;
    CK_KEY_TYPE keyType;
    CK_MECHANISM_TYPE plain;
    CK_MECHANISM_TYPE padded;  // the token adds and removes the PKCS padding
    IvParameter parameter;
    bool parityCorrected;  // DES keys reach the token with the odd parity of the standard
};

namespace {

constexpr const char* kEncryptionUnit = "./pkcs11/src/pkcs11krysymmetricencryptionalgorithm";

constexpr SymmetricCipher kCiphers[] = {
    {SymmetricKind::Des, CKK_DES, CKM_DES_CBC, CKM_DES_CBC_PAD, IvParameter::Bytes, true},
    {SymmetricKind::TripleDes3Key, CKK_DES3, CKM_DES3_CBC, CKM_DES3_CBC_PAD, IvParameter::Bytes, true},
    {SymmetricKind::Rc2, CKK_RC2, CKM_RC2_CBC, CKM_RC2_CBC_PAD, IvParameter::Rc2Params, false},
    // A stream cipher: no padding, and no IV (the makers pass an empty one).
    {SymmetricKind::Rc4, CKK_RC4, CKM_RC4, CKM_RC4, IvParameter::Bytes, false},
    {SymmetricKind::Aes, CKK_AES, CKM_AES_CBC, CKM_AES_CBC_PAD, IvParameter::Bytes, false},
};

const SymmetricCipher* cipherOf(SymmetricKind kind) {
    const auto* found = std::find_if(std::begin(kCiphers), std::end(kCiphers),
                                     [kind](const SymmetricCipher& c) { return c.kind == kind; });
    return found != std::end(kCiphers) ? found : nullptr;
}

constexpr std::size_t kRc2IvLength = sizeof(CK_RC2_CBC_PARAMS::iv);

const p11kry::CipherProfile kCipherProfile{
    .unit = kEncryptionUnit,
    .direction = p11kry::kEncryptDirection,
    .sensitiveFinalOutput = true,
    .constructorName = "PKCS11KRYSymmetricEncryptionAlgorithm::PKCS11KRYSymmetricEncryptionAlgorithm()",
    .destructorName = "PKCS11KRYSymmetricEncryptionAlgorithm::~PKCS11KRYSymmetricEncryptionAlgorithm()",
    .oneShotName = "PKCS11KRYSymmetricEncryptionAlgorithm::encryptData()",
    .initName = "PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataInit()",
    .updateName = "PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataUpdate()",
    .finalName = "PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataFinal()",
    .singleName = "PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataFinal(data)",
};

const p11kry::SymmetricProfile kProfile{
    .cipher = kCipherProfile,
    .keyLabel = "wodra_enc",
    .removableRefusal = "removeable token not supported for encryption factory.",
};

}  // namespace

PKCS11KRYSymmetricCipher::PKCS11KRYSymmetricCipher(const p11kry::SymmetricProfile& profile,
                                                   SymmetricKind kind, SlotManager& slotManager,
                                                   const TXVKRYKey& key, const TXVBuffer& iv, bool pad,
                                                   unsigned long line)
    : PKCS11KRYCipherOperation(profile.cipher),
      kind_(kind),
      cipher_(cipherOf(kind)),
      key_(key),
      iv_(iv),
      pad_(pad) {
    const TXVTraceScope trace = traceScope(profile.cipher.constructorName, line);
    frame().clone(slotManager);
    // The key object is created on the clone's session, which must therefore be read-write.
    frame().slotManager().setSessionType(SlotManager::kReadWriteSessions);
    try {
        importKey(profile, line);
    } catch (const TXVException& refusal) {
        keepRefusal(refusal);
    } catch (...) {
        // Unavailable all the same; there is no reason to keep.
    }
}

void PKCS11KRYSymmetricCipher::keepRefusal(const TXVException& refusal) noexcept {
    try {
        refusal_.emplace(refusal);
    } catch (...) {
        // Only the reason is lost; the object stays unavailable.
    }
}

CK_MECHANISM_TYPE PKCS11KRYSymmetricCipher::mechanism() const {
    return pad_ ? cipher_->padded : cipher_->plain;
}

void PKCS11KRYSymmetricCipher::importKey(const p11kry::SymmetricProfile& profile, unsigned long line) {
    const p11trace::TraceUnit unit(profile.cipher.unit);
    SlotManager& clone = frame().slotManager();
    // A removable token may be replaced by another under the object, taking the key object along.
    CK_TOKEN_INFO ignored{};
    if (clone.getCachedTokenInfo(&ignored)) {
        unit.fail(TXVError::RemovableTokenNotSupported, profile.removableRefusal, line);
    }
    MechanismInfoList mechanisms(clone);
    if (kind_ == SymmetricKind::TripleDes2Key) {
        unit.fail(TXVError::AttributeMissing, "des2 mechanism not supported.", line);
    }
    if (cipher_ == nullptr || !(mechanisms.*direction().offers)(mechanism())) {
        unit.fail(TXVError::AttributeMissing, "Mechanism not supported by token.", line);
    }
    if (key_.getType() != TXVKRYKeyType::Secret) {
        unit.fail(TXVError::AttributeMissing, "Only secret key type is supported.", line);
    }
    clone.login();

    AttributeTemplate attributes;
    attributes.setULong(CKA_CLASS, CKO_SECRET_KEY);
    attributes.setULong(CKA_KEY_TYPE, cipher_->keyType);
    attributes.setBool(CKA_TOKEN, CK_FALSE);
    attributes.setBool(CKA_MODIFIABLE, CK_TRUE);
    attributes.setBool(CKA_ENCRYPT, CK_TRUE);
    attributes.setBool(CKA_DECRYPT, CK_TRUE);
    attributes.setBool(CKA_SENSITIVE, CK_FALSE);
    attributes.setBool(CKA_EXTRACTABLE, CK_FALSE);
    const TXVBuffer& keyBytes = key_.getKeyBlob();
    attributes.setBytes(
        CKA_VALUE, cipher_->parityCorrected ? TXVKRYUtility::DesParityCorrect(keyBytes.get()) : keyBytes);
    attributes.setString(CKA_LABEL, TXVString(profile.keyLabel));

    SlotManager::Session session = frame().session();
    CK_OBJECT_HANDLE handle = 0;
    client().createObject(session.get(), attributes, &handle);
    keyProcess_ = Process::current();
    keyGeneration_ = session.generation();
    keyHandle = handle;
}

bool PKCS11KRYSymmetricCipher::keyReachable() noexcept {
    if (keyHandle == 0 || keyLost_) return false;
    // The key object went with its session: in a forked child, or once the state has dropped that
    // session. Where the clone shares its state another handle may have opened a new one already,
    // and a module may give it the old number: only the state's count of sessions tells them apart.
    // Asking opens nothing.
    keyLost_ = keyProcess_.isOtherThan(Process::current()) || !sameSession();
    return !keyLost_;
}

bool PKCS11KRYSymmetricCipher::sameSession() noexcept {
    try {
        return frame().slotManager().stillHasSession(keyGeneration_);
    } catch (...) {
        // The state could not be asked: the session counts as gone.
        return false;
    }
}

SlotManager::Session PKCS11KRYSymmetricCipher::session() {
    // Notes a lost session before the frame opens a new one, which may get the old number.
    static_cast<void>(keyReachable());
    return frame().session();
}

void PKCS11KRYSymmetricCipher::open(unsigned long line) {
    const p11trace::TraceUnit unit(profile().unit);
    const p11kry::CipherDirection& calls = direction();
    if (!keyReachable()) {
        throw TXVPKCS11Exception(unit, line,
                                 PKCS11Client::mapError(CKR_KEY_HANDLE_INVALID, calls.failureCode),
                                 calls.initFunction, static_cast<int>(CKR_KEY_HANDLE_INVALID));
    }
    CK_MECHANISM sent{mechanism(), nullptr, 0};
    CK_RC2_CBC_PARAMS rc2{};  // lives until the init call has returned
    if (cipher_->parameter == IvParameter::Rc2Params) {
        if (iv_.getLength() != kRc2IvLength) {
            unit.fail(TXVError::BadArgument, "RC2 needs an IV of 8 bytes.", line);
        }
        // Every bit of the key counts; the product is taken in 32 bits.
        const std::uint32_t effectiveBits = key_.getKeyBlob().getLength() * 8u;
        rc2.ulEffectiveBits = effectiveBits;
        std::memcpy(rc2.iv, iv_.getValue(), kRc2IvLength);
        sent.pParameter = &rc2;
        sent.ulParameterLen = sizeof rc2;
    } else {
        // The module only reads the IV.
        sent.pParameter = const_cast<unsigned char*>(iv_.getValue());
        sent.ulParameterLen = iv_.getLength();
    }
    (client().*calls.init)(session().get(), &sent, keyHandle);
}

void PKCS11KRYSymmetricCipher::removeTokenObjects(unsigned long line) noexcept {
    if (!keyReachable()) return;
    const p11trace::TraceUnit unit(profile().unit);
    try {
        client().destroyObject(frame().session().get(), keyHandle);
    } catch (const TXVException& e) {
        e.trace(unit, line, p11trace::kComponent, *TXVTrace::s_defaultTracePtr);
        unit.info("destructor so ignore exception", line);
    } catch (...) {
        unit.info("destructor so ignore exception", line);
    }
    keyHandle = 0;
}

PKCS11KRYSymmetricEncryptionAlgorithm::PKCS11KRYSymmetricEncryptionAlgorithm(SymmetricKind kind,
                                                                             SlotManager& slotManager,
                                                                             const TXVKRYKey& key,
                                                                             const TXVBuffer& iv, bool pad)
    : cipher_(kProfile, kind, slotManager, key, iv, pad) {}

PKCS11KRYSymmetricEncryptionAlgorithm::~PKCS11KRYSymmetricEncryptionAlgorithm() { cipher_.close(); }

const TXVString& PKCS11KRYSymmetricEncryptionAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYSymmetricEncryptionAlgorithm");
    return name;
}

TXVBuffer PKCS11KRYSymmetricEncryptionAlgorithm::encryptData(const TXVASNCBuffer& data) {
    return cipher_.oneShot(data);
}

void PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataInit() { cipher_.init(); }

TXVBuffer PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataUpdate(const TXVASNCBuffer& data) {
    return cipher_.update(data);
}

TXVBuffer PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataFinal() { return cipher_.finish(); }

TXVBuffer PKCS11KRYSymmetricEncryptionAlgorithm::encryptDataFinal(const TXVBuffer& data) {
    return cipher_.finish(data.get());
}

const TXVBuffer* PKCS11KRYSymmetricEncryptionAlgorithm::getKeyRecoveryBlock() const {
    const TXVTraceScope trace =
        cipher_.traceScope("PKCS11KRYSymmetricEncryptionAlgorithm::getKeyRecoveryBlock()", __LINE__);
    return nullptr;
}

bool PKCS11KRYSymmetricEncryptionAlgorithm::isAvailable() const { return cipher_.isAvailable(); }
