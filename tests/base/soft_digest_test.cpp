// Digests and keyed digests of the software cryptography, judged by `openssl dgst`.
#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "soft_fixture.h"
#include "txvkrysoftwarefactory.h"
#include "txvkryutility.h"

namespace {

using namespace softtest;
using Digest = TXVKRYUtility::Digest;
using F = TXVKRYAlgorithmFactory;

// A row ties together the ways of reaching one digest: the TXVKRYUtility function, the enum value
// and the two provider makers. The name doubles as the `openssl dgst` option once "-" is put in
// front, so it has to be spelled as openssl spells it.
struct DigestCase {
    const char* name;
    TXVBuffer (*named)(const TXVASNCBuffer&, const TXVKRYAlgorithmFactory*);
    Digest digest;
    // Makers are pointers to const members of the factory base class, called as
    // `(provider.*c.maker)()`; a virtual maker still dispatches on the actual provider. They
    // return a raw pointer that the tests take into a unique_ptr, and null means the provider
    // declines.
    TXVKRYDigestAlgorithm* (F::*maker)() const;
    TXVKRYDigestAlgorithm* (F::*keyedMaker)(const TXVASNCBuffer&) const;
};

// All entries of a row must belong to the same digest, because the tests compare every one of them
// with the single value that openssl gives for the row's name.
const DigestCase kCases[] = {
    {"md5", &TXVKRYUtility::digestData_MD5, Digest::MD5, &F::make_MD5_DigestAlgorithm,
     &F::make_MD5_KeyedDigestAlgorithm},
    {"sha1", &TXVKRYUtility::digestData_SHA1, Digest::SHA1, &F::make_SHA1_DigestAlgorithm,
     &F::make_SHA1_KeyedDigestAlgorithm},
    {"sha224", &TXVKRYUtility::digestData_SHA224, Digest::SHA224, &F::make_SHA224_DigestAlgorithm,
     &F::make_SHA224_KeyedDigestAlgorithm},
    {"sha256", &TXVKRYUtility::digestData_SHA256, Digest::SHA256, &F::make_SHA256_DigestAlgorithm,
     &F::make_SHA256_KeyedDigestAlgorithm},
    {"sha384", &TXVKRYUtility::digestData_SHA384, Digest::SHA384, &F::make_SHA384_DigestAlgorithm,
     &F::make_SHA384_KeyedDigestAlgorithm},
    {"sha512", &TXVKRYUtility::digestData_SHA512, Digest::SHA512, &F::make_SHA512_DigestAlgorithm,
     &F::make_SHA512_KeyedDigestAlgorithm},
    {"sha3-224", &TXVKRYUtility::digestData_SHA3_224, Digest::SHA3_224, &F::make_SHA3_224_DigestAlgorithm,
     &F::make_SHA3_224_KeyedDigestAlgorithm},
    {"sha3-256", &TXVKRYUtility::digestData_SHA3_256, Digest::SHA3_256, &F::make_SHA3_256_DigestAlgorithm,
     &F::make_SHA3_256_KeyedDigestAlgorithm},
    {"sha3-384", &TXVKRYUtility::digestData_SHA3_384, Digest::SHA3_384, &F::make_SHA3_384_DigestAlgorithm,
     &F::make_SHA3_384_KeyedDigestAlgorithm},
    {"sha3-512", &TXVKRYUtility::digestData_SHA3_512, Digest::SHA3_512, &F::make_SHA3_512_DigestAlgorithm,
     &F::make_SHA3_512_KeyedDigestAlgorithm},
};

class SoftDigest : public ::testing::Test {
protected:
    // openssl reads its input from disk while the library digests data_ from memory, so both files
    // must hold their bytes before a test body runs. The body of the constructor may use dir_
    // although it is declared last, since all members are built by then.
    SoftDigest() {
        txvtest::requireTool("openssl");
        writeFile(dataFile(), data_);
        writeFile(emptyFile(), "");
    }
    fs::path dataFile() const { return dir_.path() / "data"; }
    fs::path emptyFile() const { return dir_.path() / "empty"; }

    // Crosses several block boundaries of every digest.
    const std::string data_ = sampleData(1000);
    txvtest::TempDir dir_;
};

TEST_F(SoftDigest, EveryDigestMatchesOpenSsl) {
    for (const DigestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // With -binary openssl prints the raw digest instead of hex text, so expected.size() is
        // the digest length in bytes, 32 for sha256, and can be compared with getDigestLength
        // below.
        const std::string expected =
            openssl({"dgst", std::string("-") + c.name, "-binary", dataFile().string()});
        const TXVBuffer named = c.named(view(data_), nullptr);
        EXPECT_EQ(hex(bytes(named)), hex(expected));
        EXPECT_TRUE(named.isSensitive());
        EXPECT_EQ(TXVKRYUtility::getDigestLength(c.digest), expected.size());

        // An empty message still has a full-length digest. The library gets it as a
        // default-constructed buffer, openssl as a file of zero bytes.
        const std::string empty =
            openssl({"dgst", std::string("-") + c.name, "-binary", emptyFile().string()});
        EXPECT_EQ(hex(bytes(TXVKRYUtility::digestData(c.digest, TXVASNCBuffer()))), hex(empty));
    }
}

TEST_F(SoftDigest, ProviderObjectsDigestInPartsAndStartAfreshAfterFinal) {
    const TXVKRYSoftwareAlgorithmFactory provider;
    for (const DigestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string expected =
            openssl({"dgst", std::string("-") + c.name, "-binary", dataFile().string()});
        std::unique_ptr<TXVKRYDigestAlgorithm> algorithm((provider.*c.maker)());
        ASSERT_NE(algorithm, nullptr);
        // The second round makes no digestDataInit call, so it matches only if digestDataFinal
        // left the object ready for a new message; anything kept from round 0 would change the
        // value.
        for (int round = 0; round < 2; ++round) {
            // The pieces are 1, 400 and 599 bytes and add up to the 1000 of data_. Starting with a
            // single byte leaves a block partly filled, so the later updates have to join onto it
            // correctly.
            algorithm->digestDataUpdate(view(data_.substr(0, 1)));
            algorithm->digestDataUpdate(view(data_.substr(1, 400)));
            algorithm->digestDataUpdate(view(data_.substr(401)));
            EXPECT_EQ(hex(bytes(algorithm->digestDataFinal())), hex(expected)) << "round " << round;
        }
        // The one-shot call comes after two finished messages on the same object and must not be
        // affected by them.
        EXPECT_EQ(hex(bytes(algorithm->digestData(view(data_)))), hex(expected));
    }
}

TEST_F(SoftDigest, KeyedDigestsMatchOpenSslHmac) {
    // HMAC blocks run from 64 bytes for MD5 to 144 for SHA3-224, so 13 bytes is a short key and
    // 200 bytes a long one for every row.
    const TXVKRYSoftwareAlgorithmFactory provider;
    // Short keys are padded and keys longer than the digest's block are hashed first; both roads.
    for (const std::string& key : {sampleData(13, 2), sampleData(200, 3)}) {
        for (const DigestCase& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + " key of " + std::to_string(key.size()));
            // The key is made of arbitrary bytes, which may not survive as plain command-line
            // text, so openssl receives it in hex.
            const std::string expected =
                openssl({"dgst", std::string("-") + c.name, "-mac", "HMAC", "-macopt", "hexkey:" + hex(key),
                         "-binary", dataFile().string()});
            std::unique_ptr<TXVKRYDigestAlgorithm> hmac((provider.*c.keyedMaker)(view(key)));
            ASSERT_NE(hmac, nullptr);
            hmac->digestDataInit();
            hmac->digestDataUpdate(view(data_.substr(0, 500)));
            hmac->digestDataUpdate(view(data_.substr(500)));
            const TXVBuffer value = hmac->digestDataFinal();
            EXPECT_EQ(hex(bytes(value)), hex(expected));
            EXPECT_TRUE(value.isSensitive());
            // The key stays with the object for the next message.
            EXPECT_EQ(hex(bytes(hmac->digestData(view(data_)))), hex(expected));
        }
    }
}

TEST_F(SoftDigest, SettingsRefuseMd5AndKeyedDigests) {
    // The two settings differ only in their first and last flags: the first is set for the
    // provider that refuses MD5, the last for the one that refuses keyed digests.
    const TXVKRYSoftwareAlgorithmFactory noMd5(
        TXVKRYAttachInfo::SOFTWARE(true, 0, 0, 0, false, false, false));
    const TXVKRYSoftwareAlgorithmFactory noHmac(
        TXVKRYAttachInfo::SOFTWARE(false, 0, 0, 0, false, false, true));
    const std::string key = "k";
    for (const DigestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const bool md5 = c.digest == Digest::MD5;
        // Comparing "is null" with md5 checks both directions at once: the MD5 row must get no
        // object, and the other nine rows must get one. The unique_ptr frees whatever was made.
        EXPECT_EQ(std::unique_ptr<TXVKRYDigestAlgorithm>((noMd5.*c.maker)()) == nullptr, md5);
        // Refusing MD5 covers its keyed form too, while the other keyed digests stay available.
        EXPECT_EQ(std::unique_ptr<TXVKRYDigestAlgorithm>((noMd5.*c.keyedMaker)(view(key))) == nullptr, md5);
        EXPECT_NE(std::unique_ptr<TXVKRYDigestAlgorithm>((noHmac.*c.maker)()), nullptr);
        EXPECT_EQ(std::unique_ptr<TXVKRYDigestAlgorithm>((noHmac.*c.keyedMaker)(view(key))), nullptr);
    }
}

// A provider that answers SHA-256 with a digest of its own, to show who is asked first.
class MarkedDigest : public TXVKind<MarkedDigest, TXVKRYDigestAlgorithm> {
public:
    static const TXVString& getClassName() {
        static const TXVString name("MarkedDigest");
        return name;
    }
    void digestDataInit() override {}
    void digestDataUpdate(const TXVASNCBuffer&) override {}
    // Six bytes of text cannot be confused with a real 32-byte SHA-256 value. The buffer is not
    // marked sensitive here, yet the test expects the utility's result to be.
    TXVBuffer digestDataFinal() override { return TXVBuffer("marked", 6); }
};

// Only SHA-256 is overridden; for other digests the answers of the base class stand, which is what
// sends SHA-384 on to software in the test below.
class MarkingFactory : public TXVKRYAlgorithmFactory {
public:
    TXVKRYAlgorithmFactory* duplicate() const override { return new MarkingFactory; }
    TXVKRYDigestAlgorithm* make_SHA256_DigestAlgorithm() const override { return new MarkedDigest; }
};

TEST_F(SoftDigest, AGivenFactoryIsAskedFirstAndSoftwareServesWhatItLeaves) {
    const MarkingFactory factory;
    const TXVBuffer marked = TXVKRYUtility::digestData_SHA256(view(data_), &factory);
    EXPECT_EQ(bytes(marked), "marked");
    EXPECT_TRUE(marked.isSensitive());
    const std::string expected = openssl({"dgst", "-sha384", "-binary", dataFile().string()});
    EXPECT_EQ(hex(bytes(TXVKRYUtility::digestData_SHA384(view(data_), &factory))), hex(expected));
}

TEST(SoftDesParity, EveryByteGetsOddParityByItsLowBitAlone) {
    // Each byte value sits at its own index, so the index printed on a failure is also the input
    // byte.
    std::string key(256, '\0');
    for (int i = 0; i < 256; ++i) key[static_cast<std::size_t>(i)] = static_cast<char>(i);
    // A separate copy shows that the correction goes into a new buffer and leaves the caller's key
    // alone.
    const std::string original = key;
    const TXVBuffer corrected = TXVKRYUtility::DesParityCorrect(view(key));
    ASSERT_EQ(corrected.getLength(), key.size());
    EXPECT_TRUE(corrected.isSensitive());
    EXPECT_EQ(key, original);
    for (std::size_t i = 0; i < key.size(); ++i) {
        const unsigned in = static_cast<unsigned char>(key[i]);
        const unsigned out = corrected.getValue()[i];
        // Together these two checks fix the result: 0x00 must become 0x01, and 0x03, with two bits
        // set, must become 0x02.
        EXPECT_EQ(std::popcount(out) % 2, 1) << i;
        EXPECT_EQ(out & 0xFEu, in & 0xFEu) << i;
        // A byte that is already odd has to stay as it is, as 0x07 does, since flipping its low
        // bit would make it even.
        if (std::popcount(in) % 2 == 1) {
            EXPECT_EQ(out, in) << i;
        }
    }
}

}  // namespace
