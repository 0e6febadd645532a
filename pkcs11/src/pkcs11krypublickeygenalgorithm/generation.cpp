// The key-pair object and its generation of pairs on the token.
#include <algorithm>
#include <iterator>
#include <span>

#include "mechanisminfolist.h"
#include "pkcs11client.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "slotmanager.h"
#include "slotmanagerutility.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "unit.h"

using namespace keypairunit;

namespace {

// What a road fills its templates from.
struct GenerationInputs {
    unsigned long keySizeInBits;
    const TXVASNECParameters& ecParameters;  // sent as they are for size 0
};

struct GenerationRoad {
    TXVKRYKeyAlgorithm algorithm;
    CK_MECHANISM_TYPE mechanism;
    // A first attempt that the token refuses is made once more with a public key that neither
    // encrypts nor verifies, which some tokens insist on.
    bool retriesWithoutEncryptVerify;
    void (*fill)(const GenerationInputs& inputs, AttributeTemplate& publicKey, AttributeTemplate& privateKey);
    void (*identify)(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey);
};

constexpr Flag kEncryptingPublicKey[] = {{CKA_TOKEN, true}, {CKA_ENCRYPT, true}, {CKA_VERIFY, true}};
constexpr Flag kNeitherEncryptNorVerify[] = {{CKA_ENCRYPT, false}, {CKA_VERIFY, false}};
constexpr Flag kDecryptingPrivateKey[] = {
    {CKA_TOKEN, true}, {CKA_PRIVATE, true}, {CKA_SENSITIVE, true}, {CKA_DECRYPT, true}, {CKA_SIGN, true}};
constexpr Flag kEcPublicKey[] = {{CKA_TOKEN, true}, {CKA_VERIFY, true}};
constexpr Flag kEcPrivateKey[] = {
    {CKA_TOKEN, true}, {CKA_PRIVATE, true}, {CKA_SENSITIVE, true}, {CKA_SIGN, true}};

constexpr unsigned char kPublicExponent[] = {0x01, 0x00, 0x01};  // 65537

// The named curve of each EC size.
struct CurveOfSize {
    unsigned long keySizeInBits;
    std::span<const unsigned int> curve;
};
constexpr CurveOfSize kCurves[] = {
    {256, TXVASNOID::VALUE_EC_NamedCurve_secp256r1},
    {384, TXVASNOID::VALUE_EC_NamedCurve_secp384r1},
    // Hosts ask for 512 where they mean the 521-bit curve; an imported key of it says 521.
    {512, TXVASNOID::VALUE_EC_NamedCurve_secp521r1},
    {521, TXVASNOID::VALUE_EC_NamedCurve_secp521r1},
};

TXVBuffer ecParametersDer(const GenerationInputs& inputs) {
    if (inputs.keySizeInBits == 0) return TXVASNUtility::getDEREncoding(inputs.ecParameters);
    const CurveOfSize* found =
        std::find_if(std::begin(kCurves), std::end(kCurves),
                     [&](const CurveOfSize& c) { return c.keySizeInBits == inputs.keySizeInBits; });
    if (found == std::end(kCurves)) kUnit.refuse("EC key size is not supported");
    TXVASNECParameters parameters;
    checkAsn(
        parameters.namedCurve.set_value(found->curve.data(), static_cast<unsigned int>(found->curve.size())));
    checkAsn(parameters.select(0));
    return TXVASNUtility::getDEREncoding(parameters);
}

void fillRsa(const GenerationInputs& inputs, AttributeTemplate& publicKey, AttributeTemplate& privateKey) {
    setFlags(publicKey, kEncryptingPublicKey);
    publicKey.setULong(CKA_MODULUS_BITS, inputs.keySizeInBits);
    publicKey.setBytes(CKA_PUBLIC_EXPONENT, kPublicExponent, sizeof kPublicExponent);
    setFlags(privateKey, kDecryptingPrivateKey);
}

// Only the size of the prime is asked for: the token chooses the domain parameters.
void fillDsa(const GenerationInputs& inputs, AttributeTemplate& publicKey, AttributeTemplate& privateKey) {
    setFlags(publicKey, kEncryptingPublicKey);
    publicKey.setULong(CKA_PRIME_BITS, inputs.keySizeInBits);
    setFlags(privateKey, kDecryptingPrivateKey);
}

void fillEc(const GenerationInputs& inputs, AttributeTemplate& publicKey, AttributeTemplate& privateKey) {
    keytemplates::startKeyTemplate(publicKey, CKO_PUBLIC_KEY, CKK_EC, kEcPublicKey);
    publicKey.setBytes(CKA_EC_PARAMS, ecParametersDer(inputs));
    keytemplates::startKeyTemplate(privateKey, CKO_PRIVATE_KEY, CKK_EC, kEcPrivateKey);
}

// A DSA pair is named after its public key as the key store reads it from the new object.
void identifyDsa(SlotManager* slotManager, CK_OBJECT_HANDLE* publicKey, CK_OBJECT_HANDLE* privateKey) {
    TXVASNSubjectPublicKeyInfo publicKeyInfo;
    TXVASNUtility::setDEREncoding(publicKeyInfo,
                                  SlotManagerUtility::makeSubjectPublicKeyInfoDer(slotManager, *publicKey));
    setKeyAttrsDSA(slotManager, publicKey, privateKey, publicKeyInfo);
}

constexpr GenerationRoad kRoads[] = {
    {TXVKRYKeyAlgorithm::RSA, CKM_RSA_PKCS_KEY_PAIR_GEN, true, &fillRsa, &setKeyAttrs},
    {TXVKRYKeyAlgorithm::DSA, CKM_DSA_KEY_PAIR_GEN, true, &fillDsa, &identifyDsa},
    {TXVKRYKeyAlgorithm::EC, CKM_EC_KEY_PAIR_GEN, false, &fillEc, &setKeyAttrsEC},
};

const GenerationRoad* findRoad(TXVKRYKeyAlgorithm algorithm) {
    const GenerationRoad* found =
        std::find_if(std::begin(kRoads), std::end(kRoads),
                     [&](const GenerationRoad& r) { return r.algorithm == algorithm; });
    return found != std::end(kRoads) ? found : nullptr;
}

void generate(SlotManager& slotManager, const GenerationRoad& road, AttributeTemplate& publicKey,
              const AttributeTemplate& privateKey, NewObjects& objects) {
    const auto attempt = [&] {
        slotManager.getClient()->generateKeyPair(slotManager.session().get(), road.mechanism, publicKey,
                                                 privateKey, &objects.publicKey, &objects.privateKey);
    };
    if (!road.retriesWithoutEncryptVerify) return attempt();
    try {
        attempt();
    } catch (const TXVPKCS11Exception&) {
        setFlags(publicKey, kNeitherEncryptNorVerify);
        attempt();
    }
}

}  // namespace

PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(SlotManager& slotManager)
    : frame_(kUnit), algorithm_(TXVKRYKeyAlgorithm::None), keySizeInBits_(0) {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm");
    cloneForWriting(slotManager);
}

PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm,
                                                               SlotManager& slotManager,
                                                               unsigned long keySizeInBits)
    : frame_(kUnit), algorithm_(static_cast<TXVKRYKeyAlgorithm>(algorithm)), keySizeInBits_(keySizeInBits) {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(keySizeInBits)");
    cloneForWriting(slotManager);
    available_ = generates();
}

PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm,
                                                               SlotManager& slotManager,
                                                               unsigned long keySizeInBits,
                                                               const TXVASNDssParms& parameters)
    : frame_(kUnit), algorithm_(static_cast<TXVKRYKeyAlgorithm>(algorithm)), keySizeInBits_(keySizeInBits) {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(TXVASNDssParms)");
    cloneForWriting(slotManager);
    available_ = algorithm_ == TXVKRYKeyAlgorithm::DSA && generates();
    TXVASNUtility::setDEREncoding(dssParameters_, TXVASNUtility::getDEREncoding(parameters));
}

PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(p11kry::KeyPairAlgorithm algorithm,
                                                               SlotManager& slotManager,
                                                               unsigned long keySizeInBits,
                                                               const TXVASNECParameters& parameters)
    : frame_(kUnit), algorithm_(static_cast<TXVKRYKeyAlgorithm>(algorithm)), keySizeInBits_(keySizeInBits) {
    const TXVTraceScope trace = frame_.traceScope(
        "PKCS11KRYPublicKeyGenAlgorithm::PKCS11KRYPublicKeyGenAlgorithm(TXVASNECParameters)");
    cloneForWriting(slotManager);
    available_ = algorithm_ == TXVKRYKeyAlgorithm::EC && generates();
    TXVASNUtility::setDEREncoding(ecParameters_, TXVASNUtility::getDEREncoding(parameters));
}

PKCS11KRYPublicKeyGenAlgorithm::~PKCS11KRYPublicKeyGenAlgorithm() {
    const TXVTraceScope trace =
        frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::~PKCS11KRYPublicKeyGenAlgorithm");
    frame_.release();
}

const TXVString& PKCS11KRYPublicKeyGenAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYPublicKeyGenAlgorithm");
    return name;
}

void PKCS11KRYPublicKeyGenAlgorithm::cloneForWriting(SlotManager& slotManager) {
    frame_.clone(slotManager);
    // Token objects are made only on read-write sessions.
    frame_.slotManager().setSessionType(SlotManager::kReadWriteSessions);
}

bool PKCS11KRYPublicKeyGenAlgorithm::generates() const {
    const GenerationRoad* road = findRoad(algorithm_);
    if (road == nullptr) return false;
    MechanismInfoList mechanisms(frame_.slotManager());
    return mechanisms.supportsGenerateKeyPair(road->mechanism);
}

TXVKRYKeyPair PKCS11KRYPublicKeyGenAlgorithm::generateKeyPair() {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYPublicKeyGenAlgorithm::generateKeyPair");
    SlotManager& slotManager = frame_.slotManager();
    slotManager.login();
    const GenerationRoad* road = findRoad(algorithm_);
    if (road == nullptr) kUnit.refuse("Algorithm is not supported");

    AttributeTemplate publicKey;
    AttributeTemplate privateKey;
    road->fill(GenerationInputs{keySizeInBits_, ecParameters_}, publicKey, privateKey);
    NewObjects objects(slotManager);
    generate(slotManager, *road, publicKey, privateKey, objects);
    return objects.guard([&] {
        road->identify(&slotManager, &objects.publicKey, &objects.privateKey);
        TXVKRYKeyPair pair =
            SlotManagerUtility::makeKeyPair(&slotManager, objects.publicKey, objects.privateKey);
        provePair(slotManager, pair);
        return pair;
    });
}
