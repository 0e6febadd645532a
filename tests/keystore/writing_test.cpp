// Items onto the token, judged from outside: pkcs11-tool must list what was written with its
// label, identifier and subject and read it back as OpenSSL's encoding, and a private key written
// here must sign data that OpenSSL verifies with the public key.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanagerutility.h"
#include "store_fixture.h"
#include "support/opensslkey.h"
#include "txvasnutility.h"
#include "txvkryfactory.h"
#include "txvkryutility.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"

// After the toolkit's headers: OpenSSL's RSA and DSA types would otherwise be shadowed by the key
// algorithm names.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

using namespace objecttest;
using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// The pointer goes into the caller's vector, so the vector must outlive it and must not change
// meanwhile. The first object of that kind and label is taken; null means there is none.
const ListedObject* listed(const std::vector<ListedObject>& objects, const std::string& kind,
                           const std::string& label) {
    const auto it = std::find_if(objects.begin(), objects.end(),
                                 [&](const ListedObject& o) { return o.kind == kind && o.label == label; });
    return it == objects.end() ? nullptr : &*it;
}

// How pkcs11-tool signs with each kind of key, and how OpenSSL checks it.
enum class SignatureForm { Pkcs1, EcdsaDer, DsaRaw };
// Two choices drive the signing test: prehash decides what the tool is fed, form decides in which
// shape its signature reaches OpenSSL, which reads DSA and ECDSA signatures as DER.
struct Signer {
    const char* mechanism;
    bool prehash;  // the tool gets the SHA-256 digest, not the data
    SignatureForm form;
};

struct WrittenKey {
    const char* name;
    KeyKind kind;
    Signer signer;
    // pkcs11-tool reads back neither DSA nor P-384 public keys; the reader that is judged against
    // OpenSSL's own objects stands in for it there.
    bool toolReadsPublicKey;
};

// The DER Dss-Sig-Value of a raw r || s signature, as OpenSSL verifies it.
TXVBuffer derOfRawSignature(const TXVBuffer& raw) {
    // DSA and ECDSA signatures have the same DER form, a SEQUENCE of the integers r and s, so the
    // ECDSA record serves for DSA.
    TXVASNECDSASignature record;
    TXVASNUtility::setASNECDSASignature(record, raw);
    return TXVASNUtility::getDEREncoding(record);
}

class WrittenKeys : public ::testing::TestWithParam<WrittenKey> {};

TEST_P(WrittenKeys, AreWhatOtherToolsReadAndUse) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), GetParam().kind);
    // One identifier, made from the public key, has to end up on all three objects; readers find a
    // certificate's private key by it.
    const TXVBuffer id = SMU::generateObjectId(key.publicKey());
    const TXVBuffer subject = fromHex("300e310c300a06035504030c036b6579");  // CN=key
    CK_OBJECT_HANDLE publicHandle = 0, privateHandle = 0;
    // The empty buffer in the identifier's place makes the writer work it out of the key; the
    // comparison of pub->id below checks the result.
    ASSERT_TRUE(SMU::makeKeyItem(store.smp(), TXVKeyItem(key.publicKey(), bufferOf("pub")), &publicHandle,
                                 TXVBuffer(), subject));
    // DSA and EC private keys cannot be named by themselves: their pair's identifier is passed.
    ASSERT_TRUE(SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("priv")), &privateHandle,
                                 id, subject));
    const TXVBuffer certificate = makeCertificate(store.dir(), key, "written");
    CK_OBJECT_HANDLE certHandle = 0;
    TXVBuffer certId;
    ASSERT_TRUE(
        SMU::makeCertItem(store.smp(), TXVCertItem(certificate, bufferOf("cert")), &certHandle, &certId));
    EXPECT_NE(publicHandle, 0u);
    EXPECT_NE(privateHandle, 0u);
    // The certificate writer is passed no identifier and makes its own, which has to agree with
    // the one made from the key, or certificate and key would not read as a pair.
    EXPECT_EQ(hexOf(certId), hexOf(id));

    const std::vector<ListedObject> objects = store.listObjects();
    const ListedObject* pub = listed(objects, "Public Key Object", "pub");
    const ListedObject* priv = listed(objects, "Private Key Object", "priv");
    const ListedObject* cert = listed(objects, "Certificate Object", "cert");
    // The pointers are null when an object is missing, so these must be ASSERTs that stop the test
    // before the pointers are followed.
    ASSERT_NE(pub, nullptr);
    ASSERT_NE(priv, nullptr);
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(pub->id, hexOf(id));
    EXPECT_EQ(priv->id, hexOf(id));
    EXPECT_EQ(cert->id, hexOf(id));
    EXPECT_EQ(cert->subject, "DN: CN=written");
    EXPECT_EQ(hexOf(store.readObject("cert", id)), hexOf(certificate));
    if (GetParam().toolReadsPublicKey) {
        EXPECT_EQ(hexOf(store.readObject("pubkey", id)), hexOf(key.spki));
    }
    // The public key information is put together again from the object on the token; equal DER
    // shows that no value was lost or altered on the way in.
    EXPECT_EQ(hexOf(SMU::makeSubjectPublicKeyInfoDer(store.smp(), publicHandle)), hexOf(key.spki));

    // The key material arrived whole: the token signs with the private key, OpenSSL verifies.
    const Signer& signer = GetParam().signer;
    const std::filesystem::path data = store.dir() / "data";
    const std::filesystem::path input = store.dir() / "input";
    const std::filesystem::path signature = store.dir() / "signature";
    const std::filesystem::path publicPem = store.dir() / "public.pem";
    writeFile(data, bufferOf("what the token signs"));
    // The verifying key comes from OpenSSL's own file, not from the token. A wrong private key on
    // the token cannot then be hidden by an equally wrong public one.
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-out", publicPem.string()});
    // The mechanisms DSA and ECDSA sign the bytes they are given, so they get the 32-byte SHA-256
    // digest; SHA256-RSA-PKCS hashes by itself and gets the data. Either way OpenSSL can verify
    // with -sha256 over the data file.
    if (signer.prehash) {
        openssl({"dgst", "-sha256", "-binary", "-out", input.string(), data.string()});
    } else {
        writeFile(input, readFile(data));
    }
    std::vector<std::string> sign{"--sign",       "--mechanism",   signer.mechanism,
                                  "--id",         hexOf(id),       "--input-file",
                                  input.string(), "--output-file", signature.string()};
    // By default the tool writes r and s raw; this option makes it write the DER form that OpenSSL
    // expects.
    if (signer.form == SignatureForm::EcdsaDer) sign.insert(sign.end(), {"--signature-format", "openssl"});
    store.pkcs11Tool(sign);
    if (signer.form == SignatureForm::DsaRaw) writeFile(signature, derOfRawSignature(readFile(signature)));
    const std::string verified = openssl(
        {"dgst", "-sha256", "-verify", publicPem.string(), "-signature", signature.string(), data.string()});
    EXPECT_NE(verified.find("Verified OK"), std::string::npos) << verified;

    // CKA_SUBJECT went onto both keys.
    for (const CK_OBJECT_HANDLE handle : {publicHandle, privateHandle}) {
        // The request names the attribute without a value, and the token's value comes back in a
        // separate template. The listing above was checked for the certificate's subject only, so
        // the keys' subject is read here.
        AttributeTemplate request, result;
        request.addPlaceholder(CKA_SUBJECT);
        store.sm().getClient()->getAttributeValue(store.sm().session().get(), handle, request, result);
        TXVBuffer stored;
        result.getBytes(CKA_SUBJECT, stored);
        EXPECT_EQ(hexOf(stored), hexOf(subject));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WrittenKeys,
    ::testing::Values(
        WrittenKey{"Rsa", KeyKind::Rsa2048, {"SHA256-RSA-PKCS", false, SignatureForm::Pkcs1}, true},
        WrittenKey{"Dsa", KeyKind::Dsa2048, {"DSA", true, SignatureForm::DsaRaw}, false},
        WrittenKey{"P256", KeyKind::EcP256, {"ECDSA", true, SignatureForm::EcdsaDer}, true},
        WrittenKey{"P384", KeyKind::EcP384, {"ECDSA", true, SignatureForm::EcdsaDer}, false},
        WrittenKey{"P521", KeyKind::EcP521, {"ECDSA", true, SignatureForm::EcdsaDer}, true}),
    CaseName());

TEST(WrittenSubject, OfOneByteIsLeftOut) {
    SoftHsmStore store(Route::Scripted);
    const KeyFiles key = makeKey(store.dir(), KeyKind::EcP256);
    for (const char* subject : {"30", "3000"}) {
        scripted_clear_calls();
        CK_OBJECT_HANDLE handle = 0;
        SMU::makeKeyItem(store.smp(), TXVKeyItem(key.publicKey(), bufferOf(subject)), &handle, TXVBuffer(),
                         fromHex(subject));
        ScriptedCall create{};
        // Index 0 is the first C_CreateObject since the calls were cleared, which is why the
        // clearing stands inside the loop.
        ASSERT_TRUE(scripted_find_call(SCRIPTED_C_CreateObject, 0, &create));
        const ScriptedAttribute* end = create.attributes + create.attributeCount;
        const bool sent = std::any_of(create.attributes, end,
                                      [](const ScriptedAttribute& a) { return a.type == CKA_SUBJECT; });
        // "30" is two hexadecimal digits, one byte, and stays out; "3000" is four digits, two
        // bytes, and is sent.
        EXPECT_EQ(sent, std::string(subject).size() > 2) << subject;
    }
}

// One maker's tokens refuse the zero byte that a DER INTEGER puts before a modulus whose top bit
// is set; only that maker's private keys go without it.
TEST(WrittenRsaComponents, LoseLeadingZerosOnlyForTheOneMaker) {
    // The first name is padded with blanks on both sides, so the comparison has to ignore them.
    for (const char* manufacturer : {"  Schlumberger  ", "Someone Else"}) {
        SoftHsmStore store(Route::Scripted, [&] { scripted_set_token_manufacturer(manufacturer); });
        const KeyFiles key = makeKey(store.dir(), KeyKind::Rsa2048);
        const bool strips = std::string(manufacturer).find("Schlumberger") != std::string::npos;
        for (const TXVKRYKey& k : {key.privateKey(), key.publicKey()}) {
            scripted_clear_calls();
            CK_OBJECT_HANDLE handle = 0;
            SMU::makeKeyItem(store.smp(), TXVKeyItem(k, bufferOf("k")), &handle, fromHex("01"), TXVBuffer());
            ScriptedCall create{};
            ASSERT_TRUE(scripted_find_call(SCRIPTED_C_CreateObject, 0, &create));
            const bool isPrivate = k.getType() == TXVKRYKeyType::Private;
            for (CK_ULONG i = 0; i < create.attributeCount; ++i) {
                const ScriptedAttribute& a = create.attributes[i];
                // The 2048-bit modulus has 256 bytes and its top bit set, so its DER INTEGER has
                // 257 with the leading zero. Only the private key for the one maker is sent with
                // 256; its public key and both keys for the other name keep 257.
                if (a.type == CKA_MODULUS) {
                    EXPECT_EQ(a.valueLen, strips && isPrivate ? 256u : 257u) << manufacturer;
                }
                if (a.type == CKA_PUBLIC_EXPONENT) {
                    // The exponent starts with no zero byte, so its three bytes must be the same
                    // in every case; stripping takes nothing but leading zeros.
                    EXPECT_EQ(a.valueLen, 3u) << manufacturer;
                }
            }
        }
    }
}

// Every attribute of a written key object, byte for byte: the fixed ones, and the key's values as
// OpenSSL gives them for the key.
struct KeyTemplateCase {
    const char* name;
    KeyKind kind;
    CK_KEY_TYPE keyType;
    txvtest::KeyHalf half;
    const char* manufacturer;
};
void PrintTo(const KeyTemplateCase& c, std::ostream* os) { *os << c.name; }

class KeyTemplates : public ::testing::TestWithParam<KeyTemplateCase> {};

TEST_P(KeyTemplates, HoldTheKeyAsOpenSslGivesIt) {
    const KeyTemplateCase& c = GetParam();
    SoftHsmStore store(Route::Scripted, [&] { scripted_set_token_manufacturer(c.manufacturer); });
    const KeyFiles key = makeKey(store.dir(), c.kind);
    const bool isPrivate = c.half == txvtest::KeyHalf::Private;
    scripted_clear_calls();
    CK_OBJECT_HANDLE handle = 0;
    // Identifier and subject are given fixed short values, so that they can stand literally in the
    // expected template; 3000 is long enough to be sent.
    SMU::makeKeyItem(store.smp(), TXVKeyItem(isPrivate ? key.privateKey() : key.publicKey(), bufferOf("key")),
                     &handle, fromHex("0102"), fromHex("3000"));
    ScriptedCall create{};
    ASSERT_TRUE(scripted_find_call(SCRIPTED_C_CreateObject, 0, &create));

    // Public keys keep their leading zeros on every token.
    const bool strips = isPrivate && std::string(c.manufacturer) == "Schlumberger";
    // The expected key values come from OpenSSL's reading of the same private key, for either
    // half, and the fixed attributes are added afterwards. So an error in the toolkit's own key
    // parsing cannot appear on both sides.
    txvtest::Attributes expected = txvtest::opensslKeyAttributes(key.privateKeyInfo, c.half, {strips, false});
    expected.merge(
        txvtest::Attributes{{CKA_CLASS, txvtest::ulongHex(isPrivate ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY)},
                            {CKA_TOKEN, "01"},
                            {CKA_MODIFIABLE, "01"},
                            {CKA_KEY_TYPE, txvtest::ulongHex(c.keyType)},
                            {CKA_LABEL, hexOf(bufferOf("key"))},
                            {CKA_ID, "0102"},
                            {CKA_SUBJECT, "3000"}});
    // These four must be missing from a public key. Every private key here is expected to carry
    // CKA_DECRYPT and CKA_SIGN, DSA and EC keys included.
    if (isPrivate) {
        expected.merge(txvtest::Attributes{
            {CKA_PRIVATE, "01"}, {CKA_SENSITIVE, "01"}, {CKA_DECRYPT, "01"}, {CKA_SIGN, "01"}});
    }
    // The whole template is compared, so an attribute too many fails the test just as a missing
    // one does. Whoever adds an attribute to written keys has to add it above.
    EXPECT_EQ(txvtest::sentTemplate(create.attributes, create.attributeCount),
              txvtest::inTypeOrder(expected));
}

constexpr txvtest::KeyHalf kPublic = txvtest::KeyHalf::Public;
constexpr txvtest::KeyHalf kPrivate = txvtest::KeyHalf::Private;

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyTemplates,
    ::testing::Values(
        KeyTemplateCase{"RsaPublic", KeyKind::Rsa2048, CKK_RSA, kPublic, "Someone Else"},
        KeyTemplateCase{"RsaPrivate", KeyKind::Rsa2048, CKK_RSA, kPrivate, "Someone Else"},
        KeyTemplateCase{"RsaPublicForTheOneMaker", KeyKind::Rsa2048, CKK_RSA, kPublic, "Schlumberger"},
        KeyTemplateCase{"RsaPrivateForTheOneMaker", KeyKind::Rsa2048, CKK_RSA, kPrivate, "Schlumberger"},
        KeyTemplateCase{"PssPublic", KeyKind::RsaPss2048, CKK_RSA, kPublic, "Someone Else"},
        KeyTemplateCase{"PssPrivate", KeyKind::RsaPss2048, CKK_RSA, kPrivate, "Someone Else"},
        KeyTemplateCase{"DsaPublic", KeyKind::Dsa2048, CKK_DSA, kPublic, "Someone Else"},
        KeyTemplateCase{"DsaPrivate", KeyKind::Dsa2048, CKK_DSA, kPrivate, "Someone Else"},
        KeyTemplateCase{"P256Public", KeyKind::EcP256, CKK_EC, kPublic, "Someone Else"},
        KeyTemplateCase{"P256Private", KeyKind::EcP256, CKK_EC, kPrivate, "Someone Else"},
        KeyTemplateCase{"P521Public", KeyKind::EcP521, CKK_EC, kPublic, "Someone Else"},
        KeyTemplateCase{"P521Private", KeyKind::EcP521, CKK_EC, kPrivate, "Someone Else"}),
    CaseName());

// Key blobs for the refused writes.
TXVBuffer privateKeyInfo(const KeyFiles& key) { return key.privateKeyInfo; }
// The token is empty, so the record names identifier 77 in vain and its key is not found. The key
// parameter stays unused; it is there because the table holds pointers to functions of one
// signature.
TXVBuffer absentTokenKey(const KeyFiles&) {
    return TXVPKCS11ASNKeyRecord(TXVString("object-test"), fromHex("77"), 2048, TXVBuffer()).getBuffer();
}
// The same RSA key under an algorithm identifier that holds no PKCS#1 key for the key-information
// classes (sha256WithRSAEncryption, of the same length as rsaEncryption).
TXVBuffer renamedRsa(const TXVBuffer& der) {
    std::string hex = hexOf(der);
    // Replacing only the last byte, 01 by 0b, keeps the identifier's length, so no enclosing DER
    // length has to change. If the identifier were missing, find would give npos and replace would
    // throw std::out_of_range.
    const std::string rsaEncryption = "2a864886f70d010101";
    hex.replace(hex.find(rsaEncryption), rsaEncryption.size(), "2a864886f70d01010b");
    return fromHex(hex);
}
TXVBuffer renamedRsaPrivateKey(const KeyFiles& key) { return renamedRsa(key.privateKeyInfo); }
TXVBuffer renamedRsaPublicKey(const KeyFiles& key) { return renamedRsa(key.spki); }
// An EC private key whose private value is an empty OCTET STRING.
TXVBuffer emptyEcPrivateValue(const KeyFiles& key) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(info, key.privateKeyInfo);
    TXVASNECPrivateKey ecKey(TXVASNSensitive);
    // The EC key is a DER structure of its own inside the privateKey field of the outer one. It
    // has to be decoded, emptied and encoded again first, then put back, so that both levels have
    // matching lengths.
    TXVKRYUtility::getTXVASNECPrivateKey(info, ecKey);
    ecKey.privateKey.set_value(nullptr, 0);
    const TXVBuffer emptied = TXVASNUtility::getDEREncoding(ecKey);
    info.privateKey.set_value(emptied.getValue(), emptied.getLength());
    return TXVASNUtility::getDEREncoding(info);
}

struct WriteRefusal {
    const char* name;
    TXVKRYKeyType type;
    TXVKRYKeyAlgorithm algorithm;
    TXVKRYKeyFormat format;
    // A function and not a buffer, because the key is generated in the test, after the table was
    // built.
    TXVBuffer (*blob)(const KeyFiles& key);
    // Whether an identifier is passed along. The EC case with an empty value needs it, since an EC
    // private key without one is refused for that alone.
    bool withId;
    int code;
    const char* message;
};

class WriteRefusals : public ::testing::TestWithParam<WriteRefusal> {};

TEST_P(WriteRefusals, LeaveTheTokenUnchanged) {
    const WriteRefusal& r = GetParam();
    SoftHsmStore store;
    const KeyFiles key =
        makeKey(store.dir(), r.algorithm == TXVKRYKeyAlgorithm::EC ? KeyKind::EcP256 : KeyKind::Rsa2048);
    // The size is given: the base library does not work it out of a key it cannot read.
    const TXVKeyItem item(TXVKRYKey(r.type, r.algorithm, r.format, r.blob(key), 2048), bufferOf("refused"));
    // 5 is a mark: a refused write must not touch the caller's handle, not even set it to zero.
    CK_OBJECT_HANDLE handle = 5;
    const Failure f = failureOf([&] {
        SMU::makeKeyItem(store.smp(), item, &handle, r.withId ? fromHex("99") : TXVBuffer(), TXVBuffer());
    });
    EXPECT_EQ(f.kind, "pkcs11");
    EXPECT_EQ(f.code, r.code);
    EXPECT_EQ(f.message, r.message);
    EXPECT_EQ(handle, 5u);
    EXPECT_TRUE(store.listObjects().empty());
}

// The messages show the order of the checks: RawFormat is refused for its format, while
// SymmetricKey has the same format and is refused for its algorithm, so the algorithm is tested
// first. A change of that order would change the message a host sees.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteRefusals,
    ::testing::Values(
        WriteRefusal{"RawFormat", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::Raw,
                     &privateKeyInfo, false, 571004, "Can not insert keys with format=FORMAT_CLEAR_BUFFER"},
        WriteRefusal{"NoFormat", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::None,
                     &privateKeyInfo, false, 571004, "Can not insert keys with format=FORMAT_NONE"},
        WriteRefusal{"FormatTwo", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA,
                     static_cast<TXVKRYKeyFormat>(2), &privateKeyInfo, false, 571004,
                     "Can not insert keys with format="},
        WriteRefusal{"SymmetricKey", TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw,
                     &privateKeyInfo, true, 571004, "Only RSA, DSA, and EC key algorithms are supported."},
        WriteRefusal{"EcPrivateWithoutId", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC,
                     TXVKRYKeyFormat::PrivateKeyInfo, &privateKeyInfo, false, 571002,
                     "Can not create CKA_ID on private key"},
        WriteRefusal{"TokenKeyNotOnToken", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA,
                     TXVKRYKeyFormat::TokenRecord, &absentTokenKey, false, 577005,
                     "Private key was not found."},
        // Keys whose values cannot be read would be stored empty, and fail at every use.
        WriteRefusal{"RsaPrivateValuesUnread", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA,
                     TXVKRYKeyFormat::PrivateKeyInfo, &renamedRsaPrivateKey, false, 571002,
                     "Can not read the key's CKA_MODULUS"},
        WriteRefusal{"RsaPublicValuesUnread", TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA,
                     TXVKRYKeyFormat::SubjectPublicKeyInfo, &renamedRsaPublicKey, false, 571002,
                     "Can not read the key's CKA_MODULUS"},
        WriteRefusal{"EcPrivateValueEmpty", TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC,
                     TXVKRYKeyFormat::PrivateKeyInfo, &emptyEcPrivateValue, true, 571002,
                     "Can not read the key's CKA_VALUE"}),
    CaseName());

// A key of this token is not written again: its private key object takes the item's label and
// subject.
TEST(WrittenTokenKey, RelabelsThePrivateKeyObject) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), KeyKind::Rsa2048);
    CK_OBJECT_HANDLE privateHandle = 0;
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("before")), &privateHandle,
                     TXVBuffer(), TXVBuffer());
    // An RSA private key contains the modulus and public exponent, so the identifier can be made
    // from it alone, as the writer did above with its empty buffer.
    const TXVBuffer id = SMU::generateObjectId(key.privateKey());
    const TXVPKCS11ASNKeyRecord record(TXVString("object-test"), id, 2048, TXVBuffer());
    const TXVKRYKey tokenKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
                             record.getBuffer());
    // handle keeps its 77 because no object is created: a caller must not take it for the handle
    // of the relabelled key.
    CK_OBJECT_HANDLE handle = 77;
    ASSERT_TRUE(SMU::makeKeyItem(store.smp(), TXVKeyItem(tokenKey, bufferOf("after")), &handle, TXVBuffer(),
                                 fromHex("3000")));
    EXPECT_EQ(handle, 77u);
    const std::vector<ListedObject> objects = store.listObjects();
    // One object before and one after: the key was changed in place. A copy under the new label
    // would make it two.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].label, "after");
    EXPECT_EQ(objects[0].id, hexOf(id));
    AttributeTemplate request, result;
    request.addPlaceholder(CKA_SUBJECT);
    // The handle from the first write still reads the object, which now has the new subject, so
    // the object was not replaced.
    store.sm().getClient()->getAttributeValue(store.sm().session().get(), privateHandle, request, result);
    TXVBuffer subject;
    result.getBytes(CKA_SUBJECT, subject);
    EXPECT_EQ(hexOf(subject), "3000");
}

// SoftHSM makes an inserted private key sensitive only when the template asks for it. It withholds
// the private values all the same, the key not being extractable by its default; a token whose
// default is extractable hands them out.
struct SecretCase {
    const char* name;
    KeyKind kind;
    CK_ATTRIBUTE_TYPE secret;
};

class WrittenPrivateKeys : public ::testing::TestWithParam<SecretCase> {};

TEST_P(WrittenPrivateKeys, AreSensitive) {
    SoftHsmStore store(Route::Scripted);
    const KeyFiles key = makeKey(store.dir(), GetParam().kind);
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_TRUE(SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("secret")), &handle,
                                 SMU::generateObjectId(key.publicKey()), TXVBuffer()));
    const std::vector<ListedObject> objects = store.listObjects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_NE(objects[0].access.find("sensitive"), std::string::npos) << objects[0].access;

    // Asked of SoftHSM itself, past the plug-in.
    const auto read = scripted::underlying<CK_C_GetAttributeValue>(SCRIPTED_C_GetAttributeValue);
    const CK_SESSION_HANDLE session = *store.sm().session().get();
    CK_BBOOL sensitive = CK_FALSE;
    CK_ATTRIBUTE flag{CKA_SENSITIVE, &sensitive, sizeof sensitive};
    ASSERT_EQ(read(session, handle, &flag, 1), CKR_OK);
    EXPECT_EQ(sensitive, CK_TRUE);
    // 1024 bytes are more than either value needs (a 2048-bit key's private exponent has 256 at
    // most), so a refusal cannot be a matter of too small a buffer.
    unsigned char value[1024];
    CK_ATTRIBUTE secret{GetParam().secret, value, sizeof value};
    EXPECT_EQ(read(session, handle, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);
}

INSTANTIATE_TEST_SUITE_P(Keys, WrittenPrivateKeys,
                         ::testing::Values(SecretCase{"Rsa", KeyKind::Rsa2048, CKA_PRIVATE_EXPONENT},
                                           SecretCase{"P256", KeyKind::EcP256, CKA_VALUE}),
                         CaseName());

// The attributes of a recorded template, values in hexadecimal.
std::map<CK_ATTRIBUTE_TYPE, std::string> sentAttributes(const ScriptedCall& call) {
    // A map makes two templates comparable without regard to the order of their attributes.
    std::map<CK_ATTRIBUTE_TYPE, std::string> sent;
    for (CK_ULONG i = 0; i < call.attributeCount; ++i) {
        const ScriptedAttribute& a = call.attributes[i];
        sent[a.type] = hexOf(TXVBuffer(a.value, a.valueLen));
    }
    return sent;
}

// The DER of a certificate's issuer Name and serial number INTEGER, as OpenSSL encodes them.
std::map<CK_ATTRIBUTE_TYPE, std::string> opensslIssuerAndSerial(const TXVBuffer& certificate) {
    // d2i_X509 moves the pointer it is given past the certificate, so it gets a copy and not the
    // buffer's own.
    const unsigned char* p = certificate.getValue();
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificate.getLength()));
    if (x509 == nullptr) throw std::runtime_error("OpenSSL reads no certificate");
    std::map<CK_ATTRIBUTE_TYPE, std::string> values;
    unsigned char* der = nullptr;
    // With der null, i2d allocates the buffer itself, and it has to be released with OPENSSL_free.
    // The issuer name belongs to x509 and is not freed on its own.
    int length = i2d_X509_NAME(X509_get_issuer_name(x509), &der);
    values[CKA_ISSUER] = hexOf(TXVBuffer(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    // Back to null before the second encoding: given a non-null pointer, i2d would write into that
    // memory, which has just been freed.
    der = nullptr;
    length = i2d_ASN1_INTEGER(X509_get0_serialNumber(x509), &der);
    values[CKA_SERIAL_NUMBER] = hexOf(TXVBuffer(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    X509_free(x509);
    return values;
}

// One token answers CKR_TEMPLATE_INCOMPLETE to a certificate without CKA_ISSUER and
// CKA_SERIAL_NUMBER; the scripted module gives that answer once, SoftHSM the rest.
struct CertificateAnswer {
    const char* name;
    CK_RV first;  // CKR_OK: the token's own answer
    // How many times C_CreateObject must be called: 2 when the certificate is sent again, 1 when
    // the first answer is final.
    std::size_t creates;
    bool stored;
};

class CertificateTemplates : public ::testing::TestWithParam<CertificateAnswer> {};

TEST_P(CertificateTemplates, CarryIssuerAndSerialOnlyAfterAnIncompleteAnswer) {
    const CertificateAnswer& c = GetParam();
    SoftHsmStore store(Route::Scripted);
    const storetest::CertificateAuthority authority(store.dir());
    const KeyFiles key = makeKey(store.dir(), KeyKind::EcP256);
    // A serial whose top bit is set: its INTEGER carries a leading zero byte.
    const TXVBuffer certificate = authority.issueFor(key, "/CN=issued", "0x8a1b2c3d4e5f");
    scripted_clear_calls();
    if (c.first != CKR_OK) scripted_fail_call(SCRIPTED_C_CreateObject, 1, 1, c.first);

    // inserted keeps 0 when insertItem throws, and the failure's code is 0 when nothing was
    // thrown, so both outcomes are checked by the same two lines.
    int inserted = 0;
    const Failure f =
        failureOf([&] { inserted = store.sm().insertItem(TXVCertItem(certificate, bufferOf("cert"))); });
    EXPECT_EQ(inserted, c.stored ? 1 : 0);
    EXPECT_EQ(f.code, c.stored ? 0 : TXVError::ObjectCallFailed);

    std::vector<ScriptedCall> creates;
    // The lookup answers false past the last recorded call. The index grows with the vector, so
    // the loop collects every create in order.
    for (ScriptedCall call{}; scripted_find_call(SCRIPTED_C_CreateObject, creates.size(), &call);)
        creates.push_back(call);
    ASSERT_EQ(creates.size(), c.creates);
    std::map<CK_ATTRIBUTE_TYPE, std::string> first = sentAttributes(creates[0]);
    EXPECT_EQ(first.count(CKA_ISSUER) + first.count(CKA_SERIAL_NUMBER), 0u);
    if (c.creates == 2) {
        // The second template must be the first plus the two attributes, with nothing else
        // changed. The serial 0x8a1b2c3d4e5f begins with 0x8a, so its INTEGER content is 00 8a 1b
        // 2c 3d 4e 5f, seven bytes; without the zero it would read as a negative number.
        std::map<CK_ATTRIBUTE_TYPE, std::string> expected = first;
        expected.merge(opensslIssuerAndSerial(certificate));
        EXPECT_EQ(sentAttributes(creates[1]), expected);
    }

    const std::vector<ListedObject> objects = store.listObjects();
    ASSERT_EQ(objects.size(), c.stored ? 1u : 0u);
    if (c.stored) {
        EXPECT_EQ(hexOf(store.readObject("cert", SMU::generateObjectId(key.publicKey()))),
                  hexOf(certificate));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, CertificateTemplates,
    ::testing::Values(CertificateAnswer{"IncompleteIsSentAgain", CKR_TEMPLATE_INCOMPLETE, 2, true},
                      CertificateAnswer{"OtherRefusalIsFinal", CKR_ATTRIBUTE_VALUE_INVALID, 1, false},
                      CertificateAnswer{"AcceptedGoesOnce", CKR_OK, 1, true}),
    CaseName());

// OpenSSL holds an RSASSA-PSS key to PSS signatures: its numbers as a plain RSA key judge the
// PKCS#1 v1.5 signature that the token makes with it.
bool opensslVerifiesSha256WithRsa(const KeyFiles& key, const TXVBuffer& data, const TXVBuffer& signature) {
    const Pkey pss = opensslPrivateKey(key.privateKeyInfo);
    const TXVBuffer n = opensslNumber(pss.get(), OSSL_PKEY_PARAM_RSA_N);
    const TXVBuffer e = opensslNumber(pss.get(), OSSL_PKEY_PARAM_RSA_E);
    BIGNUM* modulus = BN_bin2bn(n.getValue(), static_cast<int>(n.getLength()), nullptr);
    BIGNUM* exponent = BN_bin2bn(e.getValue(), static_cast<int>(e.getLength()), nullptr);
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    // The builder refers to the numbers until OSSL_PARAM_BLD_to_param has copied them, so modulus
    // and exponent may be freed only afterwards.
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, modulus);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, exponent);
    OSSL_PARAM* numbers = OSSL_PARAM_BLD_to_param(build);
    // The name "RSA" makes a key without the PSS restriction, and the default padding for its
    // verification is PKCS#1 v1.5.
    EVP_PKEY_CTX* make = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* rsa = nullptr;
    EVP_PKEY_fromdata_init(make);
    EVP_PKEY_fromdata(make, &rsa, EVP_PKEY_PUBLIC_KEY, numbers);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    // rsa stays null when the import fails. EVP_DigestVerify answers 1 for a good signature, 0 for
    // a bad one and may answer a negative value on an error, so each result is compared with 1 and
    // not taken as a truth value.
    const bool verified = rsa != nullptr &&
                          EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, rsa) == 1 &&
                          EVP_DigestVerify(verify, signature.getValue(), signature.getLength(),
                                           data.getValue(), data.getLength()) == 1;
    EVP_MD_CTX_free(verify);
    EVP_PKEY_free(rsa);
    EVP_PKEY_CTX_free(make);
    OSSL_PARAM_free(numbers);
    OSSL_PARAM_BLD_free(build);
    BN_free(exponent);
    BN_free(modulus);
    return verified;
}

// A key that OpenSSL restricts to RSASSA-PSS holds an ordinary RSAPrivateKey.
TEST(WrittenPssKey, IsStoredWholeAndSignsForOpenSsl) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), KeyKind::RsaPss2048);
    ASSERT_EQ(store.sm().insertItem(TXVKeyItem(key.privateKey(), bufferOf("pss"))), 1);

    // The item is read back from the token and not reused from the insert, so the signature below
    // is made with the key as it was stored.
    const TXVKeyItem stored = storetest::keyItemOf(store.sm(), "pss", TXVKRYKeyType::Private);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory(
        store.sm().getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        factory->make_SHA256WithRSA_SignatureAlgorithm(stored.getKey()));
    ASSERT_NE(signer, nullptr);
    const TXVBuffer data = bufferOf("signed by an inserted RSASSA-PSS key");
    EXPECT_TRUE(opensslVerifiesSha256WithRsa(key, data, signer->signData(data.get())));
}

}  // namespace
