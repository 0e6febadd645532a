/*
 * Reads a DSA key and DER signatures through OpenSSL and gives their numbers back as big-endian
 * byte strings. Both public functions end in bytesOf, which sets the width: as short as possible
 * for key values, fixed for the halves of a signature. Files, keys and signatures are held by
 * unique_ptr, so early returns release them.
 */
#include "verification_dsa.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace verificationtest {

namespace {

// Pads with zeros in front up to length; a number that does not fit gives an empty string.
std::string bytesOf(const BIGNUM* number, std::size_t length) {
    std::vector<unsigned char> bytes(length);
    if (BN_bn2binpad(number, bytes.data(), static_cast<int>(length)) < 0) return {};
    return std::string(bytes.begin(), bytes.end());
}

bool parameter(EVP_PKEY* key, const char* name, std::string& out) {
    // Must start as null: OpenSSL then allocates the number, and it has to be freed here.
    BIGNUM* number = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &number) != 1) return false;
    out = bytesOf(number, static_cast<std::size_t>(BN_num_bytes(number)));
    BN_free(number);
    return true;
}

}  // namespace

bool dsaPublicValues(const std::string& pemPath, DsaPublicValues& out) {
    const std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(pemPath.c_str(), "r"), &std::fclose);
    if (!file) return false;
    const std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    // On a failure part way through, out keeps the fields already filled.
    return key && EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_DSA &&
           parameter(key.get(), OSSL_PKEY_PARAM_FFC_P, out.prime) &&
           parameter(key.get(), OSSL_PKEY_PARAM_FFC_Q, out.subprime) &&
           parameter(key.get(), OSSL_PKEY_PARAM_FFC_G, out.base) &&
           parameter(key.get(), OSSL_PKEY_PARAM_PUB_KEY, out.value);
}

// Dss-Sig-Value and ECDSA-Sig-Value are the same SEQUENCE of two INTEGERs.
bool rawDsaSignature(const std::string& der, std::size_t half, std::string& out) {
    // d2i_ECDSA_SIG advances the pointer it is given, hence a separate cursor.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    const std::unique_ptr<ECDSA_SIG, void (*)(ECDSA_SIG*)> signature(
        d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size())), &ECDSA_SIG_free);
    if (!signature) return false;
    out = bytesOf(ECDSA_SIG_get0_r(signature.get()), half) + bytesOf(ECDSA_SIG_get0_s(signature.get()), half);
    // A half that did not fit is empty, so the total falls short.
    return out.size() == 2 * half;
}

}  // namespace verificationtest
