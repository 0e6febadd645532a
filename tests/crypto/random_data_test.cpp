// Random data from the token's generator: where the bytes come from, what seeds it, and what a
// token without a generator, or without seeding, makes of the object.
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "pkcs11client.h"
#include "pkcs11kryrandomdatagenalgorithm.h"
#include "support/toolkit.h"
#include "txvexception.h"

using namespace cryptotest;

namespace {

// The third flag switches random data on. The test of the null answer below uses the opposite
// setting, with the other three on and this one off.
const TXVKRYAttachInfo::PKCS11 kRandomOn(false, false, true, false);

// The token is seeded while the object is being made, so scripted failures meant for that seeding
// must be in place before this call. A null seed selects the built-in default.
std::unique_ptr<TXVKRYRandomDataGenAlgorithm> makeRandom(CryptoToken& token,
                                                         const TXVASNCBuffer* seed = nullptr) {
    return std::unique_ptr<TXVKRYRandomDataGenAlgorithm>(
        token.factory(kRandomOn)->make_Default_RandomDataGenAlgorithm(seed));
}

// A generator whose bytes a test can recognise: 0, 1, 2, ...
CK_RV countingGenerator(CK_SESSION_HANDLE, CK_BYTE_PTR out, CK_ULONG length) {
    for (CK_ULONG i = 0; i < length; ++i) out[i] = static_cast<CK_BYTE>(i);
    return CKR_OK;
}

TEST(RandomData, IsWhatTheTokensGeneratorGives) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> random = makeRandom(token);
    ASSERT_NE(random, nullptr);
    EXPECT_TRUE(random->isKindOf("PKCS11KRYRandomDataGenAlgorithm"));
    // Forgets the calls made during construction, so that the counts below cover the draws alone.
    scripted_clear_calls();

    const TXVBuffer first = random->generateRandomData(48);
    const TXVBuffer second = random->generateRandomData(48);
    EXPECT_EQ(first.getLength(), 48u);
    EXPECT_TRUE(first.isSensitive());
    EXPECT_NE(hexOf(first), hexOf(second));
    // 48 bytes are 96 hex digits; all zeros would suggest a buffer that the token never filled.
    EXPECT_NE(hexOf(first), std::string(96, '0'));
    const std::vector<ScriptedCall> draws = callsOf(SCRIPTED_C_GenerateRandom);
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].outputLength, 48u);

    // With a known generator in place, the result shows that the token's bytes reach the host
    // unchanged and in order.
    scripted::replace(SCRIPTED_C_GenerateRandom, &countingGenerator);
    EXPECT_EQ(hexOf(random->generateRandomData(5)), "0001020304");

    EXPECT_TRUE(random->generateRandomData(0).empty());
    // Two draws of 48 bytes and one of 5 make three calls; the request for no bytes was answered
    // without a fourth.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GenerateRandom), 3u);
}

TEST(RandomData, SeedsOnceWithTheHostsSeedOrTheDefault) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kRandomOn);

    scripted_clear_calls();
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> unseeded(
        factory->make_Default_RandomDataGenAlgorithm(nullptr));
    ASSERT_NE(unseeded, nullptr);
    std::vector<ScriptedCall> seeds = callsOf(SCRIPTED_C_SeedRandom);
    ASSERT_EQ(seeds.size(), 1u);
    // Kept for the comparison further down, after the recorded calls have been cleared.
    const TXVBuffer defaultSeed = inputOf(seeds[0]);
    ASSERT_EQ(defaultSeed.getLength(), 15u);
    for (unsigned int i = 0; i < defaultSeed.getLength(); ++i) {
        EXPECT_TRUE(defaultSeed.getValue()[i] >= '0' && defaultSeed.getValue()[i] <= '9');
    }

    scripted_clear_calls();
    // The zero byte in the middle matters: a seed handled as a C string would end after 5eed.
    const TXVBuffer hostSeed = fromHex("5eed00ff5eed");
    // The maker takes a pointer, so the view needs a name, and hostSeed must stay alive as long as
    // the view is used.
    const TXVASNCBuffer hostSeedView = hostSeed.get();
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> seeded(
        factory->make_Default_RandomDataGenAlgorithm(&hostSeedView));
    ASSERT_NE(seeded, nullptr);
    seeds = callsOf(SCRIPTED_C_SeedRandom);
    ASSERT_EQ(seeds.size(), 1u);
    EXPECT_EQ(hexOf(inputOf(seeds[0])), "5eed00ff5eed");

    // The same default for every object; more seed is mixed in on request.
    scripted_clear_calls();
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> another(
        factory->make_Default_RandomDataGenAlgorithm(nullptr));
    // Entry 0 is the seeding at construction; the updateSeed call below adds entry 1.
    EXPECT_EQ(hexOf(inputOf(callsOf(SCRIPTED_C_SeedRandom).at(0))), hexOf(defaultSeed));
    another->updateSeed(bufferOf("later").get());
    EXPECT_EQ(hexOf(inputOf(callsOf(SCRIPTED_C_SeedRandom).at(1))), hexOf(bufferOf("later")));
}

// The lengths rely on an unsigned long of 64 bits, since a shift by 32 is undefined in a narrower
// one.
TEST(RandomData, ARequestOfFourGibibytesOrMoreIsRefused) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> random = makeRandom(token);
    ASSERT_NE(random, nullptr);
    scripted_clear_calls();

    // Cut to 32 bits, these would come back as 0 and 5 bytes.
    for (const unsigned long length : {1ul << 32, (1ul << 32) + 5}) {
        const TXVPKCS11Exception e = txvtest::thrownBy([&] { random->generateRandomData(length); });
        EXPECT_EQ(e.getError(), 571002) << length;
    }
    // The refusal comes before the token is asked, and the object still serves an ordinary request
    // afterwards.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GenerateRandom), 0u);
    EXPECT_EQ(random->generateRandomData(5).getLength(), 5u);
}

TEST(RandomData, AnEmptySeedAndADrawOfNoBytesAreTakenBySoftHsm) {
    CryptoToken token({});
    const TXVBuffer none;
    // A pointer to an empty view is not the same as a null pointer: it hands the token a seed of
    // no bytes instead of asking for the default.
    const TXVASNCBuffer noSeed = none.get();
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> random = makeRandom(token, &noSeed);
    ASSERT_NE(random, nullptr) << "the token refused the empty seed";
    random->updateSeed(noSeed);
    EXPECT_EQ(random->generateRandomData(16).getLength(), 16u);

    // The call layer asks the token even for no bytes.
    TXVBuffer nothing;
    SlotManager& slotManager = token.slotManager();
    // Goes straight to the client, because the algorithm object answers a request for no bytes by
    // itself and would hide what the token does.
    EXPECT_EQ(slotManager.getClient()->generateRandom(slotManager.session().get(), nothing), CKR_OK);
    EXPECT_TRUE(nothing.empty());
}

// One way in which a token can lack or fail random data, and how far the object is then expected
// to get. The lambdas in the table capture nothing, so they convert to the plain function pointer.
struct TokenCase {
    const char* name;
    void (*describeToken)();
    bool handedOut;  // the factory answers with an object
    bool generates;  // and it draws bytes
};
// GoogleTest finds this overload by the argument's type and prints the case's name instead of its
// raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// The return code decides what the factory does. A token that takes no seed, or says it has no
// generator, still gets an object; a missing C_SeedRandom or a device error while seeding gives
// null.
const TokenCase kTokens[] = {
    {"TakesNoSeed", [] { scripted_fail_call(SCRIPTED_C_SeedRandom, 1, 0, CKR_RANDOM_SEED_NOT_SUPPORTED); },
     true, true},
    {"HasNoGenerator",
     [] {
         // SoftHSM's flags without CKF_RNG.
         scripted_set_token_flags(CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED |
                                  CKF_RESTORE_KEY_NOT_NEEDED);
         // Both functions report the missing generator. The failed seeding is passed over at
         // construction, so the host first learns of it from a draw.
         scripted_fail_call(SCRIPTED_C_SeedRandom, 1, 0, CKR_RANDOM_NO_RNG);
         scripted_fail_call(SCRIPTED_C_GenerateRandom, 1, 0, CKR_RANDOM_NO_RNG);
     },
     true, false},
    {"LacksSeedRandom", [] { scripted_remove_function(SCRIPTED_C_SeedRandom); }, false, false},
    {"FailsSeedRandom", [] { scripted_fail_call(SCRIPTED_C_SeedRandom, 1, 0, CKR_DEVICE_ERROR); }, false,
     false},
};

class RandomOnToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(RandomOnToken, FailsCleanlyOrFallsBackToSoftware) {
    const TokenCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    // Must come after the token is set up and before makeRandom, which already calls C_SeedRandom.
    c.describeToken();
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> random = makeRandom(token);
    ASSERT_EQ(random != nullptr, c.handedOut);
    if (!c.handedOut) return;

    // Holds even for the token without a generator, because a request for no bytes never reaches
    // C_GenerateRandom.
    EXPECT_TRUE(random->generateRandomData(0).empty());
    if (c.generates) {
        EXPECT_EQ(random->generateRandomData(16).getLength(), 16u);
        return;
    }
    const TXVPKCS11Exception e = txvtest::thrownBy([&] { random->generateRandomData(16); });
    EXPECT_EQ(e.getError(), 577912);
    // The exception carries the name of the failed function and the token's own return code, so a
    // host can tell a missing generator from another failure.
    EXPECT_EQ(std::string(e.getMessage().c_str()), "C_GenerateRandom");
    EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_RANDOM_NO_RNG));
}

INSTANTIATE_TEST_SUITE_P(Scripted, RandomOnToken, ::testing::ValuesIn(kTokens), CaseName());

TEST(RandomData, AnswersNullWithTheFlagOffWithoutAskingTheToken) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory =
        token.factory(TXVKRYAttachInfo::PKCS11(true, true, false, true));
    // Cleared after the factory exists, so the count of zero speaks for the maker call alone.
    scripted_clear_calls();
    EXPECT_EQ(factory->make_Default_RandomDataGenAlgorithm(nullptr), nullptr);
    EXPECT_EQ(scripted_call_count(SCRIPTED_ANY_FUNCTION), 0u);
}

TEST(RandomData, ARefusedSeedReachesTheHostAndTheObjectGoesOn) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYRandomDataGenAlgorithm> random = makeRandom(token);
    ASSERT_NE(random, nullptr);
    // Set after construction, so the seeding there succeeds and the failure meets the first
    // updateSeed; the last one goes through again.
    scripted_fail_call(SCRIPTED_C_SeedRandom, 1, 1, CKR_DEVICE_ERROR);
    const TXVPKCS11Exception e = txvtest::thrownBy([&] { random->updateSeed(bufferOf("refused").get()); });
    EXPECT_EQ(e.getError(), 577912);
    EXPECT_EQ(random->generateRandomData(8).getLength(), 8u);
    // There is nothing to compare here: an exception would fail the test.
    random->updateSeed(bufferOf("taken").get());
}

}  // namespace
