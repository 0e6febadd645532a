// PKCS#10 CertificationRequest.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

namespace {

// libcrypto keeps the encoding of the part to be signed as it was read; marked changed, it writes
// what it decoded instead.
int writeRequestAfresh(const X509_REQ* request, unsigned char** out) {
    auto* writable = const_cast<X509_REQ*>(request);
    if (i2d_re_X509_REQ_tbs(writable, nullptr) < 0) return -1;
    return i2d_X509_REQ(writable, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNCertificationRequest>(
        data, size, txvfuzz::opensslReadsBack<X509_REQ, d2i_X509_REQ, writeRequestAfresh, X509_REQ_free>);
}
