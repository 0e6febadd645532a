#include "pkcs11krysignaturealgorithm.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>

#include "asnbase.h"
#include "asnrecords.h"
#include "mechanisminfolist.h"
#include "pkcs11client.h"
#include "pkcs11trace.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkryutility.h"

namespace {

using Kind = p11kry::SignatureKind;

constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11krysignaturealgorithm"};
// The constructor and the destructor write the same name.
constexpr const char* kLifeName = "PKCS11KRYSignatureAlgorithm::PKCS11KRYSignatureAlgorithm";

// The codes that hosts know for these refusals, whatever the families they were first named for.
constexpr int kCantOffloadPss = TXVError::DigestCallFailed;
constexpr int kNoLocalDigest = TXVError::PrivateKeyNotFound;

// The digests made here, and the DigestInfo that wraps them.
using namespace p11kry;

// How a kind chooses its mechanism and what its raw mechanism is given.
enum class Family {
    Rsa,       // combined mechanism, else the raw one with a DigestInfo
    RsaBytes,  // the raw mechanism over the caller's bytes
    Dsa,       // combined mechanism when listed, else the raw one with the bare digest
    Ecdsa,     // combined mechanism, else the raw one with the bare digest; DER output
    Pss,       // the mechanism of the parameters; nothing is hashed here
};

}  // namespace

struct SignatureScheme {
    Kind kind;
    Family family;
    CK_MECHANISM_TYPE combined;  // asked first
    CK_MECHANISM_TYPE raw;       // signs what was hashed here
    const LocalDigest* digest;   // null: nothing is hashed here
};

namespace {

constexpr SignatureScheme kSchemes[] = {
    {Kind::Md5WithRsa, Family::Rsa, CKM_MD5_RSA_PKCS, CKM_RSA_PKCS, &kMd5},
    {Kind::Sha1WithRsa, Family::Rsa, CKM_SHA1_RSA_PKCS, CKM_RSA_PKCS, &kSha1},
    {Kind::RsaPkcs1, Family::RsaBytes, CKM_RSA_PKCS, CKM_RSA_PKCS, nullptr},
    {Kind::Sha256WithRsa, Family::Rsa, CKM_SHA256_RSA_PKCS, CKM_RSA_PKCS, &kSha256},
    {Kind::Sha384WithRsa, Family::Rsa, CKM_SHA384_RSA_PKCS, CKM_RSA_PKCS, &kSha384},
    {Kind::Sha512WithRsa, Family::Rsa, CKM_SHA512_RSA_PKCS, CKM_RSA_PKCS, &kSha512},
    {Kind::Sha224WithRsa, Family::Rsa, CKM_SHA224_RSA_PKCS, CKM_RSA_PKCS, &kSha224},
    {Kind::Sha3_256WithRsa, Family::Rsa, CKM_SHA3_256_RSA_PKCS, CKM_RSA_PKCS, &kSha3_256},
    {Kind::Sha3_384WithRsa, Family::Rsa, CKM_SHA3_384_RSA_PKCS, CKM_RSA_PKCS, &kSha3_384},
    {Kind::Sha3_512WithRsa, Family::Rsa, CKM_SHA3_512_RSA_PKCS, CKM_RSA_PKCS, &kSha3_512},
    {Kind::Sha3_224WithRsa, Family::Rsa, CKM_SHA3_224_RSA_PKCS, CKM_RSA_PKCS, &kSha3_224},
    {Kind::Sha1WithDsa, Family::Dsa, CKM_DSA_SHA1, CKM_DSA, &kSha1},
    {Kind::EcdsaWithSha1, Family::Ecdsa, CKM_ECDSA_SHA1, CKM_ECDSA, &kSha1},
    {Kind::EcdsaWithSha256, Family::Ecdsa, CKM_ECDSA_SHA256, CKM_ECDSA, &kSha256},
    {Kind::EcdsaWithSha384, Family::Ecdsa, CKM_ECDSA_SHA384, CKM_ECDSA, &kSha384},
    {Kind::EcdsaWithSha512, Family::Ecdsa, CKM_ECDSA_SHA512, CKM_ECDSA, &kSha512},
    {Kind::EcdsaWithSha224, Family::Ecdsa, CKM_ECDSA_SHA224, CKM_ECDSA, &kSha224},
    {Kind::EcdsaWithSha3_256, Family::Ecdsa, CKM_ECDSA_SHA3_256, CKM_ECDSA, &kSha3_256},
    {Kind::EcdsaWithSha3_384, Family::Ecdsa, CKM_ECDSA_SHA3_384, CKM_ECDSA, &kSha3_384},
    {Kind::EcdsaWithSha3_512, Family::Ecdsa, CKM_ECDSA_SHA3_512, CKM_ECDSA, &kSha3_512},
    {Kind::EcdsaWithSha3_224, Family::Ecdsa, CKM_ECDSA_SHA3_224, CKM_ECDSA, &kSha3_224},
    // The combined mechanism comes from the parameters; CKM_RSA_PKCS_PSS is what the token
    // would need to sign a local digest, which is not offered.
    {Kind::RsaSsaPss, Family::Pss, CKM_RSA_PKCS_PSS, CKM_RSA_PKCS_PSS, nullptr},
};

// One row per kind, in the order of the kinds' numbers, so that a kind is its row's index.
constexpr bool coversEveryKindInOrder() {
    for (std::size_t i = 0; i < std::size(kSchemes); ++i) {
        if (kSchemes[i].kind != static_cast<Kind>(i)) return false;
    }
    return std::size(kSchemes) == static_cast<std::size_t>(Kind::RsaSsaPss) + 1;
}
static_assert(coversEveryKindInOrder(), "kSchemes needs one row per SignatureKind, in order");

// The mechanisms that the parameters of RSASSA-PSS may name, each hashing on the token.
constexpr CK_MECHANISM_TYPE kPssCombined[] = {
    CKM_SHA256_RSA_PKCS_PSS,   CKM_SHA384_RSA_PKCS_PSS,   CKM_SHA512_RSA_PKCS_PSS,
    CKM_SHA224_RSA_PKCS_PSS,   CKM_SHA3_256_RSA_PKCS_PSS, CKM_SHA3_384_RSA_PKCS_PSS,
    CKM_SHA3_512_RSA_PKCS_PSS, CKM_SHA3_224_RSA_PKCS_PSS,
};

const SignatureScheme& schemeOf(Kind kind) { return kSchemes[static_cast<std::size_t>(kind)]; }

// The token does not sign with the mechanism and is to be given the alternative: it knows the
// alternative, or does not know the mechanism at all. A token that lists the mechanism without
// CKF_SIGN and lacks the alternative is given the mechanism anyway, and its answer decides.
bool replaceable(MechanismInfoList& mechanisms, CK_MECHANISM_TYPE mechanism, CK_MECHANISM_TYPE alternative) {
    return !mechanisms.supportsSign(mechanism) &&
           (mechanisms.isSupported(alternative) || !mechanisms.isSupported(mechanism));
}

[[noreturn]] void refusePss(unsigned long line = __builtin_LINE()) {
    kUnit.fail(kCantOffloadPss, "Cant offload PSS.", line);
}

}  // namespace

PKCS11KRYSignatureAlgorithm::PKCS11KRYSignatureAlgorithm(Kind kind, SlotManager& slotManager,
                                                         const TXVKRYKey& key, const TXVASNObject* pssParams)
    : scheme_(schemeOf(kind)), frame_(kUnit), key_(key) {
    const TXVTraceScope trace = frame_.traceScope(kLifeName);
    if (scheme_.family == Family::Pss) {
        if (pssParams == nullptr) {
            kUnit.fail(TXVError::BadArgument, "RSASSA-PSS parameters are missing.");
        }
        TXVASNUtility::decodePSSParams(*pssParams, pssHash_, mgfHash_, saltLength_);
        // Parameters that cannot be sent fail here, before the token is touched.
        CK_MECHANISM scratch{0, nullptr, 0};
        CK_RSA_PKCS_PSS_PARAMS scratchParams{};
        TXVASNUtility::encodePSSParams(scratch, scratchParams, pssHash_, mgfHash_, saltLength_);
    }
    frame_.checkLabelAndClone(key_, slotManager);
    // A failure deletes the clone with the frame as the exception leaves.
    signDataInit();
}

PKCS11KRYSignatureAlgorithm::~PKCS11KRYSignatureAlgorithm() {
    const TXVTraceScope trace = frame_.traceScope(kLifeName);
    // An operation still prepared ends with the clone's session.
    frame_.release();
}

const TXVString& PKCS11KRYSignatureAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYSignatureAlgorithm");
    return name;
}

bool PKCS11KRYSignatureAlgorithm::chooseMechanism(MechanismInfoList& mechanisms, CK_MECHANISM& mechanism,
                                                  CK_RSA_PKCS_PSS_PARAMS& pssParams) const {
    bool hashHere = false;
    switch (scheme_.family) {
        case Family::Rsa:
        case Family::Ecdsa:
            hashHere = replaceable(mechanisms, scheme_.combined, scheme_.raw);
            break;
        case Family::RsaBytes:
            break;
        case Family::Dsa:
            hashHere = !mechanisms.isSupported(scheme_.combined);
            break;
        case Family::Pss:
            TXVASNUtility::encodePSSParams(mechanism, pssParams, pssHash_, mgfHash_, saltLength_);
            if (std::find(std::begin(kPssCombined), std::end(kPssCombined), mechanism.mechanism) !=
                std::end(kPssCombined)) {
                if (replaceable(mechanisms, mechanism.mechanism, CKM_RSA_PKCS_PSS)) refusePss();
            } else if (mechanism.mechanism == CKM_RSA_PKCS_PSS &&
                       !mechanisms.supportsSign(CKM_RSA_PKCS_PSS)) {
                // The SHA-1 mechanism takes the parameters made for the general one.
                if (pssHash_ == "SHA1" && mechanisms.isSupported(CKM_SHA1_RSA_PKCS_PSS)) {
                    mechanism.mechanism = CKM_SHA1_RSA_PKCS_PSS;
                } else if (replaceable(mechanisms, CKM_RSA_PKCS_PSS, CKM_RSA_PKCS)) {
                    refusePss();
                }
            }
            return false;
    }
    mechanism.mechanism = hashHere ? scheme_.raw : scheme_.combined;
    return hashHere;
}

void PKCS11KRYSignatureAlgorithm::signDataInit() {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYSignatureAlgorithm::signDataInit");
    frame_.prepare([this] {
        // What was collected before belongs to no later signature, also when this initialisation
        // fails.
        pending_.clear();
        CK_MECHANISM mechanism{0, nullptr, 0};
        CK_RSA_PKCS_PSS_PARAMS pssParams{};  // lives until C_SignInit has returned
        MechanismInfoList mechanisms(frame_.slotManager());
        const bool hashHere = chooseMechanism(mechanisms, mechanism, pssParams);
        const CK_OBJECT_HANDLE handle = frame_.findKey(key_);
        frame_.client().signInit(frame_.session().get(), &mechanism, handle);
        hashLocally = hashHere;
    });
}

void PKCS11KRYSignatureAlgorithm::signDataUpdate(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYSignatureAlgorithm::signDataUpdate");
    frame_.feed(TXVError::SignCallFailed);
    if (hashLocally) {
        pending_.append(data.getData(), data.getLength());
        return;
    }
    frame_.client().signUpdate(frame_.session().get(), data);
}

TXVBuffer PKCS11KRYSignatureAlgorithm::signDataFinal() {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYSignatureAlgorithm::signDataFinal");
    frame_.finish(TXVError::SignCallFailed);
    if (hashLocally) return signDataFinal(encodeDigest(pending_.get()));
    TXVFastBuffer signature;
    frame_.client().signFinal(frame_.session().get(), signature);
    return toResult(signature);
}

TXVBuffer PKCS11KRYSignatureAlgorithm::signDataFinal(const TXVBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYSignatureAlgorithm::signDataFinal(data)");
    frame_.finish(TXVError::SignCallFailed);
    TXVFastBuffer signature;
    frame_.client().sign(frame_.session().get(), data.get(), signature);
    return toResult(signature);
}

TXVBuffer PKCS11KRYSignatureAlgorithm::signData(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYSignatureAlgorithm::signData");
    const std::unique_ptr<MutexHolder> lock = frame_.lockOperation();
    signDataInit();
    if (hashLocally) return signDataFinal(encodeDigest(data));
    return signDataFinal(TXVFastBuffer(data));
}

TXVBuffer PKCS11KRYSignatureAlgorithm::encodeDigest(const TXVASNCBuffer& data) {
    if (scheme_.family == Family::Pss) kUnit.fail(kNoLocalDigest, "Cant offload PSS.");
    if (scheme_.digest == nullptr) {
        kUnit.fail(kNoLocalDigest, "Mechanism not supported by token.");
    }
    TXVBuffer digest = TXVKRYUtility::digestData(scheme_.digest->digest, data, nullptr);
    if (scheme_.family != Family::Rsa) return digest;
    return digestInfoOf(*scheme_.digest, digest, kUnit);
}

TXVBuffer PKCS11KRYSignatureAlgorithm::toResult(const TXVBuffer& tokenOutput) const {
    if (scheme_.family != Family::Ecdsa) return tokenOutput;
    // Tokens answer r || s, as PKCS#11 has it, or already DER. Only an answer that is one whole
    // ECDSA-Sig-Value counts as DER: a raw r may well begin with bytes that read as a SEQUENCE.
    {
        TXVASNECDSASignature der(TXVASNSensitive);
        TXVASNCBuffer cursor(tokenOutput.getValue(), tokenOutput.getLength());
        if (der.read(cursor) == TXVASNError::Ok && cursor.empty()) return tokenOutput;
    }
    TXVASNECDSASignature record(TXVASNSensitive);
    TXVASNUtility::setASNECDSASignature(record, tokenOutput);
    return TXVASNUtility::getDEREncoding(record);
}
