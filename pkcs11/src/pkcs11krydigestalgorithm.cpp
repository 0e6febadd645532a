#include "pkcs11krydigestalgorithm.h"

#include <iterator>
#include <memory>

#include "mechanisminfolist.h"
#include "pkcs11client.h"
#include "slotmanager.h"
#include "txvexception.h"
#include "txvtrace.h"

namespace {

// By digest type: MD2, MD5, SHA-1, SHA-256, SHA-384, SHA-512, SHA-224.
constexpr DigestMechanisms kMechanisms[] = {
    {CKM_MD2, CKM_MD2_HMAC},       {CKM_MD5, CKM_MD5_HMAC},       {CKM_SHA_1, CKM_SHA_1_HMAC},
    {CKM_SHA256, CKM_SHA256_HMAC}, {CKM_SHA384, CKM_SHA384_HMAC}, {CKM_SHA512, CKM_SHA512_HMAC},
    {CKM_SHA224, CKM_SHA224_HMAC},
};

// What a type past the table asks for: no token knows it, so C_DigestInit fails.
constexpr CK_MECHANISM_TYPE kUnknownMechanism = CKM_VENDOR_DEFINED;

const DigestVariant kDigestVariant{
    "./pkcs11/src/pkcs11krydigestalgorithm",
    &DigestMechanisms::digest,
    PKCS11KRY_DIGEST_TRACE_NAMES(PKCS11KRYDigestAlgorithm),
    TXVError::DigestFinalWithoutInit,
    PKCS11KRY_DIGEST_FINAL_WITHOUT_INIT(PKCS11KRYDigestAlgorithm),
};

}  // namespace

PKCS11KRYDigestFamily::PKCS11KRYDigestFamily(const DigestVariant& variant, p11kry::DigestType type,
                                             SlotManager& slotManager, const TXVASNCBuffer& parameter)
    : variant_(variant),
      type_(static_cast<std::uint32_t>(type)),
      frame_(variant.unit),
      parameter_(parameter) {
    parameter_.setSensitiveData();
    const TXVTraceScope trace = frame_.traceScope(variant_.names.constructor);
    // A failed clone leaves the constructor; an unable token only makes the object unavailable.
    frame_.clone(slotManager);
    available_ = tokenOffersMechanism();
}

PKCS11KRYDigestFamily::~PKCS11KRYDigestFamily() {
    const TXVTraceScope trace = frame_.traceScope(variant_.names.destructor);
    // An operation still open ends with the clone's session.
    frame_.release();
}

const CK_MECHANISM_TYPE* PKCS11KRYDigestFamily::mechanismOf() const {
    return type_ < std::size(kMechanisms) ? &(kMechanisms[type_].*variant_.column) : nullptr;
}

bool PKCS11KRYDigestFamily::tokenOffersMechanism() const noexcept {
    try {
        MechanismInfoList mechanisms(frame_.slotManager());
        const CK_MECHANISM_TYPE* mechanism = mechanismOf();
        // The keyed digest too must be offered for digesting: its key travels as a parameter of
        // C_DigestInit, not as a key object of C_SignInit.
        return mechanism != nullptr && mechanisms.supportsDigest(*mechanism);
    } catch (...) {
        return false;
    }
}

void PKCS11KRYDigestFamily::digestDataInit() {
    const TXVTraceScope trace = frame_.traceScope(variant_.names.digestDataInit);
    // An operation with data in it is continued, and never opened anew in its place: where its
    // session went, the data went with it.
    if (frame_.fed()) {
        frame_.feed(TXVError::DigestCallFailed);
        return;
    }
    frame_.prepare([this] {
        const CK_MECHANISM_TYPE* type = mechanismOf();
        CK_MECHANISM mechanism{type != nullptr ? *type : kUnknownMechanism, parameter_.getWritableValue(),
                               parameter_.getLength()};
        frame_.client().digestInit(frame_.session().get(), &mechanism);
        finished_ = false;
    });
}

void PKCS11KRYDigestFamily::digestDataUpdate(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope(variant_.names.digestDataUpdate);
    if (finished_) digestDataInit();
    try {
        frame_.feed(TXVError::DigestCallFailed);
        frame_.client().digestUpdate(frame_.session().get(), data);
    } catch (...) {
        abandonOperation();
        throw;
    }
}

TXVBuffer PKCS11KRYDigestFamily::digestDataFinal() {
    const TXVTraceScope trace = frame_.traceScope(variant_.names.digestDataFinal);
    if (finished_) {
        frame_.unit().fail(variant_.finalWithoutInitCode, variant_.finalWithoutInitMessage);
    }
    TXVBuffer digest;
    digest.setSensitiveData();
    try {
        frame_.finish(TXVError::DigestCallFailed);
        frame_.client().digestFinal(frame_.session().get(), digest);
    } catch (...) {
        abandonOperation();
        throw;
    }
    finished_ = true;
    return digest;
}

TXVBuffer PKCS11KRYDigestFamily::digestData(const TXVASNCBuffer& data) {
    const TXVTraceScope trace = frame_.traceScope(variant_.names.digestData);
    const std::unique_ptr<MutexHolder> lock = frame_.lockOperation();
    digestDataInit();
    digestDataUpdate(data);
    return digestDataFinal();
}

void PKCS11KRYDigestFamily::abandonOperation() noexcept {
    // A failed C_DigestUpdate or C_DigestFinal has ended the token's operation. Back in Fresh, the
    // next Init opens a new one, and an Update without it fails at the token instead of digesting
    // what is left as a message of its own.
    frame_.abandon();
    finished_ = false;
}

PKCS11KRYDigestAlgorithm::PKCS11KRYDigestAlgorithm(p11kry::DigestType type, SlotManager& slotManager)
    : TXVKind<PKCS11KRYDigestAlgorithm, PKCS11KRYDigestFamily>(kDigestVariant, type, slotManager,
                                                               TXVASNCBuffer()) {}

const TXVString& PKCS11KRYDigestAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYDigestAlgorithm");
    return name;
}
