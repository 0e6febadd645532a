// ECDSA-Sig-Value: decoded from DER, and built from the raw r || s that a token signs with.
#include <openssl/ecdsa.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

namespace {

// The big-endian number without its leading zero bytes.
TXVBuffer magnitude(const unsigned char* data, std::size_t length) {
    while (length > 0 && data[0] == 0) {
        ++data;
        --length;
    }
    return TXVBuffer(data, length);
}

TXVBuffer magnitudeOf(const TXVASNInteger& integer) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (integer.get_value(data, length) != 0) txvfuzz::violated("a built signature has r and s");
    if (length != 0 && (data[0] & 0x80) != 0) txvfuzz::violated("r and s are positive");
    return magnitude(data, length);
}

// A raw signature of even length holds r and s as the two halves; the record must give them back.
void checkRaw(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size % 2 != 0) return;
    TXVASNECDSASignature built;
    TXVASNUtility::setASNECDSASignature(built, TXVBuffer(data, size));
    const std::size_t half = size / 2;
    if (!(magnitudeOf(built.r) == magnitude(data, half)) ||
        !(magnitudeOf(built.s) == magnitude(data + half, half))) {
        txvfuzz::violated("r and s are the halves of the raw signature");
    }
    const TXVBuffer der = txvfuzz::encoding(built, "a built signature encodes");
    txvfuzz::roundTrip<TXVASNECDSASignature>(der.getValue(), der.getLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkRaw(data, size);
    return txvfuzz::roundTrip<TXVASNECDSASignature>(
        data, size, txvfuzz::opensslReadsBack<ECDSA_SIG, d2i_ECDSA_SIG, i2d_ECDSA_SIG, ECDSA_SIG_free>);
}
