// ECPrivateKey of SEC 1, with its curve as a name, as implicitlyCA or as explicit parameters.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

namespace {

// libcrypto reads the record alone as the type-specific form of an EC private key.
EVP_PKEY* readEcPrivateKey(EVP_PKEY** out, const unsigned char** in, long length) {
    return d2i_PrivateKey(EVP_PKEY_EC, out, in, length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNECPrivateKey>(
        data, size, txvfuzz::opensslReadsBack<EVP_PKEY, readEcPrivateKey, i2d_PrivateKey, EVP_PKEY_free>);
}
