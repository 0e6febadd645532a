// Symmetric encryption on the token with a secret key that the host holds: DES, three-key triple
// DES and RC2 in CBC mode (plain, or with the token's PKCS padding), RC4, and AES in CBC mode.
//
// The constructor puts the key bytes on the token as a temporary session object, which every
// operation uses and the destructor destroys. Where the token cannot take part (a removable token,
// two-key triple DES, a mechanism not offered for encryption, a failed login or import) the object
// is unavailable, and a factory answers null so that software does the work. Results are marked
// sensitive and belong to the caller. One caller at a time; only the one-shot takes the clone's
// operation lock.
#pragma once

#include <cstdint>
#include <optional>

#include "getpidtest.h"
#include "pkcs11krycipheroperation.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"
#include "txvstring.h"

struct SymmetricCipher;

namespace p11kry {

// What a symmetric class adds to its cipher profile.
struct SymmetricProfile {
    const CipherProfile& cipher;
    // CKA_LABEL of the temporary key object.
    const char* keyLabel;
    // The refusal of a token whose information may change under the object (a removable one).
    const char* removableRefusal;
};

}  // namespace p11kry

// The shared implementation of the symmetric twins.
//
// The temporary key object belongs to the session that made it, in the process that made it: its
// handle is sent with no other session. Once that session is gone (the module reported it lost,
// or a forked child started the module afresh), the object is gone with it and its old number may
// name someone else's object; Init then fails as for an invalid key handle, and nothing is
// destroyed in its name.
class PKCS11KRYSymmetricCipher final : public PKCS11KRYCipherOperation {
public:
    // A failure of the clone leaves the constructor; the token's refusals and every failure of
    // the key's import leave the object unavailable, with the reason in refusal().
    PKCS11KRYSymmetricCipher(const p11kry::SymmetricProfile& profile, p11kry::SymmetricKind kind,
                             SlotManager& slotManager, const TXVKRYKey& key, const TXVBuffer& iv, bool pad,
                             unsigned long line = __builtin_LINE());

    bool isAvailable() const { return keyHandle != 0; }
    // Why the constructor left the object unavailable; null when it is available (or when the
    // reason was no TXVException).
    const TXVException* refusal() const { return refusal_ ? &*refusal_ : nullptr; }

private:
    void importKey(const p11kry::SymmetricProfile& profile, unsigned long line);
    void open(unsigned long line) override;
    SlotManager::Session session() override;
    void removeTokenObjects(unsigned long line) noexcept override;
    // Whether the key object is still the one on its session; false from the first time it is not.
    bool keyReachable() noexcept;
    // Whether the clone's state still has the session that the key object was made on.
    bool sameSession() noexcept;
    CK_MECHANISM_TYPE mechanism() const;
    void keepRefusal(const TXVException& refusal) noexcept;

    const p11kry::SymmetricKind kind_;
    const SymmetricCipher* const cipher_;  // null for a kind that the class refuses
    const TXVKRYKey key_;
    const TXVBuffer iv_;
    const bool pad_;
    CK_OBJECT_HANDLE keyHandle = 0;
    // Where the key object lives: the process that made it, and which of the clone's sessions it
    // was made on.
    Process keyProcess_{};
    std::uint64_t keyGeneration_ = 0;
    bool keyLost_ = false;
    std::optional<TXVException> refusal_;
};

class PKCS11KRYSymmetricEncryptionAlgorithm
    : public TXVKind<PKCS11KRYSymmetricEncryptionAlgorithm, TXVKRYEncryptionAlgorithm> {
public:
    PKCS11KRYSymmetricEncryptionAlgorithm(p11kry::SymmetricKind kind, SlotManager& slotManager,
                                          const TXVKRYKey& key, const TXVBuffer& iv, bool pad);
    ~PKCS11KRYSymmetricEncryptionAlgorithm() override;

    static const TXVString& getClassName();

    // Init and one C_Encrypt under the operation lock.
    TXVBuffer encryptData(const TXVASNCBuffer& data) override;
    void encryptDataInit() override;
    TXVBuffer encryptDataUpdate(const TXVASNCBuffer& data) override;
    TXVBuffer encryptDataFinal() override;
    // Kept for the class's published shape; nothing here calls it.
    // One C_Encrypt into the operation that Init opened.
    TXVBuffer encryptDataFinal(const TXVBuffer& data);
    // No key recovery block: null.
    const TXVBuffer* getKeyRecoveryBlock() const override;
    // The temporary key object exists.
    virtual bool isAvailable() const;

    const TXVException* refusal() const { return cipher_.refusal(); }

private:
    PKCS11KRYSymmetricCipher cipher_;
};
