#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "asnrecords.h"
#include "support/toolkit.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvkrysoftwarefactory.h"

namespace {

template <class... Arguments>
void unused(const Arguments&...) {}

// Calls every maker of the list on factory, with an argument of the right type under each name
// that the list gives, and returns the names of the makers that answered (deleting the answers).
std::vector<std::string> callEveryMaker(const TXVKRYAlgorithmFactory& factory,
                                        std::size_t* makerCount = nullptr) {
    const TXVASNCBuffer* seed = nullptr;
    const TXVKRYKey key(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw,
                        TXVBuffer("0123456789abcdef", 16));
    const unsigned long keySizeInBits = 2048, primeBits = 256, securityLevel = 3, iterations = 1000,
                        tagLength = 16;
    const int compressionLevel = 6;
    const bool pad = true;
    const TXVASNCBuffer* keyRecoveryBlock = nullptr;
    const TXVASNDssParms dssParameters;
    const TXVASNECParameters ecParameters;
    const TXVASNDHParms dhParameters;
    const TXVASNNull pssParams;
    const TXVASNCBuffer hmacKey("k", 1), password("pw", 2), salt("salt", 4), iv("01234567", 8),
        nonce("012345678901", 12), aad("aad", 3);

    std::vector<std::string> answered;
    std::size_t count = 0;
#define TXV_TEST_CALL(family, name, params, args)                              \
    if (std::unique_ptr<family>(factory.name args)) answered.push_back(#name); \
    ++count;
    TXV_KRY_MAKERS(TXV_TEST_CALL)
#undef TXV_TEST_CALL
    if (makerCount != nullptr) *makerCount = count;
    return answered;
}

class BareFactory : public TXVKRYAlgorithmFactory {
public:
    TXVKRYAlgorithmFactory* duplicate() const override { return new BareFactory; }
};

// Stand-in algorithms that say which provider made them.
class FakeDigest : public TXVKRYDigestAlgorithm {
public:
    explicit FakeDigest(std::string madeBy) : provider(std::move(madeBy)) {}
    void digestDataInit() override {}
    void digestDataUpdate(const TXVASNCBuffer&) override {}
    TXVBuffer digestDataFinal() override { return TXVBuffer(provider); }
    std::string provider;
};

class FakeSigner : public TXVKRYSignatureAlgorithm {
public:
    explicit FakeSigner(std::string madeBy) : provider(std::move(madeBy)) {}
    void signDataInit() override {}
    void signDataUpdate(const TXVASNCBuffer&) override {}
    TXVBuffer signDataFinal() override { return TXVBuffer(provider); }
    std::string provider;
};

// A provider that writes "id:maker" to a shared log for every call and answers the makers named
// in `answers` (digest and signature makers only) with an object that carries its id.
class RecordingProvider : public TXVKRYAlgorithmFactory {
public:
    RecordingProvider(std::string id, std::vector<std::string>& log, std::set<std::string> answers = {})
        : id_(std::move(id)), log_(log), answers_(std::move(answers)) {}

    TXVKRYAlgorithmFactory* duplicate() const override {
        return new RecordingProvider(id_ + "'", log_, answers_);
    }

#define TXV_TEST_RECORD(family, name, params, args)                     \
    family* name params const override {                                \
        unused args;                                                    \
        log_.push_back(id_ + ":" #name);                                \
        return answers_.count(#name) != 0 ? answer<family>() : nullptr; \
    }
    TXV_KRY_MAKERS(TXV_TEST_RECORD)
#undef TXV_TEST_RECORD

private:
    template <class Family>
    Family* answer() const {
        if constexpr (std::is_same_v<Family, TXVKRYDigestAlgorithm>) {
            return new FakeDigest(id_);
        } else if constexpr (std::is_same_v<Family, TXVKRYSignatureAlgorithm>) {
            return new FakeSigner(id_);
        } else {
            return nullptr;
        }
    }

    std::string id_;
    std::vector<std::string>& log_;
    std::set<std::string> answers_;
};

std::string madeBy(TXVKRYDigestAlgorithm* digest) {
    std::unique_ptr<TXVKRYDigestAlgorithm> owned(digest);
    if (!owned) return "nobody";
    return txvtest::textOf(owned->digestData(TXVASNCBuffer()));
}

}  // namespace

TEST(AlgorithmFactory, BaseInterfaceAnswersNullToEveryMaker) {
    BareFactory factory;
    std::size_t makers = 0;
    EXPECT_EQ(callEveryMaker(factory, &makers), std::vector<std::string>{});
    EXPECT_EQ(makers, 148u);
}

TEST(AlgorithmFactory, IdentityNamesTheInterface) {
    BareFactory factory;
    EXPECT_EQ(factory.getName(), TXVString("TXVKRYAlgorithmFactory"));
    EXPECT_TRUE(factory.isKindOf("TXVKRYAlgorithmFactory"));
    EXPECT_FALSE(factory.isKindOf("TXVKRYCompositeAlgorithmFactory"));

    TXVKRYCompositeAlgorithmFactory composite;
    EXPECT_EQ(composite.getName(), TXVString("TXVKRYCompositeAlgorithmFactory"));
    EXPECT_TRUE(composite.isKindOf("TXVKRYCompositeAlgorithmFactory"));
    EXPECT_TRUE(composite.isKindOf("TXVKRYAlgorithmFactory"));
    EXPECT_FALSE(composite.isKindOf("TXVKRYSoftwareAlgorithmFactory"));
}

// Every maker of the composite reaches the same maker of each provider, in attach order.
TEST(CompositeFactory, EveryMakerAsksEachProviderInOrder) {
    std::vector<std::string> log;
    TXVKRYCompositeAlgorithmFactory composite;
    composite.attachImpl(new RecordingProvider("a", log));
    composite.attachImpl(new RecordingProvider("b", log));

    EXPECT_EQ(callEveryMaker(composite), std::vector<std::string>{});

    std::vector<std::string> expected;
#define TXV_TEST_EXPECT(family, name, params, args) \
    expected.push_back("a:" #name);                 \
    expected.push_back("b:" #name);
    TXV_KRY_MAKERS(TXV_TEST_EXPECT)
#undef TXV_TEST_EXPECT
    EXPECT_EQ(log, expected);
}

TEST(CompositeFactory, FirstNonNullAnswerWinsAndLaterProvidersAreNotAsked) {
    std::vector<std::string> log;
    TXVKRYCompositeAlgorithmFactory composite;
    composite.attachImpl(new RecordingProvider("token", log, {"make_SHA256WithRSA_SignatureAlgorithm"}));
    composite.attachImpl(new RecordingProvider(
        "soft", log, {"make_SHA256_DigestAlgorithm", "make_SHA256WithRSA_SignatureAlgorithm"}));
    composite.attachImpl(new RecordingProvider("last", log, {"make_SHA256_DigestAlgorithm"}));

    EXPECT_EQ(madeBy(composite.make_SHA256_DigestAlgorithm()), "soft");
    EXPECT_EQ(log, (std::vector<std::string>{"token:make_SHA256_DigestAlgorithm",
                                             "soft:make_SHA256_DigestAlgorithm"}));

    log.clear();
    const TXVKRYKey key(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
                        TXVBuffer());
    std::unique_ptr<TXVKRYSignatureAlgorithm> signer(composite.make_SHA256WithRSA_SignatureAlgorithm(key));
    ASSERT_NE(signer, nullptr);
    EXPECT_EQ(signer->signData(TXVASNCBuffer()), TXVBuffer(TXVString("token")));
    EXPECT_EQ(log, std::vector<std::string>{"token:make_SHA256WithRSA_SignatureAlgorithm"});

    EXPECT_EQ(madeBy(composite.make_SHA1_DigestAlgorithm()), "nobody");
    EXPECT_EQ(madeBy(TXVKRYCompositeAlgorithmFactory().make_SHA256_DigestAlgorithm()), "nobody");
}

TEST(CompositeFactory, DuplicateHoldsCopiesOfTheProvidersInOrder) {
    std::vector<std::string> log;
    auto composite = std::make_unique<TXVKRYCompositeAlgorithmFactory>();
    composite->attachImpl(new RecordingProvider("a", log));
    composite->attachImpl(new RecordingProvider("b", log, {"make_MD5_DigestAlgorithm"}));

    std::unique_ptr<TXVKRYAlgorithmFactory> copy(composite->duplicate());
    composite.reset();  // the copy owns providers of its own
    ASSERT_TRUE(copy->isKindOf("TXVKRYCompositeAlgorithmFactory"));

    EXPECT_EQ(madeBy(copy->make_MD5_DigestAlgorithm()), "b'");
    EXPECT_EQ(log, (std::vector<std::string>{"a':make_MD5_DigestAlgorithm", "b':make_MD5_DigestAlgorithm"}));
}

TEST(CompositeFactory, RefusesANullProvider) {
    TXVKRYCompositeAlgorithmFactory composite;
    try {
        composite.attachImpl(static_cast<TXVKRYAlgorithmFactory*>(nullptr));
        FAIL() << "a null provider was accepted";
    } catch (const TXVKRYException& e) {
        EXPECT_EQ(e.getError(), TXVError::BadArgument);
    }
    EXPECT_EQ(composite.getProviderCount(), 0u);
}

// attachImpl with software settings appends the software provider, which then serves what the
// earlier providers do not.
TEST(CompositeFactory, SoftwareSettingsAttachTheSoftwareProvider) {
    std::vector<std::string> log;
    TXVKRYCompositeAlgorithmFactory composite;
    composite.attachImpl(new RecordingProvider("token", log));
    composite.attachImpl(TXVKRYAttachInfo::SOFTWARE(false, 0, 0, 0, false, false, false));
    ASSERT_EQ(composite.getProviderCount(), 2u);

    std::unique_ptr<TXVKRYDigestAlgorithm> digest(composite.make_SHA256_DigestAlgorithm());
    ASSERT_NE(digest, nullptr);
    EXPECT_TRUE(digest->isKindOf("TXVKRYDigestAlgorithm"));
    const TXVBuffer value = digest->digestData(TXVASNCBuffer("abc", 3));
    const unsigned char sha256abc[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                                       0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                                       0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
    EXPECT_EQ(value, TXVBuffer(sha256abc, sizeof sha256abc));
    EXPECT_EQ(log, std::vector<std::string>{"token:make_SHA256_DigestAlgorithm"});
}
