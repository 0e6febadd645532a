/*
 * Builds and reads sets of PKCS#11 attributes, held as one byte buffer per attribute type, and
 * hands them to a module as a CK_ATTRIBUTE array. The setters turn booleans, numbers and text into
 * bytes and all end in store, which marks the bytes sensitive. For a read, placeholders sized from
 * a table of known types go in first, the module writes into their storage through the array, and
 * the getters decode the result. The array borrows that storage, so the template must outlive it
 * and stay unchanged meanwhile.
 */
#include "attributetemplate.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

struct KindRow {
    CK_ATTRIBUTE_TYPE type;
    AttributeValueKind kind;
    const char* name;
};

// The # operator takes the argument unexpanded, so the row keeps the text "CKA_ID" beside the
// constant's number. Passing the name through a second macro would turn that text into the number.
#define TXV_KIND_ROW(kind, name) {name, AttributeValueKind::kind, #name},

// Only CKA_VENDOR_DEFINED itself is listed, not the vendor types above it.
// clang-format off
constexpr KindRow kKinds[] = {
    TXV_KIND_ROW(ULong, CKA_CLASS)
    TXV_KIND_ROW(ULong, CKA_CERTIFICATE_TYPE)
    TXV_KIND_ROW(ULong, CKA_KEY_TYPE)
    TXV_KIND_ROW(ULong, CKA_MODULUS_BITS)
    TXV_KIND_ROW(ULong, CKA_VALUE_LEN)
    TXV_KIND_ROW(Bool, CKA_TOKEN)
    TXV_KIND_ROW(Bool, CKA_PRIVATE)
    TXV_KIND_ROW(Bool, CKA_TRUSTED)
    TXV_KIND_ROW(Bool, CKA_SENSITIVE)
    TXV_KIND_ROW(Bool, CKA_ENCRYPT)
    TXV_KIND_ROW(Bool, CKA_DECRYPT)
    TXV_KIND_ROW(Bool, CKA_WRAP)
    TXV_KIND_ROW(Bool, CKA_UNWRAP)
    TXV_KIND_ROW(Bool, CKA_SIGN)
    TXV_KIND_ROW(Bool, CKA_SIGN_RECOVER)
    TXV_KIND_ROW(Bool, CKA_VERIFY)
    TXV_KIND_ROW(Bool, CKA_VERIFY_RECOVER)
    TXV_KIND_ROW(Bool, CKA_DERIVE)
    TXV_KIND_ROW(Bool, CKA_EXTRACTABLE)
    TXV_KIND_ROW(Bool, CKA_LOCAL)
    TXV_KIND_ROW(Bool, CKA_NEVER_EXTRACTABLE)
    TXV_KIND_ROW(Bool, CKA_ALWAYS_SENSITIVE)
    TXV_KIND_ROW(Bool, CKA_MODIFIABLE)
    TXV_KIND_ROW(Text, CKA_LABEL)
    TXV_KIND_ROW(Text, CKA_APPLICATION)
    TXV_KIND_ROW(Bytes, CKA_VALUE)
    TXV_KIND_ROW(Bytes, CKA_ISSUER)
    TXV_KIND_ROW(Bytes, CKA_SERIAL_NUMBER)
    TXV_KIND_ROW(Bytes, CKA_SUBJECT)
    TXV_KIND_ROW(Bytes, CKA_ID)
    TXV_KIND_ROW(Bytes, CKA_MODULUS)
    TXV_KIND_ROW(Bytes, CKA_PUBLIC_EXPONENT)
    TXV_KIND_ROW(Bytes, CKA_PRIVATE_EXPONENT)
    TXV_KIND_ROW(Bytes, CKA_PRIME_1)
    TXV_KIND_ROW(Bytes, CKA_PRIME_2)
    TXV_KIND_ROW(Bytes, CKA_EXPONENT_1)
    TXV_KIND_ROW(Bytes, CKA_EXPONENT_2)
    TXV_KIND_ROW(Bytes, CKA_COEFFICIENT)
    TXV_KIND_ROW(Bytes, CKA_PRIME)
    TXV_KIND_ROW(Bytes, CKA_SUBPRIME)
    TXV_KIND_ROW(Bytes, CKA_BASE)
    TXV_KIND_ROW(Bytes, CKA_VALUE_BITS)
    TXV_KIND_ROW(Bytes, CKA_EC_POINT)
    TXV_KIND_ROW(Bytes, CKA_VENDOR_DEFINED)
    TXV_KIND_ROW(Date, CKA_START_DATE)
    TXV_KIND_ROW(Date, CKA_END_DATE)
    TXV_KIND_ROW(Der, CKA_EC_PARAMS)
};
// clang-format on

#undef TXV_KIND_ROW

// The length of CKA_NEVER_EXTRACTABLE, the longest name in the table. A longer one is not cut and
// would break the alignment.
constexpr std::size_t kPaddedNameWidth = 21;
constexpr const char* kUnknownAttributeName = "CKA_?_?_?";

// Null for a type without a row; callers must test for it.
const KindRow* kindRowOf(CK_ATTRIBUTE_TYPE type) {
    const auto* row = std::find_if(std::begin(kKinds), std::end(kKinds),
                                   [type](const KindRow& r) { return r.type == type; });
    return row != std::end(kKinds) ? row : nullptr;
}

}  // namespace

AttributeValueKind attributeValueKind(CK_ATTRIBUTE_TYPE type) {
    const KindRow* row = kindRowOf(type);
    return row != nullptr ? row->kind : AttributeValueKind::Other;
}

TXVString paddedAttributeName(CK_ATTRIBUTE_TYPE type) {
    const KindRow* row = kindRowOf(type);
    std::string name = row != nullptr ? row->name : kUnknownAttributeName;
    if (name.length() < kPaddedNameWidth) name.resize(kPaddedNameWidth, ' ');
    return TXVString(std::move(name));
}

// A second value for a type replaces the first, so a template never carries the same type twice.
void AttributeTemplate::store(CK_ATTRIBUTE_TYPE type, TXVBuffer value) {
    // Marking after the copy still wipes the copy's own storage when it is released.
    value.setSensitiveData();
    entries_.insert_or_assign(type, std::move(value));
}

// Null data or length 0 still creates an entry, with an empty value.
void AttributeTemplate::setBytes(CK_ATTRIBUTE_TYPE type, const unsigned char* data, unsigned long length) {
    TXVBuffer value;
    value.setSensitiveData();
    if (data != nullptr && length != 0) value.assign(data, length);
    store(type, std::move(value));
}

void AttributeTemplate::setBytes(CK_ATTRIBUTE_TYPE type, const TXVBuffer& value) { store(type, value); }

// Only exactly 1 gives CK_TRUE; 2 or -1 gives CK_FALSE.
void AttributeTemplate::setBool(CK_ATTRIBUTE_TYPE type, int value) {
    const CK_BBOOL byte = value == 1 ? CK_TRUE : CK_FALSE;
    setBytes(type, &byte, sizeof byte);
}

// The bytes keep the host's order and the full width of CK_ULONG, as a module in the same process
// expects.
void AttributeTemplate::setULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    setBytes(type, bytes, sizeof bytes);
}

void AttributeTemplate::setString(CK_ATTRIBUTE_TYPE type, const TXVString& text) {
    // Text ends at its first NUL: four characters "ab", NUL, "c" are stored as two bytes.
    const std::size_t length = ::strnlen(text.data(), text.length());
    setBytes(type, reinterpret_cast<const unsigned char*>(text.data()), length);
}

void AttributeTemplate::addPlaceholder(CK_ATTRIBUTE_TYPE type) {
    const AttributeValueKind kind = attributeValueKind(type);
    // Numbers and booleans have a fixed size, so their storage is ready at once. Other kinds,
    // unlisted types included, start at length 0 because their size depends on the object.
    const std::size_t length = kind == AttributeValueKind::ULong  ? sizeof(CK_ULONG)
                               : kind == AttributeValueKind::Bool ? sizeof(CK_BBOOL)
                                                                  : 0;
    TXVBuffer value;
    value.setSensitiveData();
    value.resize(length);
    store(type, std::move(value));
}

bool AttributeTemplate::getBool(const_iterator position, unsigned int& out) const {
    if (!hasValue(position)) return false;
    // Byte 0 is read with no length test here, so hasValue must rule out empty values.
    out = position->second.getValue()[0] != 0 ? 1 : 0;
    return true;
}

bool AttributeTemplate::getULong(const_iterator position, CK_ULONG& out) const {
    if (!hasValue(position)) return false;
    const TXVBuffer& value = position->second;
    const unsigned char* bytes = value.getValue();
    // Bytes beyond the width of CK_ULONG are ignored.
    if (value.getLength() >= sizeof(CK_ULONG)) {
        std::memcpy(&out, bytes, sizeof out);
        return true;
    }
    // A short value (some tokens answer with 4 bytes) is taken as little-endian.
    CK_ULONG number = 0;
    // The bytes 01 02 00 00 give 1 + (2 << 8) = 513. The cast comes before the shift so that the
    // shift has the full width of CK_ULONG.
    for (unsigned int i = 0; i < value.getLength(); ++i) number |= CK_ULONG{bytes[i]} << (8 * i);
    out = number;
    return true;
}

bool AttributeTemplate::getBytes(const_iterator position, TXVBuffer& out) const {
    if (!hasValue(position)) return false;
    out = position->second;
    return true;
}

// Takes the whole value, embedded NULs included, unlike setString.
bool AttributeTemplate::getString(const_iterator position, TXVString& out) const {
    if (!hasValue(position)) return false;
    const TXVBuffer& value = position->second;
    out.assign(reinterpret_cast<const char*>(value.getValue()), value.getLength());
    return true;
}

// Appends to out and keeps what it already holds.
void AttributeTemplate::toCKAttributes(std::vector<CK_ATTRIBUTE>& out) const {
    out.reserve(out.size() + entries_.size());
    for (const auto& [type, value] : entries_) {
        // The module writes into request values in place; the bytes are the template's own heap
        // storage, never a constant object.
        auto* bytes = const_cast<unsigned char*>(value.getValue());
        // The length is a copy: when the module changes it, the buffer in the template keeps its
        // old length.
        out.push_back(CK_ATTRIBUTE{type, bytes, value.getLength()});
    }
}
