// The ASN.1 framework: primitives, BER input forms, tagging wrappers, collections, presence,
// defaults, kept encodings and security types.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "asn_testutil.h"
#include "asnbase.h"
#include "asnrecords.h"
#include "core_wiperecorder.h"
#include "txvasnoid.h"
#include "txvasnutility.h"

namespace {

using asntest::bytes;
using asntest::decode;
using asntest::der;
using asntest::hex;

// A record with a version of the certificate kind: [0] EXPLICIT INTEGER DEFAULT 0, then an INTEGER.
struct VersionedRecord : TXVASNSequence {
    // Registration order is encoding order, so the version has to be registered first. With
    // version 2 and number 5 the contents are a0 03 02 01 02 followed by 02 01 05.
    explicit VersionedRecord(TXVASNSecurityType type = TXVASNPublic) : TXVASNSequence(type) {
        register_child(&version);
        register_child(&number);
    }
    TXVASNVersion version;
    TXVASNInteger number;
};

// An attribute whose values are one UTF8String, as PKCS#9 attributes look.
void fillAttribute(TXVASNAttribute& attribute, const std::string& value) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test goes on and
    // fails at its own comparison.
    static const unsigned int friendlyName[] = {1, 2, 840, 113549, 1, 9, 20};
    ASSERT_EQ(attribute.type.set_value(friendlyName), 0);
    // Builds the SET by hand with one-byte lengths, which holds for values up to 125 bytes: the
    // SET's length is the value's plus 2 and must stay below 128. The value "a" gives 31 03 0c 01
    // 61.
    const std::string values = bytes("31") + static_cast<char>(value.size() + 2) + bytes("0c") +
                               static_cast<char>(value.size()) + value;
    ASSERT_EQ(attribute.values.set_value(values.data(), values.size()), 0);
}

// Fills the three mandatory fields and leaves the attributes alone. The key is three arbitrary
// bytes, because at this level the OCTET STRING's contents are not parsed.
void fillPrivateKeyInfo(TXVASNPrivateKeyInfo& info) {
    ASSERT_EQ(info.version.set_value(0), 0);
    ASSERT_EQ(info.privateKeyAlgorithm.algorithm.set_value(TXVASNOID::VALUE_RSA), 0);
    // The length is passed explicitly because the encoding of NULL ends in a zero byte, which
    // would end a C string early.
    ASSERT_EQ(info.privateKeyAlgorithm.parameters.set_value("\x05\x00", 2), 0);
    ASSERT_EQ(info.privateKey.set_value("key", 3), 0);
}

// The length 0x17 is 23: 3 bytes of version, 15 of algorithm and 5 of key.
const std::string kPrivateKeyInfoHead =
    "30 17 02 01 00 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 04 03 6b 65 79";

TEST(AsnPrivateKeyInfo, WithoutAttributesIsASequenceOfThree) {
    TXVASNPrivateKeyInfo info;
    fillPrivateKeyInfo(info);
    EXPECT_EQ(hex(der(info)), kPrivateKeyInfoHead);
}

TEST(AsnPrivateKeyInfo, AttributesSitUnderA0WithoutASetHeader) {
    TXVASNPrivateKeyInfo info;
    fillPrivateKeyInfo(info);
    TXVASNAttribute* attribute = info.attributes.value.add_child();
    ASSERT_NE(attribute, nullptr);
    fillAttribute(*attribute, "a");
    // The IMPLICIT tag a0 replaces the SET's own 31, so the attribute's 30 10 follows a0 12
    // directly. The 18-byte attribute and its 2-byte header raise the outer length from 0x17 to
    // 0x2b.
    const std::string attributeDer = "30 10 06 09 2a 86 48 86 f7 0d 01 09 14 31 03 0c 01 61";
    EXPECT_EQ(
        hex(der(info)),
        "30 2b 02 01 00 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 04 03 6b 65 79 a0 12 " + attributeDer);

    TXVASNPrivateKeyInfo decoded;
    decode(decoded, der(info));
    ASSERT_EQ(decoded.attributes.value.get_child_count(), 1u);
    EXPECT_EQ(hex(der(*decoded.attributes.value.get_element(0))), attributeDer);
}

TEST(AsnPrivateKeyInfo, IndefiniteAttributesReadUpToTheirEnd) {
    const std::string attribute = bytes("30 10 06 09 2a 86 48 86 f7 0d 01 09 14 31 03 0c 01 61");
    const std::string body = bytes("02 01 00 30 0d 06 09 2a 86 48 86 f7 0d 01 01 01 05 00 04 03 6b 65 79") +
                             bytes("a0 80") + attribute + attribute + bytes("00 00");
    // The body is 23 + 2 + 18 + 18 + 2 = 63 bytes, short enough for a one-byte length. The outer
    // sequence is definite, so just the attributes have to be ended by their 00 00.
    const std::string encoding = bytes("30") + static_cast<char>(body.size()) + body;
    TXVASNPrivateKeyInfo info;
    decode(info, encoding);
    // The two attributes are identical and both have to be kept: reading does not merge
    // duplicates.
    EXPECT_EQ(info.attributes.value.get_child_count(), 2u);
    EXPECT_EQ(der(info), encoding);  // the BER form is kept
}

TEST(AsnVersion, ExplicitTagAroundACompleteIntegerAndDefaultLeftOut) {
    VersionedRecord v3;
    ASSERT_EQ(v3.version.value.set_value(2), 0);
    ASSERT_EQ(v3.number.set_value(5), 0);
    EXPECT_EQ(hex(der(v3)), "30 08 a0 03 02 01 02 02 01 05");

    VersionedRecord v1;
    // Setting the default explicitly must not bring it into the output: DER leaves a component
    // equal to its DEFAULT out.
    ASSERT_EQ(v1.version.value.set_value(0), 0);
    ASSERT_EQ(v1.number.set_value(5), 0);
    EXPECT_EQ(hex(der(v1)), "30 03 02 01 05");

    VersionedRecord decoded;
    decode(decoded, bytes("30 03 02 01 05"));
    // Starts at -1 so that the 0 checked below can only have come from get_value(). The version is
    // absent from the input, yet its value answers with the default.
    long long version = -1;
    EXPECT_FALSE(decoded.version.is_present());
    ASSERT_EQ(decoded.version.value.get_value(version), 0);
    EXPECT_EQ(version, 0);
}

TEST(AsnImplicit, BitStringTakesTheContextTagInPrimitiveForm) {
    // Class 2 is context-specific and the tag number is 1, so the primitive form starts with 0x80
    // + 1 = 0x81.
    TXVASNImplicit<TXVASNBitString, 2, 1u> id;
    const unsigned char bits[] = {0xA5, 0xFF};
    // 12 bits take two bytes with 4 unused bits, the 04 in the output; the low half of ff is
    // cleared to give f0.
    ASSERT_EQ(id.value.set_value(bits, 12), 0);
    EXPECT_EQ(hex(der(id)), "81 03 04 a5 f0");  // unused bits cleared
}

TEST(AsnImplicit, ConstructedHeaderMakesTheBitStringDecodeItsSegments) {
    TXVASNImplicit<TXVASNBitString, 2, 1u> id;
    // a1 is 81 with the constructed bit 0x20 set. The segments hold 8 bits (a5) and 4 bits (f0
    // with 4 unused), together the 12 bits expected below; BER allows unused bits in the last
    // segment alone.
    const std::string constructed = bytes("a1 08 03 02 00 a5 03 02 04 f0");
    decode(id, constructed);
    EXPECT_TRUE(id.value.is_constructed());
    const unsigned char* data = nullptr;
    std::size_t bitLength = 0;
    ASSERT_EQ(id.value.get_value(data, bitLength), 0);
    EXPECT_EQ(bitLength, 12u);
    EXPECT_EQ(hex(data, 2), "a5 f0");
    EXPECT_EQ(der(id), constructed);  // kept until a member changes
    // Drops the kept input, so the next encoding is built from the value and comes out in
    // primitive DER form.
    asntest::touchAll(id);
    EXPECT_EQ(hex(der(id)), "81 03 04 a5 f0");
}

TEST(AsnImplicit, PolymorphicTypesCannotBeTaggedImplicitly) {
    // Each case is a function, so the constructor runs inside the try block below and not while
    // the table is built. ANY and CHOICE have no fixed tag of their own that an implicit tag could
    // replace.
    const std::vector<std::pair<const char*, void (*)()>> cases = {
        {"ANY", [] { TXVASNImplicit<TXVASNAny, 2, 4u> tagged; }},
        {"CHOICE", [] { TXVASNImplicit<TXVASNTime, 2, 4u> tagged; }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        try {
            build();
            // Reached when the constructor did not throw; without it such a case would pass
            // unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const TXVASNException& e) {
            EXPECT_EQ(e.getError(), 82313230);
            EXPECT_STREQ(e.getFile(), "./txvcms/inc/asnbase");
            EXPECT_EQ(e.getLine(), 1320u);
            EXPECT_EQ(e.getMessage(), TXVString("Attempted to implicitly tag polymorphic object"));
        }
    }
    // An explicit tag wraps the complete inner encoding, so a CHOICE is allowed here. The extra
    // parentheses keep the macro from splitting its argument at the template's commas.
    EXPECT_NO_THROW((TXVASNExplicit<TXVASNTime, 2, 4u>()));
}

TEST(AsnExplicit, WrapsAChoiceAndReadsIt) {
    TXVASNExplicit<TXVASNECParameters, 2, 0> parameters;
    ASSERT_EQ(parameters.value.namedCurve.set_value(TXVASNOID::VALUE_EC_NamedCurve_secp384r1), 0);
    // Setting the curve is not enough: a CHOICE writes the alternative that has been selected.
    ASSERT_EQ(parameters.value.select(0), 0);
    const std::string encoding = bytes("a0 07 06 05 2b 81 04 00 22");
    EXPECT_EQ(der(parameters), encoding);

    TXVASNExplicit<TXVASNECParameters, 2, 0> decoded;
    decode(decoded, encoding);
    EXPECT_EQ(decoded.value.get_selected(), 0);
    EXPECT_TRUE(decoded.value.namedCurve.is_equal(TXVASNOID::VALUE_EC_NamedCurve_secp384r1));
}

const std::string kAttributeA = "30 10 06 09 2a 86 48 86 f7 0d 01 09 14 31 03 0c 01 61";
const std::string kAttributeB = "30 10 06 09 2a 86 48 86 f7 0d 01 09 14 31 03 0c 01 62";

TEST(AsnSetOf, ADamagedElementStopsTheReadAndKeepsTheOnesBefore) {
    const std::string damaged = bytes("30 06 06 02 2a 86 31 00");  // the OID ends inside an arc
    // 0x2c is 44: two attributes of 18 bytes and the damaged one of 8. The set's own lengths are
    // right, so the failure can only come from inside the third element.
    const std::string set = bytes("31 2c") + bytes(kAttributeA) + bytes(kAttributeB) + damaged;
    TXVASNAttribute alone;
    // Reading the element alone yields the code the set has to pass on, which keeps the test free
    // of a fixed number.
    const int elementCode = alone.read(asntest::view(damaged));
    ASSERT_NE(elementCode, 0);

    TXVASNAttributes attributes;
    EXPECT_EQ(attributes.read(asntest::view(set)), elementCode);
    ASSERT_EQ(attributes.get_child_count(), 2u);
    EXPECT_EQ(hex(der(*attributes.get_element(1))), kAttributeB);
}

TEST(AsnSetOf, EncodesItsElementsInDerOrder) {
    TXVASNAttributes attributes;
    // Added in reverse on purpose: DER orders a SET OF by the encodings of its elements, and these
    // two differ in the last byte, 61 before 62.
    fillAttribute(*attributes.add_child(), "b");
    fillAttribute(*attributes.add_child(), "a");
    EXPECT_EQ(hex(der(attributes)), "31 24 " + kAttributeA + " " + kAttributeB);
    // The order of the elements in memory is checked only after this call; the line before it
    // checks the order in the output.
    ASSERT_EQ(attributes.sort_children(), 0);
    EXPECT_EQ(hex(der(*attributes.get_element(0))), kAttributeA);
}

TEST(AsnCollection, AddDeleteAndTheirLimits) {
    TXVASNx509Extensions list;
    TXVASNx509Extension* second = list.add_child();
    // Inserts at the front, so the element created second comes first in the list and in the
    // encoding.
    TXVASNx509Extension* first = list.add_child_before();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(list.get_element(0), first);
    static const unsigned int basicConstraints[] = {2, 5, 29, 19};
    static const unsigned int keyUsage[] = {2, 5, 29, 15};
    first->extnID.set_value(basicConstraints);
    first->extnValue.set_value("\x30\x00", 2);
    second->extnID.set_value(keyUsage);
    // Only this extension is critical. The other leaves out its FALSE default, which makes it 9
    // bytes of content against 13 here, and 11 + 15 = 26 (0x1a) in all.
    second->critical.set_value(true);
    second->extnValue.set_value("\x03\x01\x00", 3);
    const std::string before = der(list);
    EXPECT_EQ(hex(before),
              "30 1a 30 09 06 03 55 1d 13 04 02 30 00 30 0d 06 03 55 1d 0f 01 01 ff 04 03 03 01 00");

    // With two elements the valid indexes are 0 and 1. A refused delete has to leave both the
    // count and the encoding unchanged.
    EXPECT_EQ(list.delete_child(2), 82313221);
    EXPECT_EQ(list.get_child_count(), 2u);
    EXPECT_EQ(der(list), before);

    EXPECT_EQ(list.delete_child(0), 0);
    ASSERT_EQ(list.get_child_count(), 1u);
    // The remaining element is the same object as before, so pointers to it outlive the removal of
    // a neighbour.
    EXPECT_EQ(list.get_element(0), second);
    list.emptyi();
    EXPECT_EQ(list.get_child_count(), 0u);
}

TEST(AsnCollection, OptionalExtensionsRefuseToBeEmpty) {
    TXVASNTBSCertificate tbs;
    EXPECT_TRUE(tbs.extensions.is_optional());
    EXPECT_FALSE(tbs.extensions.value.is_empty_permitted());

    // Optional means that the whole field may be missing. A field that is present but holds an
    // empty list, a3 around 30 00, is still refused, since X.509 asks for at least one extension.
    TXVASNExplicit<TXVASNx509Extensions, 2, 3u> extensions;
    extensions.set_optional(true);
    EXPECT_EQ(extensions.read(asntest::view(bytes("a3 02 30 00"))), TXVASNError::EmptyNotPermitted);
    TXVASNBuffer out;
    EXPECT_EQ(extensions.write(out), 0);  // absent and optional: nothing
    EXPECT_EQ(out.getLength(), 0u);
}

TEST(AsnAttributes, OptionalAndEmptyWritesNothing) {
    TXVASNAttributes attributes;
    TXVASNBuffer out;
    EXPECT_EQ(attributes.write(out), 0);
    EXPECT_EQ(hex(out), "31 00");

    // The same empty set now disappears from the output, where it wrote 31 00 while it was
    // mandatory.
    attributes.set_optional(true);
    TXVASNBuffer none;
    EXPECT_EQ(attributes.write(none), 0);
    EXPECT_EQ(none.getLength(), 0u);

    // A request's attributes are mandatory: with none they still write their empty [0].
    TXVASNCertificationRequestInfo info;
    EXPECT_EQ(hex(der(info.attributes)), "a0 00");
}

TEST(AsnPrimitive, IntegersAsSmallValuesAndAsBytes) {
    // The values sit on the edges of the two's complement form: 128 needs a leading 00 because 80
    // alone means -128, and -129 needs ff 7f because 7f alone means 127.
    const std::vector<std::pair<long long, std::string>> cases = {
        {0, "02 01 00"},           {127, "02 01 7f"},
        {128, "02 02 00 80"},      {-1, "02 01 ff"},
        {-128, "02 01 80"},        {-129, "02 02 ff 7f"},
        {65537, "02 03 01 00 01"}, {INT64_MIN, "02 08 80 00 00 00 00 00 00 00"},
    };
    for (const auto& [value, encoding] : cases) {
        SCOPED_TRACE(value);
        TXVASNInteger integer;
        ASSERT_EQ(integer.set_value(value), 0);
        EXPECT_EQ(hex(der(integer)), encoding);
        TXVASNInteger decoded;
        decode(decoded, bytes(encoding));
        long long back = 0;
        ASSERT_EQ(decoded.get_value(back), 0);
        EXPECT_EQ(back, value);
    }
    TXVASNInteger big;
    // This is 2 to the power 64 minus 1, too large for a long long. The numeric getter refuses it,
    // while the byte getter still returns all 9 octets, sign byte included.
    decode(big, bytes("02 09 00 ff ff ff ff ff ff ff ff"));
    long long tooBig = 0;
    EXPECT_EQ(big.get_value(tooBig), TXVASNError::InvalidValue);
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    ASSERT_EQ(big.get_value(data, length), 0);
    EXPECT_EQ(length, 9u);
    // An INTEGER needs at least one content octet, so a length of zero is refused even with a
    // valid pointer.
    EXPECT_EQ(big.set_value(data, 0), TXVASNError::InvalidValue);
}

TEST(AsnPrimitive, ObjectIdentifiers) {
    TXVASNObjectID id;
    ASSERT_EQ(id.set_value(TXVASNOID::VALUE_SHA256DigestAlgorithm), 0);
    // The first two arcs share one byte: 2 * 40 + 16 = 96 = 0x60.
    EXPECT_EQ(hex(der(id)), "06 09 60 86 48 01 65 03 04 02 01");
    EXPECT_EQ(id.to_string(), TXVString("2.16.840.1.101.3.4.2.1"));
    EXPECT_TRUE(id.is_equal(TXVASNOID::VALUE_SHA256DigestAlgorithm));
    // The OID has nine arcs, so comparing against its first eight checks that a matching prefix
    // does not count as equal.
    EXPECT_FALSE(id.is_equal(TXVASNOID::VALUE_SHA256DigestAlgorithm, 8));
    EXPECT_FALSE(id.is_equal(TXVASNOID::VALUE_SHA384DigestAlgorithm));

    // Tests large arcs: 2 * 40 + 999 = 1079 = 8 * 128 + 55, which gives 88 37, and the largest
    // 32-bit arc takes five base-128 bytes.
    const unsigned int large[] = {2, 999, 4294967295u};
    ASSERT_EQ(id.set_value(large), 0);
    EXPECT_EQ(hex(der(id)), "06 07 88 37 8f ff ff ff 7f");
    std::vector<unsigned int> arcs;
    ASSERT_EQ(id.get_value(arcs), 0);
    EXPECT_EQ(arcs, std::vector<unsigned int>(std::begin(large), std::end(large)));

    // An OID needs two arcs, the first at most 2, and under 0 and 1 the second at most 39. Without
    // that limit 1.40 would encode as 80, the same byte as 2.0.
    const std::vector<std::vector<unsigned int>> refused = {{1}, {3, 1}, {1, 40}, {0, 40, 1}};
    for (const auto& bad : refused) {
        EXPECT_EQ(id.set_value(bad.data(), static_cast<unsigned int>(bad.size())), TXVASNError::InvalidValue);
    }

    TXVASNObjectID huge;  // an arc past 32 bits decodes and re-encodes, but has no arc list
    // 2a is 1.2, and the rest is 16 * 2^35 + 1 = 549755813889. The text form can still show an arc
    // that does not fit an unsigned int.
    decode(huge, bytes("06 07 2a 90 80 80 80 80 01"));
    EXPECT_EQ(huge.get_value(arcs), TXVASNError::InvalidValue);
    EXPECT_EQ(huge.to_string(), TXVString("1.2.549755813889"));
}

TEST(AsnPrimitive, BitStringsCountTheirBits) {
    TXVASNBitString bits;
    const unsigned char key[] = {0x04, 0x01, 0x02};
    // The length is given in bits: 24 for three bytes. The first content byte, 00, counts the
    // unused bits and is present even when there are no bits at all.
    ASSERT_EQ(bits.set_value(key, 24), 0);
    EXPECT_EQ(hex(der(bits)), "03 04 00 04 01 02");
    TXVASNBitString empty;
    ASSERT_EQ(empty.set_value(nullptr, 0), 0);
    EXPECT_EQ(hex(der(empty)), "03 01 00");
    TXVASNBitString decoded;
    // Two bytes with 6 unused bits leave 16 - 6 = 10.
    decode(decoded, bytes("03 03 06 ff c0"));
    const unsigned char* data = nullptr;
    std::size_t bitLength = 0;
    ASSERT_EQ(decoded.get_value(data, bitLength), 0);
    EXPECT_EQ(bitLength, 10u);
}

TEST(AsnPrimitive, NullBooleanAndStrings) {
    EXPECT_EQ(hex(der(TXVASNNull())), "05 00");
    TXVASNBoolean flag;
    flag.set_value(true);
    EXPECT_EQ(hex(der(flag)), "01 01 ff");
    TXVASNUTF8String label;
    ASSERT_EQ(label.set_value(TXVString("")), 0);
    EXPECT_EQ(hex(der(label)), "0c 00");
    TXVASNPrintableString printable;
    decode(printable, bytes("13 02 55 53"));
    EXPECT_EQ(printable.get_string(), TXVString("US"));
}

// BER forms that the decoders accept: each decodes to the given contents, and writes back as read.
TEST(AsnBer, ConstructedStringsAndLongLengths) {
    struct Case {
        const char* what;
        std::string input;
        std::string contents;
    };
    // The nested case closes its inner indefinite segment and then the outer one, hence two pairs
    // of 00 00. The last two are primitive but spell the length 2 in more bytes than DER allows.
    const std::vector<Case> cases = {
        {"definite constructed", bytes("24 06 04 01 61 04 01 62"), "ab"},
        {"indefinite constructed", bytes("24 80 04 01 61 04 01 62 00 00"), "ab"},
        {"nested segments", bytes("24 80 24 03 04 01 61 24 80 04 01 62 00 00 00 00"), "ab"},
        {"no segments", bytes("24 00"), ""},
        {"long-form length", bytes("04 81 02 61 62"), "ab"},
        {"padded length", bytes("04 82 00 02 61 62"), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXVASNOctetString octets;
        decode(octets, c.input);
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(octets.get_value(data, length), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.contents);
        EXPECT_EQ(der(octets), c.input);
        // Once the kept input is dropped, each form has to collapse to one primitive string with a
        // one-byte length.
        asntest::touchAll(octets);
        EXPECT_EQ(hex(der(octets)), hex(bytes("04") + static_cast<char>(c.contents.size()) + c.contents));
    }
}

TEST(AsnBer, IndefiniteSequencesAndAnyValues) {
    // The five zeros at the end are the length of NULL, the end of the inner sequence and the end
    // of the outer one. A reader that merely looked for the first 00 00 would stop one byte too
    // early, so the ANY has to be walked element by element.
    const std::string algorithm = bytes("30 80 06 03 2b 0e 03 30 80 05 00 00 00 00 00");
    TXVASNAlgorithmID id;
    decode(id, algorithm);
    EXPECT_EQ(id.algorithm.to_string(), TXVString("1.3.14.3"));
    EXPECT_EQ(hex(asntest::text(TXVASNUtility::getDEREncoding(id.parameters))), "30 80 05 00 00 00");
    EXPECT_EQ(der(id), algorithm);
}

TEST(AsnChoice, WritesItsAlternativeOnlyOnceChosen) {
    TXVASNECParameters parameters;
    TXVASNBuffer out;
    // The two errors are distinct: first no alternative is chosen, then one is chosen that has no
    // value yet.
    EXPECT_EQ(parameters.write(out), TXVASNError::NoSelection);
    ASSERT_EQ(parameters.select(0), 0);
    EXPECT_EQ(parameters.write(out), TXVASNError::MissingValue);  // no curve set yet
    EXPECT_EQ(parameters.select(3), TXVASNError::NoSuchChild);
    ASSERT_EQ(parameters.select(1), 0);
    // The second alternative is a NULL, which needs no value to be set before it can be written.
    EXPECT_EQ(hex(der(parameters)), "05 00");

    TXVASNTime time;
    // The tag 18 alone picks the alternative: reading selects index 1 without a call to select().
    decode(time, bytes("18 0f 32 30 35 30 30 31 30 31 30 30 30 30 30 30 5a"));
    EXPECT_EQ(time.get_selected(), 1);
    EXPECT_EQ(time.generalTime.get_string(), TXVString("20500101000000Z"));
}

TEST(AsnKeptEncoding, AChangeReachesEveryAncestor) {
    TXVASNSubjectPublicKeyInfo spki;
    decode(spki, bytes("30 0c 30 05 06 03 2b 65 70 03 03 00 ab cd"));
    const unsigned char key[] = {0x12, 0x34, 0x56};
    // The new key is one byte longer, so the outer length has to go from 0c to 0d. If the parent
    // still used its kept bytes, the old key would come out.
    ASSERT_EQ(spki.subjectPublicKey.set_value(key, 24), 0);
    EXPECT_EQ(hex(der(spki)), "30 0d 30 05 06 03 2b 65 70 03 04 00 12 34 56");
    spki.algorithm.parameters.invalidate_value();
    EXPECT_EQ(hex(der(spki.algorithm)), "30 05 06 03 2b 65 70");
}

TEST(AsnSecurityType, EachRecordGivesItToTheRightParts) {
    TXVASNRSAPrivateKey rsa(TXVASNSensitive);
    const TXVASNInteger* parts[] = {&rsa.version,         &rsa.modulus,   &rsa.publicExponent,
                                    &rsa.privateExponent, &rsa.prime1,    &rsa.prime2,
                                    &rsa.exponent1,       &rsa.exponent2, &rsa.coefficient};
    for (const TXVASNInteger* part : parts) EXPECT_EQ(part->get_security_type(), TXVASNSensitive);
    EXPECT_EQ(rsa.get_security_type(), TXVASNSensitive);

    // Only the key field takes the sensitive type; the record and its other fields stay public. A
    // caller that wants to know whether the record holds a secret cannot rely on the record's own
    // type.
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    EXPECT_EQ(info.privateKey.get_security_type(), TXVASNSensitive);
    EXPECT_EQ(info.get_security_type(), TXVASNPublic);
    EXPECT_EQ(info.version.get_security_type(), TXVASNPublic);
    EXPECT_EQ(info.privateKeyAlgorithm.get_security_type(), TXVASNPublic);
    EXPECT_EQ(info.attributes.get_security_type(), TXVASNPublic);

    TXVASNAttributes attributes(TXVASNSensitive);
    // The elements of a collection are created later, so they have to take over the type the
    // collection was built with.
    EXPECT_EQ(attributes.add_child()->get_security_type(), TXVASNSensitive);

    TXVASNECPrivateKey ec(TXVASNSensitive);
    EXPECT_EQ(ec.privateKey.get_security_type(), TXVASNSensitive);
    // The tagging wrapper takes the type while the value inside it stays public, so the two have
    // to be checked apart.
    EXPECT_EQ(ec.parameters.get_security_type(), TXVASNSensitive);
    EXPECT_EQ(ec.parameters.value.get_security_type(), TXVASNPublic);
    EXPECT_EQ(ec.publicKey.value.get_security_type(), TXVASNPublic);
    long long version = 0;
    // The version was never set here: the constructor presets 1, the version that ECPrivateKey
    // requires.
    ASSERT_EQ(ec.version.get_value(version), 0);
    EXPECT_EQ(version, 1);
}

TEST(AsnSecurityType, SensitiveValuesMarkTheirEncodingAndAreWiped) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    fillPrivateKeyInfo(info);
    // The record itself reports public, so the mark on the buffer has to come from its sensitive
    // privateKey member.
    EXPECT_TRUE(TXVASNUtility::getDEREncoding(info).isSensitive());
    TXVASNPrivateKeyInfo publicInfo;
    fillPrivateKeyInfo(publicInfo);
    EXPECT_FALSE(TXVASNUtility::getDEREncoding(publicInfo).isSensitive());

    // A decoded sensitive record: its encoding stays sensitive too.
    TXVASNRSAPrivateKey decoded(TXVASNSensitive);
    // 0x1b is 27: nine INTEGERs of three bytes each. They are placeholders for the structure and
    // do not form a working RSA key.
    decode(decoded,
           bytes("30 1b 02 01 00 02 01 0d 02 01 03 02 01 05 02 01 07 02 01 0b 02 01 01 02 01 01 02 01 0a"));
    EXPECT_TRUE(TXVASNUtility::getDEREncoding(decoded).isSensitive());

    txvtest::WipeRecorder recorder;
    auto integer = std::make_unique<TXVASNInteger>(TXVASNSensitive);
    const std::string secret = bytes("00 c5 a1 b2 c3 d4 e5 f6 07 18 29 3a");
    ASSERT_EQ(integer->set_value(secret.data(), secret.size()), 0);
    const unsigned char* stored = nullptr;
    std::size_t length = 0;
    // The address and length have to be taken before the reset, since the object cannot be asked
    // afterwards.
    ASSERT_EQ(integer->get_value(stored, length), 0);
    integer.reset();
    EXPECT_TRUE(recorder.wiped(stored, length));
}

// Where the bytes of each INTEGER, OCTET STRING and ANY in the object and its members are stored.
void storedValues(TXVASNObject& object, std::vector<std::pair<const unsigned char*, std::size_t>>& out) {
    // A composite is walked child by child and returns early, so only leaves reach the casts
    // below. The results are appended to out, which is not cleared.
    if (auto* composite = dynamic_cast<TXVASNComposite*>(&object)) {
        for (unsigned int i = 0; i < composite->get_child_count(); ++i)
            storedValues(*composite->get_child(i), out);
        return;
    }
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    if (auto* integer = dynamic_cast<TXVASNInteger*>(&object)) integer->get_value(data, length);
    if (auto* octets = dynamic_cast<TXVASNOctetString*>(&object)) octets->get_value(data, length);
    if (auto* any = dynamic_cast<TXVASNAny*>(&object)) any->get_value(data, length);
    // A leaf of another type, such as an OID, or one without a stored value leaves data null and
    // is skipped.
    if (data != nullptr) out.emplace_back(data, length);
}

// A record built public that reads a secret (a decrypted private key, say) keeps it as a secret:
// the values are wiped when they go and every encoding of them is sensitive, fresh ones included.
TEST(AsnSecurityType, WhatIsReadFromASensitiveBufferStaysSecret) {
    const std::string rsa =
        bytes("30 1b 02 01 00 02 01 0d 02 01 03 02 01 05 02 01 07 02 01 0b 02 01 01 02 01 01 02 01 0a");
    // An indefinite string of two segments: the stored value is joined from c5 a1 and b2 c3, so it
    // is a copy that has to be wiped in its own right.
    const std::string constructed = bytes("24 80 04 02 c5 a1 04 02 b2 c3 00 00");
    // The parameters are an OCTET STRING, 04 01 5a, which the record holds as an ANY.
    const std::string algorithm = bytes("30 08 06 03 2b 65 70 04 01 5a");
    struct Case {
        const char* what;
        std::unique_ptr<TXVASNObject> record;
        std::string encoding;
    };
    // The records are built without a type argument, so any sensitivity seen below comes from the
    // buffer they read.
    Case cases[] = {
        {"integers of a sequence", std::make_unique<TXVASNRSAPrivateKey>(), rsa},
        {"segments of a constructed string", std::make_unique<TXVASNOctetString>(), constructed},
        {"an ANY", std::make_unique<TXVASNAlgorithmID>(), algorithm},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXVBuffer secret(c.encoding.data(), c.encoding.size());
        secret.setSensitiveData();
        TXVASNUtility::setDEREncoding(*c.record, secret);
        EXPECT_TRUE(TXVASNUtility::getDEREncoding(*c.record).isSensitive());
        // Before this call the kept input could be what carries the mark. Dropping it forces a new
        // encoding, which shows that the values themselves remember it.
        asntest::touchAll(*c.record);
        const TXVBuffer fresh = TXVASNUtility::getDEREncoding(*c.record);
        EXPECT_TRUE(fresh.isSensitive());

        txvtest::WipeRecorder recorder;
        std::vector<std::pair<const unsigned char*, std::size_t>> values;
        storedValues(*c.record, values);
        // Guards the loop at the end: with no values collected it would check nothing and pass.
        ASSERT_FALSE(values.empty());
        // The addresses are collected first and the record destroyed here, while the recorder is
        // in place to see the wipes.
        c.record.reset();
        for (const auto& [data, length] : values) EXPECT_TRUE(recorder.wiped(data, length));
    }
}

}  // namespace
