// The key-information classes judged by OpenSSL: what they read out of OpenSSL's key containers,
// and what they write, must be what OpenSSL says and reads.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>

#include "objecttest.h"
#include "txvasnoid.h"
#include "txvsubjectpublickeyinfo.h"

// After the toolkit's headers: OpenSSL's RSA and DSA types would otherwise be shadowed by the key
// algorithm names.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

using namespace objecttest;

namespace {

// The number of arcs in the identifier's array, not its size in bytes.
constexpr unsigned int kRsaArcs = static_cast<unsigned int>(std::size(TXVASNOID::VALUE_RSA));

class KeyInfo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One RSA pair serves all tests of the fixture; they only read it, so their order does not
        // matter. The directory is made before the key and deleted after it.
        files_ = new txvtest::TempDir();
        rsa_ = new KeyFiles(makeKey(files_->path(), KeyKind::Rsa2048));
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete files_;
    }
    static txvtest::TempDir* files_;
    static KeyFiles* rsa_;
};
txvtest::TempDir* KeyInfo::files_ = nullptr;
KeyFiles* KeyInfo::rsa_ = nullptr;

struct StripCase {
    const char* name;
    const char* given;     // to setModulus
    const char* encoded;   // getModulus(false)
    const char* stripped;  // getModulus(true)
};

class ModulusBytes : public ::testing::TestWithParam<StripCase> {};

// A DER INTEGER is signed, so a modulus whose top bit is set needs a zero in front: 8001 becomes
// 008001, while 7f01 stays. Zeros that were given are kept in the encoded form, and stripping
// removes all leading ones, so that 00 ends up empty.
TEST_P(ModulusBytes, PrefixAndStripFollowTheIntegerEncoding) {
    const StripCase& c = GetParam();
    TXVSubjectPublicKeyInfo spki(TXVASNPublic);
    spki.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    spki.setModulus(fromHex(c.given));
    EXPECT_EQ(hexOf(spki.getModulus(false)), c.encoded);
    EXPECT_EQ(hexOf(spki.getModulus(true)), c.stripped);

    TXVPrivateKeyInfo pki(TXVASNSensitive);
    pki.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    pki.setModulus(fromHex(c.given));
    EXPECT_EQ(hexOf(pki.getModulus(false)), c.encoded);
    EXPECT_EQ(hexOf(pki.getModulus(true)), c.stripped);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModulusBytes,
                         ::testing::Values(StripCase{"TopBitGetsZero", "8001", "008001", "8001"},
                                           StripCase{"PositiveStays", "7f01", "7f01", "7f01"},
                                           StripCase{"LeadingZeroKept", "00c5aa", "00c5aa", "c5aa"},
                                           StripCase{"AllLeadingZerosGo", "000001", "000001", "01"},
                                           StripCase{"OnlyZeroBecomesEmpty", "00", "00", ""},
                                           StripCase{"InnerZeroStays", "0100", "0100", "0100"}),
                         CaseName());

TEST(KeyInfoExponent, PublicSetterDropsLeadingZerosPrivateSetterKeepsThem) {
    TXVSubjectPublicKeyInfo spki(TXVASNPublic);
    spki.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    // 00010001 is 65537 with one zero byte too many. The public side shortens it to 010001, while
    // the private side hands back all four bytes.
    spki.setPublicExponent(fromHex("00010001"));
    EXPECT_EQ(hexOf(spki.getPublicExponent()), "010001");

    TXVPrivateKeyInfo pki(TXVASNSensitive);
    pki.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    pki.setPublicExponent(fromHex("00010001"));
    EXPECT_EQ(hexOf(pki.getPublicExponent()), "00010001");
}

TEST(KeyInfoEmpty, GettersAnswerEmptyUntilAnAlgorithmIsSet) {
    TXVSubjectPublicKeyInfo spki(TXVASNPublic);
    // Set without an algorithm, the value is kept but not shown: the getter answers empty now and
    // 0101 once the algorithm is known, with no second setModulus.
    spki.setModulus(fromHex("0101"));
    EXPECT_TRUE(spki.getModulus(false).empty());
    spki.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    EXPECT_EQ(hexOf(spki.getModulus(false)), "0101");
}

TEST_F(KeyInfo, SubjectPublicKeyInfoBuiltFromComponentsIsOpenSslsEncoding) {
    const Pkey key = opensslPrivateKey(rsa_->privateKeyInfo);
    TXVSubjectPublicKeyInfo built(TXVASNPublic);
    built.setAlgorithm(TXVASNOID::VALUE_RSA, kRsaArcs);
    // The top bit of a 2048-bit modulus is set, and OpenSSL's number comes without a sign byte.
    // setModulus has to add the zero, or the encodings compared below would differ.
    built.setModulus(opensslNumber(key.get(), OSSL_PKEY_PARAM_RSA_N));
    built.setPublicExponent(opensslNumber(key.get(), OSSL_PKEY_PARAM_RSA_E));
    EXPECT_EQ(hexOf(built.getDER()), hexOf(rsa_->spki));

    const TXVSubjectPublicKeyInfo read(rsa_->spki);
    EXPECT_EQ(hexOf(read.getModulus(true)), hexOf(opensslNumber(key.get(), OSSL_PKEY_PARAM_RSA_N)));
}

// Every private component and the OpenSSL parameter that holds it.
struct Component {
    const char* param;
    TXVBuffer (TXVPrivateKeyInfo::*get)(bool) const;
};
// The public exponent is not in the table because its getter takes no strip flag;
// expectOpenSslsComponents checks it separately.
const Component kComponents[] = {
    {OSSL_PKEY_PARAM_RSA_N, &TXVPrivateKeyInfo::getModulus},
    {OSSL_PKEY_PARAM_RSA_D, &TXVPrivateKeyInfo::getPrivateExponent},
    {OSSL_PKEY_PARAM_RSA_FACTOR1, &TXVPrivateKeyInfo::getPrime1},
    {OSSL_PKEY_PARAM_RSA_FACTOR2, &TXVPrivateKeyInfo::getPrime2},
    {OSSL_PKEY_PARAM_RSA_EXPONENT1, &TXVPrivateKeyInfo::getExponent1},
    {OSSL_PKEY_PARAM_RSA_EXPONENT2, &TXVPrivateKeyInfo::getExponent2},
    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, &TXVPrivateKeyInfo::getCoefficient},
};

void expectOpenSslsComponents(const KeyFiles& files) {
    const Pkey key = opensslPrivateKey(files.privateKeyInfo);
    const TXVPrivateKeyInfo info(files.privateKeyInfo);
    for (const Component& c : kComponents) {
        // Stripped, since OpenSSL's numbers come without a sign byte, while a prime with its top
        // bit set has one in the container.
        const TXVBuffer value = (info.*c.get)(true);
        EXPECT_EQ(hexOf(value), hexOf(opensslNumber(key.get(), c.param))) << c.param;
        EXPECT_TRUE(value.isSensitive()) << c.param;
    }
    EXPECT_EQ(hexOf(info.getPublicExponent()), "010001");
}

TEST_F(KeyInfo, PrivateKeyInfoReadsEveryComponentOpenSslHolds) { expectOpenSslsComponents(*rsa_); }

TEST_F(KeyInfo, PrivateKeyInfoWritesWhatOpenSslReads) {
    TXVPrivateKeyInfo info(rsa_->privateKeyInfo);
    EXPECT_EQ(hexOf(info.getDER()), hexOf(rsa_->privateKeyInfo));

    // A changed component reaches the container through getDER only.
    const TXVBuffer coefficient = fromHex("0123456789");
    // Five bytes with the top bit clear, so no zero is added in front and the same digits can be
    // expected in each check below.
    info.setCoefficient(coefficient);
    // The copy takes over the container and not the pending change: it still shows the old
    // coefficient, although info was given a new one.
    const TXVPrivateKeyInfo before(info);
    EXPECT_EQ(hexOf(before.getCoefficient(false)),
              hexOf(TXVPrivateKeyInfo(rsa_->privateKeyInfo).getCoefficient(false)));
    // getDER brings the container up to date as well as returning the encoding, so the call
    // changes info, and the copy made after it carries the new coefficient.
    const TXVBuffer der = info.getDER();
    const TXVPrivateKeyInfo after(info);
    EXPECT_EQ(hexOf(after.getCoefficient(false)), "0123456789");
    // The coefficient no longer fits the primes, but decoding only reads the numbers and does not
    // check them against each other.
    const Pkey reread = opensslPrivateKey(der);
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(hexOf(opensslNumber(reread.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1)), "0123456789");
}

// An RSASSA-PSS key holds the same PKCS#1 records under another algorithm identifier.
TEST(KeyInfoPss, PssContainersAnswerAsRsaOnes) {
    txvtest::TempDir dir;
    const KeyFiles pss = makeKey(dir.path(), KeyKind::RsaPss2048);
    expectOpenSslsComponents(pss);

    const Pkey key = opensslPrivateKey(pss.privateKeyInfo);
    const TXVSubjectPublicKeyInfo spki(pss.spki);
    EXPECT_EQ(hexOf(spki.getModulus(true)), hexOf(opensslNumber(key.get(), OSSL_PKEY_PARAM_RSA_N)));
    EXPECT_EQ(hexOf(spki.getPublicExponent()), "010001");
}

TEST_F(KeyInfo, AlgorithmCopiesGoBothWays) {
    const TXVSubjectPublicKeyInfo source(rsa_->spki);
    TXVASNAlgorithmID algorithm;
    // The algorithm is copied into the caller's object, and the reference returned is to that same
    // object, not to one inside source.
    TXVASNAlgorithmID& returned = source.getAlgorithm(algorithm);
    EXPECT_EQ(&returned, &algorithm);
    EXPECT_TRUE(algorithm.algorithm.is_equal(TXVASNOID::VALUE_RSA));

    TXVPrivateKeyInfo target(TXVASNSensitive);
    target.setModulus(fromHex("01"));
    EXPECT_TRUE(target.getModulus(false).empty());
    // An identifier taken from a public container works in a private one, and it makes the modulus
    // set earlier visible.
    target.setAlgorithm(algorithm);
    EXPECT_EQ(hexOf(target.getModulus(false)), "01");
}

}  // namespace
