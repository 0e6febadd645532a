/*
 * Keeps a PIN in memory only as AES-256-CBC ciphertext and decrypts it on request. Setting a PIN
 * seals it under a random key shared by the whole process, with the IV stored beside the
 * ciphertext in an encrypted-key record; reading it back reverses those steps. The mutex of each
 * holder guards its record pointer, where null means that no PIN is set. New records are built
 * before the lock is taken and then swapped in.
 */
#include "txvpassword.h"

#include "asnrecords.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvkrysoftcore.h"

using namespace txvkrysoft;

namespace {

constexpr const char* kSource = "txvcms/src/kry/txvpassword";
constexpr std::size_t kKeyLength = 32;  // AES-256
constexpr std::size_t kIvLength = 16;

// The key under which every holder of the process keeps its PIN: random, made on first use and
// never written anywhere. A forked child shares it, as it shares the holders.
class ProcessKey {
public:
    ProcessKey() { randomBytes(bytes_, sizeof bytes_); }
    ProcessKey(const ProcessKey&) = delete;
    ProcessKey& operator=(const ProcessKey&) = delete;
    ~ProcessKey() { txv_wipe(bytes_, sizeof bytes_); }

    TXVASNCBuffer view() const { return TXVASNCBuffer(bytes_, sizeof bytes_, TXVASNSensitive); }

private:
    unsigned char bytes_[kKeyLength];
};

const ProcessKey& processKey() {
    static const ProcessKey key;
    return key;
}

constexpr TXVASNCheck checkAsn(kSource);

std::unique_ptr<TXVASNEncryptedPrivateKeyInfo> seal(const TXVASNCBuffer& pin) {
    unsigned char iv[kIvLength];
    // A fresh IV for each sealing makes the same PIN give different ciphertext each time; it is no
    // secret and travels with the record, since unseal needs it.
    randomBytes(iv, sizeof iv);
    const TXVBuffer ciphertext = aes256Cbc(true, processKey().view(), TXVASNCBuffer(iv, sizeof iv), pin);

    TXVASNOctetString ivString;
    checkAsn(ivString.set_value(iv, sizeof iv));
    // The parameters of an algorithm identifier hold an encoded value, so the IV is wrapped as an
    // OCTET STRING: 16 bytes become 18, with 04 10 in front.
    const TXVBuffer ivDer = TXVASNUtility::getDEREncoding(ivString);

    auto sealed = std::make_unique<TXVASNEncryptedPrivateKeyInfo>();
    checkAsn(sealed->encryptionAlgorithm.algorithm.set_value(TXVASNOID::VALUE_AES256_CBC));
    checkAsn(sealed->encryptionAlgorithm.parameters.set_value(ivDer.getValue(), ivDer.getLength()));
    checkAsn(sealed->encryptedData.set_value(ciphertext.getValue(), ciphertext.getLength()));
    return sealed;
}

TXVFastBuffer unseal(const TXVASNEncryptedPrivateKeyInfo& sealed) {
    const unsigned char* ivDer = nullptr;
    std::size_t ivDerLength = 0;
    checkAsn(sealed.encryptionAlgorithm.parameters.get_value(ivDer, ivDerLength));
    TXVASNOctetString ivString;
    TXVASNUtility::setDEREncoding(ivString, TXVASNCBuffer(ivDer, ivDerLength));
    const unsigned char* iv = nullptr;
    std::size_t ivLength = 0;
    checkAsn(ivString.get_value(iv, ivLength));

    const unsigned char* ciphertext = nullptr;
    std::size_t ciphertextLength = 0;
    checkAsn(sealed.encryptedData.get_value(ciphertext, ciphertextLength));

    TXVFastBuffer pin;
    pin.setSensitiveData();
    // Moving the decrypted bytes in keeps them out of any intermediate copy.
    static_cast<TXVBuffer&>(pin) = aes256Cbc(false, processKey().view(), TXVASNCBuffer(iv, ivLength),
                                             TXVASNCBuffer(ciphertext, ciphertextLength));
    return pin;
}

}  // namespace

TXVPasswordEncryptor::TXVPasswordEncryptor() = default;

TXVPasswordEncryptor::TXVPasswordEncryptor(const void* pin, std::size_t length) { setPassword(pin, length); }

TXVPasswordEncryptor::TXVPasswordEncryptor(const TXVBuffer& pin) {
    setPassword(pin.getValue(), pin.getLength());
}

TXVPasswordEncryptor::TXVPasswordEncryptor(const TXVPasswordEncryptor& other) : sealed_(other.sealedCopy()) {}

TXVPasswordEncryptor& TXVPasswordEncryptor::operator=(const TXVPasswordEncryptor& other) {
    // sealedCopy has released the other holder's lock before replace takes this one's, so two
    // holders assigned to each other from two threads cannot deadlock.
    if (this != &other) replace(other.sealedCopy());
    return *this;
}

TXVPasswordEncryptor::~TXVPasswordEncryptor() = default;

const TXVString& TXVPasswordEncryptor::getClassName() {
    static const TXVString name("TXVPasswordEncryptor");
    return name;
}

TXVString TXVPasswordEncryptor::getName() const { return getClassName(); }

bool TXVPasswordEncryptor::isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }

bool TXVPasswordEncryptor::hasPassword() const {
    TXVMutexLock lock(mutex_);
    return sealed_ != nullptr;
}

TXVFastBuffer TXVPasswordEncryptor::getClearPassword() const {
    TXVMutexLock lock(mutex_);
    if (!sealed_) return TXVFastBuffer();
    // Decryption runs under the lock, because a replace from another thread could otherwise
    // destroy the record while it is being read.
    return unseal(*sealed_);
}

void TXVPasswordEncryptor::setPassword(const void* pin, std::size_t length) {
    // A null or empty PIN counts as none: the old one is dropped, and hasPassword then answers
    // false.
    if (pin == nullptr || length == 0) {
        replace(nullptr);
        return;
    }
    // Sealing is finished before replace starts, so if it throws, the holder keeps its earlier
    // PIN.
    replace(seal(TXVASNCBuffer(pin, length, TXVASNSensitive)));
}

void TXVPasswordEncryptor::clear() { replace(nullptr); }

// The ciphertext is copied as it is: the process key is shared, so a copy never needs the PIN
// in the clear.
TXVPasswordEncryptor::Sealed TXVPasswordEncryptor::sealedCopy() const {
    TXVMutexLock lock(mutex_);
    if (!sealed_) return nullptr;
    auto copy = std::make_unique<TXVASNEncryptedPrivateKeyInfo>();
    // Encoding and decoding again gives a deep copy, so the two holders can later change or drop
    // their records independently.
    TXVASNUtility::setDEREncoding(*copy, TXVASNUtility::getDEREncoding(*sealed_));
    return copy;
}

void TXVPasswordEncryptor::replace(Sealed sealed) {
    {
        TXVMutexLock lock(mutex_);
        sealed_.swap(sealed);
    }
    // The old record goes outside the lock; it holds only ciphertext.
}

TXVTmpPasswordEncryptor::~TXVTmpPasswordEncryptor() = default;

const TXVString& TXVTmpPasswordEncryptor::getClassName() {
    static const TXVString name("TXVTmpPasswordEncryptor");
    return name;
}
