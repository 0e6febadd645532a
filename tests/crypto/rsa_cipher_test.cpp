// RSA encryption and decryption with keys that SoftHSM holds, judged by OpenSSL, which holds the
// same pairs; the 36-byte road of the encryption class; an Init that failed.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ciphertest.h"
#include "txvexception.h"

using namespace cryptotest;
using namespace ciphertest;

namespace {

using EncryptionMaker = TXVKRYEncryptionAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&) const;
using DecryptionMaker = TXVKRYDecryptionAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&) const;

struct RsaModeCase {
    std::string name;
    EncryptionMaker encryption;
    DecryptionMaker decryption;
    std::vector<std::string> padding;  // openssl pkeyutl's options for the mode
    std::size_t plaintextLength;
};

void PrintTo(const RsaModeCase& c, std::ostream* out) { *out << c.name; }

const RsaModeCase kModes[] = {
    {"Pkcs1",
     &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm,
     &TXVKRYAlgorithmFactory::make_RSAPKCS_DecryptionAlgorithm,
     {},
     100},
    {"Raw",
     &TXVKRYAlgorithmFactory::make_RSA_EncryptionAlgorithm,
     &TXVKRYAlgorithmFactory::make_RSA_DecryptionAlgorithm,
     {"-pkeyopt", "rsa_padding_mode:none"},
     256},
};

// A plaintext that fits the mode: a raw block must stay below the modulus.
TXVBuffer plaintextFor(const RsaModeCase& mode, unsigned char seed) {
    TXVBuffer plain = patternBytes(mode.plaintextLength, seed);
    plain.getWritableValue()[0] = 0;
    return plain;
}

std::vector<std::string> with(std::vector<std::string> options, const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

class RsaModes : public ::testing::TestWithParam<RsaModeCase> {};

TEST_P(RsaModes, TheTokensCiphertextOpensslDecrypts) {
    const RsaModeCase& mode = GetParam();
    CryptoToken token({});
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor(((*factory).*mode.encryption)(key.publicKey));
    ASSERT_NE(encryptor, nullptr);

    // Twice: each one-shot looks the key up and opens its operation afresh.
    const unsigned char seeds[] = {1, 2};
    for (const unsigned char seed : seeds) {
        const TXVBuffer plain = plaintextFor(mode, seed);
        const TXVBuffer ciphertext = encryptor->encryptData(plain.get());
        EXPECT_EQ(ciphertext.getLength(), 256u);
        const TXVBuffer decrypted = opensslPkeyutl(
            token.dir(), with({"-decrypt", "-inkey", key.privatePem.string()}, mode.padding), ciphertext);
        EXPECT_EQ(hexOf(decrypted), hexOf(plain));
    }
}

TEST_P(RsaModes, WhatOpensslEncryptsTheTokenDecrypts) {
    const RsaModeCase& mode = GetParam();
    CryptoToken token({});
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(((*factory).*mode.decryption)(key.privateKey));
    ASSERT_NE(decryptor, nullptr);

    const unsigned char seeds[] = {3, 4};
    for (const unsigned char seed : seeds) {
        const TXVBuffer plain = plaintextFor(mode, seed);
        const TXVBuffer ciphertext = opensslPkeyutl(
            token.dir(), with({"-encrypt", "-pubin", "-inkey", key.publicPem.string()}, mode.padding), plain);
        const TXVBuffer decrypted = decryptor->decryptData(ciphertext.get());
        EXPECT_EQ(hexOf(decrypted), hexOf(plain));
        EXPECT_TRUE(decrypted.isSensitive());
    }
}

INSTANTIATE_TEST_SUITE_P(SoftHsm, RsaModes, ::testing::ValuesIn(kModes), CaseName());

// Which road encryptData takes: the token signs exactly 36 bytes (the MD5 and SHA-1 pair of the
// older TLS handshakes) under a private key with CKM_RSA_PKCS when it signs with the mode's
// mechanism; everything else is encrypted.
struct RoadCase {
    std::string name;
    EncryptionMaker maker;
    CK_MECHANISM_TYPE modeMechanism;
    bool signable;
    std::size_t length;
    bool privateKey;
    bool signs;
};

void PrintTo(const RoadCase& c, std::ostream* out) { *out << c.name; }

const RoadCase kRoads[] = {
    {"Pkcs1SignsTheDigestPair", &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm, CKM_RSA_PKCS, true,
     36, true, true},
    {"RawSignsTheDigestPairWithPkcs1", &TXVKRYAlgorithmFactory::make_RSA_EncryptionAlgorithm, CKM_RSA_X_509,
     true, 36, true, true},
    {"ShorterDataIsEncrypted", &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm, CKM_RSA_PKCS, true,
     35, false, false},
    {"LongerDataIsEncrypted", &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm, CKM_RSA_PKCS, true,
     37, false, false},
    {"WithoutSigningTheDigestPairIsEncrypted", &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm,
     CKM_RSA_PKCS, false, 36, false, false},
    {"APublicKeyEncryptsTheDigestPair", &TXVKRYAlgorithmFactory::make_RSAPKCS_EncryptionAlgorithm,
     CKM_RSA_PKCS, true, 36, false, false},
};

class DigestPairRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(DigestPairRoad, IsTakenOnlyForThirtySixSignableBytes) {
    const RoadCase& road = GetParam();
    CryptoToken token({}, Route::Scripted);
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    if (!road.signable) {
        const CK_MECHANISM_INFO encryptOnly{512, 16384, CKF_ENCRYPT | CKF_DECRYPT};
        scripted_set_mechanism_info(road.modeMechanism, &encryptOnly);
    }
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor(
        ((*factory).*road.maker)(road.privateKey ? key.privateKey : key.publicKey));
    ASSERT_NE(encryptor, nullptr);
    const TXVBuffer data = patternBytes(road.length, 9);

    scripted_clear_calls();
    const TXVBuffer result = encryptor->encryptData(data.get());

    if (road.signs) {
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_EncryptInit) + scripted_call_count(SCRIPTED_C_Encrypt), 0u);
        const std::vector<ScriptedCall> signInits = callsOf(SCRIPTED_C_SignInit);
        ASSERT_EQ(signInits.size(), 1u);
        EXPECT_EQ(signInits[0].mechanism, static_cast<CK_MECHANISM_TYPE>(CKM_RSA_PKCS));
        const std::vector<ScriptedCall> signs =
            callsOf(SCRIPTED_C_Sign);  // a length query, then the signature
        ASSERT_FALSE(signs.empty());
        EXPECT_EQ(hexOf(inputOf(signs.back())), hexOf(data)) << "the bytes themselves, no digest";
        const TXVBuffer recovered = opensslPkeyutl(
            token.dir(), {"-verifyrecover", "-pubin", "-inkey", key.publicPem.string()}, result);
        EXPECT_EQ(hexOf(recovered), hexOf(data));
    } else {
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_SignInit), 0u);
        const std::vector<ScriptedCall> inits = callsOf(SCRIPTED_C_EncryptInit);
        ASSERT_EQ(inits.size(), 1u);
        EXPECT_EQ(inits[0].mechanism, road.modeMechanism);
        EXPECT_EQ(inits[0].mechanismParameter.length, 0u);
        const TXVBuffer decrypted =
            opensslPkeyutl(token.dir(), {"-decrypt", "-inkey", key.privatePem.string()}, result);
        EXPECT_EQ(hexOf(decrypted), hexOf(data));
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, DigestPairRoad, ::testing::ValuesIn(kRoads), CaseName());

// A failed Init opened nothing, so the next one-shot must open its own operation; on a session
// that other objects share, whatever operation is open there would not be this object's.
TEST(RsaInit, AFailedInitIsRepeatedByTheNextOperation) {
    CryptoToken token({}, Route::Scripted);
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(
        factory->make_RSAPKCS_DecryptionAlgorithm(key.privateKey));
    ASSERT_NE(decryptor, nullptr);
    const TXVBuffer plain = patternBytes(48, 5);
    const TXVBuffer ciphertext =
        opensslPkeyutl(token.dir(), {"-encrypt", "-pubin", "-inkey", key.publicPem.string()}, plain);

    scripted_clear_calls();
    scripted_fail_call(SCRIPTED_C_DecryptInit, 1, 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(decryptor->decryptDataInit(), TXVPKCS11Exception);

    EXPECT_EQ(hexOf(decryptor->decryptData(ciphertext.get())), hexOf(plain));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DecryptInit), 2u);
}

// On a token of one session every object shares the slot's session. An Init made before that
// session was lost opened nothing on the session that replaced it, where another object's
// operation, with another key, may be open.
TEST(RsaInit, MadeBeforeTheSessionWasLostNeverDecryptsInAnotherObjectsOperation) {
    CryptoToken token({}, Route::Scripted, [] { scripted_set_max_sessions(1); });
    const ImportedRsaKey mineKey = importRsaKey(token, "mine", "b1");
    const ImportedRsaKey theirsKey = importRsaKey(token, "theirs", "b2");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> mine(
        factory->make_RSA_DecryptionAlgorithm(mineKey.privateKey));
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> theirs(
        factory->make_RSA_DecryptionAlgorithm(theirsKey.privateKey));
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    const RsaModeCase& raw = kModes[1];
    const TXVBuffer plain = plaintextFor(raw, 6);
    const auto encryptFor = [&](const ImportedRsaKey& key) {
        return opensslPkeyutl(
            token.dir(), with({"-encrypt", "-pubin", "-inkey", key.publicPem.string()}, raw.padding), plain);
    };
    const TXVBuffer mineCiphertext = encryptFor(mineKey);
    const TXVBuffer theirsCiphertext = encryptFor(theirsKey);

    mine->decryptDataInit();
    endSession(token.slotManager());
    theirs->decryptDataInit();

    try {
        EXPECT_EQ(hexOf(mine->decryptData(mineCiphertext.get())), hexOf(plain));
    } catch (const TXVPKCS11Exception& e) {
        // SoftHSM refuses a new Init while the other operation is open.
        EXPECT_EQ(e.getReturnValue(), static_cast<int>(CKR_OPERATION_ACTIVE)) << e.what();
    }
    EXPECT_EQ(hexOf(theirs->decryptData(theirsCiphertext.get())), hexOf(plain));
    EXPECT_EQ(hexOf(mine->decryptData(mineCiphertext.get())), hexOf(plain));
}

// Construction asks the token nothing about the key: a key that is not there is found missing by
// the first operation, and one of another token is refused at once.
TEST(RsaKeys, AreLookedUpByEachOperation) {
    CryptoToken token({});
    const ImportedRsaKey key = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory();

    const TXVKRYKey absent = tokenKey(token.label(), "b2", TXVKRYKeyAlgorithm::RSA, 2048);
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(
        factory->make_RSAPKCS_DecryptionAlgorithm(absent));
    ASSERT_NE(decryptor, nullptr);
    const TXVBuffer block = patternBytes(256, 1);
    try {
        decryptor->decryptData(block.get());
        ADD_FAILURE() << "decrypted with a key that is not on the token";
    } catch (const TXVPKCS11Exception& e) {
        EXPECT_EQ(e.getError(), TXVError::PrivateKeyNotFound);
        EXPECT_STREQ(e.getMessage().c_str(), "Key Id was not found.  Token may have been removed.");
        EXPECT_STREQ(e.getFile(), "./pkcs11/src/pkcs11krydecryptionalgorithm");
    }

    const TXVKRYKey elsewhere =
        tokenKey("another token", "b1", TXVKRYKeyAlgorithm::RSA, 2048, TXVKRYKeyType::Public);
    EXPECT_EQ(
        std::unique_ptr<TXVKRYEncryptionAlgorithm>(factory->make_RSAPKCS_EncryptionAlgorithm(elsewhere)),
        nullptr);
}

}  // namespace
