#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asnrecords.h"
#include "kry_testkeys.h"
#include "support/testsupport.h"
#include "txvasnutility.h"
#include "txvstore.h"

namespace {

TXVBuffer bytes(const std::string& text) { return TXVBuffer(text.data(), text.size()); }

// A self-signed certificate made by the openssl command, as DER.
TXVBuffer makeCertificate(const txvtest::TempDir& dir) {
    const std::string key = (dir.path() / "cert-key.pem").string();
    const std::string cert = (dir.path() / "cert.der").string();
    kry_test::runOk({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                     "-nodes", "-keyout", key, "-subj", "/CN=item test", "-days", "1", "-outform", "DER",
                     "-out", cert});
    return kry_test::readFile(cert);
}

// A key item that counts how many of its kind are alive.
class CountedKeyItem : public TXVKeyItem {
public:
    explicit CountedKeyItem(int& alive) : TXVKeyItem(TXVKRYKey(), bytes("counted")), alive_(alive) {
        ++alive_;
    }
    ~CountedKeyItem() override { --alive_; }

private:
    int& alive_;
};

}  // namespace

TEST(StoreItem, LabelDerWrapsTextAndKeepsAUtf8String) {
    struct Case {
        const char* name;
        TXVBuffer label;
        TXVBuffer der;
    };
    const Case cases[] = {
        {"text", bytes("abc"),
         bytes("\x0c\x03"
               "abc")},
        {"already DER",
         bytes("\x0c\x03"
               "abc"),
         bytes("\x0c\x03"
               "abc")},
        {"empty", TXVBuffer(), bytes(std::string("\x0c\x00", 2))},
        {"DER with trailing bytes",
         bytes("\x0c\x01"
               "ab"),
         bytes("\x0c\x04\x0c\x01"
               "ab")},
        {"another DER type",
         bytes("\x04\x01"
               "a"),
         bytes("\x0c\x03\x04\x01"
               "a")},
    };
    for (const Case& c : cases) {
        const TXVKeyItem item(TXVKRYKey(), c.label);
        EXPECT_EQ(item.getLabelDER(), c.der) << c.name;
        EXPECT_EQ(item.getLabel(), c.label) << c.name;
    }
}

TEST(StoreItem, KindsAnswerToTheirNameAndTheBase) {
    const TXVKeyItem key(TXVKRYKey(), bytes("k"));
    EXPECT_EQ(key.getName(), TXVString("TXVKeyItem"));
    EXPECT_TRUE(key.isKindOf("TXVKeyItem"));
    EXPECT_TRUE(key.isKindOf("TXVStoreItem"));
    EXPECT_FALSE(key.isKindOf("TXVEncKeyCertItem"));
}

TEST(StoreItem, CertItemKeepsItsDerAndRefusesGarbage) {
    txvtest::TempDir dir;
    const TXVBuffer der = makeCertificate(dir);
    TXVCertItem item(der, bytes("cert"));
    item.setTrusted(true);
    EXPECT_EQ(item.getCertificateDER(), der);
    TXVASNx509Certificate decoded;
    item.getCertificate(decoded);
    EXPECT_EQ(TXVASNUtility::getDEREncoding(decoded), der);

    EXPECT_THROW(TXVCertItem(bytes("not a certificate"), bytes("x")), TXVASNException);
}

TEST(StoreItem, KeyCertItemTakesLabelAndTrustOfItsCertificate) {
    txvtest::TempDir dir;
    const kry_test::KeyFiles keys = kry_test::makeEcKeyPair(dir);
    TXVCertItem cert(makeCertificate(dir), bytes("the pair"));
    cert.setTrusted(true);
    const TXVKeyItem key(TXVKRYKey(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::EC,
                                   TXVKRYKeyFormat::PrivateKeyInfo, keys.privateKeyInfo),
                         bytes("key label"));

    const TXVKeyCertItem pair(key, cert);
    EXPECT_EQ(pair.getLabel(), bytes("the pair"));
    EXPECT_TRUE(pair.isTrusted());
    EXPECT_EQ(pair.getKey().getKeyBlob(), keys.privateKeyInfo);
    EXPECT_TRUE(pair.getKey().getKeyBlob().isSensitive());
    EXPECT_EQ(pair.getKeyItem().getLabel(), bytes("key label"));
    EXPECT_EQ(pair.getCertificateDER(), cert.getCertificateDER());
}

// The encrypted private key travels with its item and its copies.
TEST(StoreItem, EncryptedKeyItemsCopyTheirEncryptedKey) {
    txvtest::TempDir dir;
    const kry_test::KeyFiles keys = kry_test::makeRsaKeyPair(dir);
    const std::string plain = (dir.path() / "key.der").string();
    const std::string encrypted = (dir.path() / "key.p8").string();
    kry_test::runOk({"openssl", "pkcs8", "-topk8", "-inform", "DER", "-in", plain, "-outform", "DER", "-out",
                     encrypted, "-v2", "aes-256-cbc", "-passout", "pass:secret"});
    const TXVBuffer encryptedDer = kry_test::readFile(encrypted);
    TXVASNEncryptedPrivateKeyInfo epki;
    TXVASNUtility::setDEREncoding(epki, encryptedDer);
    TXVASNPrivateKeyInfo pki(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(pki, keys.privateKeyInfo);

    auto original = std::make_unique<TXVKeyItem>(pki, epki, bytes("decrypted"));
    const TXVKeyItem copy(*original);
    original.reset();
    ASSERT_NE(copy.getEncKeyInfo(), nullptr);
    EXPECT_EQ(TXVASNUtility::getDEREncoding(*copy.getEncKeyInfo()), encryptedDer);
    EXPECT_EQ(copy.getKey().getFormat(), TXVKRYKeyFormat::PrivateKeyInfo);
    EXPECT_EQ(copy.getKey().getAlgorithm(), TXVKRYKeyAlgorithm::RSA);
    EXPECT_EQ(TXVKeyItem(TXVKRYKey(), bytes("plain")).getEncKeyInfo(), nullptr);

    const TXVCertItem cert(makeCertificate(dir), bytes("enc pair"));
    const TXVEncKeyCertItem encPair(epki, cert);
    EXPECT_TRUE(encPair.isKindOf("TXVEncKeyCertItem"));
    EXPECT_FALSE(encPair.isKindOf("TXVKeyCertItem"));
    EXPECT_EQ(encPair.getLabel(), bytes("enc pair"));
    EXPECT_EQ(TXVASNUtility::getDEREncoding(TXVEncKeyCertItem(encPair).getEncKeyInfo()), encryptedDer);
}

TEST(ItemContainer, OwningContainerDeletesWhatItStillHolds) {
    int alive = 0;
    {
        TXVKeyItemContainer container(TXVOwnership::Owned);
        container.push_back(new CountedKeyItem(alive));
        container.push_back(new CountedKeyItem(alive));
        container.push_back(new CountedKeyItem(alive));
        container.push_back(nullptr);
        EXPECT_EQ(container.size(), 3u);

        std::unique_ptr<TXVKeyItem> first(container.pop_front());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(container.size(), 2u);
        EXPECT_EQ(alive, 3);
    }
    EXPECT_EQ(alive, 0);
}

TEST(ItemContainer, PopFrontKeepsOrderAndEndsWithNull) {
    TXVCertItemContainer container;
    EXPECT_EQ(container.getOwnership(), TXVOwnership::Owned);
    EXPECT_EQ(container.pop_front(), nullptr);
    int alive = 0;
    TXVKeyItemContainer keys;
    auto* a = new CountedKeyItem(alive);
    auto* b = new CountedKeyItem(alive);
    keys.push_back(a);
    keys.push_back(b);
    std::unique_ptr<TXVKeyItem> first(keys.pop_front());
    std::unique_ptr<TXVKeyItem> second(keys.pop_front());
    EXPECT_EQ(first.get(), a);
    EXPECT_EQ(second.get(), b);
    EXPECT_EQ(keys.pop_front(), nullptr);
    EXPECT_TRUE(keys.empty());
}

TEST(ItemContainer, ContainerThatDoesNotOwnLeavesItemsAlone) {
    int alive = 0;
    CountedKeyItem a(alive);
    CountedKeyItem b(alive);
    {
        TXVKeyItemContainer container(TXVOwnership::NotOwned);
        container.push_back(&a);
        container.push_back(&b);
        EXPECT_EQ(container.pop_front(), &a);
    }
    EXPECT_EQ(alive, 2);
}
