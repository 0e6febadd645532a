/*
 * Turns ASN.1 objects into DER and back, and converts between records and the forms that PKCS#11
 * uses, such as PSS parameters and raw ECDSA signatures. Values often move from one record to
 * another by being encoded with getDEREncoding and decoded with setDEREncoding. PSS decoding
 * yields hash names and PSS encoding takes them, both resolved in one table. Failures are raised
 * through check objects, except in the two functions that inspect a DER header, which return
 * negated error codes.
 */
#include "txvasnutility.h"

#include <memory>

#include "asnder.h"
#include "txvasnoid.h"

namespace {

constexpr TXVASNCheck check("txvcms/src/asn/txvasnutility");

// The hashes of RSASSA-PSS with their PKCS#11 numbers.
struct PssHash {
    const char* name;
    const unsigned int* oid;
    // Number of arcs in oid, which the bare pointer cannot tell; pssHash deduces it from the
    // array.
    unsigned int arcs;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_MECHANISM_TYPE signature;  // the combined mechanism, which hashes on the token
};

template <std::size_t N>
constexpr PssHash pssHash(const char* name, const unsigned int (&oid)[N], CK_MECHANISM_TYPE hash,
                          CK_RSA_PKCS_MGF_TYPE mgf, CK_MECHANISM_TYPE signature) {
    return {name, oid, static_cast<unsigned int>(N), hash, mgf, signature};
}

// Searched by name and by OID, so a hash needs just one row to work in both directions.
const PssHash kPssHashes[] = {
    pssHash("SHA1", TXVASNOID::VALUE_SHA1DigestAlgorithm, CKM_SHA_1, CKG_MGF1_SHA1, CKM_SHA1_RSA_PKCS_PSS),
    pssHash("SHA224", TXVASNOID::VALUE_SHA224DigestAlgorithm, CKM_SHA224, CKG_MGF1_SHA224,
            CKM_SHA224_RSA_PKCS_PSS),
    pssHash("SHA256", TXVASNOID::VALUE_SHA256DigestAlgorithm, CKM_SHA256, CKG_MGF1_SHA256,
            CKM_SHA256_RSA_PKCS_PSS),
    pssHash("SHA384", TXVASNOID::VALUE_SHA384DigestAlgorithm, CKM_SHA384, CKG_MGF1_SHA384,
            CKM_SHA384_RSA_PKCS_PSS),
    pssHash("SHA512", TXVASNOID::VALUE_SHA512DigestAlgorithm, CKM_SHA512, CKG_MGF1_SHA512,
            CKM_SHA512_RSA_PKCS_PSS),
    pssHash("SHA3_224", TXVASNOID::VALUE_SHA3_224DigestAlgorithm, CKM_SHA3_224, CKG_MGF1_SHA3_224,
            CKM_SHA3_224_RSA_PKCS_PSS),
    pssHash("SHA3_256", TXVASNOID::VALUE_SHA3_256DigestAlgorithm, CKM_SHA3_256, CKG_MGF1_SHA3_256,
            CKM_SHA3_256_RSA_PKCS_PSS),
    pssHash("SHA3_384", TXVASNOID::VALUE_SHA3_384DigestAlgorithm, CKM_SHA3_384, CKG_MGF1_SHA3_384,
            CKM_SHA3_384_RSA_PKCS_PSS),
    pssHash("SHA3_512", TXVASNOID::VALUE_SHA3_512DigestAlgorithm, CKM_SHA3_512, CKG_MGF1_SHA3_512,
            CKM_SHA3_512_RSA_PKCS_PSS),
};

const PssHash& pssHashByName(const TXVString& name) {
    for (const PssHash& h : kPssHashes) {
        if (name == h.name) return h;
    }
    // This call must not return, since there is no row to hand back a reference to.
    check.fail(TXVASNError::UnsupportedAlgorithm);
}

// The name of the hash that an AlgorithmIdentifier names; SHA-1 when it is absent (the default).
TXVString hashNameOf(const TXVASNAlgorithmID& algorithm) {
    if (!algorithm.is_present()) return "SHA1";
    for (const PssHash& h : kPssHashes) {
        if (algorithm.algorithm.is_equal(h.oid, h.arcs)) return h.name;
    }
    check.fail(TXVASNError::UnsupportedAlgorithm);
}

// Appends a big-endian unsigned number as the contents of a positive minimal INTEGER.
void setUnsigned(TXVASNInteger& integer, const unsigned char* data, std::size_t length) {
    // Needs at least one byte. The loop spares the last one, so that zero stays the single byte
    // 00.
    while (length > 1 && data[0] == 0) {
        ++data;
        --length;
    }
    TXVASNBuffer contents(length + 1, TXVASNSensitive);
    // The top bit of an INTEGER is its sign. 00 8F is stripped to 8F above and gets its 00 back
    // here, because 8F alone would read as negative.
    if ((data[0] & 0x80) != 0) contents.append(static_cast<unsigned char>(0));
    contents.append(data, length);
    check(integer.set_value(contents.getData(), contents.getLength()));
}

}  // namespace

TXVBuffer TXVASNUtility::getDEREncoding(const TXVASNObject& object) {
    return getDEREncoding(object, TXVASNPublic);
}

TXVBuffer TXVASNUtility::getDEREncoding(const TXVASNObject& object, TXVASNSecurityType storage) {
    // The security type decides whether the bytes are wiped when the storage is released.
    // TXVBuffer takes over the storage together with that mark, without copying the bytes.
    auto encoding = std::make_unique<TXVASNBuffer>(0, storage);
    check(object.write(*encoding));
    return TXVBuffer(encoding);
}

int TXVASNUtility::setDEREncoding(TXVASNObject& object, const TXVASNCBuffer& der) {
    // Reading moves the cursor past what it consumed, so whatever is left in it afterwards is data
    // behind the object.
    TXVASNCBuffer cursor = der;
    check(object.read(cursor));
    if (!cursor.empty()) check.fail(TXVASNError::TrailingData);
    return 0;
}

void TXVASNUtility::convertOctetString2BitString(const TXVASNOctetString& in, TXVASNBitString& out) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    check(in.get_value(data, length));
    // The length of a bit string counts bits: 32 octets become 256.
    check(out.set_value(data, length * 8));
}

void TXVASNUtility::getIssuerAndSerialNumber(const TXVASNx509Certificate& certificate,
                                             TXVASNIssuerAndSerialNumber& out) {
    const TXVASNTBSCertificate& tbs = certificate.tbsCertificate;
    setDEREncoding(out.issuer, getDEREncoding(tbs.issuer));
    setDEREncoding(out.serialNumber, getDEREncoding(tbs.serialNumber));
}

void TXVASNUtility::decodePSSParams(const TXVASNObject& params, TXVString& hash, TXVString& mgfHash,
                                    unsigned int& saltLength) {
    const TXVBuffer der = getDEREncoding(params);
    TXVASNRSASSAPSSParams pss;
    TXVASNAlgorithmID wrapper;
    TXVASNCBuffer cursor = der.get();
    // The input may be the bare parameters or a whole AlgorithmIdentifier with the RSASSA-PSS OID.
    // A failed read here only points to the first form, so its code is tested and not passed to
    // check. An identifier without parameters leaves pss at its defaults: SHA1, SHA1 and a salt of
    // 20.
    if (wrapper.read(cursor) == 0 && cursor.empty() &&
        wrapper.algorithm.is_equal(TXVASNOID::VALUE_RSASSAPSSSignature)) {
        if (wrapper.parameters.is_present()) setDEREncoding(pss, getDEREncoding(wrapper.parameters));
    } else {
        setDEREncoding(pss, der);
    }

    const TXVString digest = hashNameOf(pss.hashAlgorithm.value);
    TXVString mgfDigest = "SHA1";
    if (pss.maskGenAlgorithm.is_present()) {
        const TXVASNAlgorithmID& mgf = pss.maskGenAlgorithm.value;
        if (!mgf.algorithm.is_equal(TXVASNOID::VALUE_MGF1) || !mgf.parameters.is_present()) {
            check.fail(TXVASNError::UnsupportedAlgorithm);
        }
        TXVASNAlgorithmID mgfAlgorithm;
        setDEREncoding(mgfAlgorithm, getDEREncoding(mgf.parameters));
        mgfDigest = hashNameOf(mgfAlgorithm);
    }
    long long salt = 0;
    long long trailer = 0;
    check(pss.saltLength.value.get_value(salt));
    check(pss.trailerField.value.get_value(trailer));
    // Keeps the cast below exact: 4294967295 still fits a 32-bit unsigned int, 4294967296 does
    // not.
    if (salt < 0 || salt > 0xFFFFFFFFLL) check.fail(TXVASNError::InvalidValue);
    // CK_RSA_PKCS_PSS_PARAMS has no field for the trailer, so another value could not be passed on
    // to a token.
    if (trailer != 1) check.fail(TXVASNError::UnsupportedAlgorithm);

    // The results are set after all the checks, so rejected input leaves the caller's values as
    // they were.
    hash = digest;
    mgfHash = mgfDigest;
    saltLength = static_cast<unsigned int>(salt);
}

// The mechanism keeps a pointer to params, so params must outlive each use of the mechanism. The
// message hash and the mask hash are looked up separately and may differ. SHA256 for both with a
// salt of 32 gives CKM_SHA256_RSA_PKCS_PSS, CKG_MGF1_SHA256 and sLen 32.
void TXVASNUtility::encodePSSParams(CK_MECHANISM& mechanism, CK_RSA_PKCS_PSS_PARAMS& params,
                                    const TXVString& hash, const TXVString& mgfHash,
                                    unsigned int saltLength) {
    const PssHash& digest = pssHashByName(hash);
    const PssHash& mgf = pssHashByName(mgfHash);
    params.hashAlg = digest.hash;
    params.mgf = mgf.mgf;
    params.sLen = saltLength;
    mechanism.mechanism = digest.signature;
    mechanism.pParameter = &params;
    mechanism.ulParameterLen = sizeof(params);
}

void TXVASNUtility::setASNECDSASignature(TXVASNECDSASignature& record, const TXVBuffer& raw) {
    const std::size_t length = raw.getLength();
    if (length == 0 || length % 2 != 0) check.fail(TXVASNError::InvalidValue);
    // r and s have equal width in the raw form: 64 bytes split into 32 and 32. setUnsigned then
    // drops their padding zeros.
    const std::size_t half = length / 2;
    setUnsigned(record.r, raw.getValue(), half);
    setUnsigned(record.s, raw.getValue() + half, half);
}

int txvasn_GetType(const TXVASNCBuffer& der) { return der.empty() ? -TXVASNError::Truncated : der[0]; }

// Returns the length of the contents, or the negated error code. For a header of 30 82 01 0A that
// is 266. headerLength may be null and is written only on success.
long txvasn_GetLength(const TXVASNCBuffer& der, std::size_t* headerLength) {
    txvasn::Header header;
    if (int rc = txvasn::parseHeader(der, header)) return -static_cast<long>(rc);
    if (header.indefinite) return -static_cast<long>(TXVASNError::BadLength);
    if (headerLength != nullptr) *headerLength = header.headerLength;
    return static_cast<long>(header.length);
}

void TXVDBUtility::throwWrongType(unsigned long line) {
    constexpr TXVASNCheck downcastCheck("txvcms/inc/txvasnutility",
                                        "The object is not of the requested type");
    downcastCheck.fail(TXVASNError::WrongType, line);
}
