// Keyed digests (HMAC) computed by the token. The key is no token object: its bytes travel as the
// parameter of C_DigestInit with the HMAC mechanism, so the class serves only tokens that offer
// that mechanism with CKF_DIGEST. Everything else is the digest's (pkcs11krydigestalgorithm.h).
#pragma once

#include "pkcs11krydigestalgorithm.h"

class PKCS11KRYKeyedDigestAlgorithm : public TXVKind<PKCS11KRYKeyedDigestAlgorithm, PKCS11KRYDigestFamily> {
public:
    // key: the HMAC key's bytes; the object keeps its own sensitive copy.
    PKCS11KRYKeyedDigestAlgorithm(p11kry::DigestType type, SlotManager& slotManager,
                                  const TXVASNCBuffer& key);

    static const TXVString& getClassName();
};
