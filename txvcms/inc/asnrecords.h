// The X.509, PKCS and key records built on the ASN.1 framework. Members are public, named as in
// their standards, embedded and registered in the order of encoding. Each record takes the
// security type given to its constructor only where its comment says so; every other part is
// public. A new record is empty: no member has a value until it is set or decoded.
#pragma once

#include "asnbase.h"

// AlgorithmIdentifier (X.509): the parameters are held as their undecoded element.
class TXVASNAlgorithmID : public TXVASNSequence {
public:
    explicit TXVASNAlgorithmID(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNAlgorithmID() override = default;

    TXVASNObjectID algorithm;
    TXVASNAny parameters;  // OPTIONAL
};

// SubjectPublicKeyInfo (X.509).
class TXVASNSubjectPublicKeyInfo : public TXVASNSequence {
public:
    explicit TXVASNSubjectPublicKeyInfo(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNSubjectPublicKeyInfo() override = default;

    TXVASNAlgorithmID algorithm;
    TXVASNBitString subjectPublicKey;
};

// RSAPublicKey (PKCS#1); both integers take the given security type.
class TXVASNRSAPublicKey : public TXVASNSequence {
public:
    explicit TXVASNRSAPublicKey(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNRSAPublicKey() override = default;

    TXVASNInteger modulus;
    TXVASNInteger publicExponent;
};

// RSAPrivateKey (PKCS#1), the two-prime form; the sequence and all nine integers take the given
// security type.
class TXVASNRSAPrivateKey : public TXVASNSequence {
public:
    explicit TXVASNRSAPrivateKey(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNRSAPrivateKey() override = default;

    TXVASNInteger version;
    TXVASNInteger modulus;
    TXVASNInteger publicExponent;
    TXVASNInteger privateExponent;
    TXVASNInteger prime1;
    TXVASNInteger prime2;
    TXVASNInteger exponent1;
    TXVASNInteger exponent2;
    TXVASNInteger coefficient;
};

// Attribute (X.501): the SET OF values is held as one undecoded element. The attribute takes the
// given security type, its members not.
class TXVASNAttribute : public TXVASNSequence {
public:
    explicit TXVASNAttribute(TXVASNSecurityType securityType = TXVASNPublic);
    ~TXVASNAttribute() override = default;

    TXVASNObjectID type;
    TXVASNAny values;
};

// SET OF Attribute. Marked optional and without elements, it writes nothing.
class TXVASNAttributes : public TXVASNSetOf<TXVASNAttribute> {
public:
    explicit TXVASNAttributes(TXVASNSecurityType type = TXVASNPublic) : TXVASNSetOf<TXVASNAttribute>(type) {}
    ~TXVASNAttributes() override = default;

    using TXVASNObject::read;
    int write(TXVASNBuffer& out) const override;
};

// PrivateKeyInfo (PKCS#8); only privateKey takes the given security type. The attributes start
// absent and optional.
class TXVASNPrivateKeyInfo : public TXVASNSequence {
public:
    explicit TXVASNPrivateKeyInfo(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNPrivateKeyInfo() override = default;

    TXVASNInteger version;
    TXVASNAlgorithmID privateKeyAlgorithm;
    TXVASNOctetString privateKey;
    TXVASNImplicit<TXVASNAttributes, 2, 0u> attributes;  // [0] IMPLICIT, OPTIONAL
};

// EncryptedPrivateKeyInfo (PKCS#8); encryptedData takes the given security type.
class TXVASNEncryptedPrivateKeyInfo : public TXVASNSequence {
public:
    explicit TXVASNEncryptedPrivateKeyInfo(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNEncryptedPrivateKeyInfo() override = default;

    TXVASNAlgorithmID encryptionAlgorithm;
    TXVASNOctetString encryptedData;
};

// AttributeTypeAndValue (X.501), the value held as its undecoded element.
class TXVASNAttributeTypeAndValue : public TXVASNSequence {
public:
    explicit TXVASNAttributeTypeAndValue(TXVASNSecurityType securityType = TXVASNPublic);
    ~TXVASNAttributeTypeAndValue() override = default;

    TXVASNObjectID type;
    TXVASNAny value;
};

class TXVASNRelativeDistinguishedName : public TXVASNSetOf<TXVASNAttributeTypeAndValue> {
public:
    explicit TXVASNRelativeDistinguishedName(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNSetOf<TXVASNAttributeTypeAndValue>(type) {}
    ~TXVASNRelativeDistinguishedName() override = default;
};

// Name (X.501): a SEQUENCE OF RelativeDistinguishedName.
class TXVASNx500Name : public TXVASNSequenceOf<TXVASNRelativeDistinguishedName> {
public:
    explicit TXVASNx500Name(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNSequenceOf<TXVASNRelativeDistinguishedName>(type) {}
    ~TXVASNx500Name() override = default;

    // The name comparison: 0 when the names are equal, otherwise negative or positive (a stable
    // order). Names are equal when they have the same RDNs in the same order and each RDN the same
    // set of attribute types and values; text values of the usual string types compare without
    // regard to ASCII case, leading and trailing blanks and runs of inner blanks, and whichever of
    // those string types holds them; every other value compares by its encoding.
    int compare(const TXVASNx500Name& other) const;
    using TXVASNObject::compare;
};

// Time (X.509): CHOICE { utcTime UTCTime, generalTime GeneralizedTime }.
class TXVASNTime : public TXVASNChoice {
public:
    explicit TXVASNTime(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNTime() override = default;

    TXVASNUTCTime utcTime;
    TXVASNGeneralizedTime generalTime;
};

// The time of a validity period.
class TXVASNValidityTime : public TXVASNTime {
public:
    explicit TXVASNValidityTime(TXVASNSecurityType type = TXVASNPublic) : TXVASNTime(type) {}
    ~TXVASNValidityTime() override = default;
};

// Validity (X.509).
class TXVASNValidity : public TXVASNSequence {
public:
    explicit TXVASNValidity(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNValidity() override = default;

    TXVASNValidityTime notBefore;
    TXVASNValidityTime notAfter;
};

// Extension (X.509): critical is BOOLEAN DEFAULT FALSE.
class TXVASNx509Extension : public TXVASNSequence {
public:
    explicit TXVASNx509Extension(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNx509Extension() override = default;

    TXVASNObjectID extnID;
    TXVASNBoolean critical;
    TXVASNOctetString extnValue;
};

class TXVASNx509Extensions : public TXVASNSequenceOf<TXVASNx509Extension> {
public:
    explicit TXVASNx509Extensions(TXVASNSecurityType type = TXVASNPublic)
        : TXVASNSequenceOf<TXVASNx509Extension>(type) {}
    ~TXVASNx509Extensions() override = default;
};

// The certificate version, [0] EXPLICIT INTEGER DEFAULT 0 (version 1).
class TXVASNVersion : public TXVASNExplicit<TXVASNInteger, 2, 0u> {
public:
    explicit TXVASNVersion(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNVersion() override = default;
};

// TBSCertificate (X.509).
class TXVASNTBSCertificate : public TXVASNSequence {
public:
    explicit TXVASNTBSCertificate(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNTBSCertificate() override = default;

    TXVASNVersion version;
    TXVASNInteger serialNumber;
    TXVASNAlgorithmID signature;
    TXVASNx500Name issuer;
    TXVASNValidity validity;
    TXVASNx500Name subject;
    TXVASNSubjectPublicKeyInfo subjectPublicKeyInfo;
    TXVASNImplicit<TXVASNBitString, 2, 1u> issuerUniqueID;   // OPTIONAL
    TXVASNImplicit<TXVASNBitString, 2, 2u> subjectUniqueID;  // OPTIONAL
    TXVASNExplicit<TXVASNx509Extensions, 2, 3u> extensions;  // OPTIONAL, SIZE (1..MAX)
};

// Certificate (X.509).
class TXVASNx509Certificate : public TXVASNSequence {
public:
    explicit TXVASNx509Certificate(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNx509Certificate() override = default;

    TXVASNTBSCertificate tbsCertificate;
    TXVASNAlgorithmID signatureAlgorithm;
    TXVASNBitString signature;
};

// CertificationRequestInfo (PKCS#10); the attributes are mandatory, possibly empty.
class TXVASNCertificationRequestInfo : public TXVASNSequence {
public:
    explicit TXVASNCertificationRequestInfo(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNCertificationRequestInfo() override = default;

    TXVASNInteger version;
    TXVASNx500Name subject;
    TXVASNSubjectPublicKeyInfo subjectPKInfo;
    TXVASNImplicit<TXVASNAttributes, 2, 0u> attributes;  // [0] IMPLICIT
};

// CertificationRequest (PKCS#10). The security type is not used: every part is public.
class TXVASNCertificationRequest : public TXVASNSequence {
public:
    explicit TXVASNCertificationRequest(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNCertificationRequest() override = default;

    TXVASNCertificationRequestInfo certificationRequestInfo;
    TXVASNAlgorithmID signatureAlgorithm;
    TXVASNBitString signature;
};

// IssuerAndSerialNumber (PKCS#7).
class TXVASNIssuerAndSerialNumber : public TXVASNSequence {
public:
    explicit TXVASNIssuerAndSerialNumber(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNIssuerAndSerialNumber() override = default;

    TXVASNx500Name issuer;
    TXVASNInteger serialNumber;
};

// DigestInfo (PKCS#1).
class TXVASNDigestInfo : public TXVASNSequence {
public:
    explicit TXVASNDigestInfo(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNDigestInfo() override = default;

    TXVASNAlgorithmID digestAlgorithm;
    TXVASNOctetString digest;
};

// ECDSA-Sig-Value (SEC 1); the sequence and both integers take the given security type.
class TXVASNECDSASignature : public TXVASNSequence {
public:
    explicit TXVASNECDSASignature(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNECDSASignature() override = default;

    TXVASNInteger r;
    TXVASNInteger s;
};

// ECParameters (RFC 5480): CHOICE { namedCurve, implicitlyCA, specifiedCurve }.
class TXVASNECParameters : public TXVASNChoice {
public:
    explicit TXVASNECParameters(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNECParameters() override = default;

    TXVASNObjectID namedCurve;
    TXVASNNull implicitlyCA;
    TXVASNAny specifiedCurve;
};

// Dss-Parms (RFC 3279).
class TXVASNDssParms : public TXVASNSequence {
public:
    explicit TXVASNDssParms(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNDssParms() override = default;

    TXVASNInteger p;
    TXVASNInteger q;
    TXVASNInteger g;
};

// DHParameter (PKCS#3).
class TXVASNDHParms : public TXVASNSequence {
public:
    explicit TXVASNDHParms(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNDHParms() override = default;

    TXVASNInteger prime;
    TXVASNInteger base;
    TXVASNInteger privateValueLength;  // OPTIONAL
};

// ECPrivateKey (RFC 5915). A new record holds version 1. The record, version, privateKey and the
// two wrappers take the given security type; the wrapped parameters and key do not.
class TXVASNECPrivateKey : public TXVASNSequence {
public:
    explicit TXVASNECPrivateKey(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNECPrivateKey() override = default;

    TXVASNInteger version;
    TXVASNOctetString privateKey;
    TXVASNExplicit<TXVASNECParameters, 2, 0> parameters;  // OPTIONAL
    TXVASNExplicit<TXVASNBitString, 2, 1> publicKey;      // OPTIONAL
};

// RSASSA-PSS-params (RFC 8017). Absent members stand for their defaults: SHA-1, MGF1 with SHA-1,
// salt length 20, trailer field 1.
class TXVASNRSASSAPSSParams : public TXVASNSequence {
public:
    explicit TXVASNRSASSAPSSParams(TXVASNSecurityType type = TXVASNPublic);
    ~TXVASNRSASSAPSSParams() override = default;

    TXVASNExplicit<TXVASNAlgorithmID, 2, 0> hashAlgorithm;     // DEFAULT sha1
    TXVASNExplicit<TXVASNAlgorithmID, 2, 1> maskGenAlgorithm;  // DEFAULT mgf1SHA1
    TXVASNExplicit<TXVASNInteger, 2, 2> saltLength;            // DEFAULT 20
    TXVASNExplicit<TXVASNInteger, 2, 3> trailerField;          // DEFAULT 1
};
