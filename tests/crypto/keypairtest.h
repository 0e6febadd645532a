// What the key-pair tests add to the crypto fixture: key pairs that OpenSSL makes, the token's
// objects as pkcs11-tool lists and reads them, the identifier that the key store derives for a
// public key as OpenSSL works it out, and signatures on the token that OpenSSL verifies.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "cryptotest.h"
#include "txvbuffer.h"
#include "txvkryalgorithm.h"
#include "txvkrykey.h"

namespace keypairtest {

// A key pair made by openssl genpkey, as files and as DER.
struct SoftwareKey {
    std::filesystem::path privatePem;
    std::filesystem::path publicPem;
    TXVBuffer publicDer;   // SubjectPublicKeyInfo
    TXVBuffer privateDer;  // PKCS#8 PrivateKeyInfo, without encryption
};

// keyType: "RSA:2048", "EC:P-256" (any curve OpenSSL names), "DSA:1024" or "ED25519".
SoftwareKey opensslKey(const std::filesystem::path& dir, const std::string& name, const std::string& keyType);

// The records that loadKeyPair takes, decoded from a software key.
struct KeyRecords {
    explicit KeyRecords(const SoftwareKey& key);
    TXVASNSubjectPublicKeyInfo pub;
    TXVASNPrivateKeyInfo pri{TXVASNSensitive};
};

// The CKA_ID that the key store gives a public key (DER SubjectPublicKeyInfo), in hexadecimal, as
// OpenSSL works it out: SHA-1 of an RSA modulus without leading zero bytes, else of the DER of the
// subjectPublicKey BIT STRING.
std::string expectedId(const std::filesystem::path& dir, const TXVBuffer& publicKeyInfo);

// openssl pkey -text of a DER SubjectPublicKeyInfo.
std::string opensslKeyText(const std::filesystem::path& dir, const TXVBuffer& publicKeyInfo);

// The DER that openssl asn1parse -genconf makes of a description.
TXVBuffer opensslDer(const std::filesystem::path& dir, const std::string& description);

// A self-signed certificate for the software key, DER.
TXVBuffer selfSignedCertificate(const std::filesystem::path& dir, const SoftwareKey& key);

// The token objects that pkcs11-tool lists after a login.
using txvtest::ListedObject;
inline std::vector<ListedObject> listObjects(const cryptotest::CryptoToken& token) {
    return txvtest::listObjects(token.softHsm());
}

// The public key object with this identifier as pkcs11-tool reads it: its DER SubjectPublicKeyInfo,
// and the same as PEM in pem. This pkcs11-tool cannot read every curve's keys out, so an EC key is
// put together by OpenSSL from the point and parameters that pkcs11-tool lists.
TXVBuffer readPublicKey(const cryptotest::CryptoToken& token, const std::string& idHex,
                        const std::filesystem::path& pem);

// A key-pair object from a factory that may generate pairs: RSA of the size, or EC of the size
// (256, 384, 512); null where the factory answers null.
std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> rsaPairs(cryptotest::CryptoToken& token, unsigned long bits);
std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> ecPairs(cryptotest::CryptoToken& token, unsigned long primeBits);

// Signs fresh data with the token's private key (SHA-256 with RSA or ECDSA through a factory of the
// slot; SHA-1 with DSA through the signature class, which no maker offers) and asks OpenSSL to
// verify it with the public key in pem.
bool signsOnToken(cryptotest::CryptoToken& token, const TXVKRYKey& privateKey,
                  const std::filesystem::path& pem);

// The value of an attribute in a recorded template.
std::optional<TXVBuffer> attributeOf(const ScriptedAttribute* attributes, CK_ULONG count,
                                     CK_ATTRIBUTE_TYPE type);
std::string hexAttribute(const ScriptedAttribute* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type);

}  // namespace keypairtest
