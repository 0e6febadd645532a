#include "pkcs11kryverificationalgorithm.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>

#include "asnbase.h"
#include "asnrecords.h"
#include "mechanisminfolist.h"
#include "pkcs11client.h"
#include "pkcs11trace.h"
#include "slotmanager.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkryutility.h"

namespace {

using Kind = p11kry::VerificationKind;

constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11kryverificationalgorithm"};

using p11kry::digestInfoOf;
using p11kry::kMd5;
using p11kry::kSha1;
using p11kry::LocalDigest;

// What the token is given to compare with the signature.
enum class Input {
    Data,           // the caller's bytes
    DigestInfo,     // the DER DigestInfo of the local digest, as PKCS#1 v1.5 signs it
    DigestWhenRaw,  // the bare local digest when the raw mechanism was chosen, else the bytes
};

}  // namespace

struct VerificationScheme {
    Kind kind;
    CK_MECHANISM_TYPE mechanism;  // asked first
    CK_MECHANISM_TYPE raw;        // when the token does not offer mechanism; 0: mechanism unasked
    Input input;
    const LocalDigest* digest;
};

namespace {

constexpr VerificationScheme kSchemes[] = {
    {Kind::Md5WithRsa, CKM_RSA_PKCS, 0, Input::DigestInfo, &kMd5},
    {Kind::Sha1WithRsa, CKM_RSA_PKCS, 0, Input::DigestInfo, &kSha1},
    {Kind::RsaPkcs1, CKM_RSA_PKCS, 0, Input::Data, nullptr},
    {Kind::Sha1WithDsa, CKM_DSA_SHA1, CKM_DSA, Input::DigestWhenRaw, &kSha1},
};

// The index of the kind's row, or the number of rows for a kind without one.
constexpr std::size_t rowOf(Kind kind) {
    std::size_t row = 0;
    while (row < std::size(kSchemes) && kSchemes[row].kind != kind) ++row;
    return row;
}
constexpr bool hasRow(Kind kind) { return rowOf(kind) < std::size(kSchemes); }
// The kinds are a closed set with fixed numbers, each with its row, so that every lookup finds one.
static_assert(hasRow(Kind::Md5WithRsa) && hasRow(Kind::Sha1WithRsa) && hasRow(Kind::RsaPkcs1) &&
                  hasRow(Kind::Sha1WithDsa),
              "kSchemes needs one row per VerificationKind");

const VerificationScheme& schemeOf(Kind kind) { return kSchemes[rowOf(kind)]; }

// The PKCS#1 v1.5 signature block: 00 01, at least eight bytes of FF, 00, then the DigestInfo.
constexpr unsigned char kSignatureBlockType = 0x01;
constexpr unsigned char kPaddingByte = 0xFF;
constexpr std::size_t kMinPaddingLength = 8;
constexpr int kSequenceTag = 0x30;
// The DigestInfo of MD5 and SHA-1 is short enough for a one-byte length.
constexpr std::size_t kDigestInfoHeaderLength = 2;

[[noreturn]] void refuseBlock(const char* reason, unsigned long line = __builtin_LINE()) {
    throw TXVKRYException(kUnit, line, TXVError::InvalidSignatureBlock, reason);
}

// Parameters of a digest's identifier must be NULL where there are any.
void checkNullParameters(const TXVASNAny& parameters) {
    if (!parameters.is_present()) return;
    TXVASNBuffer encoded;
    if (parameters.write(encoded) != TXVASNError::Ok) refuseBlock("Invalid operation");
    TXVASNNull null(TXVASNPublic);
    TXVASNCBuffer cursor(encoded);
    if (null.read(cursor) != TXVASNError::Ok || !cursor.empty()) refuseBlock("Invalid parameter");
}

}  // namespace

PKCS11KRYVerificationAlgorithm::PKCS11KRYVerificationAlgorithm(Kind kind, SlotManager& slotManager,
                                                               const TXVKRYKey& key, bool checkDigestInfo)
    : scheme_(schemeOf(kind)), frame_(kUnit), key_(key), checkDigestInfo_(checkDigestInfo) {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYVerificationAlgorithm::PKCS11KRYVerificationAlgorithm()");
    frame_.checkLabelAndClone(key_, slotManager);
}

PKCS11KRYVerificationAlgorithm::~PKCS11KRYVerificationAlgorithm() {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYVerificationAlgorithm::~PKCS11KRYVerificationAlgorithm()");
    frame_.release();
}

const TXVString& PKCS11KRYVerificationAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYVerificationAlgorithm");
    return name;
}

void PKCS11KRYVerificationAlgorithm::verifyDataInit() {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYVerificationAlgorithm::verifyDataInit()");
    CK_MECHANISM mechanism{scheme_.mechanism, nullptr, 0};
    MechanismInfoList mechanisms(frame_.slotManager());
    const bool raw = scheme_.raw != 0 && !mechanisms.isSupported(scheme_.mechanism);
    if (raw) mechanism.mechanism = scheme_.raw;
    const CK_OBJECT_HANDLE handle = frame_.findKey(key_);
    frame_.client().verifyInit(frame_.session().get(), &mechanism, handle);
    hashLocally = raw;
    keyHandle = handle;
}

void PKCS11KRYVerificationAlgorithm::verifyDataUpdate(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYVerificationAlgorithm::verifyDataUpdate()");
    frame_.client().verifyUpdate(frame_.session().get(), data);
}

bool PKCS11KRYVerificationAlgorithm::verifyDataFinal(const TXVASNCBuffer& signature) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYVerificationAlgorithm::verifyDataFinal()");
    // The client throws for every failure but a signature that does not verify.
    return frame_.client().verifyFinal(frame_.session().get(), TXVFastBuffer(signature)) == CKR_OK;
}

bool PKCS11KRYVerificationAlgorithm::verifyData(const TXVASNCBuffer& data, const TXVASNCBuffer& signature) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYVerificationAlgorithm::verifyData()");
    const std::unique_ptr<MutexHolder> lock = frame_.lockOperation();
    verifyDataInit();
    return verifyDataFinal(toVerify(data), TXVFastBuffer(signature));
}

bool PKCS11KRYVerificationAlgorithm::verifyDataFinal(const TXVBuffer& digest, const TXVBuffer& signature) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYVerificationAlgorithm::verifyDataFinal()");
    const bool verified = frame_.client().verify(frame_.session().get(), digest.get(), signature) == CKR_OK;
    if (verified && checkDigestInfo_ && scheme_.input == Input::DigestInfo) checkBlock(signature);
    return verified;
}

TXVBuffer PKCS11KRYVerificationAlgorithm::toVerify(const TXVASNCBuffer& data) const {
    switch (scheme_.input) {
        case Input::DigestInfo:
            return digestInfoOf(*scheme_.digest, TXVKRYUtility::digestData(scheme_.digest->digest, data),
                                kUnit);
        case Input::DigestWhenRaw:
            if (hashLocally) return TXVKRYUtility::digestData(scheme_.digest->digest, data);
            break;
        case Input::Data:
            break;
    }
    return TXVFastBuffer(data);
}

void PKCS11KRYVerificationAlgorithm::checkBlock(const TXVBuffer& signature) const {
    // The key record holds no key material: the signature is opened with the public half of the
    // key object that the token verified with.
    const TXVKRYKey publicKey(
        TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::SubjectPublicKeyInfo,
        SlotManagerUtility::makeSubjectPublicKeyInfoDer(&frame_.slotManager(), keyHandle));
    const TXVBuffer opened = TXVKRYUtility::decryptData_RSA(publicKey, signature.get());
    const TXVASNCBuffer block = opened.get();
    const std::size_t length = block.getLength();

    if (length < 2 || block[0] != 0x00 || block[1] != kSignatureBlockType) refuseBlock("Invalid padding");
    std::size_t separator = 2;
    while (separator < length && block[separator] == kPaddingByte) ++separator;
    // Anything but eight or more FF bytes in the padding leaves room for bytes of a forger's
    // choosing, which under a small public exponent is enough to forge a block.
    if (separator - 2 < kMinPaddingLength || separator + 1 >= length || block[separator] != 0x00) {
        refuseBlock("Invalid padding");
    }

    const TXVASNCBuffer encoded = block.sub(separator + 1, length - separator - 1);
    TXVASNDigestInfo info(TXVASNPublic);
    TXVASNCBuffer cursor = encoded;
    if (info.read(cursor) != TXVASNError::Ok) refuseBlock("Invalid encoding");
    checkNullParameters(info.digestAlgorithm.parameters);
    const std::span<const unsigned int> oid = scheme_.digest->oid;
    if (!info.digestAlgorithm.algorithm.is_equal(oid.data(), static_cast<unsigned int>(oid.size()))) {
        refuseBlock("Invalid OID");
    }

    // The DigestInfo must fill the block to its end: nothing may hide behind it.
    std::size_t header = 0;
    const long contents = txvasn_GetLength(encoded, &header);
    if (txvasn_GetType(encoded) != kSequenceTag || contents < 0 || header != kDigestInfoHeaderLength ||
        separator + 1 + header + static_cast<std::size_t>(contents) != length) {
        refuseBlock("Invalid padding");
    }
}
