// X.509 certificates, as tokens keep them and hosts hand them over. A decoded certificate also
// yields its issuer and serial number, which name the same issuer.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

namespace {

// libcrypto keeps the encoding of the part to be signed as it was read; marked changed, it writes
// what it decoded instead.
int writeCertificateAfresh(const X509* certificate, unsigned char** out) {
    auto* writable = const_cast<X509*>(certificate);
    if (i2d_re_X509_tbs(writable, nullptr) < 0) return -1;
    return i2d_X509(writable, out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNx509Certificate>(
        data, size,
        [](const TXVASNx509Certificate& certificate) {
            TXVASNIssuerAndSerialNumber issuerAndSerial;
            try {
                TXVASNUtility::getIssuerAndSerialNumber(certificate, issuerAndSerial);
            } catch (const TXVASNException& e) {
                std::fprintf(stderr, "%s\n", e.what());
                txvfuzz::violated("a decoded certificate has an issuer and serial number");
            }
            if (issuerAndSerial.issuer.compare(certificate.tbsCertificate.issuer) != 0) {
                txvfuzz::violated("the issuer and serial number name the certificate's issuer");
            }
        },
        txvfuzz::opensslReadsBack<X509, d2i_X509, writeCertificateAfresh, X509_free>);
}
