// Records and helpers that callers lean on: the token key record, the name comparison, the
// DigestInfo, ECDSA and RSASSA-PSS helpers, downcasts and conversions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asn_testutil.h"
#include "asnrecords.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvpkcs11asnkeyrecord.h"

namespace {

using asntest::bytes;
using asntest::decode;
using asntest::der;
using asntest::hex;
using asntest::text;

// Name { C=DE, O=<organisation> (PrintableString), CN=<common> (UTF8String) }.
std::string name(const std::string& organisation, const std::string& common, bool utf8Organisation = false) {
    // One byte holds the length, so contents must stay below 128 bytes. name("Example", "Signer")
    // has parts of 13, 18 and 17 bytes, 48 in all, and so starts with 30 30 and is 50 bytes long.
    auto element = [](int tag, const std::string& contents) {
        return std::string(1, static_cast<char>(tag)) + static_cast<char>(contents.size()) + contents;
    };
    // Each part is a SET with a single attribute, so the order of the parts is the order of the
    // RDNs.
    auto rdn = [&](const std::string& oid, int tag, const std::string& value) {
        return element(0x31, element(0x30, bytes(oid) + element(tag, value)));
    };
    return element(0x30, rdn("06 03 55 04 06", 0x13, "DE") +
                             rdn("06 03 55 04 0a", utf8Organisation ? 0x0c : 0x13, organisation) +
                             rdn("06 03 55 04 03", 0x0c, common));
}

TEST(AsnKeyRecord, KeepsItsFourValuesThroughItsDer) {
    const std::string subject = name("Example", "Signer");
    const TXVBuffer id(bytes("01 02 03 04").data(), 4);
    TXVPKCS11ASNKeyRecord record("token one", id, 2048, TXVBuffer(subject.data(), subject.size()));
    const TXVBuffer encoding = record.getBuffer();
    // The order is label, object id, key size and subject. Here they take 11 + 6 + 4 + 50 = 71
    // bytes, which still fits the one-byte length used below, and 2048 is encoded as 02 02 08 00.
    const std::string body = bytes("04 09") + "token one" + bytes("04 04 01 02 03 04 02 02 08 00") + subject;
    EXPECT_EQ(hex(encoding), hex(bytes("30") + static_cast<char>(body.size()) + body));

    // The second record knows nothing but the bytes, so every value read from it must have been in
    // the encoding.
    TXVPKCS11ASNKeyRecord back(encoding);
    EXPECT_EQ(back.getTokenLabel(), TXVString("token one"));
    EXPECT_EQ(hex(back.getObjectId()), "01 02 03 04");
    EXPECT_EQ(back.getKeySize(), 2048u);
    EXPECT_EQ(text(back.getSubjectName()), subject);
    EXPECT_EQ(text(back.getBuffer()), text(encoding));
}

TEST(AsnKeyRecord, SubjectCanBeReplacedOrMissing) {
    const std::string first = name("Example", "Signer");
    const std::string second = name("Example", "Request");
    TXVPKCS11ASNKeyRecord record("t", TXVBuffer(), 0, TXVBuffer(first.data(), first.size()));
    // The new name is one byte longer than the old, so the lengths around it have to be worked out
    // again and not kept.
    record.setSubjectName(TXVBuffer(second.data(), second.size()));
    TXVPKCS11ASNKeyRecord replaced(record.getBuffer());
    EXPECT_EQ(text(replaced.getSubjectName()), second);
    EXPECT_TRUE(replaced.getObjectId().empty());

    // An empty buffer as subject means that there is none, and it reads back as empty.
    TXVPKCS11ASNKeyRecord none("t", TXVBuffer("\x09", 1), 256, TXVBuffer());
    TXVPKCS11ASNKeyRecord noneBack(none.getBuffer());
    EXPECT_TRUE(noneBack.getSubjectName().empty());
    EXPECT_EQ(noneBack.getKeySize(), 256u);

    // An empty Name is not the same as no Name: it keeps its two bytes 30 00 through the round
    // trip.
    const std::string emptyName = bytes("30 00");
    TXVPKCS11ASNKeyRecord empty("t", TXVBuffer(), 1, TXVBuffer(emptyName.data(), emptyName.size()));
    EXPECT_EQ(hex(TXVPKCS11ASNKeyRecord(empty.getBuffer()).getSubjectName()), "30 00");
}

TEST(AsnKeyRecord, RefusesWhatIsNoRecord) {
    // In turn: no input, a sequence that ends after the label, an element that is no sequence, and
    // a complete record with a stray 00 counted in its length (3 + 2 + 3 + 1 = 9).
    const std::vector<std::string> broken = {"", bytes("30 03 04 01 61"), bytes("04 01 61"),
                                             bytes("30 09 04 01 61 04 00 02 01 01 00")};
    for (const std::string& der : broken) {
        SCOPED_TRACE(hex(der));
        EXPECT_THROW(TXVPKCS11ASNKeyRecord(TXVBuffer(der.data(), der.size())), TXVASNException);
    }
    const std::string notAName = bytes("04 01 61");
    // The subject is checked when the record is built: an OCTET STRING in place of a Name throws.
    EXPECT_THROW(TXVPKCS11ASNKeyRecord("t", TXVBuffer(), 1, TXVBuffer(notAName.data(), notAName.size())),
                 TXVASNException);
}

TEST(AsnName, ComparesTextWithoutCaseBlanksOrStringType) {
    struct Case {
        const char* what;
        std::string a;
        std::string b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {"the same bytes", name("Example", "Signer"), name("Example", "Signer"), true},
        {"case and blanks", name("Example  Org", "Signer"), name(" example org ", "SIGNER"), true},
        {"PrintableString against UTF8String", name("Example", "Signer"), name("Example", "Signer", true),
         true},
        {"another value", name("Example", "Signer"), name("Example", "Signer2"), false},
        {"one RDN less", name("Example", "Signer"), bytes("30 00"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TXVASNx500Name a;
        TXVASNx500Name b;
        decode(a, c.a);
        decode(b, c.b);
        EXPECT_EQ(a.compare(b) == 0, c.equal);
        // Swapping the sides must only flip the sign. Code that sorts or searches by name needs
        // this to get a consistent order.
        EXPECT_EQ(a.compare(b), -b.compare(a));
    }
}

TEST(AsnName, MultiValuedRdnsAreSetsAndRdnOrderCounts) {
    // Both attributes are 11 bytes long, so the set has 22 (31 16) and the name around it 24 (30
    // 18).
    const std::string cn = bytes("30 09 06 03 55 04 03 0c 02 41 42");
    const std::string ou = bytes("30 09 06 03 55 04 0b 0c 02 43 44");
    auto set = [](const std::string& first, const std::string& second) {
        return bytes("31 16") + first + second;
    };
    TXVASNx500Name a;
    TXVASNx500Name b;
    decode(a, bytes("30 18") + set(cn, ou));
    // The same two attributes in the other order. Inside one RDN they form a set, so the names are
    // equal although their bytes differ.
    decode(b, bytes("30 18") + set(ou, cn));
    EXPECT_EQ(a.compare(b), 0);
    // The cast picks the overload for the base type, so the static type of the argument decides
    // which comparison runs.
    EXPECT_NE(a.compare(static_cast<const TXVASNObject&>(b)), 0);  // the generic comparison is by bytes

    TXVASNx500Name c;
    TXVASNx500Name d;
    // Here each attribute is an RDN of its own, 13 bytes long, 26 together (30 1a). RDNs form a
    // sequence, so exchanging them gives another name.
    decode(c, bytes("30 1a 31 0b") + cn + bytes("31 0b") + ou);
    decode(d, bytes("30 1a 31 0b") + ou + bytes("31 0b") + cn);
    EXPECT_NE(c.compare(d), 0);
}

TEST(AsnDigestInfo, Sha256MatchesThePkcs1Prefix) {
    TXVASNDigestInfo info;
    ASSERT_EQ(info.digestAlgorithm.algorithm.set_value(TXVASNOID::VALUE_SHA256DigestAlgorithm), 0);
    // The parameters take any element, so NULL is encoded first and then read into them. Left out,
    // the algorithm would shrink to 30 0b and the whole to 30 2f, and the fixed prefix would no
    // longer match.
    TXVASNBuffer null;
    ASSERT_EQ(TXVASNNull().write(null), 0);
    ASSERT_EQ(info.digestAlgorithm.parameters.read(TXVASNCBuffer(null)), 0);
    const std::string digest(32, '\x5a');
    ASSERT_EQ(info.digest.set_value(digest.data(), digest.size()), 0);
    const std::string encoding = der(info);
    EXPECT_EQ(encoding, bytes("30 31 30 0d 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20") + digest);
}

TEST(AsnEcdsaSignature, RawHalvesBecomePositiveMinimalIntegers) {
    TXVASNECDSASignature signature(TXVASNSensitive);
    // The input is split in the middle: r is 00 00 01 and s is 80 00 00. r loses its leading zeros
    // and becomes 02 01 01; s has its top bit set and gets a 00 in front, or it would read as
    // negative.
    TXVASNUtility::setASNECDSASignature(signature, TXVBuffer(bytes("00 00 01 80 00 00").data(), 6));
    EXPECT_EQ(hex(der(signature)), "30 09 02 01 01 02 04 00 80 00 00");
    // The sensitive mark given to the signature must also hold for the integers inside it.
    EXPECT_EQ(signature.r.get_security_type(), TXVASNSensitive);

    // Nothing and three bytes: neither splits into two equal halves with a value in them.
    for (const std::string& raw : {std::string(), bytes("01 02 03")}) {
        EXPECT_THROW(TXVASNUtility::setASNECDSASignature(signature, TXVBuffer(raw.data(), raw.size())),
                     TXVASNException);
    }
}

TEST(AsnPss, EncodeGivesTheCombinedMechanismOfEachHash) {
    struct Case {
        const char* hash;
        CK_MECHANISM_TYPE mechanism;
        CK_MECHANISM_TYPE hashAlg;
        CK_RSA_PKCS_MGF_TYPE mgf;
    };
    const std::vector<Case> cases = {
        {"SHA1", CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1},
        {"SHA224", CKM_SHA224_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA224},
        {"SHA256", CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256},
        {"SHA384", CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384},
        {"SHA512", CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512},
        {"SHA3_224", 0x67, 0x2B5, 6},
        {"SHA3_256", 0x63, 0x2B0, 7},
        {"SHA3_384", 0x64, 0x2C0, 8},
        {"SHA3_512", 0x65, 0x2D0, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        // Both structures start at zero for each case, so the values checked below must have been
        // set by this call.
        CK_MECHANISM mechanism{0, nullptr, 0};
        CK_RSA_PKCS_PSS_PARAMS params{};
        TXVASNUtility::encodePSSParams(mechanism, params, c.hash, c.hash, 32);
        EXPECT_EQ(mechanism.mechanism, c.mechanism);
        // The mechanism only points to params, so params must live as long as the mechanism is in
        // use.
        EXPECT_EQ(mechanism.pParameter, &params);
        EXPECT_EQ(mechanism.ulParameterLen, sizeof(params));
        EXPECT_EQ(params.hashAlg, c.hashAlg);
        EXPECT_EQ(params.mgf, c.mgf);
        EXPECT_EQ(params.sLen, 32u);
    }
    CK_MECHANISM mechanism{0, nullptr, 0};
    CK_RSA_PKCS_PSS_PARAMS params{};
    // The two names are checked separately: first the signature hash is one without a mechanism,
    // then the hash is good and the MGF1 name is unknown.
    EXPECT_THROW(TXVASNUtility::encodePSSParams(mechanism, params, "MD5", "SHA1", 20), TXVASNException);
    EXPECT_THROW(TXVASNUtility::encodePSSParams(mechanism, params, "SHA256", "SHA2", 20), TXVASNException);
}

TEST(AsnPss, DecodeFillsDefaultsAndReadsTheAlgorithmIdentifierForm) {
    TXVString hash;
    TXVString mgf;
    unsigned int salt = 0;
    TXVASNRSASSAPSSParams defaults;
    // An empty sequence leaves out every field, so each falls back to its default: SHA-1, MGF1
    // with SHA-1 and a salt of 20.
    decode(defaults, bytes("30 00"));
    TXVASNUtility::decodePSSParams(defaults, hash, mgf, salt);
    EXPECT_EQ(hash, TXVString("SHA1"));
    EXPECT_EQ(mgf, TXVString("SHA1"));
    EXPECT_EQ(salt, 20u);

    // id-RSASSA-PSS with SHA-384, MGF1 with SHA-384 and a salt of 48, as an AlgorithmIdentifier.
    const std::string sha384 = bytes("30 0d 06 09 60 86 48 01 65 03 04 02 02 05 00");
    // The fields take 17 + 30 + 5 = 52 bytes, hence 30 34. With the 11 bytes of the OID, the
    // identifier below holds 11 + 54 = 65, hence 30 41.
    const std::string params = bytes("30 34 a0 0f") + sha384 +
                               bytes("a1 1c 30 1a 06 09 2a 86 48 86 f7 0d 01 01 08") + sha384 +
                               bytes("a2 03 02 01 30");
    TXVASNAlgorithmID algorithm;
    decode(algorithm, bytes("30 41 06 09 2a 86 48 86 f7 0d 01 01 0a") + params);
    // hash, mgf and salt still hold the defaults from the first call, so the checks show that all
    // three are replaced.
    TXVASNUtility::decodePSSParams(algorithm, hash, mgf, salt);
    EXPECT_EQ(hash, TXVString("SHA384"));
    EXPECT_EQ(mgf, TXVString("SHA384"));
    EXPECT_EQ(salt, 48u);

    TXVASNRSASSAPSSParams md5;
    // The structure itself decodes; it is decodePSSParams that refuses MD5 as the hash.
    decode(md5, bytes("30 10 a0 0e 30 0c 06 08 2a 86 48 86 f7 0d 02 05 05 00"));
    EXPECT_THROW(TXVASNUtility::decodePSSParams(md5, hash, mgf, salt), TXVASNException);
    TXVASNRSASSAPSSParams trailer;
    // Field [3] is the trailer, whose one defined value is 1. The 2 here decodes as an integer and
    // is then refused.
    decode(trailer, bytes("30 05 a3 03 02 01 02"));
    EXPECT_THROW(TXVASNUtility::decodePSSParams(trailer, hash, mgf, salt), TXVASNException);
}

TEST(AsnUtility, OctetStringPointBecomesABitString) {
    TXVASNOctetString point;
    decode(point, bytes("04 05 04 0a 0b 0c 0d"));
    TXVASNBitString key;
    TXVASNUtility::convertOctetString2BitString(point, key);
    // The point's own bytes stay as they are. The length grows from 5 to 6 for the leading octet
    // that counts unused bits, which is 0 for whole bytes.
    EXPECT_EQ(hex(der(key)), "03 06 00 04 0a 0b 0c 0d");
    // An octet string that was never given a value is refused and does not become an empty key.
    EXPECT_THROW(TXVASNUtility::convertOctetString2BitString(TXVASNOctetString(), key), TXVASNException);
}

TEST(AsnUtility, DowncastChecksTheType) {
    TXVASNBitString bits;
    const TXVASNObject& object = bits;
    // Comparing addresses shows that the result is the same object and not a copy.
    EXPECT_EQ(&TXVDBUtility::downcast<TXVASNBitString>(object), &bits);
    try {
        TXVDBUtility::downcast<TXVASNTBSCertificate>(object);
        ADD_FAILURE() << "no exception";
    } catch (const TXVASNException& e) {
        EXPECT_EQ(e.getError(), TXVASNError::WrongType);
    }
}

TEST(AsnUtility, EncodingAnIncompleteRecordThrowsItsCode) {
    // Nothing has been set, so the mandatory fields have no value and encoding has to throw and
    // not return a partial structure.
    TXVASNSubjectPublicKeyInfo spki;
    try {
        TXVASNUtility::getDEREncoding(spki);
        ADD_FAILURE() << "no exception";
    } catch (const TXVASNException& e) {
        EXPECT_EQ(e.getError(), TXVASNError::MissingValue);
    }
}

}  // namespace
