// What the DSA verification tests need of libcrypto: the public values of a key that openssl
// generated, to put on the token, and its DER signatures in the r || s form of PKCS#11. Apart from
// the tests' own headers, whose key enumerators OpenSSL's type names would shadow.
#pragma once

#include <cstddef>
#include <string>

namespace verificationtest {

struct DsaPublicValues {
    std::string prime;
    std::string subprime;
    std::string base;
    std::string value;
};

// From a PEM private key file; false when it holds no DSA key.
bool dsaPublicValues(const std::string& pemPath, DsaPublicValues& out);
// A DER Dss-Sig-Value as r || s, each half bytes long; false when it does not decode.
bool rawDsaSignature(const std::string& der, std::size_t half, std::string& out);

}  // namespace verificationtest
