// An attribute list on its way to or from a PKCS#11 module: an ordered map from attribute type to
// value, so that every template reaches the module sorted by type. Typed setters replace an existing
// entry; typed getters treat a missing or empty value as absent. The values may hold key material,
// so every one of them is a sensitive buffer, wiped when it is released or replaced.
//
// A plain value owned by the code that builds it, used by one thread at a time.
#pragma once

#include <cstddef>
#include <map>
#include <vector>

#include "txvbuffer.h"
#include "txvpkcs11.h"
#include "txvstring.h"

// How an attribute's value is encoded; it decides the size of a query placeholder.
enum class AttributeValueKind {
    Other = 0,
    ULong = 1,  // a CK_ULONG, 8 bytes in host byte order
    Bool = 2,   // a CK_BBOOL, one byte
    Text = 3,
    Bytes = 4,
    Date = 5,
    Der = 6,
};

AttributeValueKind attributeValueKind(CK_ATTRIBUTE_TYPE type);

// The attribute's CKA_ name padded with blanks to 21 characters, "CKA_?_?_?" padded alike for a type
// that attributeValueKind does not list.
TXVString paddedAttributeName(CK_ATTRIBUTE_TYPE type);

class AttributeTemplate {
public:
    using Entries = std::map<CK_ATTRIBUTE_TYPE, TXVBuffer>;
    using const_iterator = Entries::const_iterator;

    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_iterator find(CK_ATTRIBUTE_TYPE type) const { return entries_.find(type); }
    bool contains(CK_ATTRIBUTE_TYPE type) const { return entries_.count(type) != 0; }
    void erase(CK_ATTRIBUTE_TYPE type) { entries_.erase(type); }
    void clear() { entries_.clear(); }

    // Each setter replaces any entry of the type. A null pointer with length 0 gives an empty value.
    void setBytes(CK_ATTRIBUTE_TYPE type, const unsigned char* data, unsigned long length);
    void setBytes(CK_ATTRIBUTE_TYPE type, const TXVBuffer& value);
    // One byte: 1 when value is exactly 1, else 0.
    void setBool(CK_ATTRIBUTE_TYPE type, int value);
    void setULong(CK_ATTRIBUTE_TYPE type, CK_ULONG value);
    // The text up to its first NUL character.
    void setString(CK_ATTRIBUTE_TYPE type, const TXVString& text);
    // An output slot for C_GetAttributeValue: 8 zero bytes for a CK_ULONG attribute, one zero byte for
    // a CK_BBOOL attribute, an empty value (the module reports the length) for every other one.
    void addPlaceholder(CK_ATTRIBUTE_TYPE type);

    // Each getter returns false, leaving out untouched, when the type is absent or its value empty.
    bool getBool(CK_ATTRIBUTE_TYPE type, unsigned int& out) const { return getBool(find(type), out); }
    // A value shorter than a CK_ULONG is read little-endian whatever the host; a longer one gives
    // its first 8 bytes in host byte order.
    bool getULong(CK_ATTRIBUTE_TYPE type, CK_ULONG& out) const { return getULong(find(type), out); }
    // out becomes a copy of the value, sensitive like it.
    bool getBytes(CK_ATTRIBUTE_TYPE type, TXVBuffer& out) const { return getBytes(find(type), out); }
    // Exactly the value's bytes, NULs included.
    bool getString(CK_ATTRIBUTE_TYPE type, TXVString& out) const { return getString(find(type), out); }

    // The same at a position from find or iteration, without the lookup; end() counts as absent.
    bool getBool(const_iterator position, unsigned int& out) const;
    bool getULong(const_iterator position, CK_ULONG& out) const;
    bool getBytes(const_iterator position, TXVBuffer& out) const;
    bool getString(const_iterator position, TXVString& out) const;

    // Appends one CK_ATTRIBUTE per entry in ascending type order, pointing at the entry's own bytes
    // (null for an empty value). The template keeps the bytes: the pointers stay valid until the entry
    // is replaced or erased or the template destroyed, and a module may write into them in place,
    // which is how C_GetAttributeValue fills a request's placeholders.
    void toCKAttributes(std::vector<CK_ATTRIBUTE>& out) const;

private:
    bool hasValue(const_iterator position) const {
        return position != entries_.end() && !position->second.empty();
    }
    void store(CK_ATTRIBUTE_TYPE type, TXVBuffer value);

    Entries entries_;
};
