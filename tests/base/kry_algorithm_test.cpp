// The operations that the algorithm interfaces implement themselves on top of a provider's parts.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "support/toolkit.h"
#include "txvexception.h"
#include "txvkryalgorithm.h"
#include "txvkryutility.h"

namespace {

using txvtest::bufferOf;
using txvtest::fromHex;

// A SHA-256 digest fed in parts, with a log of the calls made to it.
class PartsDigest : public TXVKRYDigestAlgorithm {
public:
    void digestDataInit() override {
        calls.push_back("init");
        pending.clear();
    }
    void digestDataUpdate(const TXVASNCBuffer& data) override {
        calls.push_back("update");
        pending.append(data.getData(), data.getLength());
    }
    TXVBuffer digestDataFinal() override {
        calls.push_back("final");
        return TXVKRYUtility::digestData_SHA256(pending.get());
    }
    std::vector<std::string> calls;
    TXVBuffer pending;
};

// A cipher that upper-cases what it is fed, releasing it in Update, and ends with a marker.
class ShoutingCipher : public TXVKRYEncryptionAlgorithm {
public:
    void encryptDataInit() override { calls.push_back("init"); }
    TXVBuffer encryptDataUpdate(const TXVASNCBuffer& data) override {
        calls.push_back("update");
        std::string text(reinterpret_cast<const char*>(data.getData()), data.getLength());
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return bufferOf(text);
    }
    TXVBuffer encryptDataFinal() override {
        calls.push_back("final");
        return bufferOf("!");
    }
    std::vector<std::string> calls;
};

class EchoDecipher : public TXVKRYDecryptionAlgorithm {
public:
    void decryptDataInit() override {}
    TXVBuffer decryptDataUpdate(const TXVASNCBuffer& data) override {
        return TXVBuffer(data.getData(), data.getLength());
    }
    TXVBuffer decryptDataFinal() override { return bufferOf("."); }
};

class NoGenerator : public TXVKRYPublicKeyGenAlgorithm {
public:
    TXVKRYKeyPair generateKeyPair() override { return {}; }
};

}  // namespace

TEST(DigestAlgorithm, OneShotRunsInitUpdateFinal) {
    PartsDigest digest;
    const TXVBuffer value = digest.digestData(TXVASNCBuffer("abc", 3));
    EXPECT_EQ(digest.calls, (std::vector<std::string>{"init", "update", "final"}));
    EXPECT_EQ(value, fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// The iterated digest is SHA-256 applied again to each result; the expected values come from an
// independent SHA-256 implementation.
TEST(DigestAlgorithm, IteratedDigestHashesTheResultAgain) {
    struct Case {
        unsigned long iterations;
        const char* expected;
    };
    const Case cases[] = {
        {1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {2, "4f8b42c22dd3729b519ba6f68d2da7cc5b2d606d05daed5ad5128cc03e6c6358"},
        {3, "f2a778f1a6ed3d5bc59a5d79104c598f3f07093f240ca4e91333fb09ed4f36da"},
    };
    for (const Case& c : cases) {
        PartsDigest digest;
        const TXVBuffer value = digest.digestDataIterated(TXVASNCBuffer("abc", 3), c.iterations);
        EXPECT_EQ(value, fromHex(c.expected)) << c.iterations << " iterations";
        EXPECT_TRUE(value.isSensitive());
        EXPECT_EQ(digest.calls.size(), 3 * c.iterations);
    }
}

TEST(DigestAlgorithm, IteratedDigestRefusesZeroIterations) {
    PartsDigest digest;
    try {
        digest.digestDataIterated(TXVASNCBuffer("abc", 3), 0);
        FAIL() << "no exception";
    } catch (const TXVKRYException& e) {
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
    }
    EXPECT_TRUE(digest.calls.empty());
}

TEST(CipherAlgorithm, OneShotJoinsUpdateAndFinal) {
    ShoutingCipher cipher;
    EXPECT_EQ(cipher.encryptData(TXVASNCBuffer("abc", 3)), bufferOf("ABC!"));
    EXPECT_EQ(cipher.calls, (std::vector<std::string>{"init", "update", "final"}));
    EXPECT_EQ(cipher.getKeyRecoveryBlock(), nullptr);

    EchoDecipher decipher;
    const TXVBuffer plain = decipher.decryptData(TXVASNCBuffer("xyz", 3));
    EXPECT_EQ(plain, bufferOf("xyz."));
    EXPECT_TRUE(plain.isSensitive());
}

TEST(PublicKeyGenAlgorithm, BaseCannotImport) {
    NoGenerator generator;
    const TXVASNSubjectPublicKeyInfo publicKey;
    const TXVASNPrivateKeyInfo privateKey;
    try {
        generator.loadKeyPair(publicKey, privateKey);
        FAIL() << "no exception";
    } catch (const TXVKRYException& e) {
        EXPECT_EQ(e.getError(), TXVError::NotSupported);
    }
}

TEST(AlgorithmIdentity, FamiliesAnswerToTheirNameAndTheirBase) {
    PartsDigest digest;
    EXPECT_EQ(digest.getName(), TXVString("TXVKRYDigestAlgorithm"));
    EXPECT_TRUE(digest.isKindOf("TXVKRYDigestAlgorithm"));
    EXPECT_TRUE(digest.isKindOf("TXVKRYAlgorithm"));
    EXPECT_FALSE(digest.isKindOf("TXVKRYSignatureAlgorithm"));
    ShoutingCipher cipher;
    EXPECT_TRUE(cipher.isKindOf("TXVKRYEncryptionAlgorithm"));
    EXPECT_FALSE(cipher.isKindOf("TXVKRYDecryptionAlgorithm"));
}
