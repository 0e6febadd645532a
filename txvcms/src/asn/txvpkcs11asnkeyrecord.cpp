/*
 * Keeps a token label, an object id, a key size and an optional subject name as one DER record and
 * reads them back. The other constructors run the default one first, because the fields have to be
 * registered before the record can be decoded. Getters give an empty or zero result for a field
 * without a value.
 */
#include "txvpkcs11asnkeyrecord.h"

#include "txvasnutility.h"

namespace {

constexpr TXVASNCheck check("txvcms/src/asn/txvpkcs11asnkeyrecord");

TXVBuffer bytesOf(const TXVASNOctetString& octets) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (octets.get_value(data, length) != 0) return {};
    return TXVBuffer(data, length);
}

}  // namespace

TXVPKCS11ASNKeyRecord::TXVPKCS11ASNKeyRecord() {
    subject_.set_optional(true);
    subject_.set_empty_permitted(true);  // an empty Name is a Name; only a missing subject is left out
    register_child(&tokenLabel_);
    register_child(&objectId_);
    register_child(&keySize_);
    register_child(&subject_);
}

TXVPKCS11ASNKeyRecord::TXVPKCS11ASNKeyRecord(const TXVString& tokenLabel, const TXVBuffer& objectId,
                                             unsigned long keySize, const TXVBuffer& subject)
    : TXVPKCS11ASNKeyRecord() {
    check(tokenLabel_.set_value(tokenLabel.data(), tokenLabel.length()));
    check(objectId_.set_value(objectId.getValue(), objectId.getLength()));
    check(keySize_.set_value(static_cast<long long>(keySize)));
    setSubjectName(subject);
}

TXVPKCS11ASNKeyRecord::TXVPKCS11ASNKeyRecord(const TXVBuffer& der) : TXVPKCS11ASNKeyRecord() {
    TXVASNUtility::setDEREncoding(*this, der);
}

TXVString TXVPKCS11ASNKeyRecord::getTokenLabel() const {
    const TXVBuffer label = bytesOf(tokenLabel_);
    return TXVString(reinterpret_cast<const char*>(label.getValue()), label.getLength());
}

TXVBuffer TXVPKCS11ASNKeyRecord::getObjectId() const { return bytesOf(objectId_); }

unsigned long TXVPKCS11ASNKeyRecord::getKeySize() const {
    long long size = 0;
    // A missing, zero or negative size is reported as 0.
    return keySize_.get_value(size) == 0 && size > 0 ? static_cast<unsigned long>(size) : 0;
}

TXVBuffer TXVPKCS11ASNKeyRecord::getSubjectName() const {
    // An absent subject yields an empty buffer, which setSubjectName in turn takes as absent.
    return subject_.is_present() ? TXVASNUtility::getDEREncoding(subject_) : TXVBuffer();
}

void TXVPKCS11ASNKeyRecord::setSubjectName(const TXVBuffer& subject) {
    // No bytes means no subject. An empty Name is a different case: its encoding is 30 00, two
    // bytes, and it is decoded below.
    if (subject.empty()) {
        subject_.emptyi();
        return;
    }
    TXVASNUtility::setDEREncoding(subject_, subject);
}

TXVBuffer TXVPKCS11ASNKeyRecord::getBuffer() const { return TXVASNUtility::getDEREncoding(*this); }
