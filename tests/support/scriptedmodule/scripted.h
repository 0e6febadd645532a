// Control of the scripted PKCS#11 module, libscriptedp11.so: a real module that a plug-in loads by
// path like any vendor's, and that a test in the same process steers through the plain functions
// below (link the library, or resolve them with dlsym).
//
// Behind it is either another PKCS#11 module to which every call is forwarded (a software token;
// chosen with scripted_use_target or the environment variable SCRIPTED_P11_TARGET), or, by default,
// a small token of its own kept in memory ("tokenless" mode): one slot with one token, sessions,
// login, PINs, objects with attributes and search, random bytes, and stand-in signatures (no
// cryptography: a digest-free byte pattern of the key and the data) whose cost is set with
// scripted_set_delay.
//
// Every call passes a trampoline that records it, applies the test's fault rules, then runs the
// function: the test's replacement if it gave one, else the forwarding or tokenless one with the
// token description that the test set laid over its answer.
//
// All functions are safe to call from any thread. Pointers inside a ScriptedCall stay valid until the
// log is cleared (scripted_clear_calls, scripted_reset).
#pragma once

#include <stddef.h>

#include "txvpkcs11.h"

#define SCRIPTED_EXPORT __attribute__((visibility("default")))

// The functions of a CK_FUNCTION_LIST, in its order.
// clang-format off
#define SCRIPTED_P11_FUNCTIONS(X)                                                                              \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetFunctionList) X(C_GetSlotList) X(C_GetSlotInfo)          \
    X(C_GetTokenInfo) X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN)       \
    X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_GetOperationState)         \
    X(C_SetOperationState) X(C_Login) X(C_Logout) X(C_CreateObject) X(C_CopyObject) X(C_DestroyObject)          \
    X(C_GetObjectSize) X(C_GetAttributeValue) X(C_SetAttributeValue) X(C_FindObjectsInit) X(C_FindObjects)      \
    X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt) X(C_EncryptUpdate) X(C_EncryptFinal) X(C_DecryptInit)  \
    X(C_Decrypt) X(C_DecryptUpdate) X(C_DecryptFinal) X(C_DigestInit) X(C_Digest) X(C_DigestUpdate)            \
    X(C_DigestKey) X(C_DigestFinal) X(C_SignInit) X(C_Sign) X(C_SignUpdate) X(C_SignFinal) X(C_SignRecoverInit) \
    X(C_SignRecover) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal) X(C_VerifyRecoverInit)     \
    X(C_VerifyRecover) X(C_DigestEncryptUpdate) X(C_DecryptDigestUpdate) X(C_SignEncryptUpdate)                \
    X(C_DecryptVerifyUpdate) X(C_GenerateKey) X(C_GenerateKeyPair) X(C_WrapKey) X(C_UnwrapKey) X(C_DeriveKey)  \
    X(C_SeedRandom) X(C_GenerateRandom) X(C_GetFunctionStatus) X(C_CancelFunction) X(C_WaitForSlotEvent)
// clang-format on

typedef enum ScriptedFunction {
#define SCRIPTED_P11_ENUMERATOR(name) SCRIPTED_##name,
    SCRIPTED_P11_FUNCTIONS(SCRIPTED_P11_ENUMERATOR)
#undef SCRIPTED_P11_ENUMERATOR
    // Not a function: the number of them, and "every function" where a function is asked for.
    SCRIPTED_FUNCTION_COUNT,
    SCRIPTED_ANY_FUNCTION = SCRIPTED_FUNCTION_COUNT
} ScriptedFunction;

// The one slot of tokenless mode.
#define SCRIPTED_TOKENLESS_SLOT ((CK_SLOT_ID)7)
// Tokenless PINs until scripted_tokenless_set_pins.
#define SCRIPTED_TOKENLESS_SO_PIN "12345678"
#define SCRIPTED_TOKENLESS_USER_PIN "1234"
// The environment variable that names the module to forward to when no test has chosen one.
#define SCRIPTED_TARGET_ENV "SCRIPTED_P11_TARGET"
// scripted_find_call: the last call of the function.
#define SCRIPTED_LAST_CALL ((size_t)-1)

// Any PKCS#11 function, cast to and from its own type.
typedef void (*ScriptedAnyFunction)(void);

// Which C_Initialize arguments the module accepts; refused ones get CKR_CANT_LOCK.
typedef enum ScriptedLocking {
    SCRIPTED_LOCKING_ANY = 0,    // the system's locking, the caller's mutex callbacks or none
    SCRIPTED_LOCKING_NO_OS = 1,  // refuses CKF_OS_LOCKING_OK without callbacks; takes callbacks or none
    SCRIPTED_LOCKING_NONE = 2,   // takes only C_Initialize(NULL) or arguments that ask for no locking
} ScriptedLocking;

// Bytes that a call passed in, copied. given is 0 when the pointer was NULL (data is NULL then).
typedef struct ScriptedBytes {
    const unsigned char* data;
    CK_ULONG length;
    int given;
} ScriptedBytes;

// One attribute of a recorded template. For requests (C_GetAttributeValue's attributes) value is
// NULL and valueLen is the buffer size passed; hasBuffer tells whether pValue was set.
typedef struct ScriptedAttribute {
    CK_ATTRIBUTE_TYPE type;
    const unsigned char* value;
    CK_ULONG valueLen;
    int hasBuffer;
} ScriptedAttribute;

// One call as the module saw it. Fields that a function has no use for are 0.
//
//   slot            C_GetSlotInfo, C_GetTokenInfo, C_GetMechanismList/Info, C_InitToken, C_OpenSession,
//                   C_CloseAllSessions
//   session         every function that takes a session
//   object          the object or key argument (C_SetOperationState: the encryption key; C_WrapKey:
//                   the wrapping key; C_UnwrapKey: the unwrapping key; C_DeriveKey: the base key)
//   object2         C_SetOperationState: the authentication key; C_WrapKey: the key wrapped
//   number          C_Initialize and C_OpenSession: flags; C_Login: user type; C_GetSlotList: the
//                   token-present flag; C_FindObjects: the maximum count; C_WaitForSlotEvent: flags
//   mechanism       the *Init functions, C_GenerateKey(Pair), C_WrapKey, C_UnwrapKey, C_DeriveKey;
//                   C_GetMechanismInfo: the type asked
//   attributes      the template (C_GenerateKeyPair: the public key's; C_GetAttributeValue: the request)
//   attributes2     C_GenerateKeyPair: the private key's template; C_GetAttributeValue: the answer
//                   (types, lengths as reported, values that the module wrote)
//   input           PIN (C_Login, C_InitPIN, C_InitToken; C_SetPIN: the old one), data in, seed,
//                   operation state, wrapped key
//   input2          C_SetPIN: the new PIN; C_InitToken: the 32-byte label; C_Verify(Final): signature
//   outputGiven     an output buffer (or info structure) was passed, not NULL
//   outputLength    the output length or count as the caller passed it (C_GenerateRandom: the length)
//   reportedLength  the output length or count the caller got back (C_FindObjects: the count found;
//                   C_GetObjectSize: the size)
//   handleOut       the new session, object or key (C_GenerateKeyPair: the public key;
//                   C_WaitForSlotEvent: the slot); handleOut2: C_GenerateKeyPair's private key
typedef struct ScriptedCall {
    unsigned long sequence;  // 1 for the first call after the log was cleared
    ScriptedFunction function;
    CK_RV rv;        // what the caller got
    int injected;    // rv came from a fault rule; the function itself did not run
    int overlapped;  // another call was inside the module when this one came in
    int pid;
    unsigned long long thread;
    CK_SLOT_ID slot;
    CK_SESSION_HANDLE session;
    CK_OBJECT_HANDLE object;
    CK_OBJECT_HANDLE object2;
    CK_ULONG number;
    int hasMechanism;
    CK_MECHANISM_TYPE mechanism;
    ScriptedBytes mechanismParameter;
    const ScriptedAttribute* attributes;
    CK_ULONG attributeCount;
    const ScriptedAttribute* attributes2;
    CK_ULONG attributeCount2;
    ScriptedBytes input;
    ScriptedBytes input2;
    int outputGiven;
    CK_ULONG outputLength;
    CK_ULONG reportedLength;
    CK_ULONG handleOut;
    CK_ULONG handleOut2;
    int hasInitArgs;    // C_Initialize: pInitArgs was set
    int initCallbacks;  // C_Initialize: all four mutex callbacks were given
} ScriptedCall;

#ifdef __cplusplus
extern "C" {
#endif

// What is behind the module. modulePath NULL chooses tokenless mode. CKR_GENERAL_ERROR when the
// module cannot be loaded or has no function list; the mode is unchanged then.
SCRIPTED_EXPORT CK_RV scripted_use_target(const char* modulePath);
SCRIPTED_EXPORT int scripted_is_tokenless(void);
// The absolute path of this module's file, to hand to the code under test.
SCRIPTED_EXPORT const char* scripted_module_path(void);
// Back to the start: every rule, replacement, removal, description and delay dropped, the log cleared,
// the tokenless token made anew, the target from SCRIPTED_P11_TARGET (or tokenless). A target module
// that is initialised is left so; the module forgets that it was.
SCRIPTED_EXPORT void scripted_reset(void);
// Whether C_Initialize has succeeded since the last successful C_Finalize.
SCRIPTED_EXPORT int scripted_initialized(void);

// The log. Recording is on at the start; off, calls are still counted for the rules but not kept.
SCRIPTED_EXPORT void scripted_set_recording(int on);
// Calls of fn kept in the log; SCRIPTED_ANY_FUNCTION counts all.
SCRIPTED_EXPORT size_t scripted_call_count(ScriptedFunction fn);
// The index-th call of the log (from 0); 0 when there is none.
SCRIPTED_EXPORT int scripted_get_call(size_t index, ScriptedCall* out);
// The nth call of fn (from 0; SCRIPTED_LAST_CALL for the last); 0 when there is none.
SCRIPTED_EXPORT int scripted_find_call(ScriptedFunction fn, size_t nth, ScriptedCall* out);
SCRIPTED_EXPORT void scripted_clear_calls(void);
SCRIPTED_EXPORT const char* scripted_function_name(ScriptedFunction fn);

// The function list. A removed function is a NULL entry in the list the module hands out; restoring
// puts the entry back and drops any replacement. A replacement runs in place of the function (with
// the same PKCS#11 signature) after recording and fault rules; it may call what would have run
// without it, scripted_underlying_function, which is the target's or the tokenless entry (NULL when
// that has none; a call then answers CKR_FUNCTION_NOT_SUPPORTED). NULL as replacement drops it.
SCRIPTED_EXPORT void scripted_remove_function(ScriptedFunction fn);
SCRIPTED_EXPORT void scripted_restore_function(ScriptedFunction fn);
SCRIPTED_EXPORT void scripted_replace_function(ScriptedFunction fn, ScriptedAnyFunction replacement);
SCRIPTED_EXPORT ScriptedAnyFunction scripted_underlying_function(ScriptedFunction fn);

// Fault rules count the calls of fn (SCRIPTED_ANY_FUNCTION: of every function) from the moment they
// are set, from 1. A rule applies to calls nth to nth + times - 1 (times 0: every call from nth on).
// A failing call returns rv at once, without running the function; a lying call runs, and when it
// returns CKR_OK its output length or count (C_GetAttributeValue: every entry's ulValueLen) is
// replaced by reported. Nothing is written beyond the caller's buffers: only the length lies.
SCRIPTED_EXPORT void scripted_fail_call(ScriptedFunction fn, unsigned long nth, unsigned long times,
                                        CK_RV rv);
SCRIPTED_EXPORT void scripted_lie_length(ScriptedFunction fn, unsigned long nth, unsigned long times,
                                         CK_ULONG reported);
// Every successful C_GetAttributeValue reports ulValueLen = reported for the entry of this type.
SCRIPTED_EXPORT void scripted_lie_attribute_length(CK_ATTRIBUTE_TYPE type, CK_ULONG reported);
SCRIPTED_EXPORT void scripted_clear_rules(void);
// Each call of fn (SCRIPTED_ANY_FUNCTION: of every function) takes this long inside the module,
// after the fault rules and before the function runs: the work of a slow token, or a window in which
// overlapping calls show.
SCRIPTED_EXPORT void scripted_set_delay(ScriptedFunction fn, unsigned long microseconds);

// What the module says of itself, laid over the answer of the target or of the tokenless token.
// Texts are blank-padded or cut to their field. NULL leaves a text as the token has it.
SCRIPTED_EXPORT void scripted_set_cryptoki_version(CK_BYTE major, CK_BYTE minor);
SCRIPTED_EXPORT void scripted_set_library_info(const char* manufacturer, const char* description);
SCRIPTED_EXPORT void scripted_set_slot_flags(CK_FLAGS flags);
SCRIPTED_EXPORT void scripted_set_token_flags(CK_FLAGS flags);
SCRIPTED_EXPORT void scripted_set_token_label(const char* label);
SCRIPTED_EXPORT void scripted_set_token_manufacturer(const char* manufacturer);
SCRIPTED_EXPORT void scripted_set_token_model(const char* model);
// ulMaxSessionCount, and enforced: an open beyond it (per slot, counting sessions opened through this
// module) answers CKR_SESSION_COUNT. CK_EFFECTIVELY_INFINITE lifts the limit.
SCRIPTED_EXPORT void scripted_set_max_sessions(CK_ULONG maxSessions);
// The mechanism list of every slot; types NULL returns to the token's own. While a list is set,
// C_GetMechanismInfo of a type not in it answers CKR_MECHANISM_INVALID.
SCRIPTED_EXPORT void scripted_set_mechanisms(const CK_MECHANISM_TYPE* types, CK_ULONG count);
// The answer of C_GetMechanismInfo for this type; info NULL returns to the token's own answer.
SCRIPTED_EXPORT void scripted_set_mechanism_info(CK_MECHANISM_TYPE type, const CK_MECHANISM_INFO* info);

// Locking and threads. Mutex callbacks that a caller passes to C_Initialize are used (by the target,
// or by the tokenless token around every call) through wrappers that count their calls and failures.
SCRIPTED_EXPORT void scripted_set_locking(ScriptedLocking locking);
SCRIPTED_EXPORT unsigned long scripted_mutex_calls(void);
SCRIPTED_EXPORT unsigned long scripted_mutex_failures(void);
// Calls that came in while another call was inside the module; a caller that must serialise its
// calls leaves this at 0. scripted_set_delay widens the window.
SCRIPTED_EXPORT unsigned long scripted_overlap_count(void);

// Tokenless mode only: the PINs the token checks (NULL leaves one as it is).
SCRIPTED_EXPORT void scripted_tokenless_set_pins(const char* soPin, const char* userPin);

#ifdef __cplusplus
}

// Typed forms for C++ tests.
namespace scripted {

template <typename Function>
void replace(ScriptedFunction fn, Function* replacement) {
    scripted_replace_function(fn, reinterpret_cast<ScriptedAnyFunction>(replacement));
}

template <typename Function>
Function underlying(ScriptedFunction fn) {
    return reinterpret_cast<Function>(scripted_underlying_function(fn));
}

}  // namespace scripted
#endif
