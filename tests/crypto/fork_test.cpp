// A host that forks after it has logged in and prepared operations (their Init): SoftHSM starts
// afresh in the child, where nothing of the parent's sessions exists, so the child's objects
// prepare again on sessions of their own, without a new login, and the parent's operations stay
// prepared on the parent's sessions.
#include <filesystem>
#include <memory>
#include <string>

#include "ciphertest.h"
#include "cryptotest.h"
#include "support/forktest.h"

using namespace cryptotest;
using namespace ciphertest;
using txvtest::readFile;

namespace {

// What the child reports through its exit status.
enum ChildResult : int {
    Worked = 0,
    PreparedObjectFailed = 10,
    NoNewObject = 11,
    NewObjectFailed = 12,
    DecryptionFailed = 13,
    DigestFailed = 14,
};

TEST(ForkedChild, SignsWithoutANewLoginAndTheParentSignsAfterwards) {
    CryptoToken token({kRsaKey, kEcKey});
    const TokenKey& rsa = token.key("rsa");
    const TokenKey& ec = token.key("ec");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    // Made in the parent, so their constructors prepared the operation on the parent's sessions.
    const std::unique_ptr<TXVKRYSignatureAlgorithm> rsaSigner(
        factory->make_SHA256WithRSA_SignatureAlgorithm(rsa.privateKey));
    const std::unique_ptr<TXVKRYSignatureAlgorithm> ecSigner(
        factory->make_ECDSAWithSHA384_SignatureAlgorithm(ec.privateKey));
    ASSERT_NE(rsaSigner, nullptr);
    ASSERT_NE(ecSigner, nullptr);
    const TXVBuffer data = bufferOf("signed on both sides of a fork");
    const std::filesystem::path preparedSig = token.dir() / "child-prepared.sig";
    const std::filesystem::path newSig = token.dir() / "child-new.sig";

    const int child = txvtest::inForkedChild([&]() -> int {
        try {
            writeFile(preparedSig, rsaSigner->signData(data.get()));
        } catch (const TXVException&) {
            return PreparedObjectFailed;
        }
        const std::unique_ptr<TXVKRYSignatureAlgorithm> made(
            factory->make_ECDSAWithSHA256_SignatureAlgorithm(ec.privateKey));
        if (made == nullptr) return NoNewObject;
        try {
            writeFile(newSig, made->signData(data.get()));
        } catch (const TXVException&) {
            return NewObjectFailed;
        }
        return Worked;
    });
    ASSERT_EQ(child, Worked);
    EXPECT_TRUE(opensslVerifies(token.dir(), rsa, "sha256", data, readFile(preparedSig)));
    EXPECT_TRUE(opensslVerifies(token.dir(), ec, "sha256", data, readFile(newSig)));

    // The parent's sessions, logins and prepared operations are its own still.
    EXPECT_FALSE(token.slotManager().isLoginRequired());
    EXPECT_TRUE(opensslVerifies(token.dir(), ec, "sha384", data, ecSigner->signData(data.get())));
    EXPECT_TRUE(opensslVerifies(token.dir(), rsa, "sha256", data, rsaSigner->signData(data.get())));
}

TEST(ForkedChild, RunsWhatTheParentPreparedAndTheParentRunsItAfterwards) {
    CryptoToken token({});
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory({true, false, false, false});
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(
        factory->make_RSAPKCS_DecryptionAlgorithm(key.privateKey));
    const std::unique_ptr<TXVKRYDigestAlgorithm> digest(factory->make_SHA256_DigestAlgorithm());
    ASSERT_NE(decryptor, nullptr);
    ASSERT_NE(digest, nullptr);
    const TXVBuffer plain = patternBytes(48, 7);
    const TXVBuffer ciphertext =
        opensslPkeyutl(token.dir(), {"-encrypt", "-pubin", "-inkey", key.publicPem.string()}, plain);
    const std::filesystem::path decrypted = token.dir() / "child.plain";
    const std::filesystem::path digested = token.dir() / "child.sha256";

    decryptor->decryptDataInit();
    digest->digestDataInit();
    const int child = txvtest::inForkedChild([&]() -> int {
        try {
            writeFile(decrypted, decryptor->decryptData(ciphertext.get()));
        } catch (const TXVException&) {
            return DecryptionFailed;
        }
        try {
            writeFile(digested, digest->digestData(plain.get()));
        } catch (const TXVException&) {
            return DigestFailed;
        }
        return Worked;
    });
    ASSERT_EQ(child, Worked);
    const TXVBuffer expectedDigest = opensslDigest(token.dir(), "sha256", plain);
    EXPECT_EQ(hexOf(readFile(decrypted)), hexOf(plain));
    EXPECT_EQ(hexOf(readFile(digested)), hexOf(expectedDigest));

    // The parent's operations were prepared on its own sessions, which the child left alone.
    EXPECT_EQ(hexOf(decryptor->decryptData(ciphertext.get())), hexOf(plain));
    EXPECT_EQ(hexOf(digest->digestData(plain.get())), hexOf(expectedDigest));
}

}  // namespace
