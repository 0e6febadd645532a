// Named object identifiers, as arc arrays for TXVASNObjectID::set_value and is_equal
// (std::size gives the arc count).
#pragma once

// Constant tables of object identifiers, one array per algorithm, curve or name attribute, with no
// code or state of their own. A caller passes an array with its arc count to set an identifier or
// to test a decoded one. The lengths differ from entry to entry, so the count has to be taken from
// the array itself, before it decays to a pointer. Being static constexpr members, the arrays need
// no definition in a source file and no TXVASNOID object.
struct TXVASNOID {
    // Public-key algorithms.
    static constexpr unsigned int VALUE_RSA[] = {1, 2, 840, 113549, 1, 1, 1};
    // Names no hash: the hash, mask generation and salt length travel in the algorithm parameters,
    // so a match here must be followed by reading those, as TXVASNUtility::decodePSSParams does.
    static constexpr unsigned int VALUE_RSASSAPSSSignature[] = {1, 2, 840, 113549, 1, 1, 10};
    // Appears inside the PSS parameters as the mask generation function, not as a key or signature
    // algorithm.
    static constexpr unsigned int VALUE_MGF1[] = {1, 2, 840, 113549, 1, 1, 8};
    static constexpr unsigned int VALUE_DSA[] = {1, 2, 840, 10040, 4, 1};
    // Says only that the key is an elliptic-curve key; the curve is given separately in the
    // parameters, for instance by one of the named curves below.
    static constexpr unsigned int VALUE_EC_ecPublicKey[] = {1, 2, 840, 10045, 2, 1};

    // Named curves.
    static constexpr unsigned int VALUE_EC_NamedCurve_secp256r1[] = {1, 2, 840, 10045, 3, 1, 7};
    // Five arcs under a different root than secp256r1 with its seven, so the curves share neither
    // a prefix nor a count.
    static constexpr unsigned int VALUE_EC_NamedCurve_secp384r1[] = {1, 3, 132, 0, 34};
    static constexpr unsigned int VALUE_EC_NamedCurve_secp521r1[] = {1, 3, 132, 0, 35};

    // Digest algorithms.
    static constexpr unsigned int VALUE_MD5DigestAlgorithm[] = {1, 2, 840, 113549, 2, 5};
    static constexpr unsigned int VALUE_SHA1DigestAlgorithm[] = {1, 3, 14, 3, 2, 26};
    static constexpr unsigned int VALUE_SHA256DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 1};
    static constexpr unsigned int VALUE_SHA384DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 2};
    static constexpr unsigned int VALUE_SHA512DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 3};
    // The last arc does not follow digest size: 256, 384, 512 and 224 bits are 1, 2, 3 and 4.
    static constexpr unsigned int VALUE_SHA224DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 4};
    static constexpr unsigned int VALUE_SHA3_224DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 7};
    static constexpr unsigned int VALUE_SHA3_256DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 8};
    static constexpr unsigned int VALUE_SHA3_384DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 9};
    static constexpr unsigned int VALUE_SHA3_512DigestAlgorithm[] = {2, 16, 840, 1, 101, 3, 4, 2, 10};

    // Signature algorithms.
    static constexpr unsigned int VALUE_MD5WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 4};
    static constexpr unsigned int VALUE_SHA1WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 5};
    static constexpr unsigned int VALUE_SHA256WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 11};
    static constexpr unsigned int VALUE_SHA384WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 12};
    static constexpr unsigned int VALUE_SHA512WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 13};
    // SHA-224 again comes last, at 14 after 11 to 13 for SHA-256 to SHA-512.
    static constexpr unsigned int VALUE_SHA224WithRSASignature[] = {1, 2, 840, 113549, 1, 1, 14};
    // The SHA-3 variants leave the 1.2.840.113549.1.1 branch of the other RSA signatures, so a
    // test on that prefix would miss them.
    static constexpr unsigned int VALUE_SHA3_224WithRSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 13};
    static constexpr unsigned int VALUE_SHA3_256WithRSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 14};
    static constexpr unsigned int VALUE_SHA3_384WithRSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 15};
    static constexpr unsigned int VALUE_SHA3_512WithRSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 16};
    static constexpr unsigned int VALUE_SHA1WithDSASignature[] = {1, 2, 840, 10040, 4, 3};
    static constexpr unsigned int VALUE_SHA224WithDSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 1};
    static constexpr unsigned int VALUE_SHA256WithDSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 2};
    static constexpr unsigned int VALUE_SHA384WithDSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 3};
    static constexpr unsigned int VALUE_SHA512WithDSASignature[] = {2, 16, 840, 1, 101, 3, 4, 3, 4};
    static constexpr unsigned int VALUE_EC_ecdsa_with_SHA1[] = {1, 2, 840, 10045, 4, 1};
    // The SHA-2 variants sit one level deeper than SHA-1: 4, 3, 1 here against 4, 1 above, seven
    // arcs instead of six.
    static constexpr unsigned int VALUE_EC_ecdsa_with_SHA224[] = {1, 2, 840, 10045, 4, 3, 1};
    static constexpr unsigned int VALUE_EC_ecdsa_with_SHA256[] = {1, 2, 840, 10045, 4, 3, 2};
    static constexpr unsigned int VALUE_EC_ecdsa_with_SHA384[] = {1, 2, 840, 10045, 4, 3, 3};
    static constexpr unsigned int VALUE_EC_ecdsa_with_SHA512[] = {1, 2, 840, 10045, 4, 3, 4};

    // Password-based encryption of private keys (PKCS#5, PKCS#12) and its ciphers and PRFs.
    static constexpr unsigned int VALUE_PBES2[] = {1, 2, 840, 113549, 1, 5, 13};
    // Used within PBES2 parameters as the key derivation, next to a separate cipher identifier
    // such as VALUE_AES256_CBC.
    static constexpr unsigned int VALUE_PBKDF2[] = {1, 2, 840, 113549, 1, 5, 12};
    // Unlike PBES2, this single identifier fixes both hash and cipher.
    static constexpr unsigned int VALUE_PBEWithSHAAnd3KeyTripleDES_CBC[] = {1, 2, 840, 113549, 1, 12, 1, 3};
    static constexpr unsigned int VALUE_HMACWithSHA1[] = {1, 2, 840, 113549, 2, 7};
    static constexpr unsigned int VALUE_HMACWithSHA224[] = {1, 2, 840, 113549, 2, 8};
    static constexpr unsigned int VALUE_HMACWithSHA256[] = {1, 2, 840, 113549, 2, 9};
    static constexpr unsigned int VALUE_HMACWithSHA384[] = {1, 2, 840, 113549, 2, 10};
    static constexpr unsigned int VALUE_HMACWithSHA512[] = {1, 2, 840, 113549, 2, 11};
    static constexpr unsigned int VALUE_DES_EDE3_CBC[] = {1, 2, 840, 113549, 3, 7};
    static constexpr unsigned int VALUE_AES128_CBC[] = {2, 16, 840, 1, 101, 3, 4, 1, 2};
    // The key sizes lie 20 apart in the last arc: 2, 22 and 42 for 128, 192 and 256 bits.
    static constexpr unsigned int VALUE_AES192_CBC[] = {2, 16, 840, 1, 101, 3, 4, 1, 22};
    static constexpr unsigned int VALUE_AES256_CBC[] = {2, 16, 840, 1, 101, 3, 4, 1, 42};

    // Name attribute types (X.520, PKCS#9).
    static constexpr unsigned int VALUE_CommonName[] = {2, 5, 4, 3};
    static constexpr unsigned int VALUE_CountryName[] = {2, 5, 4, 6};
    static constexpr unsigned int VALUE_OrganizationName[] = {2, 5, 4, 10};
    static constexpr unsigned int VALUE_OrganizationalUnitName[] = {2, 5, 4, 11};
    // Lies outside the 2.5.4 branch of the other name attributes and has seven arcs, not four.
    static constexpr unsigned int VALUE_EmailAddress[] = {1, 2, 840, 113549, 1, 9, 1};
};
