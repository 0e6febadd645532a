/*
 * Runs the framework's cryptography on libcrypto: it turns DER keys into EVP_PKEY objects and uses
 * those for signatures and raw RSA, beside digests, HMACs, AES-256-CBC and random bytes. RSA, DSA
 * and EC private keys are decoded through the framework's own records and rebuilt by KeyParams;
 * other algorithms go to libcrypto's decoder. The hash and signature operations are ready once
 * constructed, take updates and then one final step, and need reset() before the next message.
 * Libcrypto failures that end a call are thrown through raise(), which also empties the thread's
 * error queue.
 */
#include "txvkrysoftcore.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <vector>

#include "txvasnoid.h"
#include "txvasnutility.h"

namespace txvkrysoft {
namespace {

constexpr const char* kSource = "txvcms/src/kry/txvkrysoftcore";

using F = TXVKRYAlgorithmFactory;
// In the order of TXVKRYUtility::Digest.
constexpr DigestFacts kDigests[] = {
    {Digest::MD5, "MD5", nullptr, &F::make_MD5_DigestAlgorithm, &F::make_MD5_KeyedDigestAlgorithm},
    {Digest::SHA1, "SHA1", "SHA1", &F::make_SHA1_DigestAlgorithm, &F::make_SHA1_KeyedDigestAlgorithm},
    {Digest::SHA224, "SHA224", "SHA224", &F::make_SHA224_DigestAlgorithm,
     &F::make_SHA224_KeyedDigestAlgorithm},
    {Digest::SHA256, "SHA256", "SHA256", &F::make_SHA256_DigestAlgorithm,
     &F::make_SHA256_KeyedDigestAlgorithm},
    {Digest::SHA384, "SHA384", "SHA384", &F::make_SHA384_DigestAlgorithm,
     &F::make_SHA384_KeyedDigestAlgorithm},
    {Digest::SHA512, "SHA512", "SHA512", &F::make_SHA512_DigestAlgorithm,
     &F::make_SHA512_KeyedDigestAlgorithm},
    {Digest::SHA3_224, "SHA3-224", "SHA3_224", &F::make_SHA3_224_DigestAlgorithm,
     &F::make_SHA3_224_KeyedDigestAlgorithm},
    {Digest::SHA3_256, "SHA3-256", "SHA3_256", &F::make_SHA3_256_DigestAlgorithm,
     &F::make_SHA3_256_KeyedDigestAlgorithm},
    {Digest::SHA3_384, "SHA3-384", "SHA3_384", &F::make_SHA3_384_DigestAlgorithm,
     &F::make_SHA3_384_KeyedDigestAlgorithm},
    {Digest::SHA3_512, "SHA3-512", "SHA3_512", &F::make_SHA3_512_DigestAlgorithm,
     &F::make_SHA3_512_KeyedDigestAlgorithm},
};

// libcrypto takes lengths as int in places; larger inputs are refused rather than truncated.
int intLength(std::size_t length) {
    if (length > static_cast<std::size_t>(INT_MAX))
        raise(kSource, __LINE__, TXVError::BadArgument, "Input too long");
    return static_cast<int>(length);
}

// Many EVP calls report failure as 0 and some as a negative number, so both count. The line comes
// from the caller so that the exception points at the failed call.
void check(int ok, unsigned long line, const char* message) {
    if (ok <= 0) raise(kSource, line, TXVError::CryptoFailure, message);
}

// The flag is set before the resize so that the buffer is already marked when it gets its storage.
TXVBuffer sensitiveBuffer(std::size_t length) {
    TXVBuffer out;
    out.setSensitiveData();
    out.resize(length);
    return out;
}

constexpr TXVASNCheck checkAsn(kSource);

// Gives the many ways in which a private key can fail to decode one code and one message; only the
// line tells them apart.
[[noreturn]] void refuseKey(unsigned long line) {
    raise(kSource, line, TXVError::UnsupportedKey, "Private key cannot be decoded");
}

using Bn = Owned<BIGNUM, BN_clear_free>;
using BnCtx = Owned<BN_CTX, BN_CTX_free>;
using ParamBuilder = Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = Owned<OSSL_PARAM, OSSL_PARAM_free>;
using Group = Owned<EC_GROUP, EC_GROUP_free>;
using Point = Owned<EC_POINT, EC_POINT_free>;

// A secret number is flagged secure, which makes the parameter builder keep it in the part of its
// block that is wiped on release, and constant-time, which keeps its value out of the timing of
// the arithmetic done with it.
Bn bignum(const unsigned char* data, std::size_t length, bool secret) {
    Bn number(secret ? BN_secure_new() : BN_new());
    if (!number) raise(kSource, __LINE__, TXVError::CryptoFailure, "Number not available");
    if (secret) BN_set_flags(number.get(), BN_FLG_CONSTTIME);
    // The bytes are read as an unsigned big-endian number: 01 00 01 becomes 65537.
    if (BN_bin2bn(data, intLength(length), number.get()) == nullptr)
        raise(kSource, __LINE__, TXVError::CryptoFailure, "Number not available");
    return number;
}

// Key numbers are never negative; an INTEGER that says otherwise is no key.
Bn bignum(const TXVASNInteger& integer, bool secret) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(integer.get_value(data, length));
    // The top bit of an INTEGER's first byte is its sign. The single byte 80 means -128 and is
    // refused, while 00 80 means 128 and passes; the leading zero does not change the number read.
    if ((data[0] & 0x80u) != 0) refuseKey(__LINE__);
    return bignum(data, length, secret);
}

// The parameters of a key for EVP_PKEY_fromdata. The builder reads numbers, text and octets only
// when the key is made, so the numbers live here and text and octets must outlive build().
class KeyParams {
public:
    KeyParams() : builder_(OSSL_PARAM_BLD_new()) {
        if (!builder_) raise(kSource, __LINE__, TXVError::CryptoFailure, "Key parameters not available");
    }

    // The number, which lives as long as this.
    const BIGNUM* number(const char* name, Bn value) {
        check(OSSL_PARAM_BLD_push_BN(builder_.get(), name, value.get()), __LINE__, "Key parameter refused");
        // Moving the owner leaves the BIGNUM itself where it is, so the pointer that the builder
        // took above stays valid, as do those returned earlier when the vector grows.
        numbers_.push_back(std::move(value));
        return numbers_.back().get();
    }
    void text(const char* name, const char* value) {
        // A length of 0 makes libcrypto measure the text itself, so it must be null-terminated.
        check(OSSL_PARAM_BLD_push_utf8_string(builder_.get(), name, value, 0), __LINE__,
              "Key parameter refused");
    }
    void octets(const char* name, const TXVASNCBuffer& value) {
        check(OSSL_PARAM_BLD_push_octet_string(builder_.get(), name, value.getData(), value.getLength()),
              __LINE__, "Key parameter refused");
    }
    void integer(const char* name, int value) {
        check(OSSL_PARAM_BLD_push_int(builder_.get(), name, value), __LINE__, "Key parameter refused");
    }

    // Makes the key from everything pushed so far. The selection is a whole key pair, so callers
    // push the public half as well as the private one. Numbers that libcrypto cannot combine into
    // a key count as a refused key, unlike a failure to build the parameter block.
    PKey build(const char* keyType) {
        const Params params(OSSL_PARAM_BLD_to_param(builder_.get()));
        if (!params) raise(kSource, __LINE__, TXVError::CryptoFailure, "Key parameters not available");
        const PKeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, keyType, nullptr));
        EVP_PKEY* key = nullptr;
        if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
            EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params.get()) <= 0)
            refuseKey(__LINE__);
        return PKey(key);
    }

private:
    ParamBuilder builder_;
    std::vector<Bn> numbers_;
};

// Ties a libcrypto parameter name to the record member that holds its value, and says whether that
// value must be handled as a secret.
struct RsaField {
    const char* name;
    TXVASNInteger TXVASNRSAPrivateKey::*member;
    bool secret;
};
// Only the modulus and the public exponent are public; the other six numbers would each help to
// reveal the key.
constexpr RsaField kRsaFields[] = {
    {OSSL_PKEY_PARAM_RSA_N, &TXVASNRSAPrivateKey::modulus, false},
    {OSSL_PKEY_PARAM_RSA_E, &TXVASNRSAPrivateKey::publicExponent, false},
    {OSSL_PKEY_PARAM_RSA_D, &TXVASNRSAPrivateKey::privateExponent, true},
    {OSSL_PKEY_PARAM_RSA_FACTOR1, &TXVASNRSAPrivateKey::prime1, true},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, &TXVASNRSAPrivateKey::prime2, true},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &TXVASNRSAPrivateKey::exponent1, true},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, &TXVASNRSAPrivateKey::exponent2, true},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &TXVASNRSAPrivateKey::coefficient, true},
};

// An RSASSA-PSS key whose identifier carries parameters may sign with those alone.
void pssRestrictions(KeyParams& params, const TXVASNAlgorithmID& algorithm) {
    TXVString hash;
    TXVString mgfHash;
    unsigned int saltLength = 0;
    TXVASNUtility::decodePSSParams(algorithm, hash, mgfHash, saltLength);
    // The value is passed on as an int, where a larger one would turn negative, and libcrypto
    // gives negative salt lengths special meanings.
    if (saltLength > static_cast<unsigned int>(INT_MAX)) refuseKey(__LINE__);
    // Digests without a PSS name, such as MD5, are refused by the lookup. The names passed on come
    // from a static table, so they outlive build().
    params.text(OSSL_PKEY_PARAM_RSA_DIGEST, facts(digestOfPssName(hash)).libcryptoName);
    params.text(OSSL_PKEY_PARAM_RSA_MGF1_DIGEST, facts(digestOfPssName(mgfHash)).libcryptoName);
    params.integer(OSSL_PKEY_PARAM_RSA_PSS_SALTLEN, static_cast<int>(saltLength));
}

PKey rsaKey(const TXVASNPrivateKeyInfo& info) {
    TXVASNRSAPrivateKey record(TXVASNSensitive);
    TXVKRYUtility::getTXVASNRSAPrivateKey(info, record);
    KeyParams params;
    for (const RsaField& field : kRsaFields)
        params.number(field.name, bignum(record.*field.member, field.secret));
    // The identifier decides the key type. libcrypto keeps an "RSA-PSS" key to PSS signatures,
    // while a plain "RSA" key may also use other paddings.
    if (!info.privateKeyAlgorithm.algorithm.is_equal(TXVASNOID::VALUE_RSASSAPSSSignature))
        return params.build("RSA");
    // Absent parameters mean that the key is tied to no particular digest or salt length.
    if (info.privateKeyAlgorithm.parameters.is_present()) pssRestrictions(params, info.privateKeyAlgorithm);
    return params.build("RSA-PSS");
}

// y = g^x mod p, the public half that PKCS#8 leaves out.
Bn dsaPublicValue(const BIGNUM* g, const BIGNUM* x, const BIGNUM* p) {
    Bn y(BN_new());
    // The intermediate values depend on the secret exponent, so they come from secure memory; y
    // itself is public and needs none.
    const BnCtx ctx(BN_CTX_secure_new());
    if (!y || !ctx) raise(kSource, __LINE__, TXVError::CryptoFailure, "Number not available");
    // With g = 2, x = 5 and p = 23 this gives 32 mod 23 = 9. An even p fails here, since the
    // Montgomery method needs an odd modulus.
    if (BN_mod_exp_mont_consttime(y.get(), g, x, p, ctx.get(), nullptr) <= 0) refuseKey(__LINE__);
    return y;
}

// PKCS#8 keeps p, q and g in the algorithm identifier and only the INTEGER x in the key octets, so
// the two are decoded separately and the public value is computed from them.
PKey dsaKey(const TXVASNPrivateKeyInfo& info) {
    TXVASNDssParms domain;
    TXVASNUtility::setDEREncoding(domain, parametersOf(info.privateKeyAlgorithm));
    TXVASNInteger x(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(x, privateKeyOctets(info));
    KeyParams params;
    // params owns the numbers and the pointers only borrow them, which is why the public value
    // must be computed while params still exists.
    const BIGNUM* p = params.number(OSSL_PKEY_PARAM_FFC_P, bignum(domain.p, false));
    params.number(OSSL_PKEY_PARAM_FFC_Q, bignum(domain.q, false));
    const BIGNUM* g = params.number(OSSL_PKEY_PARAM_FFC_G, bignum(domain.g, false));
    const BIGNUM* priv = params.number(OSSL_PKEY_PARAM_PRIV_KEY, bignum(x, true));
    params.number(OSSL_PKEY_PARAM_PUB_KEY, dsaPublicValue(g, priv, p));
    return params.build("DSA");
}

// Accepts a curve given by name or spelt out in full. The decoder moves the cursor past what it
// read, so a cursor short of the end means trailing bytes, and those are refused too.
Group curveOf(const TXVASNCBuffer& ecParameters) {
    const unsigned char* cursor = ecParameters.getData();
    Group group(d2i_ECPKParameters(nullptr, &cursor, static_cast<long>(intLength(ecParameters.getLength()))));
    if (!group || cursor != ecParameters.getData() + ecParameters.getLength())
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Curve unknown");
    return group;
}

// The names of the encodings of a point, by its first byte with the bit of y's parity cleared.
struct PointForm {
    unsigned int tag;
    const char* name;
};
constexpr PointForm kPointForms[] = {
    {POINT_CONVERSION_COMPRESSED, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_COMPRESSED},
    {POINT_CONVERSION_UNCOMPRESSED, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_UNCOMPRESSED},
    {POINT_CONVERSION_HYBRID, OSSL_PKEY_EC_POINT_CONVERSION_FORMAT_HYBRID},
};

// Finds the form in which the key gave its point, so that libcrypto can write it the same way
// again.
const char* pointFormName(const TXVASNCBuffer& point) {
    if (point.empty()) refuseKey(__LINE__);
    for (const PointForm& form : kPointForms) {
        // Compressed points start with 02 or 03 and hybrid ones with 06 or 07, the low bit being
        // the parity of y; 03 thus becomes 02 and matches the compressed form.
        if (form.tag == (point.getData()[0] & ~1u)) return form.name;
    }
    // A first byte of 00, the encoding of the point at infinity, ends up here: it is no public
    // key.
    refuseKey(__LINE__);
}

// The public point that an ECPrivateKey may leave out: the scalar times the generator.
TXVBuffer ecPublicPoint(const EC_GROUP* group, const BIGNUM* scalar) {
    const Point point(EC_POINT_new(group));
    const BnCtx ctx(BN_CTX_secure_new());
    if (!point || !ctx || EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, ctx.get()) <= 0)
        refuseKey(__LINE__);
    // A null buffer only asks for the size. On a 256-bit curve that is 65 bytes: the form byte and
    // two coordinates of 32.
    const std::size_t length =
        EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, nullptr, 0, ctx.get());
    TXVBuffer out;
    out.resize(length);
    // The second call must write exactly the size announced, or the buffer would end in bytes that
    // are not part of the point.
    if (length == 0 || EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED,
                                          out.getWritableValue(), length, ctx.get()) != length)
        raise(kSource, __LINE__, TXVError::CryptoFailure, "Public point cannot be encoded");
    return out;
}

// The curve goes to libcrypto by its name, with the form in which the key gave it (by name or
// spelt out), so that the public half is written as it came; a curve that has no name is refused.
PKey ecKey(const TXVASNPrivateKeyInfo& info) {
    TXVASNECPrivateKey record(TXVASNSensitive);
    TXVKRYUtility::getTXVASNECPrivateKey(info, record);
    const Group group = curveOf(TXVASNUtility::getDEREncoding(record.parameters.value).get());
    const int curve = EC_GROUP_get_curve_name(group.get());
    if (curve == NID_undef) raise(kSource, __LINE__, TXVError::UnsupportedKey, "Curve unknown");
    KeyParams params;
    params.text(OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(curve));
    params.text(OSSL_PKEY_PARAM_EC_ENCODING, EC_GROUP_get_asn1_flag(group.get()) == OPENSSL_EC_NAMED_CURVE
                                                 ? OSSL_PKEY_EC_ENCODING_GROUP
                                                 : OSSL_PKEY_EC_ENCODING_EXPLICIT);
    const unsigned char* scalar = nullptr;
    std::size_t scalarLength = 0;
    checkAsn(record.privateKey.get_value(scalar, scalarLength));
    // The scalar is an OCTET STRING and so has no sign: a first byte with its top bit set is
    // valid, and the sign test made for an INTEGER must not be applied.
    const BIGNUM* priv = params.number(OSSL_PKEY_PARAM_PRIV_KEY, bignum(scalar, scalarLength, true));
    // Declared outside the branches because the builder reads the point only in build(); a
    // computed point has to live until then.
    TXVBuffer derived;
    TXVASNCBuffer point;
    if (record.publicKey.is_present()) {
        const unsigned char* data = nullptr;
        std::size_t bits = 0;
        checkAsn(record.publicKey.value.get_value(data, bits));
        // A BIT STRING is measured in bits, and a point is whole bytes: 520 bits are 65 bytes,
        // while 521 would be no point at all.
        if (bits % 8 != 0) refuseKey(__LINE__);
        point = TXVASNCBuffer(data, bits / 8);
    } else {
        derived = ecPublicPoint(group.get(), priv);
        point = derived.get();
    }
    params.octets(OSSL_PKEY_PARAM_PUB_KEY, point);
    params.text(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, pointFormName(point));
    return params.build("EC");
}

// What libcrypto's own decoder makes of the algorithms that our records do not cover.
PKey decodedByLibcrypto(const TXVASNCBuffer& privateKeyInfo) {
    const unsigned char* cursor = privateKeyInfo.getData();
    using Info = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
    const Info info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(intLength(privateKeyInfo.getLength()))));
    if (!info || cursor != privateKeyInfo.getData() + privateKeyInfo.getLength()) refuseKey(__LINE__);
    PKey key(EVP_PKCS82PKEY(info.get()));
    if (!key) refuseKey(__LINE__);
    return key;
}

}  // namespace

// The whole queue is dropped, not just the newest entry. Left in place, old errors could be taken
// for the result of a later, unrelated libcrypto call on this thread.
void raise(const char* file, unsigned long line, int code, const char* message) {
    ERR_clear_error();
    throw TXVKRYException(file, line, code, message);
}

// The digest's number is the row's index, so a new digest needs its row at the matching position.
// With ten rows, 0 to 9 are valid and 10 is refused. The reference is to static data and never
// expires.
const DigestFacts& facts(Digest digest) {
    const auto index = static_cast<std::size_t>(digest);
    if (index >= std::size(kDigests)) raise(kSource, __LINE__, TXVError::BadArgument, "Unknown digest");
    return kDigests[index];
}

// Goes from the PSS spelling to the digest. That spelling can differ from libcrypto's, as in
// "SHA3_256" against "SHA3-256", so the two names are not interchangeable.
Digest digestOfPssName(const TXVString& name) {
    for (const DigestFacts& row : kDigests) {
        // MD5 has no PSS name, so its row is passed over and can never match.
        if (row.pssName != nullptr && name == TXVString(row.pssName)) return row.digest;
    }
    raise(kSource, __LINE__, TXVError::UnsupportedKey, "Digest not allowed for PSS");
}

// The method belongs to libcrypto and must not be freed. A digest in the table can still be
// missing from the libcrypto in use, which gives NotSupported rather than BadArgument.
const EVP_MD* digestMethod(Digest digest) {
    const EVP_MD* md = EVP_get_digestbyname(facts(digest).libcryptoName);
    if (md == nullptr) raise(kSource, __LINE__, TXVError::NotSupported, "Digest not available");
    return md;
}

// A null hmacKey asks for a plain digest; a pointer to an empty buffer asks for an HMAC with an
// empty key. Exactly one of md_ and mac_ is set afterwards, and the other methods choose their
// path by md_.
HashOperation::HashOperation(Digest digest, const TXVASNCBuffer* hmacKey) : digest_(digest) {
    if (hmacKey == nullptr) {
        md_.reset(EVP_MD_CTX_new());
        if (!md_) raise(kSource, __LINE__, TXVError::CryptoFailure, "Digest context not available");
    } else {
        // Copied because each reset() needs the key again, possibly after the caller's buffer is
        // gone.
        key_ = TXVBuffer(*hmacKey);
        key_.setSensitiveData();
        Mac mac(EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr));
        if (!mac) raise(kSource, __LINE__, TXVError::NotSupported, "HMAC not available");
        // The context takes its own reference to the algorithm, so mac may be released when this
        // block ends.
        mac_.reset(EVP_MAC_CTX_new(mac.get()));
        if (!mac_) raise(kSource, __LINE__, TXVError::CryptoFailure, "HMAC context not available");
    }
    // Leaves the object ready for update(); if it throws, no object comes into being.
    reset();
}

HashOperation::~HashOperation() = default;

// Starts a new message with the same digest and key, dropping whatever was fed in before.
void HashOperation::reset() {
    if (md_) {
        check(EVP_DigestInit_ex(md_.get(), digestMethod(digest_), nullptr), __LINE__,
              "Digest initialisation failed");
        return;
    }
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                         const_cast<char*>(facts(digest_).libcryptoName), 0),
        OSSL_PARAM_construct_end(),
    };
    // libcrypto refuses a null key even when its length is 0; any valid pointer serves then.
    static const unsigned char kNoKey = 0;
    const unsigned char* key = key_.getValue() != nullptr ? key_.getValue() : &kNoKey;
    check(EVP_MAC_init(mac_.get(), key, key_.getLength(), params), __LINE__, "HMAC initialisation failed");
}

void HashOperation::update(const TXVASNCBuffer& data) {
    // No bytes change no digest, and leaving early means that libcrypto is never handed the
    // pointer of an empty buffer.
    if (data.empty()) return;
    const int ok = md_ ? EVP_DigestUpdate(md_.get(), data.getData(), data.getLength())
                       : EVP_MAC_update(mac_.get(), data.getData(), data.getLength());
    check(ok, __LINE__, "Digest update failed");
}

// Ends the message; reset() must come before the next update(). The result is marked sensitive
// because a digest or HMAC can itself serve as key material.
TXVBuffer HashOperation::final() {
    if (md_) {
        TXVBuffer out = sensitiveBuffer(static_cast<std::size_t>(EVP_MD_get_size(digestMethod(digest_))));
        unsigned int length = 0;
        check(EVP_DigestFinal_ex(md_.get(), out.getWritableValue(), &length), __LINE__,
              "Digest final failed");
        out.resize(length);
        return out;
    }
    std::size_t length = EVP_MAC_CTX_get_mac_size(mac_.get());
    TXVBuffer out = sensitiveBuffer(length);
    check(EVP_MAC_final(mac_.get(), out.getWritableValue(), &length, out.getLength()), __LINE__,
          "HMAC final failed");
    // Cuts the buffer to the length that libcrypto reports as written.
    out.resize(length);
    return out;
}

TXVBuffer digest(Digest digest, const TXVASNCBuffer& data) {
    HashOperation operation(digest, nullptr);
    operation.update(data);
    return operation.final();
}

// Both identifiers lead to rsaKey(), which tells them apart again to choose the key type.
bool isRsa(const TXVASNAlgorithmID& algorithm) {
    return algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSA) ||
           algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSASSAPSSSignature);
}

bool isDsa(const TXVASNAlgorithmID& algorithm) { return algorithm.algorithm.is_equal(TXVASNOID::VALUE_DSA); }

bool isEc(const TXVASNAlgorithmID& algorithm) {
    return algorithm.algorithm.is_equal(TXVASNOID::VALUE_EC_ecPublicKey);
}

TXVASNCBuffer parametersOf(const TXVASNAlgorithmID& algorithm) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(algorithm.parameters.get_value(data, length));
    return TXVASNCBuffer(data, length);
}

// The octets are the private key itself, in a form that depends on the algorithm: for DSA they
// hold a bare INTEGER. The result is therefore marked sensitive.
TXVASNCBuffer privateKeyOctets(const TXVASNPrivateKeyInfo& privateKeyInfo) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(privateKeyInfo.privateKey.get_value(data, length));
    return TXVASNCBuffer(data, length, TXVASNSensitive);
}

PKey publicKeyFromDer(const TXVASNCBuffer& spki) {
    const unsigned char* cursor = spki.getData();
    PKey key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(intLength(spki.getLength()))));
    // The cursor must have reached the end: a valid key followed by other bytes is refused.
    if (!key || cursor != spki.getData() + spki.getLength())
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Public key cannot be decoded");
    return key;
}

// Reads the algorithm first and then hands the record to that algorithm's builder. The builders
// run inside the try because they decode nested structures, whose errors also have to come out as
// a refused key.
PKey privateKeyFromDer(const TXVASNCBuffer& privateKeyInfo) {
    try {
        TXVASNPrivateKeyInfo info(TXVASNSensitive);
        TXVASNUtility::setDEREncoding(info, privateKeyInfo);
        if (isRsa(info.privateKeyAlgorithm)) return rsaKey(info);
        if (isDsa(info.privateKeyAlgorithm)) return dsaKey(info);
        if (isEc(info.privateKeyAlgorithm)) return ecKey(info);
    } catch (const TXVASNException&) {
        refuseKey(__LINE__);
    }
    // Reached when the outer record was decoded but names another algorithm, Ed25519 for example;
    // the original bytes are then decoded afresh.
    return decodedByLibcrypto(privateKeyInfo);
}

TXVBuffer publicKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // Given a null pointer, libcrypto allocates the output itself, so it has to go back through
    // OPENSSL_free once it is copied.
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) raise(kSource, __LINE__, TXVError::CryptoFailure, "Public key cannot be encoded");
    TXVBuffer out(der, static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return out;
}

// For an RSA key this is the length of the modulus. A size of zero or less means that libcrypto
// cannot tell, and it is never passed on as a size.
unsigned long keyBits(EVP_PKEY* key) {
    const int bits = EVP_PKEY_get_bits(key);
    if (bits <= 0) raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key size unknown");
    return static_cast<unsigned long>(bits);
}

// Measures the order of the generator, which bounds the private scalar and both halves of an ECDSA
// signature. An order of 521 bits, for instance, needs 66 bytes for each half.
unsigned long curveOrderBits(const TXVASNCBuffer& ecParameters) {
    const Group group = curveOf(ecParameters);
    const int bits = EC_GROUP_order_bits(group.get());
    if (bits <= 0) raise(kSource, __LINE__, TXVError::UnsupportedKey, "Curve unknown");
    return static_cast<unsigned long>(bits);
}

// Takes over the key and keeps all settings, since reset() needs them for each new message. A key
// that does not suit the digest or padding already fails here, not at the first signature.
SignatureOperation::SignatureOperation(Direction direction, PKey key, Digest digest, Padding padding,
                                       const PssSettings& pss)
    : direction_(direction),
      key_(std::move(key)),
      digest_(digest),
      padding_(padding),
      pss_(pss),
      ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) raise(kSource, __LINE__, TXVError::CryptoFailure, "Signature context not available");
    reset();
}

SignatureOperation::~SignatureOperation() = default;

void SignatureOperation::reset() {
    // Clears the previous message along with its key context, so the padding settings are lost too
    // and must be made again below.
    check(EVP_MD_CTX_reset(ctx_.get()), __LINE__, "Signature reset failed");
    EVP_PKEY_CTX* pctx = nullptr;  // owned by ctx_
    const int ok = direction_ == Direction::Sign
                       ? EVP_DigestSignInit(ctx_.get(), &pctx, digestMethod(digest_), nullptr, key_.get())
                       : EVP_DigestVerifyInit(ctx_.get(), &pctx, digestMethod(digest_), nullptr, key_.get());
    if (ok <= 0)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key does not fit the signature algorithm");
    // Any other padding value sets nothing, as DSA and EC keys have no padding to choose.
    if (padding_ == Padding::Pkcs1) {
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING), __LINE__, "RSA padding refused");
    } else if (padding_ == Padding::Pss) {
        // Must precede the two settings below: libcrypto takes a PSS salt length only once the
        // padding is PSS.
        check(EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING), __LINE__, "RSA padding refused");
        // The mask digest is set apart from the message digest because PSS allows the two to
        // differ.
        check(EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, digestMethod(pss_.mgfDigest)), __LINE__,
              "MGF1 digest refused");
        check(EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, pss_.saltLength), __LINE__, "PSS salt length refused");
    }
}

void SignatureOperation::update(const TXVASNCBuffer& data) {
    if (data.empty()) return;
    check(EVP_DigestUpdate(ctx_.get(), data.getData(), data.getLength()), __LINE__,
          "Signature update failed");
}

// Ends the message; reset() must come before the next one.
TXVBuffer SignatureOperation::sign() {
    if (direction_ != Direction::Sign) raise(kSource, __LINE__, TXVError::BadArgument, "Operation verifies");
    std::size_t length = 0;
    // Without a buffer the call gives only the largest possible size and does not yet sign.
    check(EVP_DigestSignFinal(ctx_.get(), nullptr, &length), __LINE__, "Signature size unknown");
    TXVBuffer out;
    out.resize(length);
    check(EVP_DigestSignFinal(ctx_.get(), out.getWritableValue(), &length), __LINE__, "Signing failed");
    // DSA and ECDSA signatures are DER with numbers of varying length: on a 256-bit curve up to 72
    // bytes are announced, but often 70 or 71 are written.
    out.resize(length);
    return out;
}

bool SignatureOperation::verify(const TXVASNCBuffer& signature) {
    if (direction_ != Direction::Verify) raise(kSource, __LINE__, TXVError::BadArgument, "Operation signs");
    const int ok = EVP_DigestVerifyFinal(ctx_.get(), signature.getData(), signature.getLength());
    ERR_clear_error();  // a signature that does not verify leaves its reasons queued
    // Only 1 means verified. A mismatch gives 0 and a malformed signature can give a negative
    // value; both return false rather than throw.
    return ok == 1;
}

// Encrypts one block with the public key. Any padding but Pkcs1 means none at all, and the input
// must then be exactly as long as the modulus.
TXVBuffer rsaPublicOperation(EVP_PKEY* key, Padding padding, const TXVASNCBuffer& data) {
    // Keys of type "RSA-PSS" have a different base id and are refused as well.
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an RSA key");
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key cannot encrypt");
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(),
                                       padding == Padding::Pkcs1 ? RSA_PKCS1_PADDING : RSA_NO_PADDING),
          __LINE__, "RSA padding refused");
    std::size_t length = 0;
    check(EVP_PKEY_encrypt(ctx.get(), nullptr, &length, data.getData(), data.getLength()), __LINE__,
          "RSA output size unknown");
    TXVBuffer out;
    out.resize(length);
    // PKCS#1 padding takes at least 11 bytes, so a 2048-bit key, with its 256-byte modulus,
    // accepts at most 245. A longer input fails here.
    if (EVP_PKEY_encrypt(ctx.get(), out.getWritableValue(), &length, data.getData(), data.getLength()) <= 0)
        raise(kSource, __LINE__, TXVError::BadArgument, "Input does not fit the RSA key");
    out.resize(length);
    return out;
}

// Applies the private key to one block of the modulus's length. No padding is removed: the caller
// gets the full block, 256 bytes for a 2048-bit key, and must check and strip the padding.
TXVBuffer rsaPrivateOperation(EVP_PKEY* key, const TXVASNCBuffer& data) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an RSA key");
    PKeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) <= 0)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key cannot decrypt");
    check(EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING), __LINE__, "RSA padding refused");
    std::size_t length = 0;
    check(EVP_PKEY_decrypt(ctx.get(), nullptr, &length, data.getData(), data.getLength()), __LINE__,
          "RSA output size unknown");
    // The block may hold a decrypted secret, so it is marked sensitive, unlike the output of the
    // public operation.
    TXVBuffer out = sensitiveBuffer(length);
    if (EVP_PKEY_decrypt(ctx.get(), out.getWritableValue(), &length, data.getData(), data.getLength()) <= 0)
        raise(kSource, __LINE__, TXVError::BadArgument, "Input does not fit the RSA key");
    out.resize(length);
    return out;
}

// Opens an encrypted PKCS#8 container and returns the plain PrivateKeyInfo as DER, the form that
// privateKeyFromDer() reads.
TXVBuffer decryptPrivateKeyInfo(const TXVASNCBuffer& encryptedDer, const TXVASNCBuffer& password) {
    using Sig = Owned<X509_SIG, X509_SIG_free>;
    using Info = Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
    const unsigned char* cursor = encryptedDer.getData();
    Sig sealed(d2i_X509_SIG(nullptr, &cursor, static_cast<long>(intLength(encryptedDer.getLength()))));
    if (!sealed || cursor != encryptedDer.getData() + encryptedDer.getLength())
        raise(kSource, __LINE__, TXVError::BadArgument, "Encrypted private key cannot be decoded");
    // libcrypto reads the password as text of the given length; an empty one needs a valid pointer.
    const char* pass = password.empty() ? "" : reinterpret_cast<const char*>(password.getData());
    Info info(PKCS8_decrypt(sealed.get(), pass, intLength(password.getLength())));
    // A wrong password shows up here, through bad padding or a result that does not parse. It has
    // its own code so that callers can tell it from a malformed container.
    if (!info) raise(kSource, __LINE__, TXVError::DecryptionFailed, "Private key decryption failed");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (length <= 0) raise(kSource, __LINE__, TXVError::CryptoFailure, "Private key cannot be encoded");
    TXVBuffer out;
    // Marked before the copy, so that the key never sits in an unmarked buffer.
    out.setSensitiveData();
    out.assign(der, static_cast<std::size_t>(length));
    // libcrypto's own copy holds the key in clear, so it is wiped as it is freed.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return out;
}

// Encrypts or decrypts a whole message with PKCS#7 padding, which libcrypto applies unless told
// otherwise.
TXVBuffer aes256Cbc(bool encrypt, const TXVASNCBuffer& key, const TXVASNCBuffer& iv,
                    const TXVASNCBuffer& data) {
    const EVP_CIPHER* cipher = EVP_aes_256_cbc();
    // libcrypto gets bare pointers and would read 32 key bytes and 16 IV bytes whatever the
    // buffers hold, so the lengths are checked first.
    if (key.getLength() != static_cast<std::size_t>(EVP_CIPHER_get_key_length(cipher)) ||
        iv.getLength() != static_cast<std::size_t>(EVP_CIPHER_get_iv_length(cipher)))
        raise(kSource, __LINE__, TXVError::BadArgument, "Wrong AES key or IV length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) raise(kSource, __LINE__, TXVError::CryptoFailure, "Cipher context not available");
    check(EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.getData(), iv.getData(), encrypt ? 1 : 0),
          __LINE__, "Cipher initialisation failed");
    // Padding adds up to one block. Encrypting 20 bytes reserves 36: the update writes 16, the
    // final step 16 more, and the result is cut to 32.
    TXVBuffer out =
        sensitiveBuffer(data.getLength() + static_cast<std::size_t>(EVP_CIPHER_get_block_size(cipher)));
    int written = 0;
    // Without data the final step works alone: encrypting yields one block of padding, while
    // decrypting fails, as padded ciphertext is never empty.
    if (!data.empty())
        check(EVP_CipherUpdate(ctx.get(), out.getWritableValue(), &written, data.getData(),
                               intLength(data.getLength())),
              __LINE__, "Cipher update failed");
    int last = 0;
    // When decrypting, this fails if the length is not a multiple of 16 or the padding is wrong,
    // as a wrong key usually makes it.
    if (EVP_CipherFinal_ex(ctx.get(), out.getWritableValue() + written, &last) <= 0)
        raise(kSource, __LINE__, TXVError::DecryptionFailed, "Cipher final failed");
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
    return out;
}

// Fills the caller's memory, which must have room for length bytes. A generator failure throws, so
// a normal return means that the bytes were drawn.
void randomBytes(unsigned char* out, std::size_t length) {
    check(RAND_bytes(out, intLength(length)), __LINE__, "Random generator failed");
}

}  // namespace txvkrysoft
