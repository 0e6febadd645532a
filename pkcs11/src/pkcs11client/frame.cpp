#include "frame.h"

#include <algorithm>
#include <iterator>

#include "pkcs11names.h"
#include "pkcs11returnvalues.h"

namespace {

struct OwnCode {
    CK_RV rv;
    int code;
};
// Return values whose code does not depend on the family of the failed call.
constexpr OwnCode kOwnCodes[] = {
    {CKR_TOKEN_NOT_PRESENT, TXVError::TokenNotPresent},
    {CKR_PIN_INCORRECT, TXVError::PinError},
    {CKR_PIN_INVALID, TXVError::PinError},
    {CKR_PIN_LEN_RANGE, TXVError::PinError},
    {CKR_PIN_EXPIRED, TXVError::PinError},
    {CKR_PIN_LOCKED, TXVError::PinError},
    {CKR_USER_PIN_NOT_INITIALIZED, TXVError::PinError},
};

}  // namespace

int PKCS11Client::mapError(CK_RV rv, int defaultCode) {
    const auto own = std::find_if(std::begin(kOwnCodes), std::end(kOwnCodes),
                                  [rv](const OwnCode& c) { return c.rv == rv; });
    return own != std::end(kOwnCodes) ? own->code : defaultCode;
}

void PKCS11Client::resetSessionHandle(CK_RV rv, CK_SESSION_HANDLE* session) {
    if (p11rv::isOneOf(rv, p11rv::kSessionGone)) p11call::clearHandle(session);
}

TXVString PKCS11Client::paddedFieldToString(const char* field, unsigned int length) {
    if (length == 0 || field[0] == '\0') return TXVString();
    const char* const end = std::find(field, field + length, '\0');
    const char* last = end;
    while (last != field && last[-1] == ' ') --last;
    return TXVString(field, static_cast<std::size_t>(last - field));
}

TXVString PKCS11Client::formatBytes(const unsigned char* bytes, unsigned int length) {
    return P11Util::formatBytes(bytes, length);
}

void PKCS11Client::traceAttributes(std::ostream& out, const std::vector<CK_ATTRIBUTE>& attributes,
                                   bool uninitialized) {
    P11Util::traceAttributes(out, attributes, uninitialized);
}

namespace p11call {

void RvText::operator()(std::ostream& out) const {
    if (asSigned) {
        out << static_cast<int>(rv);
    } else {
        out << rv;
    }
    out << ' ' << TXVPKCS11Exception::pkcs11ReturnValueToString(static_cast<int>(rv));
}

void AttributeDump::operator()(std::ostream& out) const {
    P11Util::traceAttributes(out, attributes, uninitialized, capacities);
}

}  // namespace p11call
