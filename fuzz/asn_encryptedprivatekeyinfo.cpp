// PKCS#8 EncryptedPrivateKeyInfo. Its decryption is libcrypto's and is not fuzzed here.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNEncryptedPrivateKeyInfo>(
        data, size, txvfuzz::opensslReadsBack<X509_SIG, d2i_X509_SIG, i2d_X509_SIG, X509_SIG_free>);
}
