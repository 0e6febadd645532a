// PKCS#11 numbers as text for the trace: constant tables that name mechanism types, attribute types,
// object classes, key types and the other small enumerations, and the formatters that turn byte
// strings, attribute templates and mechanisms into trace text. Nothing here writes a trace record or
// keeps state; every table is constant and every function is safe from any thread.
//
// The formatters never show secrets: an attribute value is printed only for a closed list of types
// (classes, key types, flags, sizes, labels, identifiers, names, dates and curve data), and a
// mechanism parameter that carries a key is never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "txvpkcs11.h"
#include "txvstring.h"

// Component under which the callers write attribute-template dumps, as records of their own.
inline constexpr unsigned int kAttributeDumpComponent = 0x4000;

class P11Util {
public:
    struct NameEntry {
        CK_ULONG value;
        const char* name;
    };

    // Rows are searched in order; where two rows share a value, the first one names it.
    static const NameEntry mechanismTable[];
    static const std::size_t mechanismTableRows;
    static const NameEntry attributeTable[];
    static const std::size_t attributeTableRows;
    static const NameEntry objectClassTable[];
    static const std::size_t objectClassTableRows;

    // The name of the first row holding value, or null when no row does.
    static const char* findName(const NameEntry* table, std::size_t rows, CK_ULONG value);
    // The name of the first row holding value, else the value as "0x%lx" (lower case, no padding).
    static TXVString lookupName(const NameEntry* table, std::size_t rows, CK_ULONG value);
    // The value of the first row whose name is exactly name, else 0xFFFFFFFFFFFFFFFF.
    static CK_ULONG lookupValue(const NameEntry* table, std::size_t rows, const char* name);

    static TXVString mechanismName(CK_MECHANISM_TYPE type);
    static TXVString attributeName(CK_ATTRIBUTE_TYPE type);
    static TXVString objectClassName(CK_OBJECT_CLASS objectClass);
    // Kept for the class's published shape; nothing here calls them.
    static TXVString getMechanismName(CK_MECHANISM_TYPE type) { return mechanismName(type); }
    static TXVString mechanismNameSafe(CK_MECHANISM_TYPE type) { return mechanismName(type); }
    static CK_ULONG mechanismValue(const char* name);
    static CK_ULONG attributeValue(const char* name);

    // Fixed names with a word of their own for every value they do not know.
    static const char* keyTypeName(CK_KEY_TYPE type);  // "UnknownKeyType"
    // Kept for the class's published shape; nothing here calls them.
    static const char* returnValueName(CK_RV rv);                      // "UnknownRv"
    static const char* certificateTypeName(CK_CERTIFICATE_TYPE type);  // "UnknownCertType"
    static const char* hardwareFeatureName(CK_HW_FEATURE_TYPE type);   // "UnknownHwFeature"
    static const char* userTypeName(CK_USER_TYPE type);                // "UnknownUserType"

    // The bytes as text when all are printable ASCII, else "0x" and two lower-case hex digits per
    // byte; no bytes give "0x".
    static TXVString formatBytes(const unsigned char* bytes, std::uint32_t length);

    // Lists a CK_ATTRIBUTE array, one entry per line, with a value line for the entries that hold a
    // value. uninitialized marks the dump made before the module has filled the buffers, which
    // shows no values. bufferLengths gives, per entry, the size of the buffer behind pValue: after a
    // module call ulValueLen is what the module reported, which may exceed that buffer. Without it
    // (or for an entry past its end) ulValueLen counts as the buffer size. A value whose length is
    // CK_UNAVAILABLE_INFORMATION or larger than its buffer is never read.
    static void traceAttributes(std::ostream& out, const std::vector<CK_ATTRIBUTE>& attributes,
                                bool uninitialized, const std::vector<CK_ULONG>* bufferLengths = nullptr);
};

// "{name, parameter, length}"; the parameter of a mechanism that carries a key shows as
// "Not Traced". A null mechanism writes "NULL".
std::ostream& operator<<(std::ostream& out, const CK_MECHANISM* mechanism);
