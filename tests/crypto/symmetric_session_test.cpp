// The temporary key object lives and dies with the session that made it, in the process that made
// it. Once that session is gone (lost, or left behind in the parent of a forked child), the old
// handle is never sent again: not to open an operation, not to destroy anything.
#include <memory>
#include <string>

#include "ciphertest.h"
#include "support/forktest.h"

using namespace cryptotest;
using namespace ciphertest;

namespace {

// The module loses the session in the middle of an operation: the key object goes with it.
CK_RV loseTheSession(CK_SESSION_HANDLE session, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    scripted::underlying<CK_C_CloseSession>(SCRIPTED_C_CloseSession)(session);
    return CKR_SESSION_HANDLE_INVALID;
}

// What a refused init call with a stale key handle looks like to the host.
::testing::AssertionResult isInvalidKeyHandle(const TXVPKCS11Exception& e) {
    if (e.getError() == TXVError::EncryptCallFailed && e.getMessage() == TXVString("C_EncryptInit") &&
        e.getReturnValue() == static_cast<int>(CKR_KEY_HANDLE_INVALID)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << e.what();
}

struct AesCase {
    TXVBuffer keyBytes;
    TXVBuffer iv = patternBytes(16, 0x40);
    TXVBuffer plain = patternBytes(33, 0x41);

    explicit AesCase(unsigned char seed) : keyBytes(patternBytes(16, seed)) {}
    std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor(const TXVKRYAlgorithmFactory& factory) const {
        return std::unique_ptr<TXVKRYEncryptionAlgorithm>(factory.make_AESCBC_EncryptionAlgorithm(
            secretKey(TXVKRYKeyAlgorithm::AES, keyBytes), iv.get(), true));
    }
    TXVBuffer expected(const CryptoToken& token) const {
        return opensslEnc(token.dir(), {"aes-128-cbc"}, keyBytes, iv, true, false, plain);
    }
};

// On a token of one session, the object shares the slot's session with the host's slot manager;
// the new session opened after the loss is another session all the same.
class TemporaryKeyAfterALostSession : public ::testing::TestWithParam<CK_ULONG> {};

TEST_P(TemporaryKeyAfterALostSession, IsNeitherUsedNorDestroyed) {
    const CK_ULONG sessions = GetParam();
    CryptoToken token({}, Route::Scripted, [sessions] { scripted_set_max_sessions(sessions); });
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const AesCase aes(0x10);
    const std::size_t opened = scripted_call_count(SCRIPTED_C_OpenSession);
    std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor = aes.encryptor(*factory);
    ASSERT_NE(encryptor, nullptr);
    ASSERT_EQ(hexOf(encryptor->encryptData(aes.plain.get())), hexOf(aes.expected(token)));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_OpenSession) - opened, sessions == 1 ? 0u : 1u);

    encryptor->encryptDataInit();
    scripted::replace(SCRIPTED_C_EncryptUpdate, &loseTheSession);
    EXPECT_THROW(encryptor->encryptDataUpdate(aes.plain.get()), TXVPKCS11Exception);
    scripted_replace_function(SCRIPTED_C_EncryptUpdate, nullptr);

    scripted_clear_calls();
    try {
        encryptor->encryptDataInit();
        ADD_FAILURE() << "Init sent the key handle of a lost session";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_TRUE(isInvalidKeyHandle(e));
    }
    try {
        encryptor->encryptData(aes.plain.get());
        ADD_FAILURE() << "the one-shot sent the key handle of a lost session";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_TRUE(isInvalidKeyHandle(e));
    }
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_EncryptInit), 0u);

    encryptor.reset();
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DestroyObject), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, TemporaryKeyAfterALostSession,
                         ::testing::Values(CK_EFFECTIVELY_INFINITE, CK_ULONG{1}),
                         [](const ::testing::TestParamInfo<CK_ULONG>& each) {
                             return each.param == 1 ? std::string("OneSharedSession")
                                                    : std::string("OwnSessions");
                         });

// On a token of one session every object shares the slot's session. An operation that one object
// prepared before that session was lost is not open on the session that replaced it, where another
// object may have prepared an operation with its own key.
class OneSharedSession : public ::testing::TestWithParam<bool> {};

TEST_P(OneSharedSession, AnObjectPreparedBeforeTheLossNeverEncryptsUnderAnotherKey) {
    const bool oneShot = GetParam();
    CryptoToken token({}, Route::Scripted, [] { scripted_set_max_sessions(1); });
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const AesCase mine(0x10);
    const AesCase theirs(0x50);
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor = mine.encryptor(*factory);
    ASSERT_NE(encryptor, nullptr);
    encryptor->encryptDataInit();
    endSession(token.slotManager());
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> other = theirs.encryptor(*factory);
    ASSERT_NE(other, nullptr);
    other->encryptDataInit();

    // Its key object went with the old session, and so did its operation: it can only fail.
    try {
        const TXVBuffer out = oneShot ? encryptor->encryptData(mine.plain.get())
                                      : encryptor->encryptDataUpdate(mine.plain.get());
        const bool ownKey = hexOf(mine.expected(token)).starts_with(hexOf(out));
        ADD_FAILURE() << "encrypted without its key object, under " << (ownKey ? "its own" : "another")
                      << " key";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getReturnValue(),
                  static_cast<int>(oneShot ? CKR_KEY_HANDLE_INVALID : CKR_OPERATION_NOT_INITIALIZED))
            << e.what();
    }
    // The other object's operation is still its own.
    EXPECT_EQ(hexOf(other->encryptData(theirs.plain.get())), hexOf(theirs.expected(token)));
}

INSTANTIATE_TEST_SUITE_P(AfterALostSession, OneSharedSession, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& each) {
                             return each.param ? std::string("OneShot") : std::string("Update");
                         });

// What the child reports through its exit status.
enum ChildResult : int {
    Worked = 0,
    InitSentTheHandle = 10,
    WrongError = 11,
    NoObjectOfItsOwn = 12,
    DestroyedSomething = 13,
    ItsOwnKeyBroken = 14,
};

// SoftHSM starts afresh in the child and numbers its sessions and objects from the start again, so
// the parent's key handle may well name the child's own key object there.
TEST(TemporaryKeyInAForkedChild, IsNeitherUsedNorDestroyed) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const AesCase parents(0x20);
    const AesCase childs(0x30);
    const TXVBuffer parentsExpected = parents.expected(token);
    const TXVBuffer childsExpected = childs.expected(token);
    std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor = parents.encryptor(*factory);
    ASSERT_NE(encryptor, nullptr);
    ASSERT_EQ(hexOf(encryptor->encryptData(parents.plain.get())), hexOf(parentsExpected));

    const int child = txvtest::inForkedChild([&]() -> int {
        scripted_clear_calls();
        try {
            encryptor->encryptDataInit();
            return InitSentTheHandle;
        } catch (const TXVPKCS11Exception& e) {
            if (!isInvalidKeyHandle(e)) return WrongError;
        }
        if (scripted_call_count(SCRIPTED_C_EncryptInit) != 0) return InitSentTheHandle;
        const std::unique_ptr<TXVKRYEncryptionAlgorithm> own = childs.encryptor(*factory);
        if (!own) return NoObjectOfItsOwn;
        encryptor.reset();
        if (scripted_call_count(SCRIPTED_C_DestroyObject) != 0) return DestroyedSomething;
        if (own->encryptData(childs.plain.get()) != childsExpected) return ItsOwnKeyBroken;
        return Worked;
    });
    EXPECT_EQ(child, Worked);

    // The parent's session and key object were never the child's to end.
    EXPECT_EQ(hexOf(encryptor->encryptData(parents.plain.get())), hexOf(parentsExpected));
    scripted_clear_calls();
    encryptor.reset();
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DestroyObject), 1u);
}

}  // namespace
