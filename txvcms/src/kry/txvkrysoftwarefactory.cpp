/*
 * Turns the provider's settings and a caller's key into algorithm objects that run on the
 * libcrypto operations of txvkrysoftcore. The make methods end in a few helpers that check the
 * settings and, where a key takes part in a signature or encryption, decode it and check its
 * family and size. A null result means that the settings refuse the request or the key does not
 * suit it, while malformed keys and PSS parameters surface as exceptions. The objects hold their
 * own operation or key, are fed by init, update and final calls, and are ready for another message
 * after a final call that succeeds.
 */
#include "txvkrysoftwarefactory.h"

#include <climits>
#include <memory>

#include "txvasnutility.h"
#include "txvkrysoftcore.h"

using namespace txvkrysoft;

namespace {

// Given to raise() together with __LINE__ as the place of an exception.
constexpr const char* kSource = "txvcms/src/kry/txvkrysoftwarefactory";

// One class serves plain and keyed digests: they differ only in the operation's key.
class TXVKRYSoftwareDigestAlgorithm : public TXVKind<TXVKRYSoftwareDigestAlgorithm, TXVKRYDigestAlgorithm> {
public:
    TXVKRYSoftwareDigestAlgorithm(Digest digest, const TXVASNCBuffer* hmacKey)
        : operation_(digest, hmacKey) {}

    static const TXVString& getClassName() {
        // Built on the first call and kept until the program ends, so the returned reference stays
        // valid for callers.
        static const TXVString name("TXVKRYSoftwareDigestAlgorithm");
        return name;
    }

    void digestDataInit() override { operation_.reset(); }
    void digestDataUpdate(const TXVASNCBuffer& data) override { operation_.update(data); }
    // Leaves the operation ready for the next message.
    TXVBuffer digestDataFinal() override {
        TXVBuffer value = operation_.final();
        // A HashOperation must be reset before it is fed again. The reset keeps the HMAC key, so
        // the next message is digested under the same one.
        operation_.reset();
        return value;
    }

private:
    HashOperation operation_;
};

// Signing and verification are thin ends of the same operation.
class TXVKRYSoftwareSignatureAlgorithm
    : public TXVKind<TXVKRYSoftwareSignatureAlgorithm, TXVKRYSignatureAlgorithm> {
public:
    // Takes over the operation, which must not be null: the methods below use it unchecked.
    // makeSigner() tests it before constructing.
    explicit TXVKRYSoftwareSignatureAlgorithm(std::unique_ptr<SignatureOperation> operation)
        : operation_(std::move(operation)) {}

    static const TXVString& getClassName() {
        static const TXVString name("TXVKRYSoftwareSignatureAlgorithm");
        return name;
    }

    void signDataInit() override { operation_->reset(); }
    void signDataUpdate(const TXVASNCBuffer& data) override { operation_->update(data); }
    TXVBuffer signDataFinal() override {
        // The signature is taken before the reset, which drops the state it is computed from.
        TXVBuffer signature = operation_->sign();
        operation_->reset();
        return signature;
    }

private:
    std::unique_ptr<SignatureOperation> operation_;
};

class TXVKRYSoftwareVerificationAlgorithm
    : public TXVKind<TXVKRYSoftwareVerificationAlgorithm, TXVKRYVerificationAlgorithm> {
public:
    explicit TXVKRYSoftwareVerificationAlgorithm(std::unique_ptr<SignatureOperation> operation)
        : operation_(std::move(operation)) {}

    static const TXVString& getClassName() {
        static const TXVString name("TXVKRYSoftwareVerificationAlgorithm");
        return name;
    }

    void verifyDataInit() override { operation_->reset(); }
    void verifyDataUpdate(const TXVASNCBuffer& data) override { operation_->update(data); }
    bool verifyDataFinal(const TXVASNCBuffer& signature) override {
        // The verdict is saved first, and the reset follows for a false result too, so a rejected
        // signature does not disturb the next verification.
        const bool valid = operation_->verify(signature);
        operation_->reset();
        return valid;
    }

private:
    std::unique_ptr<SignatureOperation> operation_;
};

// RSA needs the whole message at once, so the parts are collected (in sensitive storage).
class TXVKRYSoftwareRSAEncryptionAlgorithm
    : public TXVKind<TXVKRYSoftwareRSAEncryptionAlgorithm, TXVKRYEncryptionAlgorithm> {
public:
    TXVKRYSoftwareRSAEncryptionAlgorithm(PKey key, Padding padding)
        : key_(std::move(key)), padding_(padding) {
        // Marked before the first byte is appended, so that no input is collected in an unmarked
        // buffer.
        pending_.setSensitiveData();
    }

    static const TXVString& getClassName() {
        static const TXVString name("TXVKRYSoftwareRSAEncryptionAlgorithm");
        return name;
    }

    void encryptDataInit() override { pending_.clear(); }
    TXVBuffer encryptDataUpdate(const TXVASNCBuffer& data) override {
        pending_.append(data.getData(), data.getLength());
        // Updates yield no output; the whole ciphertext comes from encryptDataFinal(), so a caller
        // that joins all the results still gets the right bytes.
        return {};
    }
    // The total collected must suit the padding, and only this step finds out. With a 2048-bit
    // modulus (256 bytes), Padding::None needs exactly 256 bytes, while Pkcs1 takes at most 256 -
    // 11 = 245. When the operation throws, the collected input stays until encryptDataInit()
    // clears it.
    TXVBuffer encryptDataFinal() override {
        TXVBuffer out = rsaPublicOperation(key_.get(), padding_, pending_.get());
        pending_.clear();
        return out;
    }

private:
    PKey key_;
    Padding padding_;
    TXVBuffer pending_;
};

// The enumerator values are used as indexes into kFamilies, so a new or moved family needs the
// same change there.
enum class KeyFamily : unsigned char { RSA, DSA, EC };

// What a signature algorithm's name fixes in advance. DSA and EC entries carry Padding::None
// because those signatures have no padding to choose. PSS has no constant below, as its digest
// arrives with the parameters of each call.
struct SignatureScheme {
    KeyFamily family;
    Digest digest;
    Padding padding;
};

// The names of these constants matter: the signature macro near the end puts a k before each
// algorithm name, so make_SHA256WithRSA_SignatureAlgorithm would look up kSHA256WithRSA. A name in
// TXV_SOFT_SIGNATURE_MAKERS without its constant here does not compile.
constexpr SignatureScheme kMD5WithRSA{KeyFamily::RSA, Digest::MD5, Padding::Pkcs1};
constexpr SignatureScheme kSHA1WithRSA{KeyFamily::RSA, Digest::SHA1, Padding::Pkcs1};
constexpr SignatureScheme kSHA224WithRSA{KeyFamily::RSA, Digest::SHA224, Padding::Pkcs1};
constexpr SignatureScheme kSHA256WithRSA{KeyFamily::RSA, Digest::SHA256, Padding::Pkcs1};
constexpr SignatureScheme kSHA384WithRSA{KeyFamily::RSA, Digest::SHA384, Padding::Pkcs1};
constexpr SignatureScheme kSHA512WithRSA{KeyFamily::RSA, Digest::SHA512, Padding::Pkcs1};
constexpr SignatureScheme kSHA3_224WithRSA{KeyFamily::RSA, Digest::SHA3_224, Padding::Pkcs1};
constexpr SignatureScheme kSHA3_256WithRSA{KeyFamily::RSA, Digest::SHA3_256, Padding::Pkcs1};
constexpr SignatureScheme kSHA3_384WithRSA{KeyFamily::RSA, Digest::SHA3_384, Padding::Pkcs1};
constexpr SignatureScheme kSHA3_512WithRSA{KeyFamily::RSA, Digest::SHA3_512, Padding::Pkcs1};
constexpr SignatureScheme kSHA1WithDSA{KeyFamily::DSA, Digest::SHA1, Padding::None};
constexpr SignatureScheme kSHA224WithDSA{KeyFamily::DSA, Digest::SHA224, Padding::None};
constexpr SignatureScheme kSHA256WithDSA{KeyFamily::DSA, Digest::SHA256, Padding::None};
constexpr SignatureScheme kSHA384WithDSA{KeyFamily::DSA, Digest::SHA384, Padding::None};
constexpr SignatureScheme kSHA512WithDSA{KeyFamily::DSA, Digest::SHA512, Padding::None};
constexpr SignatureScheme kSHA3_224WithDSA{KeyFamily::DSA, Digest::SHA3_224, Padding::None};
constexpr SignatureScheme kSHA3_256WithDSA{KeyFamily::DSA, Digest::SHA3_256, Padding::None};
constexpr SignatureScheme kSHA3_384WithDSA{KeyFamily::DSA, Digest::SHA3_384, Padding::None};
constexpr SignatureScheme kSHA3_512WithDSA{KeyFamily::DSA, Digest::SHA3_512, Padding::None};
constexpr SignatureScheme kECDSAWithSHA1{KeyFamily::EC, Digest::SHA1, Padding::None};
constexpr SignatureScheme kECDSAWithSHA224{KeyFamily::EC, Digest::SHA224, Padding::None};
constexpr SignatureScheme kECDSAWithSHA256{KeyFamily::EC, Digest::SHA256, Padding::None};
constexpr SignatureScheme kECDSAWithSHA384{KeyFamily::EC, Digest::SHA384, Padding::None};
constexpr SignatureScheme kECDSAWithSHA512{KeyFamily::EC, Digest::SHA512, Padding::None};
constexpr SignatureScheme kECDSAWithSHA3_224{KeyFamily::EC, Digest::SHA3_224, Padding::None};
constexpr SignatureScheme kECDSAWithSHA3_256{KeyFamily::EC, Digest::SHA3_256, Padding::None};
constexpr SignatureScheme kECDSAWithSHA3_384{KeyFamily::EC, Digest::SHA3_384, Padding::None};
constexpr SignatureScheme kECDSAWithSHA3_512{KeyFamily::EC, Digest::SHA3_512, Padding::None};

using Settings = TXVKRYAttachInfo::SOFTWARE;

// Applies to plain digests, keyed digests and both signature directions. The setting against SHA-1
// is not tested here because it concerns signing alone; operationFor() applies it.
bool digestAllowed(const Settings& settings, Digest digest) {
    return !(settings.is_disable_md5() && digest == Digest::MD5);
}

// Ties a family to libcrypto's key id and to the setting that holds its smallest size. The getter
// is stored rather than a number, so one constant table serves every settings object.
struct FamilyRow {
    KeyFamily family;
    int keyId;
    unsigned long (Settings::*minimumBits)() const;
};
// In the order of KeyFamily.
constexpr FamilyRow kFamilies[] = {
    {KeyFamily::RSA, EVP_PKEY_RSA, &Settings::get_min_rsa_bits},
    {KeyFamily::DSA, EVP_PKEY_DSA, &Settings::get_min_dsa_bits},
    {KeyFamily::EC, EVP_PKEY_EC, &Settings::get_min_ec_bits},
};

// Whether libcrypto's key is of the family and large enough for the settings. A key restricted
// to RSASSA-PSS serves only that padding.
bool keyFits(const Settings& settings, EVP_PKEY* key, KeyFamily family, Padding padding) {
    // The index is not checked against the row's family field; it relies on the table keeping the
    // order of KeyFamily.
    const FamilyRow& row = kFamilies[static_cast<std::size_t>(family)];
    const int id = EVP_PKEY_get_base_id(key);
    // libcrypto gives PSS-restricted keys an id of their own, which the plain comparison below
    // would reject. An ordinary RSA key passes that comparison for every padding, PSS included.
    const bool pssKey = family == KeyFamily::RSA && padding == Padding::Pss && id == EVP_PKEY_RSA_PSS;
    if (id != row.keyId && !pssKey) return false;
    // The minimum itself is accepted. A P-256 key, whose order has 256 bits, passes a minimum of
    // 256 and fails one of 257.
    return keyBits(key) >= (settings.*row.minimumBits)();
}

// The libcrypto key of a software private key; null for any other key.
PKey signingKey(const TXVKRYKey& key) {
    // Both properties are tested before the blob is decoded, so a key of another kind gives null,
    // whereas a matching key with malformed DER throws.
    if (key.getType() != TXVKRYKeyType::Private || key.getFormat() != TXVKRYKeyFormat::PrivateKeyInfo)
        return {};
    return privateKeyFromDer(key.getKeyBlob().get());
}

// The libcrypto key that holds a key's public half: a SubjectPublicKeyInfo, or a software
// private key; null for any other key.
PKey publicHalf(const TXVKRYKey& key) {
    // Only the format is looked at, not the key type. A private key can therefore verify or
    // encrypt by itself, since decoding its PrivateKeyInfo also yields the public half.
    switch (key.getFormat()) {
        case TXVKRYKeyFormat::SubjectPublicKeyInfo:
            return publicKeyFromDer(key.getKeyBlob().get());
        case TXVKRYKeyFormat::PrivateKeyInfo:
            return privateKeyFromDer(key.getKeyBlob().get());
        default:
            return {};
    }
}

// Splits decoded PSS parameters in two: the message digest goes out through the reference, for the
// scheme, and the mask digest and salt length are returned. An unknown hash name throws.
PssSettings pssSettings(const TXVASNObject& pssParams, Digest& digest) {
    TXVString hash;
    TXVString mgfHash;
    unsigned int saltLength = 0;
    TXVASNUtility::decodePSSParams(pssParams, hash, mgfHash, saltLength);
    // Must come before the cast to int: a length of 2147483648 would turn negative there, and
    // libcrypto reads negative salt lengths as special modes.
    if (saltLength > static_cast<unsigned int>(INT_MAX))
        raise(kSource, __LINE__, TXVError::BadArgument, "PSS salt length too large");
    digest = digestOfPssName(hash);
    return PssSettings{digestOfPssName(mgfHash), static_cast<int>(saltLength)};
}

// The common gate for signing and verification. It owns the key from the call on, so a refused key
// is freed on return and an accepted one moves into the operation.
std::unique_ptr<SignatureOperation> operationFor(const Settings& settings,
                                                 SignatureOperation::Direction direction,
                                                 const SignatureScheme& scheme, PKey key,
                                                 const PssSettings& pss) {
    // The null test has to stand first, because keyFits() hands the key straight to libcrypto.
    if (!key || !digestAllowed(settings, scheme.digest) ||
        !keyFits(settings, key.get(), scheme.family, scheme.padding))
        return {};
    // Verification passes this point, so existing SHA-1 signatures can still be checked when
    // making new ones is disabled. The test covers every family, and PSS when its parameters name
    // SHA-1.
    if (direction == SignatureOperation::Direction::Sign && settings.is_disable_sha1_signatures() &&
        scheme.digest == Digest::SHA1)
        return {};
    return std::make_unique<SignatureOperation>(direction, std::move(key), scheme.digest, scheme.padding,
                                                pss);
}

TXVKRYSignatureAlgorithm* makeSigner(const Settings& settings, const SignatureScheme& scheme,
                                     const TXVKRYKey& key, const PssSettings& pss = {}) {
    // signingKey() runs before operationFor() looks at the settings, so a malformed private key
    // throws even if the digest is disabled.
    auto operation =
        operationFor(settings, SignatureOperation::Direction::Sign, scheme, signingKey(key), pss);
    return operation ? new TXVKRYSoftwareSignatureAlgorithm(std::move(operation)) : nullptr;
}

TXVKRYVerificationAlgorithm* makeVerifier(const Settings& settings, const SignatureScheme& scheme,
                                          const TXVKRYKey& key, const PssSettings& pss = {}) {
    // Differs from makeSigner() in using publicHalf(), which accepts public keys as well as
    // software private keys.
    auto operation =
        operationFor(settings, SignatureOperation::Direction::Verify, scheme, publicHalf(key), pss);
    return operation ? new TXVKRYSoftwareVerificationAlgorithm(std::move(operation)) : nullptr;
}

TXVKRYDigestAlgorithm* makeDigest(const Settings& settings, Digest digest, const TXVASNCBuffer* hmacKey) {
    // The pointer, not the key's length, decides whether this is a keyed digest: an empty HMAC key
    // still falls under the setting that disables them.
    if (!digestAllowed(settings, digest) || (hmacKey != nullptr && settings.is_disable_keyed_digests()))
        return nullptr;
    return new TXVKRYSoftwareDigestAlgorithm(digest, hmacKey);
}

TXVKRYEncryptionAlgorithm* makeRsaEncryption(const Settings& settings, const TXVKRYKey& key,
                                             Padding padding) {
    // Tested before the key is decoded, so with encryption disabled even a malformed key gives
    // null instead of an exception.
    if (settings.is_disable_rsa_encryption()) return nullptr;
    PKey publicKey = publicHalf(key);
    // Callers pass Pkcs1 or None here, so keyFits() refuses a key restricted to PSS.
    if (!publicKey || !keyFits(settings, publicKey.get(), KeyFamily::RSA, padding)) return nullptr;
    return new TXVKRYSoftwareRSAEncryptionAlgorithm(std::move(publicKey), padding);
}

}  // namespace

TXVKRYSoftwareAlgorithmFactory::TXVKRYSoftwareAlgorithmFactory(const TXVKRYAttachInfo::SOFTWARE& settings)
    : settings_(settings) {}

// The base is named explicitly because a hand-written copy constructor would otherwise
// default-construct it rather than copy it.
TXVKRYSoftwareAlgorithmFactory::TXVKRYSoftwareAlgorithmFactory(const TXVKRYSoftwareAlgorithmFactory& other)
    : TXVKind<TXVKRYSoftwareAlgorithmFactory, TXVKRYAlgorithmFactory>(other), settings_(other.settings_) {}

TXVKRYSoftwareAlgorithmFactory::~TXVKRYSoftwareAlgorithmFactory() = default;

const TXVString& TXVKRYSoftwareAlgorithmFactory::getClassName() {
    static const TXVString name("TXVKRYSoftwareAlgorithmFactory");
    return name;
}

TXVKRYAlgorithmFactory* TXVKRYSoftwareAlgorithmFactory::duplicate() const {
    return new TXVKRYSoftwareAlgorithmFactory(*this);
}

// Each entry has to be both an enumerator of Digest and the middle part of the factory's method
// names, since the macro below uses it for both.
#define TXV_SOFT_DIGESTS(X) \
    X(MD5) X(SHA1) X(SHA224) X(SHA256) X(SHA384) X(SHA512) X(SHA3_224) X(SHA3_256) X(SHA3_384) X(SHA3_512)

// For SHA256 this defines make_SHA256_DigestAlgorithm and make_SHA256_KeyedDigestAlgorithm. The
// address of a reference is never null, so the second form always asks for an HMAC.
#define TXV_SOFT_DEFINE_DIGEST(name)                                                               \
    TXVKRYDigestAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_##name##_DigestAlgorithm() const { \
        return makeDigest(settings_, Digest::name, nullptr);                                       \
    }                                                                                              \
    TXVKRYDigestAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_##name##_KeyedDigestAlgorithm(     \
        const TXVASNCBuffer& hmacKey) const {                                                      \
        return makeDigest(settings_, Digest::name, &hmacKey);                                      \
    }
// Ten names with two methods each give twenty definitions.
TXV_SOFT_DIGESTS(TXV_SOFT_DEFINE_DIGEST)
#undef TXV_SOFT_DEFINE_DIGEST
#undef TXV_SOFT_DIGESTS

#define TXV_SOFT_DEFINE_SIGNATURE(name)                                                               \
    TXVKRYSignatureAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_##name##_SignatureAlgorithm(       \
        const TXVKRYKey& key) const {                                                                 \
        return makeSigner(settings_, k##name, key);                                                   \
    }                                                                                                 \
    TXVKRYVerificationAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_##name##_VerificationAlgorithm( \
        const TXVKRYKey& key) const {                                                                 \
        return makeVerifier(settings_, k##name, key);                                                 \
    }
TXV_SOFT_SIGNATURE_MAKERS(TXV_SOFT_DEFINE_SIGNATURE)
#undef TXV_SOFT_DEFINE_SIGNATURE

TXVKRYSignatureAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_RSASSAPSS_SignatureAlgorithm(
    const TXVKRYKey& key, const TXVASNObject& pssParams) const {
    // SHA1 only fills the field until pssSettings() overwrites it on the next line. That call must
    // precede makeSigner(), so that the settings are checked against the digest the parameters
    // name.
    SignatureScheme scheme{KeyFamily::RSA, Digest::SHA1, Padding::Pss};
    const PssSettings pss = pssSettings(pssParams, scheme.digest);
    return makeSigner(settings_, scheme, key, pss);
}

TXVKRYVerificationAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_RSASSAPSS_VerificationAlgorithm(
    const TXVKRYKey& key, const TXVASNObject& pssParams) const {
    SignatureScheme scheme{KeyFamily::RSA, Digest::SHA1, Padding::Pss};
    // Decoded before the key is touched, so bad parameters throw whatever the key is.
    const PssSettings pss = pssSettings(pssParams, scheme.digest);
    return makeVerifier(settings_, scheme, key, pss);
}

TXVKRYEncryptionAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm(
    const TXVKRYKey& key) const {
    return makeRsaEncryption(settings_, key, Padding::Pkcs1);
}

TXVKRYEncryptionAlgorithm* TXVKRYSoftwareAlgorithmFactory::make_RSA_EncryptionAlgorithm(
    const TXVKRYKey& key) const {
    // Without padding the caller must supply a full block, as long as the modulus, over all its
    // updates.
    return makeRsaEncryption(settings_, key, Padding::None);
}

// The composite's software provider is this one; the definition lives here so that the framework
// does not depend on libcrypto.
void TXVKRYCompositeAlgorithmFactory::attachImpl(const TXVKRYAttachInfo::SOFTWARE& info) {
    // The pointer argument selects another attachImpl overload, so this call does not recurse.
    attachImpl(new TXVKRYSoftwareAlgorithmFactory(info));
}
