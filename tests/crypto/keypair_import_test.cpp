// Key pairs that OpenSSL made, imported into SoftHSM: only the private key stays, named as the key
// store names it, signing on the token so that OpenSSL verifies the signature, and pairing with
// its certificate in the key store. Refused pairs and malformed keys leave nothing behind; a
// refused public template is sent again in the standard's form.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "keypairtest.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "support/opensslkey.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkryutility.h"
#include "txvstore.h"

using namespace cryptotest;
using namespace keypairtest;

namespace {

struct ImportCase {
    const char* name;
    const char* keyType;  // of openssl genpkey
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

const ImportCase kImported[] = {
    {"Rsa2048", "RSA:2048"}, {"P256", "EC:P-256"},    {"P384", "EC:P-384"},
    {"P521", "EC:P-521"},    {"Dsa1024", "DSA:1024"},
};

class Imported : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Imported, OnlyThePrivateKeyStaysAndSigns) {
    CryptoToken token({}, Route::Scripted);
    const SoftwareKey key = opensslKey(token.dir(), "imported", GetParam().keyType);
    const KeyRecords records(key);
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();

    const TXVKRYKeyPair pair = pairs->loadKeyPair(records.pub, records.pri);

    const std::vector<ListedObject> objects = listObjects(token);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "Private Key Object");
    EXPECT_EQ(objects[0].id, expectedId(token.dir(), key.publicDer));
    EXPECT_EQ(objects[0].label, objects[0].id);
    EXPECT_NE(objects[0].access.find("sensitive"), std::string::npos) << objects[0].access;
    // The public object was a session object, gone before the import returned.
    const std::vector<ScriptedCall> created = callsOf(SCRIPTED_C_CreateObject);
    const auto publicObject = std::find_if(created.begin(), created.end(),
                                           [](const ScriptedCall& call) { return call.rv == CKR_OK; });
    ASSERT_NE(publicObject, created.end());
    const std::vector<ScriptedCall> destroyed = callsOf(SCRIPTED_C_DestroyObject);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].object, publicObject->handleOut);

    EXPECT_EQ(hexOf(pair.getPublicKey().getKeyBlob()), hexOf(key.publicDer));
    EXPECT_TRUE(signsOnToken(token, pair.getPrivateKey(), key.publicPem));
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, Imported, ::testing::ValuesIn(kImported), CaseName());

class Certified : public ::testing::TestWithParam<ImportCase> {};

TEST_P(Certified, ImportedKeyPairsWithItsCertificate) {
    CryptoToken token({});
    const SoftwareKey key = opensslKey(token.dir(), "certified", GetParam().keyType);
    const KeyRecords records(key);
    rsaPairs(token, 2048)->loadKeyPair(records.pub, records.pri);
    const TXVBuffer certificate = selfSignedCertificate(token.dir(), key);

    token.slotManager().insertItem(TXVCertItem(certificate, bufferOf("certificate")));

    const std::unique_ptr<TXVSlotManager::Iterator> pairsOnToken(token.slotManager().getKeyCertIterator());
    ASSERT_TRUE(pairsOnToken);
    const std::unique_ptr<TXVKeyCertItem> item(token.slotManager().getNextKeyCertItem(*pairsOnToken));
    ASSERT_TRUE(item);
    EXPECT_EQ(hexOf(item->getCertificateDER()), hexOf(certificate));
    EXPECT_EQ(item->getKey().getType(), TXVKRYKeyType::Private);
}

const ImportCase kCertified[] = {{"Rsa2048", "RSA:2048"}, {"P256", "EC:P-256"}};
INSTANTIATE_TEST_SUITE_P(KeyPairImport, Certified, ::testing::ValuesIn(kCertified), CaseName());

struct MismatchCase {
    const char* name;
    const char* keyType;
    std::size_t creates;  // C_CreateObject calls; a DSA pair is checked before anything is sent
};
void PrintTo(const MismatchCase& c, std::ostream* os) { *os << c.name; }

const MismatchCase kMismatched[] = {
    {"Rsa", "RSA:2048", 3},  // SoftHSM takes the public template at the second go
    {"Ec", "EC:P-256", 2},
    {"Dsa", "DSA:1024", 0},
};

class Mismatched : public ::testing::TestWithParam<MismatchCase> {};

TEST_P(Mismatched, PairIsRefusedAndLeavesNothing) {
    const MismatchCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const KeyRecords one(opensslKey(token.dir(), "one", c.keyType));
    const KeyRecords other(opensslKey(token.dir(), "other", c.keyType));
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();

    try {
        pairs->loadKeyPair(one.pub, other.pri);
        ADD_FAILURE() << "the pair was taken";
    } catch (const TXVKRYException& e) {
        EXPECT_EQ(e.getError(), TXVError::KeyPairMismatch) << e.what();
    }
    EXPECT_TRUE(listObjects(token).empty());
    EXPECT_EQ(callsOf(SCRIPTED_C_CreateObject).size(), c.creates);
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, Mismatched, ::testing::ValuesIn(kMismatched), CaseName());

// RSA: SoftHSM itself refuses CKA_MODULUS_BITS on an object it is given. EC: a stricter token,
// played by the scripted module, wants the point as an OCTET STRING. DSA has only one form.
struct StandardFormCase {
    const char* name;
    const char* keyType;
    CK_RV injected;  // the answer to the first C_CreateObject, CKR_OK for the token's own
    CK_ATTRIBUTE_TYPE changed;
    const char* firstPrefix;  // of the changed attribute's value, hexadecimal ("absent")
    const char* secondPrefix;
};
void PrintTo(const StandardFormCase& c, std::ostream* os) { *os << c.name; }

const StandardFormCase kStandardForms[] = {
    {"RsaWithoutModulusBits", "RSA:2048", CKR_OK, CKA_MODULUS_BITS, "0008", "absent"},
    {"EcPointAsOctetString", "EC:P-256", CKR_ATTRIBUTE_VALUE_INVALID, CKA_EC_POINT, "03420004", "044104"},
    {"DsaNotSentAgain", "DSA:1024", CKR_ATTRIBUTE_VALUE_INVALID, CKA_VALUE, "", nullptr},
};

class StandardForm : public ::testing::TestWithParam<StandardFormCase> {};

TEST_P(StandardForm, RefusedPublicTemplateIsSentOnceMore) {
    const StandardFormCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const SoftwareKey key = opensslKey(token.dir(), "standard", c.keyType);
    const KeyRecords records(key);
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();
    if (c.injected != CKR_OK) scripted_fail_call(SCRIPTED_C_CreateObject, 1, 1, c.injected);

    const auto prefixOf = [&](const ScriptedCall& call, std::size_t length) {
        return hexAttribute(call.attributes, call.attributeCount, c.changed).substr(0, length);
    };
    if (c.secondPrefix == nullptr) {
        EXPECT_THROW(pairs->loadKeyPair(records.pub, records.pri), TXVPKCS11Exception);
        EXPECT_EQ(callsOf(SCRIPTED_C_CreateObject).size(), 1u);
        EXPECT_TRUE(listObjects(token).empty());
        return;
    }
    pairs->loadKeyPair(records.pub, records.pri);

    const std::vector<ScriptedCall> created = callsOf(SCRIPTED_C_CreateObject);
    ASSERT_EQ(created.size(), 3u);  // public, public again, private
    EXPECT_NE(created[0].rv, CKR_OK);
    EXPECT_EQ(created[1].rv, CKR_OK);
    EXPECT_EQ(prefixOf(created[0], std::string(c.firstPrefix).size()), c.firstPrefix);
    EXPECT_EQ(prefixOf(created[1], std::string(c.secondPrefix).size()), c.secondPrefix);
    const std::vector<ListedObject> objects = listObjects(token);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].id, expectedId(token.dir(), key.publicDer));
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, StandardForm, ::testing::ValuesIn(kStandardForms), CaseName());

TEST(KeyPairImport, RsaValuesReachTheTokenAsGiven) {
    CryptoToken token({}, Route::Scripted);
    const KeyRecords records(opensslKey(token.dir(), "rsa", "RSA:2048"));
    scripted_clear_calls();
    rsaPairs(token, 2048)->loadKeyPair(records.pub, records.pri);

    const std::vector<ScriptedCall> created = callsOf(SCRIPTED_C_CreateObject);
    ASSERT_EQ(created.size(), 3u);
    const ScriptedCall& publicKey = created[1];
    const ScriptedCall& privateKey = created[2];
    // The modulus keeps the leading zero byte of its INTEGER.
    for (const ScriptedCall* call : {&publicKey, &privateKey}) {
        const auto modulus = attributeOf(call->attributes, call->attributeCount, CKA_MODULUS);
        ASSERT_TRUE(modulus);
        EXPECT_EQ(modulus->getLength(), 257u);
        EXPECT_EQ(modulus->getValue()[0], 0x00);
    }
    EXPECT_EQ(hexAttribute(privateKey.attributes, privateKey.attributeCount, CKA_PUBLIC_EXPONENT), "010001");
    EXPECT_EQ(hexAttribute(privateKey.attributes, privateKey.attributeCount, CKA_EXTRACTABLE), "00");
    EXPECT_EQ(hexAttribute(publicKey.attributes, publicKey.attributeCount, CKA_TOKEN), "00");
}

// Every template the import sends, byte for byte: the fixed attributes, and the key's values as
// OpenSSL gives them for the key. SoftHSM refuses the first RSA public template for its
// CKA_MODULUS_BITS; the scripted module refuses the first EC one, which goes again with the point as
// an OCTET STRING.
struct ImportTemplateCase {
    const char* name;
    const char* keyType;
    CK_KEY_TYPE ckKeyType;
    CK_RV firstAnswer;  // to the first template; CKR_OK: the token's own
};
void PrintTo(const ImportTemplateCase& c, std::ostream* os) { *os << c.name; }

const ImportTemplateCase kImportTemplates[] = {
    {"Rsa", "RSA:2048", CKK_RSA, CKR_OK},
    {"Pss", "RSA-PSS", CKK_RSA, CKR_OK},
    {"Dsa", "DSA:1024", CKK_DSA, CKR_OK},
    {"P256", "EC:P-256", CKK_EC, CKR_ATTRIBUTE_VALUE_INVALID},
    {"P521", "EC:P-521", CKK_EC, CKR_ATTRIBUTE_VALUE_INVALID},
};

class ImportTemplates : public ::testing::TestWithParam<ImportTemplateCase> {};

TEST_P(ImportTemplates, HoldTheKeyAsOpenSslGivesIt) {
    using txvtest::Attributes;
    using txvtest::KeyHalf;
    using txvtest::ulongHex;
    const ImportTemplateCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const SoftwareKey key = opensslKey(token.dir(), "templates", c.keyType);
    const KeyRecords records(key);
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();
    if (c.firstAnswer != CKR_OK) scripted_fail_call(SCRIPTED_C_CreateObject, 1, 1, c.firstAnswer);

    pairs->loadKeyPair(records.pub, records.pri);

    const bool rsa = c.ckKeyType == CKK_RSA;
    const bool ec = c.ckKeyType == CKK_EC;
    Attributes publicKey = txvtest::opensslKeyAttributes(key.privateDer, KeyHalf::Public, {false, true});
    publicKey.merge(Attributes{{CKA_CLASS, ulongHex(CKO_PUBLIC_KEY)},
                               {CKA_KEY_TYPE, ulongHex(c.ckKeyType)},
                               {CKA_TOKEN, "00"},
                               {CKA_VERIFY, "01"}});
    Attributes privateKey = txvtest::opensslKeyAttributes(key.privateDer, KeyHalf::Private);
    privateKey.merge(Attributes{{CKA_CLASS, ulongHex(CKO_PRIVATE_KEY)},
                                {CKA_KEY_TYPE, ulongHex(c.ckKeyType)},
                                {CKA_TOKEN, "01"},
                                {CKA_PRIVATE, "01"},
                                {CKA_SENSITIVE, "01"},
                                {CKA_SIGN, "01"}});
    if (rsa) {
        publicKey[CKA_ENCRYPT] = "01";
        privateKey[CKA_DECRYPT] = "01";
    }
    if (!ec) privateKey[CKA_EXTRACTABLE] = "00";

    std::vector<txvtest::SentTemplate> expected;
    if (rsa) {
        Attributes withSize = publicKey;
        withSize[CKA_MODULUS_BITS] = ulongHex(2048);
        expected.push_back(txvtest::inTypeOrder(withSize));
    }
    expected.push_back(txvtest::inTypeOrder(publicKey));
    if (ec) {
        Attributes octets = publicKey;
        octets[CKA_EC_POINT] = txvtest::opensslKeyAttributes(key.privateDer, KeyHalf::Public)[CKA_EC_POINT];
        expected.push_back(txvtest::inTypeOrder(octets));
    }
    expected.push_back(txvtest::inTypeOrder(privateKey));
    std::vector<txvtest::SentTemplate> sent;
    for (const ScriptedCall& call : callsOf(SCRIPTED_C_CreateObject))
        sent.push_back(txvtest::sentTemplate(call.attributes, call.attributeCount));
    EXPECT_EQ(sent, expected);
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, ImportTemplates, ::testing::ValuesIn(kImportTemplates), CaseName());

struct FailureCase {
    const char* name;
    const char* keyType;
    ScriptedFunction function;
    unsigned long nth;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// EC sends each template once; RSA sends the public one twice on SoftHSM.
const FailureCase kFailures[] = {
    {"PrivateKeyNotCreated", "EC:P-256", SCRIPTED_C_CreateObject, 2},
    {"PrivateKeyNotNamed", "RSA:2048", SCRIPTED_C_SetAttributeValue, 2},
    {"PublicObjectNotRemoved", "EC:P-256", SCRIPTED_C_DestroyObject, 1},
};

class HalfImported : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HalfImported, ObjectsGoWithTheFailure) {
    const FailureCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const KeyRecords records(opensslKey(token.dir(), "half", c.keyType));
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();
    scripted_fail_call(c.function, c.nth, 1, CKR_DEVICE_ERROR);

    try {
        pairs->loadKeyPair(records.pub, records.pri);
        ADD_FAILURE() << "the import went through";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getError(), TXVError::ObjectCallFailed);
        EXPECT_EQ(static_cast<CK_RV>(e.getReturnValue()), CKR_DEVICE_ERROR);
    }
    scripted_clear_rules();
    EXPECT_TRUE(listObjects(token).empty());

    // Every object made was destroyed again, the public session object included.
    std::vector<CK_OBJECT_HANDLE> made;
    for (const ScriptedCall& call : callsOf(SCRIPTED_C_CreateObject))
        if (call.rv == CKR_OK) made.push_back(call.handleOut);
    std::vector<CK_OBJECT_HANDLE> destroyed;
    for (const ScriptedCall& call : callsOf(SCRIPTED_C_DestroyObject))
        if (call.rv == CKR_OK) destroyed.push_back(call.object);
    std::sort(made.begin(), made.end());
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(destroyed, made);
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, HalfImported, ::testing::ValuesIn(kFailures), CaseName());

// Keys that cannot go to the token are refused before anything is sent.
enum class Refusal { Asn, Key, Algorithm, EmptyValue };

struct MalformedCase {
    const char* name;
    const char* keyType;
    void (*spoil)(KeyRecords& records);
    Refusal refusal;
};
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

const unsigned char kOctetString[] = {0x04, 0x01, 0x05};

// The ECPrivateKey of the pair with an empty private value.
void emptyEcPrivateValue(KeyRecords& r) {
    TXVASNECPrivateKey ecKey(TXVASNSensitive);
    TXVKRYUtility::getTXVASNECPrivateKey(r.pri, ecKey);
    ecKey.privateKey.set_value(nullptr, 0);
    const TXVBuffer emptied = TXVASNUtility::getDEREncoding(ecKey);
    r.pri.privateKey.set_value(emptied.getValue(), emptied.getLength());
}

const MalformedCase kMalformed[] = {
    // OpenSSL leaves the curve out of the ECPrivateKey; without the algorithm's, none is named.
    {"EcCurveNamedNowhere", "EC:P-256",
     [](KeyRecords& r) { r.pri.privateKeyAlgorithm.parameters.invalidate_value(); }, Refusal::Asn},
    {"DsaPublicValueNoInteger", "DSA:1024",
     [](KeyRecords& r) { r.pub.subjectPublicKey.set_value(kOctetString, 8 * sizeof kOctetString); },
     Refusal::Asn},
    // The base library cannot even make a key of it.
    {"DsaWithoutDomainParameters", "DSA:1024",
     [](KeyRecords& r) { r.pub.algorithm.parameters.invalidate_value(); }, Refusal::Key},
    {"Ed25519", "ED25519", [](KeyRecords&) {}, Refusal::Algorithm},
    // A token takes the empty value; the stored key would fail at every use.
    {"EcPrivateValueEmpty", "EC:P-256", &emptyEcPrivateValue, Refusal::EmptyValue},
};

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, RefusedBeforeTheTokenIsTouched) {
    const MalformedCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    KeyRecords records(opensslKey(token.dir(), "malformed", c.keyType));
    c.spoil(records);
    const auto pairs = rsaPairs(token, 2048);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();

    if (c.refusal == Refusal::Asn) {
        EXPECT_THROW(pairs->loadKeyPair(records.pub, records.pri), TXVASNException);
    } else if (c.refusal == Refusal::Key) {
        EXPECT_THROW(pairs->loadKeyPair(records.pub, records.pri), TXVKRYException);
    } else if (c.refusal == Refusal::EmptyValue) {
        const TXVPKCS11Exception e = txvtest::thrownBy([&] { pairs->loadKeyPair(records.pub, records.pri); });
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
        EXPECT_STREQ(e.getMessage().c_str(), "Can not read the key's CKA_VALUE");
    } else {
        try {
            pairs->loadKeyPair(records.pub, records.pri);
            ADD_FAILURE() << "the key was taken";
        } catch (const TXVPKCS11Exception& e) {
            EXPECT_EQ(e.getError(), TXVError::NotSupported);
            EXPECT_STREQ(e.getMessage().c_str(), "Algorithm is not supported");
        }
        // The object has taken over the refused algorithm.
        EXPECT_THROW(pairs->generateKeyPair(), TXVPKCS11Exception);
    }
    EXPECT_TRUE(callsOf(SCRIPTED_C_CreateObject).empty());
    EXPECT_TRUE(callsOf(SCRIPTED_C_GenerateKeyPair).empty());
    EXPECT_TRUE(listObjects(token).empty());
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, Malformed, ::testing::ValuesIn(kMalformed), CaseName());

// The numbers of a public key as OpenSSL prints them, without what it says of the key's use.
std::string rsaNumbers(const std::string& keyText) {
    const std::size_t from = keyText.find("Modulus:");
    const std::size_t exponent = keyText.find("Exponent:");
    if (from == std::string::npos || exponent == std::string::npos) return "";
    return keyText.substr(from, keyText.find('\n', exponent) - from);
}

// An RSASSA-PSS key holds an ordinary RSAPrivateKey; on the token it is an RSA key like any other.
TEST(KeyPairImport, PssKeyIsStoredAsTheRsaKeyItIs) {
    CryptoToken token({}, Route::Scripted);
    const SoftwareKey key = opensslKey(token.dir(), "pss", "RSA-PSS");
    const KeyRecords records(key);

    const TXVKRYKeyPair pair = rsaPairs(token, 2048)->loadKeyPair(records.pub, records.pri);

    const std::vector<ListedObject> objects = listObjects(token);
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].kind, "Private Key Object");
    const std::string pairNumbers = rsaNumbers(opensslKeyText(token.dir(), pair.getPublicKey().getKeyBlob()));
    EXPECT_FALSE(pairNumbers.empty());
    EXPECT_EQ(pairNumbers, rsaNumbers(opensslKeyText(token.dir(), key.publicDer)));
    // OpenSSL holds the PSS key itself to PSS signatures; the same numbers judge the token's.
    const std::filesystem::path pem = token.dir() / "pss-as-rsa.pem";
    txvtest::openssl({"pkey", "-pubin", "-inform", "DER", "-in",
                      writeFile(token.dir() / "pss-as-rsa.der", pair.getPublicKey().getKeyBlob()), "-out",
                      pem.string()});
    EXPECT_TRUE(signsOnToken(token, pair.getPrivateKey(), pem));
}

// An import makes the object generate pairs like the imported one.
struct TakeOverCase {
    const char* name;
    bool ecObject;  // built by the EC maker (P-256), else by the RSA maker (1024 bits)
    const char* imported;
    const char* generatedSays;  // null: generation refuses the size
};
void PrintTo(const TakeOverCase& c, std::ostream* os) { *os << c.name; }

const TakeOverCase kTakeOvers[] = {
    {"EcObjectTurnsRsa", true, "RSA:2048", "Public-Key: (2048 bit)"},
    {"RsaObjectTurnsP521", false, "EC:P-521", "ASN1 OID: secp521r1"},
    {"CurveOutsideTheTable", false, "EC:P-224", nullptr},
};

class TakenOver : public ::testing::TestWithParam<TakeOverCase> {};

TEST_P(TakenOver, GenerationAfterImport) {
    const TakeOverCase& c = GetParam();
    CryptoToken token({});
    const KeyRecords records(opensslKey(token.dir(), "model", c.imported));
    const auto pairs = c.ecObject ? ecPairs(token, 256) : rsaPairs(token, 1024);
    ASSERT_TRUE(pairs);
    pairs->loadKeyPair(records.pub, records.pri);

    if (c.generatedSays == nullptr) {
        try {
            pairs->generateKeyPair();
            ADD_FAILURE() << "a pair was generated";
        } catch (const TXVPKCS11Exception& e) {
            EXPECT_EQ(e.getError(), TXVError::NotSupported);
        }
        EXPECT_EQ(listObjects(token).size(), 1u);
        return;
    }
    const TXVKRYKeyPair generated = pairs->generateKeyPair();
    EXPECT_NE(opensslKeyText(token.dir(), generated.getPublicKey().getKeyBlob()).find(c.generatedSays),
              std::string::npos);
    EXPECT_EQ(listObjects(token).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(KeyPairImport, TakenOver, ::testing::ValuesIn(kTakeOvers), CaseName());

}  // namespace
