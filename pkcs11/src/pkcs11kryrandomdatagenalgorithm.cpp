#include "pkcs11kryrandomdatagenalgorithm.h"

#include <memory>

#include "pkcs11client.h"
#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvexception.h"

namespace {

constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11kryrandomdatagenalgorithm"};
// The constructor and the destructor write the names without parentheses.
constexpr const char* kConstructorName = "PKCS11KRYRandomDataGenAlgorithm::PKCS11KRYRandomDataGenAlgorithm";
constexpr const char* kDestructorName = "PKCS11KRYRandomDataGenAlgorithm::~PKCS11KRYRandomDataGenAlgorithm";

// Sent when the host gives no seed. A token that needs seeding gets something; its own entropy is
// what counts, so the text is fixed.
constexpr const char* kDefaultSeed = "180409235316274";

TXVBuffer sensitiveCopy(const TXVASNCBuffer& bytes) {
    TXVBuffer copy(bytes);
    copy.setSensitiveData();
    return copy;
}

}  // namespace

PKCS11KRYRandomDataGenAlgorithm::PKCS11KRYRandomDataGenAlgorithm(SlotManager& slotManager,
                                                                 const TXVASNCBuffer* seed)
    : frame_(kUnit) {
    const TXVTraceScope trace = frame_.traceScope(kConstructorName);
    frame_.clone(slotManager);
    try {
        seedGenerator(seed != nullptr ? sensitiveCopy(*seed) : TXVBuffer(TXVString(kDefaultSeed)));
        available_ = true;
    } catch (...) {
        // A module without C_SeedRandom, or one that fails it: the host draws in software.
        available_ = false;
    }
}

PKCS11KRYRandomDataGenAlgorithm::~PKCS11KRYRandomDataGenAlgorithm() {
    const TXVTraceScope trace = frame_.traceScope(kDestructorName);
    frame_.release();
}

const TXVString& PKCS11KRYRandomDataGenAlgorithm::getClassName() {
    static const TXVString name("PKCS11KRYRandomDataGenAlgorithm");
    return name;
}

void PKCS11KRYRandomDataGenAlgorithm::seedGenerator(const TXVBuffer& seed) {
    // CKR_RANDOM_SEED_NOT_SUPPORTED and CKR_RANDOM_NO_RNG come back without a throw: the token
    // mixes nothing in, which is no reason to refuse it.
    frame_.client().seedRandom(frame_.session().get(), seed);
}

TXVBuffer PKCS11KRYRandomDataGenAlgorithm::generateRandomData(unsigned long length) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYRandomDataGenAlgorithm::generateRandomData");
    // A buffer holds at most 2^32 - 1 bytes; a longer request cut to its low 32 bits would be
    // answered with fewer bytes, or none, as if it had been served.
    if (length > TXVBuffer::kMaxLength) {
        kUnit.fail(TXVError::BadArgument, "Random data of 2^32 bytes or more cannot be requested");
    }
    auto storage = std::make_unique<TXVASNBuffer>(length, TXVASNSensitive);
    storage->setLength(length);
    TXVBuffer random(storage);
    if (length == 0) return random;
    const int rv = frame_.client().generateRandom(frame_.session().get(), random);
    // The refusals that the client hands back leave the buffer unfilled: never return it.
    if (rv != CKR_OK) {
        throw TXVPKCS11Exception(kUnit, __LINE__, TXVError::RandomCallFailed, "C_GenerateRandom", rv);
    }
    return random;
}

void PKCS11KRYRandomDataGenAlgorithm::updateSeed(const TXVASNCBuffer& seed) {
    const TXVTraceScope trace = frame_.traceScope("PKCS11KRYRandomDataGenAlgorithm::updateSeed");
    seedGenerator(sensitiveCopy(seed));
}
