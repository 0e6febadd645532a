// Items from token objects: what pkcs11-tool wrote or generated on the token reads back as items,
// private keys as token key records, public keys as OpenSSL's SubjectPublicKeyInfo.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "objecttest.h"
#include "slotmanagerutility.h"
#include "store_fixture.h"
#include "txvasnutility.h"
#include "txvkrykey.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvstore.h"

using namespace objecttest;
using SMU = SlotManagerUtility;
using Kind = SlotManagerUtility::MatchKind;

namespace {

// Unlike byId, this ignores the result of the search and does not throw on a miss, so a test
// notices a wrong label only by what it does with the handle.
CK_OBJECT_HANDLE byLabel(SlotManager* sm, CK_OBJECT_CLASS objectClass, const std::string& label) {
    CK_OBJECT_HANDLE handle = 0;
    SMU::findItem(sm, objectClass, Kind::Label, bufferOf(label), &handle);
    return handle;
}

// Decodes the certificate and encodes only its subject again, which gives the DER name in the form
// that the key calls take as a subject.
TXVBuffer subjectOf(const TXVBuffer& certificate) {
    TXVASNx509Certificate decoded;
    TXVASNUtility::setDEREncoding(decoded, certificate);
    return TXVASNUtility::getDEREncoding(decoded.tbsCertificate.subject);
}

// What a token key record holds.
struct Record {
    std::string token;
    std::string id;
    unsigned long keySize;
    std::string subject;
};
// Checks that the key is a private token record, then unpacks its blob into plain values.
// Identifier and subject are turned into hexadecimal, so an absent one compares equal to "". The
// EXPECTs do not stop the test, so a key of another format still goes on to the decoding.
Record recordOf(const TXVKRYKey& key) {
    EXPECT_EQ(key.getType(), TXVKRYKeyType::Private);
    EXPECT_EQ(key.getFormat(), TXVKRYKeyFormat::TokenRecord);
    const TXVPKCS11ASNKeyRecord record(key.getKeyBlob());
    return {record.getTokenLabel().c_str(), hexOf(record.getObjectId()), record.getKeySize(),
            hexOf(record.getSubjectName())};
}

// A kind of key for the token to generate, and the sizes expected for it. The two size fields
// differ where the private key object does not reveal the size by itself.
struct GeneratedPair {
    const char* name;
    const char* keyType;  // pkcs11-tool --key-type
    TXVKRYKeyAlgorithm algorithm;
    unsigned long bits;
    unsigned long privateKeySizeAlone;  // what the private key read alone knows of its size
};

// Each case generates a pair on the token and reads it three ways: the public key, the private key
// alone, and both as a pair.
class GeneratedPairs : public ::testing::TestWithParam<GeneratedPair> {};

TEST_P(GeneratedPairs, ReadBackAsKeysAndAsAPair) {
    const GeneratedPair& p = GetParam();
    SoftHsmStore store;
    store.pkcs11Tool({"--keypairgen", "--key-type", p.keyType, "--id", "a1", "--label", "gen"});
    // The token made this key, so there is no OpenSSL file to compare with; pkcs11-tool's export
    // takes that place.
    const TXVBuffer toolSpki = store.readObject("pubkey", fromHex("a1"));
    const CK_OBJECT_HANDLE publicKey = byId(store.smp(), CKO_PUBLIC_KEY, "a1");
    const CK_OBJECT_HANDLE privateKey = byId(store.smp(), CKO_PRIVATE_KEY, "a1");

    // makeKeyItem returns a new object that the caller owns, hence the unique_ptr around each
    // call.
    const std::unique_ptr<TXVKeyItem> publicItem(SMU::makeKeyItem(store.smp(), publicKey));
    EXPECT_EQ(textOf(publicItem->getLabel()), "gen");
    EXPECT_EQ(publicItem->getKey().getType(), TXVKRYKeyType::Public);
    EXPECT_EQ(publicItem->getKey().getAlgorithm(), p.algorithm);
    EXPECT_EQ(publicItem->getKey().getFormat(), TXVKRYKeyFormat::SubjectPublicKeyInfo);
    EXPECT_EQ(hexOf(publicItem->getKey().getKeyBlob()), hexOf(toolSpki));

    const std::unique_ptr<TXVKeyItem> privateItem(SMU::makeKeyItem(store.smp(), privateKey));
    EXPECT_EQ(textOf(privateItem->getLabel()), "gen");
    // The record holds no key material that the test could compare, so it is checked by what leads
    // back to the key: token label, identifier and size. The subject is empty because the
    // generating command set none.
    const Record alone = recordOf(privateItem->getKey());
    EXPECT_EQ(alone.token, "object-test");
    EXPECT_EQ(alone.id, "a1");
    EXPECT_EQ(alone.keySize, p.privateKeySizeAlone);
    EXPECT_EQ(alone.subject, "");

    const TXVKRYKeyPair pair = SMU::makeKeyPair(store.smp(), publicKey, privateKey);
    EXPECT_EQ(hexOf(pair.getPublicKey().getKeyBlob()), hexOf(toolSpki));
    const Record paired = recordOf(pair.getPrivateKey());
    EXPECT_EQ(paired.id, "a1");
    // Read with its public key, the private key gets its full size: the EC case goes from 0 to
    // 256, while RSA is 2048 both ways.
    EXPECT_EQ(paired.keySize, p.bits);
}

// An RSA private key object holds the modulus and so knows its 2048 bits. The EC one reports 0
// until a public key is read along with it.
INSTANTIATE_TEST_SUITE_P(
    Pairs, GeneratedPairs,
    ::testing::Values(GeneratedPair{"Rsa", "rsa:2048", TXVKRYKeyAlgorithm::RSA, 2048, 2048},
                      GeneratedPair{"Ec", "EC:prime256v1", TXVKRYKeyAlgorithm::EC, 256, 0}),
    CaseName());

// A key and certificate that pkcs11-tool wrote under one identifier form a pair; a certificate of
// its own is a certificate item.
TEST(ToolCertificates, ReadAsPairsAndAsCertificates) {
    SoftHsmStore store;
    // The paired key is an EC key on purpose: read alone it would have size 0, so the 256 checked
    // below can only come from the certificate.
    const KeyFiles key = makeKey(store.dir(), KeyKind::EcP256);
    const KeyFiles lone = makeKey(store.dir(), KeyKind::Rsa2048);
    const TXVBuffer paired = makeCertificate(store.dir(), key, "paired");
    const TXVBuffer single = makeCertificate(store.dir(), lone, "single");
    writeFile(store.dir() / "paired.der", paired);
    writeFile(store.dir() / "single.der", single);
    // Only the private key is written and no public key object, which leaves the certificate as
    // the one source of the public half.
    store.pkcs11Tool(
        {"--write-object", key.privatePem.string(), "--type", "privkey", "--id", "b1", "--label", "k"});
    store.pkcs11Tool({"--write-object", (store.dir() / "paired.der").string(), "--type", "cert", "--id", "b1",
                      "--label", "paired"});
    store.pkcs11Tool({"--write-object", (store.dir() / "single.der").string(), "--type", "cert", "--id", "b2",
                      "--label", "single"});
    const CK_OBJECT_HANDLE pairedCert = byLabel(store.smp(), CKO_CERTIFICATE, "paired");
    const CK_OBJECT_HANDLE singleCert = byLabel(store.smp(), CKO_CERTIFICATE, "single");
    const TXVASNx500Name anyName;

    // Each maker turns down the other's kind with nullptr and not an exception: a certificate
    // whose key is on the token is no plain certificate item, and one without a key is no pair.
    // Kind::All sets no condition, so the name passed with it does not matter.
    EXPECT_EQ(SMU::makeCertItem(store.smp(), pairedCert, Kind::All, anyName, false), nullptr);
    EXPECT_EQ(SMU::makeKeyCertItem(store.smp(), singleCert, Kind::All, anyName), nullptr);

    const std::unique_ptr<TXVKeyCertItem> pair(
        SMU::makeKeyCertItem(store.smp(), pairedCert, Kind::All, anyName));
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(hexOf(pair->getCertificateDER()), hexOf(paired));
    EXPECT_EQ(textOf(pair->getLabel()), "paired");
    EXPECT_FALSE(pair->isTrusted());
    // Certificate and key keep their own labels: the pair shows the certificate's, and its key
    // item still shows "k".
    EXPECT_EQ(textOf(pair->getKeyItem().getLabel()), "k");
    const Record record = recordOf(pair->getKey());
    EXPECT_EQ(record.id, "b1");
    EXPECT_EQ(record.keySize, 256u);  // from the certificate's key

    const std::unique_ptr<TXVCertItem> cert(
        SMU::makeCertItem(store.smp(), singleCert, Kind::All, anyName, false));
    ASSERT_NE(cert, nullptr);
    EXPECT_EQ(hexOf(cert->getCertificateDER()), hexOf(single));
    EXPECT_EQ(textOf(cert->getLabel()), "single");
    EXPECT_FALSE(cert->isTrusted());
}

// A private key without CKA_ID is named as the key store would name it.
TEST(PrivateKeyWithoutId, GetsTheIdentifierOfItsModulus) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), KeyKind::Rsa2048);
    CK_OBJECT_HANDLE handle = 0;
    // The key is written with identifier 01, which the next step empties through the client, so
    // the identifier read later cannot have come from CKA_ID.
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("noid")), &handle, fromHex("01"),
                     TXVBuffer());
    AttributeTemplate noId;
    noId.setBytes(CKA_ID, nullptr, 0);
    store.sm().getClient()->setAttributeValue(store.sm().session().get(), handle, noId);
    const std::string modulus = openssl({"rsa", "-in", key.privatePem.string(), "-noout", "-modulus"});
    // The command prints "Modulus=" and the number in hexadecimal. 2048 bits are 256 bytes or 512
    // digits, so the cut drops the name in front and the line end behind.
    const TXVBuffer expected = sha1Of(fromHex(modulus.substr(modulus.find('=') + 1, 512)));

    const std::unique_ptr<TXVKeyItem> item(SMU::makeKeyItem(store.smp(), handle));
    const Record record = recordOf(item->getKey());
    EXPECT_EQ(record.id, hexOf(expected));
    EXPECT_EQ(record.keySize, 2048u);
}

// An object that is not a usable key, and the message it must give. With -1 the attribute is left
// off the object, which is not the same as giving it an unknown value.
struct ReadRefusal {
    const char* name;
    int objectClass;   // -1: none
    int keyType;       // -1: none
    const char* line;  // the trace line, or empty for none
    const char* message;
};

// These cases end with the same error kind and code, so the message and the trace line tell them
// apart.
class ReadRefusals : public ::testing::TestWithParam<ReadRefusal> {};

TEST_P(ReadRefusals, NameWhatIsNotAKeyOfTheStore) {
    const ReadRefusal& r = GetParam();
    ScriptedStore store;
    AttributeTemplate t;
    if (r.objectClass >= 0) t.setULong(CKA_CLASS, static_cast<CK_ULONG>(r.objectClass));
    if (r.keyType >= 0) t.setULong(CKA_KEY_TYPE, static_cast<CK_ULONG>(r.keyType));
    t.setBytes(CKA_LABEL, bufferOf("x"));
    const CK_OBJECT_HANDLE handle = store.create(t);
    // The trace starts after the object is made, so it holds only what reading the key writes.
    TraceLines trace;
    // The delete frees the item should the read succeed against expectation; failureOf would then
    // return code 0 and the checks below fail.
    const Failure f = failureOf([&] { delete SMU::makeKeyItem(store.smp(), handle); });
    EXPECT_EQ(f.kind, "pkcs11");
    EXPECT_EQ(f.code, 571004);
    EXPECT_EQ(f.message, r.message);
    if (*r.line != '\0') {
        EXPECT_TRUE(trace.contains(r.line));
    } else {
        // Lines about other things are allowed here. Only a mention of CKA_CLASS would be wrong,
        // because the class is one the reader knows and still refuses.
        for (const std::string& line : trace.lines())
            EXPECT_EQ(line.find("CKA_CLASS"), std::string::npos) << line;
    }
}

// The numbers in the trace lines are PKCS#11's own values: CKO_CERTIFICATE is 1 and CKK_DH is 2. A
// missing key type and an unknown one end in the same message but differ in their line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRefusals,
    ::testing::Values(ReadRefusal{"SecretKey", CKO_SECRET_KEY, CKK_AES, "",
                                  "Only PUBLIC and PRIVATE key types are supported."},
                      ReadRefusal{"Certificate", CKO_CERTIFICATE, -1, "unknown CKA_CLASS: 1",
                                  "Only PUBLIC and PRIVATE key types are supported."},
                      ReadRefusal{"NoKeyType", CKO_PUBLIC_KEY, -1, "CKA_KEY_TYPE missing on Key Object",
                                  "Only RSA, DSA and EC Keys are supported."},
                      ReadRefusal{"OtherKeyType", CKO_PRIVATE_KEY, CKK_DH, "unknown CKA_KEY_TYPE: 2",
                                  "Only RSA, DSA and EC Keys are supported."}),
    CaseName());

// A private key with almost nothing set still reads. One byte cannot be a DER name, since even an
// empty one takes two (30 00), so the subject counts as absent. Identifier, label and size come
// back empty or zero, and the missing label is only traced.
TEST(KeyReader, TakesNoSubjectOfOneByteAndGoesOnWithoutAPublicKey) {
    ScriptedStore store;
    AttributeTemplate t;
    t.setULong(CKA_CLASS, CKO_PRIVATE_KEY);
    t.setULong(CKA_KEY_TYPE, CKK_EC);
    t.setBytes(CKA_SUBJECT, fromHex("30"));
    const CK_OBJECT_HANDLE handle = store.create(t);
    TraceLines trace;
    const std::unique_ptr<TXVKeyItem> item(SMU::makeKeyItem(store.smp(), handle));
    const Record record = recordOf(item->getKey());
    EXPECT_EQ(record.subject, "");
    EXPECT_EQ(record.id, "");
    EXPECT_EQ(record.keySize, 0u);
    EXPECT_TRUE(item->getLabel().empty());
    EXPECT_TRUE(trace.contains("CKA_LABEL missing on Key Object"));
}

// A public key that the token does not give (577006) is no failure either: the key reads without it.
TEST(KeyReader, GoesOnWithoutAPublicHalfThatTheTokenDoesNotGive) {
    ScriptedStore store;
    AttributeTemplate t;
    // With neither modulus nor exponent set, encoding the public key fails with 577006, and the
    // reader has to absorb exactly that error. The item still carries the public key format, with
    // an empty blob.
    t.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
    t.setULong(CKA_KEY_TYPE, CKK_RSA);
    t.setBytes(CKA_LABEL, bufferOf("bare"));
    const CK_OBJECT_HANDLE handle = store.create(t);
    const std::unique_ptr<TXVKeyItem> item(SMU::makeKeyItem(store.smp(), handle));
    EXPECT_EQ(item->getKey().getFormat(), TXVKRYKeyFormat::SubjectPublicKeyInfo);
    EXPECT_TRUE(item->getKey().getKeyBlob().empty());
}

// The token fails the read of a key's public half. That is a failure of the listing, not a key
// without a public half: a public key item with an empty key, a private key of size 0.
struct FailedRead {
    const char* name;
    CK_RV rv;
};

// GoogleTest finds this by the argument's type and prints the case name in its messages in place
// of the raw bytes of the struct.
void PrintTo(const FailedRead& each, std::ostream* out) { *out << each.name; }

class FailedPublicHalf : public ::testing::TestWithParam<FailedRead> {};

// Works in two passes. A first listing without faults records which C_GetAttributeValue calls read
// a public half; then the listing is repeated once for each of them with just that call failing.
// The numbers carry over because the token does not change between the runs.
TEST_P(FailedPublicHalf, FailsTheKeyListing) {
    // The scripted route is needed because the test both reads back the calls and makes single
    // ones fail.
    SoftHsmStore store(Route::Scripted);
    storetest::generateOnToken(store, "rsa:2048", "pair", "c1");
    SlotManager& sm = store.sm();

    // The calls that read the public half in a listing: the private key's, then the public key's.
    scripted_clear_calls();
    delete sm.getItems(KeyMultiIndex::All, TXVASNNull());
    // For an RSA key, asking for the modulus marks a read of the public half, in the private key
    // object as well as in the public one.
    const auto readsPublicHalf = [](const ScriptedCall& call) {
        for (CK_ULONG a = 0; a < call.attributeCount; ++a) {
            if (call.attributes[a].type == CKA_MODULUS) return true;
        }
        return false;
    };
    std::vector<unsigned long> publicHalfReads;
    std::set<CK_OBJECT_HANDLE> keysRead;
    ScriptedCall call{};
    for (size_t i = 0; scripted_find_call(SCRIPTED_C_GetAttributeValue, i, &call); ++i) {
        if (!readsPublicHalf(call)) continue;
        // The call log is indexed from 0 while scripted_fail_call counts from 1, so the entry at
        // index 4 is the 5th call.
        publicHalfReads.push_back(i + 1);
        keysRead.insert(call.object);
    }
    // Both the private and the public key must show up among the reads. Otherwise the loop below
    // could pass without having failed one of the two.
    ASSERT_EQ(keysRead.size(), 2u);

    for (const unsigned long nth : publicHalfReads) {
        // Rules and log are both reset, so this run starts as the recording one did and nth means
        // the same read.
        scripted_clear_rules();
        scripted_clear_calls();
        scripted_fail_call(SCRIPTED_C_GetAttributeValue, nth, 1, GetParam().rv);
        try {
            delete sm.getItems(KeyMultiIndex::All, TXVASNNull());
            // Reached only if no exception came. It records the failure without ending the test,
            // so the other reads are still tried.
            ADD_FAILURE() << "the listing succeeded with read " << nth << " failed";
        } catch (const TXVPKCS11Exception& e) {
            EXPECT_EQ(e.getError(), TXVError::ObjectCallFailed);
            // The exception carries the token's own return value beside the toolkit's code, so a
            // caller can still tell a lost session from a device error.
            EXPECT_EQ(static_cast<CK_RV>(e.getReturnValue()), GetParam().rv);
        }
        // The listing ended at the failed read, and that read was of the public half.
        ASSERT_TRUE(scripted_find_call(SCRIPTED_C_GetAttributeValue, SCRIPTED_LAST_CALL, &call));
        EXPECT_TRUE(call.injected);
        EXPECT_TRUE(readsPublicHalf(call));
    }
    // The next listing reads both keys whole.
    scripted_clear_rules();
    const std::unique_ptr<TXVKeyItemContainer> keys(sm.getItems(KeyMultiIndex::All, TXVASNNull()));
    ASSERT_EQ(keys->size(), 2u);
    // The listing gives the private key first, and the order of these two lines relies on it:
    // recordOf expects a private token record. pop_front hands over the item, so each gets its own
    // owner.
    const std::unique_ptr<TXVKeyItem> privateItem(keys->pop_front());
    const std::unique_ptr<TXVKeyItem> publicItem(keys->pop_front());
    EXPECT_EQ(recordOf(privateItem->getKey()).keySize, 2048u);
    EXPECT_EQ(hexOf(publicItem->getKey().getKeyBlob()), hexOf(store.readObject("pubkey", fromHex("c1"))));
}

INSTANTIATE_TEST_SUITE_P(Reads, FailedPublicHalf,
                         ::testing::Values(FailedRead{"DeviceError", CKR_DEVICE_ERROR},
                                           FailedRead{"SessionLost", CKR_SESSION_HANDLE_INVALID}),
                         CaseName());

// A key pair with a subject and no certificate is a pending request, until its certificate comes.
TEST(Requests, AreKeyPairsWithASubjectAndNoCertificate) {
    SoftHsmStore store;
    const KeyFiles key = makeKey(store.dir(), KeyKind::Rsa2048);
    // The certificate is made first only to obtain a subject. It is not put on the token until the
    // end of the test.
    const TXVBuffer issued = makeCertificate(store.dir(), key, "reque");
    const TXVBuffer subject = subjectOf(issued);
    CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
    // The identifier is passed empty for both halves, so the test depends on the object layer
    // giving private key, public key and later the certificate identifiers that match.
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("req")), &privateKey, TXVBuffer(),
                     subject);

    const std::unique_ptr<TXVKeyItem> privateItem(SMU::makeKeyItem(store.smp(), privateKey));
    EXPECT_EQ(SMU::makeKeyCertReqItem(store.smp(), *privateItem), nullptr);  // no public key yet
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.publicKey(), bufferOf("req")), &publicKey, TXVBuffer(),
                     subject);
    const std::unique_ptr<TXVKeyItem> publicItem(SMU::makeKeyItem(store.smp(), publicKey));
    EXPECT_EQ(SMU::makeKeyCertReqItem(store.smp(), *publicItem), nullptr);  // a public key is no request

    // The same item that gave nullptr before now gives a request: the maker looks at the token's
    // present objects, not at a state kept in the item. Made from an item, the request stays
    // unsigned.
    const std::unique_ptr<TXVKeyCertReqItem> pending(SMU::makeKeyCertReqItem(store.smp(), *privateItem));
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(hexOf(pending->getSubjectName()), hexOf(subject));
    EXPECT_EQ(textOf(pending->getLabel()), "req");
    EXPECT_EQ(hexOf(pending->getPublicKeyItem().getKey().getKeyBlob()), hexOf(key.spki));
    EXPECT_FALSE(pending->isSigned());

    // Read by its object, the request is signed on the token; OpenSSL checks the signature.
    const std::unique_ptr<TXVKeyCertReqItem> signedRequest(SMU::makeKeyCertReqItem(store.smp(), privateKey));
    ASSERT_NE(signedRequest, nullptr);
    ASSERT_TRUE(signedRequest->isSigned());
    EXPECT_TRUE(storetest::requestVerifies(store.dir(), signedRequest->getCertificationRequestDER()));

    // Its certificate arrives with the same identifier and subject: no longer a request.
    CK_OBJECT_HANDLE cert = 0;
    TXVBuffer id;
    SMU::makeCertItem(store.smp(), TXVCertItem(issued, bufferOf("issued")), &cert, &id);
    // Both ways of asking, by item and by handle, must notice the certificate.
    EXPECT_EQ(SMU::makeKeyCertReqItem(store.smp(), *privateItem), nullptr);
    EXPECT_EQ(SMU::makeKeyCertReqItem(store.smp(), privateKey), nullptr);
}

// A token that refuses the first signature: the request is signed again with SHA-256 and the
// key's own algorithm.
TEST(Requests, AreSignedAgainWhenTheTokenRefusesTheFirstSignature) {
    SoftHsmStore store(Route::Scripted);
    const KeyFiles key = makeKey(store.dir(), KeyKind::Rsa2048);
    const TXVBuffer subject = subjectOf(makeCertificate(store.dir(), key, "reque"));
    CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.privateKey(), bufferOf("req")), &privateKey, TXVBuffer(),
                     subject);
    SMU::makeKeyItem(store.smp(), TXVKeyItem(key.publicKey(), bufferOf("req")), &publicKey, TXVBuffer(),
                     subject);
    // Set after both keys are written, and for one call only: the first C_Sign fails and the
    // second reaches the token.
    scripted_fail_call(SCRIPTED_C_Sign, 1, 1, CKR_DEVICE_ERROR);
    const std::unique_ptr<TXVKeyCertReqItem> request(SMU::makeKeyCertReqItem(store.smp(), privateKey));
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(request->isSigned());
    // One signing refused, one more set up and done.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_SignInit), 2u);
    const std::filesystem::path csr = store.dir() / "request.der";
    writeFile(csr, request->getCertificationRequestDER());
    // With -verify OpenSSL checks the request's signature against the public key inside it, and
    // -text prints the algorithm for the check below.
    const std::string text =
        openssl({"req", "-inform", "DER", "-in", csr.string(), "-verify", "-noout", "-text"});
    // This is the name of PKCS#1 v1.5 with SHA-256; a PSS signature would be printed as rsassaPss.
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << text;
}

}  // namespace
