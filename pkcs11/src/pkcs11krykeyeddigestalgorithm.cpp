#include "pkcs11krykeyeddigestalgorithm.h"

#include "txvexception.h"

namespace {

const DigestVariant kKeyedDigestVariant{
    "./pkcs11/src/pkcs11krykeyeddigestalgorithm",
    &DigestMechanisms::hmac,
    PKCS11KRY_DIGEST_TRACE_NAMES(PKCS11KRYKeyedDigestAlgorithm),
    TXVError::KeyedDigestFinalWithoutInit,
    PKCS11KRY_DIGEST_FINAL_WITHOUT_INIT(PKCS11KRYKeyedDigestAlgorithm),
};

}  // namespace

PKCS11KRYKeyedDigestAlgorithm::PKCS11KRYKeyedDigestAlgorithm(p11kry::DigestType type,
                                                             SlotManager& slotManager,
                                                             const TXVASNCBuffer& key)
    : TXVKind<PKCS11KRYKeyedDigestAlgorithm, PKCS11KRYDigestFamily>(kKeyedDigestVariant, type, slotManager,
                                                                    key) {}

const TXVString& PKCS11KRYKeyedDigestAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYKeyedDigestAlgorithm");
    return name;
}
