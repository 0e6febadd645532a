// A host that prepared operations (their Init) and then forks: SoftHSM starts afresh in the child,
// where nothing of the parent's sessions exists, so the child's objects prepare again on sessions
// of their own; the parent's operations stay prepared on the parent's sessions.
#include <filesystem>
#include <memory>

#include "ciphertest.h"
#include "support/forktest.h"

using namespace cryptotest;
using namespace ciphertest;
using txvtest::readFile;

namespace {

// What the child reports through its exit status.
enum ChildResult : int {
    Worked = 0,
    DecryptionFailed = 10,
    DigestFailed = 11,
};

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
