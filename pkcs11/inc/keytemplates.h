// Key material into the templates of new key objects, for the key store's writer and the key-pair
// import alike, and the small conversions between the ASN.1 forms of a key and the forms in which
// PKCS#11 attributes hold it. Integers go as the content octets of their DER INTEGER; an empty key
// value is refused by SlotManagerUtility::setKeyValue. Where the two writers differ on purpose,
// the difference is a parameter: the fixed flags of each, the leading zeros that one maker's cards
// refuse, and where the public exponent of an RSA private key object comes from.
//
// ASN.1 return codes throw TXVASNException with an empty message in the name of the caller's unit.
#pragma once

#include <span>

#include "asnrecords.h"
#include "attributetemplate.h"
#include "pkcs11trace.h"
#include "txvbuffer.h"
#include "txvpkcs11.h"

class TXVPrivateKeyInfo;
class TXVSubjectPublicKeyInfo;

namespace keytemplates {

// The unit and line in whose name a failure is thrown: the caller's, as its own checks would give
// them. Made from the caller's unit at the call, it takes the line of the call.
struct Origin {
    Origin(const char* callerUnit, unsigned long callLine = __builtin_LINE())
        : unit(callerUnit), line(callLine) {}
    Origin(const p11trace::TraceUnit& callerUnit, unsigned long callLine = __builtin_LINE())
        : unit(callerUnit), line(callLine) {}
    const char* unit;
    unsigned long line;
};

// A CK_BBOOL attribute of a template.
struct Flag {
    CK_ATTRIBUTE_TYPE type;
    bool value;
};
void setFlags(AttributeTemplate& object, std::span<const Flag> flags);
// CKA_CLASS and CKA_KEY_TYPE of a new key object, and its fixed flags.
void startKeyTemplate(AttributeTemplate& object, CK_OBJECT_CLASS objectClass, CK_KEY_TYPE keyType,
                      std::span<const Flag> flags);

// The bytes of a BIT STRING, a partial last byte counted whole; a view into bits.
TXVASNCBuffer bitStringBytes(const TXVASNBitString& bits, Origin origin);
// Whole bytes as the value of a BIT STRING.
void setBitString(TXVASNBitString& bits, const TXVBuffer& bytes, Origin origin);
// An unsigned big-endian value as a positive INTEGER: one 0x00 before a first byte whose top bit is
// set. Leading zeros that the value has stay.
void setPositive(TXVASNInteger& integer, const TXVBuffer& value, Origin origin);
// The DER OCTET STRING of a BIT STRING's bytes: the form in which PKCS#11 writes an EC point.
TXVBuffer ecPointOctetString(const TXVASNBitString& point, Origin origin);

// Whether the INTEGERs of an RSA private key go with their leading zero bytes or without.
enum class LeadingZeros { Kept, Stripped };

// An INTEGER's content octets as they are, a leading 0x00 included.
void setInteger(AttributeTemplate& object, CK_ATTRIBUTE_TYPE type, const TXVASNInteger& value, Origin origin);

// CKA_MODULUS and CKA_PUBLIC_EXPONENT of an RSA public key object.
void setRsaPublicValues(AttributeTemplate& object, const TXVSubjectPublicKeyInfo& key);
void setRsaPublicValues(AttributeTemplate& object, const TXVASNRSAPublicKey& key, Origin origin);
// The values of an RSA private key object, from the key container; the public exponent never
// loses its leading zeros.
void setRsaPrivateValues(AttributeTemplate& object, const TXVPrivateKeyInfo& key, LeadingZeros zeros);
// The same from a PKCS#1 record, leading zeros kept, with the public exponent given: the import
// takes that of the public half, so that a private half of another key is found out by the check
// of the pair.
void setRsaPrivateValues(AttributeTemplate& object, const TXVASNRSAPrivateKey& key,
                         const TXVASNInteger& publicExponent, Origin origin);
// CKA_PRIME, CKA_SUBPRIME and CKA_BASE of a DSA key object.
void setDssParameters(AttributeTemplate& object, const TXVASNDssParms& parameters, Origin origin);
// CKA_VALUE and CKA_EC_PARAMS of an EC private key object: the private value as the record stores
// it, and the DER ECParameters that the record names.
void setEcPrivateValues(AttributeTemplate& object, const TXVASNECPrivateKey& key, Origin origin);

}  // namespace keytemplates
