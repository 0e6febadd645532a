/*
 * Works out with OpenSSL which attribute values a key object should hold for a given PKCS#8
 * private key, as hex text by attribute type. The key is parsed once and its kind picks the path:
 * RSA and DSA keys walk a table that maps attributes to OpenSSL parameters, while EC keys get
 * their curve identifier and then a point or a private value. What OpenSSL cannot supply ends in a
 * std::runtime_error. The last two functions bring plain numbers and recorded templates into the
 * same hex form, so that they can be compared.
 */
#include "support/opensslkey.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <cstddef>
#include <span>
#include <stdexcept>

#include "support/scriptedmodule/scripted.h"
#include "support/toolkit.h"

namespace txvtest {

namespace {

// A number parameter and the attribute that holds it, for each half that has it (null: none).
struct NumberAttribute {
    CK_ATTRIBUTE_TYPE type;
    const char* ofPublicKey;
    const char* ofPrivateKey;
    // Whether the sign octet is left out when the caller asks for stripped values; a number
    // without this mark keeps its INTEGER form even then.
    bool strippable;
};

constexpr NumberAttribute kRsaNumbers[] = {
    {CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_N, true},
    {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_E, false},
    {CKA_PRIVATE_EXPONENT, nullptr, OSSL_PKEY_PARAM_RSA_D, true},
    {CKA_PRIME_1, nullptr, OSSL_PKEY_PARAM_RSA_FACTOR1, true},
    {CKA_PRIME_2, nullptr, OSSL_PKEY_PARAM_RSA_FACTOR2, true},
    {CKA_EXPONENT_1, nullptr, OSSL_PKEY_PARAM_RSA_EXPONENT1, true},
    {CKA_EXPONENT_2, nullptr, OSSL_PKEY_PARAM_RSA_EXPONENT2, true},
    {CKA_COEFFICIENT, nullptr, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, true},
};

// CKA_VALUE stands for a different number in each half: the public value in a public key, the
// private one in a private key.
constexpr NumberAttribute kDsaNumbers[] = {
    {CKA_PRIME, OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_P, false},
    {CKA_SUBPRIME, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_Q, false},
    {CKA_BASE, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_FFC_G, false},
    {CKA_VALUE, OSSL_PKEY_PARAM_PUB_KEY, OSSL_PKEY_PARAM_PRIV_KEY, false},
};

// The content octets of the DER INTEGER of an unsigned number: one 0x00 before a top bit that is set.
std::string integerHex(const TXVBuffer& number) {
    const std::string hex = hexOf(number);
    // Bytes 80 01 become 00 80 01, while 7F 01 stays as it is. Zero arrives as an empty buffer, so
    // emptiness is tested before the first byte is read.
    return !number.empty() && (number.getValue()[0] & 0x80) != 0 ? "00" + hex : hex;
}

void addNumbers(evp_pkey_st* key, KeyHalf half, bool stripped, std::span<const NumberAttribute> numbers,
                Attributes& out) {
    for (const NumberAttribute& number : numbers) {
        const char* name = half == KeyHalf::Public ? number.ofPublicKey : number.ofPrivateKey;
        // A public RSA key, for example, has no entry for the private exponent or the primes.
        if (name == nullptr) continue;
        const TXVBuffer value = opensslNumber(key, name);
        // opensslNumber returns no leading zero bytes, so the stripped form is simply its bytes
        // and only the other form may gain one.
        out[number.type] = stripped && number.strippable ? hexOf(value) : integerHex(value);
    }
}

// A DER element of one tag around the content.
std::string derHex(unsigned char tag, const TXVBuffer& content) {
    TXVBuffer der(&tag, 1);
    const std::size_t length = content.getLength();
    unsigned char header[3];
    std::size_t headerLength = 0;
    // DER wants the shortest length form: 65 content bytes give 41, 133 give 81 85, and 257 give
    // 82 01 01. Two length bytes reach up to 65535, far above the 257 that a point from
    // addEcValues can need.
    if (length < 0x80) {
        header[headerLength++] = static_cast<unsigned char>(length);
    } else if (length <= 0xFF) {
        header[headerLength++] = 0x81;
        header[headerLength++] = static_cast<unsigned char>(length);
    } else {
        header[headerLength++] = 0x82;
        header[headerLength++] = static_cast<unsigned char>(length >> 8);
        header[headerLength++] = static_cast<unsigned char>(length);
    }
    der.append(header, headerLength);
    der.append(content);
    return hexOf(der);
}

TXVBuffer curveOid(evp_pkey_st* key) {
    char name[80];
    std::size_t length = 0;
    if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof name, &length) != 1)
        throw std::runtime_error("OpenSSL names no curve");
    // The 0 lets names through as well as dotted numbers. An unknown name gives a null object, for
    // which the encoder returns 0, so it ends in the throw below.
    ASN1_OBJECT* oid = OBJ_txt2obj(name, 0);
    // Starting from null makes OpenSSL allocate the encoding, which this function must then free.
    // For prime256v1 it is 06 08 2A 86 48 CE 3D 03 01 07, tag and length included.
    unsigned char* der = nullptr;
    const int derLength = i2d_ASN1_OBJECT(oid, &der);
    ASN1_OBJECT_free(oid);
    if (derLength <= 0) throw std::runtime_error(name);
    TXVBuffer out(der, static_cast<std::size_t>(derLength));
    OPENSSL_free(der);
    return out;
}

void addEcValues(evp_pkey_st* key, KeyHalf half, bool pointAsBitString, Attributes& out) {
    out[CKA_EC_PARAMS] = hexOf(curveOid(key));
    if (half == KeyHalf::Public) {
        // Ample room: an uncompressed point on a 521-bit curve takes 1 + 2 * 66 = 133 bytes.
        unsigned char point[256];
        std::size_t length = 0;
        if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                            &length) != 1)
            throw std::runtime_error("OpenSSL gives no point");
        TXVBuffer content;
        const unsigned char noUnusedBits = 0x00;
        // The content of a BIT STRING begins with the count of unused bits. A 65-byte point is
        // thus wrapped as 03 42 00 and the point, against 04 41 and the point for an OCTET STRING.
        if (pointAsBitString) content.append(&noUnusedBits, 1);
        content.append(point, length);
        out[CKA_EC_POINT] = derHex(pointAsBitString ? 0x03 : 0x04, content);
        return;
    }
    BIGNUM* scalar = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1)
        throw std::runtime_error("OpenSSL gives no private value");
    TXVBuffer value;
    // The private value is padded to the full width, 32 bytes for 256 bits and 66 for 521. Without
    // this, a value with a zero top byte would come out shorter.
    value.resize(static_cast<std::size_t>(EVP_PKEY_get_bits(key) + 7) / 8);
    BN_bn2binpad(scalar, value.getWritableValue(), static_cast<int>(value.getLength()));
    BN_clear_free(scalar);
    out[CKA_VALUE] = hexOf(value);
}

}  // namespace

void PkeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }

Pkey opensslPrivateKey(const TXVBuffer& pkcs8) {
    // d2i moves the pointer it is given, so it gets a local one. Input it cannot parse yields an
    // empty Pkey, which opensslKeyAttributes checks for.
    const unsigned char* p = pkcs8.getValue();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pkcs8.getLength())));
}

TXVBuffer opensslNumber(EVP_PKEY* key, const char* name) {
    BIGNUM* n = nullptr;
    // The exception carries the parameter's name, which shows the number that was missing; a null
    // key ends here too.
    if (key == nullptr || EVP_PKEY_get_bn_param(key, name, &n) != 1) throw std::runtime_error(name);
    TXVBuffer out;
    out.resize(static_cast<std::size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.getWritableValue());
    BN_clear_free(n);
    return out;
}

Attributes opensslKeyAttributes(const TXVBuffer& pkcs8, KeyHalf half, KeyValueForms forms) {
    const Pkey key = opensslPrivateKey(pkcs8);
    if (!key) throw std::runtime_error("OpenSSL reads no private key");
    Attributes out;
    // OpenSSL treats RSA-PSS as a key type of its own that does not answer to "RSA", yet its
    // numbers are the same.
    if (EVP_PKEY_is_a(key.get(), "RSA") == 1 || EVP_PKEY_is_a(key.get(), "RSA-PSS") == 1) {
        addNumbers(key.get(), half, forms.stripped, kRsaNumbers, out);
    } else if (EVP_PKEY_is_a(key.get(), "DSA") == 1) {
        // The requested forms have no effect on DSA keys.
        addNumbers(key.get(), half, false, kDsaNumbers, out);
    } else if (EVP_PKEY_is_a(key.get(), "EC") == 1) {
        addEcValues(key.get(), half, forms.pointAsBitString, out);
    } else {
        throw std::runtime_error("a key of no kind that key objects hold");
    }
    return out;
}

std::string ulongHex(CK_ULONG value) {
    // The bytes are taken as they lie in memory, the way an attribute holds a CK_ULONG: on a
    // 64-bit little-endian machine 3 becomes 03 and seven zero bytes.
    return hexOf(TXVBuffer(reinterpret_cast<const unsigned char*>(&value), sizeof value));
}

SentTemplate sentTemplate(const ScriptedAttribute* attributes, CK_ULONG count) {
    SentTemplate sent;
    // Entries keep the order in which they were sent, and a type sent twice appears twice.
    for (CK_ULONG i = 0; i < count; ++i)
        sent.emplace_back(attributes[i].type, hexOf(TXVBuffer(attributes[i].value, attributes[i].valueLen)));
    return sent;
}

}  // namespace txvtest
