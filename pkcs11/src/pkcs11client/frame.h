// The one call frame of every PKCS11Client wrapper. A wrapper writes its entry and exit records with a
// TXVTraceScope, makes a ModuleCall for its C_ function (presence checks, fork rule, call guard) and
// states only what is its own: its call line, its module call, what its return line adds and which
// return values it tolerates.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <concepts>
#include <memory>
#include <ostream>
#include <span>
#include <sstream>
#include <type_traits>
#include <vector>

#include "pkcs11client.h"
#include "pkcs11names.h"
#include "pkcs11returnvalues.h"
#include "pkcs11trace.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvmutex.h"
#include "txvpkcs11.h"

namespace p11call {

using p11trace::kComponent;
inline constexpr unsigned int kDumpComponent = kAttributeDumpComponent;
inline constexpr p11trace::TraceUnit kClientUnit{"./pkcs11/src/pkcs11client"};
inline constexpr p11trace::TraceUnit kKryptoUnit{"./pkcs11/src/pkcs11clientkrypto"};

// The caller's session handle may be shared: one thread's call can find the session gone and clear
// the handle while another thread's call on the same session reads it. So it is read and cleared
// only atomically, as its owner does.
inline CK_SESSION_HANDLE handleOf(CK_SESSION_HANDLE* session) {
    return std::atomic_ref<CK_SESSION_HANDLE>(*session).load();
}
inline void clearHandle(CK_SESSION_HANDLE* session) { std::atomic_ref<CK_SESSION_HANDLE>(*session).store(0); }

// One C_ function: where the function list keeps it, its name, the family's default error code and
// the source unit whose name its records and exceptions carry.
template <typename Pointer>
struct Entry {
    Pointer CK_FUNCTION_LIST::*slot;
    const char* name;
    const char* missing;
    int defaultCode;
    p11trace::TraceUnit unit;
};

#define TXVP11_ENTRY(NAME, CODE, UNIT)                                                                    \
    inline constexpr Entry<CK_C_##NAME> NAME {                                                            \
        &CK_FUNCTION_LIST::C_##NAME, "C_" #NAME, "C_" #NAME " is not supported by this cryptoki library", \
            TXVError::CODE, UNIT                                                                          \
    }

namespace fn {
TXVP11_ENTRY(Initialize, LibraryCallFailed, kClientUnit);
TXVP11_ENTRY(Finalize, LibraryCallFailed, kClientUnit);
TXVP11_ENTRY(GetInfo, LibraryCallFailed, kClientUnit);
TXVP11_ENTRY(GetSlotList, SlotCallFailed, kClientUnit);
TXVP11_ENTRY(GetSlotInfo, SlotCallFailed, kClientUnit);
TXVP11_ENTRY(GetTokenInfo, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(GetMechanismList, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(GetMechanismInfo, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(InitToken, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(InitPIN, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(SetPIN, TokenCallFailed, kClientUnit);
TXVP11_ENTRY(OpenSession, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(CloseSession, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(CloseAllSessions, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(GetSessionInfo, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(GetOperationState, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(SetOperationState, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(Login, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(Logout, SessionCallFailed, kClientUnit);
TXVP11_ENTRY(CreateObject, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(CopyObject, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(DestroyObject, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(GetAttributeValue, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(SetAttributeValue, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(FindObjectsInit, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(FindObjects, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(FindObjectsFinal, ObjectCallFailed, kClientUnit);
TXVP11_ENTRY(GenerateKey, KeyGenerationCallFailed, kClientUnit);
TXVP11_ENTRY(GenerateKeyPair, KeyGenerationCallFailed, kClientUnit);
TXVP11_ENTRY(EncryptInit, EncryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(Encrypt, EncryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(EncryptUpdate, EncryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(EncryptFinal, EncryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(DecryptInit, DecryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(Decrypt, DecryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(DecryptUpdate, DecryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(DecryptFinal, DecryptCallFailed, kKryptoUnit);
TXVP11_ENTRY(DigestInit, DigestCallFailed, kKryptoUnit);
TXVP11_ENTRY(Digest, DigestCallFailed, kKryptoUnit);
TXVP11_ENTRY(DigestUpdate, DigestCallFailed, kKryptoUnit);
TXVP11_ENTRY(DigestFinal, DigestCallFailed, kKryptoUnit);
TXVP11_ENTRY(SignInit, SignCallFailed, kKryptoUnit);
TXVP11_ENTRY(Sign, SignCallFailed, kKryptoUnit);
TXVP11_ENTRY(SignUpdate, SignCallFailed, kKryptoUnit);
TXVP11_ENTRY(SignFinal, SignCallFailed, kKryptoUnit);
TXVP11_ENTRY(VerifyInit, VerifyCallFailed, kKryptoUnit);
TXVP11_ENTRY(Verify, VerifyCallFailed, kKryptoUnit);
TXVP11_ENTRY(VerifyUpdate, VerifyCallFailed, kKryptoUnit);
TXVP11_ENTRY(VerifyFinal, VerifyCallFailed, kKryptoUnit);
TXVP11_ENTRY(SeedRandom, RandomCallFailed, kKryptoUnit);
TXVP11_ENTRY(GenerateRandom, RandomCallFailed, kKryptoUnit);
}  // namespace fn

#undef TXVP11_ENTRY

// The most that a module's word alone may make us allocate for one answer. No list, operation state,
// key, certificate or label comes near it; a module that announces more is broken.
inline constexpr CK_ULONG kMaxAnnouncedBytes = 16UL * 1024 * 1024;

// A part of a trace line: anything the stream prints, or a callable that writes into the stream.
template <typename Part>
void put(std::ostream& out, const Part& part) {
    if constexpr (std::is_invocable_v<const Part&, std::ostream&>) {
        part(out);
    } else {
        out << part;
    }
}

template <typename... Parts>
void writeRecord(const char* unit, unsigned long line, unsigned int component, const Parts&... parts) {
    std::ostringstream text;
    (put(text, parts), ...);
    TXVTrace::s_defaultTracePtr->write(unit, line, component, TXVTrace::kLevelInfo, text);
}

// A level-1 detail line of the call layer, formatted only when it would be kept.
template <typename... Parts>
void traceLine(const char* unit, unsigned long line, const Parts&... parts) {
    if (p11trace::infoOn()) writeRecord(unit, line, kComponent, parts...);
}

// A return value as the return lines print it: the number, a blank and its name.
struct RvText {
    CK_RV rv;
    bool asSigned = false;
    void operator()(std::ostream& out) const;
};

// An attribute array as its own dump. After a module call the lengths are the module's word, so
// capacities (the buffers' own lengths) keep the dump from reading past a buffer.
struct AttributeDump {
    const std::vector<CK_ATTRIBUTE>& attributes;
    bool uninitialized = false;
    const std::vector<CK_ULONG>* capacities = nullptr;
    void operator()(std::ostream& out) const;
};

// Holds the call mutex when serializeCalls was set at the moment it was taken; releases only what
// it locked, whatever the flag says meanwhile.
class CallGuard {
public:
    CallGuard() = default;
    CallGuard(TXVMutex& mutex, bool take) { engage(mutex, take); }
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard() {
        if (locked_ != nullptr) locked_->unlock_nothrow();
    }
    // The lock is taken or not at run time and outlives the call: beyond the lock analysis.
    TXV_NO_THREAD_SAFETY_ANALYSIS void engage(TXVMutex& mutex, bool take) {
        if (!take) return;
        mutex.lock();
        locked_ = &mutex;
    }

private:
    TXVMutex* locked_ = nullptr;
};

enum class Fork { Skip, Check };
enum class Guard { Skip, Take };
enum class Presence { Skip, Check };

struct Road {
    Fork fork = Fork::Skip;
    Guard guard = Guard::Take;
    Presence presence = Presence::Check;
};
inline constexpr Road kSessionRoad{};
inline constexpr Road kSlotRoad{Fork::Check, Guard::Take, Presence::Check};
// Loading, which the constructor and destructor guard, and the steps of a search, which run under the
// guard of the public findObjects but check for their own functions.
inline constexpr Road kUnguardedRoad{Fork::Skip, Guard::Skip, Presence::Check};
// The passes of an attribute read: getAttributeValue made the checks and holds the guard.
inline constexpr Road kInnerRoad{Fork::Skip, Guard::Skip, Presence::Skip};

template <typename Pointer>
class ModuleCall {
public:
    ModuleCall(PKCS11Client& client, const Entry<Pointer>& entry, CK_SESSION_HANDLE* session = nullptr,
               Road road = kSessionRoad, unsigned long sourceLine = __builtin_LINE())
        : client_(client), entry_(entry), session_(session), line_(sourceLine) {
        if (road.presence == Presence::Check) {
            if (!client_.isConnected()) entry_.unit.fail(TXVError::NotConnected, TXVString(), line_);
            if (client_.functionList->*entry_.slot == nullptr) entry_.unit.refuse(entry_.missing, line_);
        }
        if (road.fork == Fork::Check && client_.forkDetected()) {
            line("PID changed. Cryptoki is being re-initialized.");
            client_.initialize(!client_.serializeCalls.load());
        }
        if (road.guard == Guard::Take) guard_.engage(client_.callMutex, client_.serializeCalls.load());
    }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

    const char* name() const { return entry_.name; }
    // The value of the caller's handle now; each module call and trace line reads it anew.
    CK_SESSION_HANDLE handle() const { return handleOf(session_); }
    CK_RV rv() const { return rv_; }
    void setRv(CK_RV rv) { rv_ = rv; }

    template <typename... Parts>
    void line(const Parts&... parts) const {
        traceLine(entry_.unit, line_, parts...);
    }
    // A record of its own under the dump component, such as a template dump.
    template <typename... Parts>
    void dump(const Parts&... parts) const {
        if (p11trace::infoOn()) writeRecord(entry_.unit, line_, kDumpComponent, parts...);
    }

    template <typename... Args>
    CK_RV call(Args... args) {
        rv_ = (client_.functionList->*entry_.slot)(args...);
        return rv_;
    }
    // "C_X return: " rv " " name, then what the member adds.
    template <typename... Extra>
    void returnLine(const Extra&... extra) const {
        line(entry_.name, " return: ", RvText{rv_}, extra...);
    }
    template <typename... Extra>
    void returnLineSigned(const Extra&... extra) const {
        line(entry_.name, " return: ", RvText{rv_, true}, extra...);
    }
    // The module call followed by the plain return line.
    template <typename... Args>
    ModuleCall& run(Args... args) {
        call(args...);
        returnLine();
        return *this;
    }

    // CKR_OK and the tolerated values are returned; anything else fails.
    int accept(std::span<const CK_RV> tolerated) {
        if (rv_ == CKR_OK || p11rv::isOneOf(rv_, tolerated)) return static_cast<int>(rv_);
        fail();
    }
    // The same, the tolerated values named in the call.
    template <std::convertible_to<CK_RV>... Tolerated>
    int accept(Tolerated... tolerated) {
        const std::array<CK_RV, sizeof...(Tolerated)> values{static_cast<CK_RV>(tolerated)...};
        return accept(std::span<const CK_RV>(values));
    }
    [[noreturn]] void fail() { fail(rv_); }
    [[noreturn]] void fail(CK_RV rv) {
        if (session_ != nullptr) PKCS11Client::resetSessionHandle(rv, session_);
        throw TXVPKCS11Exception(entry_.unit, line_, PKCS11Client::mapError(rv, entry_.defaultCode),
                                 entry_.name, static_cast<int>(rv));
    }
    // The module reported a length or count that no buffer it was given could hold.
    [[noreturn]] void lie() { fail(CKR_GENERAL_ERROR); }
    // What the module wrote, checked against the buffer it was given.
    void checkLength(CK_ULONG reported, CK_ULONG capacity) {
        if (reported > capacity) lie();
    }
    // A size or count that the module announces, checked before it sizes an allocation of Items:
    // within kMaxAnnouncedBytes, beyond the Items that the request itself carries (the input that an
    // output follows).
    template <typename Item = CK_BYTE>
    void checkAnnounced(CK_ULONG announced, CK_ULONG carried = 0) {
        const CK_ULONG limit = kMaxAnnouncedBytes / sizeof(Item) + carried;
        if (announced > std::min<CK_ULONG>(limit, TXVBuffer::kMaxLength)) lie();
    }

private:
    PKCS11Client& client_;
    const Entry<Pointer>& entry_;
    CK_SESSION_HANDLE* session_;
    unsigned long line_;
    CallGuard guard_;
    CK_RV rv_ = CKR_OK;
};

// A working array for what the module writes: plaintext, key material or operation state, so it is
// wiped when released. Its data pointer is never NULL, also for a length of 0, so that the module
// sees an empty buffer and not a size query.
class WorkArray {
public:
    explicit WorkArray(CK_ULONG length) : bytes_(std::make_unique<TXVASNBuffer>(0, TXVASNSensitive)) {
        resize(length);
    }
    void resize(CK_ULONG length) {
        bytes_->reserve(static_cast<std::size_t>(length) + 1);
        bytes_->setLength(static_cast<std::size_t>(length));
    }
    CK_BYTE_PTR data() { return bytes_->getData(); }
    CK_ULONG size() const { return static_cast<CK_ULONG>(bytes_->getLength()); }

    // Gives the first length bytes to out and spends the array. A sensitive out takes the storage
    // over, which spares copying outputs of megabytes, and wipes it when released; a public out gets
    // a copy, as its owner never asked for its content to be wiped, and the array is wiped here.
    void handTo(TXVBuffer& out, CK_ULONG length) {
        bytes_->setLength(static_cast<std::size_t>(length));
        if (out.isSensitive()) {
            out = TXVBuffer(bytes_);
        } else {
            out.assign(bytes_->getData(), bytes_->getLength());
        }
    }

private:
    std::unique_ptr<TXVASNBuffer> bytes_;
};

// An attribute array for the module: NULL and 0 for an empty template.
inline CK_ATTRIBUTE_PTR arrayOf(std::vector<CK_ATTRIBUTE>& attributes) {
    return attributes.empty() ? nullptr : attributes.data();
}
inline CK_ULONG countOf(const std::vector<CK_ATTRIBUTE>& attributes) {
    return static_cast<CK_ULONG>(attributes.size());
}
// What an empty input or output points at. PKCS#11 reads NULL_PTR as a missing argument, also with
// a length of 0: SoftHSM answers CKR_ARGUMENTS_BAD to it and keeps the operation open, so that the
// session's next Init fails with CKR_OPERATION_ACTIVE. A module writes nothing for a length of 0.
inline CK_BYTE gNoBytes = 0;
inline CK_BYTE_PTR pointerOf(const unsigned char* bytes) {
    return bytes != nullptr ? const_cast<CK_BYTE_PTR>(bytes) : &gNoBytes;
}

// An input as the module receives it: its bytes, never NULL, and its length. The module never
// writes through an input pointer.
struct Input {
    explicit Input(const TXVASNCBuffer& view)
        : bytes(pointerOf(view.getData())), length(static_cast<CK_ULONG>(view.getLength())) {}
    // Through the buffer's own getValue and getLength, which a derived buffer may answer itself.
    explicit Input(const TXVBuffer& buffer)
        : bytes(pointerOf(buffer.getValue())), length(buffer.getLength()) {}

    CK_BYTE_PTR bytes;
    CK_ULONG length;
};

// The bytes of a buffer of the caller's that the module fills in place, never NULL.
inline CK_BYTE_PTR outputOf(TXVBuffer& out) { return pointerOf(out.getWritableValue()); }

}  // namespace p11call
