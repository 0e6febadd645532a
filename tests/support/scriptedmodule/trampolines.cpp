// The function list that the module hands out. Every entry is a trampoline with the entry's own
// signature: it records the call, applies the fault rules and the delay, runs the replacement or the
// underlying function (with the token description laid over its answer), applies length lies, and
// writes the record.
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <type_traits>

#include "control.h"

namespace scriptedp11 {

namespace {

template <ScriptedFunction F>
struct Tag {};

// Where a call's results lie, read after the call.
struct Outputs {
    CK_ULONG* length = nullptr;
    CK_ULONG* handle = nullptr;
    CK_ULONG* handle2 = nullptr;
    CK_ATTRIBUTE* answer = nullptr;
    CK_ULONG answerCount = 0;
};

// Fills a record from a call's arguments; copies bytes only while the log keeps records.
class Capture {
public:
    Capture(Record& record, Outputs& outputs, bool keep) : r(record), o(outputs), keep_(keep) {}

    Bytes bytes(const void* data, CK_ULONG length) const {
        Bytes b;
        b.given = data != nullptr;
        if (keep_ && data != nullptr) {
            const auto* p = static_cast<const unsigned char*>(data);
            b.data.assign(p, p + length);
        }
        return b;
    }
    std::vector<Attribute> attributes(const CK_ATTRIBUTE* array, CK_ULONG count, bool values = true) const {
        std::vector<Attribute> out;
        if (!keep_ || array == nullptr) return out;
        for (CK_ULONG i = 0; i < count; ++i) {
            Attribute a;
            a.type = array[i].type;
            a.valueLen = array[i].ulValueLen;
            a.hasBuffer = array[i].pValue != nullptr;
            if (values && a.hasBuffer && a.valueLen != CK_UNAVAILABLE_INFORMATION) {
                const auto* p = static_cast<const unsigned char*>(array[i].pValue);
                a.value.assign(p, p + a.valueLen);
            }
            out.push_back(std::move(a));
        }
        return out;
    }
    void mechanism(const CK_MECHANISM* m) const {
        if (m == nullptr) return;
        r.hasMechanism = true;
        r.mechanism = m->mechanism;
        r.mechanismParameter = bytes(m->pParameter, m->ulParameterLen);
    }
    // An output buffer and its in-out length.
    void output(const void* buffer, CK_ULONG* length) const {
        r.outputGiven = buffer != nullptr;
        if (length != nullptr) r.outputLength = *length;
        o.length = length;
    }

    Record& r;
    Outputs& o;

private:
    bool keep_;
};

using S = CK_SESSION_HANDLE;
using U = CK_ULONG;

// Shapes that several functions share with the same meaning of every argument.
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session) {
    c.r.session = session;
}
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session, CK_OBJECT_HANDLE object) {
    c.r.session = session;
    c.r.object = object;
}
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session, CK_BYTE_PTR data, U length) {
    c.r.session = session;
    c.r.input = c.bytes(data, length);
}
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session, CK_BYTE_PTR in, U inLength, CK_BYTE_PTR out,
             CK_ULONG_PTR outLength) {
    c.r.session = session;
    c.r.input = c.bytes(in, inLength);
    c.output(out, outLength);
}
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session, CK_BYTE_PTR out, CK_ULONG_PTR outLength) {
    c.r.session = session;
    c.output(out, outLength);
}
template <ScriptedFunction F>
void inspect(Tag<F>, Capture& c, S session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.object = key;
}

// Functions with a shape of their own, or whose arguments mean something else than the shape says.
void inspect(Tag<SCRIPTED_C_Initialize>, Capture& c, CK_VOID_PTR initArgs) {
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
    c.r.hasInitArgs = args != nullptr;
    if (args == nullptr) return;
    c.r.number = args->flags;
    c.r.initCallbacks = args->CreateMutex != nullptr && args->DestroyMutex != nullptr &&
                        args->LockMutex != nullptr && args->UnlockMutex != nullptr;
}
void inspect(Tag<SCRIPTED_C_Finalize>, Capture&, CK_VOID_PTR) {}
void inspect(Tag<SCRIPTED_C_GetInfo>, Capture& c, CK_INFO_PTR info) { c.r.outputGiven = info != nullptr; }
void inspect(Tag<SCRIPTED_C_GetFunctionList>, Capture& c, CK_FUNCTION_LIST_PTR_PTR list) {
    c.r.outputGiven = list != nullptr;
}
void inspect(Tag<SCRIPTED_C_GetSlotList>, Capture& c, CK_BBOOL tokenPresent, CK_SLOT_ID_PTR list,
             CK_ULONG_PTR count) {
    c.r.number = tokenPresent;
    c.output(list, count);
}
void inspect(Tag<SCRIPTED_C_GetSlotInfo>, Capture& c, CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    c.r.slot = slot;
    c.r.outputGiven = info != nullptr;
}
void inspect(Tag<SCRIPTED_C_GetTokenInfo>, Capture& c, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    c.r.slot = slot;
    c.r.outputGiven = info != nullptr;
}
void inspect(Tag<SCRIPTED_C_GetMechanismList>, Capture& c, CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list,
             CK_ULONG_PTR count) {
    c.r.slot = slot;
    c.output(list, count);
}
void inspect(Tag<SCRIPTED_C_GetMechanismInfo>, Capture& c, CK_SLOT_ID slot, CK_MECHANISM_TYPE type,
             CK_MECHANISM_INFO_PTR info) {
    c.r.slot = slot;
    c.r.hasMechanism = true;
    c.r.mechanism = type;
    c.r.outputGiven = info != nullptr;
}
void inspect(Tag<SCRIPTED_C_InitToken>, Capture& c, CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, U pinLength,
             CK_UTF8CHAR_PTR label) {
    constexpr CK_ULONG kLabelField = 32;
    c.r.slot = slot;
    c.r.input = c.bytes(pin, pinLength);
    c.r.input2 = c.bytes(label, kLabelField);
}
void inspect(Tag<SCRIPTED_C_SetPIN>, Capture& c, S session, CK_UTF8CHAR_PTR oldPin, U oldLength,
             CK_UTF8CHAR_PTR newPin, U newLength) {
    c.r.session = session;
    c.r.input = c.bytes(oldPin, oldLength);
    c.r.input2 = c.bytes(newPin, newLength);
}
void inspect(Tag<SCRIPTED_C_OpenSession>, Capture& c, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
             CK_SESSION_HANDLE_PTR session) {
    c.r.slot = slot;
    c.r.number = flags;
    c.o.handle = session;
}
void inspect(Tag<SCRIPTED_C_CloseAllSessions>, Capture& c, CK_SLOT_ID slot) { c.r.slot = slot; }
void inspect(Tag<SCRIPTED_C_GetSessionInfo>, Capture& c, S session, CK_SESSION_INFO_PTR info) {
    c.r.session = session;
    c.r.outputGiven = info != nullptr;
}
void inspect(Tag<SCRIPTED_C_SetOperationState>, Capture& c, S session, CK_BYTE_PTR state, U length,
             CK_OBJECT_HANDLE encryptionKey, CK_OBJECT_HANDLE authenticationKey) {
    c.r.session = session;
    c.r.input = c.bytes(state, length);
    c.r.object = encryptionKey;
    c.r.object2 = authenticationKey;
}
void inspect(Tag<SCRIPTED_C_Login>, Capture& c, S session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, U length) {
    c.r.session = session;
    c.r.number = user;
    c.r.input = c.bytes(pin, length);
}
void inspect(Tag<SCRIPTED_C_CreateObject>, Capture& c, S session, CK_ATTRIBUTE_PTR attributes, U count,
             CK_OBJECT_HANDLE_PTR object) {
    c.r.session = session;
    c.r.attributes = c.attributes(attributes, count);
    c.o.handle = object;
}
void inspect(Tag<SCRIPTED_C_CopyObject>, Capture& c, S session, CK_OBJECT_HANDLE object,
             CK_ATTRIBUTE_PTR attributes, U count, CK_OBJECT_HANDLE_PTR copy) {
    c.r.session = session;
    c.r.object = object;
    c.r.attributes = c.attributes(attributes, count);
    c.o.handle = copy;
}
void inspect(Tag<SCRIPTED_C_GetObjectSize>, Capture& c, S session, CK_OBJECT_HANDLE object,
             CK_ULONG_PTR size) {
    c.r.session = session;
    c.r.object = object;
    c.r.outputGiven = size != nullptr;
    c.o.length = size;
}
void inspect(Tag<SCRIPTED_C_GetAttributeValue>, Capture& c, S session, CK_OBJECT_HANDLE object,
             CK_ATTRIBUTE_PTR attributes, U count) {
    c.r.session = session;
    c.r.object = object;
    // The request's buffers are for the module to fill; only their sizes are of interest.
    c.r.attributes = c.attributes(attributes, count, false);
    c.o.answer = attributes;
    c.o.answerCount = count;
}
void inspect(Tag<SCRIPTED_C_SetAttributeValue>, Capture& c, S session, CK_OBJECT_HANDLE object,
             CK_ATTRIBUTE_PTR attributes, U count) {
    c.r.session = session;
    c.r.object = object;
    c.r.attributes = c.attributes(attributes, count);
}
void inspect(Tag<SCRIPTED_C_FindObjectsInit>, Capture& c, S session, CK_ATTRIBUTE_PTR attributes, U count) {
    c.r.session = session;
    c.r.attributes = c.attributes(attributes, count);
}
void inspect(Tag<SCRIPTED_C_FindObjects>, Capture& c, S session, CK_OBJECT_HANDLE_PTR handles, U maxCount,
             CK_ULONG_PTR count) {
    c.r.session = session;
    c.r.number = maxCount;
    c.r.outputGiven = handles != nullptr;
    c.r.outputLength = maxCount;
    c.o.length = count;
}
void inspect(Tag<SCRIPTED_C_DigestInit>, Capture& c, S session, CK_MECHANISM_PTR mechanism) {
    c.r.session = session;
    c.mechanism(mechanism);
}
void inspect(Tag<SCRIPTED_C_Verify>, Capture& c, S session, CK_BYTE_PTR data, U length, CK_BYTE_PTR signature,
             U signatureLength) {
    c.r.session = session;
    c.r.input = c.bytes(data, length);
    c.r.input2 = c.bytes(signature, signatureLength);
}
void inspect(Tag<SCRIPTED_C_VerifyFinal>, Capture& c, S session, CK_BYTE_PTR signature, U length) {
    c.r.session = session;
    c.r.input2 = c.bytes(signature, length);
}
void inspect(Tag<SCRIPTED_C_GenerateKey>, Capture& c, S session, CK_MECHANISM_PTR mechanism,
             CK_ATTRIBUTE_PTR attributes, U count, CK_OBJECT_HANDLE_PTR key) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.attributes = c.attributes(attributes, count);
    c.o.handle = key;
}
void inspect(Tag<SCRIPTED_C_GenerateKeyPair>, Capture& c, S session, CK_MECHANISM_PTR mechanism,
             CK_ATTRIBUTE_PTR publicAttributes, U publicCount, CK_ATTRIBUTE_PTR privateAttributes,
             U privateCount, CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.attributes = c.attributes(publicAttributes, publicCount);
    c.r.attributes2 = c.attributes(privateAttributes, privateCount);
    c.o.handle = publicKey;
    c.o.handle2 = privateKey;
}
void inspect(Tag<SCRIPTED_C_WrapKey>, Capture& c, S session, CK_MECHANISM_PTR mechanism,
             CK_OBJECT_HANDLE wrappingKey, CK_OBJECT_HANDLE key, CK_BYTE_PTR wrapped,
             CK_ULONG_PTR wrappedLength) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.object = wrappingKey;
    c.r.object2 = key;
    c.output(wrapped, wrappedLength);
}
void inspect(Tag<SCRIPTED_C_UnwrapKey>, Capture& c, S session, CK_MECHANISM_PTR mechanism,
             CK_OBJECT_HANDLE unwrappingKey, CK_BYTE_PTR wrapped, U wrappedLength,
             CK_ATTRIBUTE_PTR attributes, U count, CK_OBJECT_HANDLE_PTR key) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.object = unwrappingKey;
    c.r.input = c.bytes(wrapped, wrappedLength);
    c.r.attributes = c.attributes(attributes, count);
    c.o.handle = key;
}
void inspect(Tag<SCRIPTED_C_DeriveKey>, Capture& c, S session, CK_MECHANISM_PTR mechanism,
             CK_OBJECT_HANDLE baseKey, CK_ATTRIBUTE_PTR attributes, U count, CK_OBJECT_HANDLE_PTR key) {
    c.r.session = session;
    c.mechanism(mechanism);
    c.r.object = baseKey;
    c.r.attributes = c.attributes(attributes, count);
    c.o.handle = key;
}
void inspect(Tag<SCRIPTED_C_GenerateRandom>, Capture& c, S session, CK_BYTE_PTR out, U length) {
    c.r.session = session;
    c.r.outputGiven = out != nullptr;
    c.r.outputLength = length;
}
void inspect(Tag<SCRIPTED_C_WaitForSlotEvent>, Capture& c, CK_FLAGS flags, CK_SLOT_ID_PTR slot, CK_VOID_PTR) {
    c.r.number = flags;
    c.o.handle = slot;
}

// What runs without a replacement: the underlying function, and for some functions the test's
// description of the token around it.
template <ScriptedFunction F, typename Function, typename... A>
CK_RV run(Tag<F>, Function underlying, A... args) {
    return underlying != nullptr ? underlying(args...) : CKR_FUNCTION_NOT_SUPPORTED;
}

Description description() {
    std::lock_guard lock(control().mutex);
    return control().description;
}

// The caller's mutex callbacks, reached through wrappers that count what they answer.
struct MutexCallbacks {
    std::atomic<CK_CREATEMUTEX> create{nullptr};
    std::atomic<CK_DESTROYMUTEX> destroy{nullptr};
    std::atomic<CK_LOCKMUTEX> lock{nullptr};
    std::atomic<CK_UNLOCKMUTEX> unlock{nullptr};
};
MutexCallbacks g_callbacks;

template <typename Callback, typename Argument>
CK_RV counted(const std::atomic<Callback>& callback, Argument argument) {
    ++control().mutexCalls;
    const Callback function = callback.load();
    const CK_RV rv = function != nullptr ? function(argument) : CKR_GENERAL_ERROR;
    if (rv != CKR_OK) ++control().mutexFailures;
    return rv;
}
CK_RV createMutex(CK_VOID_PTR_PTR mutex) { return counted(g_callbacks.create, mutex); }
CK_RV destroyMutex(CK_VOID_PTR mutex) { return counted(g_callbacks.destroy, mutex); }
CK_RV lockMutex(CK_VOID_PTR mutex) { return counted(g_callbacks.lock, mutex); }
CK_RV unlockMutex(CK_VOID_PTR mutex) { return counted(g_callbacks.unlock, mutex); }

CK_RV run(Tag<SCRIPTED_C_Initialize>, CK_C_Initialize underlying, CK_VOID_PTR initArgs) {
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
    const bool callbacks = args != nullptr && args->CreateMutex != nullptr && args->DestroyMutex != nullptr &&
                           args->LockMutex != nullptr && args->UnlockMutex != nullptr;
    const bool osLocking = args != nullptr && (args->flags & CKF_OS_LOCKING_OK) != 0;
    ScriptedLocking locking;
    {
        std::lock_guard lock(control().mutex);
        locking = control().locking;
    }
    if (locking == SCRIPTED_LOCKING_NONE && (callbacks || osLocking)) return CKR_CANT_LOCK;
    if (locking == SCRIPTED_LOCKING_NO_OS && osLocking && !callbacks) return CKR_CANT_LOCK;

    CK_C_INITIALIZE_ARGS passed{};
    if (args != nullptr) passed = *args;
    if (callbacks) {
        g_callbacks.create = args->CreateMutex;
        g_callbacks.destroy = args->DestroyMutex;
        g_callbacks.lock = args->LockMutex;
        g_callbacks.unlock = args->UnlockMutex;
        passed.CreateMutex = createMutex;
        passed.DestroyMutex = destroyMutex;
        passed.LockMutex = lockMutex;
        passed.UnlockMutex = unlockMutex;
        // A module that cannot lock by itself takes the callbacks even when both are offered.
        if (locking == SCRIPTED_LOCKING_NO_OS) passed.flags &= ~CK_FLAGS{CKF_OS_LOCKING_OK};
    }
    CK_VOID_PTR forwarded = args != nullptr ? &passed : nullptr;
    const CK_RV rv = underlying != nullptr ? underlying(forwarded) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK) {
        std::lock_guard lock(control().mutex);
        control().initialized = true;
    }
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_Finalize>, CK_C_Finalize underlying, CK_VOID_PTR reserved) {
    const CK_RV rv = underlying != nullptr ? underlying(reserved) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK) {
        std::lock_guard lock(control().mutex);
        control().initialized = false;
        control().sessions.clear();
        control().opening.clear();
    }
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_GetFunctionList>, CK_C_GetFunctionList, CK_FUNCTION_LIST_PTR_PTR list) {
    // Never the target's own list: every call has to come through here.
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    *list = &handedOutList();
    return CKR_OK;
}

CK_RV run(Tag<SCRIPTED_C_GetInfo>, CK_C_GetInfo underlying, CK_INFO_PTR info) {
    const CK_RV rv = underlying != nullptr ? underlying(info) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv != CKR_OK || info == nullptr) return rv;
    const Description d = description();
    if (d.cryptokiVersion) info->cryptokiVersion = *d.cryptokiVersion;
    if (d.libraryManufacturer)
        padField(info->manufacturerID, sizeof info->manufacturerID, *d.libraryManufacturer);
    if (d.libraryDescription) {
        padField(info->libraryDescription, sizeof info->libraryDescription, *d.libraryDescription);
    }
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_GetSlotInfo>, CK_C_GetSlotInfo underlying, CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    const CK_RV rv = underlying != nullptr ? underlying(slot, info) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv != CKR_OK || info == nullptr) return rv;
    const Description d = description();
    if (d.slotFlags) info->flags = *d.slotFlags;
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_GetTokenInfo>, CK_C_GetTokenInfo underlying, CK_SLOT_ID slot,
          CK_TOKEN_INFO_PTR info) {
    const CK_RV rv = underlying != nullptr ? underlying(slot, info) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv != CKR_OK || info == nullptr) return rv;
    const Description d = description();
    if (d.tokenFlags) info->flags = *d.tokenFlags;
    if (d.tokenLabel) padField(info->label, sizeof info->label, *d.tokenLabel);
    if (d.tokenManufacturer)
        padField(info->manufacturerID, sizeof info->manufacturerID, *d.tokenManufacturer);
    if (d.tokenModel) padField(info->model, sizeof info->model, *d.tokenModel);
    if (d.maxSessions) info->ulMaxSessionCount = *d.maxSessions;
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_GetMechanismList>, CK_C_GetMechanismList underlying, CK_SLOT_ID slot,
          CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    const Description d = description();
    if (!d.mechanisms)
        return underlying != nullptr ? underlying(slot, list, count) : CKR_FUNCTION_NOT_SUPPORTED;
    if (count == nullptr) return CKR_ARGUMENTS_BAD;
    const std::vector<CK_MECHANISM_TYPE>& types = *d.mechanisms;
    const CK_ULONG room = *count;
    *count = types.size();
    if (list == nullptr) return CKR_OK;
    if (room < types.size()) return CKR_BUFFER_TOO_SMALL;
    std::copy(types.begin(), types.end(), list);
    return CKR_OK;
}

CK_RV run(Tag<SCRIPTED_C_GetMechanismInfo>, CK_C_GetMechanismInfo underlying, CK_SLOT_ID slot,
          CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    const Description d = description();
    if (d.mechanisms && std::find(d.mechanisms->begin(), d.mechanisms->end(), type) == d.mechanisms->end()) {
        return CKR_MECHANISM_INVALID;
    }
    const auto given = d.mechanismInfo.find(type);
    if (given == d.mechanismInfo.end()) {
        return underlying != nullptr ? underlying(slot, type, info) : CKR_FUNCTION_NOT_SUPPORTED;
    }
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = given->second;
    return CKR_OK;
}

bool limited(const std::optional<CK_ULONG>& maxSessions) {
    return maxSessions && *maxSessions != CK_EFFECTIVELY_INFINITE &&
           *maxSessions != CK_UNAVAILABLE_INFORMATION;
}

CK_RV run(Tag<SCRIPTED_C_OpenSession>, CK_C_OpenSession underlying, CK_SLOT_ID slot, CK_FLAGS flags,
          CK_VOID_PTR application, CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session) {
    Control& state = control();
    {
        std::lock_guard lock(state.mutex);
        const auto open =
            static_cast<CK_ULONG>(std::count_if(state.sessions.begin(), state.sessions.end(),
                                                [slot](const auto& s) { return s.second == slot; }));
        if (limited(state.description.maxSessions) &&
            open + state.opening[slot] >= *state.description.maxSessions) {
            return CKR_SESSION_COUNT;
        }
        ++state.opening[slot];
    }
    const CK_RV rv = underlying != nullptr ? underlying(slot, flags, application, notify, session)
                                           : CKR_FUNCTION_NOT_SUPPORTED;
    std::lock_guard lock(state.mutex);
    --state.opening[slot];
    if (rv == CKR_OK && session != nullptr) state.sessions[*session] = slot;
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_CloseSession>, CK_C_CloseSession underlying, CK_SESSION_HANDLE session) {
    const CK_RV rv = underlying != nullptr ? underlying(session) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK) {
        std::lock_guard lock(control().mutex);
        control().sessions.erase(session);
    }
    return rv;
}

CK_RV run(Tag<SCRIPTED_C_CloseAllSessions>, CK_C_CloseAllSessions underlying, CK_SLOT_ID slot) {
    const CK_RV rv = underlying != nullptr ? underlying(slot) : CKR_FUNCTION_NOT_SUPPORTED;
    if (rv == CKR_OK) {
        std::lock_guard lock(control().mutex);
        std::erase_if(control().sessions, [slot](const auto& s) { return s.second == slot; });
    }
    return rv;
}

// The module's view of one call from its entry to its exit.
class InFlight {
public:
    InFlight() : overlapped_(control().inFlight.fetch_add(1) != 0) {
        if (overlapped_) ++control().overlaps;
    }
    ~InFlight() { --control().inFlight; }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    bool overlapped() const { return overlapped_; }

private:
    bool overlapped_;
};

void applyLies(const CallPlan& plan, const Outputs& out) {
    if (plan.lie && out.length != nullptr) *out.length = *plan.lie;
    if (out.answer == nullptr) return;
    for (CK_ULONG i = 0; i < out.answerCount; ++i) {
        CK_ATTRIBUTE& a = out.answer[i];
        if (plan.lie) a.ulValueLen = *plan.lie;
        const auto lie = plan.attributeLies.find(a.type);
        if (lie != plan.attributeLies.end()) a.ulValueLen = lie->second;
    }
}

void recordResults(Record& record, CK_RV rv, const Outputs& out, bool keep) {
    record.rv = rv;
    if (out.length != nullptr) record.reportedLength = *out.length;
    if (rv != CKR_OK) return;
    if (out.handle != nullptr) record.handleOut = *out.handle;
    if (out.handle2 != nullptr) record.handleOut2 = *out.handle2;
    if (!keep || out.answer == nullptr) return;
    for (CK_ULONG i = 0; i < out.answerCount; ++i) {
        const CK_ATTRIBUTE& a = out.answer[i];
        Attribute answer;
        answer.type = a.type;
        answer.valueLen = a.ulValueLen;
        answer.hasBuffer = a.pValue != nullptr;
        // Only what fits the buffer that the caller gave is the module's answer.
        const CK_ULONG buffer = i < record.attributes.size() ? record.attributes[i].valueLen : 0;
        if (a.pValue != nullptr && a.ulValueLen != CK_UNAVAILABLE_INFORMATION && a.ulValueLen <= buffer) {
            const auto* p = static_cast<const unsigned char*>(a.pValue);
            answer.value.assign(p, p + a.ulValueLen);
        }
        record.attributes2.push_back(std::move(answer));
    }
}

template <ScriptedFunction F, auto Field, typename... A>
CK_RV frame(A... args) {
    using Function = CK_RV (*)(A...);
    const InFlight inFlight;
    CallPlan plan = control().planCall(F);

    Record record;
    record.sequence = plan.sequence;
    record.function = F;
    record.overlapped = inFlight.overlapped();
    record.pid = static_cast<int>(::getpid());
    record.thread = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    Outputs out;
    Capture capture(record, out, plan.recording);
    inspect(Tag<F>{}, capture, args...);

    CK_RV rv = CKR_OK;
    if (plan.failure) {
        rv = *plan.failure;
        record.injected = true;
    } else {
        if (plan.delayMicroseconds != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(plan.delayMicroseconds));
        if (plan.replacement != nullptr) {
            rv = reinterpret_cast<Function>(plan.replacement)(args...);
        } else {
            rv = run(Tag<F>{}, plan.underlying->*Field, args...);
        }
        if (rv == CKR_OK) applyLies(plan, out);
    }
    recordResults(record, rv, out, plan.recording);
    control().commit(std::move(record));
    return rv;
}

// Turns a list entry's type into the trampoline of that entry.
template <typename Entry>
struct Trampoline;
template <typename... A>
struct Trampoline<CK_RV (*)(A...)> {
    template <ScriptedFunction F, auto Field>
    static CK_RV call(A... args) {
        return frame<F, Field, A...>(args...);
    }
};

template <auto Field>
using EntryType = std::remove_cvref_t<decltype(std::declval<CK_FUNCTION_LIST&>().*Field)>;

#define SCRIPTED_P11_TRAMPOLINE(name) \
    &Trampoline<EntryType<&CK_FUNCTION_LIST::name>>::call<SCRIPTED_##name, &CK_FUNCTION_LIST::name>,

constexpr CK_FUNCTION_LIST kTrampolines = {{CRYPTOKI_VERSION_MAJOR, CRYPTOKI_VERSION_MINOR},
                                           SCRIPTED_P11_FUNCTIONS(SCRIPTED_P11_TRAMPOLINE)};

#undef SCRIPTED_P11_TRAMPOLINE

CK_FUNCTION_LIST g_handedOut = kTrampolines;

using EntrySetter = void (*)(CK_FUNCTION_LIST& list, bool present);
using EntryGetter = ScriptedAnyFunction (*)(const CK_FUNCTION_LIST& list);

#define SCRIPTED_P11_SETTER(name) \
    [](CK_FUNCTION_LIST& list, bool present) { list.name = present ? kTrampolines.name : nullptr; },
#define SCRIPTED_P11_GETTER(name) \
    [](const CK_FUNCTION_LIST& list) { return reinterpret_cast<ScriptedAnyFunction>(list.name); },

constexpr EntrySetter kSetters[] = {SCRIPTED_P11_FUNCTIONS(SCRIPTED_P11_SETTER)};
constexpr EntryGetter kGetters[] = {SCRIPTED_P11_FUNCTIONS(SCRIPTED_P11_GETTER)};

#undef SCRIPTED_P11_SETTER
#undef SCRIPTED_P11_GETTER

static_assert(std::size(kSetters) == kFunctionCount);

}  // namespace

CK_FUNCTION_LIST& handedOutList() { return g_handedOut; }

void setEntryPresent(ScriptedFunction function, bool present) { kSetters[function](g_handedOut, present); }

ScriptedAnyFunction entryOf(const CK_FUNCTION_LIST& list, ScriptedFunction function) {
    return kGetters[function](list);
}

}  // namespace scriptedp11

extern "C" SCRIPTED_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    return scriptedp11::kTrampolines.C_GetFunctionList(list);
}
