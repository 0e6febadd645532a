/*
 * Pins the text that P11Util produces for numeric codes, byte strings, attribute arrays and
 * mechanisms, and the way back from a name to its value. Fixed tables drive the lookups, while
 * small helpers turn the results into plain strings for comparison. For the attribute dumps, a
 * builder owns the value bytes and hands out an array pointing into them, so it must outlive the
 * dump. Whole texts are compared in the format tests, which makes spacing and line breaks part of
 * what is checked. Other tests make sure that key material stays out of the output and that a
 * false length does not lead to a read past a buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "pkcs11names.h"

namespace {

// Doubles as the answer for a name that is not found, so the tests also feed it to the lookups as
// a value.
constexpr CK_ULONG kAllBits = ~CK_ULONG{0};

std::string str(const TXVString& text) { return text.str(); }

struct NameCase {
    // A plain function pointer lets every lookup with this signature share one table of cases.
    TXVString (*lookup)(CK_ULONG);
    CK_ULONG value;
    const char* expected;
};

TEST(NameTables, NameValuesAndFallBackToHex) {
    // A value without a name comes back as lowercase hexadecimal without padding, such as 0x83.
    // All bits set follows the same rule for mechanisms, but has a marker text of its own among
    // the object classes.
    const NameCase cases[] = {
        {P11Util::mechanismName, CKM_RSA_PKCS, "CKM_RSA_PKCS"},
        // Two rows share 0x1040; the first names it.
        {P11Util::mechanismName, 0x1040, "CKM_EC_KEY_PAIR_GEN"},
        {P11Util::mechanismName, 0x1050, "CKM_ECDH1_DERIVE"},
        {P11Util::mechanismName, 0x2B5, "CKM_SHA3_224"},
        {P11Util::mechanismName, 0x2002, "CKM_X9_42_DH_PKCS_PARAMETER_GEN"},
        {P11Util::mechanismName, 0xDE436976, "CKM_NFKM_WRAP_BLOB"},
        {P11Util::mechanismName, 0xDE43697A, "CKM_HAS160"},
        {P11Util::mechanismName, 0x80000000, "CKM_VENDOR_DEFINED"},
        {P11Util::mechanismName, 0x1086, "0x1086"},
        {P11Util::mechanismName, kAllBits, "0xffffffffffffffff"},
        {P11Util::getMechanismName, CKM_SHA256, "CKM_SHA256"},
        {P11Util::mechanismNameSafe, CKM_AES_CBC_PAD, "CKM_AES_CBC_PAD"},
        {P11Util::attributeName, CKA_CLASS, "CKA_CLASS"},
        {P11Util::attributeName, 0x40000211, "CKA_WRAP_TEMPLATE"},
        {P11Util::attributeName, 0x83, "0x83"},
        {P11Util::attributeName, 0x134, "0x134"},
        {P11Util::objectClassName, CKO_PRIVATE_KEY, "CKO_PRIVATE_KEY"},
        {P11Util::objectClassName, 0x8000020A, "CKO_ADAPTER(Eracom)"},
        {P11Util::objectClassName, kAllBits, "P11_UTIL_NOT_SET_MARKER"},
        {P11Util::objectClassName, 7, "0x7"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(c.lookup(c.value)), c.expected) << std::hex << c.value;
}

// The way back is not one to one: two names lead to 0x1040, though only the first of them is given
// for that value. A name must match in full and in case, so "CKA_CLAS" and the lowercase spelling
// both give all bits.
TEST(NameTables, NamesGiveTheirValueAndUnknownNamesAllBits) {
    EXPECT_EQ(P11Util::mechanismValue("CKM_EC_KEY_PAIR_GEN"), 0x1040u);
    EXPECT_EQ(P11Util::mechanismValue("CKM_ECDSA_KEY_PAIR_GEN"), 0x1040u);
    EXPECT_EQ(P11Util::mechanismValue("CKM_KCDSA_PARAMETER_GEN"), 0xDE438972u);
    EXPECT_EQ(P11Util::attributeValue("CKA_UNWRAP_TEMPLATE"), 0x40000212u);
    EXPECT_EQ(P11Util::mechanismValue("CKM_NO_SUCH_THING"), kAllBits);
    EXPECT_EQ(P11Util::mechanismValue(""), kAllBits);
    EXPECT_EQ(P11Util::mechanismValue("ckm_rsa_pkcs"), kAllBits);
    EXPECT_EQ(P11Util::attributeValue("CKA_CLAS"), kAllBits);
}

// Both ends are included, so a single value has first equal to last.
struct Range {
    CK_RV first;
    CK_RV last;
};

TEST(NameTables, ReturnValueNamesCoverExactlyTheirValues) {
    // The gaps matter as much as the ranges: 0x4, 0xB2 and 0x111, for example, lie between them
    // and must be answered as unknown.
    const Range named[] = {{0x0, 0x3},     {0x5, 0xA},     {0x10, 0x13},   {0x20, 0x21},   {0x30, 0x32},
                           {0x40, 0x41},   {0x50, 0x51},   {0x54, 0x54},   {0x60, 0x60},   {0x62, 0x6A},
                           {0x70, 0x71},   {0x82, 0x82},   {0x90, 0x91},   {0xA0, 0xA4},   {0xB0, 0xB1},
                           {0xB3, 0xB8},   {0xC0, 0xC1},   {0xD0, 0xD1},   {0xE0, 0xE2},   {0xF0, 0xF2},
                           {0x100, 0x105}, {0x110, 0x110}, {0x112, 0x115}, {0x120, 0x121}, {0x130, 0x130},
                           {0x150, 0x150}, {0x160, 0x160}, {0x170, 0x170}, {0x180, 0x180}, {0x190, 0x191},
                           {0x1A0, 0x1A1}};
    const auto isNamed = [&](CK_RV rv) {
        for (const auto& r : named) {
            if (rv >= r.first && rv <= r.last) return true;
        }
        return false;
    };
    int count = 0;
    // Running to 0x1B0, beyond the last range, also checks that the values right after 0x1A1 have
    // no name.
    for (CK_RV rv = 0; rv <= 0x1B0; ++rv) {
        const std::string name = P11Util::returnValueName(rv);
        if (isNamed(rv)) {
            ++count;
            EXPECT_EQ(name.rfind("CKR_", 0), 0u) << std::hex << rv;
        } else {
            EXPECT_EQ(name, "UnknownRv") << std::hex << rv;
        }
    }
    // The counter follows the ranges above, not the lookup, so this guards the test's own table
    // against a lost or widened range. Their widths add up to 84.
    EXPECT_EQ(count, 84);
    EXPECT_STREQ(P11Util::returnValueName(CKR_OK), "CKR_OK");
    EXPECT_STREQ(P11Util::returnValueName(0xB3), "CKR_SESSION_HANDLE_INVALID");
    EXPECT_STREQ(P11Util::returnValueName(0x1A1), "CKR_MUTEX_NOT_LOCKED");
    EXPECT_STREQ(P11Util::returnValueName(0x80000000), "CKR_VENDOR_DEFINED");
    EXPECT_STREQ(P11Util::returnValueName(0x80000001), "UnknownRv");
    EXPECT_STREQ(P11Util::returnValueName(kAllBits), "UnknownRv");
}

// Unlike the mechanism lookup, these answer an unknown value with a fixed word and not with its
// number. The words are compared letter for letter, so changing one in the lookup means changing
// it here.
TEST(NameTables, SmallEnumerationsHaveFixedWords) {
    EXPECT_STREQ(P11Util::certificateTypeName(0), "X509Cert");
    EXPECT_STREQ(P11Util::certificateTypeName(1), "X509AttrCert");
    EXPECT_STREQ(P11Util::certificateTypeName(0x80000000), "VerndorDefniedCertType");
    EXPECT_STREQ(P11Util::certificateTypeName(2), "UnknownCertType");
    EXPECT_STREQ(P11Util::hardwareFeatureName(1), "MonotonicCounter");
    EXPECT_STREQ(P11Util::hardwareFeatureName(2), "Clock");
    EXPECT_STREQ(P11Util::hardwareFeatureName(3), "UnknownHwFeature");
    EXPECT_STREQ(P11Util::userTypeName(0), "SO");
    EXPECT_STREQ(P11Util::userTypeName(1), "User");
    EXPECT_STREQ(P11Util::userTypeName(2), "UnknownUserType");
    EXPECT_STREQ(P11Util::keyTypeName(0x3), "CKK_EC");
    EXPECT_STREQ(P11Util::keyTypeName(0x1F), "CKK_AES");
    EXPECT_STREQ(P11Util::keyTypeName(0x80000000), "CKK_VENDOR_DEFINED");
    EXPECT_STREQ(P11Util::keyTypeName(0x17), "UnknownKeyType");
    // Compared in all 64 bits: the low half alone is not enough.
    EXPECT_STREQ(P11Util::userTypeName(0x100000001), "UnknownUserType");
}

std::string bytes(const std::vector<unsigned char>& b) {
    return str(P11Util::formatBytes(b.data(), static_cast<std::uint32_t>(b.size())));
}

// One unprintable byte turns the whole text to hexadecimal, including its readable part: "abc"
// with a newline becomes 0x6162630a. Space and tilde are the outermost characters still shown as
// text, and 0x7F is already outside. Empty input gives the bare prefix.
TEST(FormatBytes, PrintableTextAsItIsEverythingElseInHex) {
    EXPECT_EQ(str(P11Util::formatBytes(nullptr, 0)), "0x");
    EXPECT_EQ(bytes({'a', 'b', 'c'}), "abc");
    EXPECT_EQ(bytes({' ', '~'}), " ~");
    EXPECT_EQ(bytes({'a', 'b', 'c', '\n'}), "0x6162630a");
    EXPECT_EQ(bytes({0x01, 0xAB, 0x0A}), "0x01ab0a");
    EXPECT_EQ(bytes({0x7F}), "0x7f");
    EXPECT_EQ(bytes({0x00, 0xFF}), "0x00ff");
}

// An attribute array whose values live beside it (a deque never moves its elements).
class Attributes {
public:
    Attributes& raw(CK_ATTRIBUTE_TYPE type, std::vector<unsigned char> value) {
        // The bytes are moved into their final place before their address is taken; a pointer into
        // the parameter's own storage could not be relied on after the call.
        auto& stored = values_.emplace_back(std::move(value));
        // An empty vector may still return a non-null data pointer, which the dump would show as
        // EMPTY. The explicit null makes it NULL.
        array_.push_back({type, stored.empty() ? nullptr : stored.data(), stored.size()});
        return *this;
    }
    Attributes& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
        // The value is stored in the machine's own byte order and at full width, as the module
        // would write it. That is where the length 8 in the expected dumps comes from.
        std::vector<unsigned char> b(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
        return raw(type, std::move(b));
    }
    // No buffer, only a length, as in a request for the value's size.
    Attributes& null(CK_ATTRIBUTE_TYPE type, CK_ULONG length) {
        array_.push_back({type, nullptr, length});
        return *this;
    }
    // The pointers inside lead into this object's storage, so the array must not be used after the
    // object is gone. A copy of the object would still point at the original's bytes.
    const std::vector<CK_ATTRIBUTE>& array() const { return array_; }

private:
    std::deque<std::vector<unsigned char>> values_;
    std::vector<CK_ATTRIBUTE> array_;
};

// The optional lengths run parallel to the attributes and give the real size of each buffer, which
// may be smaller than the length the attribute claims.
std::string dump(const std::vector<CK_ATTRIBUTE>& attributes, bool uninitialized = false,
                 const std::vector<CK_ULONG>* bufferLengths = nullptr) {
    std::ostringstream out;
    P11Util::traceAttributes(out, attributes, uninitialized, bufferLengths);
    return out.str();
}

TEST(AttributeDump, ShowsTracedValuesAndHidesKeyMaterial) {
    Attributes a;
    a.ulong(CKA_CLASS, CKO_PRIVATE_KEY).raw(CKA_VALUE, {'s', 'e', 'c', 'r', 'e', 't'});
    EXPECT_EQ(dump(a.array()),
              "0 type: (0) CKA_CLASS valueAdr: pValue valueLen: 8\n"
              "  value: 3 (CKO_PRIVATE_KEY)\n"
              "1 type: (17) CKA_VALUE valueAdr: pValue valueLen: 6\n"
              "  value: Not Traced");
    // Marked as uninitialized, no value is printed at all, not even for the class that was shown
    // before, because the buffers may not hold anything meaningful yet.
    EXPECT_EQ(dump(a.array(), true),
              "0 type: (0) CKA_CLASS valueAdr: <UninitializedData> valueLen: 8\n"
              "1 type: (17) CKA_VALUE valueAdr: <UninitializedData> valueLen: 6");
}

// The number in brackets is decimal while an unnamed type falls back to hexadecimal, so
// CKA_KEY_TYPE + 0x1000 appears as (4352) 0x1100. A null pointer ends the entry after the length,
// whether that is 0 or 12. Entries are separated by line breaks, with none after the last.
TEST(AttributeDump, EachKindOfValueHasItsText) {
    Attributes a;
    a.ulong(CKA_KEY_TYPE, CKK_RSA)
        .raw(CKA_TOKEN, {1})
        .raw(CKA_SIGN, {0})
        .ulong(CKA_MODULUS_BITS, 2048)
        .raw(CKA_LABEL, {'k', 'e', 'y'})
        .raw(CKA_ID, {0x01, 0xAB})
        .raw(CKA_KEY_TYPE + 0x1000, {})
        .null(CKA_SUBJECT, 0)
        .null(CKA_ISSUER, 12);
    EXPECT_EQ(dump(a.array()),
              "0 type: (256) CKA_KEY_TYPE valueAdr: pValue valueLen: 8\n"
              "  value: 0 (CKK_RSA)\n"
              "1 type: (1) CKA_TOKEN valueAdr: pValue valueLen: 1\n"
              "  value: true\n"
              "2 type: (264) CKA_SIGN valueAdr: pValue valueLen: 1\n"
              "  value: false\n"
              "3 type: (289) CKA_MODULUS_BITS valueAdr: pValue valueLen: 8\n"
              "  value: 2048\n"
              "4 type: (3) CKA_LABEL valueAdr: pValue valueLen: 3\n"
              "  value: key\n"
              "5 type: (258) CKA_ID valueAdr: pValue valueLen: 2\n"
              "  value: 0x01ab\n"
              "6 type: (4352) 0x1100 valueAdr: NULL valueLen: 0\n"
              "7 type: (257) CKA_SUBJECT valueAdr: NULL valueLen: 0\n"
              "8 type: (129) CKA_ISSUER valueAdr: NULL valueLen: 12");
    EXPECT_EQ(dump({}), "<empty>");
}

// Four bytes are too few for a CK_ULONG, and reading them as one would run past the buffer. They
// are printed in memory order instead, so 3 appears as 0x03000000.
TEST(AttributeDump, ShortNumberIsShownAsBytes) {
    Attributes a;
    a.raw(CKA_CLASS, {0x03, 0x00, 0x00, 0x00});
    EXPECT_EQ(dump(a.array()), "0 type: (0) CKA_CLASS valueAdr: pValue valueLen: 4\n  value: 0x03000000");
}

// A set pointer with length 0 is told apart from a null pointer: EMPTY here, NULL there.
TEST(AttributeDump, PointerSetWithLengthZeroIsEmpty) {
    unsigned char byte = 0x42;
    const std::vector<CK_ATTRIBUTE> a = {{CKA_LABEL, &byte, 0}};
    EXPECT_EQ(dump(a), "0 type: (3) CKA_LABEL valueAdr: EMPTY valueLen: 0");
}

TEST(AttributeDump, SecretsNeverAppear) {
    // Recognisable in either form the formatter could print them.
    const std::vector<unsigned char> secret = {'S', 'E', 'K', 'R', 'I', 'T'};
    const CK_ATTRIBUTE_TYPE secretTypes[] = {CKA_VALUE,          CKA_PRIVATE_EXPONENT,  CKA_PRIME_1,
                                             CKA_PRIME_2,        CKA_EXPONENT_1,        CKA_EXPONENT_2,
                                             CKA_COEFFICIENT,    CKA_APPLICATION,       CKA_CHECK_VALUE,
                                             CKA_VENDOR_DEFINED, CKA_VENDOR_DEFINED + 5};
    // The value is printable, so it would come out as text if it were shown, but the hexadecimal
    // form is searched for as well. The last type checks that a vendor type above the base value
    // is hidden too.
    for (CK_ATTRIBUTE_TYPE type : secretTypes) {
        Attributes a;
        a.raw(type, secret);
        const std::string text = dump(a.array());
        EXPECT_EQ(text.find("SEKRIT"), std::string::npos) << text;
        EXPECT_EQ(text.find("53454b524954"), std::string::npos) << text;
        // Without this the test would also pass if the dump dropped the attribute altogether.
        EXPECT_NE(text.find("value: Not Traced"), std::string::npos) << text;
    }
}

TEST(AttributeDump, NeverReadsALengthTheBufferCannotHold) {
    // One real byte behind each pointer: under the address sanitizer any read past it fails the test.
    unsigned char label = 'x';
    unsigned char id = 0x01;
    const std::vector<CK_ATTRIBUTE> a = {{CKA_LABEL, &label, CK_UNAVAILABLE_INFORMATION}, {CKA_ID, &id, 64}};
    // Each buffer really holds one byte. The first length has all bits set and is reported as
    // unavailable although it also exceeds the buffer, so that mark takes precedence; 64 is an
    // ordinary length and is reported as beyond the buffer.
    const std::vector<CK_ULONG> buffers = {1, 1};
    EXPECT_EQ(dump(a, false, &buffers),
              "0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 18446744073709551615\n"
              "  value: <unavailable>\n"
              "1 type: (258) CKA_ID valueAdr: pValue valueLen: 64\n"
              "  value: <beyond buffer>");
    // Without buffer sizes the unavailable mark alone still keeps the dump from reading.
    EXPECT_EQ(dump({a[0]}),
              "0 type: (3) CKA_LABEL valueAdr: pValue valueLen: 18446744073709551615\n"
              "  value: <unavailable>");
    // A type that is never shown stays "Not Traced", whatever its length says.
    unsigned char key = 'k';
    // The same two lengths as above, now on a hidden type: the decision not to show a type comes
    // before any judgement of its length.
    const std::vector<CK_ATTRIBUTE> secret = {{CKA_VALUE, &key, CK_UNAVAILABLE_INFORMATION},
                                              {CKA_VALUE, &key, 64}};
    EXPECT_EQ(dump(secret, false, &buffers),
              "0 type: (17) CKA_VALUE valueAdr: pValue valueLen: 18446744073709551615\n"
              "  value: Not Traced\n"
              "1 type: (17) CKA_VALUE valueAdr: pValue valueLen: 64\n"
              "  value: Not Traced");
}

// Streams the pointer itself, for which an operator prints the mechanism behind it instead of an
// address. That is also why a null pointer can be printed.
std::string mechanism(const CK_MECHANISM* m) {
    std::ostringstream out;
    out << m;
    return out.str();
}

TEST(MechanismText, NameParameterAndLength) {
    unsigned char iv[8] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF};
    CK_MECHANISM desCbc = {CKM_DES_CBC, iv, sizeof iv};
    EXPECT_EQ(mechanism(&desCbc), "{CKM_DES_CBC, {0x00010203040506ff}, 8}");
    CK_MECHANISM sha1 = {CKM_SHA_1, nullptr, 0};
    EXPECT_EQ(mechanism(&sha1), "{CKM_SHA_1, NULL, 0}");
    // A set pointer with length 0 keeps its braces and the bare prefix, whereas a null parameter
    // is written as NULL.
    CK_MECHANISM empty = {CKM_AES_CBC, iv, 0};
    EXPECT_EQ(mechanism(&empty), "{CKM_AES_CBC, {0x}, 0}");
    EXPECT_EQ(mechanism(nullptr), "NULL");
}

// The key is printable text and would be easy to read in a log. Comparing the whole output rules
// it out in every form, while the length of 32 may still be shown.
TEST(MechanismText, KeyedDigestsNeverShowTheirKey) {
    unsigned char key[32];
    std::memset(key, 'K', sizeof key);
    const CK_MECHANISM_TYPE keyed[] = {CKM_MD2_HMAC,    CKM_MD5_HMAC,    CKM_SHA_1_HMAC, CKM_SHA256_HMAC,
                                       CKM_SHA224_HMAC, CKM_SHA384_HMAC, CKM_SHA512_HMAC};
    for (CK_MECHANISM_TYPE type : keyed) {
        CK_MECHANISM m = {type, key, sizeof key};
        EXPECT_EQ(mechanism(&m), "{" + str(P11Util::mechanismName(type)) + ", Not Traced, 32}");
    }
}

}  // namespace
