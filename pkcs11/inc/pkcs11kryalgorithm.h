// What every token algorithm object shares: the constants that the factory's makers pass, and the
// frame that holds the object's own slot manager and does the steps that all classes repeat (the
// token-label check, the clone, the token key lookup, the operation lock, the record of the token
// operation that Init opened, and the trace records).
//
// An algorithm object owns one PKCS11KRYAlgorithmFrame, made with the source name that its trace
// records and exceptions carry. The frame owns the clone of the slot manager it was given, which
// normally has a session and an operation lock of its own, and deletes it with itself.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvasnoid.h"
#include "txvbuffer.h"
#include "txvkrykey.h"
#include "txvkryutility.h"
#include "txvpkcs11.h"

class PKCS11Client;

namespace p11kry {

// The constants that a maker passes to its class. The numbers are shared with the classes' other
// creators and never change.

// PKCS11KRYSignatureAlgorithm. Within each family SHA-224 follows SHA-512 and SHA3-224 follows
// SHA3-512.
enum class SignatureKind : std::uint32_t {
    Md5WithRsa = 0,
    Sha1WithRsa = 1,
    RsaPkcs1 = 2,  // a PKCS#1 v1.5 signature of the caller's bytes, for the RSA encryption class
    Sha256WithRsa = 3,
    Sha384WithRsa = 4,
    Sha512WithRsa = 5,
    Sha224WithRsa = 6,
    Sha3_256WithRsa = 7,
    Sha3_384WithRsa = 8,
    Sha3_512WithRsa = 9,
    Sha3_224WithRsa = 10,
    Sha1WithDsa = 11,
    EcdsaWithSha1 = 12,
    EcdsaWithSha256 = 13,
    EcdsaWithSha384 = 14,
    EcdsaWithSha512 = 15,
    EcdsaWithSha224 = 16,
    EcdsaWithSha3_256 = 17,
    EcdsaWithSha3_384 = 18,
    EcdsaWithSha3_512 = 19,
    EcdsaWithSha3_224 = 20,
    RsaSsaPss = 21,
};

// PKCS11KRYDigestAlgorithm and PKCS11KRYKeyedDigestAlgorithm.
enum class DigestType : std::uint32_t {
    Md2 = 0,
    Md5 = 1,
    Sha1 = 2,
    Sha256 = 3,
    Sha384 = 4,
    Sha512 = 5,
    Sha224 = 6
};

// PKCS11KRYEncryptionAlgorithm and PKCS11KRYDecryptionAlgorithm.
enum class RsaMode : std::uint32_t { Pkcs1 = 0, Raw = 1 };

// PKCS11KRYSymmetricEncryptionAlgorithm and PKCS11KRYSymmetricDecryptionAlgorithm.
enum class SymmetricKind : std::uint32_t {
    Des = 0,
    TripleDes2Key = 1,
    TripleDes3Key = 2,
    Rc2 = 3,
    Rc4 = 4,
    Aes = 5
};

// PKCS11KRYPublicKeyGenAlgorithm: the key algorithm numbers of TXVKRYKey.
enum class KeyPairAlgorithm : std::uint32_t { Rsa = 1, Dsa = 2, Ec = 10 };

// A digest computed here for a token's raw mechanism, and the OBJECT IDENTIFIER that names it in
// a PKCS#1 DigestInfo.
struct LocalDigest {
    TXVKRYUtility::Digest digest;
    std::span<const unsigned int> oid;
};

inline constexpr LocalDigest kMd5{TXVKRYUtility::Digest::MD5, TXVASNOID::VALUE_MD5DigestAlgorithm};
inline constexpr LocalDigest kSha1{TXVKRYUtility::Digest::SHA1, TXVASNOID::VALUE_SHA1DigestAlgorithm};
inline constexpr LocalDigest kSha224{TXVKRYUtility::Digest::SHA224, TXVASNOID::VALUE_SHA224DigestAlgorithm};
inline constexpr LocalDigest kSha256{TXVKRYUtility::Digest::SHA256, TXVASNOID::VALUE_SHA256DigestAlgorithm};
inline constexpr LocalDigest kSha384{TXVKRYUtility::Digest::SHA384, TXVASNOID::VALUE_SHA384DigestAlgorithm};
inline constexpr LocalDigest kSha512{TXVKRYUtility::Digest::SHA512, TXVASNOID::VALUE_SHA512DigestAlgorithm};
inline constexpr LocalDigest kSha3_224{TXVKRYUtility::Digest::SHA3_224,
                                       TXVASNOID::VALUE_SHA3_224DigestAlgorithm};
inline constexpr LocalDigest kSha3_256{TXVKRYUtility::Digest::SHA3_256,
                                       TXVASNOID::VALUE_SHA3_256DigestAlgorithm};
inline constexpr LocalDigest kSha3_384{TXVKRYUtility::Digest::SHA3_384,
                                       TXVASNOID::VALUE_SHA3_384DigestAlgorithm};
inline constexpr LocalDigest kSha3_512{TXVKRYUtility::Digest::SHA3_512,
                                       TXVASNOID::VALUE_SHA3_512DigestAlgorithm};

// The DER DigestInfo of PKCS#1 v1.5 for digest: the digest's identifier with NULL parameters, then
// the digest bytes. An encoding failure is thrown as TXVASNException under unit.
TXVBuffer digestInfoOf(const LocalDigest& local, const TXVBuffer& digest, const char* unit);

}  // namespace p11kry

class PKCS11KRYAlgorithmFrame {
public:
    explicit PKCS11KRYAlgorithmFrame(const char* unit) : unit_(unit) {}
    PKCS11KRYAlgorithmFrame(const PKCS11KRYAlgorithmFrame&) = delete;
    PKCS11KRYAlgorithmFrame& operator=(const PKCS11KRYAlgorithmFrame&) = delete;
    ~PKCS11KRYAlgorithmFrame() = default;

    p11trace::TraceUnit unit() const { return unit_; }

    // The entry record now and the exit record at the end of the caller's scope, under this
    // object's source name.
    TXVTraceScope traceScope(const char* name, unsigned long line = __builtin_LINE()) const {
        return TXVTraceScope(p11trace::kComponent, unit_, name, line);
    }

    // Takes a clone of the given slot manager; a failure of the clone leaves the frame without one.
    void clone(SlotManager& given);
    // For the classes that work with a key held by the token: throws TXVPKCS11Exception 577004
    // when the key's record names another token than the given slot manager's, and clones only
    // when it names this one. Record failures pass through. line is the caller's.
    void checkLabelAndClone(const TXVKRYKey& key, SlotManager& given, unsigned long line = __builtin_LINE());
    // Deletes the clone (which, as the last handle on its state, closes its session).
    void release() noexcept { slotManager_.reset(); }

    bool hasClone() const { return slotManager_ != nullptr; }
    // The clone, its client and its session for one step's calls; only while there is a clone.
    SlotManager& slotManager() const { return *slotManager_; }
    PKCS11Client& client() const;
    // Opens the session when there is none, and notes which of the state's sessions it is.
    SlotManager::Session session();

    // The one key object that an operation's Init hands to the module: the object of the key's
    // class (public, or private after a login with the slot's cached PIN) whose CKA_ID is the
    // record's object id. Throws 577006 for a key that is neither, 577005 when nothing matches; of
    // several matches the first is used, after a level-1 warning. line is the caller's.
    CK_OBJECT_HANDLE findKey(const TXVKRYKey& key, unsigned long line = __builtin_LINE()) const;

    // The clone's operation lock, held by a one-shot operation from its Init to its result.
    std::unique_ptr<MutexHolder> lockOperation() const {
        return std::unique_ptr<MutexHolder>(slotManager_->lockSession());
    }

    // The token operation that the object's Init opened stands only on the session it was opened
    // on, in the process that opened it. A session that the clone's state has opened since (after
    // a fork, or after the module reported the old one gone) holds none of it; where the state is
    // shared, what is open there may be another object's operation, with that object's key.

    // Init: runs open (the family's init call on session()) unless the operation stands prepared
    // on the current session with no data fed into it yet. It counts as prepared only once open
    // has returned.
    template <typename Open>
    void prepare(Open&& open) {
        if (operation_ == Operation::Prepared && onItsSession()) return;
        operation_ = Operation::None;
        std::forward<Open>(open)();
        // Where a handle sharing the state replaced the session while the init call ran, it is
        // not known which session holds the operation: none counts as prepared.
        if (!onSession(handedOut_)) return;
        operationSession_ = handedOut_;
        operation_ = Operation::Prepared;
    }
    // Before a call that feeds data into the operation: the operation is no longer merely
    // prepared. Throws, with failureCode and CKR_OPERATION_NOT_INITIALIZED as a session without it
    // would answer, when the operation went with its session; it is then over.
    void feed(int failureCode, unsigned long line = __builtin_LINE());
    // Before the call that ends the operation: the same check, and the operation is over whatever
    // the call's outcome.
    void finish(int failureCode, unsigned long line = __builtin_LINE());
    // Data has gone into the operation since Init.
    bool fed() const { return operation_ == Operation::Fed; }
    // The token ended the operation (a call into it failed).
    void abandon() noexcept { operation_ = Operation::None; }

private:
    enum class Operation { None, Prepared, Fed };

    bool onSession(std::uint64_t generation) const { return slotManager_->sessionGeneration() == generation; }
    bool onItsSession() const { return onSession(operationSession_); }
    // Throws when an operation was opened and its session is gone; the operation is then over.
    void requireItsSession(int failureCode, unsigned long line);

    p11trace::TraceUnit unit_;
    std::unique_ptr<SlotManager> slotManager_;
    Operation operation_ = Operation::None;
    // Which of the clone's sessions (SlotManager::sessionGeneration) session() handed out last, and
    // which one the operation was opened on.
    std::uint64_t handedOut_ = 0;
    std::uint64_t operationSession_ = 0;
};
