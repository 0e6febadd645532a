// PKCS#8 PrivateKeyInfo, the RSA and EC private keys that the key utilities take out of it, and the
// key size they read from it.
#include <openssl/x509.h>

#include "asnroundtrip.h"
#include "openssljudge.h"
#include "txvkryutility.h"

namespace {

void useKey(const TXVASNPrivateKeyInfo& info) {
    txvfuzz::mayRefuse([&] {
        TXVASNRSAPrivateKey rsa;
        TXVKRYUtility::getTXVASNRSAPrivateKey(info, rsa);
        txvfuzz::readAll(rsa);
    });
    txvfuzz::mayRefuse([&] {
        TXVASNECPrivateKey ec;
        TXVKRYUtility::getTXVASNECPrivateKey(info, ec);
        txvfuzz::readAll(ec);
    });
    txvfuzz::mayRefuse([&] {
        TXVKRYUtility::keySizeFromBlob(TXVKRYKeyFormat::PrivateKeyInfo, TXVASNUtility::getDEREncoding(info));
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return txvfuzz::roundTrip<TXVASNPrivateKeyInfo>(
        data, size, useKey,
        txvfuzz::opensslReadsBack<PKCS8_PRIV_KEY_INFO, d2i_PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO,
                                  PKCS8_PRIV_KEY_INFO_free>);
}
