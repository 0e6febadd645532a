/*
 * Answers each request for an algorithm object with a token-backed one, or with null where the
 * token is not to be used or cannot do the job. The makers are generated from a table at the end,
 * and each row names a gate, a class and a constant. All of them run through answer(), which asks
 * the gate, builds the object on the factory's own slot manager and drops it again if it reports
 * itself unavailable. A failure while building is traced and also ends in null, whereas one thrown
 * by a gate reaches the caller.
 */
#include "pkcs11kryalgorithmfactory.h"

#include <memory>
#include <new>
#include <type_traits>

#include "pkcs11kryalgorithm.h"
#include "pkcs11krydecryptionalgorithm.h"
#include "pkcs11krydigestalgorithm.h"
#include "pkcs11kryencryptionalgorithm.h"
#include "pkcs11krykeyeddigestalgorithm.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "pkcs11kryrandomdatagenalgorithm.h"
#include "pkcs11krysignaturealgorithm.h"
#include "pkcs11krysymmetricdecryptionalgorithm.h"
#include "pkcs11krysymmetricencryptionalgorithm.h"
#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvexception.h"

namespace {

using p11kry::DigestType;
using p11kry::KeyPairAlgorithm;
using p11kry::RsaMode;
using p11kry::SignatureKind;
using p11kry::SymmetricKind;
using p11trace::kComponent;
using Info = TXVKRYAttachInfo::PKCS11;

constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/pkcs11kryalgorithmfactory"};
// Used for failures that are not a TXVException; those trace themselves.
constexpr unsigned int kLevelCaughtFailure = 2;
constexpr unsigned int kLevelInvalidArgument = 4;

// The constant of a class that takes none.
constexpr struct NoConstant {
} kNoConstant{};

// Gates: whether a maker tries at all. Their queries run outside the maker's handlers, so what
// they throw reaches the caller.

struct NeverGate {
    // Accepts any argument list, so that a row of any maker can name this gate.
    template <class... Args>
    static bool passes(const Info&, const Args&...) {
        return false;
    }
};

struct DigestGate {
    // Only the attach setting decides; the maker's arguments are ignored.
    template <class... Args>
    static bool passes(const Info& info, const Args&...) {
        return info.is_enable_digest();
    }
};

struct KeyPairGate {
    template <class... Args>
    static bool passes(const Info& info, const Args&...) {
        return info.is_enable_publickeygen();
    }
};

struct RandomGate {
    // The seed has no say here; a request with or without one passes alike.
    template <class... Args>
    static bool passes(const Info& info, const Args&...) {
        return info.is_enable_randatagen();
    }
};

// Only the curves of 256, 384 and 521 bits are generated; 512 stands for the last.
struct EcKeySizeGate {
    static bool passes(const Info& info, unsigned long primeBits) {
        // Tested first, so a factory with key generation switched off refuses quietly, without the
        // trace line below.
        if (!info.is_enable_publickeygen()) return false;
        // Sizes are matched exactly: 512 passes, while 521 is traced as invalid and refused.
        if (primeBits == 256 || primeBits == 384 || primeBits == 512) return true;
        TXVTrace::write(kUnit, __LINE__, kComponent, kLevelInvalidArgument, "Invalid primeBits");
        return false;
    }
};

// A key held by the token, of any type and algorithm: the class finds out whether it can use it.
struct TokenKeyGate {
    template <class... Args>
    static bool passes(const Info&, const TXVKRYKey& key, const Args&...) {
        // Only the format is tested, so a public, private or secret key passes alike.
        return key.getFormat() == TXVKRYKeyFormat::TokenRecord;
    }
};

// Raw secret-key bytes of one algorithm, which the class puts on the token for the operation.
template <TXVKRYKeyAlgorithm Algorithm>
struct SymmetricGate {
    template <class... Args>
    static bool passes(const Info& info, const TXVKRYKey& key, const Args&...) {
        // All four must hold. An AES key in TokenRecord format is refused here although
        // TokenKeyGate would pass it, and a raw AES key fails DesGate on its algorithm.
        return info.is_enable_symmetric() && key.getType() == TXVKRYKeyType::Secret &&
               key.getAlgorithm() == Algorithm && key.getFormat() == TXVKRYKeyFormat::Raw;
    }
};

using DesGate = SymmetricGate<TXVKRYKeyAlgorithm::DES>;
using TripleDesGate = SymmetricGate<TXVKRYKeyAlgorithm::TripleDES>;
using Rc2Gate = SymmetricGate<TXVKRYKeyAlgorithm::RC2>;
using Rc4Gate = SymmetricGate<TXVKRYKeyAlgorithm::RC4>;
using AesGate = SymmetricGate<TXVKRYKeyAlgorithm::AES>;

// Classes: how each takes a row's constant, the factory's slot manager and the maker's arguments.
// build runs inside the maker's handlers.

// No class: the maker answers null.
struct NoClass {};

struct SignatureClass {
    // The form without PSS parameters; the null pointer tells the algorithm that there are none.
    static std::unique_ptr<PKCS11KRYSignatureAlgorithm> build(SignatureKind kind, SlotManager& slotManager,
                                                              const TXVKRYKey& key) {
        return std::make_unique<PKCS11KRYSignatureAlgorithm>(kind, slotManager, key, nullptr);
    }
    // Chosen by overload when the maker has a second argument, so the same class serves rows with
    // and without PSS parameters.
    static std::unique_ptr<PKCS11KRYSignatureAlgorithm> build(SignatureKind kind, SlotManager& slotManager,
                                                              const TXVKRYKey& key,
                                                              const TXVASNObject& pssParams) {
        return std::make_unique<PKCS11KRYSignatureAlgorithm>(kind, slotManager, key, &pssParams);
    }
};

struct DigestClass {
    // The maker has no arguments of its own; the row's constant alone picks the digest.
    static std::unique_ptr<PKCS11KRYDigestAlgorithm> build(DigestType type, SlotManager& slotManager) {
        return std::make_unique<PKCS11KRYDigestAlgorithm>(type, slotManager);
    }
};
struct KeyedDigestClass {
    static std::unique_ptr<PKCS11KRYKeyedDigestAlgorithm> build(DigestType type, SlotManager& slotManager,
                                                                const TXVASNCBuffer& key) {
        return std::make_unique<PKCS11KRYKeyedDigestAlgorithm>(type, slotManager, key);
    }
};
template <class Algorithm>
struct RsaClass {
    // One body for both directions: any Algorithm built from a mode, a slot manager and a key
    // fits.
    static std::unique_ptr<Algorithm> build(RsaMode mode, SlotManager& slotManager, const TXVKRYKey& key) {
        return std::make_unique<Algorithm>(mode, slotManager, key);
    }
};
using RsaEncryptionClass = RsaClass<PKCS11KRYEncryptionAlgorithm>;
using RsaDecryptionClass = RsaClass<PKCS11KRYDecryptionAlgorithm>;
// The IV is copied for the object; a decryption maker's key recovery block is not read. RC4 has
// neither IV nor padding choice.
template <class Algorithm>
struct SymmetricClass {
    // The defaulted last parameter lets this one overload match makers that end with pad as well
    // as those that add a further buffer pointer.
    static std::unique_ptr<Algorithm> build(SymmetricKind kind, SlotManager& slotManager,
                                            const TXVKRYKey& key, const TXVASNCBuffer& iv, bool pad,
                                            const TXVASNCBuffer* = nullptr) {
        const TXVBuffer ivCopy(iv);
        return std::make_unique<Algorithm>(kind, slotManager, key, ivCopy, pad);
    }
    // For makers that pass only a key: the empty buffer and true merely fill the constructor's IV
    // and padding places.
    static std::unique_ptr<Algorithm> build(SymmetricKind kind, SlotManager& slotManager,
                                            const TXVKRYKey& key) {
        return std::make_unique<Algorithm>(kind, slotManager, key, TXVBuffer(), true);
    }
};
using SymmetricEncryptionClass = SymmetricClass<PKCS11KRYSymmetricEncryptionAlgorithm>;
using SymmetricDecryptionClass = SymmetricClass<PKCS11KRYSymmetricDecryptionAlgorithm>;
// The EC parameters choose the curve themselves: no size goes with them.
struct KeyPairClass {
    // The integer argument selects this overload, an EC parameter object the next one.
    static std::unique_ptr<PKCS11KRYPublicKeyGenAlgorithm> build(KeyPairAlgorithm algorithm,
                                                                 SlotManager& slotManager,
                                                                 unsigned long keySizeInBits) {
        return std::make_unique<PKCS11KRYPublicKeyGenAlgorithm>(algorithm, slotManager, keySizeInBits);
    }
    static std::unique_ptr<PKCS11KRYPublicKeyGenAlgorithm> build(KeyPairAlgorithm algorithm,
                                                                 SlotManager& slotManager,
                                                                 const TXVASNECParameters& parameters) {
        return std::make_unique<PKCS11KRYPublicKeyGenAlgorithm>(algorithm, slotManager, 0UL, parameters);
    }
};
struct RandomDataClass {
    // Takes NoConstant so that its signature has the same shape as the others and answer() can
    // call it alike. The seed pointer is handed on untested.
    static std::unique_ptr<PKCS11KRYRandomDataGenAlgorithm> build(NoConstant, SlotManager& slotManager,
                                                                  const TXVASNCBuffer* seed) {
        return std::make_unique<PKCS11KRYRandomDataGenAlgorithm>(slotManager, seed);
    }
};

}  // namespace

// Gives the factory a SlotManager of its own, built from the caller's.
PKCS11KRYAlgorithmFactory::PKCS11KRYAlgorithmFactory(SlotManager& slotManager,
                                                     const TXVKRYAttachInfo::PKCS11& attachInfo)
    : attachInfo_(attachInfo) {
    const TXVTraceScope trace(kComponent, kUnit, "PKCS11KRYAlgorithmFactory::PKCS11KRYAlgorithmFactory()");
    // Assigned in the body and not in the initialiser list, so that the construction falls inside
    // the trace scope.
    slotManager_ = std::make_unique<SlotManager>(slotManager);
}

// The base part is not copied: it holds nothing.
PKCS11KRYAlgorithmFactory::PKCS11KRYAlgorithmFactory(const PKCS11KRYAlgorithmFactory& other)
    : TXVKind<PKCS11KRYAlgorithmFactory, TXVKRYAlgorithmFactory>(), attachInfo_(other.attachInfo_) {
    const TXVTraceScope trace(kComponent, kUnit, "PKCS11KRYAlgorithmFactory::PKCS11KRYAlgorithmFactory()");
    // Each factory owns its slot manager, so the copy gets a new one and does not share. The
    // other's pointer is followed untested; both constructors set it.
    slotManager_ = std::make_unique<SlotManager>(*other.slotManager_);
}

PKCS11KRYAlgorithmFactory::~PKCS11KRYAlgorithmFactory() {
    const TXVTraceScope trace(kComponent, kUnit, "PKCS11KRYAlgorithmFactory::~PKCS11KRYAlgorithmFactory()");
    // Left to itself the member would be destroyed after the body, when the trace scope has
    // already closed.
    slotManager_.reset();
}

const TXVString& PKCS11KRYAlgorithmFactory::getClassName() {
    // Built on the first call and kept, so the returned reference stays valid for later callers.
    static const TXVString name("PKCS11KRYAlgorithmFactory");
    return name;
}

TXVKRYAlgorithmFactory* PKCS11KRYAlgorithmFactory::duplicate() const {
    const TXVTraceScope trace(kComponent, kUnit, "PKCS11KRYAlgorithmFactory::duplicate()");
    // The caller owns the new factory.
    return new PKCS11KRYAlgorithmFactory(*this);
}

// The common body of all makers. Family, Gate and Class come from the table row; the types of the
// constant and the arguments are deduced. A null result does not tell the caller whether the gate
// refused, the token was unable or the construction failed; only the trace can tell these last
// apart.
template <class Family, class Gate, class Class, class Constant, class... Args>
Family* PKCS11KRYAlgorithmFactory::answer(const char* traceName, [[maybe_unused]] const Constant& constant,
                                          const Args&... args) const {
    const TXVTraceScope trace(kComponent, kUnit, traceName);
    // Stands outside the try block on purpose: an exception from a gate must not be turned into
    // null.
    if (!Gate::passes(attachInfo_, args...)) return nullptr;
    // Decided at compile time: NoClass has no build(), so the other branch must not be
    // instantiated for it.
    if constexpr (std::is_same_v<Class, NoClass>) {
        return nullptr;
    } else {
        try {
            // The arguments after the slot manager pick the build() overload. Held in a
            // unique_ptr, the object is freed on each way out but the release below, also when
            // isAvailable() throws.
            auto object = Class::build(constant, *slotManager_, args...);
            // A token found unable answers null, and the object goes with the unique_ptr.
            if constexpr (requires { object->isAvailable(); }) {
                // The requires test drops this check for classes that have no isAvailable(); they
                // count as available once built.
                if (!object->isAvailable()) return nullptr;
            }
            // Ownership passes to the caller as a plain pointer to Family.
            return object.release();
        } catch (const TXVException& e) {
            // Traced as the base kind, whatever kind was thrown.
            e.TXVException::trace(kUnit, __LINE__, kComponent, *TXVTrace::s_defaultTracePtr);
        } catch (const std::bad_alloc&) {
            TXVTrace::write(kUnit, __LINE__, kComponent, kLevelCaughtFailure, "bad_alloc");
        } catch (...) {
            // Catches whatever is left, so that no exception from building crosses into the host.
            TXVTrace::write(kUnit, __LINE__, kComponent, kLevelCaughtFailure, "exception ...");
        }
        // Reached only after one of the handlers, which makes a failed construction look like a
        // refusal to the caller.
        return nullptr;
    }
}

// Splices a maker's argument list in after the row's constant.
#define PKCS11KRY_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
// NOLINTBEGIN(bugprone-macro-parentheses)
#define PKCS11KRY_DEFINE_MAKER(family, maker, params, args, suffix, gate, cls, constant) \
    family* PKCS11KRYAlgorithmFactory::maker params const {                              \
        return answer<family, gate, cls>("PKCS11KRYAlgorithmFactory::" #maker suffix,    \
                                         constant PKCS11KRY_ARGS args);                  \
    }
// NOLINTEND(bugprone-macro-parentheses)

PKCS11KRY_FACTORY_MAKERS(PKCS11KRY_DEFINE_MAKER)

#undef PKCS11KRY_DEFINE_MAKER
#undef PKCS11KRY_ARGS
