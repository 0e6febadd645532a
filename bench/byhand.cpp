/*
 * Makes the module calls for signing, hashing, encrypting and listing certificates directly on a
 * PKCS#11 function list. A signature takes three steps: the token's mechanisms decide who hashes,
 * a key search and C_SignInit start the operation, and two C_Sign calls finish it. The methods
 * hand their results on as locals and arguments, so the state between calls is the module's own,
 * held in the session that the caller passes. The benchmark compares the sequence of calls with
 * the plug-in's, so a call that looks superfluous, or a changed order, is part of the contract.
 */
#include "byhand.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/sha.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace bench {

namespace {

// The plug-in reads search results ten handles at a time.
constexpr CK_ULONG kBatch = 10;

// The DER DigestInfo of SHA-256 up to the digest, for a raw RSA signature.
const std::vector<unsigned char> kSha256DigestInfo = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60,
                                                      0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02,
                                                      0x01, 0x05, 0x00, 0x04, 0x20};

std::vector<unsigned char> digestOf(const std::vector<unsigned char>& data) {
    std::vector<unsigned char> digest(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), digest.data());
    return digest;
}

// What the token said of its mechanisms, asked as the plug-in asks: the whole list at first in
// list mode, else each mechanism when it is first wanted; one the token cannot describe is asked
// again at the next question.
class Capabilities {
public:
    // In list mode a token with 70 mechanisms costs 72 calls: one for the size of the list, one
    // for its content and one for the details of each entry. The second call may lower count, and
    // the loop goes by that value.
    Capabilities(const CK_FUNCTION_LIST& m, CK_SLOT_ID slot, MechanismQuery query) : m_(m), slot_(slot) {
        if (query == MechanismQuery::Direct) return;
        CK_ULONG count = 0;
        check(m_.C_GetMechanismList(slot_, nullptr, &count), "C_GetMechanismList");
        std::vector<CK_MECHANISM_TYPE> types(count);
        check(m_.C_GetMechanismList(slot_, types.data(), &count), "C_GetMechanismList");
        known_.reserve(count);
        for (CK_ULONG i = 0; i < count; ++i) ask(types[i]);
    }

    bool knows(CK_MECHANISM_TYPE type) { return find(type) != nullptr || ask(type); }
    bool signsWith(CK_MECHANISM_TYPE type) {
        const CK_MECHANISM_INFO* info = knows(type) ? find(type) : nullptr;
        return info != nullptr && (info->flags & CKF_SIGN) != 0;
    }

private:
    // The pointer leads into known_, which may move when ask() adds an entry, so it must not be
    // kept across another question.
    const CK_MECHANISM_INFO* find(CK_MECHANISM_TYPE type) const {
        const auto it =
            std::find_if(known_.begin(), known_.end(), [type](const auto& k) { return k.first == type; });
        return it != known_.end() ? &it->second : nullptr;
    }
    bool ask(CK_MECHANISM_TYPE type) {
        CK_MECHANISM_INFO info{};
        if (m_.C_GetMechanismInfo(slot_, type, &info) != CKR_OK) return false;
        known_.emplace_back(type, info);
        return true;
    }

    const CK_FUNCTION_LIST& m_;
    CK_SLOT_ID slot_;
    std::vector<std::pair<CK_MECHANISM_TYPE, CK_MECHANISM_INFO>> known_;
};

// An ECDSA signature as a host needs it: the token's r || s as a DER ECDSA-Sig-Value.
std::vector<unsigned char> derOf(const std::vector<unsigned char>& rs) {
    // For P-256 the token gives 64 bytes: 32 for r, then 32 for s, both big-endian.
    const int half = static_cast<int>(rs.size() / 2);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(rs.data(), half, nullptr);
    BIGNUM* s = BN_bin2bn(rs.data() + half, half, nullptr);
    // ECDSA_SIG_set0 comes last because its success hands r and s over to sig. In this branch they
    // are still separate and are freed one by one; the free functions accept null.
    if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
        BN_free(r);
        BN_free(s);
        ECDSA_SIG_free(sig);
        throw std::runtime_error("cannot make an ECDSA_SIG");
    }
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free. The
    // length varies with the two numbers, up to 72 bytes for P-256.
    const int length = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    if (length <= 0) throw std::runtime_error("i2d_ECDSA_SIG failed");
    std::vector<unsigned char> out(der, der + length);
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::vector<CK_OBJECT_HANDLE> ByHand::find(CK_SESSION_HANDLE session,
                                           std::vector<CK_ATTRIBUTE> search) const {
    check(m_.C_FindObjectsInit(session, search.data(), search.size()), "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> found;
    CK_OBJECT_HANDLE batch[kBatch];
    // A batch that is not full ends the search: 25 objects take three calls (10, 10, 5), and 200
    // take 21, the last of which returns none.
    for (CK_ULONG count = kBatch; count == kBatch;) {
        check(m_.C_FindObjects(session, batch, kBatch, &count), "C_FindObjects");
        found.insert(found.end(), batch, batch + count);
    }
    // A session holds one search at a time, so this one must end before the next
    // C_FindObjectsInit.
    check(m_.C_FindObjectsFinal(session), "C_FindObjectsFinal");
    return found;
}

CK_OBJECT_HANDLE ByHand::findPrivateKey(CK_SESSION_HANDLE session,
                                        const std::vector<unsigned char>& id) const {
    const CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    const std::vector<CK_OBJECT_HANDLE> found =
        find(session, {attribute(CKA_CLASS, privateKey), attribute(CKA_ID, id)});
    // With several matches the first one counts; 0, which PKCS#11 reserves as the invalid handle,
    // stands for none.
    return found.empty() ? 0 : found.front();
}

// True means that the data is hashed here and signed with the raw mechanism. If the combined
// mechanism can sign, one question settles it in direct mode. If the token knows raw but not
// combined, two questions give true; if it knows neither, combined is asked a second time and the
// result is still true. Reordering the conditions changes the calls made.
bool ByHand::askCapabilities(MechanismQuery query, const SignScheme& scheme) const {
    Capabilities token(m_, slot_, query);
    return !token.signsWith(scheme.combined) && (token.knows(scheme.raw) || !token.knows(scheme.combined));
}

void ByHand::prepare(CK_SESSION_HANDLE session, bool hashHere, const SignScheme& scheme,
                     const std::vector<unsigned char>& keyId) const {
    // The answer is not used; the call is here because the sequence has to match the plug-in's.
    CK_SESSION_INFO state{};
    check(m_.C_GetSessionInfo(session, &state), "C_GetSessionInfo");
    const CK_OBJECT_HANDLE key = findPrivateKey(session, keyId);
    if (key == 0) throw std::runtime_error("the signing key is not on the token");
    CK_MECHANISM mechanism{hashHere ? scheme.raw : scheme.combined, nullptr, 0};
    check(m_.C_SignInit(session, &mechanism, key), "C_SignInit");
}

std::vector<unsigned char> ByHand::finish(CK_SESSION_HANDLE session, bool hashHere, const SignScheme& scheme,
                                          const std::vector<unsigned char>& data) const {
    std::vector<unsigned char> digest;
    if (hashHere) {
        digest = digestOf(data);
        // CKM_RSA_PKCS pads its input without knowing the hash, so the 19 bytes of DigestInfo go
        // before the 32 of the digest, 51 in all. ECDSA takes the bare digest.
        if (scheme.raw == CKM_RSA_PKCS)
            digest.insert(digest.begin(), kSha256DigestInfo.begin(), kSha256DigestInfo.end());
    }
    const std::vector<unsigned char>& input = hashHere ? digest : data;
    auto* bytes = const_cast<unsigned char*>(input.data());
    CK_ULONG length = 0;
    // Without a buffer C_Sign reports a size and leaves the operation active; the second call ends
    // it. The reported size may be an upper bound, so the vector is then cut to what was written.
    check(m_.C_Sign(session, bytes, input.size(), nullptr, &length), "C_Sign");
    std::vector<unsigned char> signature(length);
    check(m_.C_Sign(session, bytes, input.size(), signature.data(), &length), "C_Sign");
    signature.resize(length);
    if (scheme.raw == CKM_ECDSA) return derOf(signature);
    return signature;
}

std::vector<unsigned char> ByHand::sign(CK_SESSION_HANDLE session, MechanismQuery query,
                                        const SignScheme& scheme, const std::vector<unsigned char>& keyId,
                                        const std::vector<unsigned char>& data) const {
    const bool hashHere = askCapabilities(query, scheme);
    prepare(session, hashHere, scheme, keyId);
    return finish(session, hashHere, scheme, data);
}

std::vector<unsigned char> ByHand::makeSignDelete(MechanismQuery query, const SignScheme& scheme,
                                                  const std::vector<unsigned char>& keyId,
                                                  const std::vector<unsigned char>& data) const {
    // The object asks the token before it has a session of its own.
    const bool hashHere = askCapabilities(query, scheme);
    CK_SESSION_HANDLE session = 0;
    // No login follows: under PKCS#11 the user's login holds for all of the application's sessions
    // with the token, so an earlier one must still be in force.
    check(m_.C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
          "C_OpenSession");
    prepare(session, hashHere, scheme, keyId);
    std::vector<unsigned char> signature = finish(session, hashHere, scheme, data);
    check(m_.C_CloseSession(session), "C_CloseSession");
    return signature;
}

std::vector<unsigned char> ByHand::sha256(CK_SESSION_HANDLE session,
                                          const std::vector<unsigned char>& data) const {
    CK_MECHANISM mechanism{CKM_SHA256, nullptr, 0};
    check(m_.C_DigestInit(session, &mechanism), "C_DigestInit");
    check(m_.C_DigestUpdate(session, const_cast<unsigned char*>(data.data()), data.size()), "C_DigestUpdate");
    CK_ULONG length = 0;
    check(m_.C_DigestFinal(session, nullptr, &length), "C_DigestFinal");
    std::vector<unsigned char> digest(length);
    check(m_.C_DigestFinal(session, digest.data(), &length), "C_DigestFinal");
    digest.resize(length);
    return digest;
}

// With CKA_TOKEN false the key belongs to the session and disappears when that closes, so nothing
// stays on the token.
CK_OBJECT_HANDLE ByHand::importAesKey(CK_SESSION_HANDLE session,
                                      const std::vector<unsigned char>& key) const {
    const CK_OBJECT_CLASS secretKey = CKO_SECRET_KEY;
    const CK_KEY_TYPE aes = CKK_AES;
    const std::string label = "bench-aes";
    CK_ATTRIBUTE attributes[] = {
        attribute(CKA_CLASS, secretKey),  attribute(CKA_KEY_TYPE, aes),       attribute(CKA_TOKEN, kFalse),
        attribute(CKA_MODIFIABLE, kTrue), attribute(CKA_ENCRYPT, kTrue),      attribute(CKA_DECRYPT, kTrue),
        attribute(CKA_SENSITIVE, kFalse), attribute(CKA_EXTRACTABLE, kFalse), attribute(CKA_VALUE, key),
        attribute(CKA_LABEL, label),
    };
    CK_OBJECT_HANDLE handle = 0;
    check(m_.C_CreateObject(session, attributes, std::size(attributes), &handle), "C_CreateObject");
    return handle;
}

std::vector<unsigned char> ByHand::aesCbc(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                                          const std::vector<unsigned char>& iv,
                                          const std::vector<unsigned char>& data) const {
    // Each call starts again from iv, so equal data gives equal output. The data must be whole
    // blocks of 16 bytes.
    CK_MECHANISM mechanism{CKM_AES_CBC, const_cast<unsigned char*>(iv.data()), iv.size()};
    check(m_.C_EncryptInit(session, &mechanism, key), "C_EncryptInit");
    auto* in = const_cast<unsigned char*>(data.data());
    CK_ULONG length = 0;
    check(m_.C_Encrypt(session, in, data.size(), nullptr, &length), "C_Encrypt");
    std::vector<unsigned char> out(length);
    check(m_.C_Encrypt(session, in, data.size(), out.data(), &length), "C_Encrypt");
    out.resize(length);
    return out;
}

std::size_t ByHand::listCertificates(CK_SESSION_HANDLE session) const {
    const CK_OBJECT_CLASS certificate = CKO_CERTIFICATE;
    const CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
    std::size_t listed = 0;
    // find() ends its search before the loop begins, which frees the session for the searches
    // inside. Each certificate costs five calls, two for attributes and three for a search that
    // finds fewer than ten keys: 200 come to 1000, plus 23 for the outer search.
    for (const CK_OBJECT_HANDLE handle : find(session, {attribute(CKA_CLASS, certificate)})) {
        // Null pointers make the first request return lengths; the second fills buffers of that
        // size. The order here fixes index 2 as the CKA_ID used below.
        CK_ATTRIBUTE wanted[] = {{CKA_LABEL, nullptr, 0}, {CKA_VALUE, nullptr, 0}, {CKA_ID, nullptr, 0}};
        check(m_.C_GetAttributeValue(session, handle, wanted, std::size(wanted)), "C_GetAttributeValue");
        std::vector<unsigned char> values[std::size(wanted)];
        for (std::size_t i = 0; i < std::size(wanted); ++i) {
            values[i].resize(wanted[i].ulValueLen);
            wanted[i].pValue = values[i].data();
        }
        check(m_.C_GetAttributeValue(session, handle, wanted, std::size(wanted)), "C_GetAttributeValue");
        const std::vector<unsigned char>& id = values[2];
        // A certificate counts when no private key has its id; one with a matching key is left
        // out.
        if (find(session,
                 {attribute(CKA_CLASS, privateKey), attribute(CKA_PRIVATE, kTrue), attribute(CKA_ID, id)})
                .empty()) {
            ++listed;
        }
    }
    return listed;
}

}  // namespace bench
