// The symmetric classes as the module sees them, through the scripted module in front of SoftHSM:
// the temporary key object and the mechanisms with their parameters (RC2 and RC4 too, which
// SoftHSM lacks), the constructor's refusals, when Init reaches the token, and how the key object
// goes.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "attributetemplate.h"
#include "ciphertest.h"
#include "pkcs11krysymmetricdecryptionalgorithm.h"
#include "pkcs11krysymmetricencryptionalgorithm.h"
#include "support/toolkit.h"

using namespace cryptotest;
using namespace ciphertest;
using p11kry::SymmetricKind;

namespace {

// SoftHSM knows neither RC2 nor RC4. Their key objects are kept as generic secrets, and their init
// calls are accepted without running: what the test looks at is what was sent.
CK_RV createRc2AndRc4AsGeneric(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                               CK_OBJECT_HANDLE_PTR object) {
    std::vector<CK_ATTRIBUTE> sent(attributes, attributes + count);
    static CK_KEY_TYPE generic = CKK_GENERIC_SECRET;
    for (CK_ATTRIBUTE& a : sent) {
        if (a.type != CKA_KEY_TYPE) continue;
        const CK_KEY_TYPE type = *static_cast<const CK_KEY_TYPE*>(a.pValue);
        if (type == CKK_RC2 || type == CKK_RC4) a.pValue = &generic;
    }
    return scripted::underlying<CK_C_CreateObject>(SCRIPTED_C_CreateObject)(session, sent.data(), count,
                                                                            object);
}

CK_RV acceptInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) { return CKR_OK; }

void offer(CK_MECHANISM_TYPE mechanism, CK_FLAGS flags) {
    const CK_MECHANISM_INFO info{1, 256, flags};
    scripted_set_mechanism_info(mechanism, &info);
}

void acceptEveryCipher() {
    offer(CKM_RC2_CBC, CKF_ENCRYPT | CKF_DECRYPT);
    offer(CKM_RC2_CBC_PAD, CKF_ENCRYPT | CKF_DECRYPT);
    offer(CKM_RC4, CKF_ENCRYPT | CKF_DECRYPT);
    scripted::replace(SCRIPTED_C_CreateObject, &createRc2AndRc4AsGeneric);
    scripted::replace(SCRIPTED_C_EncryptInit, &acceptInit);
    scripted::replace(SCRIPTED_C_DecryptInit, &acceptInit);
}

using EncryptionMaker = std::function<TXVKRYEncryptionAlgorithm*(
    const TXVKRYAlgorithmFactory&, const TXVKRYKey&, const TXVASNCBuffer&, bool)>;
using DecryptionMaker = std::function<TXVKRYDecryptionAlgorithm*(
    const TXVKRYAlgorithmFactory&, const TXVKRYKey&, const TXVASNCBuffer&, bool)>;

template <auto Maker>
TXVKRYEncryptionAlgorithm* encryptionBy(const TXVKRYAlgorithmFactory& f, const TXVKRYKey& key,
                                        const TXVASNCBuffer& iv, bool pad) {
    return (f.*Maker)(key, iv, pad);
}

template <auto Maker>
TXVKRYDecryptionAlgorithm* decryptionBy(const TXVKRYAlgorithmFactory& f, const TXVKRYKey& key,
                                        const TXVASNCBuffer& iv, bool pad) {
    return (f.*Maker)(key, iv, pad, nullptr);
}

// The RC4 makers take the key alone.
TXVKRYEncryptionAlgorithm* rc4Encryption(const TXVKRYAlgorithmFactory& f, const TXVKRYKey& key,
                                         const TXVASNCBuffer&, bool) {
    return f.make_RC4_EncryptionAlgorithm(key);
}

TXVKRYDecryptionAlgorithm* rc4Decryption(const TXVKRYAlgorithmFactory& f, const TXVKRYKey& key,
                                         const TXVASNCBuffer&, bool) {
    return f.make_RC4_DecryptionAlgorithm(key);
}

struct ParameterCase {
    std::string name;
    EncryptionMaker encryption;
    DecryptionMaker decryption;
    TXVKRYKeyAlgorithm algorithm;
    std::string keyHex;
    std::string ivHex;
    bool pad;
    CK_MECHANISM_TYPE mechanism;
    CK_KEY_TYPE keyType;
    CK_ULONG rc2EffectiveBits;  // 0: the parameter is the IV as given
    std::string valueHex;       // CKA_VALUE as the token gets it
};

void PrintTo(const ParameterCase& c, std::ostream* out) { *out << c.name; }

const ParameterCase kParameterCases[] = {
    {"Rc2Padded", encryptionBy<&TXVKRYAlgorithmFactory::make_RC2CBCIV8_EncryptionAlgorithm>,
     decryptionBy<&TXVKRYAlgorithmFactory::make_RC2CBCIV8_DecryptionAlgorithm>, TXVKRYKeyAlgorithm::RC2,
     "00112233445566778899aabbccddeeff", "0102030405060708", true, CKM_RC2_CBC_PAD, CKK_RC2, 128,
     "00112233445566778899aabbccddeeff"},
    {"Rc2FortyBitsPlain", encryptionBy<&TXVKRYAlgorithmFactory::make_RC2CBCIV8_EncryptionAlgorithm>,
     decryptionBy<&TXVKRYAlgorithmFactory::make_RC2CBCIV8_DecryptionAlgorithm>, TXVKRYKeyAlgorithm::RC2,
     "a1a2a3a4a5", "f0e0d0c0b0a09080", false, CKM_RC2_CBC, CKK_RC2, 40, "a1a2a3a4a5"},
    {"Rc4WithoutIv", rc4Encryption, rc4Decryption, TXVKRYKeyAlgorithm::RC4,
     "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "", true, CKM_RC4, CKK_RC4, 0, "0f1e2d3c4b5a69788796a5b4c3d2e1f0"},
    // The token judges an IV of an odd length.
    {"AesWithTheIvAsGiven", encryptionBy<&TXVKRYAlgorithmFactory::make_AESCBC_EncryptionAlgorithm>,
     decryptionBy<&TXVKRYAlgorithmFactory::make_AESCBC_DecryptionAlgorithm>, TXVKRYKeyAlgorithm::AES,
     "000102030405060708090a0b0c0d0e0f", "aabbccddeeff00112233", true, CKM_AES_CBC_PAD, CKK_AES, 0,
     "000102030405060708090a0b0c0d0e0f"},
    // Each byte gets the odd parity of the DES standard in its low bit.
    {"DesParityCorrected", encryptionBy<&TXVKRYAlgorithmFactory::make_DESCBCIV8_EncryptionAlgorithm>,
     decryptionBy<&TXVKRYAlgorithmFactory::make_DESCBCIV8_DecryptionAlgorithm>, TXVKRYKeyAlgorithm::DES,
     "0001020304050607", "1122334455667788", false, CKM_DES_CBC, CKK_DES, 0, "0101020204040707"},
    {"TripleDesParityCorrected",
     encryptionBy<&TXVKRYAlgorithmFactory::make_DES3KEYEDECBCIV8_EncryptionAlgorithm>,
     decryptionBy<&TXVKRYAlgorithmFactory::make_DES3KEYEDECBCIV8_DecryptionAlgorithm>,
     TXVKRYKeyAlgorithm::TripleDES, "fefe0e0e1f1f8080101010101010101001020408102040ff", "0000000000000000",
     true, CKM_DES3_CBC_PAD, CKK_DES3, 0, "fefe0e0e1f1f8080101010101010101001020408102040fe"},
};

TXVBuffer ulongBytes(CK_ULONG value) { return TXVBuffer(&value, sizeof value); }
TXVBuffer boolByte(CK_BBOOL value) { return TXVBuffer(&value, 1); }

class SymmetricParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(SymmetricParameters, ReachTheTokenWithTheKeyObjectAndTheMechanism) {
    const ParameterCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    acceptEveryCipher();
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVBuffer keyBytes = fromHex(c.keyHex);
    const TXVKRYKey key = secretKey(c.algorithm, keyBytes);
    const TXVBuffer iv = fromHex(c.ivHex);

    TXVBuffer expectedParameter = iv;
    if (c.rc2EffectiveBits != 0) {
        CK_RC2_CBC_PARAMS rc2{c.rc2EffectiveBits, {}};
        std::copy(iv.getValue(), iv.getValue() + iv.getLength(), rc2.iv);
        expectedParameter = TXVBuffer(&rc2, sizeof rc2);
    }

    scripted_clear_calls();
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor(c.encryption(*factory, key, iv.get(), c.pad));
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(c.decryption(*factory, key, iv.get(), c.pad));
    ASSERT_NE(encryptor, nullptr);
    ASSERT_NE(decryptor, nullptr);
    encryptor->encryptDataInit();
    decryptor->decryptDataInit();

    const std::vector<ScriptedCall> creates = callsOf(SCRIPTED_C_CreateObject);
    ASSERT_EQ(creates.size(), 2u);
    const std::vector<ScriptedCall> inits = {callsOf(SCRIPTED_C_EncryptInit).at(0),
                                             callsOf(SCRIPTED_C_DecryptInit).at(0)};
    const std::string labels[] = {"wodra_enc", "wodra_dec"};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(labels[i]);
        const ScriptedCall& create = creates[i];
        EXPECT_EQ(create.attributeCount, 10u);
        EXPECT_EQ(attributeOf(create, CKA_CLASS), ulongBytes(CKO_SECRET_KEY));
        EXPECT_EQ(attributeOf(create, CKA_KEY_TYPE), ulongBytes(c.keyType));
        EXPECT_EQ(attributeOf(create, CKA_TOKEN), boolByte(CK_FALSE));
        EXPECT_EQ(attributeOf(create, CKA_LABEL), bufferOf(labels[i]));
        EXPECT_EQ(hexOf(attributeOf(create, CKA_VALUE)), c.valueHex);
        EXPECT_EQ(attributeOf(create, CKA_SENSITIVE), boolByte(CK_FALSE));
        EXPECT_EQ(attributeOf(create, CKA_EXTRACTABLE), boolByte(CK_FALSE));
        EXPECT_EQ(attributeOf(create, CKA_ENCRYPT), boolByte(CK_TRUE));
        EXPECT_EQ(attributeOf(create, CKA_DECRYPT), boolByte(CK_TRUE));
        EXPECT_EQ(attributeOf(create, CKA_MODIFIABLE), boolByte(CK_TRUE));

        EXPECT_EQ(inits[i].mechanism, c.mechanism);
        EXPECT_EQ(hexOf(parameterOf(inits[i])), hexOf(expectedParameter));
        EXPECT_EQ(inits[i].object, create.handleOut) << "each object uses its own key object";
    }
    EXPECT_EQ(hexOf(key.getKeyBlob()), c.keyHex) << "the host's key keeps its bytes";
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SymmetricParameters, ::testing::ValuesIn(kParameterCases), CaseName());

// An RC2 IV must fill the parameter's eight bytes; nothing else is sent, and the refusal does
// not count as an opened operation.
TEST(Rc2, AnIvOfAnotherLengthIsRefusedByInit) {
    CryptoToken token({}, Route::Scripted);
    acceptEveryCipher();
    const TXVKRYKey key = secretKey(TXVKRYKeyAlgorithm::RC2, patternBytes(16, 1));
    for (const std::size_t length : {0u, 7u, 16u}) {
        SCOPED_TRACE(length);
        PKCS11KRYSymmetricEncryptionAlgorithm encryptor(SymmetricKind::Rc2, token.slotManager(), key,
                                                        patternBytes(length, 2), true);
        PKCS11KRYSymmetricDecryptionAlgorithm decryptor(SymmetricKind::Rc2, token.slotManager(), key,
                                                        patternBytes(length, 2), true);
        ASSERT_TRUE(encryptor.isAvailable());
        ASSERT_TRUE(decryptor.isAvailable());
        scripted_clear_calls();
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                encryptor.encryptDataInit();
                ADD_FAILURE() << "Init took an IV of " << length << " bytes";
            } catch (const TXVPKCS11Exception& e) {
                EXPECT_EQ(e.getError(), TXVError::BadArgument);
            }
            EXPECT_THROW(decryptor.decryptData(patternBytes(8, 3).get()), TXVPKCS11Exception);
        }
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_EncryptInit) + scripted_call_count(SCRIPTED_C_DecryptInit),
                  0u);
    }
}

// The constructor's refusals leave the object unavailable, and nothing on the token.
struct RefusalCase {
    std::string name;
    std::function<void()> describeToken;  // before the module is loaded
    SymmetricKind kind;
    TXVKRYKeyType keyType;
    bool decrypt;
    bool pad;
    int code;  // 0: the object is available
    std::string message;
    bool asksMechanisms;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

void removable() { scripted_set_slot_flags(CKF_TOKEN_PRESENT | CKF_REMOVABLE_DEVICE); }
void aesPadForDecryptionOnly() { offer(CKM_AES_CBC_PAD, CKF_DECRYPT); }
void onlyAesPadListed() {
    const CK_MECHANISM_TYPE listed[] = {CKM_AES_CBC_PAD};
    scripted_set_mechanisms(listed, 1);
}

constexpr auto kSecret = TXVKRYKeyType::Secret;
constexpr int kUnable = TXVError::AttributeMissing;

const RefusalCase kRefusals[] = {
    {"RemovableTokenForEncryption", removable, SymmetricKind::Aes, kSecret, false, true,
     TXVError::RemovableTokenNotSupported, "removeable token not supported for encryption factory.", false},
    {"RemovableTokenForDecryption", removable, SymmetricKind::Aes, kSecret, true, true,
     TXVError::RemovableTokenNotSupported, "removeable token not supported for decryption factory.", false},
    {"TwoKeyTripleDes",
     {},
     SymmetricKind::TripleDes2Key,
     kSecret,
     true,
     true,
     kUnable,
     "des2 mechanism not supported.",
     true},
    {"UnknownKind",
     {},
     static_cast<SymmetricKind>(6),
     kSecret,
     false,
     true,
     kUnable,
     "Mechanism not supported by token.",
     true},
    {"MechanismOfferedForTheOtherDirection", aesPadForDecryptionOnly, SymmetricKind::Aes, kSecret, false,
     true, kUnable, "Mechanism not supported by token.", true},
    {"MechanismOfferedForThisDirection", aesPadForDecryptionOnly, SymmetricKind::Aes, kSecret, true, true, 0,
     "", true},
    {"UnpaddedMechanismNotListed", onlyAesPadListed, SymmetricKind::Aes, kSecret, true, false, kUnable,
     "Mechanism not supported by token.", true},
    {"NotASecretKey",
     {},
     SymmetricKind::Aes,
     TXVKRYKeyType::Private,
     false,
     true,
     kUnable,
     "Only secret key type is supported.",
     true},
};

class SymmetricRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SymmetricRefusals, LeaveTheObjectUnavailableWithItsReason) {
    const RefusalCase& c = GetParam();
    CryptoToken token({}, Route::Scripted, c.describeToken);
    const TXVKRYKey key(c.keyType, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw, patternBytes(16, 4));
    const TXVBuffer iv = patternBytes(16, 5);

    scripted_clear_calls();
    bool available = false;
    const TXVException* refusal = nullptr;
    std::unique_ptr<PKCS11KRYSymmetricEncryptionAlgorithm> encryptor;
    std::unique_ptr<PKCS11KRYSymmetricDecryptionAlgorithm> decryptor;
    if (c.decrypt) {
        decryptor = std::make_unique<PKCS11KRYSymmetricDecryptionAlgorithm>(c.kind, token.slotManager(), key,
                                                                            iv, c.pad);
        available = decryptor->isAvailable();
        refusal = decryptor->refusal();
    } else {
        encryptor = std::make_unique<PKCS11KRYSymmetricEncryptionAlgorithm>(c.kind, token.slotManager(), key,
                                                                            iv, c.pad);
        available = encryptor->isAvailable();
        refusal = encryptor->refusal();
    }

    EXPECT_EQ(scripted_call_count(SCRIPTED_C_GetMechanismList) != 0, c.asksMechanisms);
    if (c.code == 0) {
        EXPECT_TRUE(available);
        EXPECT_EQ(refusal, nullptr);
        EXPECT_EQ(scripted_call_count(SCRIPTED_C_CreateObject), 1u);
        return;
    }
    EXPECT_FALSE(available);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->getError(), c.code);
    EXPECT_STREQ(refusal->getMessage().c_str(), c.message.c_str());
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_CreateObject), 0u);
    // An unavailable object has nothing to destroy.
    encryptor.reset();
    decryptor.reset();
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_DestroyObject), 0u);
}

INSTANTIATE_TEST_SUITE_P(Constructor, SymmetricRefusals, ::testing::ValuesIn(kRefusals), CaseName());

TEST(SymmetricMakers, AnswerNullOnARemovableToken) {
    CryptoToken token({}, Route::Scripted, removable);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVKRYKey key = secretKey(TXVKRYKeyAlgorithm::AES, patternBytes(16, 6));
    const TXVBuffer iv = patternBytes(16, 7);
    EXPECT_EQ(std::unique_ptr<TXVKRYEncryptionAlgorithm>(
                  factory->make_AESCBC_EncryptionAlgorithm(key, iv.get(), true)),
              nullptr);
    EXPECT_EQ(std::unique_ptr<TXVKRYDecryptionAlgorithm>(
                  factory->make_AESCBC_DecryptionAlgorithm(key, iv.get(), true, nullptr)),
              nullptr);
}

// Init opens the token's operation once, and only an init call that the token accepted counts:
// after a refusal the next operation opens its own instead of running in whatever is open.
TEST(SymmetricInit, OpensOnceAndOnlyWhenTheTokenAccepted) {
    CryptoToken token({}, Route::Scripted);
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVBuffer keyBytes = patternBytes(16, 8);
    const TXVBuffer iv = patternBytes(16, 9);
    const TXVBuffer plain = patternBytes(40, 10);
    const TXVBuffer expected = opensslEnc(token.dir(), {"aes-128-cbc"}, keyBytes, iv, true, false, plain);
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor(factory->make_AESCBC_EncryptionAlgorithm(
        secretKey(TXVKRYKeyAlgorithm::AES, keyBytes), iv.get(), true));
    ASSERT_NE(encryptor, nullptr);

    scripted_clear_calls();
    scripted_fail_call(SCRIPTED_C_EncryptInit, 1, 1, CKR_DEVICE_ERROR);
    EXPECT_THROW(encryptor->encryptDataInit(), TXVPKCS11Exception);

    encryptor->encryptDataInit();
    encryptor->encryptDataInit();  // already open: no call
    TXVBuffer inParts = encryptor->encryptDataUpdate(plain.get());
    inParts.append(encryptor->encryptDataFinal());
    EXPECT_EQ(hexOf(inParts), hexOf(expected));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_EncryptInit), 2u);

    encryptor->encryptDataInit();  // the one-shot completes the operation opened here
    EXPECT_EQ(hexOf(encryptor->encryptData(plain.get())), hexOf(expected));
    EXPECT_EQ(hexOf(encryptor->encryptData(plain.get())), hexOf(expected));
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_EncryptInit), 4u);
}

// On a token whose clones all share the slot master's session, the session outlives the object:
// its key object must go with the object, and only its own.
TEST(TemporaryKey, GoesWithItsObjectEvenWhenTheSessionLivesOn) {
    CryptoToken token({}, Route::Scripted, [] { scripted_set_token_manufacturer("Atmel/DRN"); });
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVKRYKey key = secretKey(TXVKRYKeyAlgorithm::AES, patternBytes(16, 11));
    const TXVBuffer iv = patternBytes(16, 12);
    const auto keyObjects = [&](const std::string& label) {
        AttributeTemplate search;
        search.setString(CKA_LABEL, TXVString(label.c_str()));
        std::vector<CK_OBJECT_HANDLE> found;
        token.slotManager().findObjects(search, found);
        return found.size();
    };

    std::unique_ptr<TXVKRYEncryptionAlgorithm> first(
        factory->make_AESCBC_EncryptionAlgorithm(key, iv.get(), true));
    std::unique_ptr<TXVKRYEncryptionAlgorithm> second(
        factory->make_AESCBC_EncryptionAlgorithm(key, iv.get(), true));
    std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor(
        factory->make_AESCBC_DecryptionAlgorithm(key, iv.get(), true, nullptr));
    ASSERT_TRUE(first && second && decryptor);
    EXPECT_EQ(keyObjects("wodra_enc"), 2u);
    EXPECT_EQ(keyObjects("wodra_dec"), 1u);

    first.reset();
    EXPECT_EQ(keyObjects("wodra_enc"), 1u);
    const TXVBuffer plain = patternBytes(16, 13);
    EXPECT_EQ(hexOf(decryptor->decryptData(second->encryptData(plain.get()).get())), hexOf(plain));
    second.reset();
    decryptor.reset();
    EXPECT_EQ(keyObjects("wodra_enc") + keyObjects("wodra_dec"), 0u);
}

TEST(TemporaryKey, AFailedDestroyIsTracedAndIgnored) {
    CryptoToken token({}, Route::Scripted);
    const TXVKRYKey key = secretKey(TXVKRYKeyAlgorithm::AES, patternBytes(16, 14));
    auto decryptor = std::make_unique<PKCS11KRYSymmetricDecryptionAlgorithm>(
        SymmetricKind::Aes, token.slotManager(), key, patternBytes(16, 15), true);
    ASSERT_TRUE(decryptor->isAvailable());

    scripted_fail_call(SCRIPTED_C_DestroyObject, 1, 1, CKR_DEVICE_ERROR);
    const txvtest::TraceCapture trace;
    EXPECT_NO_THROW(decryptor.reset());
    const std::vector<std::string> lines = trace.lines("./pkcs11/src/pkcs11krysymmetricdecryptionalgorithm");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("C_DestroyObject"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "destructor so ignore exception");
}

}  // namespace
