// Software cryptography for the toolkit and its plug-ins: digests, the pairwise key check, the bare
// RSA operation, key sizes, PKCS#8 decryption and the readers that take key parts out of their
// records. Where an operation takes an algorithm factory, it asks that factory first and falls back
// to the software provider when the factory is null or answers null. Digests and everything that
// holds key material or plaintext come back in sensitive buffers. Failures throw TXVKRYException
// (TXVASNException for records that do not decode). Safe from any thread.
#pragma once

#include <cstddef>

#include "txvbuffer.h"
#include "txvkrykey.h"

class TXVKRYAlgorithmFactory;
class TXVASNObject;
class TXVASNBitString;
class TXVASNSubjectPublicKeyInfo;
class TXVASNPrivateKeyInfo;
class TXVASNEncryptedPrivateKeyInfo;
class TXVASNRSAPublicKey;
class TXVASNRSAPrivateKey;
class TXVASNECPrivateKey;

class TXVKRYUtility {
public:
    // The digests of the toolkit, in a fixed order.
    enum class Digest : unsigned char {
        MD5,
        SHA1,
        SHA224,
        SHA256,
        SHA384,
        SHA512,
        SHA3_224,
        SHA3_256,
        SHA3_384,
        SHA3_512
    };

    static TXVBuffer digestData(Digest digest, const TXVASNCBuffer& data,
                                const TXVKRYAlgorithmFactory* factory = nullptr);
    static TXVBuffer digestData_MD5(const TXVASNCBuffer& data,
                                    const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::MD5, data, factory);
    }
    static TXVBuffer digestData_SHA1(const TXVASNCBuffer& data,
                                     const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA1, data, factory);
    }
    static TXVBuffer digestData_SHA224(const TXVASNCBuffer& data,
                                       const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA224, data, factory);
    }
    static TXVBuffer digestData_SHA256(const TXVASNCBuffer& data,
                                       const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA256, data, factory);
    }
    static TXVBuffer digestData_SHA384(const TXVASNCBuffer& data,
                                       const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA384, data, factory);
    }
    static TXVBuffer digestData_SHA512(const TXVASNCBuffer& data,
                                       const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA512, data, factory);
    }
    static TXVBuffer digestData_SHA3_224(const TXVASNCBuffer& data,
                                         const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA3_224, data, factory);
    }
    static TXVBuffer digestData_SHA3_256(const TXVASNCBuffer& data,
                                         const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA3_256, data, factory);
    }
    static TXVBuffer digestData_SHA3_384(const TXVASNCBuffer& data,
                                         const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA3_384, data, factory);
    }
    static TXVBuffer digestData_SHA3_512(const TXVASNCBuffer& data,
                                         const TXVKRYAlgorithmFactory* factory = nullptr) {
        return digestData(Digest::SHA3_512, data, factory);
    }
    // The length in bytes of a digest's value.
    static std::size_t getDigestLength(Digest digest);

    // A copy of DES or triple-DES key bytes in which every byte has odd parity; sensitive.
    static TXVBuffer DesParityCorrect(const TXVASNCBuffer& key);

    // Proves that the pair belongs together: signs fresh random data with the private key (a
    // token key through the factory, a software key through the factory or the software
    // provider) with SHA-256 and the key's algorithm, and verifies the signature in software with
    // the public key. Returns true when it verifies. Throws TXVKRYException KeyPairMismatch when
    // it does not, and KeyCannotSign when no provider signs with the key. A DSA key held by a
    // token, for which no provider signs, returns false.
    static bool checkKeyPair(const TXVKRYKeyPair& pair, const TXVKRYAlgorithmFactory* factory = nullptr);

    // The bare RSA operation of the key on data as long as its modulus: m^e of a public key (the
    // opening of a signature block, leading zero bytes kept), the private-key operation of a
    // private key (sensitive). A key held by a token goes to the factory's raw RSA decryption.
    // No parameters are defined; a non-null one is refused (571004).
    static TXVBuffer decryptData_RSA(const TXVKRYKey& key, const TXVASNCBuffer& data,
                                     const TXVASNObject* parameters = nullptr,
                                     const TXVKRYAlgorithmFactory* factory = nullptr);

    // The RSA modulus, DSA prime or EC order bits of the key: its own size when it states one,
    // else worked out from its blob (keySizeFromBlob).
    static unsigned long getKeySizeInBits(const TXVKRYKey& key);
    // The size of a SubjectPublicKeyInfo or PrivateKeyInfo blob, read from the key's own records
    // for RSA, DSA and EC (a private key is not given to libcrypto just to be measured); a raw
    // key's bytes times eight; 0 for a format that carries no size. Throws TXVKRYException
    // UnsupportedKey when the blob cannot be read.
    static unsigned long keySizeFromBlob(TXVKRYKeyFormat format, const TXVBuffer& blob);

    // The SubjectPublicKeyInfo of a public key, or of the public half of a software private key.
    static void convertPublicKey(const TXVKRYKey& key, TXVASNSubjectPublicKeyInfo& out);

    // Decrypts a PKCS#8 EncryptedPrivateKeyInfo (PBES2 with PBKDF2 and AES or triple-DES CBC, or
    // the PKCS#12 triple-DES scheme) with the password's bytes into out, which should be built
    // sensitive. A wrong password or damaged data throws TXVKRYException DecryptionFailed. The
    // factory is not needed for these schemes and may be null.
    static void getPrivateKeyInfo(const TXVASNEncryptedPrivateKeyInfo& encrypted, const TXVBuffer& password,
                                  TXVASNPrivateKeyInfo& out, const TXVKRYAlgorithmFactory* factory = nullptr);

    // Key parts out of their records; each returns 0 and throws when the record holds no key of
    // that kind. The private readers' records should be built sensitive.
    static int getTXVASNRSAPublicKey(const TXVASNSubjectPublicKeyInfo& publicKey, TXVASNRSAPublicKey& out);
    static int getTXVASNRSAPrivateKey(const TXVASNPrivateKeyInfo& privateKey, TXVASNRSAPrivateKey& out);
    // The subjectPublicKey BIT STRING (the encoded point).
    static int getTXVASNECPublicKey(const TXVASNSubjectPublicKeyInfo& publicKey, TXVASNBitString& out);
    // The ECPrivateKey; when it carries no [0] parameters, those of the PrivateKeyInfo's algorithm
    // are filled in, so that the record always names its curve.
    static int getTXVASNECPrivateKey(const TXVASNPrivateKeyInfo& privateKey, TXVASNECPrivateKey& out);
};
