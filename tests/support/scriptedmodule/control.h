// The module's shared state: what the test has set (rules, replacements, the token description), the
// log of calls, and the sessions opened through the module. One instance per process, guarded by
// its mutex; the counters that every call touches are atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scripted.h"

namespace scriptedp11 {

inline constexpr std::size_t kFunctionCount = SCRIPTED_FUNCTION_COUNT;

struct Bytes {
    std::vector<unsigned char> data;
    bool given = false;
};

struct Attribute {
    CK_ATTRIBUTE_TYPE type = 0;
    std::vector<unsigned char> value;
    CK_ULONG valueLen = 0;
    bool hasBuffer = false;
};

// One call, owned by the log. The views are what ScriptedCall points at.
struct Record {
    unsigned long sequence = 0;
    ScriptedFunction function = SCRIPTED_ANY_FUNCTION;
    CK_RV rv = CKR_OK;
    bool injected = false;
    bool overlapped = false;
    int pid = 0;
    std::uint64_t thread = 0;
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE object = 0;
    CK_OBJECT_HANDLE object2 = 0;
    CK_ULONG number = 0;
    bool hasMechanism = false;
    CK_MECHANISM_TYPE mechanism = 0;
    Bytes mechanismParameter;
    std::vector<Attribute> attributes;
    std::vector<Attribute> attributes2;
    Bytes input;
    Bytes input2;
    bool outputGiven = false;
    CK_ULONG outputLength = 0;
    CK_ULONG reportedLength = 0;
    CK_ULONG handleOut = 0;
    CK_ULONG handleOut2 = 0;
    bool hasInitArgs = false;
    bool initCallbacks = false;

    std::vector<ScriptedAttribute> view;
    std::vector<ScriptedAttribute> view2;

    // Builds the views; called once the record is complete.
    void seal();
    ScriptedCall toCall() const;
};

struct Rule {
    ScriptedFunction function;
    unsigned long first;
    unsigned long times;  // 0: without end
    bool lie;             // false: fail with value as CK_RV; true: report value as the length
    CK_ULONG value;
    unsigned long seen = 0;
};

// The token as the test describes it; each field left empty keeps the token's own answer.
struct Description {
    std::optional<CK_VERSION> cryptokiVersion;
    std::optional<std::string> libraryManufacturer;
    std::optional<std::string> libraryDescription;
    std::optional<CK_FLAGS> slotFlags;
    std::optional<CK_FLAGS> tokenFlags;
    std::optional<std::string> tokenLabel;
    std::optional<std::string> tokenManufacturer;
    std::optional<std::string> tokenModel;
    std::optional<CK_ULONG> maxSessions;
    std::optional<std::vector<CK_MECHANISM_TYPE>> mechanisms;
    std::map<CK_MECHANISM_TYPE, CK_MECHANISM_INFO> mechanismInfo;
};

// What one call takes from the state when it comes in.
struct CallPlan {
    unsigned long sequence = 0;
    bool recording = true;
    std::optional<CK_RV> failure;
    std::optional<CK_ULONG> lie;
    std::map<CK_ATTRIBUTE_TYPE, CK_ULONG> attributeLies;
    unsigned long delayMicroseconds = 0;
    ScriptedAnyFunction replacement = nullptr;
    // The list that the call goes to without a replacement: the target's or the tokenless one.
    const CK_FUNCTION_LIST* underlying = nullptr;
};

class Control {
public:
    Control();
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    CallPlan planCall(ScriptedFunction function);
    void commit(Record record);

    std::mutex mutex;
    const CK_FUNCTION_LIST* target = nullptr;
    std::array<ScriptedAnyFunction, kFunctionCount> replacements{};
    std::vector<Rule> rules;
    std::map<CK_ATTRIBUTE_TYPE, CK_ULONG> attributeLies;
    std::array<unsigned long, kFunctionCount + 1> delays{};  // the last: every function
    Description description;
    ScriptedLocking locking = SCRIPTED_LOCKING_ANY;
    bool initialized = false;
    // Sessions that this module opened and has not seen closed, and opens under way, per slot.
    std::map<CK_SESSION_HANDLE, CK_SLOT_ID> sessions;
    std::map<CK_SLOT_ID, CK_ULONG> opening;
    bool recording = true;
    unsigned long sequence = 0;
    std::deque<Record> log;

    std::atomic<unsigned long> inFlight{0};
    std::atomic<unsigned long> overlaps{0};
    std::atomic<unsigned long> mutexCalls{0};
    std::atomic<unsigned long> mutexFailures{0};

    // Sets everything but the target back; the caller holds the mutex.
    void clearSettings();
    // Loads modulePath's function list; nullopt when it cannot. Libraries stay loaded for good.
    static std::optional<const CK_FUNCTION_LIST*> loadTarget(const char* modulePath);
};

Control& control();

// The function list that the module hands out, and access to single entries of any list.
CK_FUNCTION_LIST& handedOutList();
void setEntryPresent(ScriptedFunction function, bool present);
ScriptedAnyFunction entryOf(const CK_FUNCTION_LIST& list, ScriptedFunction function);

// The token kept in memory. Its mutex is taken before the state's wherever both are held.
const CK_FUNCTION_LIST& tokenlessList();
std::mutex& tokenlessMutex();
void resetTokenless();
void setTokenlessPins(const char* soPin, const char* userPin);

// A field of CK_INFO or CK_TOKEN_INFO: the text cut or blank-padded to the field's size.
void padField(unsigned char* field, std::size_t size, const std::string& text);

}  // namespace scriptedp11
