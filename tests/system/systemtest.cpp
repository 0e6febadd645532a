/*
 * Plays the life of a token as a table of steps, from connect to disconnect, against a scripted
 * PKCS#11 module that forwards to SoftHSM, with OpenSSL judging the results. runLife runs the
 * steps in table order on one shared Life, so a step finds the keys, request and certificates that
 * earlier steps stored there; it stops at the first step that is not done. A Fault plans one
 * failure by call number, through a scripted rule or through a replacement function that reads one
 * global plan. Token keeps a pristine copy of its files to go back to. The call log can be turned
 * into a ledger of open sessions, and Secrets searches text for secret bytes.
 */
#include "systemtest.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "txvasnutility.h"
#include "txvpassword.h"
#include "txvpkcs11asnkeyrecord.h"

namespace systemtest {

namespace {

// The request, the certificate and the renewal all carry this label, and certifyStep and
// certifiedPair look their items up by it.
constexpr const char* kLifeLabel = "life";
constexpr const char* kSentinelId = "5e";
constexpr const char* kSentinelLabel = "sentinel";
// Small, so that the many lives of the fault sweep stay quick; no step depends on the size.
constexpr unsigned long kRsaBits = 1024;
constexpr unsigned long kEcBits = 256;
// Length of the data signed, the plaintext and the random draw. It must not fall below
// kSecretWindow, or Secrets::add throws. As a plaintext it must also fit PKCS#1 v1.5 padding,
// which takes 11 bytes: a 1024-bit key leaves 128 - 11 = 117.
constexpr unsigned long kRandomLength = 32;
// A run of this many bytes out of a secret counts as the secret. A secret of 32 bytes therefore
// gives 32 - 8 + 1 = 25 windows to look for.
constexpr std::size_t kSecretWindow = 8;

const TXVKRYAttachInfo::PKCS11 kKeyPairs(false, true, false, false);
const TXVKRYAttachInfo::PKCS11 kRandomData(false, false, true, false);

// The exception ends the step, and runLife turns it into Outcome::Wrong with the verdict as its
// text.
void judge(bool right, const std::string& verdict) {
    if (!right) throw WrongResult(verdict);
}

// Takes ownership of a factory's raw answer. Null becomes NoAlgorithm, which runLife reports apart
// from a refusal or a wrong result.
template <class Algorithm>
std::unique_ptr<Algorithm> made(Algorithm* answer, const char* maker) {
    if (answer == nullptr) throw NoAlgorithm(std::string(maker) + " answered null");
    return std::unique_ptr<Algorithm>(answer);
}

// The blob is decoded as a token record, so this takes the private key of a pair; the public half
// holds a SubjectPublicKeyInfo instead.
TXVBuffer objectIdOf(const TXVKRYKey& tokenKey) {
    return TXVPKCS11ASNKeyRecord(tokenKey.getKeyBlob()).getObjectId();
}

// The public key of a DER certificate, as PEM for OpenSSL.
std::filesystem::path publicKeyOfCertificate(const std::filesystem::path& dir, const TXVBuffer& certificate,
                                             const std::string& name) {
    const std::filesystem::path der = dir / (name + ".crt");
    std::filesystem::path pem = dir / (name + ".pub.pem");
    objecttest::writeFile(der, certificate);
    objecttest::openssl(
        {"x509", "-inform", "DER", "-in", der.string(), "-noout", "-pubkey", "-out", pem.string()});
    return pem;
}

// OpenSSL's RSA PKCS#1 v1.5 encryption of plaintext for the public key in pem.
TXVBuffer opensslEncrypt(const std::filesystem::path& dir, const std::filesystem::path& pem,
                         const TXVBuffer& plaintext) {
    // The file names are fixed, so a further call with the same folder overwrites both files.
    const std::filesystem::path in = dir / "plaintext.bin";
    const std::filesystem::path out = dir / "ciphertext.bin";
    objecttest::writeFile(in, plaintext);
    objecttest::openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pem.string(), "-pkeyopt",
                         "rsa_padding_mode:pkcs1", "-in", in.string(), "-out", out.string()});
    return objecttest::readFile(out);
}

// Drawn from OpenSSL and not from the token, so it adds nothing to the call log that faults are
// counted by. RAND_bytes takes an int, so the length must fit one.
TXVBuffer randomBytes(std::size_t length) {
    TXVBuffer bytes;
    bytes.resize(length);
    if (RAND_bytes(bytes.getWritableValue(), static_cast<int>(length)) != 1)
        throw std::runtime_error("OpenSSL has no random bytes");
    return bytes;
}

// Any algorithm other than EC is treated as RSA here, and in sha256SignerFor too. A third key kind
// needs a branch in both.
std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> pairMakerFor(TXVKRYAlgorithmFactory& factory,
                                                          TXVKRYKeyAlgorithm algorithm) {
    if (algorithm == TXVKRYKeyAlgorithm::EC)
        return made(factory.make_ECDSA_PublicKeyGenAlgorithm(kEcBits), "make_ECDSA_PublicKeyGenAlgorithm");
    return made(factory.make_RSA_PublicKeyGenAlgorithm(kRsaBits), "make_RSA_PublicKeyGenAlgorithm");
}

std::unique_ptr<TXVKRYSignatureAlgorithm> sha256SignerFor(TXVKRYAlgorithmFactory& factory,
                                                          const TXVKRYKey& key) {
    if (key.getAlgorithm() == TXVKRYKeyAlgorithm::EC)
        return made(factory.make_ECDSAWithSHA256_SignatureAlgorithm(key),
                    "make_ECDSAWithSHA256_SignatureAlgorithm");
    return made(factory.make_SHA256WithRSA_SignatureAlgorithm(key), "make_SHA256WithRSA_SignatureAlgorithm");
}

// Signs the material's data on the token and asks OpenSSL whether the key in pem verifies it.
void signAndVerify(Life& life, const TXVKRYKey& key, const std::filesystem::path& pem) {
    const auto factory = factoryOf(*life.host.slot, TXVKRYAttachInfo::PKCS11());
    const auto signer = sha256SignerFor(*factory, key);
    const TXVBuffer signature = signer->signData(life.material.data.get());
    // The signature is checked against the public key file passed in, not against anything the
    // token answers now.
    judge(cryptotest::opensslVerifies(life.token.dir(), cryptotest::TokenKey{key, pem}, "sha256",
                                      life.material.data, signature),
          "OpenSSL rejects the signature");
}

std::unique_ptr<TXVKeyCertItem> certifiedPair(Life& life) {
    const storetest::LabelValue label(kLifeLabel);
    // getItem hands over a raw pointer, which the unique_ptr owns from here on. Null means that
    // nothing was found and is judged before the callers dereference the pair.
    std::unique_ptr<TXVKeyCertItem> pair(life.host.slot->getItem(KeyCertUniqueIndex::Label, label.value));
    judge(pair != nullptr, "the certified pair is not found");
    return pair;
}

void connectStep(Life& life) {
    // The host goes into the life before the login, so that after a refused login it is still
    // there to be dropped. loggedIn is set only once login has returned.
    life.host = connect(life.token);
    life.host.slot->login(userPinOf(life.token));
    life.loggedIn = true;
}

void generateStep(Life& life) {
    const auto factory = factoryOf(*life.host.slot, kKeyPairs);
    const auto pairs = pairMakerFor(*factory, TXVKRYKeyAlgorithm::RSA);
    TXVKRYKeyPair pair = pairs->generateKeyPair();
    judge(pair.getPublicKey().getFormat() == TXVKRYKeyFormat::SubjectPublicKeyInfo &&
              pair.getPrivateKey().getFormat() == TXVKRYKeyFormat::TokenRecord,
          "the generated pair is not a public key and a token record");
    const std::filesystem::path der = life.token.dir() / "generated.der";
    // OpenSSL reads the public key by itself, so its size is confirmed by a second reader. For
    // 1024 bits the text sought is "Public-Key: (1024 bit)".
    objecttest::writeFile(der, pair.getPublicKey().getKeyBlob());
    const std::string text =
        objecttest::openssl({"pkey", "-pubin", "-inform", "DER", "-in", der.string(), "-noout", "-text"});
    judge(text.find("Public-Key: (" + std::to_string(kRsaBits) + " bit)") != std::string::npos,
          "OpenSSL reads no RSA key of the size asked from the generated public key");
    // Stored last, once the pair has passed its checks. Until then life.generated is empty and
    // ofGeneratedKey matches no object.
    life.generated = pair;
}

void importStep(Life& life) {
    const objecttest::KeyFiles& key = life.material.imported;
    TXVASNSubjectPublicKeyInfo pub;
    TXVASNUtility::setDEREncoding(pub, key.spki);
    TXVASNPrivateKeyInfo pri(TXVASNSensitive);
    // Both halves are decoded from DER that OpenSSL's side supplied. The same SubjectPublicKeyInfo
    // bytes are compared with the loaded pair's public key below, so a re-encoding that changed
    // them would be noticed.
    TXVASNUtility::setDEREncoding(pri, key.privateKeyInfo);
    const auto factory = factoryOf(*life.host.slot, kKeyPairs);
    const auto pairs = pairMakerFor(*factory, key.algorithm);
    TXVKRYKeyPair pair = pairs->loadKeyPair(pub, pri);
    judge(pair.getPublicKey().getKeyBlob() == key.spki, "the imported pair carries another public key");
    judge(pair.getPrivateKey().getFormat() == TXVKRYKeyFormat::TokenRecord,
          "the imported private key is no token record");
    life.imported = pair;
}

void requestStep(Life& life) {
    // Dereferences life.generated without a test. That holds because runLife stops at the first
    // step not done, so generateStep has succeeded before this one runs.
    const TXVKeyCertReqItem request(life.generated->getPublicKey(), life.generated->getPrivateKey(),
                                    life.material.subject, objecttest::bufferOf(kLifeLabel));
    const int written = life.host.slot->insertItem(request);
    judge(written == 1, "insertItem(request) answered " + std::to_string(written));
}

void certifyStep(Life& life) {
    // The request is read back from the token by its label, so the checks below judge what was
    // stored and not the object that requestStep built.
    const storetest::LabelValue label(kLifeLabel);
    const std::unique_ptr<TXVKeyCertReqItem> request(
        life.host.slot->getItem(KeyCertReqUniqueIndex::Label, label.value));
    judge(request != nullptr, "the inserted request is not found");
    judge(request->isSigned(), "the request read back is not signed");
    judge(request->getSubjectName() == life.material.subject, "the request names another subject");
    const TXVBuffer der = request->getCertificationRequestDER();
    judge(storetest::requestVerifies(life.token.dir(), der), "OpenSSL rejects the request's signature");
    // The certificate is issued for the request as read back. renewStep issues again from the same
    // request with "2" in place of "1"; the later comparisons rely on the two certificates being
    // different bytes.
    const TXVBuffer certificate = life.material.ca.issue(der, "1");
    const int written =
        life.host.slot->updateItem(*request, TXVCertItem(certificate, objecttest::bufferOf(kLifeLabel)));
    judge(written == 1, "updateItem(request, certificate) answered " + std::to_string(written));
    // Kept only after the update answered 1: renewStep issues from the request, the signing and
    // decrypting steps use the PEM file, and renewStep compares the certificate.
    life.request = der;
    life.certificate = certificate;
    life.certifiedPublicPem = publicKeyOfCertificate(life.token.dir(), certificate, "certified");
}

// The public key comes out of the certificate, so a good signature also shows that the certificate
// belongs to the token's private key.
void signStep(Life& life) { signAndVerify(life, life.generated->getPrivateKey(), life.certifiedPublicPem); }

void signImportedStep(Life& life) {
    signAndVerify(life, life.imported->getPrivateKey(), life.material.importedPublicPem);
}

void decryptStep(Life& life) {
    // OpenSSL encrypts with the certificate's public key and the token decrypts, so both sides
    // must agree on the key and on the padding.
    const TXVBuffer ciphertext =
        opensslEncrypt(life.token.dir(), life.certifiedPublicPem, life.material.plaintext);
    const auto factory = factoryOf(*life.host.slot, TXVKRYAttachInfo::PKCS11());
    const auto decrypter = made(factory->make_RSAPKCS_DecryptionAlgorithm(life.generated->getPrivateKey()),
                                "make_RSAPKCS_DecryptionAlgorithm");
    judge(decrypter->decryptData(ciphertext.get()) == life.material.plaintext,
          "the token's plaintext is not what OpenSSL encrypted");
}

void randomStep(Life& life) {
    const auto factory = factoryOf(*life.host.slot, kRandomData);
    const auto source =
        made(factory->make_Default_RandomDataGenAlgorithm(nullptr), "make_Default_RandomDataGenAlgorithm");
    // The length is checked, and the bytes are kept so that Secrets can look for them in text
    // later.
    const TXVBuffer drawn = source->generateRandomData(kRandomLength);
    judge(drawn.getLength() == kRandomLength,
          "generateRandomData gave " + std::to_string(drawn.getLength()) + " bytes");
    life.random = drawn;
}

void renewStep(Life& life) {
    // The pair is fetched anew from the token and must still hold the first certificate; otherwise
    // the update would start from a state that certifyStep did not leave.
    const std::unique_ptr<TXVKeyCertItem> pair = certifiedPair(life);
    judge(pair->getCertificateDER() == life.certificate,
          "the pair holds another certificate than the one added");
    const TXVBuffer renewal = life.material.ca.issue(life.request, "2");
    // The new item reuses the key item just read and replaces the certificate alone, so the key
    // and the label stay as they were.
    const int written = life.host.slot->updateItem(
        *pair, TXVKeyCertItem(pair->getKeyItem(), TXVCertItem(renewal, objecttest::bufferOf(kLifeLabel))));
    judge(written == 1, "updateItem(pair, renewed pair) answered " + std::to_string(written));
    life.renewal = renewal;
}

void deleteStep(Life& life) {
    const std::unique_ptr<TXVKeyCertItem> pair = certifiedPair(life);
    // Expecting the renewal proves that renewStep's update reached the token and did not merely
    // answer 1.
    judge(pair->getCertificateDER() == life.renewal, "the pair holds another certificate than the renewal");
    const int deleted = life.host.slot->deleteItem(*pair);
    judge(deleted == 1, "deleteItem(pair) answered " + std::to_string(deleted));
}

// Destructors never throw: whatever the module answers, the host is gone afterwards.
void disconnectStep(Life& life) { life.host.drop(); }

// For steps after which no earlier object may be missing from the listing.
bool removesNothing(const Life&, const objecttest::ListedObject&) { return false; }

// Matches every object that shares the generated key's id, whatever its kind. The listing gives
// ids in hexadecimal, so the record's id is converted before they are compared.
bool ofGeneratedKey(const Life& life, const objecttest::ListedObject& object) {
    return life.generated && object.id == objecttest::hexOf(objectIdOf(life.generated->getPrivateKey()));
}

// A renewal replaces the certificate of the pair.
bool replacesCertificate(const Life& life, const objecttest::ListedObject& object) {
    // rfind with position 0 tests for a prefix, so text after "Certificate Object" in the listed
    // kind does not matter.
    return ofGeneratedKey(life, object) && object.kind.rfind("Certificate Object", 0) == 0;
}

// Key pairs are made whole or not at all (pkcs11krypublickeygenalgorithm.h); the key store's
// writers promise no such thing.
const Step kSteps[] = {
    {"connect", &connectStep, &removesNothing, false},
    {"generate", &generateStep, &removesNothing, true},
    {"import", &importStep, &removesNothing, true},
    {"request", &requestStep, &removesNothing, false},
    {"certify", &certifyStep, &removesNothing, false},
    {"sign", &signStep, &removesNothing, false},
    {"sign-imported", &signImportedStep, &removesNothing, false},
    {"decrypt", &decryptStep, &removesNothing, false},
    {"random", &randomStep, &removesNothing, false},
    {"renew", &renewStep, &replacesCertificate, false},
    {"delete", &deleteStep, &ofGeneratedKey, false},
    {"disconnect", &disconnectStep, &removesNothing, false},
};

// The functions that take no session.
constexpr ScriptedFunction kSessionless[] = {
    SCRIPTED_C_Initialize,       SCRIPTED_C_Finalize,    SCRIPTED_C_GetInfo,      SCRIPTED_C_GetFunctionList,
    SCRIPTED_C_GetSlotList,      SCRIPTED_C_GetSlotInfo, SCRIPTED_C_GetTokenInfo, SCRIPTED_C_GetMechanismList,
    SCRIPTED_C_GetMechanismInfo, SCRIPTED_C_InitToken,   SCRIPTED_C_OpenSession,  SCRIPTED_C_CloseAllSessions,
    SCRIPTED_C_WaitForSlotEvent,
};

// The one replaced call that a Fault plans; the replacement functions below read it.
struct ReplacedCall {
    std::atomic<unsigned long> nth{0};  // 0: none planned
    // Number of the call that was made to fail, or 0 while none has.
    std::atomic<unsigned long> firedAt{0};

    // Whether this call is the one to fail; true once.
    bool take() {
        // The counter holds the calls so far, so this call's number is one more. With call 7
        // planned and 6 counted, the sequence is 7 and the call is taken. Had the replaced
        // function not run until call 9, firedAt would become 9 and Fault::fired would answer
        // false.
        const unsigned long planned = nth.load();
        if (planned == 0 || firedAt.load() != 0) return false;
        const unsigned long sequence = scripted_call_count(SCRIPTED_ANY_FUNCTION) + 1;
        if (sequence < planned) return false;
        unsigned long none = 0;
        // If two threads get this far together, the exchange lets just one of them win, so a plan
        // fails a single call.
        return firedAt.compare_exchange_strong(none, sequence);
    }
};
// Global because the replacements are plain function pointers with no room for state of their own.
// It holds one plan, so two Faults must not be alive at once.
ReplacedCall g_replaced;

// The plain function pointer type of a list entry, without reference or const. LosingSession's
// specialization is chosen by matching this type.
template <auto Field>
using EntryType = std::remove_cvref_t<decltype(std::declval<CK_FUNCTION_LIST&>().*Field)>;

// The module's own function list, as the plug-in has it.
CK_FUNCTION_LIST* handedOutList() {
    // Asked for once and then kept. If the asking throws, the static stays uninitialized and the
    // next call asks again.
    static CK_FUNCTION_LIST* const list = [] {
        CK_FUNCTION_LIST* answer = nullptr;
        if (C_GetFunctionList(&answer) != CKR_OK) throw std::runtime_error("the scripted module has no list");
        return answer;
    }();
    return list;
}

// Each function of the list whose first argument is a handle, as a replacement that closes the
// session and reports it gone when the plan says so, and otherwise calls the token.
template <ScriptedFunction F, class Entry>
struct LosingSession {
    // Chosen where the first parameter is not a CK_ULONG, as with the pointer that C_Initialize
    // takes: there is no session to lose, so there is no replacement.
    static constexpr ScriptedAnyFunction entry = nullptr;
};
// CK_SLOT_ID and CK_FLAGS are CK_ULONG as well, so functions such as C_GetSlotInfo match too.
// Types cannot tell them apart; takesSession keeps those entries from being used.
template <ScriptedFunction F, class... A>
struct LosingSession<F, CK_RV (*)(CK_ULONG, A...)> {
    static CK_RV call(CK_SESSION_HANDLE session, A... rest) {
        if (g_replaced.take()) {
            // The session is really closed, so that later calls with this handle fail on the token
            // as well. firedAt is already set by now, so a replacement entered again from here
            // would pass its call on.
            handedOutList()->C_CloseSession(session);
            return CKR_SESSION_HANDLE_INVALID;
        }
        return scripted::underlying<CK_RV (*)(CK_ULONG, A...)>(F)(session, rest...);
    }
    // The pointer is stored under a common type and must be cast back to its real signature before
    // it is called.
    static inline const ScriptedAnyFunction entry = reinterpret_cast<ScriptedAnyFunction>(&call);
};

#define SYSTEM_LOSING_SESSION(name) LosingSession<SCRIPTED_##name, EntryType<&CK_FUNCTION_LIST::name>>::entry,
// replacementFor indexes this table by ScriptedFunction, so the macro list must expand in the
// order of that enumeration.
const ScriptedAnyFunction kLosingSession[] = {SCRIPTED_P11_FUNCTIONS(SYSTEM_LOSING_SESSION)};
#undef SYSTEM_LOSING_SESSION

// Big enough for any result of the life's operations.
constexpr CK_ULONG kScratchLength = 16384;

// A failed call of a single-part operation or of a Final ends the operation in a token that keeps
// to PKCS#11, whatever the error. A device error on such a call is therefore the call run to its end
// into scratch space, its result thrown away, and CKR_DEVICE_ERROR answered. The single-part calls
// all have C_Sign's arguments, the Finals C_SignFinal's.
template <ScriptedFunction F>
CK_RV endedWithDeviceError(CK_SESSION_HANDLE session, CK_BYTE_PTR in, CK_ULONG inLength, CK_BYTE_PTR out,
                           CK_ULONG_PTR outLength) {
    // Without a planned failure the call goes through with the caller's own buffers, length
    // queries with a null out included.
    if (!g_replaced.take()) return scripted::underlying<CK_C_Sign>(F)(session, in, inLength, out, outLength);
    std::vector<CK_BYTE> scratch(kScratchLength);
    CK_ULONG length = kScratchLength;
    // The real buffer and length matter: a length query or a buffer too small would leave the
    // operation active in the token. The caller's out and outLength stay untouched.
    scripted::underlying<CK_C_Sign>(F)(session, in, inLength, scratch.data(), &length);
    return CKR_DEVICE_ERROR;
}
template <ScriptedFunction F>
CK_RV finishedWithDeviceError(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    // Same scheme as endedWithDeviceError, for the functions that take no input.
    if (!g_replaced.take()) return scripted::underlying<CK_C_SignFinal>(F)(session, out, outLength);
    std::vector<CK_BYTE> scratch(kScratchLength);
    CK_ULONG length = kScratchLength;
    scripted::underlying<CK_C_SignFinal>(F)(session, scratch.data(), &length);
    return CKR_DEVICE_ERROR;
}

// Pairs a function with the replacement instantiated for it. singlePart and finalPart build both
// from one template argument, so the two cannot drift apart.
struct EndingCall {
    ScriptedFunction function;
    ScriptedAnyFunction replacement;
};
template <ScriptedFunction F>
EndingCall singlePart() {
    return {F, reinterpret_cast<ScriptedAnyFunction>(&endedWithDeviceError<F>)};
}
template <ScriptedFunction F>
EndingCall finalPart() {
    return {F, reinterpret_cast<ScriptedAnyFunction>(&finishedWithDeviceError<F>)};
}
const EndingCall kEndingCalls[] = {
    singlePart<SCRIPTED_C_Encrypt>(),     singlePart<SCRIPTED_C_Decrypt>(),
    singlePart<SCRIPTED_C_Digest>(),      singlePart<SCRIPTED_C_Sign>(),
    finalPart<SCRIPTED_C_EncryptFinal>(), finalPart<SCRIPTED_C_DecryptFinal>(),
    finalPart<SCRIPTED_C_DigestFinal>(),  finalPart<SCRIPTED_C_SignFinal>(),
};

// Whether a function takes a session as its first argument.
bool takesSession(ScriptedFunction fn) {
    // Whatever kSessionless does not list counts as taking a session, so a new function without
    // one has to be added there.
    return std::find(std::begin(kSessionless), std::end(kSessionless), fn) == std::end(kSessionless);
}

// The replacement that makes the fault faithful to a token, or null where a failing rule is.
ScriptedAnyFunction replacementFor(FaultKind kind, ScriptedFunction fn) {
    // Here fn must name one function, because it is used as an index; SCRIPTED_ANY_FUNCTION has no
    // entry of its own to find.
    if (kind == FaultKind::LostSession) return takesSession(fn) ? kLosingSession[fn] : nullptr;
    // A device error needs a replacement just for the calls that end an operation. For the others
    // null comes back and Fault uses a failing rule.
    const auto ending = std::find_if(std::begin(kEndingCalls), std::end(kEndingCalls),
                                     [fn](const EndingCall& each) { return each.function == fn; });
    return ending != std::end(kEndingCalls) ? ending->replacement : nullptr;
}

}  // namespace

// The module is forwarded to this token first, and the sentinel key pair is made and exported
// before the copy at the end. The order matters: restore brings back what the copy holds, so the
// sentinel has to be in it.
Token::Token() : softHsm_(kToken) {
    txvtest::forwardScriptedModuleTo(softHsm_);
    txvtest::pkcs11Tool(softHsm_, {"--keypairgen", "--key-type", "EC:prime256v1", "--id", kSentinelId,
                                   "--label", kSentinelLabel});
    const std::filesystem::path der = dir() / "sentinel.der";
    const std::filesystem::path pem = dir() / "sentinel.pem";
    txvtest::pkcs11Tool(softHsm_,
                        {"--read-object", "--type", "pubkey", "--id", kSentinelId, "-o", der.string()});
    objecttest::openssl({"pkey", "-pubin", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
    sentinel_ = {cryptotest::tokenKey(kToken.label, kSentinelId, TXVKRYKeyAlgorithm::EC, kEcBits), pem};
    pristine_ = dir() / "pristine-tokens";
    std::filesystem::copy(tokenFolder(), pristine_, std::filesystem::copy_options::recursive);
}

Token::~Token() = default;

std::filesystem::path Token::tokenFolder() const { return softHsm_.configPath().parent_path() / "tokens"; }

void Token::restore() {
    // Finalize goes to the underlying function directly, ahead of the file changes, so that the
    // library lets go of its state before the folder is replaced. Its answer is ignored, since the
    // token may not be initialized at all.
    if (const auto finalize = scripted::underlying<CK_RV (*)(CK_VOID_PTR)>(SCRIPTED_C_Finalize))
        finalize(nullptr);
    // The folder is removed first because copying alone would leave behind the files of objects
    // made since.
    std::filesystem::remove_all(tokenFolder());
    std::filesystem::copy(pristine_, tokenFolder(), std::filesystem::copy_options::recursive);
}

std::vector<objecttest::ListedObject> Token::objects() const { return txvtest::listObjects(softHsm_); }

Host connect(const Token& token) {
    Host host;
    host.manager = tabletest::LoadedPlugin::connect(scripted_module_path());
    // The slot manager comes as a raw pointer that the host owns from here on. Null is a wrong
    // result, not a refusal.
    host.slot.reset(
        host.manager->getSlotManager(token.slotId(), TXVSlotManager::kReadWriteSessions, false, false));
    if (!host.slot) throw WrongResult("getSlotManager answered null");
    return host;
}

TXVPasswordEncryptor userPinOf(const Token& token) { return txvtest::pinOf(token.softHsm().userPin()); }

std::unique_ptr<TXVKRYAlgorithmFactory> factoryOf(TXVSlotManager& slot,
                                                  const TXVKRYAttachInfo::PKCS11& info) {
    return made(slot.getTXVKRYAlgorithmFactory(info), "getTXVKRYAlgorithmFactory");
}

// Signs with the key made in Token's constructor, so it shows whether a key that the life never
// touches still works. The data is drawn afresh on each call, so an earlier signature cannot pass.
bool sentinelSigns(TXVSlotManager& slot, const Token& token) {
    const auto factory = factoryOf(slot, TXVKRYAttachInfo::PKCS11());
    const auto signer = sha256SignerFor(*factory, token.sentinel().privateKey);
    const TXVBuffer data = randomBytes(kRandomLength);
    const TXVBuffer signature = signer->signData(data.get());
    return cryptotest::opensslVerifies(token.dir(), token.sentinel(), "sha256", data, signature);
}

// Members are initialized in the order of their declaration, not of this list: dir must come
// before ca, imported and importedPublicPem, and ca before subject. importedPublicPem is just a
// path until the body has OpenSSL write the file.
Material::Material(objecttest::KeyKind importedKind)
    : ca(dir.path()),
      imported(objecttest::makeKey(dir.path(), importedKind)),
      importedPublicPem(dir.path() / "imported.pub.pem"),
      subject(ca.nameDer("/CN=Life Holder/O=System Test")),
      data(randomBytes(kRandomLength)),
      plaintext(randomBytes(kRandomLength)) {
    objecttest::openssl(
        {"pkey", "-in", imported.privatePem.string(), "-pubout", "-out", importedPublicPem.string()});
}

// The span points into a static table, so it stays valid for the whole program. A position in it
// is the step number that runLife passes to beforeStep and puts in its reports.
std::span<const Step> lifeSteps() { return kSteps; }

void offerOnlyLifeMechanisms() {
    // EC mechanisms are offered because the imported key may be EC although the generated one is
    // RSA. CKM_ECDSA signs a digest made beforehand, while CKM_SHA256_RSA_PKCS hashes in the
    // token.
    constexpr CK_MECHANISM_TYPE kUsed[] = {CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_SHA256_RSA_PKCS,
                                           CKM_EC_KEY_PAIR_GEN, CKM_ECDSA};
    scripted_set_mechanisms(kUsed, std::size(kUsed));
}

const char* nameOf(Outcome outcome) {
    // Indexed by the enumerator's value, so the names must stay in the order of Outcome.
    constexpr const char* kNames[] = {"done", "refused", "no algorithm", "wrong"};
    return kNames[static_cast<int>(outcome)];
}

const char* nameOf(FaultKind kind) {
    return kind == FaultKind::DeviceError ? "CKR_DEVICE_ERROR" : "lost session";
}

// Gives one report for each step begun. If the step at index 4 fails, there are five reports, the
// last one is not Done, and disconnect has not run, so the host is still in the life. An empty
// beforeStep is skipped.
std::vector<StepReport> runLife(Life& life, const std::function<void(std::size_t)>& beforeStep) {
    std::vector<StepReport> reports;
    const std::span<const Step> steps = lifeSteps();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (beforeStep) beforeStep(i);
        StepReport report{i, Outcome::Done, {}};
        try {
            steps[i].run(life);
        } catch (const NoAlgorithm& e) {
            report = {i, Outcome::NoAlgorithm, e.what()};
        } catch (const TXVException& e) {
            report = {i, Outcome::Refused, e.what()};
        } catch (const WrongResult& e) {
            report = {i, Outcome::Wrong, e.what()};
        } catch (const std::exception& e) {
            report = {i, Outcome::Wrong, std::string("an exception of no toolkit kind: ") + e.what()};
        }
        reports.push_back(report);
        if (report.outcome != Outcome::Done) break;
    }
    return reports;
}

std::vector<ScriptedCall> callLog() { return cryptotest::callsOf(SCRIPTED_ANY_FUNCTION); }

// Replays the log in order. For example, opening 1 and 2, closing 1 and then finalizing leaves
// open empty and openAtFinalize holding 2.
SessionLedger sessionsOf(const std::vector<ScriptedCall>& log) {
    SessionLedger ledger;
    for (const ScriptedCall& call : log) {
        // An injected answer is not the token's own, so such a call must not change the ledger
        // even if its result reads CKR_OK.
        const bool ran = call.rv == CKR_OK && call.injected == 0;
        switch (call.function) {
            case SCRIPTED_C_OpenSession:
                if (ran) ledger.open.insert(call.handleOut);
                break;
            // The caller can do no more than ask, whatever the module answers.
            case SCRIPTED_C_CloseSession:
                ledger.open.erase(call.session);
                break;
            case SCRIPTED_C_CloseAllSessions:
                if (ran) ledger.open.clear();
                break;
            case SCRIPTED_C_Finalize:
                if (ran) {
                    // Finalize ends all sessions, so those still open are noted before the set is
                    // cleared. Several finalizes in one log add to the same set.
                    ledger.openAtFinalize.insert(ledger.open.begin(), ledger.open.end());
                    ledger.open.clear();
                }
                break;
            default:
                break;
        }
    }
    return ledger;
}

// Calls count from 1, so nth must not be 0, which means no plan in g_replaced. expected must be
// the function that the nth call will be, as a replacement is installed for that function alone.
Fault::Fault(FaultKind kind, unsigned long nth, ScriptedFunction expected)
    : rv_(kind == FaultKind::DeviceError ? CKR_DEVICE_ERROR : CKR_SESSION_HANDLE_INVALID), nth_(nth) {
    handedOutList();  // asked for now, so that the asking is no call of the life
    scripted_clear_rules();
    // Clearing the log restarts the count, so that nth is relative to this moment.
    scripted_clear_calls();
    if (const ScriptedAnyFunction replacement = replacementFor(kind, expected)) {
        // firedAt is reset before nth is armed, and the replacement is installed last, so that it
        // never runs on a half-made plan.
        g_replaced.firedAt = 0;
        g_replaced.nth = nth;
        scripted_replace_function(expected, replacement);
        replaced_ = expected;
    } else {
        scripted_fail_call(SCRIPTED_ANY_FUNCTION, nth, 1, rv_);
    }
}

Fault::~Fault() {
    // Undoes either form of the fault, so that the calls after it reach the token again. Setting
    // nth to 0 makes take answer false.
    scripted_clear_rules();
    if (replaced_) scripted_replace_function(*replaced_, nullptr);
    g_replaced.nth = 0;
}

// A session lost in the call is closed within it, so the call's record may come after the close's.
bool Fault::fired() const {
    ScriptedCall call{};
    // Log indexes start at 0 and sequences at 1, so call 7 belongs at index 6. Index 7 is looked
    // at too, for the record pushed back by the nested close. A log that ends earlier means the
    // call was never reached, and the answer is false.
    for (std::size_t index = nth_ - 1; scripted_get_call(index, &call) != 0 && index <= nth_; ++index) {
        if (call.sequence != nth_) continue;
        // The right number is not enough: the call must also have answered the planned error, and
        // through the planned route, either the replacement or an injected rule.
        if (call.rv != rv_) return false;
        return replaced_ ? g_replaced.firedAt.load() == nth_ : call.injected != 0;
    }
    return false;
}

// Each secret must be at least kSecretWindow bytes long, the PINs included, or add throws. The
// random bytes are there only if randomStep got that far.
Secrets::Secrets(const Life& life) {
    add("the user PIN", objecttest::bufferOf(life.token.softHsm().userPin()));
    add("the SO PIN", objecttest::bufferOf(life.token.softHsm().soPin()));
    add("the data signed", life.material.data);
    add("the plaintext", life.material.plaintext);
    if (!life.random.empty()) add("the random bytes", life.random);

    // The private values, as OpenSSL's own reader finds them in the imported key.
    const objecttest::Pkey key = objecttest::opensslPrivateKey(life.material.imported.privateKeyInfo);
    if (!key) throw std::runtime_error("OpenSSL cannot read the imported private key");
    constexpr const char* kPrivateValues[] = {OSSL_PKEY_PARAM_PRIV_KEY,        OSSL_PKEY_PARAM_RSA_D,
                                              OSSL_PKEY_PARAM_RSA_FACTOR1,     OSSL_PKEY_PARAM_RSA_FACTOR2,
                                              OSSL_PKEY_PARAM_RSA_EXPONENT1,   OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                              OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    for (const char* name : kPrivateValues) {
        // Starting from null makes OpenSSL allocate the number. Parameters that the key lacks are
        // skipped, so one list of names serves both kinds: an EC key has the private value, an RSA
        // key the exponents and factors.
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), name, &value) != 1) continue;
        TXVBuffer bytes;
        // BN_num_bytes leaves out leading zero bytes. A padded encoding is still found, because
        // the windows match at any offset.
        bytes.resize(static_cast<std::size_t>(BN_num_bytes(value)));
        BN_bn2bin(value, bytes.getWritableValue());
        // Wipes the private value before freeing it, which BN_free would not do.
        BN_clear_free(value);
        add(std::string("the imported key's ") + name, bytes);
    }
}

void Secrets::add(const std::string& name, const TXVBuffer& bytes) {
    if (bytes.getLength() < kSecretWindow) throw std::logic_error(name + " is too short to be told apart");
    const std::string text = txvtest::textOf(bytes);
    // A window already present keeps its first name, so bytes shared by two secrets are reported
    // under the one added earlier.
    for (std::size_t at = 0; at + kSecretWindow <= text.size(); ++at)
        windows_.emplace(text.substr(at, kSecretWindow), name);
}

std::string Secrets::foundIn(const std::string& text) const {
    const auto windowIn = [this](const std::string& bytes) -> std::string {
        // Adding on the left avoids an unsigned wrap: size minus 8 would be huge for a text
        // shorter than a window. Such a text simply finds nothing.
        for (std::size_t at = 0; at + kSecretWindow <= bytes.size(); ++at) {
            const auto found = windows_.find(bytes.substr(at, kSecretWindow));
            if (found != windows_.end()) return found->second;
        }
        return {};
    };
    if (std::string found = windowIn(text); !found.empty()) return found + ", as it is";

    // The values of every hexadecimal digit of the text, in order, and the bytes they spell at both
    // alignments.
    std::vector<unsigned char> nibbles;
    // Other characters are dropped, so separators and line breaks do not hide a value, though
    // stray digits can shift it by half a byte. "0x5E:1f" gives the digits 0 5 e 1 f: alignment 0
    // reads 05 e1, and alignment 1 reads 5e 1f.
    for (const char c : text) {
        const int digit = std::tolower(static_cast<unsigned char>(c));
        if (std::isdigit(digit) != 0) nibbles.push_back(static_cast<unsigned char>(digit - '0'));
        if (digit >= 'a' && digit <= 'f') nibbles.push_back(static_cast<unsigned char>(digit - 'a' + 10));
    }
    for (std::size_t alignment = 0; alignment < 2; ++alignment) {
        std::string bytes;
        for (std::size_t at = alignment; at + 1 < nibbles.size(); at += 2)
            bytes.push_back(static_cast<char>((nibbles[at] << 4) | nibbles[at + 1]));
        if (std::string found = windowIn(bytes); !found.empty()) return found + ", in hexadecimal";
    }
    return {};
}

// The watcher thread starts inside this initializer and uses mutex_, done_ and finished_ at once,
// so those must be declared ahead of watcher_.
Deadline::Deadline(std::chrono::seconds bound, std::string what)
    : watcher_([this, bound, what = std::move(what)] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers both a wake-up without cause and a finish that came before the
          // wait began. False means that the bound has passed.
          if (done_.wait_for(lock, bound, [this] { return finished_; })) return;
          std::cerr << what << " did not end within " << bound.count() << " s: a deadlock" << std::endl;
          // Ends the process without running destructors or exit handlers, which might wait for
          // the very threads that are stuck.
          std::_Exit(EXIT_FAILURE);
      }) {}

Deadline::~Deadline() {
    {
        // The flag is set under the mutex so that it cannot slip in between the watcher's test and
        // its wait, where the notification would be lost. The lock is released before notifying,
        // so the woken thread can take it.
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    done_.notify_one();
    // The thread uses members of this object, so it must have ended before they are destroyed.
    watcher_.join();
}

}  // namespace systemtest
