// The libcrypto plumbing under the software cryptography: owned handles, the digest table, keys
// from DER, and the one implementation of digests, keyed digests, signatures and RSA public-key
// operations that TXVKRYUtility, the software provider and the PIN holders share. Nothing here
// holds state between calls except the operation objects, which belong to their caller.
#pragma once

#include <cstddef>
#include <memory>

// clang-format off
// The key enumerations name RSA and DSA, as libcrypto's types do; declared first, they are not
// taken for shadows of those types.
#include "asnrecords.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvkryutility.h"
#include <openssl/evp.h>
// clang-format on

namespace txvkrysoft {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* handle) const noexcept { Free(handle); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Mac = Owned<EVP_MAC, EVP_MAC_free>;
using MacCtx = Owned<EVP_MAC_CTX, EVP_MAC_CTX_free>;
using CipherCtx = Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using PKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using PKeyCtx = Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;

using Digest = TXVKRYUtility::Digest;

// Throws TXVKRYException from the given place and drops libcrypto's queued errors, whose text
// could name what was being processed and which would otherwise confuse a later caller.
[[noreturn]] void raise(const char* file, unsigned long line, int code, const char* message);

// What the layers know of each digest: libcrypto's name, the name that the RSASSA-PSS parameter
// helpers use (null where PSS does not allow the digest), and the factory's makers.
struct DigestFacts {
    Digest digest;
    const char* libcryptoName;
    const char* pssName;
    TXVKRYDigestAlgorithm* (TXVKRYAlgorithmFactory::*maker)() const;
    TXVKRYDigestAlgorithm* (TXVKRYAlgorithmFactory::*keyedMaker)(const TXVASNCBuffer&) const;
};
const DigestFacts& facts(Digest digest);
// The digest of a PSS hash name; throws UnsupportedKey for a name that is not one.
Digest digestOfPssName(const TXVString& name);

// libcrypto's handle of a digest; never null.
const EVP_MD* digestMethod(Digest digest);

// A digest or keyed digest that is fed in parts. reset() starts afresh with the same key.
class HashOperation {
public:
    // With no key a plain digest; with a key an HMAC under it (an empty key is a valid HMAC key).
    HashOperation(Digest digest, const TXVASNCBuffer* hmacKey);
    HashOperation(const HashOperation&) = delete;
    HashOperation& operator=(const HashOperation&) = delete;
    ~HashOperation();

    void reset();
    void update(const TXVASNCBuffer& data);
    // The value, in a sensitive buffer; the operation must be reset before it is fed again.
    TXVBuffer final();

private:
    Digest digest_;
    MdCtx md_;
    MacCtx mac_;
    TXVBuffer key_;
};

// One-shot digest into a sensitive buffer.
TXVBuffer digest(Digest digest, const TXVASNCBuffer& data);

// The key algorithms whose private keys are read from our own records.
bool isRsa(const TXVASNAlgorithmID& algorithm);
bool isDsa(const TXVASNAlgorithmID& algorithm);
bool isEc(const TXVASNAlgorithmID& algorithm);
// The DER of an algorithm's parameters, and the contents of a PrivateKeyInfo's privateKey (a view
// into the record). Throw TXVASNException where they are absent.
TXVASNCBuffer parametersOf(const TXVASNAlgorithmID& algorithm);
TXVASNCBuffer privateKeyOctets(const TXVASNPrivateKeyInfo& privateKeyInfo);

// Keys from their DER forms: SubjectPublicKeyInfo, or PKCS#8 PrivateKeyInfo (which also yields
// the public half). Malformed DER throws TXVKRYException UnsupportedKey. RSA, DSA and EC private
// keys are read from our records and handed to libcrypto as numbers, because its PKCS#8 decoder
// releases copies of the private value without wiping them; only other algorithms go through it.
PKey publicKeyFromDer(const TXVASNCBuffer& spki);
PKey privateKeyFromDer(const TXVASNCBuffer& privateKeyInfo);
// The DER SubjectPublicKeyInfo of a key's public half.
TXVBuffer publicKeyDer(EVP_PKEY* key);
// The bits of the RSA modulus, the DSA prime or the EC curve's order.
unsigned long keyBits(EVP_PKEY* key);
// The bits of the order of the curve that a DER ECParameters names or spells out. Throws
// UnsupportedKey for a curve that libcrypto does not know.
unsigned long curveOrderBits(const TXVASNCBuffer& ecParameters);

// What a signature scheme needs besides its digest.
enum class Padding : unsigned char { None, Pkcs1, Pss };
struct PssSettings {
    Digest mgfDigest = Digest::SHA1;
    int saltLength = 20;
};

// A signature or its verification, fed in parts (the two directions share every step but the
// last). ECDSA and DSA signatures are the DER SEQUENCE of r and s, as libcrypto makes and reads them.
class SignatureOperation {
public:
    enum class Direction : unsigned char { Sign, Verify };
    SignatureOperation(Direction direction, PKey key, Digest digest, Padding padding, const PssSettings& pss);
    SignatureOperation(const SignatureOperation&) = delete;
    SignatureOperation& operator=(const SignatureOperation&) = delete;
    ~SignatureOperation();

    void reset();
    void update(const TXVASNCBuffer& data);
    TXVBuffer sign();
    // False for a signature that does not verify; malformed signatures are false as well.
    bool verify(const TXVASNCBuffer& signature);

private:
    Direction direction_;
    PKey key_;
    Digest digest_;
    Padding padding_;
    PssSettings pss_;
    MdCtx ctx_;
};

// RSA with a public key: PKCS#1 v1.5 encryption (Pkcs1), or the bare operation (None), whose input
// must be exactly as long as the modulus and whose output keeps its leading zero bytes.
TXVBuffer rsaPublicOperation(EVP_PKEY* key, Padding padding, const TXVASNCBuffer& data);
// The bare RSA private-key operation; its result is sensitive.
TXVBuffer rsaPrivateOperation(EVP_PKEY* key, const TXVASNCBuffer& data);

// Decrypts the DER EncryptedPrivateKeyInfo with the password (PBES2 with PBKDF2, or the PKCS#12
// schemes) into the DER PrivateKeyInfo, sensitive. Throws DecryptionFailed for a wrong password.
TXVBuffer decryptPrivateKeyInfo(const TXVASNCBuffer& encryptedDer, const TXVASNCBuffer& password);

// AES-256-CBC with PKCS#7 padding; the result of decryption is sensitive.
TXVBuffer aes256Cbc(bool encrypt, const TXVASNCBuffer& key, const TXVASNCBuffer& iv,
                    const TXVASNCBuffer& data);

// Random bytes from libcrypto's generator.
void randomBytes(unsigned char* out, std::size_t length);

}  // namespace txvkrysoft
