// The certificate-request item: building a PKCS#10 request and signing it through a factory.
#include <iterator>
#include <memory>

#include "asnrecords.h"
#include "kry/txvclassname.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvstore.h"

namespace {

constexpr const char* kSource = "txvcms/src/store/txvkeycertreqitem";

using SignatureMaker = TXVKRYSignatureAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&) const;

// A signature algorithm that a request can carry: its identifier, the key algorithm it needs, the
// factory's maker and whether its AlgorithmIdentifier carries NULL parameters (RSA does; DSA and
// ECDSA leave them out).
struct RequestSignature {
    const unsigned int* arcs;
    unsigned int count;
    TXVKRYKeyAlgorithm keyAlgorithm;
    SignatureMaker maker;
    bool nullParameters;
};

template <std::size_t N>
constexpr RequestSignature signature(const unsigned int (&arcs)[N], TXVKRYKeyAlgorithm keyAlgorithm,
                                     SignatureMaker maker) {
    // The arc count comes from the array's type, so it cannot drift from the identifier, and the
    // NULL parameters follow from the key algorithm being RSA.
    return {arcs, static_cast<unsigned int>(N), keyAlgorithm, maker, keyAlgorithm == TXVKRYKeyAlgorithm::RSA};
}

using F = TXVKRYAlgorithmFactory;
using A = TXVKRYKeyAlgorithm;
using O = TXVASNOID;

// The first entry of each key algorithm is its default: SHA-256.
constexpr RequestSignature kSignatures[] = {
    signature(O::VALUE_SHA256WithRSASignature, A::RSA, &F::make_SHA256WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA256WithDSASignature, A::DSA, &F::make_SHA256WithDSA_SignatureAlgorithm),
    signature(O::VALUE_EC_ecdsa_with_SHA256, A::EC, &F::make_ECDSAWithSHA256_SignatureAlgorithm),
    signature(O::VALUE_MD5WithRSASignature, A::RSA, &F::make_MD5WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA1WithRSASignature, A::RSA, &F::make_SHA1WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA224WithRSASignature, A::RSA, &F::make_SHA224WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA384WithRSASignature, A::RSA, &F::make_SHA384WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA512WithRSASignature, A::RSA, &F::make_SHA512WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA3_224WithRSASignature, A::RSA, &F::make_SHA3_224WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA3_256WithRSASignature, A::RSA, &F::make_SHA3_256WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA3_384WithRSASignature, A::RSA, &F::make_SHA3_384WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA3_512WithRSASignature, A::RSA, &F::make_SHA3_512WithRSA_SignatureAlgorithm),
    signature(O::VALUE_SHA1WithDSASignature, A::DSA, &F::make_SHA1WithDSA_SignatureAlgorithm),
    signature(O::VALUE_SHA224WithDSASignature, A::DSA, &F::make_SHA224WithDSA_SignatureAlgorithm),
    signature(O::VALUE_SHA384WithDSASignature, A::DSA, &F::make_SHA384WithDSA_SignatureAlgorithm),
    signature(O::VALUE_SHA512WithDSASignature, A::DSA, &F::make_SHA512WithDSA_SignatureAlgorithm),
    signature(O::VALUE_EC_ecdsa_with_SHA1, A::EC, &F::make_ECDSAWithSHA1_SignatureAlgorithm),
    signature(O::VALUE_EC_ecdsa_with_SHA224, A::EC, &F::make_ECDSAWithSHA224_SignatureAlgorithm),
    signature(O::VALUE_EC_ecdsa_with_SHA384, A::EC, &F::make_ECDSAWithSHA384_SignatureAlgorithm),
    signature(O::VALUE_EC_ecdsa_with_SHA512, A::EC, &F::make_ECDSAWithSHA512_SignatureAlgorithm),
};

// Being noreturn, it lets chooseSignature end in a call to it without returning a reference.
[[noreturn]] void unsupported(unsigned long line, const char* message) {
    throw TXVKRYException(kSource, line, TXVError::NotSupported, message);
}

constexpr TXVASNCheck check(kSource);

// The scheme named by the chosen identifier, or the key algorithm's default when none was chosen.
const RequestSignature& chooseSignature(const TXVBuffer& chosen, TXVKRYKeyAlgorithm keyAlgorithm) {
    if (chosen.empty()) {
        // The order of the table matters here, since the first row that fits the key wins: an EC
        // key skips the RSA and DSA rows and gets ECDSA with SHA-256. A row put ahead of these
        // would change the default.
        for (const RequestSignature& entry : kSignatures) {
            if (entry.keyAlgorithm == keyAlgorithm) return entry;
        }
        unsupported(__LINE__, "no request signature for the key's algorithm");
    }
    TXVASNObjectID oid;
    TXVASNUtility::setDEREncoding(oid, chosen);
    for (const RequestSignature& entry : kSignatures) {
        if (!oid.is_equal(entry.arcs, entry.count)) continue;
        // A chosen scheme is never swapped for a fitting one: SHA384WithRSA chosen for an EC key
        // matches its row by identifier, then fails on the key algorithm.
        if (entry.keyAlgorithm != keyAlgorithm)
            unsupported(__LINE__, "the signature algorithm does not fit the key");
        return entry;
    }
    unsupported(__LINE__, "the signature algorithm is not one a request can carry");
}

}  // namespace

TXV_DEFINE_CLASS_NAME(TXVKeyCertReqItem)

TXVKeyCertReqItem::TXVKeyCertReqItem(const TXVKRYKey& publicKey, const TXVKRYKey& privateKey,
                                     const TXVBuffer& subjectName, const TXVBuffer& label)
    : TXVKind(label),
      privateKeyItem_(privateKey, label),
      publicKeyItem_(publicKey, label),
      subjectName_(subjectName) {
    TXVASNx500Name subject;
    // The decoded name is dropped; decoding it here makes a malformed subject fail when the item
    // is built and not later, when the request is signed.
    TXVASNUtility::setDEREncoding(subject, subjectName_);
}

// Takes over a request that already exists: its encoding is stored, so getCertificationRequest
// works without signing. The public key, subject and signature algorithm come from the request,
// the label from the private key item. Signing again would reuse that algorithm, provided
// kSignatures lists it.
TXVKeyCertReqItem::TXVKeyCertReqItem(const TXVKeyItem& privateKeyItem,
                                     const TXVASNCertificationRequest& request)
    : TXVKind(privateKeyItem.getLabel()),
      privateKeyItem_(privateKeyItem),
      publicKeyItem_(TXVKRYKey(request.certificationRequestInfo.subjectPKInfo), privateKeyItem.getLabel()),
      subjectName_(TXVASNUtility::getDEREncoding(request.certificationRequestInfo.subject)),
      signatureAlgorithm_(TXVASNUtility::getDEREncoding(request.signatureAlgorithm.algorithm)),
      requestDER_(TXVASNUtility::getDEREncoding(request)) {}

// Only the encoded identifier is stored. Whether a request can carry it and whether it fits the
// key is decided in chooseSignature, at the next signing.
void TXVKeyCertReqItem::setAlgorithmIdentifier(const unsigned int* arcs, unsigned int count) {
    TXVASNObjectID oid;
    check(oid.set_value(arcs, count));
    signatureAlgorithm_ = TXVASNUtility::getDEREncoding(oid);
}

// Builds the request's inner part, signs its DER encoding, then adds the algorithm and signature
// around it. The scheme is chosen first, so an unsuitable algorithm fails before anything is
// built. On success the result replaces the stored encoding, which getCertificationRequest reads.
void TXVKeyCertReqItem::signCertificationRequest(const TXVKRYAlgorithmFactory* factory) {
    if (factory == nullptr) {
        throw TXVKRYException(kSource, __LINE__, TXVError::BadArgument,
                              "a request is signed through a factory");
    }
    const TXVKRYKey& privateKey = privateKeyItem_.getKey();
    const RequestSignature& scheme = chooseSignature(signatureAlgorithm_, privateKey.getAlgorithm());

    TXVASNCertificationRequest request;
    TXVASNCertificationRequestInfo& info = request.certificationRequestInfo;
    // PKCS#10 numbers its first version 0.
    check(info.version.set_value(0LL));
    TXVASNUtility::setDEREncoding(info.subject, subjectName_);
    publicKeyItem_.getKey().getAsn(info.subjectPKInfo);
    // The attributes stay empty; being mandatory, they are written all the same, as [0] with no
    // contents.
    const TXVBuffer toBeSigned = TXVASNUtility::getDEREncoding(info);

    // From here on info must not change: the signature covers the bytes encoded just above, and
    // the same structure is encoded again as part of the finished request.
    std::unique_ptr<TXVKRYSignatureAlgorithm> signer((factory->*scheme.maker)(privateKey));
    if (!signer) unsupported(__LINE__, "no provider signs with the request's key");
    const TXVBuffer signatureValue = signer->signData(toBeSigned.get());

    check(request.signatureAlgorithm.algorithm.set_value(scheme.arcs, scheme.count));
    if (scheme.nullParameters) {
        // The parameters field takes encoded bytes, so an RSA scheme gets the two-byte DER form of
        // NULL, 05 00; for DSA and ECDSA the field is left untouched and so absent.
        const TXVBuffer null = TXVASNUtility::getDEREncoding(TXVASNNull());
        check(request.signatureAlgorithm.parameters.set_value(null.getValue(), null.getLength()));
    }
    // A bit string is sized in bits, so a 256-byte RSA signature is stored with a length of 2048.
    // The length is made a size_t before it is multiplied, so the product is computed in that
    // type.
    check(
        request.signature.set_value(signatureValue.getValue(), std::size_t{signatureValue.getLength()} * 8));
    // Assigned last, so that when a step before it throws, the encoding from an earlier signing or
    // from the constructor is still in place.
    requestDER_ = TXVASNUtility::getDEREncoding(request);
}

void TXVKeyCertReqItem::getCertificationRequest(TXVASNCertificationRequest& out) const {
    // An empty encoding is the only sign that nothing was signed; an item built from an existing
    // request passes this test from the start.
    if (requestDER_.empty()) {
        throw TXVKRYException(kSource, __LINE__, TXVError::BadArgument, "the request has not been signed");
    }
    TXVASNUtility::setDEREncoding(out, requestDER_);
}
