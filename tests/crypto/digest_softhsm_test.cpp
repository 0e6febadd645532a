// Digests on SoftHSM, judged by openssl dgst: every maker in one shot and in parts, the calls that
// each state of an object makes, and what an object does after the token failed it in the middle
// of a digest.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "pkcs11krydigestalgorithm.h"
#include "support/toolkit.h"
#include "txvexception.h"

using namespace cryptotest;

namespace {

using Maker = TXVKRYDigestAlgorithm* (TXVKRYAlgorithmFactory::*)() const;

const TXVKRYAttachInfo::PKCS11 kDigestsOn(true, false, false, false);

struct DigestCase {
    const char* name;
    Maker maker;
    const char* openssl;  // the digest's name for openssl dgst
    unsigned int length;
};
void PrintTo(const DigestCase& c, std::ostream* os) { *os << c.name; }

const DigestCase kDigests[] = {
    {"MD5", &TXVKRYAlgorithmFactory::make_MD5_DigestAlgorithm, "md5", 16},
    {"SHA1", &TXVKRYAlgorithmFactory::make_SHA1_DigestAlgorithm, "sha1", 20},
    {"SHA256", &TXVKRYAlgorithmFactory::make_SHA256_DigestAlgorithm, "sha256", 32},
    {"SHA384", &TXVKRYAlgorithmFactory::make_SHA384_DigestAlgorithm, "sha384", 48},
    {"SHA512", &TXVKRYAlgorithmFactory::make_SHA512_DigestAlgorithm, "sha512", 64},
    {"SHA224", &TXVKRYAlgorithmFactory::make_SHA224_DigestAlgorithm, "sha224", 28},
};

std::unique_ptr<TXVKRYDigestAlgorithm> makeDigest(CryptoToken& token, Maker maker) {
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kDigestsOn);
    return std::unique_ptr<TXVKRYDigestAlgorithm>(((*factory).*maker)());
}

// Longer than one block of every digest, and not a multiple of one.
TXVBuffer longMessage() {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i) text += "line " + std::to_string(i) + " of the message\n";
    return bufferOf(text);
}

class EveryDigestMaker : public ::testing::TestWithParam<DigestCase> {};

TEST_P(EveryDigestMaker, AgreesWithOpenSslInOneShotAndInParts) {
    const DigestCase& c = GetParam();
    CryptoToken token({});
    const std::unique_ptr<TXVKRYDigestAlgorithm> digest = makeDigest(token, c.maker);
    ASSERT_NE(digest, nullptr);
    EXPECT_TRUE(digest->isKindOf("PKCS11KRYDigestAlgorithm"));
    EXPECT_TRUE(digest->isKindOf(TXVKRYDigestAlgorithm::getClassName()));

    const TXVBuffer data = longMessage();
    const TXVBuffer expected = opensslDigest(token.dir(), c.openssl, data);
    ASSERT_EQ(expected.getLength(), c.length);

    const TXVBuffer oneShot = digest->digestData(data.get());
    EXPECT_EQ(hexOf(oneShot), hexOf(expected));
    EXPECT_TRUE(oneShot.isSensitive());

    digest->digestDataInit();
    for (std::size_t offset = 0, piece = 1; offset < data.getLength();
         offset += piece, piece = piece * 3 + 1) {
        digest->digestDataUpdate(data.get().sub(offset, piece));
    }
    EXPECT_EQ(hexOf(digest->digestDataFinal()), hexOf(expected));

    // After a Final an Update opens the next digest, which covers its own data only.
    const TXVBuffer next = bufferOf("only this");
    digest->digestDataUpdate(next.get());
    EXPECT_EQ(hexOf(digest->digestDataFinal()), hexOf(opensslDigest(token.dir(), c.openssl, next)));

    digest->digestDataInit();
    EXPECT_EQ(hexOf(digest->digestDataFinal()), hexOf(opensslDigest(token.dir(), c.openssl, TXVBuffer())));
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, EveryDigestMaker, ::testing::ValuesIn(kDigests), CaseName());

TEST(DigestStates, CallTheTokenOnlyWhereTheStateSays) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYDigestAlgorithm> digest =
        makeDigest(token, &TXVKRYAlgorithmFactory::make_SHA256_DigestAlgorithm);
    ASSERT_NE(digest, nullptr);
    scripted_clear_calls();

    const TXVBuffer abc = bufferOf("abc");
    digest->digestDataInit();
    digest->digestDataInit();
    digest->digestDataUpdate(abc.get());
    EXPECT_EQ(hexOf(digest->digestDataFinal()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestInit), 1u);
    EXPECT_EQ(callsOf(SCRIPTED_C_DigestInit).front().mechanism, CKM_SHA256);
    EXPECT_EQ(callsOf(SCRIPTED_C_DigestInit).front().mechanismParameter.given, 0);

    // A second Final in a row is refused here; the token is not asked.
    const std::size_t finals = scripted_call_count(SCRIPTED_C_DigestFinal);
    const TXVPKCS11Exception repeated = txvtest::thrownBy([&] { digest->digestDataFinal(); });
    EXPECT_EQ(repeated.getError(), 572012);
    EXPECT_EQ(std::string(repeated.getMessage().c_str()),
              "PKCS11KRYDigestAlgorithm::digestDataFinal called withoint digestInit.");
    EXPECT_EQ(std::string(repeated.getFile()), "./pkcs11/src/pkcs11krydigestalgorithm");
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestFinal), finals);

    // An Init without a Final stays open: the one-shot continues it, and the empty data still
    // reaches the token as an update of length 0.
    digest->digestDataInit();
    digest->digestDataUpdate(abc.get());
    const std::size_t inits = scripted_call_count(SCRIPTED_C_DigestInit);
    EXPECT_EQ(hexOf(digest->digestData(TXVBuffer().get())), hexOf(opensslDigest(token.dir(), "sha256", abc)));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestInit), inits);
    EXPECT_EQ(callsOf(SCRIPTED_C_DigestUpdate).back().input.length, 0u);
}

TEST(DigestStates, AFreshObjectLeavesUpdateAndFinalToTheToken) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYDigestAlgorithm> digest =
        makeDigest(token, &TXVKRYAlgorithmFactory::make_SHA1_DigestAlgorithm);
    ASSERT_NE(digest, nullptr);
    scripted_clear_calls();

    const TXVBuffer data = bufferOf("no init");
    const TXVPKCS11Exception update = txvtest::thrownBy([&] { digest->digestDataUpdate(data.get()); });
    EXPECT_EQ(update.getError(), 577908);
    EXPECT_EQ(update.getReturnValue(), static_cast<int>(CKR_OPERATION_NOT_INITIALIZED));
    const TXVPKCS11Exception final = txvtest::thrownBy([&] { digest->digestDataFinal(); });
    EXPECT_EQ(final.getError(), 577908);
    EXPECT_EQ(std::string(final.getMessage().c_str()), "C_DigestFinal");
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestInit), 0u);
}

// A token whose failed call ends the operation, as the standard has it.
std::atomic<bool> g_failNext{false};

void endUnderlyingOperation(CK_SESSION_HANDLE session) {
    CK_BYTE scratch[64];
    CK_ULONG length = sizeof scratch;
    scripted::underlying<CK_C_DigestFinal>(SCRIPTED_C_DigestFinal)(session, scratch, &length);
}

CK_RV endingUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length) {
    if (!g_failNext.exchange(false)) {
        return scripted::underlying<CK_C_DigestUpdate>(SCRIPTED_C_DigestUpdate)(session, data, length);
    }
    endUnderlyingOperation(session);
    return CKR_DEVICE_ERROR;
}

CK_RV endingFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR digest, CK_ULONG_PTR length) {
    if (!g_failNext.exchange(false)) {
        return scripted::underlying<CK_C_DigestFinal>(SCRIPTED_C_DigestFinal)(session, digest, length);
    }
    endUnderlyingOperation(session);
    return CKR_DEVICE_ERROR;
}

struct FailureCase {
    const char* name;
    ScriptedFunction failing;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

const FailureCase kFailures[] = {
    {"Update", SCRIPTED_C_DigestUpdate},
    {"Final", SCRIPTED_C_DigestFinal},
};

class AfterAFailedCall : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AfterAFailedCall, TheObjectStartsAfreshAndNeverDigestsTheRest) {
    const FailureCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYDigestAlgorithm> digest =
        makeDigest(token, &TXVKRYAlgorithmFactory::make_SHA256_DigestAlgorithm);
    ASSERT_NE(digest, nullptr);
    g_failNext = true;
    if (c.failing == SCRIPTED_C_DigestUpdate) {
        scripted::replace(SCRIPTED_C_DigestUpdate, &endingUpdate);
    } else {
        scripted::replace(SCRIPTED_C_DigestFinal, &endingFinal);
    }

    const TXVBuffer first = bufferOf("the first part");
    const TXVBuffer rest = bufferOf("the rest");
    digest->digestDataInit();
    if (c.failing == SCRIPTED_C_DigestUpdate) {
        EXPECT_THROW(digest->digestDataUpdate(first.get()), TXVPKCS11Exception);
    } else {
        digest->digestDataUpdate(first.get());
        EXPECT_THROW(digest->digestDataFinal(), TXVPKCS11Exception);
    }
    // The failed call itself was the end: nothing more is sent to close the operation.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestFinal), c.failing == SCRIPTED_C_DigestFinal ? 1u : 0u);

    // The operation is over: the rest must not become a digest of its own.
    const std::size_t inits = scripted_call_count(SCRIPTED_C_DigestInit);
    const TXVPKCS11Exception update = txvtest::thrownBy([&] { digest->digestDataUpdate(rest.get()); });
    EXPECT_EQ(update.getReturnValue(), static_cast<int>(CKR_OPERATION_NOT_INITIALIZED));
    EXPECT_THROW(digest->digestDataFinal(), TXVPKCS11Exception);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestInit), inits);

    // An Init opens a new digest, and so does the one-shot.
    digest->digestDataInit();
    digest->digestDataUpdate(rest.get());
    EXPECT_EQ(hexOf(digest->digestDataFinal()), hexOf(opensslDigest(token.dir(), "sha256", rest)));
    EXPECT_EQ(hexOf(digest->digestData(first.get())), hexOf(opensslDigest(token.dir(), "sha256", first)));
}

INSTANTIATE_TEST_SUITE_P(Scripted, AfterAFailedCall, ::testing::ValuesIn(kFailures), CaseName());

// On a token of one session every object shares the slot's session. A digest that went with a lost
// session is over; the session that replaced it may hold another object's digest, which must stay
// that object's.
TEST(OneSharedSession, ADigestLostWithItsSessionNeverEndsAnotherObjectsDigest) {
    CryptoToken token({}, Route::Scripted, [] { scripted_set_max_sessions(1); });
    const std::unique_ptr<TXVKRYDigestAlgorithm> sha256 =
        makeDigest(token, &TXVKRYAlgorithmFactory::make_SHA256_DigestAlgorithm);
    const std::unique_ptr<TXVKRYDigestAlgorithm> sha1 =
        makeDigest(token, &TXVKRYAlgorithmFactory::make_SHA1_DigestAlgorithm);
    ASSERT_NE(sha256, nullptr);
    ASSERT_NE(sha1, nullptr);
    const TXVBuffer first = bufferOf("the first part");
    const TXVBuffer message = bufferOf("a message of its own");
    sha256->digestDataInit();
    sha256->digestDataUpdate(first.get());
    endSession(token.slotManager());
    sha1->digestDataInit();

    const std::size_t finals = scripted_call_count(SCRIPTED_C_DigestFinal);
    const TXVPKCS11Exception lost = txvtest::thrownBy([&] { sha256->digestData(message.get()); });
    EXPECT_EQ(lost.getError(), TXVError::DigestCallFailed);
    EXPECT_EQ(lost.getReturnValue(), static_cast<int>(CKR_OPERATION_NOT_INITIALIZED));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DigestFinal), finals);

    EXPECT_EQ(hexOf(sha1->digestData(message.get())), hexOf(opensslDigest(token.dir(), "sha1", message)));
    EXPECT_EQ(hexOf(sha256->digestData(message.get())), hexOf(opensslDigest(token.dir(), "sha256", message)));
}

}  // namespace
