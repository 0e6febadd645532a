// libcrypto as an independent reader of the same records. Input whose every element libcrypto's
// header parser finds in strict DER form, and that its record reader reads completely and writes
// back to exactly the input, is DER by its judgement; the base library must read it too.
//
// The form check stands before the reader because the reader takes more than DER allows: elements
// of universal tag 0 (reserved for end-of-contents) inside an ANY, and a primitive SEQUENCE where
// it keeps the encoding of a name.
#pragma once

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace txvfuzz {

template <class T>
using OpenSSLRead = T* (*)(T**, const unsigned char**, long);
template <class T>
using OpenSSLWrite = int (*)(const T*, unsigned char**);
template <class T>
using OpenSSLFree = void (*)(T*);

// Whether the elements of a SET's contents, in DER's form, stand in ascending order of their
// encodings.
inline bool sortedElements(const unsigned char* data, long size) {
    const unsigned char* previous = nullptr;
    long previousSize = 0;
    const unsigned char* cursor = data;
    while (cursor < data + size) {
        const unsigned char* element = cursor;
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        ASN1_get_object(&cursor, &length, &tag, &tagClass, data + size - cursor);
        cursor += length;
        const long elementSize = static_cast<long>(cursor - element);
        if (previous != nullptr) {
            const int order =
                std::memcmp(previous, element, static_cast<std::size_t>(std::min(previousSize, elementSize)));
            if (order > 0 || (order == 0 && previousSize > elementSize)) return false;
        }
        previous = element;
        previousSize = elementSize;
    }
    return true;
}

// Whether the bytes are elements, one after another, in DER's form: definite and minimal lengths,
// no universal tag 0, and the universal types constructed exactly when DER has them so (SEQUENCE
// and SET, none of the others).
inline bool strictDerForm(const unsigned char* data, long size, int depth = 0) {
    if (depth > 64) return false;
    const unsigned char* cursor = data;
    while (cursor < data + size) {
        const unsigned char* element = cursor;
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        const int form = ASN1_get_object(&cursor, &length, &tag, &tagClass, data + size - cursor);
        if ((form & 0x80) != 0 || form == (V_ASN1_CONSTRUCTED | 1)) return false;
        const bool constructed = (form & V_ASN1_CONSTRUCTED) != 0;
        const long header = static_cast<long>(cursor - element);
        if (ASN1_object_size(constructed ? 1 : 0, static_cast<int>(length), tag) != header + length)
            return false;
        const bool universal = tagClass == V_ASN1_UNIVERSAL;
        if (universal && (tag == 0 || constructed != (tag == V_ASN1_SEQUENCE || tag == V_ASN1_SET)))
            return false;
        if (constructed && !strictDerForm(cursor, length, depth + 1)) return false;
        cursor += length;
    }
    return true;
}

// Whether libcrypto reads all of the bytes as a T and writes them back unchanged.
template <class T, OpenSSLRead<T> read, OpenSSLWrite<T> write, OpenSSLFree<T> release>
bool opensslReadsBack(const std::uint8_t* data, std::size_t size) {
    if (!strictDerForm(data, static_cast<long>(size))) return false;
    const unsigned char* cursor = data;
    T* object = read(nullptr, &cursor, static_cast<long>(size));
    if (object == nullptr) return false;
    unsigned char* encoding = nullptr;
    const int length = cursor == data + size ? write(object, &encoding) : -1;
    const bool same = length >= 0 && static_cast<std::size_t>(length) == size &&
                      (size == 0 || std::memcmp(encoding, data, size) == 0);
    OPENSSL_free(encoding);
    release(object);
    return same;
}

}  // namespace txvfuzz
