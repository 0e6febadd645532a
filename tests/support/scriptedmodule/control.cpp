#include "control.h"

#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace scriptedp11 {

namespace {

ScriptedBytes viewOf(const Bytes& bytes) {
    return ScriptedBytes{bytes.given && !bytes.data.empty() ? bytes.data.data() : nullptr,
                         static_cast<CK_ULONG>(bytes.data.size()), bytes.given ? 1 : 0};
}

std::vector<ScriptedAttribute> viewOf(const std::vector<Attribute>& attributes) {
    std::vector<ScriptedAttribute> view;
    view.reserve(attributes.size());
    for (const Attribute& a : attributes) {
        view.push_back({a.type, a.value.empty() ? nullptr : a.value.data(), a.valueLen, a.hasBuffer ? 1 : 0});
    }
    return view;
}

bool matches(ScriptedFunction ruleFunction, ScriptedFunction function) {
    return ruleFunction == SCRIPTED_ANY_FUNCTION || ruleFunction == function;
}

}  // namespace

void Record::seal() {
    view = viewOf(attributes);
    view2 = viewOf(attributes2);
}

ScriptedCall Record::toCall() const {
    ScriptedCall call{};
    call.sequence = sequence;
    call.function = function;
    call.rv = rv;
    call.injected = injected ? 1 : 0;
    call.overlapped = overlapped ? 1 : 0;
    call.pid = pid;
    call.thread = thread;
    call.slot = slot;
    call.session = session;
    call.object = object;
    call.object2 = object2;
    call.number = number;
    call.hasMechanism = hasMechanism ? 1 : 0;
    call.mechanism = mechanism;
    call.mechanismParameter = viewOf(mechanismParameter);
    call.attributes = view.empty() ? nullptr : view.data();
    call.attributeCount = view.size();
    call.attributes2 = view2.empty() ? nullptr : view2.data();
    call.attributeCount2 = view2.size();
    call.input = viewOf(input);
    call.input2 = viewOf(input2);
    call.outputGiven = outputGiven ? 1 : 0;
    call.outputLength = outputLength;
    call.reportedLength = reportedLength;
    call.handleOut = handleOut;
    call.handleOut2 = handleOut2;
    call.hasInitArgs = hasInitArgs ? 1 : 0;
    call.initCallbacks = initCallbacks ? 1 : 0;
    return call;
}

Control::Control() {
    const char* chosen = ::getenv(SCRIPTED_TARGET_ENV);
    if (chosen != nullptr && *chosen != '\0') {
        if (auto list = loadTarget(chosen)) target = *list;
    }
}

CallPlan Control::planCall(ScriptedFunction function) {
    CallPlan plan;
    std::lock_guard lock(mutex);
    plan.sequence = ++sequence;
    plan.recording = recording;
    for (Rule& rule : rules) {
        if (!matches(rule.function, function)) continue;
        const unsigned long n = ++rule.seen;
        if (n < rule.first || (rule.times != 0 && n - rule.first >= rule.times)) continue;
        if (rule.lie) {
            plan.lie = rule.value;
        } else if (!plan.failure) {
            plan.failure = rule.value;
        }
    }
    if (function == SCRIPTED_C_GetAttributeValue) plan.attributeLies = attributeLies;
    plan.delayMicroseconds = std::max(delays[function], delays[kFunctionCount]);
    plan.replacement = replacements[function];
    plan.underlying = target != nullptr ? target : &tokenlessList();
    return plan;
}

void Control::commit(Record record) {
    record.seal();
    std::lock_guard lock(mutex);
    if (recording) log.push_back(std::move(record));
}

void Control::clearSettings() {
    replacements.fill(nullptr);
    rules.clear();
    attributeLies.clear();
    delays.fill(0);
    description = Description{};
    locking = SCRIPTED_LOCKING_ANY;
    initialized = false;
    sessions.clear();
    opening.clear();
    recording = true;
    sequence = 0;
    log.clear();
    overlaps = 0;
    mutexCalls = 0;
    mutexFailures = 0;
}

std::optional<const CK_FUNCTION_LIST*> Control::loadTarget(const char* modulePath) {
    void* library = ::dlopen(modulePath, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (getList == nullptr || getList(&list) != CKR_OK || list == nullptr) {
        ::dlclose(library);
        return std::nullopt;
    }
    return list;
}

namespace {

// A forked child gets the mutexes in a known state, and none of the parent's calls in flight.
void lockForFork() {
    tokenlessMutex().lock();
    control().mutex.lock();
}
void unlockAfterFork() {
    control().mutex.unlock();
    tokenlessMutex().unlock();
}
void unlockInChild() {
    unlockAfterFork();
    control().inFlight = 0;
}

}  // namespace

Control& control() {
    // Never destroyed: a plug-in may still call in while the process exits.
    static Control* instance = [] {
        auto* made = new Control();
        ::pthread_atfork(lockForFork, unlockAfterFork, unlockInChild);
        return made;
    }();
    return *instance;
}

void padField(unsigned char* field, std::size_t size, const std::string& text) {
    // Blank-padded, never NUL-terminated.
    std::fill_n(field, size, static_cast<unsigned char>(' '));
    std::copy_n(text.begin(), std::min(size, text.size()), field);
}

}  // namespace scriptedp11

using scriptedp11::control;

extern "C" {

CK_RV scripted_use_target(const char* modulePath) {
    const CK_FUNCTION_LIST* list = nullptr;
    if (modulePath != nullptr) {
        const auto loaded = scriptedp11::Control::loadTarget(modulePath);
        if (!loaded) return CKR_GENERAL_ERROR;
        list = *loaded;
    }
    std::lock_guard lock(control().mutex);
    control().target = list;
    return CKR_OK;
}

int scripted_is_tokenless(void) {
    std::lock_guard lock(control().mutex);
    return control().target == nullptr ? 1 : 0;
}

const char* scripted_module_path(void) {
    static const std::string path = [] {
        Dl_info info{};
        if (::dladdr(reinterpret_cast<void*>(&scripted_module_path), &info) == 0 ||
            info.dli_fname == nullptr) {
            return std::string();
        }
        char resolved[PATH_MAX];
        return std::string(::realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname);
    }();
    return path.c_str();
}

void scripted_reset(void) {
    const char* chosen = ::getenv(SCRIPTED_TARGET_ENV);
    std::optional<const CK_FUNCTION_LIST*> target;
    if (chosen != nullptr && *chosen != '\0') target = scriptedp11::Control::loadTarget(chosen);
    {
        std::lock_guard lock(control().mutex);
        control().clearSettings();
        control().target = target.value_or(nullptr);
    }
    for (std::size_t i = 0; i < scriptedp11::kFunctionCount; ++i) {
        scriptedp11::setEntryPresent(static_cast<ScriptedFunction>(i), true);
    }
    scriptedp11::resetTokenless();
}

int scripted_initialized(void) {
    std::lock_guard lock(control().mutex);
    return control().initialized ? 1 : 0;
}

void scripted_set_recording(int on) {
    std::lock_guard lock(control().mutex);
    control().recording = on != 0;
}

size_t scripted_call_count(ScriptedFunction fn) {
    std::lock_guard lock(control().mutex);
    const auto& log = control().log;
    if (fn == SCRIPTED_ANY_FUNCTION) return log.size();
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [fn](const scriptedp11::Record& r) { return r.function == fn; }));
}

int scripted_get_call(size_t index, ScriptedCall* out) {
    std::lock_guard lock(control().mutex);
    const auto& log = control().log;
    if (out == nullptr || index >= log.size()) return 0;
    *out = log[index].toCall();
    return 1;
}

int scripted_find_call(ScriptedFunction fn, size_t nth, ScriptedCall* out) {
    std::lock_guard lock(control().mutex);
    if (out == nullptr) return 0;
    std::vector<const scriptedp11::Record*> found;
    for (const auto& r : control().log) {
        if (fn == SCRIPTED_ANY_FUNCTION || r.function == fn) found.push_back(&r);
    }
    if (found.empty()) return 0;
    if (nth == SCRIPTED_LAST_CALL) nth = found.size() - 1;
    if (nth >= found.size()) return 0;
    *out = found[nth]->toCall();
    return 1;
}

void scripted_clear_calls(void) {
    std::lock_guard lock(control().mutex);
    control().log.clear();
    control().sequence = 0;
}

const char* scripted_function_name(ScriptedFunction fn) {
    static constexpr const char* kNames[] = {
#define SCRIPTED_P11_NAME(name) #name,
        SCRIPTED_P11_FUNCTIONS(SCRIPTED_P11_NAME)
#undef SCRIPTED_P11_NAME
    };
    return static_cast<std::size_t>(fn) < scriptedp11::kFunctionCount ? kNames[fn] : "";
}

void scripted_remove_function(ScriptedFunction fn) {
    if (static_cast<std::size_t>(fn) < scriptedp11::kFunctionCount) scriptedp11::setEntryPresent(fn, false);
}

void scripted_restore_function(ScriptedFunction fn) {
    if (static_cast<std::size_t>(fn) >= scriptedp11::kFunctionCount) return;
    scriptedp11::setEntryPresent(fn, true);
    std::lock_guard lock(control().mutex);
    control().replacements[fn] = nullptr;
}

void scripted_replace_function(ScriptedFunction fn, ScriptedAnyFunction replacement) {
    if (static_cast<std::size_t>(fn) >= scriptedp11::kFunctionCount) return;
    std::lock_guard lock(control().mutex);
    control().replacements[fn] = replacement;
}

ScriptedAnyFunction scripted_underlying_function(ScriptedFunction fn) {
    if (static_cast<std::size_t>(fn) >= scriptedp11::kFunctionCount) return nullptr;
    std::lock_guard lock(control().mutex);
    const CK_FUNCTION_LIST* list =
        control().target != nullptr ? control().target : &scriptedp11::tokenlessList();
    return scriptedp11::entryOf(*list, fn);
}

void scripted_fail_call(ScriptedFunction fn, unsigned long nth, unsigned long times, CK_RV rv) {
    std::lock_guard lock(control().mutex);
    control().rules.push_back({fn, nth, times, false, rv});
}

void scripted_lie_length(ScriptedFunction fn, unsigned long nth, unsigned long times, CK_ULONG reported) {
    std::lock_guard lock(control().mutex);
    control().rules.push_back({fn, nth, times, true, reported});
}

void scripted_lie_attribute_length(CK_ATTRIBUTE_TYPE type, CK_ULONG reported) {
    std::lock_guard lock(control().mutex);
    control().attributeLies[type] = reported;
}

void scripted_clear_rules(void) {
    std::lock_guard lock(control().mutex);
    control().rules.clear();
    control().attributeLies.clear();
}

void scripted_set_delay(ScriptedFunction fn, unsigned long microseconds) {
    if (static_cast<std::size_t>(fn) > scriptedp11::kFunctionCount) return;
    std::lock_guard lock(control().mutex);
    control().delays[fn] = microseconds;
}

void scripted_set_cryptoki_version(CK_BYTE major, CK_BYTE minor) {
    std::lock_guard lock(control().mutex);
    control().description.cryptokiVersion = CK_VERSION{major, minor};
}

void scripted_set_library_info(const char* manufacturer, const char* description) {
    std::lock_guard lock(control().mutex);
    if (manufacturer != nullptr) control().description.libraryManufacturer = manufacturer;
    if (description != nullptr) control().description.libraryDescription = description;
}

void scripted_set_slot_flags(CK_FLAGS flags) {
    std::lock_guard lock(control().mutex);
    control().description.slotFlags = flags;
}

void scripted_set_token_flags(CK_FLAGS flags) {
    std::lock_guard lock(control().mutex);
    control().description.tokenFlags = flags;
}

void scripted_set_token_label(const char* label) {
    std::lock_guard lock(control().mutex);
    if (label != nullptr) control().description.tokenLabel = label;
}

void scripted_set_token_manufacturer(const char* manufacturer) {
    std::lock_guard lock(control().mutex);
    if (manufacturer != nullptr) control().description.tokenManufacturer = manufacturer;
}

void scripted_set_token_model(const char* model) {
    std::lock_guard lock(control().mutex);
    if (model != nullptr) control().description.tokenModel = model;
}

void scripted_set_max_sessions(CK_ULONG maxSessions) {
    std::lock_guard lock(control().mutex);
    control().description.maxSessions = maxSessions;
}

void scripted_set_mechanisms(const CK_MECHANISM_TYPE* types, CK_ULONG count) {
    std::lock_guard lock(control().mutex);
    if (types == nullptr) {
        control().description.mechanisms.reset();
    } else {
        control().description.mechanisms = std::vector<CK_MECHANISM_TYPE>(types, types + count);
    }
}

void scripted_set_mechanism_info(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO* info) {
    std::lock_guard lock(control().mutex);
    if (info == nullptr) {
        control().description.mechanismInfo.erase(type);
    } else {
        control().description.mechanismInfo[type] = *info;
    }
}

void scripted_set_locking(ScriptedLocking locking) {
    std::lock_guard lock(control().mutex);
    control().locking = locking;
}

unsigned long scripted_mutex_calls(void) { return control().mutexCalls.load(); }

unsigned long scripted_mutex_failures(void) { return control().mutexFailures.load(); }

unsigned long scripted_overlap_count(void) { return control().overlaps.load(); }

void scripted_tokenless_set_pins(const char* soPin, const char* userPin) {
    scriptedp11::setTokenlessPins(soPin, userPin);
}

}  // extern "C"
