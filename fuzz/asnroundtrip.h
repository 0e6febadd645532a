// The property that every DER target checks, whatever the record: input that decodes encodes back
// to the same bytes; its fresh DER (every value set anew, so that the encoders run instead of
// repeating kept bytes) decodes again and encodes afresh to exactly itself. Two judgements come from
// libcrypto (openssljudge.h): input that it takes for DER of the record must decode, and its fresh
// DER must be such DER too; and the fresh DER of input in DER's form must be in that form, with the
// record's sets sorted. Input that does not decode must be refused with a TXVASNException; any other
// exception escapes and ends the run as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "asn_testutil.h"
#include "asnbase.h"
#include "asnrecords.h"
#include "openssljudge.h"
#include "txvasnutility.h"
#include "txvbuffer.h"
#include "txvexception.h"

namespace txvfuzz {

inline void printHex(const char* name, const unsigned char* data, std::size_t length) {
    std::fprintf(stderr, "%s (%zu bytes):", name, length);
    for (std::size_t i = 0; i < length; ++i) std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
}

// A broken property: says which, with the bytes that show it, and ends the run.
[[noreturn]] inline void violated(const char* property, const TXVBuffer& bytes = TXVBuffer()) {
    std::fprintf(stderr, "property violated: %s\n", property);
    if (!bytes.empty()) printHex("bytes", bytes.getValue(), bytes.getLength());
    std::abort();
}

// Whether the bytes decode into the object; a refusal must be a TXVASNException.
inline bool decodes(TXVASNObject& object, const TXVASNCBuffer& der) {
    try {
        TXVASNUtility::setDEREncoding(object, der);
        return true;
    } catch (const TXVASNException&) {
        return false;
    }
}

// What decoded must encode; a failure to do so is a broken property, not a refusal.
inline TXVBuffer encoding(const TXVASNObject& object, const char* property) {
    try {
        return TXVASNUtility::getDEREncoding(object);
    } catch (const TXVASNException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        violated(property);
    }
}

// Runs a user of a decoded record, which may refuse what the record holds, but only with one of the
// toolkit's exceptions; any other escapes.
template <class Use>
void mayRefuse(Use use) {
    try {
        use();
    } catch (const TXVException&) {
    }
}

// Reads every member through its typed accessors, as the record's users do. A TXVASNx500Name
// also compares equal to itself.
inline void readAll(const TXVASNObject& object) {
    if (const auto* name = dynamic_cast<const TXVASNx500Name*>(&object)) {
        if (name->compare(*name) != 0) violated("a name compares equal to itself");
    }
    if (const auto* composite = dynamic_cast<const TXVASNComposite*>(&object)) {
        for (unsigned int i = 0; composite->get_child(i) != nullptr; ++i) readAll(*composite->get_child(i));
        return;
    }
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (const auto* integer = dynamic_cast<const TXVASNInteger*>(&object)) {
        long long value = 0;
        integer->get_value(value);
        integer->get_value(data, length);
    } else if (const auto* bits = dynamic_cast<const TXVASNBitString*>(&object)) {
        bits->get_value(data, length);
    } else if (const auto* flag = dynamic_cast<const TXVASNBoolean*>(&object)) {
        bool value = false;
        flag->get_value(value);
    } else if (const auto* id = dynamic_cast<const TXVASNObjectID*>(&object)) {
        std::vector<unsigned int> arcs;
        id->get_value(arcs);
        static_cast<void>(id->to_string());
    } else if (const auto* utc = dynamic_cast<const TXVASNUTCTime*>(&object)) {
        static_cast<void>(utc->get_string());
    } else if (const auto* general = dynamic_cast<const TXVASNGeneralizedTime*>(&object)) {
        static_cast<void>(general->get_string());
    }
}

// Every SET and SET OF of the record encodes its elements in ascending order of their encodings, as
// DER has them; the values of an ANY are the caller's and are not looked into.
inline void setsEncodeSorted(const TXVASNObject& object) {
    if (dynamic_cast<const TXVASNSorted*>(&object) != nullptr && object.is_present()) {
        const TXVBuffer der = encoding(object, "a set encodes");
        if (der.empty()) return;  // an optional empty set writes nothing
        const unsigned char* cursor = der.getValue();
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        ASN1_get_object(&cursor, &length, &tag, &tagClass, static_cast<long>(der.getLength()));
        if (!sortedElements(cursor, length)) violated("a set encodes its elements sorted", der);
    }
    if (const auto* composite = dynamic_cast<const TXVASNComposite*>(&object)) {
        for (unsigned int i = 0; composite->get_child(i) != nullptr; ++i)
            setsEncodeSorted(*composite->get_child(i));
    }
}

// No independent judgement: every refusal stands.
inline bool noJudge(const std::uint8_t*, std::size_t) { return false; }

// The round trip of the header's comment. check(record) runs on the decoded record before it is
// touched, for the record's own accessors and properties; judge tells the input that the
// independent reader takes for DER of the record.
template <class Record, class Check>
int roundTrip(const std::uint8_t* data, std::size_t size, Check check,
              bool (*judge)(const std::uint8_t*, std::size_t) = noJudge) {
    const TXVASNCBuffer input(data, size);
    Record first;
    if (!decodes(first, input)) {
        if (judge(data, size)) violated("DER that libcrypto reads and writes back decodes", TXVBuffer(input));
        return 0;
    }
    if (!(encoding(first, "a decoded record encodes") == TXVBuffer(input))) {
        violated("a decoded record encodes to its input");
    }
    readAll(first);
    check(first);

    asntest::touchAll(first);
    const TXVBuffer fresh = encoding(first, "a decoded record encodes afresh");
    // Not byte for byte: libcrypto writes some DEFAULT members that DER leaves out.
    if (!(fresh == TXVBuffer(input)) && judge(data, size) && !judge(fresh.getValue(), fresh.getLength())) {
        violated("the fresh DER of what libcrypto reads is DER that libcrypto reads and writes back", fresh);
    }
    if (strictDerForm(data, static_cast<long>(size))) {
        if (!strictDerForm(fresh.getValue(), static_cast<long>(fresh.getLength()))) {
            violated("the fresh DER of input in DER's form is in DER's form", fresh);
        }
        setsEncodeSorted(first);
    }
    Record second;
    if (!decodes(second, fresh.get())) violated("the fresh DER of a decoded record decodes", fresh);
    asntest::touchAll(second);
    if (!(encoding(second, "the fresh DER encodes afresh") == fresh)) {
        violated("the fresh DER encodes afresh to itself", fresh);
    }
    return 0;
}

template <class Record>
int roundTrip(const std::uint8_t* data, std::size_t size,
              bool (*judge)(const std::uint8_t*, std::size_t) = noJudge) {
    return roundTrip<Record>(
        data, size, [](const Record&) {}, judge);
}

}  // namespace txvfuzz
