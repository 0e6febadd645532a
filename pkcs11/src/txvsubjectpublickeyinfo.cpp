/*
 * Pairs each PKCS#8 PrivateKeyInfo or X.509 SubjectPublicKeyInfo container with an RSA key record
 * that it owns, decoded from the container's key field. Loading DER fills the container first and
 * then that record. The component getters and setters work on the record, so a changed component
 * reaches the container's key field when getDER() encodes the record back into it. Copies also
 * travel as DER, which gives each object a record of its own. The container's algorithm decides
 * whether a component getter answers: for anything but RSA and RSASSA-PSS the result is empty.
 */
#include "txvsubjectpublickeyinfo.h"

#include <cstddef>

#include "keytemplates.h"
#include "pkcs11trace.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvexception.h"

namespace {

using p11trace::kComponent;
constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/txvsubjectpublickeyinfo"};

constexpr TXVASNCheck check(kUnit);

// The containers whose key field holds a PKCS#1 key: an RSASSA-PSS key is an RSA key whose use
// is restricted, with the same RSAPrivateKey and RSAPublicKey.
bool accepted(const TXVASNAlgorithmID& algorithm) {
    return algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSA) ||
           algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSASSAPSSSignature);
}

// The view past every leading 0x00 byte, never beyond the end.
TXVASNCBuffer withoutLeadingZeros(TXVASNCBuffer value) {
    while (!value.empty() && value[0] == 0x00) value.advance(1);
    return value;
}

// One component getter: empty for a container of another algorithm, else the INTEGER's content
// octets, stripped of leading zeros on request.
template <class Record>
TXVBuffer component(const TXVASNAlgorithmID& algorithm, const Record& record, TXVASNInteger Record::*member,
                    bool strip) {
    TXVBuffer out;
    // Marked before the early return, so even the empty answer for another algorithm carries the
    // record's sensitivity, and before assign(), so the key bytes land in a buffer that is already
    // marked.
    if (record.get_security_type() == TXVASNSensitive) out.setSensitiveData();
    if (!accepted(algorithm)) return out;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    check((record.*member).get_value(data, length));
    TXVASNCBuffer value(data, length);
    // A positive INTEGER whose top bit is set needs a sign byte: content 00 c5 a1 comes out as c5
    // a1 when stripped. A zero, content 00, is stripped to nothing, so an empty result does not by
    // itself mean another algorithm.
    if (strip) value = withoutLeadingZeros(value);
    out.assign(value.getData(), value.getLength());
    return out;
}

// The bytes go in as given, with no sign byte added here. An empty value is refused by set_value()
// with an error code, which check receives.
void setInteger(TXVASNInteger& integer, const TXVASNCBuffer& value) {
    check(integer.set_value(value.getData(), value.getLength()));
}

// Copies one record into another through its encoding.
void copyRecord(const TXVASNObject& from, TXVASNObject& to) {
    // The encoding is a view into scratch, so scratch has to live until read() is done. Both
    // records need the same ASN.1 shape, as the target parses exactly what the source wrote.
    TXVASNBuffer scratch;
    check(from.write(scratch));
    const TXVASNCBuffer encoding(scratch);
    check(to.read(encoding));
}

// The algorithm OID with NULL parameters.
void setAlgorithmWithNull(TXVASNAlgorithmID& algorithm, const unsigned int* arcs, unsigned int count) {
    // The parameters field is an ANY and takes a whole encoding, here 05 00. Earlier parameters
    // are replaced, so an algorithm that needs parameters of its own goes through copyRecord()
    // instead.
    TXVASNNull null(TXVASNPublic);
    TXVASNBuffer scratch;
    check(null.write(scratch));
    const TXVASNCBuffer encoding(scratch);
    check(algorithm.parameters.read(encoding));
    check(algorithm.algorithm.set_value(arcs, count));
}

// What every PrivateKeyInfo constructor does before it takes a value: version 0 in both records, no
// attributes.
void startEmpty(TXVASNPrivateKeyInfo& container, TXVASNRSAPrivateKey& key) {
    // Zero marks the first PKCS#8 version and, in RSAPrivateKey, a key of two primes.
    check(key.version.set_value(0LL));
    check(container.version.set_value(0LL));
    container.attributes.value.emptyi();
}

}  // namespace

// TXVPrivateKeyInfo

TXVPrivateKeyInfo::TXVPrivateKeyInfo(TXVASNSecurityType type)
    : TXVASNPrivateKeyInfo(type), rsaPrivateKey(std::make_unique<TXVASNRSAPrivateKey>(TXVASNSensitive)) {
    // The caller's type reaches the container alone. The RSA record is sensitive whatever is
    // passed, and so are the buffers the component getters return.
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::TXVPrivateKeyInfo()");
    startEmpty(*this, *rsaPrivateKey);
}

// The containers made from key material are sensitive, so the privateKey bytes are wiped with them.
TXVPrivateKeyInfo::TXVPrivateKeyInfo(const TXVBuffer& der)
    : TXVASNPrivateKeyInfo(TXVASNSensitive),
      rsaPrivateKey(std::make_unique<TXVASNRSAPrivateKey>(TXVASNSensitive)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::TXVPrivateKeyInfo()");
    // Has to run before setDER(): afterwards it would empty the attributes just read.
    startEmpty(*this, *rsaPrivateKey);
    setDER(der);
}

// The base is built afresh instead of copied and the RSA record is a new one, so neither object
// holds the other's record; the content then comes over as DER.
TXVPrivateKeyInfo::TXVPrivateKeyInfo(const TXVPrivateKeyInfo& other)
    : TXVASNPrivateKeyInfo(TXVASNSensitive),
      rsaPrivateKey(std::make_unique<TXVASNRSAPrivateKey>(TXVASNSensitive)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::TXVPrivateKeyInfo()");
    startEmpty(*this, *rsaPrivateKey);
    assignDER(other);
}

// Takes a plain record, which has no decoded RSA key beside it; assignDER() builds one from the
// copied privateKey field.
TXVPrivateKeyInfo::TXVPrivateKeyInfo(const TXVASNPrivateKeyInfo& other)
    : TXVASNPrivateKeyInfo(TXVASNSensitive),
      rsaPrivateKey(std::make_unique<TXVASNRSAPrivateKey>(TXVASNSensitive)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::TXVPrivateKeyInfo()");
    startEmpty(*this, *rsaPrivateKey);
    assignDER(other);
}

TXVPrivateKeyInfo::~TXVPrivateKeyInfo() {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::~TXVPrivateKeyInfo()");
}

TXVPrivateKeyInfo& TXVPrivateKeyInfo::operator=(const TXVPrivateKeyInfo& other) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::operator=()");
    // Without this test a self-assignment would empty the attributes below before they are encoded
    // as the source, and so lose them.
    if (&other == this) return *this;
    check(version.set_value(0LL));
    attributes.value.emptyi();
    assignDER(other);
    return *this;
}

void TXVPrivateKeyInfo::setDER(const TXVBuffer& der) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setDER()");
    TXVASNUtility::setDEREncoding(*this, der.get());
    // Comes second because it reads the privateKey field that the container's decode has just
    // filled.
    decodePrivateKey();
}

// Not const: the RSA record is encoded first and stored in privateKey, then the container is
// encoded around it. In the other order the result would miss component changes made since
// privateKey was last filled.
TXVBuffer TXVPrivateKeyInfo::getDER() {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getDER()");
    const TXVBuffer key = TXVASNUtility::getDEREncoding(*rsaPrivateKey);
    check(privateKey.set_value(key.getValue(), key.getLength()));
    // The container goes out as version 0 whatever version was read; the version inside the RSA
    // record is left as it is.
    check(version.set_value(0LL));
    return TXVASNUtility::getDEREncoding(*this);
}

// The OID also governs the component getters: with one that is neither RSA nor RSASSA-PSS they
// return empty buffers, although the RSA record keeps its values.
void TXVPrivateKeyInfo::setAlgorithm(const unsigned int* arcs, unsigned int count) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setAlgorithm()");
    setAlgorithmWithNull(privateKeyAlgorithm, arcs, count);
}

// Keeps the given parameters, which matters for RSASSA-PSS, where they can name the hash, the mask
// function and the salt length.
void TXVPrivateKeyInfo::setAlgorithm(const TXVASNAlgorithmID& algorithm) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setAlgorithm()");
    copyRecord(algorithm, privateKeyAlgorithm);
}

TXVASNAlgorithmID& TXVPrivateKeyInfo::getAlgorithm(TXVASNAlgorithmID& out) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getAlgorithm()");
    copyRecord(privateKeyAlgorithm, out);
    return out;
}

// With strip the result is the plain magnitude. Without it a 2048-bit modulus is 257 bytes long,
// since its set top bit calls for a leading zero.
TXVBuffer TXVPrivateKeyInfo::getModulus(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getModulus()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::modulus, strip);
}

// There is no strip choice, so the content octets come back as stored: 65537 is 01 00 01.
TXVBuffer TXVPrivateKeyInfo::getPublicExponent() const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getPublicExponent()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::publicExponent, false);
}

TXVBuffer TXVPrivateKeyInfo::getPrivateExponent(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getPrivateExponent()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::privateExponent, strip);
}

TXVBuffer TXVPrivateKeyInfo::getPrime1(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getPrime1()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::prime1, strip);
}

TXVBuffer TXVPrivateKeyInfo::getPrime2(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getPrime2()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::prime2, strip);
}

TXVBuffer TXVPrivateKeyInfo::getExponent1(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getExponent1()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::exponent1, strip);
}

TXVBuffer TXVPrivateKeyInfo::getExponent2(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getExponent2()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::exponent2, strip);
}

TXVBuffer TXVPrivateKeyInfo::getCoefficient(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::getCoefficient()");
    return component(privateKeyAlgorithm, *rsaPrivateKey, &TXVASNRSAPrivateKey::coefficient, strip);
}

// A full-length modulus has its top bit set, which an INTEGER reads as a minus sign, so it goes
// through keytemplates::setPositive where the other components go through setInteger().
void TXVPrivateKeyInfo::setModulus(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setModulus()");
    keytemplates::setPositive(rsaPrivateKey->modulus, value, kUnit);
}

// Passes the bytes on unchanged, whereas the public container's setter drops leading zeros first.
void TXVPrivateKeyInfo::setPublicExponent(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setPublicExponent()");
    setInteger(rsaPrivateKey->publicExponent, value.get());
}

void TXVPrivateKeyInfo::setPrivateExponent(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setPrivateExponent()");
    setInteger(rsaPrivateKey->privateExponent, value.get());
}

// The setters do not relate the components to one another, so a caller that changes a prime has to
// supply matching exponents and coefficient. For primes 11 and 3 with private exponent 7,
// exponent1 is 7 mod 10 = 7, exponent2 is 7 mod 2 = 1, and the coefficient is 4, because 3 * 4 mod
// 11 = 1.
void TXVPrivateKeyInfo::setPrime1(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setPrime1()");
    setInteger(rsaPrivateKey->prime1, value.get());
}

void TXVPrivateKeyInfo::setPrime2(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setPrime2()");
    setInteger(rsaPrivateKey->prime2, value.get());
}

void TXVPrivateKeyInfo::setExponent1(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setExponent1()");
    setInteger(rsaPrivateKey->exponent1, value.get());
}

void TXVPrivateKeyInfo::setExponent2(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setExponent2()");
    setInteger(rsaPrivateKey->exponent2, value.get());
}

void TXVPrivateKeyInfo::setCoefficient(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVPrivateKeyInfo::setCoefficient()");
    setInteger(rsaPrivateKey->coefficient, value.get());
}

// Refreshes the RSA record from the privateKey bytes without looking at the algorithm; component()
// does that when a value is asked for. The view is labelled sensitive so that the reader treats
// what it takes from it as secret.
void TXVPrivateKeyInfo::decodePrivateKey() {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    check(privateKey.get_value(data, length));
    TXVASNUtility::setDEREncoding(*rsaPrivateKey, TXVASNCBuffer(data, length, TXVASNSensitive));
}

// The source is known here just as an ASN.1 object, so its encoding is what gets copied, and the
// RSA record has to be rebuilt from the result.
void TXVPrivateKeyInfo::assignDER(const TXVASNObject& source) {
    const TXVBuffer der = TXVASNUtility::getDEREncoding(source);
    TXVASNUtility::setDEREncoding(*this, der.get());
    decodePrivateKey();
}

// TXVSubjectPublicKeyInfo

TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo(TXVASNSecurityType type)
    : TXVASNSubjectPublicKeyInfo(type), rsaPublicKey(std::make_unique<TXVASNRSAPublicKey>(TXVASNPublic)) {
    // SubjectPublicKeyInfo has no version or attributes, so there is nothing to preset; the
    // algorithm stays unset until setAlgorithm() or a load supplies it.
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo()");
}

TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo(const TXVBuffer& der)
    : TXVASNSubjectPublicKeyInfo(TXVASNPublic),
      rsaPublicKey(std::make_unique<TXVASNRSAPublicKey>(TXVASNPublic)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo()");
    setDER(der);
}

TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo(const TXVSubjectPublicKeyInfo& other)
    : TXVASNSubjectPublicKeyInfo(TXVASNPublic),
      rsaPublicKey(std::make_unique<TXVASNRSAPublicKey>(TXVASNPublic)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo()");
    assignDER(other);
}

TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo(const TXVASNSubjectPublicKeyInfo& other)
    : TXVASNSubjectPublicKeyInfo(TXVASNPublic),
      rsaPublicKey(std::make_unique<TXVASNRSAPublicKey>(TXVASNPublic)) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::TXVSubjectPublicKeyInfo()");
    assignDER(other);
}

TXVSubjectPublicKeyInfo::~TXVSubjectPublicKeyInfo() {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::~TXVSubjectPublicKeyInfo()");
}

TXVSubjectPublicKeyInfo& TXVSubjectPublicKeyInfo::operator=(const TXVSubjectPublicKeyInfo& other) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::operator=()");
    // Nothing is reset first, unlike in the private container: algorithm and key are both
    // mandatory fields, so the read replaces both.
    if (&other != this) assignDER(other);
    return *this;
}

void TXVSubjectPublicKeyInfo::setDER(const TXVBuffer& der) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setDER()");
    TXVASNUtility::setDEREncoding(*this, der.get());
    decodePublicKey();
}

TXVBuffer TXVSubjectPublicKeyInfo::getDER() {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::getDER()");
    const TXVBuffer key = TXVASNUtility::getDEREncoding(*rsaPublicKey);
    // A BIT STRING counts bits while the encoded key is whole bytes, so the field is filled
    // through the helper and not by a plain set_value() with a byte length.
    keytemplates::setBitString(subjectPublicKey, key, kUnit);
    return TXVASNUtility::getDEREncoding(*this);
}

void TXVSubjectPublicKeyInfo::setAlgorithm(const unsigned int* arcs, unsigned int count) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setAlgorithm()");
    setAlgorithmWithNull(algorithm, arcs, count);
}

void TXVSubjectPublicKeyInfo::setAlgorithm(const TXVASNAlgorithmID& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setAlgorithm()");
    copyRecord(value, algorithm);
}

TXVASNAlgorithmID& TXVSubjectPublicKeyInfo::getAlgorithm(TXVASNAlgorithmID& out) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::getAlgorithm()");
    copyRecord(algorithm, out);
    return out;
}

TXVBuffer TXVSubjectPublicKeyInfo::getModulus(bool strip) const {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::getModulus()");
    return component(algorithm, *rsaPublicKey, &TXVASNRSAPublicKey::modulus, strip);
}

TXVBuffer TXVSubjectPublicKeyInfo::getPublicExponent() const {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::getPublicExponent()");
    return component(algorithm, *rsaPublicKey, &TXVASNRSAPublicKey::publicExponent, false);
}

void TXVSubjectPublicKeyInfo::setModulus(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setModulus()");
    keytemplates::setPositive(rsaPublicKey->modulus, value, kUnit);
}

void TXVSubjectPublicKeyInfo::setPublicExponent(const TXVBuffer& value) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setPublicExponent()");
    // For example 00 01 00 01 is stored as 01 00 01. A value of zeros alone becomes empty, which
    // set_value() refuses.
    setInteger(rsaPublicKey->publicExponent, withoutLeadingZeros(value.get()));
}

// Uses no field of this object: the point goes into the BIT STRING the caller passes, and the RSA
// record stays as it was.
void TXVSubjectPublicKeyInfo::setECPoint(const TXVBuffer& point, TXVASNBitString& key) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setECPoint()");
    keytemplates::setBitString(key, point, kUnit);
}

void TXVSubjectPublicKeyInfo::setECParameters(const TXVBuffer& parameters, TXVASNAny& out) {
    TXVTraceScope trace(kComponent, kUnit, "TXVSubjectPublicKeyInfo::setECParameters()");
    // An ANY holds a complete encoding, so the parameters must come with tag and length, such as
    // 06 05 2b 81 04 00 22 for the named curve secp384r1.
    check(out.set_value(parameters.getValue(), parameters.getLength()));
}

void TXVSubjectPublicKeyInfo::decodePublicKey() {
    // The BIT STRING's bytes are themselves an encoded RSAPublicKey sequence, hence this second
    // decode after the container's own.
    TXVASNUtility::setDEREncoding(*rsaPublicKey, keytemplates::bitStringBytes(subjectPublicKey, kUnit));
}

void TXVSubjectPublicKeyInfo::assignDER(const TXVASNObject& source) {
    const TXVBuffer der = TXVASNUtility::getDEREncoding(source);
    TXVASNUtility::setDEREncoding(*this, der.get());
    decodePublicKey();
}
