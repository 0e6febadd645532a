/*
 * Checks a PKCS #11 attribute template from both sides: values are stored through typed setters or
 * placeholders, then read back through getters, raw bytes or the CK_ATTRIBUTE array made for a
 * module. The array shares memory with the template, so bytes written through it show up in later
 * reads. Entries are keyed by attribute type, which fixes the array order and makes a second set
 * replace the first. Each test builds its own template, so none depends on another having run.
 */
#include "attributetemplate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Returns a copy of the stored bytes. An absent type and a present but empty value both give an
// empty vector, so a test that must tell them apart also needs contains().
std::vector<unsigned char> valueOf(const AttributeTemplate& t, CK_ATTRIBUTE_TYPE type) {
    const auto entry = t.find(type);
    if (entry == t.end()) return {};
    const TXVBuffer& v = entry->second;
    return {v.getValue(), v.getValue() + v.getLength()};
}

std::vector<CK_ATTRIBUTE_TYPE> typesOf(const std::vector<CK_ATTRIBUTE>& array) {
    std::vector<CK_ATTRIBUTE_TYPE> types;
    types.reserve(array.size());
    for (const auto& a : array) types.push_back(a.type);
    return types;
}

// Entries are set in a scrambled order so that insertion order cannot pass by accident. Sorting is
// numeric: CKA_CLASS is 0, CKA_TOKEN 1, CKA_LABEL 3, CKA_ID 0x102, and the vendor type comes last.
TEST(AttributeTemplate, ReachesTheModuleInAscendingTypeOrder) {
    AttributeTemplate t;
    const unsigned char id[] = {0x01, 0x02};
    t.setBytes(CKA_ID, id, sizeof id);
    t.setULong(CKA_VENDOR_DEFINED + 1, 7);
    t.setString(CKA_LABEL, "key");
    t.setBool(CKA_TOKEN, 1);
    t.setULong(CKA_CLASS, CKO_PRIVATE_KEY);

    std::vector<CK_ATTRIBUTE> array;
    t.toCKAttributes(array);
    EXPECT_EQ(typesOf(array), (std::vector<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_TOKEN, CKA_LABEL, CKA_ID,
                                                              CKA_VENDOR_DEFINED + 1}));
    // The array points at the template's own bytes.
    EXPECT_EQ(array[3].pValue, t.find(CKA_ID)->second.getValue());
    EXPECT_EQ(array[3].ulValueLen, 2u);
    EXPECT_EQ(std::memcmp(array[2].pValue, "key", 3), 0);
}

TEST(AttributeTemplate, ConversionAppendsAfterWhatTheArrayHolds) {
    AttributeTemplate t;
    t.setBool(CKA_SIGN, 1);
    t.setBytes(CKA_SUBJECT, nullptr, 0);
    // Only the appended part is sorted. CKA_MODULUS (0x120) stays ahead of CKA_SUBJECT (0x101)
    // because it was already in the array.
    std::vector<CK_ATTRIBUTE> array = {{CKA_VALUE, nullptr, 0}, {CKA_MODULUS, nullptr, 0}};
    t.toCKAttributes(array);
    EXPECT_EQ(typesOf(array),
              (std::vector<CK_ATTRIBUTE_TYPE>{CKA_VALUE, CKA_MODULUS, CKA_SUBJECT, CKA_SIGN}));
    // An empty value goes out as a null pointer with length 0.
    EXPECT_EQ(array[2].pValue, nullptr);
    EXPECT_EQ(array[2].ulValueLen, 0u);

    std::vector<CK_ATTRIBUTE> none;
    AttributeTemplate().toCKAttributes(none);
    EXPECT_TRUE(none.empty());
}

TEST(AttributeTemplate, SettingATypeAgainReplacesIt) {
    AttributeTemplate t;
    t.setString(CKA_LABEL, "first");
    t.setString(CKA_LABEL, "second");
    // A placeholder follows the same replace rule as a setter, so it neither adds a second label
    // nor blocks the next setString.
    t.addPlaceholder(CKA_LABEL);
    t.setString(CKA_LABEL, "third");
    EXPECT_EQ(t.size(), 1u);
    TXVString label;
    ASSERT_TRUE(t.getString(CKA_LABEL, label));
    EXPECT_EQ(label, TXVString("third"));
}

TEST(AttributeTemplate, ValueEncodings) {
    AttributeTemplate t;
    t.setBool(CKA_TOKEN, 1);
    // Only 1 is stored as true here; 2 is written as a zero byte. Reading is looser: getBool
    // reports a stored 0x02 as 1.
    t.setBool(CKA_PRIVATE, 2);
    t.setBool(CKA_SIGN, 0);
    t.setULong(CKA_CLASS, 0x0102030405060708);
    // The explicit length 5 gets the NUL and "cd" into the std::string, so the cut to "ab" is not
    // just the literal ending early.
    t.setString(CKA_LABEL, TXVString(std::string("ab\0cd", 5)));
    EXPECT_EQ(valueOf(t, CKA_TOKEN), (std::vector<unsigned char>{1}));
    EXPECT_EQ(valueOf(t, CKA_PRIVATE), (std::vector<unsigned char>{0}));
    EXPECT_EQ(valueOf(t, CKA_SIGN), (std::vector<unsigned char>{0}));
    // The expected bytes are copied from a real CK_ULONG, which keeps the check valid for either
    // byte order.
    CK_ULONG host = 0x0102030405060708;
    std::vector<unsigned char> hostBytes(sizeof host);
    std::memcpy(hostBytes.data(), &host, sizeof host);
    EXPECT_EQ(valueOf(t, CKA_CLASS), hostBytes);
    // Text stops at its first NUL.
    EXPECT_EQ(valueOf(t, CKA_LABEL), (std::vector<unsigned char>{'a', 'b'}));
}

TEST(AttributeTemplate, PlaceholdersAreSizedByTheAttributesKind) {
    AttributeTemplate t;
    // These types get an entry with no bytes, unlike the eight zero bytes of a number and the
    // single zero byte of a flag.
    const CK_ATTRIBUTE_TYPE empty[] = {CKA_LABEL,      CKA_START_DATE, CKA_EC_PARAMS,
                                       CKA_VALUE_BITS, CKA_VALUE,      CKA_VENDOR_DEFINED + 1};
    t.addPlaceholder(CKA_KEY_TYPE);
    t.addPlaceholder(CKA_SENSITIVE);
    for (CK_ATTRIBUTE_TYPE type : empty) t.addPlaceholder(type);
    EXPECT_EQ(valueOf(t, CKA_KEY_TYPE), std::vector<unsigned char>(8, 0));
    EXPECT_EQ(valueOf(t, CKA_SENSITIVE), std::vector<unsigned char>(1, 0));
    for (CK_ATTRIBUTE_TYPE type : empty) {
        // Must be an ASSERT: it leaves the test before the next line can dereference end().
        ASSERT_TRUE(t.contains(type)) << type;
        EXPECT_TRUE(t.find(type)->second.empty()) << type;
    }
    // An unfilled empty placeholder reads as absent.
    TXVBuffer out(reinterpret_cast<const unsigned char*>("keep"), 4);
    EXPECT_FALSE(t.getBytes(CKA_LABEL, out));
    EXPECT_EQ(out.getLength(), 4u);
}

TEST(AttributeTemplate, KindTable) {
    struct Row {
        CK_ATTRIBUTE_TYPE type;
        AttributeValueKind kind;
    };
    const Row rows[] = {
        {CKA_CLASS, AttributeValueKind::ULong},
        {CKA_CERTIFICATE_TYPE, AttributeValueKind::ULong},
        {CKA_VALUE_LEN, AttributeValueKind::ULong},
        {CKA_MODIFIABLE, AttributeValueKind::Bool},
        {CKA_TRUSTED, AttributeValueKind::Bool},
        {CKA_APPLICATION, AttributeValueKind::Text},
        {CKA_VALUE_BITS, AttributeValueKind::Bytes},
        {CKA_VENDOR_DEFINED, AttributeValueKind::Bytes},
        {CKA_END_DATE, AttributeValueKind::Date},
        {CKA_EC_PARAMS, AttributeValueKind::Der},
        {CKA_VENDOR_DEFINED + 1, AttributeValueKind::Other},
        {CKA_PRIME_BITS, AttributeValueKind::Other},
    };
    for (const auto& row : rows) EXPECT_EQ(attributeValueKind(row.type), row.kind) << row.type;
    // Names are padded with spaces to 21 characters, the length of CKA_NEVER_EXTRACTABLE, which
    // therefore gets none. A type without a known name shows question marks, padded the same way.
    EXPECT_EQ(paddedAttributeName(CKA_ID), TXVString("CKA_ID               "));
    EXPECT_EQ(paddedAttributeName(CKA_NEVER_EXTRACTABLE), TXVString("CKA_NEVER_EXTRACTABLE"));
    EXPECT_EQ(paddedAttributeName(CKA_PRIME_BITS), TXVString("CKA_?_?_?            "));
}

// Bytes 01 02 03 04 read as 0x04030201 whatever the host order. With nine bytes, the first eight
// are taken as a host CK_ULONG and the trailing 0xEE is ignored.
TEST(AttributeTemplate, ULongReadsShortValuesLittleEndianAndLongOnesInHostOrder) {
    AttributeTemplate t;
    const unsigned char one[] = {0x03};
    const unsigned char four[] = {0x01, 0x02, 0x03, 0x04};
    unsigned char nine[9];
    const CK_ULONG host = 0x1122334455667788;
    std::memcpy(nine, &host, sizeof host);
    nine[8] = 0xEE;
    t.setBytes(CKA_CLASS, one, sizeof one);
    t.setBytes(CKA_KEY_TYPE, four, sizeof four);
    t.setBytes(CKA_MODULUS_BITS, nine, sizeof nine);

    // Starting with all bits set exposes a getter that fills only the low bytes: the one-byte
    // value must read as 3, with the upper bytes cleared.
    CK_ULONG out = ~CK_ULONG{0};
    ASSERT_TRUE(t.getULong(CKA_CLASS, out));
    EXPECT_EQ(out, 3u);
    ASSERT_TRUE(t.getULong(CKA_KEY_TYPE, out));
    EXPECT_EQ(out, 0x04030201u);
    ASSERT_TRUE(t.getULong(CKA_MODULUS_BITS, out));
    EXPECT_EQ(out, host);
}

TEST(AttributeTemplate, GettersLeaveTheirOutputAloneWhenAbsentOrEmpty) {
    AttributeTemplate t;
    t.setBytes(CKA_LABEL, nullptr, 0);
    unsigned int flag = 7;
    CK_ULONG number = 7;
    TXVBuffer bytes(reinterpret_cast<const unsigned char*>("x"), 1);
    TXVString text("x");
    // CKA_TOKEN was never set and CKA_LABEL is present but empty; both must fail in the same way.
    for (CK_ATTRIBUTE_TYPE type : {CKA_TOKEN, CKA_LABEL}) {
        EXPECT_FALSE(t.getBool(type, flag));
        EXPECT_FALSE(t.getULong(type, number));
        EXPECT_FALSE(t.getBytes(type, bytes));
        EXPECT_FALSE(t.getString(type, text));
    }
    EXPECT_EQ(flag, 7u);
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(bytes.getLength(), 1u);
    EXPECT_EQ(text, TXVString("x"));
}

TEST(AttributeTemplate, GettersReadPresentValues) {
    AttributeTemplate t;
    const unsigned char two[] = {0x02};
    t.setBytes(CKA_SENSITIVE, two, sizeof two);
    const unsigned char label[] = {'a', 0, 'b'};
    t.setBytes(CKA_LABEL, label, sizeof label);

    unsigned int flag = 0;
    ASSERT_TRUE(t.getBool(CKA_SENSITIVE, flag));
    EXPECT_EQ(flag, 1u);
    TXVString text;
    ASSERT_TRUE(t.getString(CKA_LABEL, text));
    // The length 3 keeps the embedded NUL in the expected text. Unlike setString, getString does
    // not cut stored bytes at a NUL.
    EXPECT_EQ(text, TXVString(std::string("a\0b", 3)));
    TXVBuffer bytes;
    ASSERT_TRUE(t.getBytes(t.find(CKA_LABEL), bytes));
    EXPECT_EQ(bytes, TXVBuffer(label, sizeof label));
    // Passing end() is allowed and counts as absent, so a find() result can go straight to a
    // getter.
    EXPECT_FALSE(t.getBool(t.end(), flag));
}

TEST(AttributeTemplate, EveryValueIsSensitiveAndSoAreCopiesHandedOut) {
    AttributeTemplate t;
    const unsigned char key[] = {0x10, 0x20, 0x30};
    TXVBuffer publicBuffer(key, sizeof key);
    // Establishes the premise: the source starts out not sensitive, so a sensitive entry got its
    // mark from the template.
    ASSERT_FALSE(publicBuffer.isSensitive());
    t.setBytes(CKA_VALUE, key, sizeof key);
    t.setBytes(CKA_PRIME_1, publicBuffer);
    t.setBool(CKA_TOKEN, 1);
    t.setULong(CKA_CLASS, CKO_SECRET_KEY);
    t.setString(CKA_LABEL, "k");
    t.addPlaceholder(CKA_KEY_TYPE);
    t.addPlaceholder(CKA_PRIVATE_EXPONENT);
    for (const auto& [type, value] : t) EXPECT_TRUE(value.isSensitive()) << type;

    TXVBuffer out;
    ASSERT_TRUE(t.getBytes(CKA_VALUE, out));
    EXPECT_TRUE(out.isSensitive());
    // Storing marks the template's copy and leaves the caller's buffer as it was.
    EXPECT_FALSE(publicBuffer.isSensitive());
}

// The placeholder's zero bytes serve as the output buffer: toCKAttributes exposes them through
// pValue, and the getters then read the same memory. Replacing an entry between those steps could
// leave pValue pointing at old storage.
TEST(AttributeTemplate, ModuleWritesIntoPlaceholdersInPlace) {
    AttributeTemplate request;
    request.addPlaceholder(CKA_CLASS);
    request.addPlaceholder(CKA_TOKEN);
    std::vector<CK_ATTRIBUTE> array;
    request.toCKAttributes(array);
    // CKO_CERTIFICATE is 1, so it differs from the 0 that an untouched placeholder would read as.
    const CK_ULONG cls = CKO_CERTIFICATE;
    std::memcpy(array[0].pValue, &cls, sizeof cls);
    *static_cast<CK_BBOOL*>(array[1].pValue) = CK_TRUE;

    CK_ULONG readBack = 0;
    unsigned int token = 0;
    ASSERT_TRUE(request.getULong(CKA_CLASS, readBack));
    ASSERT_TRUE(request.getBool(CKA_TOKEN, token));
    EXPECT_EQ(readBack, CKO_CERTIFICATE);
    EXPECT_EQ(token, 1u);
}

}  // namespace
