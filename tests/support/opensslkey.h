// What the judges of key objects ask OpenSSL's library: a key's numbers, and the values that the
// attributes of a PKCS#11 key object hold for it, worked out from the key as OpenSSL reads it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "txvbuffer.h"
#include "txvpkcs11.h"

// OpenSSL's EVP_PKEY.
struct evp_pkey_st;
struct ScriptedAttribute;

namespace txvtest {

struct PkeyFree {
    void operator()(evp_pkey_st* key) const;
};
using Pkey = std::unique_ptr<evp_pkey_st, PkeyFree>;
// The key of a DER PKCS#8 PrivateKeyInfo as OpenSSL's library reads it; null when it cannot.
Pkey opensslPrivateKey(const TXVBuffer& pkcs8);
// A big-number parameter (an OSSL_PKEY_PARAM_ name) of an OpenSSL key, unsigned big-endian without
// leading zeros; throws when there is no key or it has no such parameter.
TXVBuffer opensslNumber(evp_pkey_st* key, const char* name);

// Attribute values in hexadecimal, by type.
using Attributes = std::map<CK_ATTRIBUTE_TYPE, std::string>;

enum class KeyHalf { Public, Private };
// In which forms the values go: the RSA private components but the public exponent without the
// leading zero bytes of their INTEGERs, and the EC point as a DER BIT STRING rather than as the DER
// OCTET STRING that PKCS#11 prescribes.
struct KeyValueForms {
    bool stripped = false;
    bool pointAsBitString = false;
};

// The key values of an RSA (also RSASSA-PSS), DSA or EC key, from its DER PKCS#8 PrivateKeyInfo, as
// the attributes of the public or private key object hold them: integers as the content octets of
// their DER INTEGER, the curve as the DER of its OID, the EC private value at the length of the
// curve's order. Throws when OpenSSL cannot read the key.
Attributes opensslKeyAttributes(const TXVBuffer& pkcs8, KeyHalf half, KeyValueForms forms = {});

// A CK_ULONG value as a template holds it (host byte order), in hexadecimal.
std::string ulongHex(CK_ULONG value);

// A recorded template in the order in which it reached the module, values in hexadecimal.
using SentTemplate = std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::string>>;
SentTemplate sentTemplate(const ScriptedAttribute* attributes, CK_ULONG count);
// The attributes in ascending type order, the order in which every template is sent.
inline SentTemplate inTypeOrder(const Attributes& attributes) {
    return SentTemplate(attributes.begin(), attributes.end());
}

}  // namespace txvtest
