// The token's crypto provider: an algorithm factory bound to one slot. Each maker either builds a
// new algorithm object that works on the token, owned by the caller, or answers null, so that a
// composite factory asks its next provider. The factory never calls the module itself; the objects
// it builds hold slot-manager clones of their own and may outlive it.
//
// The factory holds a handle on the slot state of the slot manager it was made from, and the
// host's four enable flags. It takes no lock and never changes after construction.
#pragma once

#include <memory>

#include "txvkind.h"
#include "txvkryfactory.h"
#include "txvstring.h"

// Turns requests for algorithm objects into token-backed ones by way of a table, so that a maker
// differs from its neighbours only in its row. PKCS11KRY_FACTORY_MAKERS is expanded inside the
// class to declare the overrides, and its rows also name the gate, class and constant that the
// answer template takes. A call runs from the maker into answer, through the gate to the
// construction, and comes back as a raw pointer or null. What the calls share is the slot-manager
// handle and the flags, both set at construction and read by const makers. The table macros stay
// defined after the class, so a source that includes this header can expand them with a row macro
// of its own.
class SlotManager;

// The makers that the factory overrides and what each does, one row each:
//   X(family, maker, (parameters), (arguments), trace suffix, gate, class, constant)
// The gate decides whether to try (evaluated outside any handler, so only its own failures reach
// the caller); the class is built with the constant, the factory's slot manager and the maker's
// arguments. Gate Never makes a maker that answers null after its trace records.
#define PKCS11KRY_FACTORY_MAKERS(X)                                                                          \
    X(TXVKRYRandomDataGenAlgorithm, make_Default_RandomDataGenAlgorithm, (const TXVASNCBuffer* seed),        \
      (seed), "()", RandomGate, RandomDataClass, kNoConstant)                                                \
    X(TXVKRYPublicKeyGenAlgorithm, make_RSA_PublicKeyGenAlgorithm, (unsigned long keySizeInBits),            \
      (keySizeInBits), "()", KeyPairGate, KeyPairClass, KeyPairAlgorithm::Rsa)                               \
    X(TXVKRYPublicKeyGenAlgorithm, make_DSA_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits),   \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYPublicKeyGenAlgorithm, make_DSA_PublicKeyGenAlgorithm, (const TXVASNDssParms& dssParameters),    \
      (dssParameters), "(parameters)", NeverGate, NoClass, kNoConstant)                                      \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDSA_PublicKeyGenAlgorithm, (unsigned long primeBits), (primeBits), \
      "(primeBits)", EcKeySizeGate, KeyPairClass, KeyPairAlgorithm::Ec)                                      \
    X(TXVKRYPublicKeyGenAlgorithm, make_ECDSA_PublicKeyGenAlgorithm,                                         \
      (const TXVASNECParameters& ecParameters), (ecParameters), "(parameters)", KeyPairGate, KeyPairClass,   \
      KeyPairAlgorithm::Ec)                                                                                  \
    X(TXVKRYDigestAlgorithm, make_MD5_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,                \
      DigestType::Md5)                                                                                       \
    X(TXVKRYDigestAlgorithm, make_SHA1_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,               \
      DigestType::Sha1)                                                                                      \
    X(TXVKRYDigestAlgorithm, make_SHA256_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,             \
      DigestType::Sha256)                                                                                    \
    X(TXVKRYDigestAlgorithm, make_SHA384_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,             \
      DigestType::Sha384)                                                                                    \
    X(TXVKRYDigestAlgorithm, make_SHA512_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,             \
      DigestType::Sha512)                                                                                    \
    X(TXVKRYDigestAlgorithm, make_SHA224_DigestAlgorithm, (), (), "()", DigestGate, DigestClass,             \
      DigestType::Sha224)                                                                                    \
    X(TXVKRYDigestAlgorithm, make_MD5_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey), "()", \
      DigestGate, KeyedDigestClass, DigestType::Md5)                                                         \
    X(TXVKRYDigestAlgorithm, make_SHA1_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey),      \
      "()", DigestGate, KeyedDigestClass, DigestType::Sha1)                                                  \
    X(TXVKRYDigestAlgorithm, make_SHA256_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey),    \
      "()", DigestGate, KeyedDigestClass, DigestType::Sha256)                                                \
    X(TXVKRYDigestAlgorithm, make_SHA384_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey),    \
      "()", DigestGate, KeyedDigestClass, DigestType::Sha384)                                                \
    X(TXVKRYDigestAlgorithm, make_SHA512_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey),    \
      "()", DigestGate, KeyedDigestClass, DigestType::Sha512)                                                \
    X(TXVKRYDigestAlgorithm, make_SHA224_KeyedDigestAlgorithm, (const TXVASNCBuffer& hmacKey), (hmacKey),    \
      "()", DigestGate, KeyedDigestClass, DigestType::Sha224)                                                \
    X(TXVKRYSignatureAlgorithm, make_MD5WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",     \
      TokenKeyGate, SignatureClass, SignatureKind::Md5WithRsa)                                               \
    X(TXVKRYSignatureAlgorithm, make_SHA1WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",    \
      TokenKeyGate, SignatureClass, SignatureKind::Sha1WithRsa)                                              \
    X(TXVKRYSignatureAlgorithm, make_SHA1WithDSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",    \
      NeverGate, NoClass, kNoConstant)                                                                       \
    X(TXVKRYSignatureAlgorithm, make_SHA256WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",  \
      TokenKeyGate, SignatureClass, SignatureKind::Sha256WithRsa)                                            \
    X(TXVKRYSignatureAlgorithm, make_SHA384WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",  \
      TokenKeyGate, SignatureClass, SignatureKind::Sha384WithRsa)                                            \
    X(TXVKRYSignatureAlgorithm, make_SHA512WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",  \
      TokenKeyGate, SignatureClass, SignatureKind::Sha512WithRsa)                                            \
    X(TXVKRYSignatureAlgorithm, make_SHA224WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",  \
      TokenKeyGate, SignatureClass, SignatureKind::Sha224WithRsa)                                            \
    X(TXVKRYSignatureAlgorithm, make_SHA3_224WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::Sha3_224WithRsa)                                    \
    X(TXVKRYSignatureAlgorithm, make_SHA3_256WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::Sha3_256WithRsa)                                    \
    X(TXVKRYSignatureAlgorithm, make_SHA3_384WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::Sha3_384WithRsa)                                    \
    X(TXVKRYSignatureAlgorithm, make_SHA3_512WithRSA_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::Sha3_512WithRsa)                                    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA1_SignatureAlgorithm, (const TXVKRYKey& key), (key), "()",  \
      TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha1)                                            \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA256_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha256)                                    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA384_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha384)                                    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA512_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha512)                                    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA224_SignatureAlgorithm, (const TXVKRYKey& key), (key),      \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha224)                                    \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_224_SignatureAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha3_224)                                  \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_256_SignatureAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha3_256)                                  \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_384_SignatureAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha3_384)                                  \
    X(TXVKRYSignatureAlgorithm, make_ECDSAWithSHA3_512_SignatureAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", TokenKeyGate, SignatureClass, SignatureKind::EcdsaWithSha3_512)                                  \
    X(TXVKRYVerificationAlgorithm, make_MD5WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),     \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA1WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA1WithDSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),    \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA256WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),  \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA384WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),  \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA512WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),  \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_SHA224WithRSA_VerificationAlgorithm, (const TXVKRYKey& key), (key),  \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA1_VerificationAlgorithm, (const TXVKRYKey& key), (key),  \
      "()", NeverGate, NoClass, kNoConstant)                                                                 \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA256_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key), "()", NeverGate, NoClass, kNoConstant)                                                          \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA384_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key), "()", NeverGate, NoClass, kNoConstant)                                                          \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA512_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key), "()", NeverGate, NoClass, kNoConstant)                                                          \
    X(TXVKRYVerificationAlgorithm, make_ECDSAWithSHA224_VerificationAlgorithm, (const TXVKRYKey& key),       \
      (key), "()", NeverGate, NoClass, kNoConstant)                                                          \
    X(TXVKRYSignatureAlgorithm, make_RSASSAPSS_SignatureAlgorithm,                                           \
      (const TXVKRYKey& key, const TXVASNObject& pssParams), (key, pssParams), "", TokenKeyGate,             \
      SignatureClass, SignatureKind::RsaSsaPss)                                                              \
    X(TXVKRYEncryptionAlgorithm, make_RSAPKCS_EncryptionAlgorithm, (const TXVKRYKey& key), (key), "()",      \
      TokenKeyGate, RsaEncryptionClass, RsaMode::Pkcs1)                                                      \
    X(TXVKRYEncryptionAlgorithm, make_RSA_EncryptionAlgorithm, (const TXVKRYKey& key), (key), "()",          \
      TokenKeyGate, RsaEncryptionClass, RsaMode::Raw)                                                        \
    X(TXVKRYEncryptionAlgorithm, make_DESCBCIV8_EncryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad), "()", DesGate,              \
      SymmetricEncryptionClass, SymmetricKind::Des)                                                          \
    X(TXVKRYEncryptionAlgorithm, make_DES3KEYEDECBCIV8_EncryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad), "()", TripleDesGate,        \
      SymmetricEncryptionClass, SymmetricKind::TripleDes3Key)                                                \
    X(TXVKRYEncryptionAlgorithm, make_RC2CBCIV8_EncryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad), "()", Rc2Gate,              \
      SymmetricEncryptionClass, SymmetricKind::Rc2)                                                          \
    X(TXVKRYEncryptionAlgorithm, make_RC4_EncryptionAlgorithm, (const TXVKRYKey& key), (key), "()", Rc4Gate, \
      SymmetricEncryptionClass, SymmetricKind::Rc4)                                                          \
    X(TXVKRYEncryptionAlgorithm, make_AESCBC_EncryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad), (key, iv, pad), "()", AesGate,              \
      SymmetricEncryptionClass, SymmetricKind::Aes)                                                          \
    X(TXVKRYDecryptionAlgorithm, make_RSAPKCS_DecryptionAlgorithm, (const TXVKRYKey& key), (key), "()",      \
      TokenKeyGate, RsaDecryptionClass, RsaMode::Pkcs1)                                                      \
    X(TXVKRYDecryptionAlgorithm, make_RSA_DecryptionAlgorithm, (const TXVKRYKey& key), (key), "()",          \
      TokenKeyGate, RsaDecryptionClass, RsaMode::Raw)                                                        \
    X(TXVKRYDecryptionAlgorithm, make_DESCBCIV8_DecryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock), "()", DesGate, SymmetricDecryptionClass, SymmetricKind::Des)         \
    X(TXVKRYDecryptionAlgorithm, make_DES3KEYEDECBCIV8_DecryptionAlgorithm,                                  \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock), "()", TripleDesGate, SymmetricDecryptionClass,                       \
      SymmetricKind::TripleDes3Key)                                                                          \
    X(TXVKRYDecryptionAlgorithm, make_RC2CBCIV8_DecryptionAlgorithm,                                         \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock), "()", Rc2Gate, SymmetricDecryptionClass, SymmetricKind::Rc2)         \
    X(TXVKRYDecryptionAlgorithm, make_RC4_DecryptionAlgorithm, (const TXVKRYKey& key), (key), "()", Rc4Gate, \
      SymmetricDecryptionClass, SymmetricKind::Rc4)                                                          \
    X(TXVKRYDecryptionAlgorithm, make_AESCBC_DecryptionAlgorithm,                                            \
      (const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad, const TXVASNCBuffer* keyRecoveryBlock),      \
      (key, iv, pad, keyRecoveryBlock), "()", AesGate, SymmetricDecryptionClass, SymmetricKind::Aes)

// Makers that answer null and do nothing else, not even trace.
#define PKCS11KRY_SILENT_NULL_MAKERS(X)                                                          \
    X(TXVKRYAlgorithm, make_ReservedA_Algorithm, ())                                             \
    X(TXVKRYAlgorithm, make_ReservedB_Algorithm, ())                                             \
    X(TXVKRYAlgorithm, make_ReservedC_Algorithm, ())                                             \
    X(TXVKRYSignatureAlgorithm, make_SHA256WithDSA_SignatureAlgorithm, (const TXVKRYKey&))       \
    X(TXVKRYSignatureAlgorithm, make_SHA384WithDSA_SignatureAlgorithm, (const TXVKRYKey&))       \
    X(TXVKRYSignatureAlgorithm, make_SHA512WithDSA_SignatureAlgorithm, (const TXVKRYKey&))       \
    X(TXVKRYSignatureAlgorithm, make_SHA224WithDSA_SignatureAlgorithm, (const TXVKRYKey&))       \
    X(TXVKRYVerificationAlgorithm, make_SHA256WithDSA_VerificationAlgorithm, (const TXVKRYKey&)) \
    X(TXVKRYVerificationAlgorithm, make_SHA384WithDSA_VerificationAlgorithm, (const TXVKRYKey&)) \
    X(TXVKRYVerificationAlgorithm, make_SHA512WithDSA_VerificationAlgorithm, (const TXVKRYKey&)) \
    X(TXVKRYVerificationAlgorithm, make_SHA224WithDSA_VerificationAlgorithm, (const TXVKRYKey&))

// The family and the parameter list are spliced in as a type and a declarator, where parentheses
// cannot go.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PKCS11KRY_DECLARE_MAKER(family, maker, params, args, suffix, gate, cls, constant) \
    family* maker params const override;
// Takes the three columns of the silent table, so it cannot be applied to the eight-column rows
// above. The row for make_ReservedA_Algorithm becomes "TXVKRYAlgorithm* make_ReservedA_Algorithm()
// const override { return nullptr; }". The body is inline, so these makers need no definition in a
// source file, and a second one there would be an error. The rows leave their parameters unnamed
// because the body does not use them. To give such a maker real work, move its row to the other
// table with a named parameter, an argument list, a suffix, a gate, a class and a constant; a row
// in both tables would declare the function twice.
#define PKCS11KRY_DEFINE_SILENT_NULL_MAKER(family, maker, params) \
    family* maker params const override { return nullptr; }

// To a composite factory, null from a closed gate, from a NeverGate row and from a silent maker
// look the same; they differ only in the trace. A construction failure after an open gate also
// ends in null, since only the gate's own failures reach the caller. Example:
// make_SHA256_KeyedDigestAlgorithm asks DigestGate and, if it agrees, builds KeyedDigestClass with
// DigestType::Sha256, number 3. The verification rows are all NeverGate or silent, so a provider
// that can verify has to follow in the chain. A maker named in neither table is not overridden
// here and keeps the behaviour it inherits.
class PKCS11KRYAlgorithmFactory : public TXVKind<PKCS11KRYAlgorithmFactory, TXVKRYAlgorithmFactory> {
public:
    // The factory's own handle on slotManager's slot state; nothing is asked of the module.
    PKCS11KRYAlgorithmFactory(SlotManager& slotManager, const TXVKRYAttachInfo::PKCS11& attachInfo);
    // Another handle on the same slot state, with the same flags.
    PKCS11KRYAlgorithmFactory(const PKCS11KRYAlgorithmFactory& other);
    // Assignment would have to swap the slot state under a factory that others may be using, and
    // attachInfo_ is const, so it could not take over the other factory's flags anyway. Copy
    // construction is the one way to get a second factory from a first. Because the copy
    // operations are declared here, the compiler generates no move operations: constructing from
    // std::move(factory) picks the copy constructor, and the source keeps its handle. Adding a
    // move constructor would introduce a state that does not exist now, a factory whose
    // slotManager_ is null while its makers can still be called.
    PKCS11KRYAlgorithmFactory& operator=(const PKCS11KRYAlgorithmFactory&) = delete;
    // Must be defined in a source file that includes the full SlotManager definition. In this
    // header the class is only forward-declared, and std::unique_ptr cannot delete an incomplete
    // type, so an inline or defaulted destructor here would fail to compile wherever that type is
    // still incomplete. The constructors are out of line for the same reason, since they must be
    // able to destroy the member if a later step throws. Destruction gives up this factory's own
    // handle only. Algorithm objects built earlier hold their own clones, so they need not be
    // deleted first.
    ~PKCS11KRYAlgorithmFactory() override;

    // Static, so the name can be had without a factory, and therefore not virtual: a call names
    // this class, whatever the dynamic type of an object at hand. The result is a reference, so
    // the string behind it must outlive the call; a definition that returned a local or a
    // temporary would leave the caller with a dangling reference. Callers do not own the string
    // and must not delete it.
    static const TXVString& getClassName();

    // Lets a holder that knows only the TXVKRYAlgorithmFactory interface obtain a second factory
    // without naming this class. The copy constructor above supplies what such a copy needs: a
    // separate SlotManager handle on the same slot state and equal flags. Two factories related
    // this way can be destroyed in either order, but they are not isolated from each other,
    // because what happens to the shared slot state is seen through both. The return type is the
    // interface and a raw pointer, so the type itself does not say who deletes the object; the
    // caller has to.
    TXVKRYAlgorithmFactory* duplicate() const override;

    // Uses the first three of the eight columns and drops the rest, so the gate and class names in
    // the rows need not be declared in this header. The RC4 encryption row becomes
    // "TXVKRYEncryptionAlgorithm* make_RC4_EncryptionAlgorithm(const TXVKRYKey& key) const
    // override;". Each declared maker needs a definition elsewhere, or the program does not link.
    // The override keyword turns a row whose name or parameters do not match a base maker into a
    // compile error. The DSA and ECDSA key-pair makers each have two rows because they are
    // overloads: declaring one alone would hide the inherited other from calls made through this
    // class.
    PKCS11KRY_FACTORY_MAKERS(PKCS11KRY_DECLARE_MAKER)
    PKCS11KRY_SILENT_NULL_MAKERS(PKCS11KRY_DEFINE_SILENT_NULL_MAKER)

private:
    // The one way every maker of the table answers.
    template <class Family, class Gate, class Class, class Constant, class... Args>
    Family* answer(const char* traceName, const Constant& constant, const Args&... args) const;

    // The factory's own handle, not the object passed to the constructor, so the caller's
    // SlotManager may be destroyed while the factory lives on. Makers are const, yet they can pass
    // this on as a plain SlotManager reference, because the constness of a unique_ptr does not
    // extend to its pointee; PKCS11KRYAlgorithmFrame::clone takes such a non-const reference. For
    // classes that work with a token-held key it is also the reference side of the label check:
    // checkLabelAndClone compares the key's record with this slot manager's token and throws
    // 577004 on a mismatch. It has to be set for the factory's whole life.
    std::unique_ptr<SlotManager> slotManager_;
    // Held by value, so the factory does not depend on the host's structure after construction,
    // and later changes to that structure have no effect here. Being const, the flags cannot be
    // altered under a maker that is running, and they need no lock. To change what is enabled,
    // build a new factory; objects already handed out stay as they are. A copied factory starts
    // with the same flags as its source, so a duplicate cannot offer more or less than the
    // original by configuration.
    const TXVKRYAttachInfo::PKCS11 attachInfo_;
};

#undef PKCS11KRY_DECLARE_MAKER
#undef PKCS11KRY_DEFINE_SILENT_NULL_MAKER
// NOLINTEND(bugprone-macro-parentheses)
