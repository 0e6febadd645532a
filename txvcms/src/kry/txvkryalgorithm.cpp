/*
 * Builds the one-call forms of digest, signature, verification, encryption and decryption from the
 * same object's init, update and final steps. Each call starts with init and passes the whole
 * input in one update, so it must not be mixed into a stepwise operation under way on that object.
 */
#include "txvkryalgorithm.h"

#include <utility>

#include "kry/txvclassname.h"
#include "txvexception.h"

namespace {
constexpr const char* kSource = "txvcms/src/kry/txvkryalgorithm";
}

TXV_DEFINE_CLASS_NAME(TXVKRYAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYDigestAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYSignatureAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYVerificationAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYEncryptionAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYDecryptionAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYPublicKeyGenAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYRandomDataGenAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYPublicKeyComputeAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYKemAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYSecretKeyGenAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYCompressionAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYDecompressionAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYEncodeAlgorithm)
TXV_DEFINE_CLASS_NAME(TXVKRYDecodeAlgorithm)

TXVBuffer TXVKRYDigestAlgorithm::digestData(const TXVASNCBuffer& data) {
    digestDataInit();
    digestDataUpdate(data);
    return digestDataFinal();
}

// Feeds each digest into the next: 3 iterations give H(H(H(data))), the first from digestData and
// two from the loop. Zero is refused because no digest would then exist to return.
TXVBuffer TXVKRYDigestAlgorithm::digestDataIterated(const TXVASNCBuffer& data, unsigned long iterations) {
    if (iterations == 0) {
        throw TXVKRYException(kSource, __LINE__, TXVError::BadArgument,
                              "an iterated digest needs one iteration at least");
    }
    TXVBuffer value = digestData(data);
    value.setSensitiveData();
    for (unsigned long done = 1; done < iterations; ++done) {
        // The new digest gets its own buffer because value is still the input while it is
        // computed.
        TXVBuffer next = digestData(value.get());
        next.setSensitiveData();
        value = std::move(next);
    }
    return value;
}

TXVBuffer TXVKRYSignatureAlgorithm::signData(const TXVASNCBuffer& data) {
    signDataInit();
    signDataUpdate(data);
    return signDataFinal();
}

bool TXVKRYVerificationAlgorithm::verifyData(const TXVASNCBuffer& data, const TXVASNCBuffer& signature) {
    verifyDataInit();
    verifyDataUpdate(data);
    return verifyDataFinal(signature);
}

TXVBuffer TXVKRYEncryptionAlgorithm::encryptData(const TXVASNCBuffer& data) {
    encryptDataInit();
    TXVBuffer result = encryptDataUpdate(data);
    // The final step can still yield bytes that update held back, such as the last padded block.
    result.append(encryptDataFinal());
    return result;
}

TXVBuffer TXVKRYDecryptionAlgorithm::decryptData(const TXVASNCBuffer& data) {
    decryptDataInit();
    TXVBuffer result = decryptDataUpdate(data);
    // Marked before the final bytes are added, so that the plaintext is already flagged when the
    // buffer grows.
    result.setSensitiveData();
    result.append(decryptDataFinal());
    return result;
}

// The answer for algorithms without import; one that can import key pairs has to replace it.
TXVKRYKeyPair TXVKRYPublicKeyGenAlgorithm::loadKeyPair(const TXVASNSubjectPublicKeyInfo&,
                                                       const TXVASNPrivateKeyInfo&) {
    throw TXVKRYException(kSource, __LINE__, TXVError::NotSupported,
                          "this algorithm cannot import key pairs");
}
