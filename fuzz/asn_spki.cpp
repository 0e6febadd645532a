// SubjectPublicKeyInfo, the RSA and EC public keys that the key utilities take out of it, and the
// key size they read from it.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"
#include "txvkryutility.h"

namespace {

void useKey(const TXVASNSubjectPublicKeyInfo& spki) {
    txvfuzz::mayRefuse([&] {
        TXVASNRSAPublicKey rsa;
        TXVKRYUtility::getTXVASNRSAPublicKey(spki, rsa);
        txvfuzz::readAll(rsa);
    });
    txvfuzz::mayRefuse([&] {
        TXVASNBitString point;
        TXVKRYUtility::getTXVASNECPublicKey(spki, point);
    });
    txvfuzz::mayRefuse([&] {
        TXVKRYUtility::keySizeFromBlob(TXVKRYKeyFormat::SubjectPublicKeyInfo,
                                       TXVASNUtility::getDEREncoding(spki));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNSubjectPublicKeyInfo>(
        data, size, useKey,
        txvfuzz::opensslReadsBack<X509_PUBKEY, d2i_X509_PUBKEY, i2d_X509_PUBKEY, X509_PUBKEY_free>);
}
