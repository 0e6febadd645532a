// Member registration, tags and flags of the records.
#include "asnrecords.h"

#include <initializer_list>

namespace {

// Registers the members in list order, so for a SEQUENCE the list has to follow the field order of
// the ASN.1 definition. The pointers refer to members of the record itself and so share its
// lifetime.
void registerAll(TXVASNComposite& record, std::initializer_list<TXVASNObject*> members) {
    for (TXVASNObject* member : members) record.register_child(member);
}

}  // namespace

// Parameters may be missing because some algorithms have none: an ECDSA-with-SHA256 identifier is
// just an OID inside a SEQUENCE.
TXVASNAlgorithmID::TXVASNAlgorithmID(TXVASNSecurityType type) : TXVASNSequence(type) {
    parameters.set_optional(true);
    registerAll(*this, {&algorithm, &parameters});
}

TXVASNSubjectPublicKeyInfo::TXVASNSubjectPublicKeyInfo(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&algorithm, &subjectPublicKey});
}

TXVASNRSAPublicKey::TXVASNRSAPublicKey(TXVASNSecurityType type)
    : TXVASNSequence(type), modulus(type), publicExponent(type) {
    registerAll(*this, {&modulus, &publicExponent});
}

// Hands the security type to each integer, so the private exponent, the primes and the CRT values
// are held the same way as the record that owns them.
TXVASNRSAPrivateKey::TXVASNRSAPrivateKey(TXVASNSecurityType type)
    : TXVASNSequence(type),
      version(type),
      modulus(type),
      publicExponent(type),
      privateExponent(type),
      prime1(type),
      prime2(type),
      exponent1(type),
      exponent2(type),
      coefficient(type) {
    registerAll(*this, {&version, &modulus, &publicExponent, &privateExponent, &prime1, &prime2, &exponent1,
                        &exponent2, &coefficient});
}

TXVASNAttribute::TXVASNAttribute(TXVASNSecurityType securityType) : TXVASNSequence(securityType) {
    registerAll(*this, {&type, &values});
}

// An empty optional set writes no bytes and reports success (0). An empty set that is not optional
// still goes to the base class to be written.
int TXVASNAttributes::write(TXVASNBuffer& out) const {
    if (is_optional() && get_child_count() == 0) return 0;
    return TXVASNSetOf<TXVASNAttribute>::write(out);
}

// Only the key octets take the caller's security type; the sequence itself is built with the
// default of its base.
TXVASNPrivateKeyInfo::TXVASNPrivateKeyInfo(TXVASNSecurityType type) : TXVASNSequence(), privateKey(type) {
    attributes.set_optional(true);
    attributes.invalidate_value();
    registerAll(*this, {&version, &privateKeyAlgorithm, &privateKey, &attributes});
}

TXVASNEncryptedPrivateKeyInfo::TXVASNEncryptedPrivateKeyInfo(TXVASNSecurityType type)
    : TXVASNSequence(), encryptedData(type) {
    registerAll(*this, {&encryptionAlgorithm, &encryptedData});
}

TXVASNAttributeTypeAndValue::TXVASNAttributeTypeAndValue(TXVASNSecurityType securityType)
    : TXVASNSequence(securityType) {
    registerAll(*this, {&type, &value});
}

TXVASNTime::TXVASNTime(TXVASNSecurityType type) : TXVASNChoice(type) {
    registerAll(*this, {&utcTime, &generalTime});
}

TXVASNValidity::TXVASNValidity(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&notBefore, &notAfter});
}

// An extension that omits critical has to read as not critical, and DER leaves out a field that
// equals its default, so the default here is false.
TXVASNx509Extension::TXVASNx509Extension(TXVASNSecurityType type) : TXVASNSequence(type) {
    critical.set_default_value(false);
    registerAll(*this, {&extnID, &critical, &extnValue});
}

// X.509 counts versions from 0: v1 is 0 and v3 is 2. A certificate without the field is therefore
// v1, which is what the default of 0 yields.
TXVASNVersion::TXVASNVersion(TXVASNSecurityType type) : TXVASNExplicit<TXVASNInteger, 2, 0u>(type) {
    value.set_default_value(0);
}

// The three trailing fields belong to X.509 v2 and v3. Being optional, they let a v1 certificate
// that ends after its public key decode.
TXVASNTBSCertificate::TXVASNTBSCertificate(TXVASNSecurityType type) : TXVASNSequence(type) {
    issuerUniqueID.set_optional(true);
    subjectUniqueID.set_optional(true);
    extensions.set_optional(true);
    registerAll(*this, {&version, &serialNumber, &signature, &issuer, &validity, &subject,
                        &subjectPublicKeyInfo, &issuerUniqueID, &subjectUniqueID, &extensions});
}

TXVASNx509Certificate::TXVASNx509Certificate(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&tbsCertificate, &signatureAlgorithm, &signature});
}

TXVASNCertificationRequestInfo::TXVASNCertificationRequestInfo(TXVASNSecurityType type)
    : TXVASNSequence(type) {
    registerAll(*this, {&version, &subject, &subjectPKInfo, &attributes});
}

TXVASNCertificationRequest::TXVASNCertificationRequest(TXVASNSecurityType) : TXVASNSequence() {
    registerAll(*this, {&certificationRequestInfo, &signatureAlgorithm, &signature});
}

TXVASNIssuerAndSerialNumber::TXVASNIssuerAndSerialNumber(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&issuer, &serialNumber});
}

TXVASNDigestInfo::TXVASNDigestInfo(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&digestAlgorithm, &digest});
}

TXVASNECDSASignature::TXVASNECDSASignature(TXVASNSecurityType type) : TXVASNSequence(type), r(type), s(type) {
    registerAll(*this, {&r, &s});
}

TXVASNECParameters::TXVASNECParameters(TXVASNSecurityType type) : TXVASNChoice(type) {
    registerAll(*this, {&namedCurve, &implicitlyCA, &specifiedCurve});
}

TXVASNDssParms::TXVASNDssParms(TXVASNSecurityType type) : TXVASNSequence(type) {
    registerAll(*this, {&p, &q, &g});
}

TXVASNDHParms::TXVASNDHParms(TXVASNSecurityType type) : TXVASNSequence(type) {
    privateValueLength.set_optional(true);
    registerAll(*this, {&prime, &base, &privateValueLength});
}

TXVASNECPrivateKey::TXVASNECPrivateKey(TXVASNSecurityType type)
    : TXVASNSequence(type), version(type), privateKey(type), parameters(type), publicKey(type) {
    parameters.set_optional(true);
    publicKey.set_optional(true);
    registerAll(*this, {&version, &privateKey, &parameters, &publicKey});
    // 1 is the fixed version of an EC private key structure. With it set here, code that builds a
    // record need not fill it in.
    version.set_value(1);
}

// An empty SEQUENCE stands for salt length 20 and trailer 1 through the defaults, 20 being the
// size of a SHA-1 digest. The two algorithms are only marked optional, so a reader has to supply
// SHA-1 itself when they are absent, as TXVASNUtility::decodePSSParams does.
TXVASNRSASSAPSSParams::TXVASNRSASSAPSSParams(TXVASNSecurityType type) : TXVASNSequence(type) {
    hashAlgorithm.set_optional(true);
    maskGenAlgorithm.set_optional(true);
    saltLength.value.set_default_value(20);
    trailerField.value.set_default_value(1);
    registerAll(*this, {&hashAlgorithm, &maskGenAlgorithm, &saltLength, &trailerField});
}
