// Algorithm factories. A provider (software, a token) implements TXVKRYAlgorithmFactory and answers
// each make_* it serves with a new algorithm object, which the caller owns; null means "not here",
// and the base interface says null to everything. A host chains providers in a
// TXVKRYCompositeAlgorithmFactory, where the first provider that answers wins.
#pragma once

#include <memory>
#include <vector>

#include "txvbuffer.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"
#include "txvstring.h"

// Drives one list of makers, TXV_KRY_MAKERS, through two generator macros: the first declares a
// virtual per entry in the provider interface, the second writes the matching override in the
// composite host. A call on the host goes from its generated override into firstAnswer, which
// wraps a pointer to the interface's maker, and then into a loop over the attached providers that
// stops at the first non-null result. The settings classes are plain values handed over when a
// provider is attached. Providers have to be attached before makers are called, since an empty
// host answers null to everything, and the order of attachment is the order of preference.
class TXVASNObject;
// Forward declarations are enough because the makers take these types by reference only. A
// provider that reads the fields of such an argument has to include the full definition itself.
class TXVASNDssParms;
class TXVASNECParameters;
class TXVASNDHParms;

// Every maker of the factory interface, in declaration order:
//   X(family, name, (parameters), (arguments))
// Each argument name stands for one parameter type throughout the list, so that code generated
// from it can supply arguments by name.
#define TXV_KRY_MAKERS(X)                                                                                    \
    X(TXVKRYRandomDataGenAlgorithm, make_Default_RandomDataGenAlgorithm, (const TXVASNCBuffer* seed),        \
      (seed))                                                                                                \
    X(TXVKRYRandomDataGenAlgorithm, make_Alternate_RandomDataGenAlgorithm, (const TXVASNCBuffer* seed),      \
      (seed))                                                                                                \
    X(TXVKRYPublicKeyComputeAlgorithm, make_ECDH_PublicKeyComputeAlgorithm, (const TXVKRYKey& key), (key))   \
    X(TXVKRYPublicKeyComputeAlgorithm, make_DH_PublicKeyComputeAlgorithm, (const TXVKRYKey& key), (key))     \
    X(TXVKRYPublicKeyGenAlgorithm, make_RSA_PublicKeyGenAlgorithm, (unsigned long keySizeInBits),            \
      (keySizeInBits))                                                                                       \
    X(TXVKRYPublicKeyGenAlgorithm, make_DSA_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits))   \
    X(TXVKRYPublicKeyGenAlgorithm, make_DSA_PublicKeyGenAlgorithm, (const TXVASNDssParms& dssParameters),    \
      (dssParameters))                                                                                       \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDSA_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits)) \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDSA_PublicKeyGenAlgorithm,                                         \
      (const TXVASNECParameters& ecParameters), (ecParameters))                                              \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDHE_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits)) \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDHE_PublicKeyGenAlgorithm,                                         \
      (const TXVASNECParameters& ecParameters), (ecParameters))                                              \
    X(TXVKRYPublicKeyGenAlgorithm, make_DH_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits))    \
    X(TXVKRYPublicKeyGenAlgorithm, make_DH_PublicKeyGenAlgorithm, (const TXVASNDHParms& dhParameters),       \
      (dhParameters))                                                                                        \
    X(TXVKRYKemAlgorithm, make_KemAlgorithm, (const TXVKRYKey& key), (key))                                  \
    X(TXVKRYKemAlgorithm, make_Kyber_KemAlgorithm, (const TXVKRYKey& key), (key))                            \
    X(TXVKRYPublicKeyGenAlgorithm, make_Kyber_PublicKeyGenAlgorithm, (unsigned long securityLevel),          \
      (securityLevel))                                                                                       \
    X(TXVKRYPublicKeyGenAlgorithm, make_Dilithium_PublicKeyGenAlgorithm, (unsigned long securityLevel),      \
      (securityLevel))                                                                                       \
    X(TXVKRYSignatureAlgorithm, make_DilithiumWithSHA256_SignatureAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYSignatureAlgorithm, make_DilithiumWithSHA384_SignatureAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYSignatureAlgorithm, make_DilithiumWithSHA512_SignatureAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_DilithiumWithSHA256_VerificationAlgorithm, (const TXVKRYKey& key),   \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_DilithiumWithSHA384_VerificationAlgorithm, (const TXVKRYKey& key),   \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_DilithiumWithSHA512_VerificationAlgorithm, (const TXVKRYKey& key),   \
      (key))                                                                                                 \
    X(TXVKRYSecretKeyGenAlgorithm, make_DES_SecretKeyGenAlgorithm, (), ())                                   \
    X(TXVKRYSecretKeyGenAlgorithm, make_DES2KEY_SecretKeyGenAlgorithm, (), ())                               \
    X(TXVKRYSecretKeyGenAlgorithm, make_DES3KEY_SecretKeyGenAlgorithm, (), ())                               \
    X(TXVKRYSecretKeyGenAlgorithm, make_RC2_SecretKeyGenAlgorithm, (unsigned long keySizeInBits),            \
      (keySizeInBits))                                                                                       \
    X(TXVKRYSecretKeyGenAlgorithm, make_RC4_SecretKeyGenAlgorithm, (unsigned long keySizeInBits),            \
      (keySizeInBits))                                                                                       \
    X(TXVKRYSecretKeyGenAlgorithm, make_OpenSSL_SecretKeyGenAlgorithm,                                       \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations,                   \
       unsigned long keySizeInBits),                                                                         \
      (password, salt, iterations, keySizeInBits))                                                           \
    X(TXVKRYSecretKeyGenAlgorithm, make_PBEDESWithMD2_SecretKeyGenAlgorithm,                                 \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations),                  \
      (password, salt, iterations))                                                                          \
    X(TXVKRYSecretKeyGenAlgorithm, make_PBEDESWithMD5_SecretKeyGenAlgorithm,                                 \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations),                  \
      (password, salt, iterations))                                                                          \
    X(TXVKRYSecretKeyGenAlgorithm, make_PBEDESWithSHA1_SecretKeyGenAlgorithm,                                \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations),                  \
      (password, salt, iterations))                                                                          \
    X(TXVKRYSecretKeyGenAlgorithm, make_PFXDES3KEYWithSHA1_SecretKeyGenAlgorithm,                            \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations),                  \
      (password, salt, iterations))                                                                          \
    X(TXVKRYSecretKeyGenAlgorithm, make_PFXRC2WithSHA1_SecretKeyGenAlgorithm,                                \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations,                   \
       unsigned long keySizeInBits),                                                                         \
      (password, salt, iterations, keySizeInBits))                                                           \
    X(TXVKRYSecretKeyGenAlgorithm, make_PFXRC4WithSHA1_SecretKeyGenAlgorithm,                                \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations,                   \
       unsigned long keySizeInBits),                                                                         \
      (password, salt, iterations, keySizeInBits))                                                           \
    X(TXVKRYSecretKeyGenAlgorithm, make_PBKDF2_SecretKeyGenAlgorithm,                                        \
      (const TXVASNCBuffer& password, const TXVASNCBuffer& salt, unsigned long iterations,                   \
       unsigned long keySizeInBits),                                                                         \
      (password, salt, iterations, keySizeInBits))                                                           \
    X(TXVKRYSecretKeyGenAlgorithm, make_AES_SecretKeyGenAlgorithm, (unsigned long keySizeInBits),            \
      (keySizeInBits))                                                                                       \
    X(TXVKRYDigestAlgorithm, make_MD2_DigestAlgorithm, (), ())                                               \
    X(TXVKRYDigestAlgorithm, make_MD5_DigestAlgorithm, (), ())                                               \
    X(TXVKRYDigestAlgorithm, make_SHA1_DigestAlgorithm, (), ())                                              \
    X(TXVKRYDigestAlgorithm, make_SHA256_DigestAlgorithm, (), ())                                            \
    X(TXVKRYDigestAlgorithm, make_SHA384_DigestAlgorithm, (), ())                                            \
    X(TXVKRYDigestAlgorithm, make_SHA512_DigestAlgorithm, (), ())                                            \
    X(TXVKRYDigestAlgorithm, make_SHA224_DigestAlgorithm, (), ())                                            \
    X(TXVKRYDigestAlgorithm, make_SHA3_224_DigestAlgorithm, (), ())                                          \
    X(TXVKRYDigestAlgorithm, make_SHA3_256_DigestAlgorithm, (), ())                                          \
    X(TXVKRYDigestAlgorithm, make_SHA3_384_DigestAlgorithm, (), ())                                          \
    X(TXVKRYDigestAlgorithm, make_SHA3_512_DigestAlgorithm, (), ())                                          \
    X(TXVKRYDigestAlgorithm, make_MD2_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))       \
    X(TXVKRYDigestAlgorithm, make_MD5_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))       \
    X(TXVKRYDigestAlgorithm, make_SHA1_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))      \
    X(TXVKRYDigestAlgorithm, make_SHA256_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))    \
    X(TXVKRYDigestAlgorithm, make_SHA384_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))    \
    X(TXVKRYDigestAlgorithm, make_SHA512_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))    \
    X(TXVKRYDigestAlgorithm, make_SHA224_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))    \
    X(TXVKRYDigestAlgorithm, make_SHA3_224_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))  \
    X(TXVKRYDigestAlgorithm, make_SHA3_256_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))  \
    X(TXVKRYDigestAlgorithm, make_SHA3_384_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))  \
    X(TXVKRYDigestAlgorithm, make_SHA3_512_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey))  \
    X(TXVKRYAlgorithm, make_ReservedA_Algorithm, (), ())                                                     \
    X(TXVKRYAlgorithm, make_ReservedB_Algorithm, (), ())                                                     \
    X(TXVKRYAlgorithm, make_ReservedC_Algorithm, (), ())                                                     \
    X(TXVKRYSignatureAlgorithm, make_MD2WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))           \
    X(TXVKRYSignatureAlgorithm, make_MD5WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))           \
    X(TXVKRYSignatureAlgorithm, make_SHA1WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))          \
    X(TXVKRYSignatureAlgorithm, make_SHA1WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))          \
    X(TXVKRYSignatureAlgorithm, make_SHA256WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA256WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA384WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA384WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA512WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA512WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA224WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA224WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_SHA3_224WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_256WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_384WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_512WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_224WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_256WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_384WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_SHA3_512WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA1_SignatureAlgorithm, (const TXVKRYKey& key), (key))        \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA256_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA384_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA512_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA224_SignatureAlgorithm, (const TXVKRYKey& key), (key))      \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_224_SignatureAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_256_SignatureAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_384_SignatureAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_512_SignatureAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYVerificationAlgorithm, make_MD2WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))     \
    X(TXVKRYVerificationAlgorithm, make_MD5WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))     \
    X(TXVKRYVerificationAlgorithm, make_SHA1WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYVerificationAlgorithm, make_SHA1WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))    \
    X(TXVKRYVerificationAlgorithm, make_SHA256WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA256WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA384WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA384WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA512WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA512WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA224WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA224WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_SHA3_224WithRSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_256WithRSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_384WithRSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_512WithRSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_224WithDSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_256WithDSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_384WithDSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA3_512WithDSA_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA1_VerificationAlgorithm, (const TXVKRYKey& key), (key))  \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA256_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA384_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA512_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA224_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA3_224_VerificationAlgorithm, (const TXVKRYKey& key),     \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA3_256_VerificationAlgorithm, (const TXVKRYKey& key),     \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA3_384_VerificationAlgorithm, (const TXVKRYKey& key),     \
      (key))                                                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA3_512_VerificationAlgorithm, (const TXVKRYKey& key),     \
      (key))                                                                                                 \
    X(TXVKRYSignatureAlgorithm, make_RSASSAPSS_SignatureAlgorithm,                                           \
      (const TXVKRYKey& key, const TXVASNObject& pssParams), (key, pssParams))                               \
    X(TXVKRYVerificationAlgorithm, make_RSASSAPSS_VerificationAlgorithm,                                     \
      (const TXVKRYKey& key, const TXVASNObject& pssParams), (key, pssParams))                               \
    X(TXVKRYEncryptionAlgorithm, make_RSAPKCS_EncryptionAlgorithm, (const TXVKRYKey& key), (key))            \
    X(TXVKRYEncryptionAlgorithm, make_RSA_EncryptionAlgorithm, (const TXVKRYKey& key), (key))                \
    X(TXVKRYEncryptionAlgorithm, make_DESCBCIV8_EncryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad))                             \
    X(TXVKRYEncryptionAlgorithm, make_DES2KEYEDECBCIV8_EncryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad))                             \
    X(TXVKRYEncryptionAlgorithm, make_DES3KEYEDECBCIV8_EncryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad))                             \
    X(TXVKRYEncryptionAlgorithm, make_RC2CBCIV8_EncryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad))                             \
    X(TXVKRYEncryptionAlgorithm, make_RC4_EncryptionAlgorithm, (const TXVKRYKey& key), (key))                \
    X(TXVKRYEncryptionAlgorithm, make_AESCBC_EncryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad))                             \
    X(TXVKRYEncryptionAlgorithm, make_AESGCM_EncryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad, unsigned long tagLength), \
      (key, nonce, aad, tagLength))                                                                          \
    X(TXVKRYEncryptionAlgorithm, make_AESCCM_EncryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad, unsigned long tagLength), \
      (key, nonce, aad, tagLength))                                                                          \
    X(TXVKRYEncryptionAlgorithm, make_CHACHA20POLY1305_EncryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad), (key, nonce, aad))       \
    X(TXVKRYDecryptionAlgorithm, make_RSAPKCS_DecryptionAlgorithm, (const TXVKRYKey& key), (key))            \
    X(TXVKRYDecryptionAlgorithm, make_RSA_DecryptionAlgorithm, (const TXVKRYKey& key), (key))                \
    X(TXVKRYDecryptionAlgorithm, make_DESCBCIV8_DecryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock))                                                                      \
    X(TXVKRYDecryptionAlgorithm, make_DES2KEYEDECBCIV8_DecryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock))                                                                      \
    X(TXVKRYDecryptionAlgorithm, make_DES3KEYEDECBCIV8_DecryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock))                                                                      \
    X(TXVKRYDecryptionAlgorithm, make_RC2CBCIV8_DecryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock))                                                                      \
    X(TXVKRYDecryptionAlgorithm, make_RC4_DecryptionAlgorithm, (const TXVKRYKey& key), (key))                \
    X(TXVKRYDecryptionAlgorithm, make_AESCBC_DecryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock))                                                                      \
    X(TXVKRYDecryptionAlgorithm, make_AESGCM_DecryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad, unsigned long tagLength), \
      (key, nonce, aad, tagLength))                                                                          \
    X(TXVKRYDecryptionAlgorithm, make_AESCCM_DecryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad, unsigned long tagLength), \
      (key, nonce, aad, tagLength))                                                                          \
    X(TXVKRYDecryptionAlgorithm, make_CHACHA20POLY1305_DecryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& nonce, const TXVASNCBuffer& aad), (key, nonce, aad))       \
    X(TXVKRYCompressionAlgorithm, make_deflate_CompressionAlgorithm, (int compressionLevel),                 \
      (compressionLevel))                                                                                    \
    X(TXVKRYDecompressionAlgorithm, make_deflate_DecompressionAlgorithm, (), ())                             \
    X(TXVKRYEncodeAlgorithm, make_BASE64_EncodeAlgorithm, (), ())                                            \
    X(TXVKRYDecodeAlgorithm, make_BASE64_DecodeAlgorithm, (), ())

// A provider's settings, as the host gives them when it attaches the provider.
class TXVKRYAttachInfo {
public:
    // A token provider. Each flag lets the provider serve one family that software could serve
    // as well; operations with a key held by the token run there whatever the flags say. A
    // default-constructed value enables none of the four, so the token serves only its own keys.
    class PKCS11 {
    public:
        // Has to be spelled out, because the four-argument constructor below suppresses the
        // implicit default one. The values come from the member initialisers, so all four flags
        // start as false.
        PKCS11() = default;
        // Four parameters of the same type in a row: the compiler accepts them in any order, so
        // check the order at each call. PKCS11(true, false, false, true) turns on digests and
        // symmetric ciphers and leaves key-pair generation and random data off. There are no
        // setters, so a different combination means building a new value.
        PKCS11(bool enableDigest, bool enablePublicKeyGen, bool enableRandomDataGen, bool enableSymmetric)
            : enableDigest_(enableDigest),
              enablePublicKeyGen_(enablePublicKeyGen),
              enableRandomDataGen_(enableRandomDataGen),
              enableSymmetric_(enableSymmetric) {}

        // One flag covers both kinds, for example make_SHA256_DigestAlgorithm and
        // make_SHA256_KeyedDigestAlgorithm. The keyed makers receive their key as a plain buffer
        // and not as a TXVKRYKey, so there is no key object that could show that the token holds
        // it.
        bool is_enable_digest() const { return enableDigest_; }              // digests and keyed digests
        // Generation starts from a size or a parameter object and not from an existing key, so the
        // rule about keys held by the token has nothing to go by here and the flag decides.
        bool is_enable_publickeygen() const { return enablePublicKeyGen_; }  // key-pair generation
        // Concerns the makers that return a TXVKRYRandomDataGenAlgorithm. Like key-pair
        // generation, they are given no key, so the flag is what lets the token take part.
        bool is_enable_randatagen() const { return enableRandomDataGen_; }   // random data
        // Matters for keys the token does not hold. A cipher maker receives a TXVKRYKey, and a key
        // held by the token is used there even when this is false.
        bool is_enable_symmetric() const { return enableSymmetric_; }        // symmetric ciphers

    private:
        // These initialisers are the defaults of the default constructor; the four-argument
        // constructor overrides each of them. Changing one to true would make a
        // default-constructed value enable that family for the token.
        bool enableDigest_ = false;
        bool enablePublicKeyGen_ = false;
        bool enableRandomDataGen_ = false;
        bool enableSymmetric_ = false;
    };

    // The software provider. Every setting restricts what it serves; false and 0 restrict nothing,
    // so a default-constructed value gives the full provider. A refused request is a null answer.
    class SOFTWARE {
    public:
        // Spelled out for the same reason as in PKCS11: the constructor with parameters suppresses
        // the implicit one. Here, though, the defaults give the widest service and not the
        // narrowest, because the settings take things away where the token's flags add them.
        SOFTWARE() = default;
        // Booleans and integers convert to each other silently, so a misplaced argument still
        // compiles. SOFTWARE(true, 2048, 2048, 256, true, false, false) refuses MD5, RSA and DSA
        // keys below 2048 bits, EC keys below 256 bits and signing with SHA-1, while RSA
        // encryption and keyed digests stay available. A 1024-bit RSA key then gets null, and a
        // 2048-bit one passes the size limit.
        SOFTWARE(bool disableMd5, unsigned long minRsaBits, unsigned long minDsaBits, unsigned long minEcBits,
                 bool disableSha1Signatures, bool disableRsaEncryption, bool disableKeyedDigests)
            : disableMd5_(disableMd5),
              minRsaBits_(minRsaBits),
              minDsaBits_(minDsaBits),
              minEcBits_(minEcBits),
              disableSha1Signatures_(disableSha1Signatures),
              disableRsaEncryption_(disableRsaEncryption),
              disableKeyedDigests_(disableKeyedDigests) {}

        // Overlaps with is_disable_keyed_digests: an HMAC with MD5 is covered by both settings, so
        // clearing one of them does not bring it back while the other is set.
        bool is_disable_md5() const { return disableMd5_; }             // MD5 digests, HMACs and signatures
        // The limit itself is allowed: with 2048, a key of 2047 bits is refused and one of 2048
        // bits is accepted. With 0 nothing can be refused, as no unsigned size is smaller than
        // zero, so no separate "off" flag is needed.
        unsigned long get_min_rsa_bits() const { return minRsaBits_; }  // smaller keys are refused
        // Kept apart from the RSA limit, so raising one leaves the other family untouched. The
        // same comparison applies: only sizes below the value are refused.
        unsigned long get_min_dsa_bits() const { return minDsaBits_; }
        // Needs its own scale, because elliptic curve keys are far shorter than RSA or DSA keys of
        // similar strength. A limit of 2048 copied over from RSA would refuse a 256-bit curve, and
        // with it the curves in common use.
        unsigned long get_min_ec_bits() const { return minEcBits_; }
        // Touches makers such as make_SHA1WithRSA_SignatureAlgorithm and
        // make_ECDSAWithSHA1_SignatureAlgorithm. Verification is left alone, so signatures that
        // were made earlier with SHA-1 can still be checked.
        bool is_disable_sha1_signatures() const { return disableSha1Signatures_; }  // signing only
        // Independent of the size limit: an RSA key that is long enough for get_min_rsa_bits is
        // still turned down for encryption while this is set.
        bool is_disable_rsa_encryption() const { return disableRsaEncryption_; }
        // Plain digests do not depend on this setting: make_SHA256_DigestAlgorithm stays available
        // while make_SHA256_KeyedDigestAlgorithm is refused.
        bool is_disable_keyed_digests() const { return disableKeyedDigests_; }

    private:
        // The initialisers below are what the default constructor relies on to mean "no
        // restriction". A new setting should follow the same convention, with false or 0 as its
        // neutral value, or default-constructed values would begin to refuse requests.
        bool disableMd5_ = false;
        // Zero stands for "no minimum" in all three size fields. They are unsigned, so a negative
        // argument would wrap to a huge limit that refuses practically any key.
        unsigned long minRsaBits_ = 0;
        unsigned long minDsaBits_ = 0;
        unsigned long minEcBits_ = 0;
        bool disableSha1Signatures_ = false;
        bool disableRsaEncryption_ = false;
        bool disableKeyedDigests_ = false;
    };
};

// The family and the parameter list are spliced in as a type and a declarator, where parentheses
// cannot go.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TXV_KRY_DECLARE_MAKER(family, name, params, args) virtual family* name params const;

// The makers are ordinary virtuals and not pure ones, so a provider compiles with only the few it
// serves. Some names are overloaded, such as make_DSA_PublicKeyGenAlgorithm, which takes either a
// size or a parameter object. Overriding one overload hides the other for calls made through the
// provider's own type, though not for calls through this interface. A change to the list alters
// the table of virtual functions, so all providers and callers have to be rebuilt together.
class TXVKRYAlgorithmFactory {
public:
    // Declaring a copy constructor, even a protected one, suppresses the implicit default
    // constructor, so derived factories need this line in order to be constructed.
    TXVKRYAlgorithmFactory() = default;
    // Assignment through the interface would copy the base part only and leave the settings of the
    // derived factory as they were. Making a new object with duplicate() is the way to copy.
    TXVKRYAlgorithmFactory& operator=(const TXVKRYAlgorithmFactory&) = delete;
    // Must be virtual: the composite deletes its providers through pointers to this type, and so
    // does a caller that owns the result of duplicate().
    virtual ~TXVKRYAlgorithmFactory() = default;

    // A new factory with the same settings, owned by the caller.
    virtual TXVKRYAlgorithmFactory* duplicate() const = 0;

    // Each answers null here; a provider overrides the makers it serves.
    TXV_KRY_MAKERS(TXV_KRY_DECLARE_MAKER)

    static const TXVString& getClassName();
    // getClassName is static, so this body compares with the name of the interface even when the
    // object is of a derived type. A derived class that should also answer to its own name has to
    // override this and still accept the base's name. The comparison is for equality of the whole
    // name, with compare returning 0 on a match.
    virtual bool isKindOf(const TXVString& name) const { return name.compare(getClassName()) == 0; }
    // Bound in the same way: without an override, a derived object reports the interface's name.
    // The result is returned by value, so the caller gets a string of its own and not a reference
    // to the shared one.
    virtual TXVString getName() const { return getClassName(); }

protected:
    // Protected so that a derived class can copy itself, which is a simple way to write
    // duplicate(), while code outside the hierarchy cannot copy a factory through the interface.
    // Since it is declared by hand, there is no implicit move constructor either; a move of a
    // derived factory copies this part.
    TXVKRYAlgorithmFactory(const TXVKRYAlgorithmFactory&) = default;
};

#undef TXV_KRY_DECLARE_MAKER

// Writes one override per list entry. For make_RC4_SecretKeyGenAlgorithm it yields a body that
// casts &TXVKRYAlgorithmFactory::make_RC4_SecretKeyGenAlgorithm to the exact member pointer type,
// passes that to firstAnswer and calls the result with (keySizeInBits). The cast is needed for
// overloaded names, where the address alone would be ambiguous: params picks the overload. args
// follows with its own parentheses and so becomes the argument list of that call, or () for makers
// that take nothing. The parentheses around both lists also keep their commas from splitting the
// macro arguments.
#define TXV_KRY_COMPOSITE_MAKER(family, name, params, args)                             \
    family* name params const override {                                                \
        return firstAnswer(static_cast<family*(TXVKRYAlgorithmFactory::*)params const>( \
            &TXVKRYAlgorithmFactory::name)) args;                                       \
    }
// NOLINTEND(bugprone-macro-parentheses)

// Providers in the order they were attached, all owned. Each maker asks them in that order and
// hands back the first non-null answer; null when none answers. The list is not guarded: attach
// every provider before the factory is shared between threads.
class TXVKRYCompositeAlgorithmFactory
    : public TXVKind<TXVKRYCompositeAlgorithmFactory, TXVKRYAlgorithmFactory> {
public:
    // Starts with no providers, and in that state each maker returns null. Nothing is attached
    // implicitly; even the software provider has to be added through attachImpl.
    TXVKRYCompositeAlgorithmFactory() = default;
    // The providers are held by unique_ptr and cannot be copied member by member. A copy has to go
    // through duplicate(), which asks each provider for a new instance of itself. With the copy
    // operations deleted there is no implicit move either, so a composite stays at one address for
    // its whole life.
    TXVKRYCompositeAlgorithmFactory(const TXVKRYCompositeAlgorithmFactory&) = delete;
    TXVKRYCompositeAlgorithmFactory& operator=(const TXVKRYCompositeAlgorithmFactory&) = delete;
    // Destroying the composite destroys the providers with it, because the vector owns them. A raw
    // pointer that a caller kept after passing a provider to attachImpl must not be used, let
    // alone deleted, after this point.
    ~TXVKRYCompositeAlgorithmFactory() override;

    // Hides the static function of the same name in the base. Which name comes back is settled at
    // compile time by the class named in the call: TXVKRYAlgorithmFactory::getClassName() still
    // gives the name of the interface.
    static const TXVString& getClassName();

    // Appends a provider and takes it over; throws TXVKRYException 571002 for null.
    void attachImpl(TXVKRYAlgorithmFactory* provider);
    // Appends the software provider (TXVKRYSoftwareAlgorithmFactory) with these settings.
    void attachImpl(const TXVKRYAttachInfo::SOFTWARE& info);

    // Counts direct entries. A composite is itself a TXVKRYAlgorithmFactory and may be attached to
    // another one, where it counts as one however many providers it holds. Zero means that no
    // maker can answer.
    std::size_t getProviderCount() const { return providers_.size(); }

    // Duplicates every provider, in order.
    TXVKRYAlgorithmFactory* duplicate() const override;

    // Expands the same list as the interface, so a new entry gets its forwarding override here
    // with no further edit, and the override keyword stops the build if the two signatures ever
    // differ. A null from one provider is not a veto: if the first one refuses MD5 through its
    // settings and the second serves it, make_MD5_DigestAlgorithm on the composite returns the
    // second one's object. A restriction that is to hold for the whole host must therefore hold in
    // each attached provider.
    TXV_KRY_MAKERS(TXV_KRY_COMPOSITE_MAKER)

private:
    template <class Family, class... Params>
    class FirstAnswer {
    public:
        using Maker = Family* (TXVKRYAlgorithmFactory::*)(Params...) const;
        // Stores a reference and a member pointer and does no lookup yet; the providers are asked
        // when the object is called. The object is meant to be used within the expression that
        // creates it.
        FirstAnswer(const TXVKRYCompositeAlgorithmFactory& composite, Maker maker)
            : composite_(composite), maker_(maker) {}

        // Args is deduced from the call, apart from Params, which comes from the maker's
        // signature. The arguments are taken by const reference and not forwarded or moved,
        // because the same ones may be needed again for the next provider. A key or buffer reaches
        // each provider as the caller's own object without a copy, while a size or a bool is
        // copied into the by-value parameter at each call.
        template <class... Args>
        Family* operator()(const Args&... args) const {
            // Goes from the earliest attached provider to the latest. The elements are unique_ptr
            // and cannot be copied, hence the reference. Nothing locks the vector, and an
            // attachImpl during the loop could reallocate it and invalidate the iteration.
            for (const auto& provider : composite_.providers_) {
                // Calling through a pointer to a virtual member still dispatches on the real type,
                // so a provider's override runs, or the interface's null answer if it has none.
                // The inner parentheses are needed because a call binds tighter than .* does.
                // Returning at once means that later providers create nothing that would have to
                // be freed. An exception from a provider is not caught here: it ends the search
                // and reaches the caller, so a provider that merely lacks an algorithm has to
                // return null and not throw.
                if (Family* answer = ((*provider).*maker_)(args...)) return answer;
            }
            // Reached when the list is empty or each provider has declined. The two cases look the
            // same to the caller, who has to test the pointer before using it.
            return nullptr;
        }

    private:
        // A reference, so this object must not outlive the composite. As a nested class it may
        // read the private providers_ directly, with no accessor.
        const TXVKRYCompositeAlgorithmFactory& composite_;
        // Typed on the interface and not on a particular provider, which is what lets one pointer
        // be applied to any element of the list.
        Maker maker_;
    };

    // Exists so that Family and Params can be deduced from the type of the member pointer, which
    // spares the macro from taking the parameter list apart. For make_AESCBC_EncryptionAlgorithm,
    // Family becomes TXVKRYEncryptionAlgorithm and Params becomes const TXVKRYKey&, const
    // TXVASNCBuffer&, bool.
    template <class Family, class... Params>
    FirstAnswer<Family, Params...> firstAnswer(Family* (TXVKRYAlgorithmFactory::*maker)(Params...)
                                                   const) const {
        // Returns a callable object and not the answer itself, so that the macro can place its
        // ready-made argument list straight after the call. The temporary lives until the end of
        // that full expression, which is long enough for the search to finish.
        return FirstAnswer<Family, Params...>(*this, maker);
    }

    // Position is priority: index 0 is asked first. No element may be null, because the search
    // dereferences each one without a test; the null check in attachImpl is what upholds this. The
    // vector is the sole owner, so a provider must not be attached twice or to two composites, as
    // it would be deleted twice.
    std::vector<std::unique_ptr<TXVKRYAlgorithmFactory>> providers_;
};

#undef TXV_KRY_COMPOSITE_MAKER
