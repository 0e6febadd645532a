// The key store's readers against a module whose answers come from the input. The scripted module's
// in-memory token holds a certificate, a private and a public key object, sessions and login; its
// C_GetAttributeValue and searches are replaced by answers scripted by the input. Each reader must
// give an item, null or one of the toolkit's exceptions; anything else escapes and is a crash.
//
// The input, little-endian:
//   byte 0   the reader (kReaders)
//   byte 1   bits 0-3 the match kind of the certificate readers, bit 6 the trace on, bit 7 trusted only
//   byte 2   bits 4-7 which C_GetAttributeValue call (from 1; 0 none) returns the failure that
//            bits 0-3 pick from kFailures, after answering like the others
//   byte 3   bit i: the i-th search finds the object of the class it asks for
//   then answers, each [object][attribute][mode][length: 2 bytes][value]:
//     object     0 every object, else one of kObjects, which it overrides
//     attribute  one of kAttributes; kArgument is the reader's own argument (a SubjectPublicKeyInfo,
//                or the index value of a certificate reader)
//     mode       Mode: the value, no such attribute, sensitive, or a value whose reported length is
//                its first 8 bytes (the module writes the rest, as much as the buffer holds)
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "asnrecords.h"
#include "attributetemplate.h"
#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "scripted.h"
#include "slotmanager.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvpkcs11.h"
#include "txvstore.h"
#include "txvtrace.h"

namespace {

using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

[[noreturn]] void violated(const char* property) {
    std::fprintf(stderr, "property violated: %s\n", property);
    std::abort();
}

// The objects of the token, by the number an answer gives them.
enum ObjectNumber : unsigned char { kEveryObject = 0, kCertificate = 1, kPrivateKey = 2, kPublicKey = 3 };
struct TokenObject {
    ObjectNumber number;
    CK_OBJECT_CLASS objectClass;
};
constexpr TokenObject kObjects[] = {
    {kCertificate, CKO_CERTIFICATE},
    {kPrivateKey, CKO_PRIVATE_KEY},
    {kPublicKey, CKO_PUBLIC_KEY},
};

// What the readers ask for; the number after the last stands for the reader's argument.
constexpr CK_ATTRIBUTE_TYPE kAttributes[] = {
    CKA_CLASS, CKA_KEY_TYPE,  CKA_LABEL,           CKA_ID,      CKA_SUBJECT,
    CKA_VALUE, CKA_MODULUS,   CKA_PUBLIC_EXPONENT, CKA_PRIME,   CKA_SUBPRIME,
    CKA_BASE,  CKA_EC_PARAMS, CKA_EC_POINT,        CKA_TRUSTED, CKA_PRIVATE,
};
constexpr std::size_t kArgument = std::size(kAttributes);

enum class Mode : unsigned char { Value, Missing, Sensitive, LyingLength };
constexpr std::size_t kModeCount = 4;

constexpr CK_RV kFailures[] = {
    CKR_GENERAL_ERROR,          CKR_DEVICE_ERROR,
    CKR_SESSION_HANDLE_INVALID, CKR_OBJECT_HANDLE_INVALID,
    CKR_ATTRIBUTE_SENSITIVE,    CKR_ATTRIBUTE_TYPE_INVALID,
    CKR_BUFFER_TOO_SMALL,       CKR_ARGUMENTS_BAD,
    CKR_DEVICE_REMOVED,         CKR_SESSION_CLOSED,
    CKR_FUNCTION_FAILED,        CKR_USER_NOT_LOGGED_IN,
    CKR_TOKEN_NOT_PRESENT,      CKR_HOST_MEMORY,
    CKR_DEVICE_MEMORY,          CKR_CRYPTOKI_NOT_INITIALIZED,
};

struct Answer {
    unsigned char object;
    std::size_t attribute;
    Mode mode;
    std::vector<unsigned char> value;
    CK_ULONG reported;  // the length the module claims
};

// One input, parsed.
struct Script {
    unsigned char reader = 0;
    Kind kind = Kind::None;
    bool trace = false;
    bool trustedOnly = false;
    unsigned int failingCall = 0;
    CK_RV failure = CKR_OK;
    unsigned char finds = 0;
    std::vector<Answer> answers;
    TXVBuffer argument;

    // Calls seen so far by this input.
    unsigned int attributeCalls = 0;
    unsigned int searches = 0;
    CK_OBJECT_CLASS searchedClass = 0;
    bool searchOpen = false;

    const Answer* find(unsigned char object, CK_ATTRIBUTE_TYPE type) const {
        const Answer* fallback = nullptr;
        for (const Answer& a : answers) {
            if (kAttributes[a.attribute] != type) continue;
            if (a.object == object) return &a;
            if (a.object == kEveryObject && fallback == nullptr) fallback = &a;
        }
        return fallback;
    }
};

Script parse(const std::uint8_t* data, std::size_t size) {
    Script s;
    if (size < 4) return s;
    s.reader = data[0];
    s.kind = static_cast<Kind>(data[1] & 0x0F);
    s.trace = (data[1] & 0x40) != 0;
    s.trustedOnly = (data[1] & 0x80) != 0;
    s.failingCall = data[2] >> 4;
    s.failure = kFailures[data[2] & 0x0F];
    s.finds = data[3];
    std::size_t pos = 4;
    while (size - pos >= 5) {
        Answer a;
        a.object = static_cast<unsigned char>(data[pos] % (std::size(kObjects) + 1));
        a.attribute = data[pos + 1] % (kArgument + 1);
        a.mode = static_cast<Mode>(data[pos + 2] % kModeCount);
        const std::size_t length = data[pos + 3] | (static_cast<std::size_t>(data[pos + 4]) << 8);
        pos += 5;
        const std::size_t taken = length < size - pos ? length : size - pos;
        a.value.assign(data + pos, data + pos + taken);
        pos += taken;
        a.reported = a.value.size();
        if (a.mode == Mode::LyingLength && a.value.size() >= sizeof(std::uint64_t)) {
            std::uint64_t claimed = 0;
            for (std::size_t i = 0; i < sizeof claimed; ++i) claimed |= std::uint64_t{a.value[i]} << (8 * i);
            a.value.erase(a.value.begin(), a.value.begin() + sizeof claimed);
            a.reported = static_cast<CK_ULONG>(claimed);
        }
        if (a.attribute == kArgument) {
            s.argument = TXVBuffer(a.value.data(), a.value.size());
        } else {
            s.answers.push_back(std::move(a));
        }
    }
    return s;
}

// The token and the slot manager, made once; the input of the moment is `script`.
struct Harness {
    std::unique_ptr<PKCS11Manager> manager;
    std::unique_ptr<SlotManager> sm;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE handles[std::size(kObjects)] = {};
    Script script;

    unsigned char numberOf(CK_OBJECT_HANDLE handle) const {
        for (std::size_t i = 0; i < std::size(kObjects); ++i) {
            if (handles[i] == handle) return kObjects[i].number;
        }
        return kEveryObject;
    }
    CK_OBJECT_HANDLE handleOf(ObjectNumber number) const {
        for (std::size_t i = 0; i < std::size(kObjects); ++i) {
            if (kObjects[i].number == number) return handles[i];
        }
        return 0;
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

// PKCS#11's rules for one attribute of the template, with the answer's value.
CK_RV answerOne(const Answer* answer, CK_ATTRIBUTE& attribute) {
    if (answer == nullptr || answer->mode == Mode::Missing) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_TYPE_INVALID;
    }
    if (answer->mode == Mode::Sensitive) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_ATTRIBUTE_SENSITIVE;
    }
    const std::vector<unsigned char>& value = answer->value;
    if (attribute.pValue == nullptr) {
        attribute.ulValueLen = answer->reported;
        return CKR_OK;
    }
    // A lying module claims a length it did not write; it never writes past the buffer.
    const CK_ULONG room = attribute.ulValueLen;
    if (room < value.size() && answer->mode != Mode::LyingLength) {
        attribute.ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return CKR_BUFFER_TOO_SMALL;
    }
    const std::size_t written = value.size() < room ? value.size() : static_cast<std::size_t>(room);
    if (written != 0) std::memcpy(attribute.pValue, value.data(), written);
    attribute.ulValueLen = answer->reported;
    return CKR_OK;
}

CK_RV getAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    Harness& h = harness();
    Script& s = h.script;
    ++s.attributeCalls;
    if (count != 0 && attributes == nullptr) return CKR_ARGUMENTS_BAD;
    const unsigned char number = h.numberOf(object);
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_RV one = answerOne(s.find(number, attributes[i].type), attributes[i]);
        if (rv == CKR_OK) rv = one;
    }
    return s.attributeCalls == s.failingCall ? s.failure : rv;
}

CK_RV findObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR search, CK_ULONG count) {
    Script& s = harness().script;
    if (s.searchOpen) return CKR_OPERATION_ACTIVE;
    s.searchOpen = true;
    s.searchedClass = static_cast<CK_OBJECT_CLASS>(-1);
    for (CK_ULONG i = 0; i < count; ++i) {
        if (search[i].type == CKA_CLASS && search[i].ulValueLen == sizeof(CK_OBJECT_CLASS)) {
            std::memcpy(&s.searchedClass, search[i].pValue, sizeof(CK_OBJECT_CLASS));
        }
    }
    const bool found = s.searches < 8 && (s.finds & (1u << s.searches)) != 0;
    ++s.searches;
    if (!found) s.searchedClass = static_cast<CK_OBJECT_CLASS>(-1);
    return CKR_OK;
}

CK_RV findObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR out, CK_ULONG max, CK_ULONG_PTR count) {
    Harness& h = harness();
    Script& s = h.script;
    if (!s.searchOpen) return CKR_OPERATION_NOT_INITIALIZED;
    *count = 0;
    for (std::size_t i = 0; i < std::size(kObjects); ++i) {
        if (kObjects[i].objectClass == s.searchedClass && max > 0) {
            out[0] = h.handles[i];
            *count = 1;
        }
    }
    s.searchedClass = static_cast<CK_OBJECT_CLASS>(-1);  // one answer per search
    return CKR_OK;
}

CK_RV findObjectsFinal(CK_SESSION_HANDLE) {
    Script& s = harness().script;
    if (!s.searchOpen) return CKR_OPERATION_NOT_INITIALIZED;
    s.searchOpen = false;
    return CKR_OK;
}

// Every session is the one the harness opened: one that an answer said was gone, and the session of
// a slot manager's clone, are opened again as that one and closing them leaves it open. So no input
// changes the token for the next, and the token does not collect sessions over millions of inputs.
CK_RV openSession(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR session) {
    *session = harness().session;
    return CKR_OK;
}

CK_RV closeSession(CK_SESSION_HANDLE session) {
    return session == harness().session ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}

CK_OBJECT_HANDLE create(Harness& h, CK_OBJECT_CLASS objectClass) {
    AttributeTemplate t;
    t.setULong(CKA_CLASS, objectClass);
    t.setBool(CKA_TOKEN, 1);
    t.setULong(CKA_KEY_TYPE, CKK_RSA);
    if (objectClass == CKO_PRIVATE_KEY) {
        t.setBool(CKA_PRIVATE, 1);
        t.setBool(CKA_SIGN, 1);
    }
    CK_OBJECT_HANDLE handle = 0;
    h.sm->getClient()->createObject(h.sm->session().get(), t, &handle);
    return handle;
}

void setUp() {
    Harness& h = harness();
    scripted_reset();
    scripted_set_recording(0);
    h.manager = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(scripted_module_path())));
    std::unique_ptr<TXVSlotManager> slot(h.manager->getSlotManager(SCRIPTED_TOKENLESS_SLOT, 1, false, false));
    h.sm.reset(dynamic_cast<SlotManager*>(slot.get()));
    if (!h.sm) violated("the manager gives a SlotManager");
    static_cast<void>(slot.release());
    const char* pin = SCRIPTED_TOKENLESS_USER_PIN;
    h.sm->login(TXVPasswordEncryptor(pin, std::strlen(pin)));
    for (std::size_t i = 0; i < std::size(kObjects); ++i) h.handles[i] = create(h, kObjects[i].objectClass);
    h.session = *h.sm->session().get();
    scripted::replace(SCRIPTED_C_OpenSession, &openSession);
    scripted::replace(SCRIPTED_C_CloseSession, &closeSession);
    scripted::replace(SCRIPTED_C_GetAttributeValue, &getAttributeValue);
    scripted::replace(SCRIPTED_C_FindObjectsInit, &findObjectsInit);
    scripted::replace(SCRIPTED_C_FindObjects, &findObjects);
    scripted::replace(SCRIPTED_C_FindObjectsFinal, &findObjectsFinal);
}

// The index value of a certificate reader, of the type its match kind compares with.
template <class T>
std::unique_ptr<TXVASNObject> valueOf(const TXVBuffer& argument) {
    auto value = std::make_unique<T>();
    try {
        TXVASNUtility::setDEREncoding(*value, argument);
    } catch (const TXVASNException&) {
        value = std::make_unique<T>();  // a caller's value that does not decode stays empty
    }
    return value;
}

std::unique_ptr<TXVASNObject> indexValue(Kind kind, const TXVBuffer& argument) {
    switch (kind) {
        case Kind::Signature:
            return valueOf<TXVASNBitString>(argument);
        case Kind::IssuerAndSerialNumber:
            return valueOf<TXVASNIssuerAndSerialNumber>(argument);
        case Kind::UnsignedCertificate:
            return valueOf<TXVASNTBSCertificate>(argument);
        case Kind::Subject:
            return valueOf<TXVASNx500Name>(argument);
        case Kind::SubjectPublicKeyInfo:
            return valueOf<TXVASNSubjectPublicKeyInfo>(argument);
        default:
            return valueOf<TXVASNUTF8String>(argument);
    }
}

struct Call {
    SlotManager* sm;
    const Harness& h;
    const Script& s;
    CK_OBJECT_HANDLE certificate() const { return h.handleOf(kCertificate); }
    CK_OBJECT_HANDLE privateKey() const { return h.handleOf(kPrivateKey); }
    CK_OBJECT_HANDLE publicKey() const { return h.handleOf(kPublicKey); }
};

template <class Item>
void drop(Item* item) {
    std::unique_ptr<Item> owned(item);
}

void keyItem(const Call& c) {
    if (std::unique_ptr<TXVKeyItem>(SMU::makeKeyItem(c.sm, c.privateKey())) == nullptr) {
        violated("makeKeyItem answers an item");
    }
}

void keyItemWithSpki(const Call& c) {
    if (std::unique_ptr<TXVKeyItem>(SMU::makeKeyItem(c.sm, c.privateKey(), c.s.argument)) == nullptr) {
        violated("makeKeyItem answers an item");
    }
}

// What the reader builds must be a SubjectPublicKeyInfo.
void subjectPublicKeyInfo(const Call& c) {
    const TXVBuffer der = SMU::makeSubjectPublicKeyInfoDer(c.sm, c.publicKey());
    TXVASNSubjectPublicKeyInfo spki;
    try {
        TXVASNUtility::setDEREncoding(spki, der);
    } catch (const TXVASNException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        violated("makeSubjectPublicKeyInfoDer answers a SubjectPublicKeyInfo");
    }
}

void certItem(const Call& c) {
    const std::unique_ptr<TXVASNObject> value = indexValue(c.s.kind, c.s.argument);
    drop(SMU::makeCertItem(c.sm, c.certificate(), c.s.kind, *value, c.s.trustedOnly));
}

void keyCertItem(const Call& c) {
    const std::unique_ptr<TXVASNObject> value = indexValue(c.s.kind, c.s.argument);
    drop(SMU::makeKeyCertItem(c.sm, c.certificate(), c.s.kind, *value));
}

void keyPair(const Call& c) { static_cast<void>(SMU::makeKeyPair(c.sm, c.publicKey(), c.privateKey())); }

void keyCertReqItem(const Call& c) { drop(SMU::makeKeyCertReqItem(c.sm, c.privateKey())); }

// findItem tests objects by the attributes the module gives, the argument being the caller's value.
void findByKind(const Call& c) {
    for (const TokenObject& object : kObjects) {
        CK_OBJECT_HANDLE handle = 0;
        SMU::findItem(c.sm, object.objectClass, c.s.kind, c.s.argument, &handle);
    }
}

constexpr void (*kReaders[])(const Call&) = {
    &keyItem,     &keyItemWithSpki, &subjectPublicKeyInfo, &certItem,
    &keyCertItem, &keyPair,         &keyCertReqItem,       &findByKind,
};

void discard(void*, const TXVTrace::Record&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Harness& h = harness();
    h.script = parse(data, size);
    const Script& s = h.script;
    TXVTrace& trace = *TXVTrace::s_defaultTracePtr;
    if (s.trace) {
        trace.setSink(&discard, nullptr);
        trace.enable();
    }
    try {
        kReaders[s.reader % std::size(kReaders)](Call{h.sm.get(), h, s});
    } catch (const TXVException&) {
        // A refusal of the toolkit's own kind is a fine answer to a module's nonsense.
    }
    trace.disable();
    if (s.searchOpen) violated("every search is closed");
    return 0;
}
