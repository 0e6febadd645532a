// DigestInfo, what an RSA PKCS#1 v1.5 signature carries.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNDigestInfo>(
        data, size, txvfuzz::opensslReadsBack<X509_SIG, d2i_X509_SIG, i2d_X509_SIG, X509_SIG_free>);
}
