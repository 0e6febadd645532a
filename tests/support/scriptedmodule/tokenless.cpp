// The token of tokenless mode: one slot, one token, sessions, login, objects and stand-in
// signatures, all in memory. It answers as the standard asks of a module in the cases that the
// tests reach (argument checks, session states, the two-call size protocol, attribute reads), so
// that code which is right against a real token is right against it too.
//
// Its signatures are no cryptography: a byte pattern computed from the key's identity, the mechanism
// and the data, so that a verification of the same data with the other half of the pair succeeds.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "control.h"

namespace scriptedp11 {

namespace {

using Value = std::vector<unsigned char>;
using Attributes = std::map<CK_ATTRIBUTE_TYPE, Value>;

// Shared by the slot, token and library info. These strings go through padField into fixed-width
// fields that carry no terminating null.
constexpr const char* kManufacturer = "scripted";
constexpr const char* kModel = "tokenless";
constexpr const char* kSerial = "0001";
constexpr const char* kDefaultLabel = "scripted";
constexpr CK_ULONG kMinPin = 4;
constexpr CK_ULONG kMaxPin = 255;
// In bytes. It applies only when a key tells neither its modulus nor a usable modulus length.
constexpr CK_ULONG kDefaultSignatureLength = 256;
constexpr CK_VERSION kCryptokiVersion = {2, 40};
constexpr CK_VERSION kOwnVersion = {1, 0};

// One row feeds both the mechanism list and the mechanism info, so a row added below shows up in
// both answers.
struct MechanismRow {
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_INFO info;
};
constexpr MechanismRow kMechanisms[] = {
    {CKM_RSA_PKCS, {1024, 4096, CKF_SIGN | CKF_VERIFY | CKF_ENCRYPT | CKF_DECRYPT}},
    {CKM_SHA256_RSA_PKCS, {1024, 4096, CKF_SIGN | CKF_VERIFY}},
};

// Attributes that a sensitive or unextractable key never shows.
constexpr CK_ATTRIBUTE_TYPE kSecretParts[] = {CKA_VALUE,      CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                              CKA_PRIME_2,    CKA_EXPONENT_1,       CKA_EXPONENT_2,
                                              CKA_COEFFICIENT};

// Attribute values are kept as the raw bytes the caller gave, keyed by type. Flags and numbers are
// decoded at each use by flagOf and numberOf.
struct Object {
    Attributes attributes;
    // Zero can stand for "no session" because session handles are counted from 1.
    CK_SESSION_HANDLE owner = 0;  // 0: a token object
};

enum class Operation { None, Sign, Verify };

// The running sign or verify of a session. What it needs from the key is copied in at init, so
// destroying or changing the key afterwards does not disturb an operation already begun.
struct Active {
    Operation kind = Operation::None;
    CK_MECHANISM_TYPE mechanism = 0;
    // The bytes from identityOf, not the key handle: the two halves of a pair have different
    // handles but must lead to the same pattern.
    Value keyIdentity;
    CK_ULONG signatureLength = 0;
    // Everything fed so far. The pattern is computed over the whole of it only when the signature
    // is asked for or checked.
    Value data;
};

// A session has room for one search and one sign or verify operation, and the two are independent
// of each other.
struct Session {
    CK_FLAGS flags = 0;
    // Empty optional: no search is active. An optional holding an empty vector is an active search
    // that matched nothing, which findObjects answers with a count of 0 and CKR_OK.
    std::optional<std::vector<CK_OBJECT_HANDLE>> search;
    // Index of the next handle to give out; it never passes the size of the search result.
    std::size_t searchPosition = 0;
    Active operation;
};

// The whole state of the module, guarded by g_mutex. PINs, label and token objects outlive a
// finalize; sessions, their objects and the login do not.
struct Token {
    bool initialized = false;
    CK_C_INITIALIZE_ARGS callbacks{};
    void* callbackMutex = nullptr;
    std::string soPin = SCRIPTED_TOKENLESS_SO_PIN;
    std::string userPin = SCRIPTED_TOKENLESS_USER_PIN;
    // False after initToken until initPin sets a new PIN. Meanwhile a user login is refused
    // whatever PIN is given.
    bool userPinSet = true;
    std::string label = kDefaultLabel;
    // One login for the whole token: logging in through one session changes what all the others
    // may see and do.
    std::optional<CK_USER_TYPE> loggedIn;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    // Counts up and is not reused after a close, so a stale handle is reported as invalid instead
    // of reaching a newer session. Only resetTokenless starts it again at 1.
    CK_SESSION_HANDLE nextSession = 1;
    std::map<CK_OBJECT_HANDLE, Object> objects;
    CK_OBJECT_HANDLE nextObject = 1;
    std::mt19937_64 random{std::random_device{}()};
};

// Not recursive. Whoever holds it must not call a function of the list, since each of them takes
// it again.
std::mutex g_mutex;

}  // namespace

std::mutex& tokenlessMutex() { return g_mutex; }

namespace {

// Call it with g_mutex held: the reference leads to shared state that has no lock of its own.
Token& token() {
    // Never destroyed: calls may still come in while the process exits.
    static Token* instance = new Token();
    return *instance;
}

// Holds the caller's own mutex (through its callbacks) for the length of a call, as a module that
// locks with the callbacks would.
class CallbackLock {
public:
    // The mutex is non-null only after initialize accepted a full set of four callbacks, so
    // LockMutex and UnlockMutex can be called without a check of their own. The callback runs
    // while g_mutex is held and so must not call back into the module.
    explicit CallbackLock(const Token& t) : t_(t) {
        if (t_.callbackMutex != nullptr) t_.callbacks.LockMutex(t_.callbackMutex);
    }
    ~CallbackLock() {
        if (t_.callbackMutex != nullptr) t_.callbacks.UnlockMutex(t_.callbackMutex);
    }
    CallbackLock(const CallbackLock&) = delete;
    CallbackLock& operator=(const CallbackLock&) = delete;

private:
    // Read again on release, so callbackMutex must not change during a call. That holds because
    // initialize, finalize and resetTokenless change it under g_mutex, which the running call
    // owns.
    const Token& t_;
};

// Returns a copy, so the control's mutex is released before the flags are used. The entry points
// arrive here with g_mutex already held; code that holds the control's mutex must therefore not
// wait for g_mutex.
std::optional<CK_FLAGS> describedSlotFlags() {
    std::lock_guard lock(control().mutex);
    return control().description.slotFlags;
}

std::optional<CK_FLAGS> describedTokenFlags() {
    std::lock_guard lock(control().mutex);
    return control().description.tokenFlags;
}

// With no slot flags described the token counts as present; described flags without
// CKF_TOKEN_PRESENT take it away. It is asked anew at each call, so a test can remove the token
// between two calls.
bool tokenPresent() {
    const auto flags = describedSlotFlags();
    return !flags || (*flags & CKF_TOKEN_PRESENT) != 0;
}

CK_RV checkSlot(CK_SLOT_ID slot) { return slot == SCRIPTED_TOKENLESS_SLOT ? CKR_OK : CKR_SLOT_ID_INVALID; }

// The standard's two-call protocol for an output of `size` bytes or entries.
template <typename T>
CK_RV giveOut(const T* source, CK_ULONG size, T* out, CK_ULONG* length) {
    if (length == nullptr) return CKR_ARGUMENTS_BAD;
    // The caller's room must be read before the size overwrites it. Example: for the two
    // mechanisms and room for one, *length becomes 2, nothing is copied and CKR_BUFFER_TOO_SMALL
    // comes back, so the caller knows what to allocate.
    const CK_ULONG room = *length;
    *length = size;
    if (out == nullptr) return CKR_OK;
    if (room < size) return CKR_BUFFER_TOO_SMALL;
    std::copy(source, source + size, out);
    return CKR_OK;
}

// An attribute that is absent or has an empty value gives the fallback, so each caller states its
// own default. Otherwise the first byte decides, which fits the one-byte CK_BBOOL.
bool flagOf(const Attributes& a, CK_ATTRIBUTE_TYPE type, bool fallback) {
    const auto it = a.find(type);
    return it == a.end() || it->second.empty() ? fallback : it->second[0] != 0;
}

std::optional<CK_ULONG> numberOf(const Attributes& a, CK_ATTRIBUTE_TYPE type) {
    const auto it = a.find(type);
    // A value of any other width is treated as no number, which keeps the copy below within both
    // buffers.
    if (it == a.end() || it->second.size() != sizeof(CK_ULONG)) return std::nullopt;
    CK_ULONG n = 0;
    // Copied rather than cast, because the bytes of a vector carry no promise of being a CK_ULONG
    // object.
    std::memcpy(&n, it->second.data(), sizeof n);
    return n;
}

// Only private and secret keys count. A public key is therefore not private by default in store,
// and hidden never withholds its attributes.
bool isKey(const Attributes& a) {
    const auto cls = numberOf(a, CKA_CLASS);
    return cls && (*cls == CKO_PRIVATE_KEY || *cls == CKO_SECRET_KEY);
}

// A private object exists only for the normal user. The SO does not see it either, and an empty
// login compares unequal to CKU_USER.
bool visible(const Token& t, const Object& o) {
    return !flagOf(o.attributes, CKA_PRIVATE, false) || t.loggedIn == CKU_USER;
}

// An object that may not be seen gives the same null as one that does not exist, so the error code
// does not reveal it. The pointer leads into the map and holds until that object is erased.
Object* findVisible(Token& t, CK_OBJECT_HANDLE handle) {
    const auto it = t.objects.find(handle);
    return it != t.objects.end() && visible(t, it->second) ? &it->second : nullptr;
}

Session* findSession(Token& t, CK_SESSION_HANDLE handle) {
    const auto it = t.sessions.find(handle);
    return it != t.sessions.end() ? &it->second : nullptr;
}

bool readWrite(const Session& s) { return (s.flags & CKF_RW_SESSION) != 0; }

// Takes its session objects along and, with the last session, the login. The handle comes by
// value, so callers may pass the key of the very map entry that is erased here. closeAll and
// finalize do so, taking the first entry again on each round because the erase invalidates it.
void closeSession(Token& t, CK_SESSION_HANDLE handle) {
    std::erase_if(t.objects, [handle](const auto& o) { return o.second.owner == handle; });
    t.sessions.erase(handle);
    if (t.sessions.empty()) t.loggedIn.reset();
}

// Reads a caller's template; a value pointer that is missing where a length is given is refused.
std::optional<Attributes> templateOf(const CK_ATTRIBUTE* array, CK_ULONG count) {
    Attributes out;
    if (count != 0 && array == nullptr) return std::nullopt;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& a = array[i];
        if (a.pValue == nullptr && a.ulValueLen != 0) return std::nullopt;
        const auto* p = static_cast<const unsigned char*>(a.pValue);
        // A null pointer with length 0 is stored as an empty value, which is not the same as the
        // attribute being absent: a search for it can match.
        out[a.type] = p != nullptr ? Value(p, p + a.ulValueLen) : Value();
    }
    return out;
}

// Judges the attributes the new object would have, so the defaults must be filled in first. A
// token object needs a read-write session and a private one the normal user's login; an SO login
// does not do.
CK_RV mayWrite(const Token& t, const Session& s, const Attributes& a) {
    if (flagOf(a, CKA_TOKEN, false) && !readWrite(s)) return CKR_SESSION_READ_ONLY;
    if (flagOf(a, CKA_PRIVATE, false) && t.loggedIn != CKU_USER) return CKR_USER_NOT_LOGGED_IN;
    return CKR_OK;
}

// The common end of createObject and copyObject. The session must exist, which both have checked,
// because at() throws otherwise. A refused object uses up no handle and leaves *handle untouched.
CK_RV store(Token& t, CK_SESSION_HANDLE session, Attributes a, CK_OBJECT_HANDLE* handle) {
    const bool key = isKey(a);
    // try_emplace fills in only what is missing. Example: a template with just CKA_CLASS =
    // CKO_PRIVATE_KEY becomes a private session object, so without a user login mayWrite answers
    // CKR_USER_NOT_LOGGED_IN.
    a.try_emplace(CKA_TOKEN, Value{CK_FALSE});
    a.try_emplace(CKA_PRIVATE, Value{static_cast<unsigned char>(key ? CK_TRUE : CK_FALSE)});
    const Session& s = t.sessions.at(session);
    if (const CK_RV rv = mayWrite(t, s, a); rv != CKR_OK) return rv;
    const CK_OBJECT_HANDLE h = t.nextObject++;
    // Read before the attributes are moved into the object on the next line.
    const bool onToken = flagOf(a, CKA_TOKEN, false);
    t.objects[h] = Object{std::move(a), onToken ? 0 : session};
    *handle = h;
    return CKR_OK;
}

// The stand-in signature: a byte stream seeded from what a real one would depend on.
Value patternOf(const Active& op) {
    constexpr std::uint64_t kOffset = 0xcbf29ce484222325ULL;
    constexpr std::uint64_t kPrime = 0x100000001b3ULL;
    std::uint64_t h = kOffset;
    // Each byte is xored in and then multiplied, so the order of the bytes counts as well as their
    // values. The arithmetic is unsigned and wraps on purpose.
    const auto mix = [&h](const unsigned char* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * kPrime;
    };
    mix(op.keyIdentity.data(), op.keyIdentity.size());
    // The mechanism goes in as its bytes in memory, so patterns are comparable within a process
    // but may differ between platforms.
    mix(reinterpret_cast<const unsigned char*>(&op.mechanism), sizeof op.mechanism);
    mix(op.data.data(), op.data.size());
    Value out(op.signatureLength);
    // Each output byte takes one step of the state and the top byte of its scrambled copy. The
    // result depends on nothing but the operation, so sign and verify arrive at the same bytes.
    for (std::size_t i = 0; i < out.size(); ++i) {
        h += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = h;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        out[i] = static_cast<unsigned char>(z >> 56);
    }
    return out;
}

// What both halves of a key pair share: the modulus, else the id, else the label.
Value identityOf(const Attributes& a, CK_OBJECT_HANDLE handle) {
    // The order matters: the modulus is the surest match, while an id or label pairs up only if
    // the caller gave both halves the same one.
    for (CK_ATTRIBUTE_TYPE type : {CKA_MODULUS, CKA_ID, CKA_LABEL}) {
        const auto it = a.find(type);
        if (it != a.end() && !it->second.empty()) return it->second;
    }
    // With none of the three the handle itself is the identity. Such a key can verify its own
    // signatures, but no other object will.
    const auto* p = reinterpret_cast<const unsigned char*>(&handle);
    return Value(p, p + sizeof handle);
}

// In bytes. A 2048-bit modulus stored in 256 bytes gives 256; without a modulus, CKA_MODULUS_BITS
// = 1024 gives 1024 / 8 = 128. A bit count below 8 would give length 0 and falls back to the
// default.
CK_ULONG signatureLengthOf(const Attributes& a) {
    const auto modulus = a.find(CKA_MODULUS);
    if (modulus != a.end() && !modulus->second.empty()) return modulus->second.size();
    const auto bits = numberOf(a, CKA_MODULUS_BITS);
    return bits && *bits >= 8 ? *bits / 8 : kDefaultSignatureLength;
}

// Shared by signInit and verifyInit, which differ in the kind and in the attribute that permits
// the use. Any failure leaves the session as it was.
CK_RV operationInit(Token& t, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key,
                    Operation kind, CK_ATTRIBUTE_TYPE permission) {
    Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (mechanism == nullptr) return CKR_ARGUMENTS_BAD;
    // Sign and verify share the one place, so an unfinished signature also blocks a verifyInit on
    // the same session.
    if (s->operation.kind != Operation::None) return CKR_OPERATION_ACTIVE;
    const Object* k = findVisible(t, key);
    if (k == nullptr) return CKR_KEY_HANDLE_INVALID;
    // A key that does not mention the permission is allowed; only an explicit false refuses it.
    if (!flagOf(k->attributes, permission, true)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    s->operation = Active{
        kind, mechanism->mechanism, identityOf(k->attributes, key), signatureLengthOf(k->attributes), {}};
    return CKR_OK;
}

// Sets rv on every path, and returns null exactly when rv is not CKR_OK. An operation of the other
// kind counts as not initialised, so a verify call cannot use up a running signature.
Active* operationOf(Token& t, CK_SESSION_HANDLE session, Operation kind, CK_RV& rv) {
    Session* s = findSession(t, session);
    rv = s == nullptr ? CKR_SESSION_HANDLE_INVALID : CKR_OK;
    if (s != nullptr && s->operation.kind != kind) rv = CKR_OPERATION_NOT_INITIALIZED;
    return rv == CKR_OK ? &s->operation : nullptr;
}

enum class Feed { Replace, Append };

// The session's operation of that kind, given the data of a call: a single-part call replaces the
// data, an update adds to it. Null, with rv saying why, when there is no such operation or the data
// is missing.
Active* fed(Token& t, CK_SESSION_HANDLE session, Operation kind, const CK_BYTE* data, CK_ULONG length,
            Feed feed, CK_RV& rv) {
    Active* op = operationOf(t, session, kind, rv);
    if (op == nullptr) return nullptr;
    // The operation stays active here, so the caller may repeat the call with proper data.
    if (data == nullptr && length != 0) {
        rv = CKR_ARGUMENTS_BAD;
        return nullptr;
    }
    // Needed for the two-call protocol. A caller who signs "abc" first with a null buffer and then
    // with a real one passes the data twice; without the clear the second pattern would cover
    // "abcabc" and not verify against "abc".
    if (feed == Feed::Replace) op->data.clear();
    if (data != nullptr) op->data.insert(op->data.end(), data, data + length);
    return op;
}

// Hands out the signature by the size protocol; the operation ends unless the caller only asked
// for the size or gave too little room.
CK_RV signOut(Active& op, CK_BYTE_PTR signature, CK_ULONG_PTR length) {
    // Computed anew on each call. As the data stays in the operation after a size query, the next
    // call yields the same bytes.
    const Value pattern = patternOf(op);
    const CK_RV rv = giveOut(pattern.data(), static_cast<CK_ULONG>(pattern.size()), signature, length);
    // A null length pointer ends the operation too, since giveOut then returns CKR_ARGUMENTS_BAD.
    if (rv != CKR_BUFFER_TOO_SMALL && !(rv == CKR_OK && signature == nullptr)) op = Active{};
    return rv;
}

CK_RV verifyOut(Active& op, CK_BYTE_PTR signature, CK_ULONG length) {
    const Value pattern = patternOf(op);
    // A verification ends whatever its outcome, unlike a size query in signOut. The pattern must
    // be taken first, because this line drops the data it is computed from.
    op = Active{};
    if (signature == nullptr) return CKR_ARGUMENTS_BAD;
    // Must come before the comparison, which reads as many bytes from the signature as the pattern
    // has.
    if (length != pattern.size()) return CKR_SIGNATURE_LEN_RANGE;
    return std::equal(pattern.begin(), pattern.end(), signature) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

// The functions, each run under the token's lock once the module is initialised.

CK_RV getInfo(Token&, CK_INFO_PTR info) {
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_INFO{};
    info->cryptokiVersion = kCryptokiVersion;
    padField(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padField(info->libraryDescription, sizeof info->libraryDescription, kModel);
    info->libraryVersion = kOwnVersion;
    return CKR_OK;
}

CK_RV getSlotList(Token&, CK_BBOOL presentOnly, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    const CK_SLOT_ID slot = SCRIPTED_TOKENLESS_SLOT;
    // Without a token the slot is still listed, unless the caller asks only for slots with one;
    // then the count is 0 and the call still succeeds.
    const CK_ULONG n = presentOnly != CK_FALSE && !tokenPresent() ? 0 : 1;
    return giveOut(&slot, n, list, count);
}

CK_RV getSlotInfo(Token&, CK_SLOT_ID slot, CK_SLOT_INFO_PTR info) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_SLOT_INFO{};
    padField(info->slotDescription, sizeof info->slotDescription, kModel);
    padField(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    info->flags = CKF_TOKEN_PRESENT;
    info->hardwareVersion = kOwnVersion;
    info->firmwareVersion = kOwnVersion;
    return CKR_OK;
}

CK_RV getTokenInfo(Token& t, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    if (!tokenPresent()) return CKR_TOKEN_NOT_PRESENT;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    *info = CK_TOKEN_INFO{};
    padField(info->label, sizeof info->label, t.label);
    padField(info->manufacturerID, sizeof info->manufacturerID, kManufacturer);
    padField(info->model, sizeof info->model, kModel);
    padField(info->serialNumber, sizeof info->serialNumber, kSerial);
    // Told from the token's own state: after initToken CKF_USER_PIN_INITIALIZED is gone until
    // initPin brings it back.
    info->flags =
        CKF_RNG | CKF_LOGIN_REQUIRED | CKF_TOKEN_INITIALIZED | (t.userPinSet ? CKF_USER_PIN_INITIALIZED : 0);
    info->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulSessionCount = t.sessions.size();
    info->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
    info->ulRwSessionCount = static_cast<CK_ULONG>(std::count_if(
        t.sessions.begin(), t.sessions.end(), [](const auto& s) { return readWrite(s.second); }));
    info->ulMaxPinLen = kMaxPin;
    info->ulMinPinLen = kMinPin;
    // Memory is not accounted for, and this value is the standard's way to say so.
    info->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    info->hardwareVersion = kOwnVersion;
    info->firmwareVersion = kOwnVersion;
    // The flags claim no clock on the token, so the time is left blank. The field is fixed-width,
    // and all of it must be filled.
    std::memset(info->utcTime, ' ', sizeof info->utcTime);
    return CKR_OK;
}

CK_RV getMechanismList(Token&, CK_SLOT_ID slot, CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR count) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    std::vector<CK_MECHANISM_TYPE> types;
    for (const auto& row : kMechanisms) types.push_back(row.type);
    return giveOut(types.data(), static_cast<CK_ULONG>(types.size()), list, count);
}

CK_RV getMechanismInfo(Token&, CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR info) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    const auto* row = std::find_if(std::begin(kMechanisms), std::end(kMechanisms),
                                   [type](const MechanismRow& r) { return r.type == type; });
    if (row == std::end(kMechanisms)) return CKR_MECHANISM_INVALID;
    *info = row->info;
    return CKR_OK;
}

// Needs the SO PIN but no session; any open session refuses it. Token objects go and the user PIN
// is withdrawn, so the way back is an SO login in a read-write session followed by initPin.
CK_RV initToken(Token& t, CK_SLOT_ID slot, CK_UTF8CHAR_PTR pin, CK_ULONG length, CK_UTF8CHAR_PTR label) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    if (!tokenPresent()) return CKR_TOKEN_NOT_PRESENT;
    if (pin == nullptr || label == nullptr) return CKR_ARGUMENTS_BAD;
    if (!t.sessions.empty()) return CKR_SESSION_EXISTS;
    if (std::string(reinterpret_cast<const char*>(pin), length) != t.soPin) return CKR_PIN_INCORRECT;
    constexpr std::size_t kLabelField = 32;
    // The label comes without a length: the caller must supply all 32 bytes, padded with blanks.
    std::string text(reinterpret_cast<const char*>(label), kLabelField);
    // Strips the padding. For an all-blank label find_last_not_of gives npos, and npos + 1 wraps
    // to 0, so the label becomes empty.
    text.erase(text.find_last_not_of(' ') + 1);
    t.label = text;
    // With no session open there are no session objects left, so this empties the store.
    std::erase_if(t.objects, [](const auto& o) { return o.second.owner == 0; });
    t.userPinSet = false;
    return CKR_OK;
}

CK_RV initPin(Token& t, CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    const Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    // Only the SO may set the user's PIN anew; the user changes it through setPin.
    if (t.loggedIn != CKU_SO) return CKR_USER_NOT_LOGGED_IN;
    if (!readWrite(*s)) return CKR_SESSION_READ_ONLY;
    if (pin == nullptr) return CKR_ARGUMENTS_BAD;
    if (length < kMinPin || length > kMaxPin) return CKR_PIN_LEN_RANGE;
    t.userPin.assign(reinterpret_cast<const char*>(pin), length);
    t.userPinSet = true;
    return CKR_OK;
}

CK_RV setPin(Token& t, CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLength,
             CK_UTF8CHAR_PTR newPin, CK_ULONG newLength) {
    const Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!readWrite(*s)) return CKR_SESSION_READ_ONLY;
    if (oldPin == nullptr || newPin == nullptr) return CKR_ARGUMENTS_BAD;
    // An SO login changes the SO PIN. With the user logged in, or nobody, it is the user PIN that
    // changes.
    std::string& pin = t.loggedIn == CKU_SO ? t.soPin : t.userPin;
    // The old PIN is checked before the length of the new one, so a wrong old PIN is what gets
    // reported when both are bad.
    if (std::string(reinterpret_cast<const char*>(oldPin), oldLength) != pin) return CKR_PIN_INCORRECT;
    if (newLength < kMinPin || newLength > kMaxPin) return CKR_PIN_LEN_RANGE;
    pin.assign(reinterpret_cast<const char*>(newPin), newLength);
    return CKR_OK;
}

CK_RV openSession(Token& t, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR, CK_NOTIFY,
                  CK_SESSION_HANDLE_PTR session) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    if (!tokenPresent()) return CKR_TOKEN_NOT_PRESENT;
    if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (session == nullptr) return CKR_ARGUMENTS_BAD;
    // The counterpart of the check in login: an SO login and a read-only session never exist
    // together, whichever comes first.
    if (t.loggedIn == CKU_SO && (flags & CKF_RW_SESSION) == 0) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    const CK_SESSION_HANDLE handle = t.nextSession++;
    t.sessions[handle] = Session{flags, std::nullopt, 0, Active{}};
    *session = handle;
    return CKR_OK;
}

// Closing the last session also logs out, through closeSession.
CK_RV closeOne(Token& t, CK_SESSION_HANDLE session) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    closeSession(t, session);
    return CKR_OK;
}

CK_RV closeAll(Token& t, CK_SLOT_ID slot) {
    if (const CK_RV rv = checkSlot(slot); rv != CKR_OK) return rv;
    while (!t.sessions.empty()) closeSession(t, t.sessions.begin()->first);
    return CKR_OK;
}

CK_RV getSessionInfo(Token& t, CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) {
    const Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (info == nullptr) return CKR_ARGUMENTS_BAD;
    const bool rw = readWrite(*s);
    CK_STATE state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    if (t.loggedIn == CKU_USER) state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    // There is no read-only variant for the SO, because login and openSession keep read-only
    // sessions and an SO login apart.
    if (t.loggedIn == CKU_SO) state = CKS_RW_SO_FUNCTIONS;
    *info = CK_SESSION_INFO{SCRIPTED_TOKENLESS_SLOT, state, s->flags, 0};
    return CKR_OK;
}

// A context-specific login proves the PIN of whoever is logged in once more and leaves the login
// as it is. The other two kinds need the token to be logged out. A failed login changes nothing,
// and wrong PINs are not counted.
CK_RV login(Token& t, CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (user != CKU_SO && user != CKU_USER && user != CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    if (user == CKU_CONTEXT_SPECIFIC && !t.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    if (user != CKU_CONTEXT_SPECIFIC && t.loggedIn) {
        return *t.loggedIn == user ? CKR_USER_ALREADY_LOGGED_IN : CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    }
    // The dereference is sound because a context-specific login without a current user was turned
    // away above.
    const CK_USER_TYPE who = user == CKU_CONTEXT_SPECIFIC ? *t.loggedIn : user;
    // One read-only session anywhere on the token is enough to refuse the SO, not just the session
    // of this call.
    if (who == CKU_SO && std::any_of(t.sessions.begin(), t.sessions.end(),
                                     [](const auto& s) { return !readWrite(s.second); })) {
        return CKR_SESSION_READ_ONLY_EXISTS;
    }
    if (who == CKU_USER && !t.userPinSet) return CKR_USER_PIN_NOT_INITIALIZED;
    if (pin == nullptr) {
        // A PIN pad asks the holder itself.
        const auto flags = describedTokenFlags();
        // A null PIN is accepted only if the described token flags announce a protected
        // authentication path. The login then succeeds without any comparison.
        if (!flags || (*flags & CKF_PROTECTED_AUTHENTICATION_PATH) == 0) return CKR_ARGUMENTS_BAD;
    } else if (std::string(reinterpret_cast<const char*>(pin), length) !=
               (who == CKU_SO ? t.soPin : t.userPin)) {
        return CKR_PIN_INCORRECT;
    }
    t.loggedIn = who;
    return CKR_OK;
}

// Ends the login for all sessions at once. Private objects stay stored but become invisible until
// the user logs in again.
CK_RV logout(Token& t, CK_SESSION_HANDLE session) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!t.loggedIn) return CKR_USER_NOT_LOGGED_IN;
    t.loggedIn.reset();
    return CKR_OK;
}

CK_RV createObject(Token& t, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    auto given = templateOf(attributes, count);
    if (!given || object == nullptr) return CKR_ARGUMENTS_BAD;
    // The class is the only attribute insisted on. Its value is not checked, so an unknown class
    // is stored as an object that is no key.
    if (given->count(CKA_CLASS) == 0) return CKR_TEMPLATE_INCOMPLETE;
    return store(t, session, std::move(*given), object);
}

CK_RV copyObject(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                 CK_ULONG count, CK_OBJECT_HANDLE_PTR copy) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const Object* source = findVisible(t, object);
    if (source == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    auto given = templateOf(attributes, count);
    if (!given || copy == nullptr) return CKR_ARGUMENTS_BAD;
    // The copy starts with all attributes of the source, CKA_TOKEN included. Copying a token
    // object in a read-only session therefore gives CKR_SESSION_READ_ONLY, unless the template
    // sets CKA_TOKEN to false.
    Attributes a = source->attributes;
    for (auto& [type, value] : *given) a[type] = std::move(value);
    return store(t, session, std::move(a), copy);
}

CK_RV destroyObject(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object) {
    const Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const Object* o = findVisible(t, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    // Session objects may be destroyed from any session; only token objects need a read-write one.
    if (o->owner == 0 && !readWrite(*s)) return CKR_SESSION_READ_ONLY;
    t.objects.erase(object);
    return CKR_OK;
}

CK_RV getObjectSize(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ULONG_PTR size) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const Object* o = findVisible(t, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (size == nullptr) return CKR_ARGUMENTS_BAD;
    *size = 0;
    // Counts the values alone. A data object made from just CKA_CLASS has 8 + 1 + 1 = 10 bytes
    // where CK_ULONG is 8 bytes wide, as store added the two flags.
    for (const auto& [type, value] : o->attributes) *size += value.size();
    return CKR_OK;
}

// A key is secret if it is marked sensitive or marked not extractable. Without either attribute it
// counts as readable.
bool hidden(const Attributes& a, CK_ATTRIBUTE_TYPE type) {
    const bool secret = flagOf(a, CKA_SENSITIVE, false) || !flagOf(a, CKA_EXTRACTABLE, true);
    return isKey(a) && secret &&
           std::find(std::begin(kSecretParts), std::end(kSecretParts), type) != std::end(kSecretParts);
}

// Works through the whole template even after a failure, as the standard asks, so each entry gets
// its own answer in ulValueLen.
CK_RV getAttributeValue(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    const Object* o = findVisible(t, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    if (count != 0 && attributes == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV result = CKR_OK;
    const auto fail = [&result](CK_ATTRIBUTE& a, CK_RV rv) {
        a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        // Keeps the first failure. Example: if the first entry is unknown, the second sensitive
        // and the third readable, the call returns CKR_ATTRIBUTE_TYPE_INVALID, the first two
        // lengths are unavailable and the third value is filled in.
        if (result == CKR_OK) result = rv;
    };
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& a = attributes[i];
        const auto value = o->attributes.find(a.type);
        // Absence is tested before secrecy, so a secret part that the key does not hold is
        // reported as an invalid type, not as sensitive.
        if (value == o->attributes.end()) {
            fail(a, CKR_ATTRIBUTE_TYPE_INVALID);
        } else if (hidden(o->attributes, a.type)) {
            fail(a, CKR_ATTRIBUTE_SENSITIVE);
        } else if (a.pValue == nullptr) {
            a.ulValueLen = value->second.size();
        } else if (a.ulValueLen < value->second.size()) {
            fail(a, CKR_BUFFER_TOO_SMALL);
        } else {
            std::copy(value->second.begin(), value->second.end(), static_cast<unsigned char*>(a.pValue));
            a.ulValueLen = value->second.size();
        }
    }
    return result;
}

CK_RV setAttributeValue(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    const Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    Object* o = findVisible(t, object);
    if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
    auto given = templateOf(attributes, count);
    if (!given) return CKR_ARGUMENTS_BAD;
    if (o->owner == 0 && !readWrite(*s)) return CKR_SESSION_READ_ONLY;
    // An object that does not mention CKA_MODIFIABLE may be changed.
    if (!flagOf(o->attributes, CKA_MODIFIABLE, true)) return CKR_ACTION_PROHIBITED;
    if (given->count(CKA_CLASS) != 0) return CKR_ATTRIBUTE_READ_ONLY;
    // Reached only after all checks, so a refused call has changed nothing, not even the
    // attributes that would have been allowed.
    for (auto& [type, value] : *given) o->attributes[type] = std::move(value);
    return CKR_OK;
}

// Matches everything at once and keeps only the handles. Objects created later do not turn up in
// the running search, while the handle of one destroyed meanwhile is still given out and then
// proves invalid on use.
CK_RV findObjectsInit(Token& t, CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count) {
    Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (s->search) return CKR_OPERATION_ACTIVE;
    const auto wanted = templateOf(attributes, count);
    if (!wanted) return CKR_ARGUMENTS_BAD;
    std::vector<CK_OBJECT_HANDLE> found;
    for (const auto& entry : t.objects) {
        const Object& o = entry.second;
        if (!visible(t, o)) continue;
        // An object must have each wanted attribute with the same bytes. An empty template wants
        // nothing and so matches every visible object. The map yields the handles in rising order.
        const bool all = std::all_of(wanted->begin(), wanted->end(), [&o](const auto& w) {
            const auto have = o.attributes.find(w.first);
            return have != o.attributes.end() && have->second == w.second;
        });
        if (all) found.push_back(entry.first);
    }
    s->search = std::move(found);
    s->searchPosition = 0;
    return CKR_OK;
}

CK_RV findObjects(Token& t, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR handles, CK_ULONG maxCount,
                  CK_ULONG_PTR count) {
    Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!s->search) return CKR_OPERATION_NOT_INITIALIZED;
    if (handles == nullptr || count == nullptr) return CKR_ARGUMENTS_BAD;
    const std::vector<CK_OBJECT_HANDLE>& found = *s->search;
    // Gives out the next batch. With 5 matches and maxCount 2, successive calls return 2, 2, 1 and
    // then 0; the count of 0 with CKR_OK tells the caller that the search is done.
    const std::size_t n = std::min<std::size_t>(maxCount, found.size() - s->searchPosition);
    std::copy_n(found.begin() + static_cast<std::ptrdiff_t>(s->searchPosition), n, handles);
    s->searchPosition += n;
    *count = n;
    return CKR_OK;
}

CK_RV findObjectsFinal(Token& t, CK_SESSION_HANDLE session) {
    Session* s = findSession(t, session);
    if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (!s->search) return CKR_OPERATION_NOT_INITIALIZED;
    // The position may stay as it is, since the next findObjectsInit sets it back to 0.
    s->search.reset();
    return CKR_OK;
}

CK_RV signInit(Token& t, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return operationInit(t, session, mechanism, key, Operation::Sign, CKA_SIGN);
}

// The single-part form: data and signature in one call. The same data must come with both the size
// query and the real call, as each call replaces what was there.
CK_RV sign(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
           CK_ULONG_PTR signatureLength) {
    CK_RV rv = CKR_OK;
    Active* op = fed(t, session, Operation::Sign, data, length, Feed::Replace, rv);
    return op != nullptr ? signOut(*op, signature, signatureLength) : rv;
}

CK_RV signUpdate(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    CK_RV rv = CKR_OK;
    // The returned pointer is not needed; rv already tells whether the part was taken.
    fed(t, session, Operation::Sign, part, length, Feed::Append, rv);
    return rv;
}

CK_RV signFinal(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG_PTR signatureLength) {
    CK_RV rv = CKR_OK;
    // Goes through operationOf and not fed, because the data gathered by the updates must stay as
    // it is. With no update before it, the signature covers empty data.
    Active* op = operationOf(t, session, Operation::Sign, rv);
    return op != nullptr ? signOut(*op, signature, signatureLength) : rv;
}

CK_RV verifyInit(Token& t, CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    return operationInit(t, session, mechanism, key, Operation::Verify, CKA_VERIFY);
}

// Uses the same pattern as sign, so it succeeds if key identity, mechanism, data and signature
// length agree with those at signing.
CK_RV verify(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_BYTE_PTR signature,
             CK_ULONG signatureLength) {
    CK_RV rv = CKR_OK;
    Active* op = fed(t, session, Operation::Verify, data, length, Feed::Replace, rv);
    return op != nullptr ? verifyOut(*op, signature, signatureLength) : rv;
}

CK_RV verifyUpdate(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR part, CK_ULONG length) {
    CK_RV rv = CKR_OK;
    fed(t, session, Operation::Verify, part, length, Feed::Append, rv);
    return rv;
}

CK_RV verifyFinal(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR signature, CK_ULONG length) {
    CK_RV rv = CKR_OK;
    Active* op = operationOf(t, session, Operation::Verify, rv);
    return op != nullptr ? verifyOut(*op, signature, length) : rv;
}

// Checks the arguments and takes the seed without using it; the generator goes on from its own
// state.
CK_RV seedRandom(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR seed, CK_ULONG length) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (seed == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
    return CKR_OK;
}

CK_RV generateRandom(Token& t, CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG length) {
    if (findSession(t, session) == nullptr) return CKR_SESSION_HANDLE_INVALID;
    if (out == nullptr && length != 0) return CKR_ARGUMENTS_BAD;
    // Draws a 64-bit number for each byte and keeps its lowest 8 bits.
    for (CK_ULONG i = 0; i < length; ++i) out[i] = static_cast<unsigned char>(t.random());
    return CKR_OK;
}

// Serves both C_GetFunctionStatus and C_CancelFunction, which the standard keeps only as legacy
// calls with this fixed answer.
CK_RV notParallel(Token& t, CK_SESSION_HANDLE session) {
    return findSession(t, session) != nullptr ? CKR_FUNCTION_NOT_PARALLEL : CKR_SESSION_HANDLE_INVALID;
}

// C_Initialize and C_Finalize take the lock themselves; every other function runs through here.
template <typename Entry>
struct Guarded;
// Takes the argument types from the function-pointer type of the PKCS #11 header and makes a plain
// function of that signature around a body. A body must take Token& first and then exactly those
// arguments, otherwise the list below does not compile.
template <typename... A>
struct Guarded<CK_RV (*)(A...)> {
    template <CK_RV (*Body)(Token&, A...)>
    static CK_RV call(A... args) {
        // The order matters: the token's lock first, then the check for initialisation, then the
        // caller's mutex, which exists only while the module is initialised. Release runs the
        // other way round when the call returns.
        std::lock_guard lock(g_mutex);
        Token& t = token();
        if (!t.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
        const CallbackLock callbackLock(t);
        return Body(t, args...);
    }
};

CK_RV initialize(CK_VOID_PTR initArgs) {
    std::lock_guard lock(g_mutex);
    Token& t = token();
    if (t.initialized) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Cleared before the arguments are looked at, so that a refused call leaves no callbacks from
    // earlier behind.
    t.callbacks = CK_C_INITIALIZE_ARGS{};
    t.callbackMutex = nullptr;
    if (initArgs != nullptr) {
        const auto& args = *static_cast<const CK_C_INITIALIZE_ARGS*>(initArgs);
        if (args.pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        const int given = (args.CreateMutex != nullptr) + (args.DestroyMutex != nullptr) +
                          (args.LockMutex != nullptr) + (args.UnlockMutex != nullptr);
        // The callbacks come all together or not at all. Two of the four, for example, give
        // CKR_ARGUMENTS_BAD.
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
        if (given == 4) {
            void* mutex = nullptr;
            // The caller's own error code is passed on, and the module stays uninitialised.
            if (const CK_RV rv = args.CreateMutex(&mutex); rv != CKR_OK) return rv;
            // Copied, so the caller's structure need not outlive the call.
            t.callbacks = args;
            t.callbackMutex = mutex;
        }
    }
    t.initialized = true;
    return CKR_OK;
}

// Ends sessions, session objects and login, but keeps token objects, PINs, label and the handle
// counters for the next initialize. It takes no CallbackLock, because it destroys the mutex that
// such a lock would still have to release.
CK_RV finalize(CK_VOID_PTR reserved) {
    if (reserved != nullptr) return CKR_ARGUMENTS_BAD;
    std::lock_guard lock(g_mutex);
    Token& t = token();
    if (!t.initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    while (!t.sessions.empty()) closeSession(t, t.sessions.begin()->first);
    if (t.callbackMutex != nullptr) t.callbacks.DestroyMutex(t.callbackMutex);
    t.callbackMutex = nullptr;
    t.initialized = false;
    return CKR_OK;
}

CK_FUNCTION_LIST makeList() {
    // The braces set all entries to null, and those not assigned below stay so.
    CK_FUNCTION_LIST l{};
    l.version = kCryptokiVersion;
    // These two are entered directly: initialize must run while the module is not yet initialised,
    // and finalize destroys the callback mutex that Guarded would hold.
    l.C_Initialize = initialize;
    l.C_Finalize = finalize;
    l.C_GetInfo = Guarded<CK_C_GetInfo>::call<getInfo>;
    l.C_GetSlotList = Guarded<CK_C_GetSlotList>::call<getSlotList>;
    l.C_GetSlotInfo = Guarded<CK_C_GetSlotInfo>::call<getSlotInfo>;
    l.C_GetTokenInfo = Guarded<CK_C_GetTokenInfo>::call<getTokenInfo>;
    l.C_GetMechanismList = Guarded<CK_C_GetMechanismList>::call<getMechanismList>;
    l.C_GetMechanismInfo = Guarded<CK_C_GetMechanismInfo>::call<getMechanismInfo>;
    l.C_InitToken = Guarded<CK_C_InitToken>::call<initToken>;
    l.C_InitPIN = Guarded<CK_C_InitPIN>::call<initPin>;
    l.C_SetPIN = Guarded<CK_C_SetPIN>::call<setPin>;
    l.C_OpenSession = Guarded<CK_C_OpenSession>::call<openSession>;
    l.C_CloseSession = Guarded<CK_C_CloseSession>::call<closeOne>;
    l.C_CloseAllSessions = Guarded<CK_C_CloseAllSessions>::call<closeAll>;
    l.C_GetSessionInfo = Guarded<CK_C_GetSessionInfo>::call<getSessionInfo>;
    l.C_Login = Guarded<CK_C_Login>::call<login>;
    l.C_Logout = Guarded<CK_C_Logout>::call<logout>;
    l.C_CreateObject = Guarded<CK_C_CreateObject>::call<createObject>;
    l.C_CopyObject = Guarded<CK_C_CopyObject>::call<copyObject>;
    l.C_DestroyObject = Guarded<CK_C_DestroyObject>::call<destroyObject>;
    l.C_GetObjectSize = Guarded<CK_C_GetObjectSize>::call<getObjectSize>;
    l.C_GetAttributeValue = Guarded<CK_C_GetAttributeValue>::call<getAttributeValue>;
    l.C_SetAttributeValue = Guarded<CK_C_SetAttributeValue>::call<setAttributeValue>;
    l.C_FindObjectsInit = Guarded<CK_C_FindObjectsInit>::call<findObjectsInit>;
    l.C_FindObjects = Guarded<CK_C_FindObjects>::call<findObjects>;
    l.C_FindObjectsFinal = Guarded<CK_C_FindObjectsFinal>::call<findObjectsFinal>;
    l.C_SignInit = Guarded<CK_C_SignInit>::call<signInit>;
    l.C_Sign = Guarded<CK_C_Sign>::call<sign>;
    l.C_SignUpdate = Guarded<CK_C_SignUpdate>::call<signUpdate>;
    l.C_SignFinal = Guarded<CK_C_SignFinal>::call<signFinal>;
    l.C_VerifyInit = Guarded<CK_C_VerifyInit>::call<verifyInit>;
    l.C_Verify = Guarded<CK_C_Verify>::call<verify>;
    l.C_VerifyUpdate = Guarded<CK_C_VerifyUpdate>::call<verifyUpdate>;
    l.C_VerifyFinal = Guarded<CK_C_VerifyFinal>::call<verifyFinal>;
    l.C_SeedRandom = Guarded<CK_C_SeedRandom>::call<seedRandom>;
    l.C_GenerateRandom = Guarded<CK_C_GenerateRandom>::call<generateRandom>;
    l.C_GetFunctionStatus = Guarded<CK_C_GetFunctionStatus>::call<notParallel>;
    l.C_CancelFunction = Guarded<CK_C_CancelFunction>::call<notParallel>;
    return l;
}

}  // namespace

const CK_FUNCTION_LIST& tokenlessList() {
    // Built once, on first use, and its address stays the same for the rest of the process, so
    // callers may keep the pointer.
    static const CK_FUNCTION_LIST list = makeList();
    return list;
}

void resetTokenless() {
    std::lock_guard lock(g_mutex);
    // Puts a fresh token in the place of the old one: default PINs and label, no sessions or
    // objects, counters back at 1, and not initialised. References from token() stay valid, as the
    // object is assigned to and not replaced.
    token() = Token();
}

// A null pointer leaves that PIN as it is. Whether the user PIN counts as set is not touched, so
// after initToken a user login still needs initPin.
void setTokenlessPins(const char* soPin, const char* userPin) {
    std::lock_guard lock(g_mutex);
    if (soPin != nullptr) token().soPin = soPin;
    if (userPin != nullptr) token().userPin = userPin;
}

}  // namespace scriptedp11
