// What generation and import of key pairs share: the unit name of their trace records and
// exceptions, fixed attributes given as data, the objects made so far and their clean-up, the
// identifier and label of a new pair, and the proof of a pair.
#pragma once

#include "asnbase.h"
#include "attributetemplate.h"
#include "keytemplates.h"
#include "pkcs11kryalgorithm.h"
#include "pkcs11trace.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkrykey.h"
#include "txvpkcs11.h"

class SlotManager;
class TXVASNSubjectPublicKeyInfo;

namespace keypairunit {

inline constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11krypublickeygenalgorithm"};

inline constexpr TXVASNCheck checkAsn(kUnit);

using keytemplates::Flag;
using keytemplates::setFlags;

// The objects that one generation or import has made so far. Until the pair is handed out, a
// failure destroys them (the private key first) before it goes on; when a destroy call fails, its
// exception goes on in place of the first, and what is not yet destroyed stays.
class NewObjects {
public:
    explicit NewObjects(SlotManager& slotManager) : slotManager_(slotManager) {}
    NewObjects(const NewObjects&) = delete;
    NewObjects& operator=(const NewObjects&) = delete;

    template <class Step>
    auto guard(Step&& step) -> decltype(step()) {
        try {
            return step();
        } catch (...) {
            destroy(privateKey);
            destroy(publicKey);
            throw;
        }
    }

    // Destroys the object, when there is one, and forgets it.
    void destroy(CK_OBJECT_HANDLE& object);

    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;

private:
    SlotManager& slotManager_;
};

// CKA_ID and CKA_LABEL of the two objects of a new pair, the public object first. The identifier
// is the key store's for the public key, so that a certificate written later finds the pair; the
// label is the identifier in hexadecimal. An RSA or EC public object without its modulus or point
// is no failure: its identifier is that of empty input.
void setKeyAttrs(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
void setKeyAttrsEC(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
// The identifier of publicKeyInfo; the label only when the public object has none.
void setKeyAttrsDSA(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey,
                    const TXVASNSubjectPublicKeyInfo& publicKeyInfo);

// Signs with the pair's private key on the token (through a new factory on the slot, software
// where the token declines) and verifies with its public key; throws when they do not belong
// together.
void provePair(SlotManager& slotManager, const TXVKRYKeyPair& pair);

}  // namespace keypairunit
