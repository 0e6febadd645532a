// The SubjectPublicKeyInfo of a key object must be the one OpenSSL derives from the same key,
// whichever of the usual forms the token keeps the values in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanagerutility.h"
#include "txvasnutility.h"

// After the toolkit's headers: OpenSSL's RSA and DSA types would otherwise be shadowed by the key
// algorithm names.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

using namespace objecttest;
using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// One named curve as the point tests need it. An uncompressed point is 0x04 and two coordinates,
// so pointBytes is 1 + 2 * 32 = 65 for P-256 and 1 + 2 * 66 = 133 for P-521, whose 521 bits round
// up to 66 bytes.
struct Curve {
    const char* name;
    KeyKind kind;
    const char* parameters;  // DER of the named curve's OBJECT IDENTIFIER
    std::size_t pointBytes;  // of an uncompressed point
};
const Curve kCurves[] = {
    {"P256", KeyKind::EcP256, "06082a8648ce3d030107", 65},
    {"P384", KeyKind::EcP384, "06052b81040022", 97},
    {"P521", KeyKind::EcP521, "06052b81040023", 133},
};
// The DER OBJECT IDENTIFIER of a curve that is not in kCurves, for the tests of how points on
// other curves are read.
constexpr const char* kSecp256k1 = "06052b8104000a";

// The last bytes of a DER SubjectPublicKeyInfo of an EC key: its point.
TXVBuffer pointOf(const TXVBuffer& spki, std::size_t pointBytes) {
    // The point is the content of the BIT STRING that ends the structure, so counting back from
    // the end finds it without decoding. pointBytes must match the form in use: a wrong count
    // would cut into the point or take in header bytes.
    return TXVBuffer(spki.getValue() + spki.getLength() - pointBytes, pointBytes);
}

// Puts a DER tag and length in front of contents. For a BIT STRING a zero byte for "no unused
// bits" follows the length and is counted in it. A 65-byte point becomes 04 41 and the point as an
// OCTET STRING, and 03 42 00 and the point as a BIT STRING.
TXVBuffer wrapped(unsigned char tag, const TXVBuffer& contents, bool bitString = false) {
    TXVBuffer out;
    std::string header(1, static_cast<char>(tag));
    const std::size_t length = contents.getLength() + (bitString ? 1 : 0);
    if (length < 0x80) {
        header += static_cast<char>(length);
    } else {
        // From 128 bytes on, DER needs the long form: 0x81 and one length byte. This covers
        // lengths up to 255, enough for the largest point here, whose header is 04 81 85 for 133
        // bytes.
        header += static_cast<char>(0x81);
        header += static_cast<char>(length);
    }
    if (bitString) header += '\0';
    out.append(header.data(), header.size());
    out.append(contents);
    return out;
}

// Takes the point bytes as they are and adds no wrapping, so the caller decides which form the
// token object holds.
AttributeTemplate ecPublicObject(const std::string& parametersHex, const TXVBuffer& point) {
    AttributeTemplate t;
    t.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.setULong(CKA_KEY_TYPE, CKK_EC);
    t.setBool(CKA_TOKEN, 1);
    t.setBytes(CKA_EC_PARAMS, fromHex(parametersHex));
    t.setBytes(CKA_EC_POINT, point);
    return t;
}

// Keys that pkcs11-tool wrote, in the forms it writes (EC points as DER OCTET STRINGs).
struct ToolKey {
    const char* name;
    KeyKind kind;
};

// Each case writes a key with pkcs11-tool and compares the object layer's encoding with the one
// OpenSSL exported for the same key.
class PublicKeyOfToolObjects : public ::testing::TestWithParam<ToolKey> {};

TEST_P(PublicKeyOfToolObjects, IsOpenSslsSubjectPublicKeyInfo) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), GetParam().kind);
    const std::filesystem::path publicPem = store.dir() / "public.pem";
    // makeKey leaves the public key only as DER, so a PEM copy is exported for pkcs11-tool to
    // write.
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-out", publicPem.string()});
    store.pkcs11Tool(
        {"--write-object", publicPem.string(), "--type", "pubkey", "--id", "c1", "--label", "tool"});
    EXPECT_EQ(hexOf(SMU::makeSubjectPublicKeyInfoDer(store.smp(), byId(store.smp(), CKO_PUBLIC_KEY, "c1"))),
              hexOf(key.spki));

    // Only RSA goes on to the private key object: it holds the modulus and the public exponent,
    // while reading an EC or DSA private key this way is refused, as PublicKeyRefusals shows.
    if (key.algorithm == TXVKRYKeyAlgorithm::RSA) {
        // An RSA private key object carries its public half.
        store.pkcs11Tool({"--write-object", key.privatePem.string(), "--type", "privkey", "--id", "c2"});
        EXPECT_EQ(
            hexOf(SMU::makeSubjectPublicKeyInfoDer(store.smp(), byId(store.smp(), CKO_PRIVATE_KEY, "c2"))),
            hexOf(key.spki));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, PublicKeyOfToolObjects,
                         ::testing::Values(ToolKey{"Rsa", KeyKind::Rsa2048}, ToolKey{"P256", KeyKind::EcP256},
                                           ToolKey{"P384", KeyKind::EcP384},
                                           ToolKey{"P521", KeyKind::EcP521}),
                         CaseName());

// pkcs11-tool writes no DSA keys; the object is made from the numbers that OpenSSL gives.
TEST(PublicKeyOfDsaObject, IsOpenSslsSubjectPublicKeyInfo) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), KeyKind::Dsa2048);
    AttributeTemplate t;
    t.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.setULong(CKA_KEY_TYPE, CKK_DSA);
    t.setBool(CKA_TOKEN, 1);
    // The numbers come from OpenSSL's own reading of the PKCS#8 form, so the expected key and the
    // token object have one source.
    const Pkey dsa = opensslPrivateKey(key.privateKeyInfo);
    t.setBytes(CKA_PRIME, opensslNumber(dsa.get(), OSSL_PKEY_PARAM_FFC_P));
    t.setBytes(CKA_SUBPRIME, opensslNumber(dsa.get(), OSSL_PKEY_PARAM_FFC_Q));
    t.setBytes(CKA_BASE, opensslNumber(dsa.get(), OSSL_PKEY_PARAM_FFC_G));
    // In a DSA public key object CKA_VALUE is the public number y; in a private one it would be
    // the secret x.
    t.setBytes(CKA_VALUE, opensslNumber(dsa.get(), OSSL_PKEY_PARAM_PUB_KEY));
    CK_OBJECT_HANDLE handle = 0;
    // The object is created through the client and not through the object layer, so a fault in
    // that layer's writing cannot hide one in its reading.
    store.sm().getClient()->createObject(store.sm().session().get(), t, &handle);
    EXPECT_EQ(hexOf(SMU::makeSubjectPublicKeyInfoDer(store.smp(), handle)), hexOf(key.spki));
}

// Every form of a point on each named curve gives OpenSSL's encoding of the key.
class EcPointForms : public ::testing::TestWithParam<Curve> {};

TEST_P(EcPointForms, EveryFormGivesTheBarePoint) {
    const Curve& curve = GetParam();
    txvtest::TempDir dir;
    const KeyFiles key = makeKey(dir.path(), curve.kind);
    const std::filesystem::path spkiFile = dir.path() / "spki.der";
    const std::filesystem::path compressedFile = dir.path() / "compressed.der";
    writeFile(spkiFile, key.spki);
    // OpenSSL encodes the same key again with a compressed point, which gives both the input and
    // the expected answer for the compressed forms.
    openssl({"ec", "-pubin", "-inform", "DER", "-in", spkiFile.string(), "-conv_form", "compressed",
             "-pubout", "-outform", "DER", "-out", compressedFile.string()});
    const TXVBuffer compressedSpki = readFile(compressedFile);
    const TXVBuffer point = pointOf(key.spki, curve.pointBytes);
    // A compressed point is one lead byte and one coordinate. Integer division gives that length:
    // 65 / 2 + 1 = 33, 97 / 2 + 1 = 49 and 133 / 2 + 1 = 67.
    const TXVBuffer compressed = pointOf(compressedSpki, curve.pointBytes / 2 + 1);

    struct Form {
        const char* name;
        TXVBuffer point;
        const TXVBuffer* expected;
        const char* line;  // the trace line, or empty
    };
    // The compressed forms expect compressedSpki: the point keeps the form it was stored in and is
    // not expanded. The BIT STRING form is already what the structure needs, so it goes in without
    // a conversion and without a trace line.
    const Form forms[] = {
        {"bare", point, &key.spki, "CKA_EC_POINT is raw. Converted to ASNBitString."},
        {"bare compressed", compressed, &compressedSpki, "CKA_EC_POINT is raw. Converted to ASNBitString."},
        {"octet string", wrapped(0x04, point), &key.spki,
         "CKA_EC_POINT is an ASNOctetString. Converted to ASNBitString."},
        {"octet string compressed", wrapped(0x04, compressed), &compressedSpki,
         "CKA_EC_POINT is an ASNOctetString. Converted to ASNBitString."},
        {"bit string", wrapped(0x03, point, true), &key.spki, ""},
    };
    ScriptedStore store;
    for (const Form& form : forms) {
        // A new trace for each form, made inside the loop, keeps the line of an earlier form from
        // satisfying the check of a later one.
        TraceLines trace;
        const CK_OBJECT_HANDLE handle = store.create(ecPublicObject(curve.parameters, form.point));
        EXPECT_EQ(hexOf(SMU::makeSubjectPublicKeyInfoDer(store.smp(), handle)), hexOf(*form.expected))
            << form.name;
        if (*form.line != '\0') {
            EXPECT_TRUE(trace.contains(form.line)) << form.name;
        } else {
            // The trace must be wholly empty here, which is stricter than the absence of the two
            // conversion lines.
            EXPECT_TRUE(trace.lines().empty()) << form.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, EcPointForms, ::testing::ValuesIn(kCurves), CaseName());

// The forms a length test alone tells apart: a bare compressed point that happens to read as a
// DER BIT STRING is still bare, and a wrapped P-521 point is never taken for a bare one.
TEST(EcPointLength, DecidesBareAgainstWrapped) {
    ScriptedStore store;
    // 0x1f is 31, so tag, length and content come to 2 + 31 = 33 bytes, exactly a compressed P-256
    // point, which also may start with 03. Only the length for the curve can settle the reading.
    TXVBuffer trap = fromHex("031f05");  // 03 31 then 31 bytes: a BIT STRING with 5 unused bits
    trap.resize(33);
    const CK_OBJECT_HANDLE bareTrap = store.create(ecPublicObject(kCurves[0].parameters, trap));
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, SMU::makeSubjectPublicKeyInfoDer(store.smp(), bareTrap));
    // The whole trap must come back as content: 33 bytes and the unused-bits byte make 34, or
    // 0x22. Had it been taken for a BIT STRING, it would have come back as 03 1f 05 and so on.
    EXPECT_EQ(hexOf(TXVASNUtility::getDEREncoding(spki.subjectPublicKey)), "032200" + hexOf(trap));

    TXVBuffer p521 = fromHex("04");
    p521.resize(133);
    const TXVBuffer wrappedP521 = wrapped(0x04, p521);
    // 133 bytes need the three-byte header 04 81 85, which makes 136. The wrapped value starts
    // with 04 just as a bare uncompressed point does, so the first byte cannot tell the two apart.
    ASSERT_EQ(wrappedP521.getLength(), 136u);
    const CK_OBJECT_HANDLE wrappedHandle = store.create(ecPublicObject(kCurves[2].parameters, wrappedP521));
    TXVASNSubjectPublicKeyInfo spki521;
    TXVASNUtility::setDEREncoding(spki521, SMU::makeSubjectPublicKeyInfoDer(store.smp(), wrappedHandle));
    // The wrapping is gone and 0x86 is 134: the 133 point bytes and the unused-bits byte.
    EXPECT_EQ(hexOf(TXVASNUtility::getDEREncoding(spki521.subjectPublicKey)), "03818600" + hexOf(p521));
}

// For a curve outside kCurves the point is read as DER, so a bare point fails to decode, an OCTET
// STRING with a byte after it is refused, and a well-formed one is accepted.
TEST(EcPointOtherCurve, MustBeWrapped) {
    ScriptedStore store;
    TXVBuffer point = fromHex("04");
    point.resize(65);
    const CK_OBJECT_HANDLE bare = store.create(ecPublicObject(kSecp256k1, point));
    EXPECT_EQ(failureOf([&] { SMU::makeSubjectPublicKeyInfoDer(store.smp(), bare); }).kind, "asn");

    TXVBuffer extra = wrapped(0x04, point);
    // The length is passed because the added byte is itself a zero. The OCTET STRING is complete
    // at 2 + 65 = 67 bytes, so this 68th byte lies outside it.
    extra.append("\x00", 1);
    const CK_OBJECT_HANDLE trailing = store.create(ecPublicObject(kSecp256k1, extra));
    const Failure f = failureOf([&] { SMU::makeSubjectPublicKeyInfoDer(store.smp(), trailing); });
    EXPECT_EQ(f.kind, "asn");
    EXPECT_EQ(f.code, 82313231);

    const CK_OBJECT_HANDLE octets = store.create(ecPublicObject(kSecp256k1, wrapped(0x04, point)));
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, SMU::makeSubjectPublicKeyInfoDer(store.smp(), octets));
    // The curve's identifier must pass unchanged from CKA_EC_PARAMS into the algorithm parameters.
    EXPECT_EQ(hexOf(TXVASNUtility::getDEREncoding(spki.algorithm.parameters)), kSecp256k1);
}

// One key object that cannot be encoded and the error it must give. An attribute in neither list
// is not set on the object at all, which is a different state from one set to an empty value.
struct Refusal {
    const char* name;
    CK_OBJECT_CLASS objectClass;
    CK_KEY_TYPE keyType;
    std::vector<CK_ATTRIBUTE_TYPE> present;  // given a non-empty value
    std::vector<CK_ATTRIBUTE_TYPE> empty;    // given an empty value
    int code;
    const char* message;
};

class PublicKeyRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(PublicKeyRefusals, NameWhatIsWrong) {
    const Refusal& r = GetParam();
    ScriptedStore store;
    AttributeTemplate t;
    t.setULong(CKA_CLASS, r.objectClass);
    t.setULong(CKA_KEY_TYPE, r.keyType);
    t.setBool(CKA_SENSITIVE, 0);
    // The same two bytes serve for each value, since these cases are refused for a key kind or a
    // missing attribute and not for what a value holds.
    for (const CK_ATTRIBUTE_TYPE type : r.present) t.setBytes(type, fromHex("0203"));
    for (const CK_ATTRIBUTE_TYPE type : r.empty) t.setBytes(type, nullptr, 0);
    const CK_OBJECT_HANDLE handle = store.create(t);
    // Clearing after the object is made leaves only the calls of the encoding itself for the loop
    // below to look at.
    scripted_clear_calls();
    const Failure f = failureOf([&] { SMU::makeSubjectPublicKeyInfoDer(store.smp(), handle); });
    EXPECT_EQ(f.kind, "pkcs11");
    EXPECT_EQ(f.code, r.code);
    EXPECT_EQ(f.message, r.message);
    // The secret value of a DSA private key is never asked for.
    for (std::size_t i = 0; i < scripted_call_count(SCRIPTED_C_GetAttributeValue); ++i) {
        ScriptedCall call{};
        scripted_find_call(SCRIPTED_C_GetAttributeValue, i, &call);
        // The class test limits the check to private keys. In a DSA public key CKA_VALUE is the
        // public number, which has to be read.
        for (CK_ULONG a = 0; r.objectClass == CKO_PRIVATE_KEY && a < call.attributeCount; ++a) {
            EXPECT_NE(call.attributes[a].type, CKA_VALUE);
        }
    }
}

// Code 571004 goes with an unsupported kind of key, 577006 with a value that is missing. An empty
// value counts as missing, as RsaEmptyExponent shows. Where two are missing the message names one,
// so these rows also fix the order of the checks: the modulus before the exponent, and CKA_VALUE
// before CKA_PRIME.
INSTANTIATE_TEST_SUITE_P(
    Cases, PublicKeyRefusals,
    ::testing::Values(
        Refusal{"SecretKey",
                CKO_SECRET_KEY,
                CKK_AES,
                {CKA_VALUE},
                {},
                571004,
                "Only PUBLIC and PRIVATE key types are supported."},
        Refusal{"OtherKeyType",
                CKO_PUBLIC_KEY,
                CKK_DH,
                {CKA_VALUE},
                {},
                571004,
                "Only RSA, DSA and EC Keys are supported."},
        Refusal{"PrivateEc",
                CKO_PRIVATE_KEY,
                CKK_EC,
                {CKA_EC_PARAMS, CKA_VALUE},
                {},
                571004,
                "Only PUBLIC EC key types are supported (not private)."},
        Refusal{"PrivateDsa",
                CKO_PRIVATE_KEY,
                CKK_DSA,
                {CKA_PRIME, CKA_SUBPRIME, CKA_BASE, CKA_VALUE},
                {},
                571004,
                "Only PUBLIC DSA key types are supported (not private)."},
        Refusal{
            "RsaWithoutValues", CKO_PUBLIC_KEY, CKK_RSA, {}, {}, 577006, "CKA_MODULUS missing on Key Object"},
        Refusal{"RsaEmptyExponent",
                CKO_PUBLIC_KEY,
                CKK_RSA,
                {CKA_MODULUS},
                {CKA_PUBLIC_EXPONENT},
                577006,
                "CKA_PUBLIC_EXPONENT missing on Key Object"},
        Refusal{"DsaWithoutValueAndPrime",
                CKO_PUBLIC_KEY,
                CKK_DSA,
                {CKA_SUBPRIME, CKA_BASE},
                {},
                577006,
                "CKA_VALUE missing on Key Object"},
        Refusal{"DsaWithoutBase",
                CKO_PUBLIC_KEY,
                CKK_DSA,
                {CKA_VALUE, CKA_PRIME, CKA_SUBPRIME},
                {},
                577006,
                "CKA_BASE missing on Key Object"},
        Refusal{"EcWithoutPoint",
                CKO_PUBLIC_KEY,
                CKK_EC,
                {CKA_EC_PARAMS},
                {},
                577006,
                "CKA_EC_POINT missing on Key Object"}),
    CaseName());

// Tokens send unsigned numbers; as INTEGERs a set top bit needs a 0x00, leading zeros that came
// from the token stay.
TEST(DsaValues, BecomePositiveIntegers) {
    // The four values cover the edge cases: 8001 and ff have the top bit set and would read as
    // negative, 7f is the largest single byte that needs no padding, and 000102 arrives with a
    // leading zero.
    ScriptedStore store;
    AttributeTemplate t;
    t.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.setULong(CKA_KEY_TYPE, CKK_DSA);
    t.setBytes(CKA_VALUE, fromHex("8001"));
    t.setBytes(CKA_PRIME, fromHex("000102"));
    t.setBytes(CKA_SUBPRIME, fromHex("7f"));
    t.setBytes(CKA_BASE, fromHex("ff"));
    const CK_OBJECT_HANDLE handle = store.create(t);
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, SMU::makeSubjectPublicKeyInfoDer(store.smp(), handle));
    // 8001 becomes 02 03 00 80 01, five bytes; with the unused-bits byte the BIT STRING holds six.
    EXPECT_EQ(hexOf(TXVASNUtility::getDEREncoding(spki.subjectPublicKey)),
              "0306"
              "00"
              "0203008001");
    // Prime, subprime and base in that order take 5 + 3 + 4 = 12 bytes, the 0c of the SEQUENCE.
    // The prime keeps its leading zero, although the shortest DER form would drop it.
    EXPECT_EQ(hexOf(TXVASNUtility::getDEREncoding(spki.algorithm.parameters)),
              "300c"
              "0203000102"
              "02017f"
              "020200ff");
}

}  // namespace
