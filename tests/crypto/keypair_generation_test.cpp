// Key pairs generated on SoftHSM: what reaches the token, what pkcs11-tool then finds there, the
// identifier as the key store derives it (worked out by OpenSSL), the proof on the token, the retry
// of a refused RSA template, and that a generation failing half-way leaves nothing behind.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "keypairtest.h"
#include "pkcs11krypublickeygenalgorithm.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvexception.h"

using namespace cryptotest;
using namespace keypairtest;

namespace {

// One row of the generation table. A null ecParameters skips the CKA_EC_PARAMS check, as the RSA
// row needs; opensslSays only has to occur somewhere in OpenSSL's text of the key.
struct GenerationCase {
    const char* name;
    TXVKRYKeyAlgorithm algorithm;
    unsigned long size;        // RSA bits or EC prime bits; 0: EC from the P-384 parameters
    const char* ecParameters;  // CKA_EC_PARAMS as sent
    const char* opensslSays;
};
// GoogleTest finds this overload by argument-dependent lookup, so a failing case prints its name
// instead of the raw bytes of the struct.
void PrintTo(const GenerationCase& c, std::ostream* os) { *os << c.name; }

// The hexadecimal strings are DER object identifiers: in 06052b81040022, 06 is the tag, 05 the
// length and the last five bytes the curve. Size 512 has to give secp521r1, so its row ends in 23
// where the P-384 rows end in 22.
const GenerationCase kGenerated[] = {
    {"Rsa2048", TXVKRYKeyAlgorithm::RSA, 2048, nullptr, "Public-Key: (2048 bit)"},
    {"P256", TXVKRYKeyAlgorithm::EC, 256, "06082a8648ce3d030107", "ASN1 OID: prime256v1"},
    {"P384", TXVKRYKeyAlgorithm::EC, 384, "06052b81040022", "ASN1 OID: secp384r1"},
    {"P521FromSize512", TXVKRYKeyAlgorithm::EC, 512, "06052b81040023", "ASN1 OID: secp521r1"},
    {"P384FromParameters", TXVKRYKeyAlgorithm::EC, 0, "06052b81040022", "ASN1 OID: secp384r1"},
};

// The size picks the way in: RSA ignores the zero convention, a non-zero EC size goes through
// ecPairs, and zero hands the factory explicit curve parameters. The result can be null, so
// callers assert it before use.
std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> pairsOf(CryptoToken& token, TXVKRYKeyAlgorithm algorithm,
                                                     unsigned long size) {
    if (algorithm == TXVKRYKeyAlgorithm::RSA) return rsaPairs(token, size);
    if (size != 0) return ecPairs(token, size);
    TXVASNECParameters parameters;
    parameters.namedCurve.set_value(TXVASNOID::VALUE_EC_NamedCurve_secp384r1);
    parameters.select(0);
    return std::unique_ptr<TXVKRYPublicKeyGenAlgorithm>(
        token.factory(TXVKRYAttachInfo::PKCS11(false, true, false, false))
            ->make_ECDSA_PublicKeyGenAlgorithm(parameters));
}

class Generated : public ::testing::TestWithParam<GenerationCase> {};

TEST_P(Generated, PairIsProvenAndNamedAsTheKeyStoreNamesIt) {
    const GenerationCase& c = GetParam();
    // Declared before the pair object, so it is destroyed after it.
    CryptoToken token({}, Route::Scripted);
    const auto pairs = pairsOf(token, c.algorithm, c.size);
    ASSERT_TRUE(pairs);
    // Calls made during set-up must not count, or the checks below could pass on a signature that
    // generateKeyPair never made.
    scripted_clear_calls();

    const TXVKRYKeyPair pair = pairs->generateKeyPair();

    const std::vector<ScriptedCall> generated = callsOf(SCRIPTED_C_GenerateKeyPair);
    // Exactly one call also shows that no template was refused and sent again. The assertion stops
    // the test before generated[0] is read from an empty list.
    ASSERT_EQ(generated.size(), 1u);
    if (c.ecParameters != nullptr) {
        EXPECT_EQ(hexAttribute(generated[0].attributes, generated[0].attributeCount, CKA_EC_PARAMS),
                  c.ecParameters);
    }
    // The proof signed on the token before the pair came out.
    EXPECT_FALSE(callsOf(SCRIPTED_C_Sign).empty());

    const std::vector<ListedObject> objects = listObjects(token);
    ASSERT_EQ(objects.size(), 2u);
    // The shared identifier is what ties the two halves together on the token, and the label has
    // to repeat it on both.
    EXPECT_EQ(objects[0].id, objects[1].id);
    for (const ListedObject& object : objects) {
        EXPECT_EQ(object.label, object.id) << object.kind;
    }

    // The same path goes to readPublicKey and later to signsOnToken, which checks the signature
    // against the public key there, so that order has to stay.
    const std::filesystem::path pem = token.dir() / "generated.pem";
    const TXVBuffer publicKey = readPublicKey(token, objects[0].id, pem);
    EXPECT_EQ(objects[0].id, expectedId(token.dir(), publicKey));
    EXPECT_NE(opensslKeyText(token.dir(), publicKey).find(c.opensslSays), std::string::npos);
    // The pair handed to the caller must hold the same public key, byte for byte, as the one read
    // back from the token.
    EXPECT_EQ(hexOf(pair.getPublicKey().getKeyBlob()), hexOf(publicKey));
    EXPECT_EQ(pair.getPrivateKey().getFormat(), TXVKRYKeyFormat::TokenRecord);
    EXPECT_TRUE(signsOnToken(token, pair.getPrivateKey(), pem));
}

INSTANTIATE_TEST_SUITE_P(KeyPairGeneration, Generated, ::testing::ValuesIn(kGenerated), CaseName());

// Tokens give CKA_EC_POINT in three forms; SoftHSM gives the DER OCTET STRING, and the scripted
// module rewrites it into the others for P-256, whose OCTET STRING header is two bytes.
enum class PointForm { OctetString, BitString, Bare };
// A replacement for a C function pointer has no argument for test state, so the form travels in
// this global. Each PointForms case sets it before installing the replacement.
PointForm g_pointForm = PointForm::OctetString;

// Replaces C_GetAttributeValue: it passes the query to the real function with a larger buffer for
// CKA_EC_POINT, then rewrites the answer. For P-256 the token gives 67 bytes, 04 41 and a 65-byte
// point; Bare turns them into 65 bytes and BitString into 68.
CK_RV rewrittenEcPoints(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_PTR attributes,
                        CK_ULONG count) {
    // The size of the OCTET STRING header. A caller told that the bare point takes 65 bytes brings
    // a buffer of 65, but the token needs 67 to write its own form.
    constexpr CK_ULONG kRoom = 2;
    // Only the descriptors are copied. Attributes other than CKA_EC_POINT still point at the
    // caller's buffers, so the token writes those values straight into place.
    std::vector<CK_ATTRIBUTE> asked(attributes, attributes + count);
    std::vector<std::vector<unsigned char>> room(count);
    for (CK_ULONG i = 0; i < count; ++i) {
        // A null pValue is a query for the length alone and stays null, so that the token answers
        // it as one.
        if (asked[i].type != CKA_EC_POINT || asked[i].pValue == nullptr) continue;
        room[i].resize(asked[i].ulValueLen + kRoom);
        asked[i].pValue = room[i].data();
        asked[i].ulValueLen = room[i].size();
    }
    const CK_RV rv = scripted::underlying<CK_C_GetAttributeValue>(SCRIPTED_C_GetAttributeValue)(
        session, object, asked.data(), count);
    for (CK_ULONG i = 0; i < count; ++i) {
        // Lengths go back for every attribute, whatever the call returned, because PKCS#11 reports
        // a missing attribute or a short buffer through them.
        attributes[i].ulValueLen = asked[i].ulValueLen;
        // CK_UNAVAILABLE_INFORMATION is a marker and not a length; taking the header off it would
        // turn it into a huge size.
        if (asked[i].type != CKA_EC_POINT || asked[i].ulValueLen == CK_UNAVAILABLE_INFORMATION) continue;
        std::vector<unsigned char> point;
        if (asked[i].pValue != nullptr) {
            const unsigned char* given = room[i].data();
            point.assign(given + 2, given + asked[i].ulValueLen);  // past 04 41
        } else {
            // For a length query only the size matters: 67 becomes 65 here, and the zero bytes are
            // never copied out because the caller's pValue is null as well.
            point.resize(asked[i].ulValueLen - 2);
        }
        // The BIT STRING header: tag 03, length 0x42, which is 66, and a zero byte for no unused
        // bits. The length counts that byte and the 65 bytes of the point.
        if (g_pointForm == PointForm::BitString) point.insert(point.begin(), {0x03, 0x42, 0x00});
        attributes[i].ulValueLen = point.size();
        if (attributes[i].pValue != nullptr) std::memcpy(attributes[i].pValue, point.data(), point.size());
    }
    return rv;
}

struct PointFormCase {
    const char* name;
    PointForm form;
    const char* line;  // the key-pair class's line on the form, null for none
};
void PrintTo(const PointFormCase& c, std::ostream* os) { *os << c.name; }

// A BIT STRING is the form that passes without a trace line; the other two must each be reported
// with exactly the text given here.
const PointFormCase kPointForms[] = {
    {"OctetString", PointForm::OctetString, "CKA_EC_POINT is an ASNOctetString. Converted to ASNBitString."},
    {"BitString", PointForm::BitString, nullptr},
    {"Bare", PointForm::Bare, "CKA_EC_POINT is not an ASNBitString."},
};

class PointForms : public ::testing::TestWithParam<PointFormCase> {};

// Whichever form the token gives, the pair is named after the subjectPublicKey BIT STRING.
TEST_P(PointForms, EveryFormGivesTheKeyStoresIdentifier) {
    const PointFormCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    g_pointForm = c.form;
    // SoftHSM already answers with an OCTET STRING, so that case runs on the token's own function.
    if (c.form != PointForm::OctetString) scripted::replace(SCRIPTED_C_GetAttributeValue, &rewrittenEcPoints);
    const auto pairs = ecPairs(token, 256);
    ASSERT_TRUE(pairs);

    // The capture has to exist before generateKeyPair runs, since that call writes the lines
    // searched for below.
    const txvtest::TraceCapture trace;
    pairs->generateKeyPair();

    const std::vector<ListedObject> objects = listObjects(token);
    ASSERT_EQ(objects.size(), 2u);
    const TXVBuffer publicKey = readPublicKey(token, objects[0].id, token.dir() / "point.pem");
    EXPECT_EQ(objects[0].id, expectedId(token.dir(), publicKey));
    for (const PointFormCase& other : kPointForms) {
        if (other.line != nullptr) {
            // Both pointers come from the same table, so comparing addresses is enough to tell
            // whether the line belongs to this case. The Bare case needs its own line and the
            // absence of the OctetString one; for BitString, c.line is null and both must be
            // absent.
            EXPECT_EQ(trace.hasLine(other.line), other.line == c.line) << other.line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeyPairGeneration, PointForms, ::testing::ValuesIn(kPointForms), CaseName());

struct RefusalCase {
    const char* name;
    TXVKRYKeyAlgorithm algorithm;
    std::vector<CK_RV> refusals;  // the answers to the first C_GenerateKeyPair calls
    std::size_t attempts;
    CK_RV reachesCaller;  // CKR_OK: the pair is made
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The second row uses two different codes, which shows that the caller gets the answer to the
// retry and not the first refusal. The EC row starts with the same code as the RSA ones but must
// stop after one attempt.
const RefusalCase kRefusals[] = {
    {"RsaRetriedWithoutEncryptAndVerify", TXVKRYKeyAlgorithm::RSA, {CKR_TEMPLATE_INCONSISTENT}, 2, CKR_OK},
    {"RsaSecondRefusalReachesTheCaller",
     TXVKRYKeyAlgorithm::RSA,
     {CKR_TEMPLATE_INCONSISTENT, CKR_ATTRIBUTE_VALUE_INVALID},
     2,
     CKR_ATTRIBUTE_VALUE_INVALID},
    {"EcNotRetried", TXVKRYKeyAlgorithm::EC, {CKR_TEMPLATE_INCONSISTENT}, 1, CKR_TEMPLATE_INCONSISTENT},
};

class Refused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, TemplateRefusal) {
    const RefusalCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const auto pairs = pairsOf(token, c.algorithm, c.algorithm == TXVKRYKeyAlgorithm::RSA ? 1024 : 256);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();
    for (std::size_t i = 0; i < c.refusals.size(); ++i)
        scripted_fail_call(SCRIPTED_C_GenerateKeyPair, i + 1, 1, c.refusals[i]);

    if (c.reachesCaller == CKR_OK) {
        pairs->generateKeyPair();
        EXPECT_EQ(listObjects(token).size(), 2u);
    } else {
        try {
            pairs->generateKeyPair();
            ADD_FAILURE() << "generation went through";
        } catch (const TXVPKCS11Exception& e) {
            EXPECT_EQ(e.getError(), TXVError::KeyGenerationCallFailed);
            EXPECT_EQ(static_cast<CK_RV>(e.getReturnValue()), c.reachesCaller);
        }
        // A refused generation must leave the token as empty as it was.
        EXPECT_TRUE(listObjects(token).empty());
    }

    const std::vector<ScriptedCall> calls = callsOf(SCRIPTED_C_GenerateKeyPair);
    ASSERT_EQ(calls.size(), c.attempts);
    // Only the RSA rows have two attempts. The retry turns CKA_ENCRYPT and CKA_VERIFY to false
    // instead of dropping them, and keeps the modulus size; for the private template just the
    // number of attributes is compared.
    if (c.attempts == 2) {
        EXPECT_EQ(hexAttribute(calls[0].attributes, calls[0].attributeCount, CKA_ENCRYPT), "01");
        EXPECT_EQ(hexAttribute(calls[0].attributes, calls[0].attributeCount, CKA_VERIFY), "01");
        EXPECT_EQ(hexAttribute(calls[1].attributes, calls[1].attributeCount, CKA_ENCRYPT), "00");
        EXPECT_EQ(hexAttribute(calls[1].attributes, calls[1].attributeCount, CKA_VERIFY), "00");
        EXPECT_EQ(hexAttribute(calls[1].attributes, calls[1].attributeCount, CKA_MODULUS_BITS),
                  hexAttribute(calls[0].attributes, calls[0].attributeCount, CKA_MODULUS_BITS));
        EXPECT_EQ(calls[1].attributeCount2, calls[0].attributeCount2);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyPairGeneration, Refused, ::testing::ValuesIn(kRefusals), CaseName());

// Makes the nth call of one function, counted from 1, answer with rv.
struct Fault {
    ScriptedFunction function;
    unsigned long nth;
    CK_RV rv;
};

// An rv of CKR_OK means that the exception need not be a TXVPKCS11Exception and only its error
// code is compared.
struct FailureCase {
    const char* name;
    TXVKRYKeyAlgorithm algorithm;
    std::vector<Fault> faults;
    int code;
    CK_RV rv;  // of the exception that reaches the caller, when it has one
    std::size_t objectsLeft;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// Naming takes two C_SetAttributeValue calls, the public key's first and the private key's second.
// In the last row the two codes differ, so the result shows which failure reached the caller.
const FailureCase kFailures[] = {
    {"PublicKeyNotNamed",
     TXVKRYKeyAlgorithm::RSA,
     {{SCRIPTED_C_SetAttributeValue, 1, CKR_DEVICE_ERROR}},
     TXVError::ObjectCallFailed,
     CKR_DEVICE_ERROR,
     0},
    {"PrivateKeyNotNamed",
     TXVKRYKeyAlgorithm::EC,
     {{SCRIPTED_C_SetAttributeValue, 2, CKR_DEVICE_ERROR}},
     TXVError::ObjectCallFailed,
     CKR_DEVICE_ERROR,
     0},
    // The token's signature object cannot start, and no other provider signs with a token key.
    {"ProofCannotSign",
     TXVKRYKeyAlgorithm::EC,
     {{SCRIPTED_C_SignInit, 1, CKR_DEVICE_ERROR}},
     TXVError::KeyCannotSign,
     CKR_OK,
     0},
    // The clean-up's own failure goes on, and what it could not remove stays.
    {"CleanUpFails",
     TXVKRYKeyAlgorithm::RSA,
     {{SCRIPTED_C_SetAttributeValue, 1, CKR_DEVICE_ERROR}, {SCRIPTED_C_DestroyObject, 1, CKR_DEVICE_MEMORY}},
     TXVError::ObjectCallFailed,
     CKR_DEVICE_MEMORY,
     2},
};

class HalfMade : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HalfMade, PairGoesWithTheFailure) {
    const FailureCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const auto pairs = pairsOf(token, c.algorithm, c.algorithm == TXVKRYKeyAlgorithm::RSA ? 1024 : 256);
    ASSERT_TRUE(pairs);
    scripted_clear_calls();
    for (const Fault& fault : c.faults) scripted_fail_call(fault.function, fault.nth, 1, fault.rv);

    try {
        pairs->generateKeyPair();
        ADD_FAILURE() << "generation went through";
    } catch (const TXVException& e) {
        EXPECT_EQ(e.getError(), c.code) << e.what();
        if (c.rv != CKR_OK) {
            const auto* p11 = dynamic_cast<const TXVPKCS11Exception*>(&e);
            ASSERT_NE(p11, nullptr) << e.what();
            EXPECT_EQ(static_cast<CK_RV>(p11->getReturnValue()), c.rv);
        }
    }
    // The rules go before the token is listed, so that none can disturb it. The recorded calls
    // stay and are read below.
    scripted_clear_rules();
    EXPECT_EQ(listObjects(token).size(), c.objectsLeft);

    // The private key goes first.
    const std::vector<ScriptedCall> generated = callsOf(SCRIPTED_C_GenerateKeyPair);
    const std::vector<ScriptedCall> destroyed = callsOf(SCRIPTED_C_DestroyObject);
    ASSERT_EQ(generated.size(), 1u);
    // Failed calls are recorded too. When the first C_DestroyObject fails, the clean-up stops
    // there: one call, and both objects remain.
    ASSERT_EQ(destroyed.size(), c.objectsLeft == 0 ? 2u : 1u);
    // handleOut2 is the private key and handleOut the public key, in the order in which
    // C_GenerateKeyPair returns them.
    EXPECT_EQ(destroyed[0].object, generated[0].handleOut2);
    if (destroyed.size() == 2) {
        EXPECT_EQ(destroyed[1].object, generated[0].handleOut);
    }
}

INSTANTIATE_TEST_SUITE_P(KeyPairGeneration, HalfMade, ::testing::ValuesIn(kFailures), CaseName());

TEST(KeyPairObject, AvailableOnlyForPairsThatTheTokenGenerates) {
    CryptoToken token({}, Route::Scripted);
    EXPECT_TRUE(rsaPairs(token, 2048));
    EXPECT_TRUE(ecPairs(token, 384));

    // Signing with RSA or ECDSA is not enough to generate keys. The DSA generator stays in the
    // list because the DSA object below has to be available.
    const CK_MECHANISM_TYPE withoutGenerators[] = {CKM_RSA_PKCS, CKM_ECDSA, CKM_DSA_KEY_PAIR_GEN};
    scripted_set_mechanisms(withoutGenerators, 3);
    EXPECT_FALSE(rsaPairs(token, 2048));
    EXPECT_FALSE(ecPairs(token, 384));

    // Each constructor accepts its own algorithm only.
    const KeyRecords dsa(opensslKey(token.dir(), "dsa", "DSA:1024"));
    TXVASNDssParms parameters;
    // The domain parameters are taken from a real DSA key by encoding its algorithm parameters and
    // decoding them into the DSS type.
    TXVASNUtility::setDEREncoding(parameters, TXVASNUtility::getDEREncoding(dsa.pub.algorithm.parameters));
    using p11kry::KeyPairAlgorithm;
    EXPECT_TRUE(PKCS11KRYPublicKeyGenAlgorithm(KeyPairAlgorithm::Dsa, token.slotManager(), 1024, parameters)
                    .isAvailable());
    EXPECT_FALSE(PKCS11KRYPublicKeyGenAlgorithm(KeyPairAlgorithm::Rsa, token.slotManager(), 1024, parameters)
                     .isAvailable());
}

TEST(KeyPairObject, HolderGeneratesNothing) {
    CryptoToken token({});
    // Built from the slot manager alone, the object has no algorithm, so generation must throw
    // NotSupported and create nothing on the token.
    PKCS11KRYPublicKeyGenAlgorithm holder(token.slotManager());
    EXPECT_FALSE(holder.isAvailable());
    try {
        holder.generateKeyPair();
        ADD_FAILURE() << "the holder generated a pair";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getError(), TXVError::NotSupported);
        EXPECT_STREQ(e.getMessage().c_str(), "Algorithm is not supported");
    }
    EXPECT_TRUE(listObjects(token).empty());
}

}  // namespace
