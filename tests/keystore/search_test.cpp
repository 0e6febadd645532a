// Object search and matching: each match kind against the objects it must and must not find, the
// certificate tests, the uniqueness test with its conflict codes, and the choice among several
// matching objects.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"

using namespace objecttest;
using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// DER Names CN=one and CN=two.
const char* kNameOne = "300e310c300a06035504030c036f6e65";
const char* kNameTwo = "300e310c300a06035504030c0374776f";

TXVBuffer utf8Label(const std::string& text) {
    TXVASNUTF8String label;
    label.set_value(text.data(), text.size());
    return TXVASNUtility::getDEREncoding(label);
}

TXVBuffer recordOf(const std::string& idHex, const std::string& subjectHex) {
    return TXVPKCS11ASNKeyRecord(TXVString("t"), fromHex(idHex), 0, fromHex(subjectHex)).getBuffer();
}

struct LabelCase {
    const char* name;
    TXVBuffer a;
    TXVBuffer b;
    bool equal;
};

TEST(Labels, PlainTextEqualsTheSameTextAsUtf8String) {
    const LabelCase cases[] = {
        {"plain and DER", bufferOf("abc"), fromHex("0c03616263"), true},
        {"both empty", TXVBuffer(), TXVBuffer(), true},
        {"empty and empty DER", TXVBuffer(), fromHex("0c00"), true},
        {"case differs", bufferOf("abc"), bufferOf("ABC"), false},
        {"NUL is part of the label", bufferOf(std::string("abc\0", 4)), bufferOf("abc"), false},
    };
    for (const LabelCase& c : cases) EXPECT_EQ(SMU::compareLabel(c.a, c.b), c.equal) << c.name;
    EXPECT_EQ(hexOf(SMU::normaliseLabel(TXVBuffer())), "0c00");
    EXPECT_EQ(hexOf(SMU::normaliseLabel(fromHex("0c03616263"))), "0c03616263");
}

// Objects of one class on the scripted token, each with its own label, identifier, subject and
// value, and the kind-by-kind search for them.
class FindItem : public ::testing::Test {
protected:
    void SetUp() override {
        a_ = add("abc", "01", kNameOne, "aa");
        b_ = add("", "02", kNameTwo, "bb", utf8Label("abd"));
        c_ = add(std::string("xyz\0", 4), "03", kNameOne, "cc");
        AttributeTemplate unlabelled;
        unlabelled.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
        unlabelled.setBytes(CKA_ID, fromHex("04"));
        d_ = store_.create(unlabelled);
    }

    CK_OBJECT_HANDLE add(const std::string& label, const std::string& id, const std::string& subject,
                         const std::string& value, const TXVBuffer& derLabel = TXVBuffer()) {
        AttributeTemplate t;
        t.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
        t.setBytes(CKA_LABEL, derLabel.empty() ? bufferOf(label) : derLabel);
        t.setBytes(CKA_ID, fromHex(id));
        t.setBytes(CKA_SUBJECT, fromHex(subject));
        t.setBytes(CKA_VALUE, fromHex(value));
        return store_.create(t);
    }

    CK_OBJECT_HANDLE find(Kind kind, const TXVBuffer& value) {
        CK_OBJECT_HANDLE handle = 99;
        const bool found = SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, kind, value, &handle);
        EXPECT_EQ(found, handle != 0);
        return handle;
    }

    ScriptedStore store_;
    CK_OBJECT_HANDLE a_ = 0, b_ = 0, c_ = 0, d_ = 0;
};

TEST_F(FindItem, EachKindFindsItsObject) {
    struct Case {
        const char* name;
        Kind kind;
        TXVBuffer value;
        CK_OBJECT_HANDLE expected;
    };
    const Case cases[] = {
        {"value", Kind::Value, fromHex("bb"), b_},
        {"identifier", Kind::Identifier, fromHex("02"), b_},
        {"unknown identifier", Kind::Identifier, fromHex("09"), 0},
        {"plain label finds DER label", Kind::Label, bufferOf("abd"), b_},
        {"DER label finds plain label", Kind::Label, utf8Label("abc"), a_},
        {"label without the stored NUL", Kind::Label, bufferOf("xyz"), 0},
        {"empty label finds the unlabelled", Kind::Label, TXVBuffer(), d_},
        {"subject", Kind::Subject, fromHex(kNameTwo), b_},
        {"record", Kind::Record, recordOf("03", kNameOne), c_},
        {"record of another subject", Kind::Record, recordOf("02", kNameOne), 0},
        {"none with an empty value", Kind::None, TXVBuffer(), a_},
        {"none with a value", Kind::None, fromHex("aa"), 0},
        {"all with a value", Kind::All, fromHex("aa"), 0},
        {"signature with a value", Kind::Signature, fromHex("aa"), 0},
        {"beyond the table", static_cast<Kind>(42), TXVBuffer(), a_},
    };
    for (const Case& c : cases) EXPECT_EQ(find(c.kind, c.value), c.expected) << c.name;
}

TEST_F(FindItem, OnlyIdentifierAndSubjectNarrowTheTokenSearch) {
    struct Case {
        Kind kind;
        TXVBuffer value;
        CK_ATTRIBUTE_TYPE narrowing;  // CKA_CLASS: none
    };
    const Case cases[] = {
        {Kind::Identifier, fromHex("02"), CKA_ID},  {Kind::Subject, fromHex(kNameOne), CKA_SUBJECT},
        {Kind::Identifier, TXVBuffer(), CKA_CLASS}, {Kind::Label, bufferOf("abc"), CKA_CLASS},
        {Kind::Value, fromHex("aa"), CKA_CLASS},
    };
    for (const Case& c : cases) {
        scripted_clear_calls();
        std::vector<CK_OBJECT_HANDLE> handles{7, 8};
        SMU::findAllItems(store_.smp(), CKO_PUBLIC_KEY, &handles, c.kind, c.value);
        ScriptedCall init{};
        ASSERT_TRUE(scripted_find_call(SCRIPTED_C_FindObjectsInit, SCRIPTED_LAST_CALL, &init));
        const CK_ULONG expectedCount = c.narrowing == CKA_CLASS ? 1 : 2;
        ASSERT_EQ(init.attributeCount, expectedCount);
        EXPECT_EQ(init.attributes[expectedCount - 1].type, c.narrowing);
        // What was in the list stays first.
        ASSERT_GE(handles.size(), 3u);
        EXPECT_EQ(handles[0], 7u);
        EXPECT_EQ(handles[1], 8u);
    }
    std::vector<CK_OBJECT_HANDLE> all;
    EXPECT_TRUE(SMU::findAllItems(store_.smp(), CKO_PUBLIC_KEY, &all, Kind::Identifier, TXVBuffer()));
    EXPECT_EQ(all, (std::vector<CK_OBJECT_HANDLE>{a_, b_, c_, d_}));
}

TEST(FindAllItems, PassesOverPrivateKeysThatAreNotPrivate) {
    ScriptedStore store;
    AttributeTemplate hidden;
    hidden.setULong(CKA_CLASS, CKO_PRIVATE_KEY);
    hidden.setBool(CKA_PRIVATE, 1);
    const CK_OBJECT_HANDLE kept = store.create(hidden);
    AttributeTemplate open = hidden;
    open.setBool(CKA_PRIVATE, 0);
    store.create(open);
    std::vector<CK_OBJECT_HANDLE> handles;
    SMU::findAllItems(store.smp(), CKO_PRIVATE_KEY, &handles, Kind::All, TXVBuffer());
    EXPECT_EQ(handles, std::vector<CK_OBJECT_HANDLE>{kept});
}

// Several objects match: the one that carries the item's own identifier or value is taken, and
// only failing that the first.
TEST_F(FindItem, PrefersTheObjectThatTheItemCameFrom) {
    const CK_OBJECT_HANDLE twin1 = add("twin", "11", kNameOne, "01");
    const CK_OBJECT_HANDLE twin2 = add("twin", "12", kNameOne, "02");
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_TRUE(SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, Kind::Label, bufferOf("twin"), CKA_ID,
                              fromHex("12"), &handle));
    EXPECT_EQ(handle, twin2);
    ASSERT_TRUE(SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, Kind::Label, bufferOf("twin"), CKA_ID,
                              fromHex("19"), &handle));
    EXPECT_EQ(handle, twin1);
    ASSERT_TRUE(SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, Kind::Label, bufferOf("twin"), &handle));
    EXPECT_EQ(handle, twin1);

    const CK_OBJECT_HANDLE same1 = add("s1", "20", kNameOne, "51");
    const CK_OBJECT_HANDLE same2 = add("s2", "20", kNameOne, "52");
    ASSERT_TRUE(SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, Kind::Identifier, fromHex("20"), CKA_VALUE,
                              fromHex("52"), &handle));
    EXPECT_EQ(handle, same2);
    ASSERT_TRUE(SMU::findItem(store_.smp(), CKO_PUBLIC_KEY, Kind::Identifier, fromHex("20"), &handle));
    EXPECT_EQ(handle, same1);
}

// Certificates on SoftHSM, tested by every kind with a value that matches and one that does not.
class GetCert : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new txvtest::TempDir();
        key_ = new KeyFiles(makeKey(files_->path(), KeyKind::EcP256));
        other_ = new KeyFiles(makeKey(files_->path(), KeyKind::EcP256));
    }
    static void TearDownTestSuite() {
        delete other_;
        delete key_;
        delete files_;
    }

    void SetUp() override {
        der_ = makeCertificate(files_->path(), *key_, "cert", "7");
        otherDer_ = makeCertificate(files_->path(), *other_, "else", "8");
        TXVASNUtility::setDEREncoding(cert_, der_);
        TXVASNUtility::setDEREncoding(otherCert_, otherDer_);
        TXVBuffer id;
        SMU::makeCertItem(store_.smp(), TXVCertItem(der_, bufferOf("lab")), &handle_, &id);
    }

    static txvtest::TempDir* files_;
    static KeyFiles* key_;
    static KeyFiles* other_;
    SoftHsmStore store_;
    TXVBuffer der_, otherDer_;
    TXVASNx509Certificate cert_, otherCert_;
    CK_OBJECT_HANDLE handle_ = 0;
};
txvtest::TempDir* GetCert::files_ = nullptr;
KeyFiles* GetCert::key_ = nullptr;
KeyFiles* GetCert::other_ = nullptr;

TEST_F(GetCert, EachKindTestsItsPartOfTheCertificate) {
    TXVASNUTF8String label, otherLabel;
    label.set_value(TXVString("lab"));
    otherLabel.set_value(TXVString("bal"));
    TXVASNIssuerAndSerialNumber issuer, otherIssuer;
    TXVASNUtility::getIssuerAndSerialNumber(cert_, issuer);
    TXVASNUtility::getIssuerAndSerialNumber(otherCert_, otherIssuer);
    TXVASNOctetString anything;
    anything.set_value("x", 1);

    struct Case {
        const char* name;
        Kind kind;
        const TXVASNObject& matching;
        const TXVASNObject& other;  // matches for no kind but All
    };
    const Case cases[] = {
        {"label", Kind::Label, label, otherLabel},
        {"signature", Kind::Signature, cert_.signature, otherCert_.signature},
        {"issuer and serial", Kind::IssuerAndSerialNumber, issuer, otherIssuer},
        {"unsigned certificate", Kind::UnsignedCertificate, cert_.tbsCertificate, otherCert_.tbsCertificate},
        {"subject", Kind::Subject, cert_.tbsCertificate.subject, otherCert_.tbsCertificate.subject},
        {"public key", Kind::SubjectPublicKeyInfo, cert_.tbsCertificate.subjectPublicKeyInfo,
         otherCert_.tbsCertificate.subjectPublicKeyInfo},
    };
    for (const Case& c : cases) {
        TXVBuffer der = bufferOf("untouched"), lab, id;
        bool trusted = true;
        EXPECT_FALSE(SMU::getCert(store_.smp(), handle_, c.kind, c.other, &der, &lab, &id, &trusted, false))
            << c.name;
        EXPECT_EQ(textOf(der), "untouched") << c.name;
        ASSERT_TRUE(SMU::getCert(store_.smp(), handle_, c.kind, c.matching, &der, &lab, &id, &trusted, false))
            << c.name;
        EXPECT_EQ(hexOf(der), hexOf(der_)) << c.name;
        EXPECT_EQ(textOf(lab), "lab") << c.name;
        EXPECT_EQ(hexOf(id), hexOf(SMU::generateObjectId(cert_))) << c.name;
        EXPECT_FALSE(trusted) << c.name;
    }
    for (const Kind kind : {Kind::None, Kind::Value, Kind::Identifier, Kind::Record, static_cast<Kind>(11)}) {
        TXVBuffer der, lab, id;
        bool trusted = false;
        EXPECT_FALSE(SMU::getCert(store_.smp(), handle_, kind, anything, &der, &lab, &id, &trusted, false))
            << static_cast<int>(kind);
    }
    TXVBuffer der, lab, id;
    bool trusted = false;
    EXPECT_TRUE(SMU::getCert(store_.smp(), handle_, Kind::All, anything, &der, &lab, &id, &trusted, false));
}

TEST_F(GetCert, ConflictsAreReportedInTheirOrder) {
    const TXVBuffer otherSubject = makeCertificate(files_->path(), *key_, "someone", "7");
    TXVBuffer forgedSignature = der_;
    forgedSignature.getWritableValue()[forgedSignature.getLength() - 1] ^= 0x01;
    const TXVBuffer sameIssuerAndSerial = makeCertificate(files_->path(), *other_, "cert", "7");
    struct Case {
        const char* name;
        TXVCertItem item;
        int code;  // 0: no conflict
    };
    const Case cases[] = {
        {"same label wins over same signature", TXVCertItem(der_, bufferOf("lab")), 577009},
        {"label as DER", TXVCertItem(der_, utf8Label("lab")), 577009},
        {"same signature", TXVCertItem(der_, bufferOf("new")), 577010},
        {"same unsigned certificate", TXVCertItem(forgedSignature, bufferOf("new")), 577012},
        {"same issuer and serial", TXVCertItem(sameIssuerAndSerial, bufferOf("new")), 577013},
        {"another subject never conflicts", TXVCertItem(otherSubject, bufferOf("lab")), 0},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(SMU::exists(store_.smp(), c.item, &code), c.code != 0) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        const Failure f = failureOf([&] { EXPECT_TRUE(SMU::isUnique(store_.smp(), c.item)); });
        EXPECT_EQ(f.code, c.code) << c.name;
        EXPECT_EQ(f.message, "") << c.name;
    }
}

TEST_F(GetCert, KeyConflictsGoByRecordIdentifierOrByLabel) {
    TXVBuffer id;
    CK_OBJECT_HANDLE handle = 0;
    SMU::makeKeyItem(store_.smp(), TXVKeyItem(key_->privateKey(), bufferOf("mine")), &handle, fromHex("a1"),
                     TXVBuffer());
    SMU::makeKeyItem(store_.smp(), TXVKeyItem(key_->publicKey(), bufferOf("mine")), &handle, TXVBuffer(),
                     TXVBuffer());
    const auto tokenKey = [&](const std::string& idHex) {
        const TXVPKCS11ASNKeyRecord record(TXVString("object-test"), fromHex(idHex), 256, TXVBuffer());
        return TXVKRYKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC, TXVKRYKeyFormat::TokenRecord,
                         record.getBuffer());
    };
    struct Case {
        const char* name;
        TXVKeyItem item;
        int code;
    };
    const Case cases[] = {
        {"token key of that identifier, any label", TXVKeyItem(tokenKey("a1"), bufferOf("other")), 577011},
        {"token key of another identifier, same label", TXVKeyItem(tokenKey("a2"), bufferOf("mine")), 0},
        {"public key of that label", TXVKeyItem(other_->publicKey(), bufferOf("mine")), 577009},
        {"public key of another label", TXVKeyItem(other_->publicKey(), bufferOf("yours")), 0},
    };
    for (const Case& c : cases) {
        int code = 0;
        EXPECT_EQ(SMU::exists(store_.smp(), c.item, &code), c.code != 0) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(failureOf([&] { SMU::isUnique(store_.smp(), c.item); }).code, c.code) << c.name;
    }
}

// Certificate objects that SoftHSM would not hold: a label with its C terminator, missing parts,
// trust flags, and a value that is no certificate.
class OddCertificates : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        files_ = new txvtest::TempDir();
        key_ = new KeyFiles(makeKey(files_->path(), KeyKind::EcP256));
        der_ = new TXVBuffer(makeCertificate(files_->path(), *key_, "odd"));
    }
    static void TearDownTestSuite() {
        delete der_;
        delete key_;
        delete files_;
    }

    CK_OBJECT_HANDLE add(const TXVBuffer& label, const TXVBuffer& value, const TXVBuffer& id,
                         const AttributeTemplate& extra = AttributeTemplate()) {
        AttributeTemplate t = extra;
        t.setULong(CKA_CLASS, CKO_CERTIFICATE);
        t.setBytes(CKA_LABEL, label);
        t.setBytes(CKA_VALUE, value);
        t.setBytes(CKA_ID, id);
        t.setBytes(CKA_SUBJECT, subject());
        return store_.create(t);
    }
    TXVBuffer subject() const {
        TXVASNx509Certificate c;
        TXVASNUtility::setDEREncoding(c, *der_);
        return TXVASNUtility::getDEREncoding(c.tbsCertificate.subject);
    }
    bool get(CK_OBJECT_HANDLE handle, Kind kind, const TXVASNObject& value, bool trustedOnly, bool* trusted) {
        TXVBuffer der, label, id;
        return SMU::getCert(store_.smp(), handle, kind, value, &der, &label, &id, trusted, trustedOnly);
    }

    static txvtest::TempDir* files_;
    static KeyFiles* key_;
    static TXVBuffer* der_;
    ScriptedStore store_;
};
txvtest::TempDir* OddCertificates::files_ = nullptr;
KeyFiles* OddCertificates::key_ = nullptr;
TXVBuffer* OddCertificates::der_ = nullptr;

TEST_F(OddCertificates, ALabelKeptWithItsTerminatorStillMatches) {
    const CK_OBJECT_HANDLE handle = add(bufferOf(std::string("abc\0", 4)), *der_, fromHex("01"));
    TXVASNUTF8String abc;
    abc.set_value(TXVString("abc"));
    bool trusted = false;
    EXPECT_TRUE(get(handle, Kind::Label, abc, false, &trusted));
}

TEST_F(OddCertificates, MissingPartsMakeNoMatch) {
    const TXVASNx500Name anyName;
    struct Case {
        TXVBuffer label, value, id;
        const char* line;
    };
    const Case cases[] = {
        {TXVBuffer(), *der_, fromHex("01"), "CKA_LABEL missing on Cert Object"},
        {bufferOf("l"), TXVBuffer(), fromHex("01"), "CKA_VALUE missing on Cert Object"},
        {bufferOf("l"), *der_, TXVBuffer(), "CKA_ID missing on Cert Object"},
    };
    for (const Case& c : cases) {
        TraceLines trace;
        bool trusted = false;
        EXPECT_FALSE(get(add(c.label, c.value, c.id), Kind::All, anyName, false, &trusted)) << c.line;
        EXPECT_TRUE(trace.contains(c.line)) << c.line;
    }
}

TEST_F(OddCertificates, TrustComesFromCkaTrustedElseCkaPrivate) {
    const TXVASNx500Name anyName;
    struct Case {
        const char* name;
        int trustedFlag;  // -1: absent
        int privateFlag;  // -1: absent
        bool matches;
    };
    const Case cases[] = {
        {"private stands in for trusted", -1, 1, true},
        {"trusted false wins", 0, 1, false},
        {"trusted true", 1, 0, true},
        {"neither", -1, -1, false},
    };
    for (const Case& c : cases) {
        AttributeTemplate flags;
        if (c.trustedFlag >= 0) flags.setBool(CKA_TRUSTED, c.trustedFlag);
        if (c.privateFlag >= 0) {
            flags.setBool(CKA_PRIVATE, c.privateFlag);
        } else {
            flags.setBytes(CKA_PRIVATE, nullptr, 0);
        }
        const CK_OBJECT_HANDLE handle = add(bufferOf("t"), *der_, fromHex("01"), flags);
        TraceLines trace;
        bool trusted = !c.matches;
        EXPECT_EQ(get(handle, Kind::All, anyName, true, &trusted), c.matches) << c.name;
        if (c.matches) {
            EXPECT_TRUE(trusted) << c.name;
        }
        if (c.privateFlag < 0) {
            EXPECT_TRUE(trace.contains("CKA_PRIVATE missing on Cert Object")) << c.name;
        }
        EXPECT_TRUE(get(handle, Kind::All, anyName, false, &trusted)) << c.name;
        EXPECT_FALSE(trusted) << c.name;
    }
}

TEST_F(OddCertificates, AValueThatIsNoCertificateTakesPartOnlyByItsLabel) {
    const CK_OBJECT_HANDLE handle = add(bufferOf("junk"), bufferOf("no certificate"), fromHex("0f"));
    AttributeTemplate privateKey;
    privateKey.setULong(CKA_CLASS, CKO_PRIVATE_KEY);
    privateKey.setULong(CKA_KEY_TYPE, CKK_EC);
    privateKey.setBytes(CKA_ID, fromHex("0f"));
    store_.create(privateKey);

    TXVASNx509Certificate cert;
    TXVASNUtility::setDEREncoding(cert, *der_);
    TXVASNUTF8String junk;
    junk.set_value(TXVString("junk"));
    bool trusted = false;
    EXPECT_TRUE(get(handle, Kind::All, cert.tbsCertificate.subject, false, &trusted));
    EXPECT_TRUE(get(handle, Kind::Label, junk, false, &trusted));
    EXPECT_FALSE(get(handle, Kind::Signature, cert.signature, false, &trusted));
    EXPECT_FALSE(get(handle, Kind::Subject, cert.tbsCertificate.subject, false, &trusted));
    EXPECT_FALSE(
        get(handle, Kind::SubjectPublicKeyInfo, cert.tbsCertificate.subjectPublicKeyInfo, false, &trusted));

    EXPECT_EQ(SMU::makeCertItem(store_.smp(), handle, Kind::All, cert.tbsCertificate.subject, false),
              nullptr);
    EXPECT_EQ(SMU::makeKeyCertItem(store_.smp(), handle, Kind::All, cert.tbsCertificate.subject), nullptr);

    int code = 0;
    EXPECT_FALSE(SMU::exists(store_.smp(), TXVCertItem(*der_, bufferOf("fresh")), &code));
    EXPECT_TRUE(SMU::exists(store_.smp(), TXVCertItem(*der_, bufferOf("junk")), &code));
    EXPECT_EQ(code, 577009);
}

}  // namespace
