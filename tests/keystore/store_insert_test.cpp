// Password-encrypted items: decrypted with the slot's cached PIN or else the module's file name,
// and stored on the token as key material; and store items of other classes, which are not stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "store_fixture.h"
#include "txvasnutility.h"

using namespace storetest;
using objecttest::bufferOf;
using objecttest::failureOf;

namespace {

// The key's PKCS#8 EncryptedPrivateKeyInfo, encrypted by OpenSSL under the password.
std::unique_ptr<TXVASNEncryptedPrivateKeyInfo> encrypted(const std::filesystem::path& dir,
                                                         const KeyFiles& key, const std::string& password) {
    // The file name is fixed, so a second call in the same directory overwrites the first; the
    // decoded record is what the caller keeps.
    const std::filesystem::path out = dir / "encrypted.p8.der";
    objecttest::openssl({"pkcs8", "-topk8", "-in", key.privatePem.string(), "-v2", "aes-256-cbc", "-passout",
                         "pass:" + password, "-outform", "DER", "-out", out.string()});
    auto record = std::make_unique<TXVASNEncryptedPrivateKeyInfo>();
    TXVASNUtility::setDEREncoding(*record, objecttest::readFile(out));
    return record;
}

// Overloads are chosen by static type, so passing an item through this base reference selects
// insertItem for TXVStoreItem, which then has to find out the item's class at run time.
const TXVStoreItem& asStoreItem(const TXVStoreItem& item) { return item; }

struct Encryption {
    std::string name;
    // A function rather than a string, because the PIN and the module path can be asked for only
    // once a test has built its store, while the table is built before any test runs.
    std::function<std::string(const objecttest::SoftHsmStore&)> password;
    bool decrypts;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the type
// it prints.
void PrintTo(const Encryption& each, std::ostream* out) { *out << each.name; }

const Encryption kEncryptions[] = {
    {"UnderTheCachedPin", [](const objecttest::SoftHsmStore& s) { return s.token().userPin(); }, true},
    {"UnderTheModuleFileName",
     [](const objecttest::SoftHsmStore& s) { return s.token().modulePath().string(); }, true},
    {"UnderAnotherPassword", [](const objecttest::SoftHsmStore&) { return std::string("not the pin"); },
     false},
};

class EncryptedPairs : public ::testing::TestWithParam<Encryption> {};

TEST_P(EncryptedPairs, AreStoredDecryptedUnderTheirLabelInDerForm) {
    objecttest::SoftHsmStore store;
    SlotManager& sm = store.sm();
    const CertificateAuthority ca(store.dir());
    const KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    const TXVEncKeyCertItem item(*encrypted(store.dir(), key, GetParam().password(store)),
                                 TXVCertItem(ca.issueFor(key, "/CN=Encrypted", "1"), bufferOf("enc")));
    // Taken after all the files are made and just before the insert, so that a difference can come
    // only from the insert.
    const auto before = snapshot(store);

    // With a wrong password the insert must throw and write neither the key nor the certificate,
    // although the certificate itself is not encrypted. The checks further down need a stored
    // pair, so this case ends here.
    if (!GetParam().decrypts) {
        EXPECT_EQ(TXVError::DecryptionFailed, failureOf([&] { sm.insertItem(asStoreItem(item)); }).code);
        EXPECT_EQ(before, snapshot(store));
        return;
    }
    ASSERT_EQ(1, sm.insertItem(asStoreItem(item)));
    // Only the certificate was given the label "enc", yet the pair and its private key are both
    // looked up by it.
    EXPECT_TRUE(
        std::unique_ptr<TXVKeyCertItem>(sm.getItem(KeyCertUniqueIndex::Label, LabelValue("enc").value)));
    const std::unique_ptr<TXVKeyItem> privateKey(sm.getItem(KeyUniqueIndex::Label, LabelValue("enc").value));
    ASSERT_TRUE(privateKey);
    EXPECT_EQ(TXVKRYKeyType::Private, privateKey->getKey().getType());
    // The label comes back as a DER UTF8String: tag 0c, length 03, then 65 6e 63 for "enc".
    EXPECT_EQ(objecttest::fromHex("0c03656e63"), privateKey->getLabel());
}

INSTANTIATE_TEST_SUITE_P(KeyStore, EncryptedPairs, ::testing::ValuesIn(kEncryptions), objecttest::CaseName());

TEST(EncryptedRequests, AreStoredDecryptedAndReadBackSigned) {
    objecttest::SoftHsmStore store;
    SlotManager& sm = store.sm();
    const KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    const std::filesystem::path requestFile = store.dir() / "software-request.der";
    objecttest::openssl({"req", "-new", "-key", key.privatePem.string(), "-subj", "/CN=Encrypted Request",
                         "-outform", "DER", "-out", requestFile.string()});
    // This request is signed by OpenSSL outside the token; it supplies the subject that the stored
    // request is compared with at the end.
    TXVASNCertificationRequest softwareRequest;
    TXVASNUtility::setDEREncoding(softwareRequest, objecttest::readFile(requestFile));
    const TXVEncKeyCertReqItem item(
        TXVEncKeyItem(*encrypted(store.dir(), key, store.token().userPin()), bufferOf("encreq")),
        softwareRequest);

    ASSERT_EQ(1, sm.insertItem(asStoreItem(item)));
    const std::unique_ptr<TXVKeyCertReqItem> request(
        sm.getItem(KeyCertReqUniqueIndex::Label, LabelValue("encreq").value));
    ASSERT_TRUE(request);
    // The DER read back must carry a signature that fits its own public key, which shows that the
    // decrypted private key and the public key belong together.
    EXPECT_TRUE(requestVerifies(store.dir(), request->getCertificationRequestDER()));
    EXPECT_EQ(TXVASNUtility::getDEREncoding(softwareRequest.certificationRequestInfo.subject),
              request->getSubjectName());
}

TEST(StoreItemsOfAnotherClass, AreNotStored) {
    objecttest::SoftHsmStore store;
    const KeyFiles key = objecttest::makeKey(store.dir(), KeyKind::Rsa2048);
    // The key is encrypted under the right PIN, so the refusal below cannot be put down to a
    // failed decryption.
    const TXVEncKeyItem lone(*encrypted(store.dir(), key, store.token().userPin()), bufferOf("lone"));
    // The trace has to be open before the insert, or the line it looks for would be missed.
    const objecttest::TraceLines trace(objecttest::kSlotManagerUnit);
    // An unsupported class is no exception: the call returns 0, leaves a trace line with the
    // item's name and writes nothing.
    EXPECT_EQ(0, store.sm().insertItem(asStoreItem(lone)));
    EXPECT_TRUE(trace.contains("Unknown TXVStoreItem type" + std::string(lone.getName().c_str())));
    EXPECT_TRUE(store.listObjects().empty());
}

}  // namespace
