// The HMAC that the scripted token of the keyed-digest tests computes. Apart from the tests'
// own headers, whose key enumerators OpenSSL's type names would shadow.
#pragma once

#include <string>

namespace digesttest {

// The HMAC of data under key with the digest that libcrypto knows by name; false when it cannot.
bool hmacOf(const std::string& digest, const std::string& key, const std::string& data, std::string& out);

}  // namespace digesttest
