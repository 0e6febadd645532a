// What the key store's tests add to the object layer's fixture: a certificate authority run by
// OpenSSL, X.500 names and index values, key pairs that pkcs11-tool generates on the token, and a
// snapshot of the token as pkcs11-tool lists it, to show that a refused write changed nothing.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "asnbase.h"
#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanager.h"
#include "txvbuffer.h"
#include "txvstore.h"

namespace storetest {

using objecttest::KeyFiles;
using objecttest::KeyKind;

// A CA key and self-signed certificate made by OpenSSL, which issues certificates for requests.
class CertificateAuthority {
public:
    explicit CertificateAuthority(const std::filesystem::path& dir);

    // openssl x509 -req on a DER PKCS#10 request: the certificate's DER.
    TXVBuffer issue(const TXVBuffer& requestDer, const std::string& serial,
                    const std::string& days = "30") const;
    // A request that OpenSSL makes and signs with the key, issued at once.
    TXVBuffer issueFor(const KeyFiles& key, const std::string& subject, const std::string& serial,
                       const std::string& days = "30") const;
    // The DER of the X.500 name that OpenSSL makes of "/CN=..." text.
    TXVBuffer nameDer(const std::string& subject) const;

private:
    std::filesystem::path dir_;
    std::filesystem::path key_;
    std::filesystem::path certificate_;
};

// openssl req -verify: the request's signature checks against its own public key.
bool requestVerifies(const std::filesystem::path& dir, const TXVBuffer& requestDer);

// A certificate decoded for the index values it provides.
struct Certificate {
    explicit Certificate(const TXVBuffer& der);
    TXVASNx509Certificate record;
    TXVASNIssuerAndSerialNumber issuerAndSerial;
};

// A label as the index value of a unique index.
struct LabelValue {
    explicit LabelValue(const std::string& text) { value.set_value(TXVString(text.c_str())); }
    TXVASNUTF8String value;
};

// The token as pkcs11-tool lists it, one line per object, for before-and-after comparisons.
std::vector<std::string> snapshot(const objecttest::SoftHsmStore& store);

// A key pair generated on the token by pkcs11-tool ("EC:prime256v1", "rsa:2048").
void generateOnToken(const objecttest::SoftHsmStore& store, const std::string& keyType,
                     const std::string& label, const std::string& idHex);

// The key item of that label and type, as the key store reads it.
TXVKeyItem keyItemOf(SlotManager& sm, const std::string& label, TXVKRYKeyType type);

// A certificate whose last signature byte is changed: the same TBSCertificate, another signature.
TXVBuffer withOtherSignature(const TXVBuffer& der);

}  // namespace storetest
