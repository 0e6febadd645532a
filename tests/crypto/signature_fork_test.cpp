// A host that forks after it has logged in and made its signature objects: the child signs with
// them, and with new ones, without logging in again, and the parent signs on afterwards. SoftHSM
// starts afresh in the child, so nothing that the parent prepared on its sessions exists there.
#include <filesystem>
#include <memory>
#include <string>

#include "cryptotest.h"
#include "support/forktest.h"

using namespace cryptotest;
using txvtest::readFile;

namespace {

// What the child reports through its exit status.
enum ChildResult : int {
    Signed = 0,
    PreparedObjectFailed = 10,
    NoNewObject = 11,
    NewObjectFailed = 12,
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
        return Signed;
    });
    ASSERT_EQ(child, Signed);
    EXPECT_TRUE(opensslVerifies(token.dir(), rsa, "sha256", data, readFile(preparedSig)));
    EXPECT_TRUE(opensslVerifies(token.dir(), ec, "sha256", data, readFile(newSig)));

    // The parent's sessions, logins and prepared operations are its own still.
    EXPECT_FALSE(token.slotManager().isLoginRequired());
    EXPECT_TRUE(opensslVerifies(token.dir(), ec, "sha384", data, ecSigner->signData(data.get())));
    EXPECT_TRUE(opensslVerifies(token.dir(), rsa, "sha256", data, rsaSigner->signData(data.get())));
}

}  // namespace
