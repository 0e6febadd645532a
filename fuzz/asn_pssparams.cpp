// RSASSA-PSS parameters, alone or inside their AlgorithmIdentifier. What decodePSSParams accepts
// must be something that encodePSSParams accepts again.
#include <openssl/rsa.h>

#include "asnroundtrip.h"
#include "openssljudge.h"

namespace {

// Input that is no single element, or that decodePSSParams refuses, ends this check quietly. Once
// decoding succeeds, a TXVASNException from the encoder counts as a broken property.
void checkDecodedParameters(const std::uint8_t* data, std::size_t size) {
    TXVASNAny element;
    if (element.set_value(data, size) != 0) return;
    TXVString hash;
    TXVString mgfHash;
    unsigned int saltLength = 0;
    try {
        TXVASNUtility::decodePSSParams(element, hash, mgfHash, saltLength);
    } catch (const TXVASNException&) {
        return;
    }
    CK_MECHANISM mechanism{};
    CK_RSA_PKCS_PSS_PARAMS params{};
    try {
        TXVASNUtility::encodePSSParams(mechanism, params, hash, mgfHash, saltLength);
    } catch (const TXVASNException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        txvfuzz::violated("decoded PSS parameters encode as a mechanism");
    }
    // The mechanism has to point at the caller's own params, not at a copy, so both locals must
    // live through this test. A decoded salt length of 20, for example, must come back as 20 in
    // sLen.
    if (params.sLen != saltLength || mechanism.pParameter != &params) {
        txvfuzz::violated("the mechanism carries the decoded salt length");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Runs first and on its own, so bytes that the record type refuses, such as a whole
    // AlgorithmIdentifier, still reach decodePSSParams.
    checkDecodedParameters(data, size);
    return txvfuzz::roundTrip<TXVASNRSASSAPSSParams>(
        data, size,
        txvfuzz::opensslReadsBack<RSA_PSS_PARAMS, d2i_RSA_PSS_PARAMS, i2d_RSA_PSS_PARAMS,
                                  RSA_PSS_PARAMS_free>);
}
