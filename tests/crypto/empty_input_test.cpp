// An empty input on SoftHSM: each object hands it to the token, OpenSSL judges what the token made
// of it, and the same object goes on working. A token that is handed no valid pointer for an empty
// input refuses it and can leave its operation open, which breaks the object for good.
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ciphertest.h"
#include "pkcs11client.h"

using namespace cryptotest;
using namespace ciphertest;

namespace {

// An object made for one case: run gives its result for the data; holds is OpenSSL's verdict on
// that result.
struct Subject {
    std::function<TXVBuffer(const TXVBuffer& data)> run;
    std::function<bool(const TXVBuffer& data, const TXVBuffer& result)> holds;
};

struct EmptyCase {
    const char* name;
    const KeySpec* key;        // generated on the token first; null: none
    ScriptedFunction carrier;  // the module call that carries the input
    Subject (*make)(CryptoToken& token);
};
void PrintTo(const EmptyCase& c, std::ostream* os) { *os << c.name; }

Subject rsaSignature(CryptoToken& token) {
    const TokenKey& key = token.key(kRsaKey.label);
    const std::shared_ptr<TXVKRYSignatureAlgorithm> signer(
        token.factory()->make_SHA256WithRSA_SignatureAlgorithm(key.privateKey));
    if (signer == nullptr) throw std::runtime_error("no signature object");
    return {[signer](const TXVBuffer& data) { return signer->signData(data.get()); },
            [&token, &key](const TXVBuffer& data, const TXVBuffer& signature) {
                return opensslVerifies(token.dir(), key, "sha256", data, signature);
            }};
}

Subject rsaEncryption(CryptoToken& token) {
    const auto key = std::make_shared<ImportedRsaKey>(importRsaKey(token, "rsa-enc", "b1"));
    const std::shared_ptr<TXVKRYEncryptionAlgorithm> encryptor(
        token.factory()->make_RSAPKCS_EncryptionAlgorithm(key->publicKey));
    if (encryptor == nullptr) throw std::runtime_error("no encryption object");
    return {[encryptor](const TXVBuffer& data) { return encryptor->encryptData(data.get()); },
            [&token, key](const TXVBuffer& data, const TXVBuffer& ciphertext) {
                const TXVBuffer opened =
                    opensslPkeyutl(token.dir(), {"-decrypt", "-inkey", key->privatePem.string()}, ciphertext);
                return ciphertext.getLength() == 256 && opened == data;
            }};
}

Subject aesEncryption(CryptoToken& token) {
    const TXVBuffer keyBytes = patternBytes(16, 0x51);
    const TXVBuffer iv = patternBytes(16, 0xC0);
    const std::shared_ptr<TXVKRYEncryptionAlgorithm> encryptor(
        token.factory(kSymmetricEnabled)
            ->make_AESCBC_EncryptionAlgorithm(secretKey(TXVKRYKeyAlgorithm::AES, keyBytes), iv.get(), true));
    if (encryptor == nullptr) throw std::runtime_error("no encryption object");
    return {[encryptor](const TXVBuffer& data) { return encryptor->encryptData(data.get()); },
            [&token, keyBytes, iv](const TXVBuffer& data, const TXVBuffer& ciphertext) {
                return opensslEnc(token.dir(), {"aes-128-cbc"}, keyBytes, iv, true, true, ciphertext) == data;
            }};
}

Subject sha256Digest(CryptoToken& token) {
    const std::shared_ptr<TXVKRYDigestAlgorithm> digest(
        token.factory(TXVKRYAttachInfo::PKCS11(true, false, false, false))->make_SHA256_DigestAlgorithm());
    if (digest == nullptr) throw std::runtime_error("no digest object");
    return {[digest](const TXVBuffer& data) { return digest->digestData(data.get()); },
            [&token](const TXVBuffer& data, const TXVBuffer& result) {
                return result == opensslDigest(token.dir(), "sha256", data);
            }};
}

// The call layer's single-part digest, which no object uses.
Subject clientDigest(CryptoToken& token) {
    SlotManager& slotManager = token.slotManager();
    return {[&slotManager](const TXVBuffer& data) {
                CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
                slotManager.getClient()->digestInit(slotManager.session().get(), &sha256);
                TXVBuffer result;
                slotManager.getClient()->digest(slotManager.session().get(), data.get(), result);
                return result;
            },
            [&token](const TXVBuffer& data, const TXVBuffer& result) {
                return result == opensslDigest(token.dir(), "sha256", data);
            }};
}

const EmptyCase kCases[] = {
    {"SHA256WithRSASignature", &kRsaKey, SCRIPTED_C_Sign, &rsaSignature},
    {"RSAPKCSEncryption", nullptr, SCRIPTED_C_Encrypt, &rsaEncryption},
    {"AESCBCPaddedEncryption", nullptr, SCRIPTED_C_Encrypt, &aesEncryption},
    {"SHA256DigestObject", nullptr, SCRIPTED_C_DigestUpdate, &sha256Digest},
    {"ClientDigest", nullptr, SCRIPTED_C_Digest, &clientDigest},
};

// OpenSSL's verdict on what the object makes of data. A throw fails the test and yields false,
// so that the test goes on to show what the object does next.
bool holdsFor(const Subject& subject, const TXVBuffer& data) {
    try {
        return subject.holds(data, subject.run(data));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "for " << data.getLength() << " bytes: " << e.what();
        return false;
    }
}

class EmptyInput : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(EmptyInput, IsTakenByTheTokenAndTheObjectWorksOn) {
    const EmptyCase& c = GetParam();
    std::vector<KeySpec> keys;
    if (c.key != nullptr) keys.push_back(*c.key);
    CryptoToken token(keys, Route::Scripted);
    const Subject subject = c.make(token);

    scripted_clear_calls();
    const TXVBuffer empty;
    EXPECT_TRUE(holdsFor(subject, empty));
    const std::vector<ScriptedCall> carried = callsOf(c.carrier);
    ASSERT_FALSE(carried.empty());
    for (const ScriptedCall& call : carried) {
        EXPECT_EQ(call.input.length, 0u);
        EXPECT_EQ(call.rv, CKR_OK) << "the token refused the empty input";
    }

    const TXVBuffer data = bufferOf("the next input of the same object");
    EXPECT_TRUE(holdsFor(subject, data));
    EXPECT_TRUE(holdsFor(subject, empty));
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, EmptyInput, ::testing::ValuesIn(kCases), CaseName());

}  // namespace
