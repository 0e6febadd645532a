// Decryption of password-encrypted private keys that the openssl command made.
#include <gtest/gtest.h>

#include "asnrecords.h"
#include "core_releasedmemory.h"
#include "soft_fixture.h"
#include "txvasnutility.h"
#include "txvkryutility.h"
#include "txvstore.h"

namespace {

using namespace softtest;

// The options go unchanged to "openssl pkcs8"; the name only labels failures.
struct Scheme {
    const char* name;
    std::vector<std::string> options;
};

// With -v2 openssl writes PBES2 with the given cipher, with -v1 one of the older password schemes.
// Rows without -v2prf take openssl's default pseudorandom function.
const Scheme kSchemes[] = {
    {"PBES2 AES-256-CBC", {"-v2", "aes-256-cbc"}},
    {"PBES2 AES-128-CBC, HMAC-SHA1", {"-v2", "aes-128-cbc", "-v2prf", "hmacWithSHA1"}},
    {"PBES2 triple DES", {"-v2", "des3"}},
    {"PKCS#12 triple DES", {"-v1", "PBE-SHA1-3DES"}},
};

class SoftPkcs8 : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so dir_ must stay declared before
    // key_, whose files are generated in it.
    SoftPkcs8() : key_(generateKey(dir_.path(), KeyKind::EcP256, "key")) {}

    // The key encrypted by openssl under the scheme and password, decoded.
    void encrypt(const Scheme& scheme, const std::string& password, TXVASNEncryptedPrivateKeyInfo& out) {
        std::vector<std::string> args{"pkcs8",    "-topk8", "-in",      key_.privatePem.string(),
                                      "-outform", "DER",    "-passout", "pass:" + password};
        // The scheme's options come last, after the arguments that all schemes share.
        args.insert(args.end(), scheme.options.begin(), scheme.options.end());
        TXVASNUtility::setDEREncoding(out, buffer(openssl(args)));
    }

    txvtest::TempDir dir_;
    const KeyFiles key_;
};

TEST_F(SoftPkcs8, TheRightPasswordGivesOpenSslsPrivateKeyInfo) {
    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        TXVASNEncryptedPrivateKeyInfo encrypted;
        encrypt(scheme, "correct horse", encrypted);
        // The record is made sensitive, and the encoding taken from it below must be sensitive in
        // turn.
        TXVASNPrivateKeyInfo info(TXVASNSensitive);
        TXVKRYUtility::getPrivateKeyInfo(encrypted, buffer("correct horse"), info);
        const TXVBuffer der = TXVASNUtility::getDEREncoding(info);
        EXPECT_EQ(hex(bytes(der)), hex(key_.privateKeyInfo));
        EXPECT_TRUE(der.isSensitive());
    }
}

// The key store's road for a password-encrypted item: decrypt into a record built public, make a key
// item of it, copy it, let it all go. None of the memory released on the way holds the key.
TEST_F(SoftPkcs8, ADecryptedKeyLeavesNoCopyInReleasedMemory) {
    ASSERT_TRUE(txvtest::ReleasedMemoryWatch::cryptoWatched());
    // The fixture's own key_ keeps the clear key for the whole test, so its memory is not released
    // while a watch runs.
    const std::string scalar = ecPrivateScalar(key_.privateKeyInfo);
    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        TXVASNEncryptedPrivateKeyInfo encrypted;
        encrypt(scheme, "correct horse", encrypted);
        const TXVBuffer password = buffer("correct horse");
        // The encrypted record and the password are ready before the watch starts, so it covers
        // only the decryption and the key items. The braces below end the lives of those items
        // before the count is read.
        const txvtest::ReleasedMemoryWatch watch(scalar.data(), scalar.size());
        {
            TXVASNPrivateKeyInfo info;
            TXVKRYUtility::getPrivateKeyInfo(encrypted, password, info);
            const TXVKeyItem item(info, encrypted, buffer("label"));
            const TXVKeyItem copy(item);  // NOLINT(performance-unnecessary-copy-initialization)
            // Asking the copy for its size shows that it holds a usable P-256 key, so the zero
            // below is not the result of an empty item.
            EXPECT_EQ(copy.getKey().getKeySizeInBits(), 256u);
        }
        EXPECT_EQ(watch.releasedWithSecret(), 0);
    }
}

TEST_F(SoftPkcs8, AWrongPasswordOrDamagedDataFailsCleanly) {
    for (const Scheme& scheme : kSchemes) {
        SCOPED_TRACE(scheme.name);
        TXVASNEncryptedPrivateKeyInfo encrypted;
        encrypt(scheme, "correct horse", encrypted);
        // The first differs from the right password only in its last letter, the second is empty,
        // and the third is longer than the 64-byte block of HMAC with SHA-1 or SHA-256.
        for (const std::string& wrong :
             {std::string("correct horsf"), std::string(), std::string(300, 'x')}) {
            TXVASNPrivateKeyInfo info(TXVASNSensitive);
            try {
                TXVKRYUtility::getPrivateKeyInfo(encrypted, buffer(wrong), info);
                ADD_FAILURE() << "decrypted with the password \"" << wrong << "\"";
            } catch (const TXVKRYException& e) {
                // Wrongly decrypted data ends in valid padding about once in 256 times. Such a
                // case gets past the padding check and fails only when the key is decoded, and it
                // must give the same error.
                EXPECT_EQ(e.getError(), TXVError::DecryptionFailed);
            }
            // A failed decryption leaves the caller's record unset.
            EXPECT_FALSE(info.is_present());
        }

        // A changed first block garbles the start of the key's encoding, which then does not decode.
        const unsigned char* data = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(encrypted.encryptedData.get_value(data, length), 0);
        std::string damaged(reinterpret_cast<const char*>(data), length);
        // All the schemes use CBC, where a changed ciphertext byte spoils its own block and one
        // byte of the next. The padding in the last block stays valid, so here the error has to
        // come from decoding.
        damaged.front() ^= 0x5a;
        ASSERT_EQ(encrypted.encryptedData.set_value(damaged.data(), damaged.size()), 0);
        TXVASNPrivateKeyInfo info(TXVASNSensitive);
        try {
            TXVKRYUtility::getPrivateKeyInfo(encrypted, buffer("correct horse"), info);
            ADD_FAILURE() << "decrypted damaged data";
        } catch (const TXVKRYException& e) {
            EXPECT_EQ(e.getError(), TXVError::DecryptionFailed);
        }
    }
}

TEST_F(SoftPkcs8, AnUnknownSchemeIsRefused) {
    TXVASNEncryptedPrivateKeyInfo encrypted;
    encrypt(kSchemes[0], "pw", encrypted);
    ASSERT_EQ(encrypted.encryptionAlgorithm.algorithm.set_value({1, 2, 3, 4}), 0);
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    EXPECT_THROW(TXVKRYUtility::getPrivateKeyInfo(encrypted, buffer("pw"), info), TXVKRYException);
}

}  // namespace
