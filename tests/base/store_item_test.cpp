/*
 * Checks the store's item classes and the containers that hold them. Items are built from labels,
 * keys and certificates, mostly generated by the openssl command, and are then read back to see
 * that bytes, labels, trust and encrypted keys survive pairing and copying. Lifetime is tested
 * separately: a key item that counts its living instances is pushed into containers, and the count
 * shows who deletes what. The tests share no state; each one that needs files makes its own
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "asnrecords.h"
#include "soft_fixture.h"
#include "txvasnutility.h"
#include "txvstore.h"

namespace {

using softtest::buffer;
using softtest::generateKey;
using softtest::KeyFiles;
using softtest::KeyKind;

// A self-signed certificate made by the openssl command, as DER.
TXVBuffer makeCertificate(const txvtest::TempDir& dir) {
    // The certificate gets a fresh key of its own, unrelated to any key the tests generate. -nodes
    // leaves that key unencrypted, since otherwise openssl would ask for a passphrase.
    const std::string key = (dir.path() / "cert-key.pem").string();
    return buffer(
        softtest::openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                           "-keyout", key, "-subj", "/CN=item test", "-days", "1", "-outform", "DER"}));
}

// A key item that counts how many of its kind are alive.
class CountedKeyItem : public TXVKeyItem {
public:
    // The counter is held by reference, so it must be declared before the items and the containers
    // that own them, and so outlive them.
    explicit CountedKeyItem(int& alive) : TXVKeyItem(TXVKRYKey(), buffer("counted")), alive_(alive) {
        ++alive_;
    }
    // Runs even when a container deletes the item through a TXVKeyItem pointer, because the base
    // destructor is virtual; the override would not compile otherwise.
    ~CountedKeyItem() override { --alive_; }

private:
    int& alive_;
};

}  // namespace

// A label that is exactly one DER UTF8String is kept as it is, and anything else is treated as
// text and wrapped: "abc" becomes 0c 03 followed by the three letters.
TEST(StoreItem, LabelDerWrapsTextAndKeepsAUtf8String) {
    struct Case {
        const char* name;
        TXVBuffer label;
        TXVBuffer der;
    };
    // The literals are split because a hex escape would swallow the following a, b or c as further
    // digits, and the empty case passes its length since its second byte is zero. In the trailing
    // case, 0c 01 covers only the "a", so all four bytes are wrapped as 0c 04.
    const Case cases[] = {
        {"text", buffer("abc"),
         buffer("\x0c\x03"
                "abc")},
        {"already DER",
         buffer("\x0c\x03"
                "abc"),
         buffer("\x0c\x03"
                "abc")},
        {"empty", TXVBuffer(), buffer(std::string("\x0c\x00", 2))},
        {"DER with trailing bytes",
         buffer("\x0c\x01"
                "ab"),
         buffer("\x0c\x04\x0c\x01"
                "ab")},
        {"another DER type",
         buffer("\x04\x01"
                "a"),
         buffer("\x0c\x03\x04\x01"
                "a")},
    };
    for (const Case& c : cases) {
        const TXVKeyItem item(TXVKRYKey(), c.label);
        EXPECT_EQ(item.getLabelDER(), c.der) << c.name;
        // Wrapping affects only the DER form; the label itself comes back as it was given.
        EXPECT_EQ(item.getLabel(), c.label) << c.name;
    }
}

TEST(StoreItem, KindsAnswerToTheirNameAndTheBase) {
    const TXVKeyItem key(TXVKRYKey(), buffer("k"));
    EXPECT_EQ(key.getName(), TXVString("TXVKeyItem"));
    EXPECT_TRUE(key.isKindOf("TXVKeyItem"));
    EXPECT_TRUE(key.isKindOf("TXVStoreItem"));
    EXPECT_FALSE(key.isKindOf("TXVEncKeyCertItem"));
}

TEST(StoreItem, CertItemKeepsItsDerAndRefusesGarbage) {
    txvtest::TempDir dir;
    const TXVBuffer der = makeCertificate(dir);
    TXVCertItem item(der, buffer("cert"));
    item.setTrusted(true);
    EXPECT_EQ(item.getCertificateDER(), der);
    TXVASNx509Certificate decoded;
    item.getCertificate(decoded);
    // Decoding and encoding again must give identical bytes, or the certificate's signature would
    // no longer match.
    EXPECT_EQ(TXVASNUtility::getDEREncoding(decoded), der);

    // The constructor itself rejects the bytes, so no item with an undecodable certificate comes
    // into being.
    EXPECT_THROW(TXVCertItem(buffer("not a certificate"), buffer("x")), TXVASNException);
}

TEST(StoreItem, KeyCertItemTakesLabelAndTrustOfItsCertificate) {
    txvtest::TempDir dir;
    const KeyFiles keys = generateKey(dir.path(), KeyKind::EcP256, "key");
    TXVCertItem cert(makeCertificate(dir), buffer("the pair"));
    // Trust is set before the pair is built, because the pair takes it over from the certificate
    // item at that moment.
    cert.setTrusted(true);
    const TXVKeyItem key(keys.privateKey(), buffer("key label"));

    // Key and certificate do not belong together here, and the pair is built all the same: the
    // constructor does not compare them.
    const TXVKeyCertItem pair(key, cert);
    EXPECT_EQ(pair.getLabel(), buffer("the pair"));
    EXPECT_TRUE(pair.isTrusted());
    EXPECT_EQ(pair.getKey().getKeyBlob(), buffer(keys.privateKeyInfo));
    // The private key blob must still be marked sensitive after it has passed through two items.
    EXPECT_TRUE(pair.getKey().getKeyBlob().isSensitive());
    EXPECT_EQ(pair.getKeyItem().getLabel(), buffer("key label"));
    EXPECT_EQ(pair.getCertificateDER(), cert.getCertificateDER());
}

// The encrypted private key travels with its item and its copies.
TEST(StoreItem, EncryptedKeyItemsCopyTheirEncryptedKey) {
    txvtest::TempDir dir;
    const KeyFiles keys = generateKey(dir.path(), KeyKind::Rsa2048, "key");
    const TXVBuffer encryptedDer =
        buffer(softtest::openssl({"pkcs8", "-topk8", "-in", keys.privatePem.string(), "-outform", "DER",
                                  "-v2", "aes-256-cbc", "-passout", "pass:secret"}));
    TXVASNEncryptedPrivateKeyInfo epki;
    TXVASNUtility::setDEREncoding(epki, encryptedDer);
    TXVASNPrivateKeyInfo pki(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(pki, softtest::view(keys.privateKeyInfo));

    auto original = std::make_unique<TXVKeyItem>(pki, epki, buffer("decrypted"));
    const TXVKeyItem copy(*original);
    // The original is destroyed before the copy is examined, so a copy that merely shared the
    // pointer to the encrypted key would fail here.
    original.reset();
    ASSERT_NE(copy.getEncKeyInfo(), nullptr);
    EXPECT_EQ(TXVASNUtility::getDEREncoding(*copy.getEncKeyInfo()), encryptedDer);
    EXPECT_EQ(copy.getKey().getFormat(), TXVKRYKeyFormat::PrivateKeyInfo);
    EXPECT_EQ(copy.getKey().getAlgorithm(), TXVKRYKeyAlgorithm::RSA);
    // An item made without an encrypted key answers null, so callers have to check the pointer.
    EXPECT_EQ(TXVKeyItem(TXVKRYKey(), buffer("plain")).getEncKeyInfo(), nullptr);

    const TXVCertItem cert(makeCertificate(dir), buffer("enc pair"));
    const TXVEncKeyCertItem encPair(epki, cert);
    EXPECT_TRUE(encPair.isKindOf("TXVEncKeyCertItem"));
    EXPECT_FALSE(encPair.isKindOf("TXVKeyCertItem"));
    EXPECT_EQ(encPair.getLabel(), buffer("enc pair"));
    EXPECT_EQ(TXVASNUtility::getDEREncoding(TXVEncKeyCertItem(encPair).getEncKeyInfo()), encryptedDer);
}

TEST(ItemContainer, OwningContainerDeletesWhatItStillHolds) {
    int alive = 0;
    {
        // The null pushed below is dropped silently, which is why the size stays at three.
        TXVKeyItemContainer container(TXVOwnership::Owned);
        container.push_back(new CountedKeyItem(alive));
        container.push_back(new CountedKeyItem(alive));
        container.push_back(new CountedKeyItem(alive));
        container.push_back(nullptr);
        EXPECT_EQ(container.size(), 3u);

        // Popping passes ownership to the caller. The item leaves the container but stays alive,
        // so the size falls to two while the count remains three; at the end of the block the
        // pointer deletes one and the container the other two.
        std::unique_ptr<TXVKeyItem> first(container.pop_front());
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(container.size(), 2u);
        EXPECT_EQ(alive, 3);
    }
    EXPECT_EQ(alive, 0);
}

TEST(ItemContainer, PopFrontKeepsOrderAndEndsWithNull) {
    TXVCertItemContainer container;
    // Owning is the default when no argument is given. An empty container pops null, which lets a
    // loop run until it sees null.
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
        // The items live on the stack, so deleting them would be an error. The container only
        // borrows them, and a popped pointer must not be deleted either.
        TXVKeyItemContainer container(TXVOwnership::NotOwned);
        container.push_back(&a);
        container.push_back(&b);
        EXPECT_EQ(container.pop_front(), &a);
    }
    EXPECT_EQ(alive, 2);
}
