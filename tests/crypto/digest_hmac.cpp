/*
 * Computes an HMAC with a single call to libcrypto, into a stack buffer large enough for any
 * digest. When the call fails, the caller's output string is left as it was.
 */
#include "digest_hmac.h"

#include <openssl/evp.h>

namespace digesttest {

bool hmacOf(const std::string& digest, const std::string& key, const std::string& data, std::string& out) {
    unsigned char value[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest.c_str(), nullptr, key.data(), key.size(),
                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), value, sizeof value,
                  &length) == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(value), length);
    return true;
}

}  // namespace digesttest
