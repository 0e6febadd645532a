// The one door to the PKCS#11 definitions. Everything in both libraries includes this header
// rather than the system's pkcs11.h, so that the macro clean-up and the version 3.0 numbers that
// the 2.40 header lacks are applied everywhere alike.
#pragma once

#include <p11-kit-1/p11-kit/pkcs11.h>

// The 2.40 header leaks lower-case helper macros that collide with ordinary identifiers.
#undef s_len
#undef iv_len
#undef iv_ptr
#undef iv_bits
#undef string_data
#undef string_data_len
#undef data_params
#undef source_data
#undef source_data_len
#undef tag_bits
#undef public_data
#undef public_data_len
#undef shared_data
#undef shared_data_len
#undef counter_bits
#undef hash_alg
#undef aad_ptr
#undef aad_len
#undef ck_rsa_pkcs_mgf_type_t
#undef ck_rsa_pkcs_oaep_source_type_t

// The 2.40 header misnumbers these five return values; the standard gives 0x1B5 to 0x1B9.
#undef CKR_EXCEEDED_MAX_ITERATIONS
#undef CKR_FIPS_SELF_TEST_FAILED
#undef CKR_LIBRARY_LOAD_FAILED
#undef CKR_PIN_TOO_WEAK
#undef CKR_PUBLIC_KEY_INVALID
#define CKR_EXCEEDED_MAX_ITERATIONS 0x1B5UL
#define CKR_FIPS_SELF_TEST_FAILED 0x1B6UL
#define CKR_LIBRARY_LOAD_FAILED 0x1B7UL
#define CKR_PIN_TOO_WEAK 0x1B8UL
#define CKR_PUBLIC_KEY_INVALID 0x1B9UL
#ifndef CKR_TOKEN_RESOURCE_EXCEEDED
#define CKR_TOKEN_RESOURCE_EXCEEDED 0x201UL
#define CKR_OPERATION_CANCEL_FAILED 0x202UL
#endif

// Version 3.0 numbers and a 2.40 structure that the header does not carry.
#ifndef CKA_SUBPRIME_BITS
#define CKA_SUBPRIME_BITS 0x134UL
#endif

#ifndef CKM_SHA3_256
#define CKM_SHA3_256 0x2B0UL
#define CKM_SHA3_256_HMAC 0x2B1UL
#define CKM_SHA3_256_HMAC_GENERAL 0x2B2UL
#define CKM_SHA3_256_KEY_GEN 0x2B3UL
#define CKM_SHA3_224 0x2B5UL
#define CKM_SHA3_224_HMAC 0x2B6UL
#define CKM_SHA3_224_HMAC_GENERAL 0x2B7UL
#define CKM_SHA3_224_KEY_GEN 0x2B8UL
#define CKM_SHA3_384 0x2C0UL
#define CKM_SHA3_384_HMAC 0x2C1UL
#define CKM_SHA3_384_HMAC_GENERAL 0x2C2UL
#define CKM_SHA3_384_KEY_GEN 0x2C3UL
#define CKM_SHA3_512 0x2D0UL
#define CKM_SHA3_512_HMAC 0x2D1UL
#define CKM_SHA3_512_HMAC_GENERAL 0x2D2UL
#define CKM_SHA3_512_KEY_GEN 0x2D3UL
#endif

#ifndef CKM_SHA3_256_RSA_PKCS
#define CKM_SHA3_256_RSA_PKCS 0x60UL
#define CKM_SHA3_384_RSA_PKCS 0x61UL
#define CKM_SHA3_512_RSA_PKCS 0x62UL
#define CKM_SHA3_256_RSA_PKCS_PSS 0x63UL
#define CKM_SHA3_384_RSA_PKCS_PSS 0x64UL
#define CKM_SHA3_512_RSA_PKCS_PSS 0x65UL
#define CKM_SHA3_224_RSA_PKCS 0x66UL
#define CKM_SHA3_224_RSA_PKCS_PSS 0x67UL
#endif

#ifndef CKM_DSA_SHA3_224
#define CKM_DSA_SHA3_224 0x18UL
#define CKM_DSA_SHA3_256 0x19UL
#define CKM_DSA_SHA3_384 0x1AUL
#define CKM_DSA_SHA3_512 0x1BUL
#endif

#ifndef CKM_ECDSA_SHA3_224
#define CKM_ECDSA_SHA3_224 0x1047UL
#define CKM_ECDSA_SHA3_256 0x1048UL
#define CKM_ECDSA_SHA3_384 0x1049UL
#define CKM_ECDSA_SHA3_512 0x104AUL
#endif

#ifndef CKM_SHA3_256_KEY_DERIVE
#define CKM_SHA3_256_KEY_DERIVE 0x397UL
#define CKM_SHA3_224_KEY_DERIVE 0x398UL
#define CKM_SHA3_384_KEY_DERIVE 0x399UL
#define CKM_SHA3_512_KEY_DERIVE 0x39AUL
#define CKM_SHAKE_128_KEY_DERIVE 0x39BUL
#define CKM_SHAKE_256_KEY_DERIVE 0x39CUL
#endif

#ifndef CKG_MGF1_SHA3_224
#define CKG_MGF1_SHA3_224 0x6UL
#define CKG_MGF1_SHA3_256 0x7UL
#define CKG_MGF1_SHA3_384 0x8UL
#define CKG_MGF1_SHA3_512 0x9UL
#endif

// RC2 in CBC mode: the effective key size and the IV.
struct CK_RC2_CBC_PARAMS {
    CK_ULONG ulEffectiveBits;
    CK_BYTE iv[8];
};
typedef CK_RC2_CBC_PARAMS* CK_RC2_CBC_PARAMS_PTR;
