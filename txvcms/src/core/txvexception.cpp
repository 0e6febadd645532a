/*
 * Builds the text carried by the library's exceptions and translates PKCS#11 return values to
 * their names. The base constructor composes the text from code, message and source position. A
 * PKCS#11 exception that has a return value composes it a second time, now with that value in hex
 * and its name if known. Composing starts from the stored members each time, so the later text
 * replaces the earlier one instead of adding to it.
 */
#include "txvexception.h"

#include <cstdio>
#include <string_view>

#include "txvtrace.h"

namespace {

// One row of the lookup table. The value is unsigned because vendor-defined codes set the top one
// of the 32 bits.
struct ReturnValueName {
    unsigned long value;
    const char* name;
};

// Every return value of PKCS#11 2.40 and 3.0 with its number as the standard gives it. The numbers
// stand here rather than coming from the system's header, because that header numbers the group
// from CKR_EXCEEDED_MAX_ITERATIONS to CKR_PUBLIC_KEY_INVALID differently and lacks some names.
#define TXV_RETURN_VALUES(X)                      \
    X(CKR_OK, 0x0)                                \
    X(CKR_CANCEL, 0x1)                            \
    X(CKR_HOST_MEMORY, 0x2)                       \
    X(CKR_SLOT_ID_INVALID, 0x3)                   \
    X(CKR_GENERAL_ERROR, 0x5)                     \
    X(CKR_FUNCTION_FAILED, 0x6)                   \
    X(CKR_ARGUMENTS_BAD, 0x7)                     \
    X(CKR_NO_EVENT, 0x8)                          \
    X(CKR_NEED_TO_CREATE_THREADS, 0x9)            \
    X(CKR_CANT_LOCK, 0xA)                         \
    X(CKR_ATTRIBUTE_READ_ONLY, 0x10)              \
    X(CKR_ATTRIBUTE_SENSITIVE, 0x11)              \
    X(CKR_ATTRIBUTE_TYPE_INVALID, 0x12)           \
    X(CKR_ATTRIBUTE_VALUE_INVALID, 0x13)          \
    X(CKR_ACTION_PROHIBITED, 0x1B)                \
    X(CKR_DATA_INVALID, 0x20)                     \
    X(CKR_DATA_LEN_RANGE, 0x21)                   \
    X(CKR_DEVICE_ERROR, 0x30)                     \
    X(CKR_DEVICE_MEMORY, 0x31)                    \
    X(CKR_DEVICE_REMOVED, 0x32)                   \
    X(CKR_ENCRYPTED_DATA_INVALID, 0x40)           \
    X(CKR_ENCRYPTED_DATA_LEN_RANGE, 0x41)         \
    X(CKR_FUNCTION_CANCELED, 0x50)                \
    X(CKR_FUNCTION_NOT_PARALLEL, 0x51)            \
    X(CKR_FUNCTION_NOT_SUPPORTED, 0x54)           \
    X(CKR_KEY_HANDLE_INVALID, 0x60)               \
    X(CKR_KEY_SIZE_RANGE, 0x62)                   \
    X(CKR_KEY_TYPE_INCONSISTENT, 0x63)            \
    X(CKR_KEY_NOT_NEEDED, 0x64)                   \
    X(CKR_KEY_CHANGED, 0x65)                      \
    X(CKR_KEY_NEEDED, 0x66)                       \
    X(CKR_KEY_INDIGESTIBLE, 0x67)                 \
    X(CKR_KEY_FUNCTION_NOT_PERMITTED, 0x68)       \
    X(CKR_KEY_NOT_WRAPPABLE, 0x69)                \
    X(CKR_KEY_UNEXTRACTABLE, 0x6A)                \
    X(CKR_MECHANISM_INVALID, 0x70)                \
    X(CKR_MECHANISM_PARAM_INVALID, 0x71)          \
    X(CKR_OBJECT_HANDLE_INVALID, 0x82)            \
    X(CKR_OPERATION_ACTIVE, 0x90)                 \
    X(CKR_OPERATION_NOT_INITIALIZED, 0x91)        \
    X(CKR_PIN_INCORRECT, 0xA0)                    \
    X(CKR_PIN_INVALID, 0xA1)                      \
    X(CKR_PIN_LEN_RANGE, 0xA2)                    \
    X(CKR_PIN_EXPIRED, 0xA3)                      \
    X(CKR_PIN_LOCKED, 0xA4)                       \
    X(CKR_SESSION_CLOSED, 0xB0)                   \
    X(CKR_SESSION_COUNT, 0xB1)                    \
    X(CKR_SESSION_HANDLE_INVALID, 0xB3)           \
    X(CKR_SESSION_PARALLEL_NOT_SUPPORTED, 0xB4)   \
    X(CKR_SESSION_READ_ONLY, 0xB5)                \
    X(CKR_SESSION_EXISTS, 0xB6)                   \
    X(CKR_SESSION_READ_ONLY_EXISTS, 0xB7)         \
    X(CKR_SESSION_READ_WRITE_SO_EXISTS, 0xB8)     \
    X(CKR_SIGNATURE_INVALID, 0xC0)                \
    X(CKR_SIGNATURE_LEN_RANGE, 0xC1)              \
    X(CKR_TEMPLATE_INCOMPLETE, 0xD0)              \
    X(CKR_TEMPLATE_INCONSISTENT, 0xD1)            \
    X(CKR_TOKEN_NOT_PRESENT, 0xE0)                \
    X(CKR_TOKEN_NOT_RECOGNIZED, 0xE1)             \
    X(CKR_TOKEN_WRITE_PROTECTED, 0xE2)            \
    X(CKR_UNWRAPPING_KEY_HANDLE_INVALID, 0xF0)    \
    X(CKR_UNWRAPPING_KEY_SIZE_RANGE, 0xF1)        \
    X(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, 0xF2) \
    X(CKR_USER_ALREADY_LOGGED_IN, 0x100)          \
    X(CKR_USER_NOT_LOGGED_IN, 0x101)              \
    X(CKR_USER_PIN_NOT_INITIALIZED, 0x102)        \
    X(CKR_USER_TYPE_INVALID, 0x103)               \
    X(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, 0x104)  \
    X(CKR_USER_TOO_MANY_TYPES, 0x105)             \
    X(CKR_WRAPPED_KEY_INVALID, 0x110)             \
    X(CKR_WRAPPED_KEY_LEN_RANGE, 0x112)           \
    X(CKR_WRAPPING_KEY_HANDLE_INVALID, 0x113)     \
    X(CKR_WRAPPING_KEY_SIZE_RANGE, 0x114)         \
    X(CKR_WRAPPING_KEY_TYPE_INCONSISTENT, 0x115)  \
    X(CKR_RANDOM_SEED_NOT_SUPPORTED, 0x120)       \
    X(CKR_RANDOM_NO_RNG, 0x121)                   \
    X(CKR_DOMAIN_PARAMS_INVALID, 0x130)           \
    X(CKR_CURVE_NOT_SUPPORTED, 0x140)             \
    X(CKR_BUFFER_TOO_SMALL, 0x150)                \
    X(CKR_SAVED_STATE_INVALID, 0x160)             \
    X(CKR_INFORMATION_SENSITIVE, 0x170)           \
    X(CKR_STATE_UNSAVEABLE, 0x180)                \
    X(CKR_CRYPTOKI_NOT_INITIALIZED, 0x190)        \
    X(CKR_CRYPTOKI_ALREADY_INITIALIZED, 0x191)    \
    X(CKR_MUTEX_BAD, 0x1A0)                       \
    X(CKR_MUTEX_NOT_LOCKED, 0x1A1)                \
    X(CKR_NEW_PIN_MODE, 0x1B0)                    \
    X(CKR_NEXT_OTP, 0x1B1)                        \
    X(CKR_EXCEEDED_MAX_ITERATIONS, 0x1B5)         \
    X(CKR_FIPS_SELF_TEST_FAILED, 0x1B6)           \
    X(CKR_LIBRARY_LOAD_FAILED, 0x1B7)             \
    X(CKR_PIN_TOO_WEAK, 0x1B8)                    \
    X(CKR_PUBLIC_KEY_INVALID, 0x1B9)              \
    X(CKR_FUNCTION_REJECTED, 0x200)               \
    X(CKR_TOKEN_RESOURCE_EXCEEDED, 0x201)         \
    X(CKR_OPERATION_CANCEL_FAILED, 0x202)         \
    X(CKR_VENDOR_DEFINED, 0x80000000)

// Turns X(CKR_OK, 0x0) into {0x0UL, "CKR_OK"}. Since # and ## take their arguments unexpanded, the
// text stays CKR_OK even where a header defines that name as a macro.
#define TXV_RETURN_VALUE_ROW(name, value) {value##UL, #name},
// An entry added to the list above is found without further changes. The order of the rows does
// not affect the result, as no number occurs twice.
constexpr ReturnValueName kReturnValueNames[] = {TXV_RETURN_VALUES(TXV_RETURN_VALUE_ROW)};
#undef TXV_RETURN_VALUE_ROW
#undef TXV_RETURN_VALUES

// A CK_RV travels as int; its 32 bits are the unsigned value, vendor-defined ones included.
unsigned long returnValueOf(int rv) { return static_cast<unsigned int>(rv); }

// Matches exact values only. A vendor code such as 0x80000001 has no row and gives null, so
// callers have to handle that.
const char* findReturnValueName(unsigned long value) {
    for (const auto& row : kReturnValueNames) {
        if (row.value == value) return row.name;
    }
    return nullptr;
}

std::string hexText(unsigned long value) {
    // Room for the 0x, two hex digits for each byte and the terminating zero: 19 characters for an
    // 8-byte unsigned long, 11 for a 4-byte one.
    char text[2 + 2 * sizeof value + 1];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

}  // namespace

// A null file becomes an empty string, and the text then leaves out the source position, line
// number included.
TXVException::TXVException(const char* file, unsigned long line, int code, const TXVString& message)
    : file_(file != nullptr ? file : ""), line_(line), code_(code), message_(message) {
    setWhatDetail(std::string());
}

TXVException::~TXVException() = default;

void TXVException::setWhatDetail(const std::string& detail) {
    std::string what = "error " + std::to_string(code_);
    if (!message_.empty()) what.append(": ").append(message_.view());
    if (!detail.empty()) what.append(" (").append(detail).append(")");
    if (!file_.empty()) what.append(" at ").append(file_).append(":").append(std::to_string(line_));
    // Replaced only once the new text is complete, so an allocation that fails above leaves the
    // old text in place.
    what_ = std::move(what);
}

// file and line are the position the caller passes for the trace entry; the position stored in the
// exception is already part of what_.
void TXVException::trace(const char* file, unsigned long line, unsigned int component,
                         TXVTrace& trace) const {
    trace.write(component, file, line, TXVTrace::kLevelInfo, what_.data(), what_.size());
}

// With no return value to report, the text composed by the base constructor stands as it is.
TXVPKCS11Exception::TXVPKCS11Exception(const char* file, unsigned long line, int code,
                                       const TXVString& message)
    : TXVException(file, line, code, message) {}

// hasReturnValue_ records that a return value was given. rv_ alone could not show it, since 0 is a
// return value too (CKR_OK).
TXVPKCS11Exception::TXVPKCS11Exception(const char* file, unsigned long line, int code,
                                       const TXVString& message, int rv)
    : TXVException(file, line, code, message), rv_(rv), hasReturnValue_(true) {
    // The conversion goes through unsigned int so that a negative int is not sign-extended. With a
    // 64-bit unsigned long, -2147483648 becomes 0x80000000, which is found as CKR_VENDOR_DEFINED,
    // and not 0xffffffff80000000, which has no row.
    const unsigned long value = returnValueOf(rv);
    std::string detail = "CK_RV " + hexText(value);
    // A value without a row appears in the text by its hex form alone.
    if (const char* name = findReturnValueName(value)) detail.append(" ").append(name);
    setWhatDetail(detail);
}

TXVPKCS11Exception::~TXVPKCS11Exception() = default;

TXVASNException::~TXVASNException() = default;

TXVKRYException::~TXVKRYException() = default;

// Falls back to hex when the value has no name: 0x30 gives "CKR_DEVICE_ERROR", while 0x4, which
// has no row, gives "0x4".
TXVString TXVPKCS11Exception::pkcs11ReturnValueToString(int rv) {
    const unsigned long value = returnValueOf(rv);
    if (const char* name = findReturnValueName(value)) return TXVString(name);
    return TXVString(hexText(value));
}
