// Certificate requests built and signed through a factory, judged by the openssl command.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "asnrecords.h"
#include "soft_fixture.h"
#include "txvasnoid.h"
#include "txvasnutility.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvkrysoftwarefactory.h"
#include "txvstore.h"

namespace {

using softtest::buffer;
using softtest::generateKey;
using softtest::KeyFiles;
using softtest::KeyKind;

// Name: CN=Request Test, O=TXV
const unsigned char kSubject[] = {0x30, 0x26, 0x31, 0x15, 0x30, 0x13, 0x06, 0x03, 0x55, 0x04,
                                  0x03, 0x0c, 0x0c, 'R',  'e',  'q',  'u',  'e',  's',  't',
                                  ' ',  'T',  'e',  's',  't',  0x31, 0x0d, 0x30, 0x0b, 0x06,
                                  0x03, 0x55, 0x04, 0x0a, 0x0c, 0x04, 'T',  'X',  'V',  '!'};

// The size is that of the array, which has no terminating zero, so the buffer holds exactly the
// encoded name.
TXVBuffer subject() {
    TXVBuffer der(kSubject, sizeof kSubject);
    return der;
}

// The item starts out unsigned. The public key comes first and the private key second; the request
// carries the former and is signed with the latter.
TXVKeyCertReqItem requestFor(const KeyFiles& keys) {
    return TXVKeyCertReqItem(keys.publicKey(), keys.privateKey(), subject(), buffer("request"));
}

// What openssl makes of the request: it must verify the self-signature, and its text is returned.
std::string verifiedByOpenssl(const txvtest::TempDir& dir, const TXVKeyCertReqItem& item) {
    // The file name is fixed, so a second call with the same directory overwrites the first
    // request.
    const std::string file = (dir.path() / "request.der").string();
    softtest::writeFile(file, softtest::bytes(item.getCertificationRequestDER()));
    const txvtest::ToolResult verify =
        txvtest::runTool({"openssl", "req", "-inform", "DER", "-in", file, "-verify", "-noout"});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    // The message is searched for in both streams, as openssl does not have to print it to
    // standard output.
    EXPECT_NE((verify.out + verify.err).find("verify OK"), std::string::npos) << verify.out << verify.err;
    return softtest::openssl(
        {"req", "-inform", "DER", "-in", file, "-noout", "-text", "-nameopt", "RFC2253"});
}

// Succeeds only if the action throws TXVKRYException with this code. An exception of another type
// is not caught here and fails the whole test, while a missing one is recorded and the test goes
// on.
void expectKryError(const std::function<void()>& action, int code) {
    try {
        action();
        ADD_FAILURE() << "no exception";
    } catch (const TXVKRYException& e) {
        EXPECT_EQ(e.getError(), code) << e.what();
    }
}

// Overrides nothing but duplicate, so every request for an algorithm gets the base class's answer,
// which is that nothing is served.
class BareFactory : public TXVKRYAlgorithmFactory {
public:
    TXVKRYAlgorithmFactory* duplicate() const override { return new BareFactory; }
};

}  // namespace

// A new request is signed with SHA-256 and its key's algorithm.
TEST(CertificationRequest, SignedWithSha256AndTheKeysAlgorithm) {
    struct Case {
        const char* name;
        KeyKind kind;
        const char* signatureName;
    };
    const Case cases[] = {
        {"RSA", KeyKind::Rsa2048, "sha256WithRSAEncryption"},
        {"DSA", KeyKind::Dsa1024, "dsa_with_SHA256"},
        {"EC", KeyKind::EcP256, "ecdsa-with-SHA256"},
    };
    const TXVKRYSoftwareAlgorithmFactory software;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case lets every key use the same file name.
        txvtest::TempDir dir;
        // The generated KeyFiles is a temporary that is gone after this statement, so the item
        // must hold its own key data for the signing below.
        TXVKeyCertReqItem item = requestFor(generateKey(dir.path(), c.kind, "key"));
        EXPECT_FALSE(item.isSigned());
        // The factory is passed by address and stays with the caller; it sits on the stack here,
        // so the item must not delete it.
        item.signCertificationRequest(&software);
        ASSERT_TRUE(item.isSigned());

        const std::string text = verifiedByOpenssl(dir, item);
        EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.signatureName), std::string::npos)
            << text;
        // RFC 2253 prints a name starting from its last part, so O stands before CN although the
        // subject holds them the other way round.
        EXPECT_NE(text.find("Subject: O=TXV!,CN=Request Test"), std::string::npos) << text;
        // PKCS #10 encodes its first version as 0, and openssl shows both forms.
        EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
    }
}

TEST(CertificationRequest, ChosenAlgorithmIsUsed) {
    txvtest::TempDir dir;
    TXVKeyCertReqItem item = requestFor(generateKey(dir.path(), KeyKind::Rsa2048, "key"));
    // Must come before signing, since it replaces the SHA-256 choice made by default. The second
    // argument counts arcs, not bytes, which is why std::size is used and not sizeof.
    item.setAlgorithmIdentifier(
        TXVASNOID::VALUE_SHA384WithRSASignature,
        static_cast<unsigned int>(std::size(TXVASNOID::VALUE_SHA384WithRSASignature)));
    const TXVKRYSoftwareAlgorithmFactory software;
    item.signCertificationRequest(&software);
    EXPECT_NE(verifiedByOpenssl(dir, item).find("Signature Algorithm: sha384WithRSAEncryption"),
              std::string::npos);
}

// Signing goes through the factory's providers, in order: the composite asks the first (which
// serves nothing here), then the software provider.
TEST(CertificationRequest, SignedThroughACompositeFactory) {
    txvtest::TempDir dir;
    TXVKeyCertReqItem item = requestFor(generateKey(dir.path(), KeyKind::EcP384, "key"));
    TXVKRYCompositeAlgorithmFactory composite;
    composite.attachImpl(new BareFactory);
    composite.attachImpl(TXVKRYAttachInfo::SOFTWARE());
    item.signCertificationRequest(&composite);
    // The digest does not follow the curve: even a P-384 key is signed for with SHA-256 unless
    // another algorithm is set.
    EXPECT_NE(verifiedByOpenssl(dir, item).find("ecdsa-with-SHA256"), std::string::npos);
}

TEST(CertificationRequest, RefusesWhatCannotBeSigned) {
    txvtest::TempDir dir;
    TXVKeyCertReqItem item = requestFor(generateKey(dir.path(), KeyKind::Rsa2048, "key"));
    const BareFactory nobody;
    // A factory that serves nothing gives NotSupported, whereas having no factory at all is the
    // caller's mistake and gives BadArgument.
    expectKryError([&] { item.signCertificationRequest(&nobody); }, TXVError::NotSupported);
    expectKryError([&] { item.signCertificationRequest(nullptr); }, TXVError::BadArgument);
    // Failed attempts must leave the item unsigned, and asking an unsigned item for its request is
    // an error, not an empty result.
    EXPECT_FALSE(item.isSigned());
    TXVASNCertificationRequest out;
    expectKryError([&] { item.getCertificationRequest(out); }, TXVError::BadArgument);

    // An ECDSA signature does not fit an RSA key.
    item.setAlgorithmIdentifier(TXVASNOID::VALUE_EC_ecdsa_with_SHA256,
                                static_cast<unsigned int>(std::size(TXVASNOID::VALUE_EC_ecdsa_with_SHA256)));
    const TXVKRYSoftwareAlgorithmFactory software;
    // The provider answers an ECDSA request for an RSA key with null, and the item turns that into
    // the same error as for a factory that serves nothing.
    expectKryError([&] { item.signCertificationRequest(&software); }, TXVError::NotSupported);

    // An object identifier needs at least two arcs. The refusal comes from the ASN.1 layer, so the
    // exception type differs from the ones above.
    const unsigned int notAnOid[] = {7};
    EXPECT_THROW(item.setAlgorithmIdentifier(notAnOid, 1), TXVASNException);
}

// A request item rebuilt from a signed request holds its subject, public key and bytes.
TEST(CertificationRequest, ItemFromASignedRequest) {
    txvtest::TempDir dir;
    const KeyFiles keys = generateKey(dir.path(), KeyKind::EcP256, "key");
    TXVKeyCertReqItem item = requestFor(keys);
    const TXVKRYSoftwareAlgorithmFactory software;
    item.signCertificationRequest(&software);

    TXVASNCertificationRequest request;
    item.getCertificationRequest(request);
    // The new label shows where each part of the rebuilt item comes from: the label from the
    // private key item, subject and public key from the request.
    const TXVKeyItem privateItem(item.getPrivateKeyItem().getKey(), buffer("again"));
    const TXVKeyCertReqItem again(privateItem, request);
    EXPECT_EQ(again.getSubjectName(), subject());
    EXPECT_EQ(again.getPublicKeyItem().getKey().getKeyBlob(), buffer(keys.publicKeyInfo));
    EXPECT_EQ(again.getPublicKeyItem().getKey().getAlgorithm(), TXVKRYKeyAlgorithm::EC);
    EXPECT_EQ(again.getLabel(), buffer("again"));
    // The bytes can match only if the signed request is kept as it was. Signing again would
    // normally give a different ECDSA signature, because each one uses a fresh random number.
    EXPECT_EQ(again.getCertificationRequestDER(), item.getCertificationRequestDER());

    // The password-encrypted form keeps the request beside the encrypted key.
    const TXVBuffer encrypted =
        buffer(softtest::openssl({"pkcs8", "-topk8", "-in", keys.privatePem.string(), "-outform", "DER",
                                  "-v2", "aes-128-cbc", "-passout", "pass:pw"}));
    TXVASNEncryptedPrivateKeyInfo epki;
    TXVASNUtility::setDEREncoding(epki, encrypted);
    // The key item passed in is a temporary, so the new item has to keep its own copy of the
    // encrypted key and label.
    const TXVEncKeyCertReqItem encItem(TXVEncKeyItem(epki, buffer("enc")), request);
    EXPECT_TRUE(encItem.isKindOf("TXVEncKeyCertReqItem"));
    EXPECT_EQ(encItem.getLabel(), buffer("enc"));
    EXPECT_EQ(TXVASNUtility::getDEREncoding(encItem.getPrivateEncKeyItem().getEncKeyInfo()), encrypted);
    TXVASNCertificationRequest back;
    encItem.getCertificationRequest(back);
    // The request has now been decoded, stored and encoded again, and must still equal the first
    // item's bytes, or its signature would break.
    EXPECT_EQ(TXVASNUtility::getDEREncoding(back), item.getCertificationRequestDER());
}
