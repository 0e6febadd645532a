// The life of one key pair in the key store, judged by OpenSSL and pkcs11-tool: a request is
// written, read back signed on the token, certified by a CA, found by every index, renewed,
// relabelled and deleted, after which the token is empty again.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store_fixture.h"

using namespace storetest;
using objecttest::bufferOf;

namespace {

struct Road {
    std::string name;
    // Read only when tokenKeyType is empty; otherwise tokenKeyType alone decides what key is made.
    KeyKind kind;
    // pkcs11-tool's key type when the pair is generated on the token; empty when the host brings
    // the key material.
    std::string tokenKeyType;
};

const Road kRoads[] = {
    {"RsaKeyMaterial", KeyKind::Rsa2048, ""},
    {"EcGeneratedOnToken", KeyKind::EcP256, "EC:prime256v1"},
};

void PrintTo(const Road& each, std::ostream* out) { *out << each.name; }

class KeyStoreRoad : public ::testing::TestWithParam<Road> {};

// A set folds equal labels together, so comparing it with a set of one label proves that every
// listed object carries that label.
std::set<std::string> labelsOf(const std::vector<objecttest::ListedObject>& objects) {
    std::set<std::string> labels;
    for (const auto& object : objects) labels.insert(object.label);
    return labels;
}

std::set<std::string> idsOf(const std::vector<objecttest::ListedObject>& objects) {
    std::set<std::string> ids;
    for (const auto& object : objects) ids.insert(object.id);
    return ids;
}

// Each step uses what the step before it left on the token or returned, so the order is fixed.
// Both roads differ only in where the key pair comes from and must then behave alike.
TEST_P(KeyStoreRoad, RequestBecomesACertifiedPairAndLeavesNothingBehind) {
    objecttest::SoftHsmStore store;
    SlotManager& sm = store.sm();
    const CertificateAuthority ca(store.dir());
    const std::string label = "road";
    const LabelValue labelValue(label);
    // OpenSSL encodes the subject, so the name read back later is compared with bytes that the key
    // store did not produce.
    const TXVBuffer subject = ca.nameDer("/CN=Road Holder/O=Store Test");

    if (GetParam().tokenKeyType.empty()) {
        const KeyFiles key = objecttest::makeKey(store.dir(), GetParam().kind);
        ASSERT_EQ(
            1, sm.insertItem(TXVKeyCertReqItem(key.publicKey(), key.privateKey(), subject, bufferOf(label))));
    } else {
        // Both halves of the pair get the same label and the id a1b2, which is why the two lookups
        // below must tell them apart by key type.
        generateOnToken(store, GetParam().tokenKeyType, label, "a1b2");
        const TXVKeyItem privateKey = keyItemOf(sm, label, TXVKRYKeyType::Private);
        const TXVKeyItem publicKey = keyItemOf(sm, label, TXVKRYKeyType::Public);
        ASSERT_EQ(1, sm.insertItem(TXVKeyCertReqItem(publicKey.getKey(), privateKey.getKey(), subject,
                                                     bufferOf(label))));
    }

    const std::unique_ptr<TXVKeyCertReqItem> request(
        sm.getItem(KeyCertReqUniqueIndex::Label, labelValue.value));
    ASSERT_TRUE(request);
    // The item was inserted with keys, subject and label but no signature, so the signature must
    // have been added by the store.
    ASSERT_TRUE(request->isSigned());
    EXPECT_TRUE(requestVerifies(store.dir(), request->getCertificationRequestDER()));
    EXPECT_EQ(subject, request->getSubjectName());

    // The certificate is issued from the request as read back, so its public key is the one the
    // token's request carries.
    const TXVBuffer first = ca.issue(request->getCertificationRequestDER(), "1");
    ASSERT_EQ(1, sm.updateItem(*request, TXVCertItem(first, bufferOf(label))));
    // Certifying uses the request up: its label no longer finds a request. The unique_ptr would
    // free an item if one were returned after all.
    EXPECT_EQ(nullptr,
              std::unique_ptr<TXVKeyCertReqItem>(sm.getItem(KeyCertReqUniqueIndex::Label, labelValue.value)));
    // The request item in hand is now stale, and deleting it returns 0 without removing anything,
    // as the listing below confirms.
    EXPECT_EQ(0, sm.deleteItem(*request)) << "a certified request is deleted as a pair only";

    auto listed = store.listObjects();
    // One certificate, one public key and one private key; no leftover request object.
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ(std::set<std::string>{label}, labelsOf(listed));
    EXPECT_EQ(1u, idsOf(listed).size()) << "certificate and keys share one CKA_ID";
    for (const auto& object : listed) {
        if (object.kind == "Certificate Object") {
            EXPECT_NE(std::string::npos, object.subject.find("Road Holder"));
        }
    }

    const Certificate certificate(first);
    // The table holds pointers into certificate and labelValue, so both must outlive the loop.
    const std::pair<KeyCertUniqueIndex, const TXVASNObject*> unique[] = {
        {KeyCertUniqueIndex::Label, &labelValue.value},
        {KeyCertUniqueIndex::Signature, &certificate.record.signature},
        {KeyCertUniqueIndex::UnsignedCertificate, &certificate.record.tbsCertificate},
        {KeyCertUniqueIndex::IssuerAndSerialNumber, &certificate.issuerAndSerial},
    };
    for (const auto& [index, value] : unique) {
        const std::unique_ptr<TXVKeyCertItem> pair(sm.getItem(index, *value));
        ASSERT_TRUE(pair) << "index " << static_cast<int>(index);
        EXPECT_EQ(first, pair->getCertificateDER());
        // Holds for both roads: even a key that arrived as host material is returned in the
        // token's format.
        EXPECT_EQ(TXVKRYKeyFormat::TokenRecord, pair->getKey().getFormat());
    }
    // The token holds a single pair, so every one of these indexes must count exactly one.
    const std::pair<KeyCertMultiIndex, const TXVASNObject*> multiple[] = {
        {KeyCertMultiIndex::SubjectName, &certificate.record.tbsCertificate.subject},
        {KeyCertMultiIndex::SubjectPublicKeyInfo, &certificate.record.tbsCertificate.subjectPublicKeyInfo},
        {KeyCertMultiIndex::All, &labelValue.value},
    };
    for (const auto& [index, value] : multiple)
        EXPECT_EQ(1u, sm.getItemCount(index, *value)) << static_cast<int>(index);

    // Renewed: a second certificate for the same key replaces the first.
    const std::unique_ptr<TXVKeyCertItem> pair(sm.getItem(KeyCertUniqueIndex::Label, labelValue.value));
    ASSERT_TRUE(pair);
    // The request is gone from the store but its DER is still in memory. Serial 2 gives a
    // different signed part, and so another signature, for the same key and subject.
    const TXVBuffer second = ca.issue(request->getCertificationRequestDER(), "2");
    ASSERT_EQ(1,
              sm.updateItem(*pair, TXVKeyCertItem(pair->getKeyItem(), TXVCertItem(second, bufferOf(label)))));
    const Certificate renewedCertificate(second);
    const std::unique_ptr<TXVKeyCertItem> renewed(
        sm.getItem(KeyCertUniqueIndex::Signature, renewedCertificate.record.signature));
    ASSERT_TRUE(renewed);
    // The old signature must find nothing, which proves that the certificate was replaced and not
    // added beside the first.
    EXPECT_EQ(nullptr, std::unique_ptr<TXVKeyCertItem>(
                           sm.getItem(KeyCertUniqueIndex::Signature, certificate.record.signature)));
    const auto afterRenewal = store.listObjects();
    EXPECT_EQ(3u, afterRenewal.size());
    // The ids are compared with those from before the renewal, so a rewrite of the keys under a
    // new CKA_ID would fail here.
    EXPECT_EQ(idsOf(listed), idsOf(afterRenewal));

    // Relabelled: all three objects take the new label and keep their CKA_ID.
    ASSERT_EQ(1, sm.updateItem(*renewed, TXVKeyCertItem(renewed->getKeyItem(),
                                                        TXVCertItem(second, bufferOf("renamed")))));
    const auto afterRelabel = store.listObjects();
    EXPECT_EQ(std::set<std::string>{"renamed"}, labelsOf(afterRelabel));
    EXPECT_EQ(idsOf(listed), idsOf(afterRelabel));

    // Read again under the new label, so that the delete works on an item that matches the token's
    // present state.
    const std::unique_ptr<TXVKeyCertItem> relabelled(
        sm.getItem(KeyCertUniqueIndex::Label, LabelValue("renamed").value));
    ASSERT_TRUE(relabelled);
    // The result counts the pair as one item, although three token objects go with it.
    EXPECT_EQ(1, sm.deleteItem(*relabelled));
    EXPECT_TRUE(store.listObjects().empty());
}

INSTANTIATE_TEST_SUITE_P(KeyStore, KeyStoreRoad, ::testing::ValuesIn(kRoads), objecttest::CaseName());

}  // namespace
