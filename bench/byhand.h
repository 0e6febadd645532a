// The benchmark's baseline: each kind of work as the module calls that the plug-in makes for it,
// in the same order, made straight on the function list. The benchmark checks, through the
// scripted module's log, that both sides make the same calls with the same answers; what is left
// between them is the plug-in's own cost.
#pragma once

#include <vector>

#include "module.h"

namespace bench {

// How the plug-in learns what the token can do before each signature: by reading the whole
// mechanism list, or by asking for single mechanisms (mechanism-direct mode).
enum class MechanismQuery { FullList, Direct };

// One signature scheme as the token is asked for it.
struct SignScheme {
    CK_MECHANISM_TYPE combined;  // asked for first
    CK_MECHANISM_TYPE raw;       // signs a digest made here when the token lacks the combined one
};

inline constexpr SignScheme kSha256WithRsa{CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS};
inline constexpr SignScheme kEcdsaWithSha256{CKM_ECDSA_SHA256, CKM_ECDSA};

class ByHand {
public:
    ByHand(const Module& module, CK_SLOT_ID slot) : m_(*module), slot_(slot) {}

    // The handles of the objects that match the template, fetched in batches as the plug-in does.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search) const;
    // The private key with this CKA_ID, or 0.
    CK_OBJECT_HANDLE findPrivateKey(CK_SESSION_HANDLE session, const std::vector<unsigned char>& id) const;

    // One signData: the token's capabilities, the login test, the key search, C_SignInit and the
    // two-call C_Sign. Where the token lacks the combined mechanism the data is hashed here.
    std::vector<unsigned char> sign(CK_SESSION_HANDLE session, MechanismQuery query, const SignScheme& scheme,
                                    const std::vector<unsigned char>& keyId,
                                    const std::vector<unsigned char>& data) const;
    // A signature object's whole life: its own session, the first signature, the session closed.
    std::vector<unsigned char> makeSignDelete(MechanismQuery query, const SignScheme& scheme,
                                              const std::vector<unsigned char>& keyId,
                                              const std::vector<unsigned char>& data) const;

    std::vector<unsigned char> sha256(CK_SESSION_HANDLE session,
                                      const std::vector<unsigned char>& data) const;

    // A session object holding the AES key, as the plug-in's symmetric classes make it.
    CK_OBJECT_HANDLE importAesKey(CK_SESSION_HANDLE session, const std::vector<unsigned char>& key) const;
    std::vector<unsigned char> aesCbc(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                      const std::vector<unsigned char>& iv,
                                      const std::vector<unsigned char>& data) const;

    // Every certificate's label, value and CKA_ID, each followed by the search for a private key
    // with that CKA_ID (a certificate with one is listed with its key instead). Returns the count.
    std::size_t listCertificates(CK_SESSION_HANDLE session) const;

private:
    // The capability questions of one signature; true when the data is hashed here.
    bool askCapabilities(MechanismQuery query, const SignScheme& scheme) const;
    // The login test, the key search and C_SignInit.
    void prepare(CK_SESSION_HANDLE session, bool hashHere, const SignScheme& scheme,
                 const std::vector<unsigned char>& keyId) const;
    // The two-call C_Sign of the data, or of its digest; an ECDSA signature leaves as DER, the form
    // that the plug-in hands its host.
    std::vector<unsigned char> finish(CK_SESSION_HANDLE session, bool hashHere, const SignScheme& scheme,
                                      const std::vector<unsigned char>& data) const;

    const CK_FUNCTION_LIST& m_;
    CK_SLOT_ID slot_;
};

}  // namespace bench
