// PIN holders. A holder holds one PIN or none. It never keeps the PIN in the clear: it keeps it
// encrypted (AES-256-CBC under a random key made once per process, with a fresh IV for every
// PIN), and hands the clear PIN out only in a new sensitive buffer, which wipes itself when the
// caller drops it. Every member may be called from several threads at once; each holder guards
// itself with its own mutex, and a copy between holders never holds both mutexes.
#pragma once

#include <cstddef>
#include <memory>

#include "txvbuffer.h"
#include "txvkind.h"
#include "txvmutex.h"
#include "txvstring.h"

class TXVASNEncryptedPrivateKeyInfo;

class TXVPasswordEncryptor {
public:
    // Holds no PIN.
    TXVPasswordEncryptor();
    // Holds a copy of the PIN bytes; a PIN of length 0 is no PIN.
    TXVPasswordEncryptor(const void* pin, std::size_t length);
    explicit TXVPasswordEncryptor(const TXVBuffer& pin);
    // Holds a copy of the other's PIN (or none).
    TXVPasswordEncryptor(const TXVPasswordEncryptor& other);
    // Stores a copy of the other's PIN (or none) in place of its own.
    TXVPasswordEncryptor& operator=(const TXVPasswordEncryptor& other);
    virtual ~TXVPasswordEncryptor();

    static const TXVString& getClassName();
    virtual TXVString getName() const;
    virtual bool isKindOf(const TXVString& name) const;

    virtual bool hasPassword() const;
    // The clear PIN in a new sensitive buffer, owned by the caller; empty (null bytes, length 0)
    // when the holder holds no PIN.
    virtual TXVFastBuffer getClearPassword() const;

    // Replaces the PIN by a copy of these bytes (length 0: no PIN).
    void setPassword(const void* pin, std::size_t length);
    // Holds no PIN any more.
    void clear();

private:
    // The encrypted PIN as a PKCS#8 EncryptedPrivateKeyInfo: the cipher and its IV in the
    // algorithm identifier, the ciphertext as the encrypted data. Null when there is no PIN.
    using Sealed = std::unique_ptr<TXVASNEncryptedPrivateKeyInfo>;
    Sealed sealedCopy() const;
    void replace(Sealed sealed);

    mutable TXVMutex mutex_;
    Sealed sealed_;
};

// A PIN given for the length of one call, such as a password typed for one item. It serves
// wherever a holder is taken, and is neither copied nor assigned, so that it never outlives the
// call that made it.
class TXVTmpPasswordEncryptor : public TXVKind<TXVTmpPasswordEncryptor, TXVPasswordEncryptor> {
public:
    TXVTmpPasswordEncryptor(const void* pin, std::size_t length) : TXVKind(pin, length) {}
    explicit TXVTmpPasswordEncryptor(const TXVString& pin) : TXVKind(pin.data(), pin.length()) {}
    explicit TXVTmpPasswordEncryptor(const TXVBuffer& pin) : TXVKind(pin) {}
    TXVTmpPasswordEncryptor(const TXVTmpPasswordEncryptor&) = delete;
    TXVTmpPasswordEncryptor& operator=(const TXVTmpPasswordEncryptor&) = delete;
    ~TXVTmpPasswordEncryptor() override;

    static const TXVString& getClassName();
};
