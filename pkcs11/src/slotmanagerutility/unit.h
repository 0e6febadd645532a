// What the object layer's source files share: the unit name of their trace records and
// exceptions, attribute reads, and the certificate object as the searches and readers see it.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>

#include "asnrecords.h"
#include "attributetemplate.h"
#include "pkcs11trace.h"
#include "slotmanagerutility.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvpkcs11.h"

class SlotManager;

namespace smunit {

using p11trace::kComponent;
inline constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/slotmanagerutility"};

// A return code of the ASN.1 layer; anything but Ok throws it with an empty message.
inline constexpr TXVASNCheck checkAsn(kUnit);

// An attribute that an object must carry, with the words for its absence.
struct RequiredAttribute {
    CK_ATTRIBUTE_TYPE type;
    const char* missing;
};

// A CKA_SUBJECT of one byte or none is no subject: it is neither sent nor read.
inline bool isSubject(const TXVBuffer& subject) { return subject.getLength() > 1; }

// One C_GetAttributeValue of the attributes' values (placeholders sized by kind). Attributes that
// the module does not give are absent from the result; its return value is not looked at.
AttributeTemplate readAttributes(SlotManager* sm, CK_OBJECT_HANDLE object,
                                 std::initializer_list<CK_ATTRIBUTE_TYPE> types);
// The bytes of an attribute; empty when it is absent.
TXVBuffer bytesOf(const AttributeTemplate& attributes, CK_ATTRIBUTE_TYPE type);

// The public half of a key object, or why the object cannot give one: it is no key of a kind the
// key store describes, or the token does not give an attribute that the public key is made of. A
// failed module call is no such answer; it is thrown.
struct KeyRefusal {
    int code;  // TXVError::NotSupported or TXVError::AttributeMissing
    const char* message;
};
struct PublicKeyInfo {
    TXVBuffer der;  // the DER SubjectPublicKeyInfo; empty when refused
    std::optional<KeyRefusal> refusal;

    static PublicKeyInfo refused(int code, const char* message) {
        return {TXVBuffer(), KeyRefusal{code, message}};
    }
};
// makeSubjectPublicKeyInfoDer without throwing its refusals; written to the trace under its name.
PublicKeyInfo describePublicKey(SlotManager* sm, CK_OBJECT_HANDLE key);

// A certificate object read by getCert: its attributes, and the certificate decoded from its
// value, or null when the value is no certificate.
struct CertificateObject {
    TXVBuffer der;
    TXVBuffer label;
    TXVBuffer id;
    bool trusted = false;
    std::unique_ptr<TXVASNx509Certificate> certificate;
};

// getCert's read and test; on a match the object is filled and true returned.
bool readCertificate(SlotManager* sm, CK_OBJECT_HANDLE handle, SlotManagerUtility::MatchKind kind,
                     const TXVASNObject& value, bool trustedOnly, CertificateObject& out);

}  // namespace smunit
