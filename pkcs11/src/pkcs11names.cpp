/*
 * Turns PKCS#11 numbers into readable text for trace output, and turns mechanism and attribute
 * names back into numbers. Macro lists expand at compile time into constant tables of value and
 * text, and the name lookups are linear searches through them by way of findName. A miss becomes a
 * hex number for mechanisms, attributes and object classes, and a fixed word for the smaller
 * tables. On top of the lookups, traceAttributes prints a template and hands attribute values to
 * writeValueText, which shows a value only if its type is on an allow list. The stream operator
 * does the same job for a mechanism and withholds parameters that carry a key. The tables are
 * constant and the functions keep no state between calls.
 */
#include "pkcs11names.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace {

// The lists that the tables are built from. X(name) is a row named after its PKCS#11 constant;
// X_VALUE(value, text) a row whose text differs from the constant's name or whose value has no
// constant.
// clang-format off
#define TXV_P11_MECHANISMS(X, X_VALUE) \
    X(CKM_RSA_PKCS_KEY_PAIR_GEN) X(CKM_RSA_PKCS) X(CKM_RSA_9796) X(CKM_RSA_X_509) X(CKM_MD2_RSA_PKCS) \
    X(CKM_MD5_RSA_PKCS) X(CKM_SHA1_RSA_PKCS) X(CKM_RIPEMD128_RSA_PKCS) X(CKM_RIPEMD160_RSA_PKCS) \
    X(CKM_RSA_PKCS_OAEP) X(CKM_RSA_X9_31_KEY_PAIR_GEN) X(CKM_RSA_X9_31) X(CKM_SHA1_RSA_X9_31) \
    X(CKM_RSA_PKCS_PSS) X(CKM_SHA1_RSA_PKCS_PSS) X(CKM_DSA_KEY_PAIR_GEN) X(CKM_DSA) X(CKM_DSA_SHA1) \
    X(CKM_DSA_SHA224) X(CKM_DSA_SHA256) X(CKM_DSA_SHA384) X(CKM_DSA_SHA512) X(CKM_DSA_SHA3_224) \
    X(CKM_DSA_SHA3_256) X(CKM_DSA_SHA3_384) X(CKM_DSA_SHA3_512) X(CKM_DH_PKCS_KEY_PAIR_GEN) \
    X(CKM_DH_PKCS_DERIVE) X(CKM_SHA224) X(CKM_SHA224_HMAC) X(CKM_SHA224_HMAC_GENERAL) \
    X(CKM_SHA224_RSA_PKCS) X(CKM_SHA256_RSA_PKCS) X(CKM_SHA384_RSA_PKCS) X(CKM_SHA512_RSA_PKCS) \
    X(CKM_SHA224_RSA_PKCS_PSS) X(CKM_SHA256_RSA_PKCS_PSS) X(CKM_SHA384_RSA_PKCS_PSS) \
    X(CKM_SHA512_RSA_PKCS_PSS) X(CKM_SHA3_256_RSA_PKCS) X(CKM_SHA3_384_RSA_PKCS) \
    X(CKM_SHA3_512_RSA_PKCS) X(CKM_SHA3_256_RSA_PKCS_PSS) X(CKM_SHA3_384_RSA_PKCS_PSS) \
    X(CKM_SHA3_512_RSA_PKCS_PSS) X(CKM_SHA3_224_RSA_PKCS) X(CKM_SHA3_224_RSA_PKCS_PSS) \
    X(CKM_RC2_KEY_GEN) X(CKM_RC2_ECB) X(CKM_RC2_CBC) X(CKM_RC2_MAC) X(CKM_RC2_MAC_GENERAL) \
    X(CKM_RC2_CBC_PAD) X(CKM_RC4_KEY_GEN) X(CKM_RC4) X(CKM_DES_KEY_GEN) X(CKM_DES_ECB) X(CKM_DES_CBC) \
    X(CKM_DES_MAC) X(CKM_DES_MAC_GENERAL) X(CKM_DES_CBC_PAD) X(CKM_DES2_KEY_GEN) X(CKM_DES3_KEY_GEN) \
    X(CKM_DES3_ECB) X(CKM_DES3_CBC) X(CKM_DES3_MAC) X(CKM_DES3_MAC_GENERAL) X(CKM_DES3_CBC_PAD) \
    X(CKM_CDMF_KEY_GEN) X(CKM_CDMF_ECB) X(CKM_CDMF_CBC) X(CKM_CDMF_MAC) X(CKM_CDMF_MAC_GENERAL) \
    X(CKM_CDMF_CBC_PAD) X(CKM_DES_OFB8) X(CKM_DES_CFB8) X(CKM_MD2) X(CKM_MD2_HMAC) \
    X(CKM_MD2_HMAC_GENERAL) X(CKM_MD5) X(CKM_MD5_HMAC) X(CKM_MD5_HMAC_GENERAL) X(CKM_SHA_1) \
    X(CKM_SHA_1_HMAC) X(CKM_SHA_1_HMAC_GENERAL) X(CKM_RIPEMD128) X(CKM_RIPEMD128_HMAC) \
    X(CKM_RIPEMD128_HMAC_GENERAL) X(CKM_RIPEMD160) X(CKM_RIPEMD160_HMAC) X(CKM_RIPEMD160_HMAC_GENERAL) \
    X(CKM_SHA256) X(CKM_SHA256_HMAC) X(CKM_SHA256_HMAC_GENERAL) X(CKM_SHA384) X(CKM_SHA384_HMAC) \
    X(CKM_SHA384_HMAC_GENERAL) X(CKM_SHA512) X(CKM_SHA512_HMAC) X(CKM_SHA512_HMAC_GENERAL) \
    X(CKM_SHA3_256) X(CKM_SHA3_256_HMAC) X(CKM_SHA3_256_HMAC_GENERAL) X(CKM_SHA3_256_KEY_GEN) \
    X(CKM_SHA3_224) X(CKM_SHA3_224_HMAC) X(CKM_SHA3_224_HMAC_GENERAL) X(CKM_SHA3_224_KEY_GEN) \
    X(CKM_SHA3_384) X(CKM_SHA3_384_HMAC) X(CKM_SHA3_384_HMAC_GENERAL) X(CKM_SHA3_384_KEY_GEN) \
    X(CKM_SHA3_512) X(CKM_SHA3_512_HMAC) X(CKM_SHA3_512_HMAC_GENERAL) X(CKM_SHA3_512_KEY_GEN) \
    X(CKM_CAST_KEY_GEN) X(CKM_CAST_ECB) X(CKM_CAST_CBC) X(CKM_CAST_MAC) X(CKM_CAST_MAC_GENERAL) \
    X(CKM_CAST_CBC_PAD) X(CKM_CAST3_KEY_GEN) X(CKM_CAST3_ECB) X(CKM_CAST3_CBC) X(CKM_CAST3_MAC) \
    X(CKM_CAST3_MAC_GENERAL) X(CKM_CAST3_CBC_PAD) X(CKM_CAST5_KEY_GEN) X(CKM_CAST5_ECB) \
    X(CKM_CAST5_CBC) X(CKM_CAST5_MAC) X(CKM_CAST5_MAC_GENERAL) X(CKM_CAST5_CBC_PAD) X(CKM_RC5_KEY_GEN) \
    X(CKM_RC5_ECB) X(CKM_RC5_CBC) X(CKM_RC5_MAC) X(CKM_RC5_MAC_GENERAL) X(CKM_RC5_CBC_PAD) \
    X(CKM_IDEA_KEY_GEN) X(CKM_IDEA_ECB) X(CKM_IDEA_CBC) X(CKM_IDEA_MAC) X(CKM_IDEA_MAC_GENERAL) \
    X(CKM_IDEA_CBC_PAD) X(CKM_GENERIC_SECRET_KEY_GEN) X(CKM_CONCATENATE_BASE_AND_KEY) \
    X(CKM_CONCATENATE_BASE_AND_DATA) X(CKM_CONCATENATE_DATA_AND_BASE) X(CKM_XOR_BASE_AND_DATA) \
    X(CKM_EXTRACT_KEY_FROM_KEY) X(CKM_SSL3_PRE_MASTER_KEY_GEN) X(CKM_SSL3_MASTER_KEY_DERIVE) \
    X(CKM_SSL3_KEY_AND_MAC_DERIVE) X(CKM_SSL3_MASTER_KEY_DERIVE_DH) X(CKM_TLS_PRE_MASTER_KEY_GEN) \
    X(CKM_TLS_MASTER_KEY_DERIVE) X(CKM_TLS_KEY_AND_MAC_DERIVE) X(CKM_TLS_MASTER_KEY_DERIVE_DH) \
    X(CKM_SSL3_MD5_MAC) X(CKM_SSL3_SHA1_MAC) X(CKM_MD5_KEY_DERIVATION) X(CKM_MD2_KEY_DERIVATION) \
    X(CKM_SHA1_KEY_DERIVATION) X(CKM_SHA224_KEY_DERIVATION) X(CKM_SHA256_KEY_DERIVATION) \
    X(CKM_SHA384_KEY_DERIVATION) X(CKM_SHA512_KEY_DERIVATION) X(CKM_SHA3_256_KEY_DERIVE) \
    X(CKM_SHA3_224_KEY_DERIVE) X(CKM_SHA3_384_KEY_DERIVE) X(CKM_SHA3_512_KEY_DERIVE) \
    X(CKM_SHAKE_128_KEY_DERIVE) X(CKM_SHAKE_256_KEY_DERIVE) X(CKM_PBE_MD2_DES_CBC) \
    X(CKM_PBE_MD5_DES_CBC) X(CKM_PBE_MD5_CAST_CBC) X(CKM_PBE_MD5_CAST3_CBC) X(CKM_PBE_MD5_CAST5_CBC) \
    X(CKM_PBE_SHA1_CAST5_CBC) X(CKM_PBE_SHA1_RC4_128) X(CKM_PBE_SHA1_RC4_40) \
    X(CKM_PBE_SHA1_DES3_EDE_CBC) X(CKM_PBE_SHA1_DES2_EDE_CBC) X(CKM_PBE_SHA1_RC2_128_CBC) \
    X(CKM_PBE_SHA1_RC2_40_CBC) X(CKM_PKCS5_PBKD2) X(CKM_PBA_SHA1_WITH_SHA1_HMAC) X(CKM_KEY_WRAP_LYNKS) \
    X(CKM_KEY_WRAP_SET_OAEP) X(CKM_CAMELLIA_KEY_GEN) X(CKM_CAMELLIA_ECB) X(CKM_CAMELLIA_CBC) \
    X(CKM_CAMELLIA_MAC) X(CKM_CAMELLIA_MAC_GENERAL) X(CKM_CAMELLIA_CBC_PAD) \
    X(CKM_CAMELLIA_ECB_ENCRYPT_DATA) X(CKM_CAMELLIA_CBC_ENCRYPT_DATA) X(CKM_CAMELLIA_CTR) \
    X(CKM_ARIA_KEY_GEN) X(CKM_ARIA_ECB) X(CKM_ARIA_CBC) X(CKM_ARIA_MAC) X(CKM_ARIA_MAC_GENERAL) \
    X(CKM_ARIA_CBC_PAD) X(CKM_ARIA_ECB_ENCRYPT_DATA) X(CKM_ARIA_CBC_ENCRYPT_DATA) X(CKM_SEED_KEY_GEN) \
    X(CKM_SEED_ECB) X(CKM_SEED_CBC) X(CKM_SEED_MAC) X(CKM_SEED_MAC_GENERAL) X(CKM_SEED_CBC_PAD) \
    X(CKM_SEED_ECB_ENCRYPT_DATA) X(CKM_SEED_CBC_ENCRYPT_DATA) X(CKM_SKIPJACK_KEY_GEN) \
    X(CKM_SKIPJACK_ECB64) X(CKM_SKIPJACK_CBC64) X(CKM_SKIPJACK_OFB64) X(CKM_SKIPJACK_CFB64) \
    X(CKM_SKIPJACK_CFB32) X(CKM_SKIPJACK_CFB16) X(CKM_SKIPJACK_CFB8) X(CKM_SKIPJACK_WRAP) \
    X(CKM_SKIPJACK_PRIVATE_WRAP) X(CKM_SKIPJACK_RELAYX) X(CKM_KEA_KEY_PAIR_GEN) X(CKM_KEA_KEY_DERIVE) \
    X(CKM_FORTEZZA_TIMESTAMP) X(CKM_BATON_KEY_GEN) X(CKM_BATON_ECB128) X(CKM_BATON_ECB96) \
    X(CKM_BATON_CBC128) X(CKM_BATON_COUNTER) X(CKM_BATON_SHUFFLE) X(CKM_BATON_WRAP) \
    X(CKM_EC_KEY_PAIR_GEN) X(CKM_ECDSA_KEY_PAIR_GEN) X(CKM_ECDSA) X(CKM_ECDSA_SHA1) X(CKM_ECDSA_SHA224) \
    X(CKM_ECDSA_SHA256) X(CKM_ECDSA_SHA384) X(CKM_ECDSA_SHA512) X(CKM_JUNIPER_KEY_GEN) \
    X(CKM_JUNIPER_ECB128) X(CKM_JUNIPER_CBC128) X(CKM_JUNIPER_COUNTER) X(CKM_JUNIPER_SHUFFLE) \
    X(CKM_JUNIPER_WRAP) X(CKM_FASTHASH) X(CKM_ECDH1_DERIVE) X(CKM_ECDH1_COFACTOR_DERIVE) \
    X(CKM_ECMQV_DERIVE) X(CKM_AES_KEY_GEN) X(CKM_AES_ECB) X(CKM_AES_CBC) X(CKM_AES_MAC) \
    X(CKM_AES_MAC_GENERAL) X(CKM_AES_CBC_PAD) X(CKM_AES_GCM) X(CKM_AES_CCM) X(CKM_AES_OFB) \
    X(CKM_AES_CFB64) X(CKM_AES_CFB8) X(CKM_AES_CFB128) X(CKM_BLOWFISH_KEY_GEN) X(CKM_BLOWFISH_CBC) \
    X(CKM_DSA_PARAMETER_GEN) X(CKM_DH_PKCS_PARAMETER_GEN) \
    X_VALUE(CKM_X9_42_DH_PARAMETER_GEN, "CKM_X9_42_DH_PKCS_PARAMETER_GEN") X(CKM_VENDOR_DEFINED) \
    X_VALUE(0xDE436973UL, "CKM_WRAP_RSA_CRT_COMPONENTS") X_VALUE(0xDE436974UL, "CKM_CAC_TK_DERIVATION") \
    X_VALUE(0xDE436975UL, "CKM_SHA_1_HMAC_KEY_GEN") X_VALUE(0xDE436976UL, "CKM_NFKM_WRAP_BLOB") \
    X_VALUE(0xDE436982UL, "CKM_KCDSA_KEY_PAIR_GEN") X_VALUE(0xDE436977UL, "CKM_KCDSA_HAS160") \
    X_VALUE(0xDE436983UL, "CKM_KCDSA_RIPEMD160") X_VALUE(0xDE438972UL, "CKM_KCDSA_PARAMETER_GEN") \
    X_VALUE(0xDE43697AUL, "CKM_HAS160")

// Gives names only and does not decide whether a value may be shown; kTracedAttributes does that.
// A type can be in one list and not in the other: CKA_PRIME_BITS has no row here, so its name
// prints as 0x133 while its value is still traced.
#define TXV_P11_ATTRIBUTES(X) \
    X(CKA_CLASS) X(CKA_TOKEN) X(CKA_PRIVATE) X(CKA_LABEL) X(CKA_APPLICATION) X(CKA_VALUE) \
    X(CKA_OBJECT_ID) X(CKA_CERTIFICATE_TYPE) X(CKA_SERIAL_NUMBER) X(CKA_ISSUER) X(CKA_OWNER) \
    X(CKA_TRUSTED) X(CKA_KEY_TYPE) X(CKA_SUBJECT) X(CKA_ID) X(CKA_SENSITIVE) X(CKA_ENCRYPT) \
    X(CKA_DECRYPT) X(CKA_WRAP) X(CKA_UNWRAP) X(CKA_SIGN) X(CKA_SIGN_RECOVER) X(CKA_VERIFY) \
    X(CKA_VERIFY_RECOVER) X(CKA_DERIVE) X(CKA_START_DATE) X(CKA_END_DATE) X(CKA_MODULUS) \
    X(CKA_MODULUS_BITS) X(CKA_PUBLIC_EXPONENT) X(CKA_PRIVATE_EXPONENT) X(CKA_PRIME_1) X(CKA_PRIME_2) \
    X(CKA_EXPONENT_1) X(CKA_EXPONENT_2) X(CKA_COEFFICIENT) X(CKA_PRIME) X(CKA_SUBPRIME) X(CKA_BASE) \
    X(CKA_VALUE_BITS) X(CKA_VALUE_LEN) X(CKA_EXTRACTABLE) X(CKA_LOCAL) X(CKA_NEVER_EXTRACTABLE) \
    X(CKA_ALWAYS_SENSITIVE) X(CKA_KEY_GEN_MECHANISM) X(CKA_MODIFIABLE) X(CKA_EC_PARAMS) X(CKA_EC_POINT) \
    X(CKA_SECONDARY_AUTH) X(CKA_AUTH_PIN_FLAGS) X(CKA_HW_FEATURE_TYPE) X(CKA_RESET_ON_INIT) \
    X(CKA_HAS_RESET) X(CKA_CERTIFICATE_CATEGORY) X(CKA_JAVA_MIDP_SECURITY_DOMAIN) X(CKA_URL) \
    X(CKA_HASH_OF_SUBJECT_PUBLIC_KEY) X(CKA_HASH_OF_ISSUER_PUBLIC_KEY) X(CKA_CHECK_VALUE) \
    X(CKA_ALWAYS_AUTHENTICATE) X(CKA_WRAP_WITH_TRUSTED) X(CKA_WRAP_TEMPLATE) X(CKA_UNWRAP_TEMPLATE) \
    X(CKA_VENDOR_DEFINED)

// kNotSetMarker is declared further down. That works because a macro body is not looked up until
// it is expanded, but the expansion in objectClassTable has to stay below the constant.
#define TXV_P11_OBJECT_CLASSES(X, X_VALUE) \
    X(CKO_DATA) X(CKO_CERTIFICATE) X(CKO_PUBLIC_KEY) X(CKO_PRIVATE_KEY) X(CKO_SECRET_KEY) X(CKO_HW_FEATURE) \
    X(CKO_DOMAIN_PARAMETERS) X(CKO_VENDOR_DEFINED) X_VALUE(0x8000020AUL, "CKO_ADAPTER(Eracom)") \
    X_VALUE(0x8000020BUL, "CKO_SLOT(Eracom)") X_VALUE(kNotSetMarker, "P11_UTIL_NOT_SET_MARKER")

// The CKR_VENDOR_DEFINED row matches that one value, not the range of vendor codes above it, so a
// module's own code such as CKR_VENDOR_DEFINED + 1 is reported as UnknownRv.
#define TXV_P11_RETURN_VALUES(X) \
    X(CKR_OK) X(CKR_CANCEL) X(CKR_HOST_MEMORY) X(CKR_SLOT_ID_INVALID) X(CKR_GENERAL_ERROR) \
    X(CKR_FUNCTION_FAILED) X(CKR_ARGUMENTS_BAD) X(CKR_NO_EVENT) X(CKR_NEED_TO_CREATE_THREADS) X(CKR_CANT_LOCK) \
    X(CKR_ATTRIBUTE_READ_ONLY) X(CKR_ATTRIBUTE_SENSITIVE) X(CKR_ATTRIBUTE_TYPE_INVALID) \
    X(CKR_ATTRIBUTE_VALUE_INVALID) X(CKR_DATA_INVALID) X(CKR_DATA_LEN_RANGE) X(CKR_DEVICE_ERROR) \
    X(CKR_DEVICE_MEMORY) X(CKR_DEVICE_REMOVED) X(CKR_ENCRYPTED_DATA_INVALID) X(CKR_ENCRYPTED_DATA_LEN_RANGE) \
    X(CKR_FUNCTION_CANCELED) X(CKR_FUNCTION_NOT_PARALLEL) X(CKR_FUNCTION_NOT_SUPPORTED) \
    X(CKR_KEY_HANDLE_INVALID) X(CKR_KEY_SIZE_RANGE) X(CKR_KEY_TYPE_INCONSISTENT) X(CKR_KEY_NOT_NEEDED) \
    X(CKR_KEY_CHANGED) X(CKR_KEY_NEEDED) X(CKR_KEY_INDIGESTIBLE) X(CKR_KEY_FUNCTION_NOT_PERMITTED) \
    X(CKR_KEY_NOT_WRAPPABLE) X(CKR_KEY_UNEXTRACTABLE) X(CKR_MECHANISM_INVALID) X(CKR_MECHANISM_PARAM_INVALID) \
    X(CKR_OBJECT_HANDLE_INVALID) X(CKR_OPERATION_ACTIVE) X(CKR_OPERATION_NOT_INITIALIZED) \
    X(CKR_PIN_INCORRECT) X(CKR_PIN_INVALID) X(CKR_PIN_LEN_RANGE) X(CKR_PIN_EXPIRED) X(CKR_PIN_LOCKED) \
    X(CKR_SESSION_CLOSED) X(CKR_SESSION_COUNT) X(CKR_SESSION_HANDLE_INVALID) \
    X(CKR_SESSION_PARALLEL_NOT_SUPPORTED) X(CKR_SESSION_READ_ONLY) X(CKR_SESSION_EXISTS) \
    X(CKR_SESSION_READ_ONLY_EXISTS) X(CKR_SESSION_READ_WRITE_SO_EXISTS) X(CKR_SIGNATURE_INVALID) \
    X(CKR_SIGNATURE_LEN_RANGE) X(CKR_TEMPLATE_INCOMPLETE) X(CKR_TEMPLATE_INCONSISTENT) \
    X(CKR_TOKEN_NOT_PRESENT) X(CKR_TOKEN_NOT_RECOGNIZED) X(CKR_TOKEN_WRITE_PROTECTED) \
    X(CKR_UNWRAPPING_KEY_HANDLE_INVALID) X(CKR_UNWRAPPING_KEY_SIZE_RANGE) \
    X(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT) X(CKR_USER_ALREADY_LOGGED_IN) X(CKR_USER_NOT_LOGGED_IN) \
    X(CKR_USER_PIN_NOT_INITIALIZED) X(CKR_USER_TYPE_INVALID) X(CKR_USER_ANOTHER_ALREADY_LOGGED_IN) \
    X(CKR_USER_TOO_MANY_TYPES) X(CKR_WRAPPED_KEY_INVALID) X(CKR_WRAPPED_KEY_LEN_RANGE) \
    X(CKR_WRAPPING_KEY_HANDLE_INVALID) X(CKR_WRAPPING_KEY_SIZE_RANGE) X(CKR_WRAPPING_KEY_TYPE_INCONSISTENT) \
    X(CKR_RANDOM_SEED_NOT_SUPPORTED) X(CKR_RANDOM_NO_RNG) X(CKR_DOMAIN_PARAMS_INVALID) \
    X(CKR_BUFFER_TOO_SMALL) X(CKR_SAVED_STATE_INVALID) X(CKR_INFORMATION_SENSITIVE) X(CKR_STATE_UNSAVEABLE) \
    X(CKR_CRYPTOKI_NOT_INITIALIZED) X(CKR_CRYPTOKI_ALREADY_INITIALIZED) X(CKR_MUTEX_BAD) \
    X(CKR_MUTEX_NOT_LOCKED) X(CKR_VENDOR_DEFINED)

#define TXV_P11_KEY_TYPES(X) \
    X(CKK_RSA) X(CKK_DSA) X(CKK_DH) X(CKK_EC) X(CKK_GENERIC_SECRET) X(CKK_RC2) X(CKK_RC4) X(CKK_DES) \
    X(CKK_DES2) X(CKK_DES3) X(CKK_CAST) X(CKK_RC5) X(CKK_AES) X(CKK_VENDOR_DEFINED)
// clang-format on

#define TXV_P11_ROW(name) {name, #name},
// Takes the text as a separate argument, where TXV_P11_ROW spells it from the constant with #name.
// Both end in a comma so that rows can follow one another without separators; the comma after the
// last row is legal in a braced initializer.
#define TXV_P11_VALUE_ROW(value, text) {value, text},

using NameEntry = P11Util::NameEntry;

// The object class that marks "no class set"; all 64 bits are set.
constexpr CK_ULONG kNotSetMarker = ~CK_ULONG{0};
// What lookupValue answers for a null or unknown name. Zero could not serve, because CKA_CLASS and
// CKM_RSA_PKCS_KEY_PAIR_GEN are themselves 0. The bit pattern equals kNotSetMarker, so a reverse
// lookup over the object class table could not tell that row from a miss.
constexpr CK_ULONG kNoValue = ~CK_ULONG{0};

// This table and the four after it are private to the file and are read through nameOr, which
// takes their length from the array type.
constexpr NameEntry kReturnValues[] = {TXV_P11_RETURN_VALUES(TXV_P11_ROW)};
constexpr NameEntry kKeyTypes[] = {TXV_P11_KEY_TYPES(TXV_P11_ROW)};
// These texts, like those of the next two tables, are labels written by hand and not the names of
// the constants, so searching a trace for CKC_X_509 will not find them.
constexpr NameEntry kCertificateTypes[] = {{CKC_X_509, "X509Cert"},
                                           {CKC_X_509_ATTR_CERT, "X509AttrCert"},
                                           {CKC_VENDOR_DEFINED, "VerndorDefniedCertType"}};
constexpr NameEntry kHardwareFeatures[] = {{CKH_MONOTONIC_COUNTER, "MonotonicCounter"}, {CKH_CLOCK, "Clock"}};
// Other user types, CKU_CONTEXT_SPECIFIC among them, come out as UnknownUserType.
constexpr NameEntry kUserTypes[] = {{CKU_SO, "SO"}, {CKU_USER, "User"}};

// Stops the build when a row is dropped or added by accident while a list is edited; a deliberate
// change has to update the number too. It counts rows and does not notice a duplicated or wrong
// value.
static_assert(std::size(kReturnValues) == 85);
static_assert(std::size(kKeyTypes) == 14);

// Deducing N ties the row count to the table, so the two cannot disagree. The result points to a
// string literal, or to the caller's fallback, and must not be freed.
template <std::size_t N>
const char* nameOr(const NameEntry (&table)[N], CK_ULONG value, const char* fallback) {
    const char* name = P11Util::findName(table, N, value);
    return name != nullptr ? name : fallback;
}

// How the attribute dump shows a value. Only the types listed in kTracedAttributes are ever shown.
enum class ValueText { ObjectClass, KeyType, Flag, Number, Bytes };

// One entry of the allow list: an attribute type and the way its value is to be read.
struct TracedAttribute {
    CK_ATTRIBUTE_TYPE type;
    // Selects the branch in writeValueText. The kind must fit the attribute's real layout: a
    // number marked as Flag, for example, would be judged by its first byte alone.
    ValueText text;
};

// Secret-bearing types such as CKA_VALUE, CKA_PRIVATE_EXPONENT and CKA_PRIME_1 are absent, which
// is what keeps their contents out of the trace. Adding a row here is enough to make that
// attribute's value appear in the output. The order of the rows has no effect.
constexpr TracedAttribute kTracedAttributes[] = {
    {CKA_CLASS, ValueText::ObjectClass},
    {CKA_KEY_TYPE, ValueText::KeyType},
    {CKA_TOKEN, ValueText::Flag},
    {CKA_PRIVATE, ValueText::Flag},
    {CKA_TRUSTED, ValueText::Flag},
    {CKA_SENSITIVE, ValueText::Flag},
    {CKA_ENCRYPT, ValueText::Flag},
    {CKA_DECRYPT, ValueText::Flag},
    {CKA_WRAP, ValueText::Flag},
    {CKA_UNWRAP, ValueText::Flag},
    {CKA_SIGN, ValueText::Flag},
    {CKA_SIGN_RECOVER, ValueText::Flag},
    {CKA_VERIFY, ValueText::Flag},
    {CKA_VERIFY_RECOVER, ValueText::Flag},
    {CKA_DERIVE, ValueText::Flag},
    {CKA_EXTRACTABLE, ValueText::Flag},
    {CKA_LOCAL, ValueText::Flag},
    {CKA_NEVER_EXTRACTABLE, ValueText::Flag},
    {CKA_ALWAYS_SENSITIVE, ValueText::Flag},
    {CKA_MODIFIABLE, ValueText::Flag},
    {CKA_MODULUS_BITS, ValueText::Number},
    {CKA_PRIME_BITS, ValueText::Number},
    {CKA_SUBPRIME_BITS, ValueText::Number},
    {CKA_VALUE_BITS, ValueText::Number},
    {CKA_VALUE_LEN, ValueText::Number},
    {CKA_LABEL, ValueText::Bytes},
    {CKA_OBJECT_ID, ValueText::Bytes},
    {CKA_ISSUER, ValueText::Bytes},
    {CKA_SERIAL_NUMBER, ValueText::Bytes},
    {CKA_AC_ISSUER, ValueText::Bytes},
    {CKA_OWNER, ValueText::Bytes},
    {CKA_ATTR_TYPES, ValueText::Bytes},
    {CKA_SUBJECT, ValueText::Bytes},
    {CKA_ID, ValueText::Bytes},
    {CKA_START_DATE, ValueText::Bytes},
    {CKA_END_DATE, ValueText::Bytes},
    {CKA_EC_PARAMS, ValueText::Bytes},
    {CKA_EC_POINT, ValueText::Bytes},
};

// The keyed digests pass their key as the mechanism parameter.
constexpr CK_MECHANISM_TYPE kKeyCarryingMechanisms[] = {
    CKM_MD2_HMAC,    CKM_MD5_HMAC,    CKM_SHA_1_HMAC,  CKM_SHA256_HMAC,
    CKM_SHA224_HMAC, CKM_SHA384_HMAC, CKM_SHA512_HMAC,
};

// Both bounds are inclusive and cover ASCII from the space to the tilde. Control characters, DEL
// and bytes from 0x80 up fall outside, and one such byte switches the whole value to hex.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;
// Indexed by a nibble from 0 to 15. Lower case matches what std::to_chars writes in hexValue, so
// both kinds of hex output look alike.
constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the value without leading zeros: 307 becomes 0x133, and 0 becomes 0x0.
TXVString hexValue(CK_ULONG value) {
    // Two characters for the prefix and two digits per byte, 18 in all for an 8-byte CK_ULONG. The
    // widest value fits exactly, so to_chars cannot run out of room and its error code needs no
    // check.
    char text[2 + 2 * sizeof(CK_ULONG)] = {'0', 'x'};
    const auto result = std::to_chars(text + 2, std::end(text), value, 16);
    // to_chars writes no terminator and a full-width value leaves no space for one, so the length
    // is passed explicitly.
    return TXVString(text, static_cast<std::size_t>(result.ptr - text));
}

// A CK_ULONG value in host byte order; the caller has made sure the value holds at least that much.
CK_ULONG readULong(const CK_ATTRIBUTE& attribute) {
    CK_ULONG value = 0;
    // Copied rather than read through a cast pointer, because pValue is an untyped buffer that
    // need not be aligned for a CK_ULONG.
    std::memcpy(&value, attribute.pValue, sizeof value);
    return value;
}

// bufferSize is the size of the buffer behind pValue; a length that it cannot hold is never read.
void writeValueText(std::ostream& out, const CK_ATTRIBUTE& attribute, CK_ULONG bufferSize) {
    // The caller must pass a non-null pValue and a non-zero length; traceAttributes skips other
    // attributes before it gets here.
    const auto* traced = std::find_if(std::begin(kTracedAttributes), std::end(kTracedAttributes),
                                      [&](const TracedAttribute& row) { return row.type == attribute.type; });
    // Comes before anything that looks at the length or the bytes, so an unlisted attribute
    // reveals nothing of its value here.
    if (traced == std::end(kTracedAttributes)) {
        out << "Not Traced";
        return;
    }
    // CK_UNAVAILABLE_INFORMATION is the all-ones length a module sets when it cannot or will not
    // give the value. This test must precede the size check: without recorded buffer sizes,
    // bufferSize is this same all-ones number, the check below would let it through, and the bytes
    // would be read far past the buffer.
    if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
        out << "<unavailable>";
        return;
    }
    // If the caller offered 16 bytes and the module answers that it needs 32, nothing is read. A
    // length equal to the buffer size passes.
    if (attribute.ulValueLen > bufferSize) {
        out << "<beyond buffer>";
        return;
    }
    const auto* bytes = static_cast<const unsigned char*>(attribute.pValue);
    // Decides whether readULong may be used, since it copies sizeof(CK_ULONG) bytes whatever the
    // attribute's length says.
    const bool wholeULong = attribute.ulValueLen >= sizeof(CK_ULONG);
    const bool numeric = traced->text == ValueText::ObjectClass || traced->text == ValueText::KeyType ||
                         traced->text == ValueText::Number;
    // A numeric attribute shorter than a CK_ULONG is shown as raw bytes instead of being read past
    // its end. With an 8-byte CK_ULONG, a 4-byte CKA_CLASS takes this path.
    if (traced->text == ValueText::Bytes || (numeric && !wholeULong)) {
        out << P11Util::formatBytes(bytes, static_cast<std::uint32_t>(attribute.ulValueLen));
        return;
    }
    if (traced->text == ValueText::Flag) {
        // A CK_BBOOL is a single byte, so the first one decides, and non-zero values other than
        // CK_TRUE also count as true.
        out << (bytes[0] != 0 ? "true" : "false");
        return;
    }
    // Object classes, key types and numbers with at least a full CK_ULONG are what is left at this
    // point.
    const CK_ULONG value = readULong(attribute);
    out << value;
    // A private key's class prints as 3 (CKO_PRIVATE_KEY). For a class without a row, the
    // parentheses hold the hex form of the same number.
    if (traced->text == ValueText::ObjectClass) out << " (" << P11Util::objectClassName(value) << ")";
    // An AES key type prints as 31 (CKK_AES). An unknown type gives UnknownKeyType in the
    // parentheses, and the number before it still identifies it.
    if (traced->text == ValueText::KeyType) out << " (" << P11Util::keyTypeName(value) << ")";
}

}  // namespace

// Row order matters where two constants share a value, because the first match wins.
// CKM_EC_KEY_PAIR_GEN and CKM_ECDSA_KEY_PAIR_GEN are both 0x1040, so the number is reported under
// the first name, while a lookup by name finds either.
constexpr P11Util::NameEntry P11Util::mechanismTable[] = {TXV_P11_MECHANISMS(TXV_P11_ROW, TXV_P11_VALUE_ROW)};
constexpr std::size_t P11Util::mechanismTableRows = std::size(P11Util::mechanismTable);
constexpr P11Util::NameEntry P11Util::attributeTable[] = {TXV_P11_ATTRIBUTES(TXV_P11_ROW)};
constexpr std::size_t P11Util::attributeTableRows = std::size(P11Util::attributeTable);
// Expanded below kNotSetMarker, which its last row uses.
constexpr P11Util::NameEntry P11Util::objectClassTable[] = {
    TXV_P11_OBJECT_CLASSES(TXV_P11_ROW, TXV_P11_VALUE_ROW)};
constexpr std::size_t P11Util::objectClassTableRows = std::size(P11Util::objectClassTable);

// The same guard as for the private tables, placed here because these arrays take shape only at
// this point.
static_assert(P11Util::mechanismTableRows == 282);
static_assert(P11Util::attributeTableRows == 65);
static_assert(P11Util::objectClassTableRows == 11);

#undef TXV_P11_ROW
#undef TXV_P11_VALUE_ROW
#undef TXV_P11_MECHANISMS
#undef TXV_P11_ATTRIBUTES
#undef TXV_P11_OBJECT_CLASSES
#undef TXV_P11_RETURN_VALUES
#undef TXV_P11_KEY_TYPES

// Returns the text of the first row with this value, or null when there is none, which includes a
// row count of 0. Callers choose their own substitute for null: lookupName builds hex, nameOr uses
// a fixed word.
const char* P11Util::findName(const NameEntry* table, std::size_t rows, CK_ULONG value) {
    const auto* end = table + rows;
    const auto* row =
        std::find_if(table, end, [value](const NameEntry& entry) { return entry.value == value; });
    return row != end ? row->name : nullptr;
}

// Returns a string object and not a pointer, because the text for an unknown value has to be
// built. A vendor mechanism 0x80000001 thus stays identifiable in a trace.
TXVString P11Util::lookupName(const NameEntry* table, std::size_t rows, CK_ULONG value) {
    const char* name = findName(table, rows, value);
    return name != nullptr ? TXVString(name) : hexValue(value);
}

// Reverse of findName, by exact and case-sensitive comparison with the table's text. It does not
// parse numbers, so the hex text that lookupName gives for an unknown value does not convert back
// and yields kNoValue.
CK_ULONG P11Util::lookupValue(const NameEntry* table, std::size_t rows, const char* name) {
    // strcmp must not be given a null pointer, so a null name is treated as an unknown one.
    if (name == nullptr) return kNoValue;
    const auto* end = table + rows;
    const auto* row = std::find_if(
        table, end, [name](const NameEntry& entry) { return std::strcmp(entry.name, name) == 0; });
    return row != end ? row->value : kNoValue;
}

TXVString P11Util::mechanismName(CK_MECHANISM_TYPE type) {
    return lookupName(mechanismTable, mechanismTableRows, type);
}

TXVString P11Util::attributeName(CK_ATTRIBUTE_TYPE type) {
    return lookupName(attributeTable, attributeTableRows, type);
}

TXVString P11Util::objectClassName(CK_OBJECT_CLASS objectClass) {
    return lookupName(objectClassTable, objectClassTableRows, objectClass);
}

// Test the result against the all-ones value and not against 0, which is a real mechanism. The
// name must be the table's text: CKM_X9_42_DH_PKCS_PARAMETER_GEN is found, the constant's own
// spelling CKM_X9_42_DH_PARAMETER_GEN is not.
CK_ULONG P11Util::mechanismValue(const char* name) {
    return lookupValue(mechanismTable, mechanismTableRows, name);
}

// Has the same all-ones answer for an unknown name; 0 means CKA_CLASS.
CK_ULONG P11Util::attributeValue(const char* name) {
    return lookupValue(attributeTable, attributeTableRows, name);
}

// The fallback drops the number, so a caller that needs to identify an unlisted code has to print
// rv as well.
const char* P11Util::returnValueName(CK_RV rv) { return nameOr(kReturnValues, rv, "UnknownRv"); }

const char* P11Util::certificateTypeName(CK_CERTIFICATE_TYPE type) {
    return nameOr(kCertificateTypes, type, "UnknownCertType");
}

const char* P11Util::hardwareFeatureName(CK_HW_FEATURE_TYPE type) {
    return nameOr(kHardwareFeatures, type, "UnknownHwFeature");
}

const char* P11Util::userTypeName(CK_USER_TYPE type) { return nameOr(kUserTypes, type, "UnknownUserType"); }

// Gives a fixed word for an unknown type, unlike objectClassName, which falls back to hex.
const char* P11Util::keyTypeName(CK_KEY_TYPE type) { return nameOr(kKeyTypes, type, "UnknownKeyType"); }

// Shows bytes as text if all of them are printable, otherwise as hex: 41 42 gives AB, and 41 00
// gives 0x4100. The result is meant for reading and not for parsing, since the four characters
// 0x00 and a single zero byte produce the same output.
TXVString P11Util::formatBytes(const unsigned char* bytes, std::uint32_t length) {
    // all_of is true for an empty range, so without this line an empty value would print as
    // nothing at all. The bare prefix keeps it visible.
    if (bytes == nullptr || length == 0) return TXVString("0x");
    const bool printable = std::all_of(bytes, bytes + length, [](unsigned char byte) {
        return byte >= kFirstPrintable && byte <= kLastPrintable;
    });
    // The bytes carry no terminator, so the length goes with them.
    if (printable) return TXVString(reinterpret_cast<const char*>(bytes), length);
    std::string text;
    // Widening length first keeps the doubling from wrapping at 32 bits where size_t is wider.
    text.reserve(2 + 2 * std::size_t{length});
    text.append("0x");
    for (std::uint32_t i = 0; i < length; ++i) {
        // High nibble first, so the byte 0xAB is written as ab.
        text.push_back(kHexDigits[bytes[i] >> 4]);
        text.push_back(kHexDigits[bytes[i] & 0x0F]);
    }
    return TXVString(std::move(text));
}

// Set uninitialized when the buffers have not been filled yet, as before a call that reads
// attributes; types and lengths are then printed and the contents left alone. After such a call,
// bufferLengths should hold the sizes from before it, in the same order as attributes, because the
// module overwrites ulValueLen.
void P11Util::traceAttributes(std::ostream& out, const std::vector<CK_ATTRIBUTE>& attributes,
                              bool uninitialized, const std::vector<CK_ULONG>* bufferLengths) {
    if (attributes.empty()) {
        out << "<empty>";
        return;
    }
    for (std::size_t i = 0; i < attributes.size(); ++i) {
        const CK_ATTRIBUTE& attribute = attributes[i];
        // Separates entries, so the output does not end in a newline.
        if (i != 0) out << '\n';
        out << i << " type: (" << attribute.type << ") " << attributeName(attribute.type) << " valueAdr: ";
        // A null pValue is how a caller asks a module for the length alone. For other attributes a
        // word stands in for the pointer, and the address itself is not printed.
        if (attribute.pValue == nullptr) {
            out << "NULL";
        } else if (attribute.ulValueLen == 0) {
            out << "EMPTY";
        } else if (uninitialized) {
            out << "<UninitializedData>";
        } else {
            out << "pValue";
        }
        // Printed as it stands in every case, so an unavailable value shows the all-ones number
        // here before its text says so.
        out << " valueLen: " << attribute.ulValueLen;
        // Upholds what writeValueText relies on: there is a buffer, it has at least one byte, and
        // it has been filled.
        if (attribute.pValue == nullptr || attribute.ulValueLen == 0 || uninitialized) continue;

        out << "\n  value: ";
        // After a module call the length is the module's answer, which need not fit the buffer.
        const CK_ULONG bufferSize = bufferLengths != nullptr && i < bufferLengths->size()
                                        ? (*bufferLengths)[i]
                                        : attribute.ulValueLen;
        // Where no size was recorded for this index, the attribute's own length is passed, and the
        // bounds check then compares that length with itself.
        writeValueText(out, attribute, bufferSize);
    }
}

// Prints the mechanism, its parameter and the parameter's length in braces. CKM_AES_CBC with a
// 16-byte IV gives the name, the IV in inner braces, then 16.
std::ostream& operator<<(std::ostream& out, const CK_MECHANISM* mechanism) {
    if (mechanism == nullptr) return out << "NULL";
    out << "{" << P11Util::mechanismName(mechanism->mechanism) << ", ";
    const bool carriesKey = std::find(std::begin(kKeyCarryingMechanisms), std::end(kKeyCarryingMechanisms),
                                      mechanism->mechanism) != std::end(kKeyCarryingMechanisms);
    // Tested before carriesKey, so a keyed digest without a parameter reads as NULL and not as
    // withheld.
    if (mechanism->pParameter == nullptr) {
        out << "NULL";
    } else if (carriesKey) {
        out << "Not Traced";
    } else {
        // Shows the parameter block itself. For a mechanism whose parameter is a structure, that
        // means its raw fields, pointers included, and not the data they point to.
        out << "{"
            << P11Util::formatBytes(static_cast<const unsigned char*>(mechanism->pParameter),
                                    static_cast<std::uint32_t>(mechanism->ulParameterLen))
            << "}";
    }
    // The length is given even when the parameter was withheld, so the size of a key is visible
    // though its bytes are not.
    return out << ", " << mechanism->ulParameterLen << "}";
}
