// A full trace of the four cipher classes at work: each writes under its own source name, and no
// record shows a key, data or a result. (The call layer shows an IV with its mechanism: an IV is no
// secret.)
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ciphertest.h"
#include "support/toolkit.h"

using namespace cryptotest;
using namespace ciphertest;

namespace {

// The cipher calls run first, with their round trips asserted, and the captured records are
// searched afterwards. A call that failed early therefore cannot pass for one that kept quiet.
TEST(CipherTrace, NamesEachClassAndShowsNoKeyDataOrResult) {
    CryptoToken token({});
    const ImportedRsaKey rsa = importRsaKey(token, "rsa", "b1");
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVBuffer keyBytes = patternBytes(32, 0x51);
    const TXVKRYKey aesKey = secretKey(TXVKRYKeyAlgorithm::AES, keyBytes);
    const TXVBuffer iv = patternBytes(16, 0x61);
    const std::string text = "TopSecretPayload-9c2e-and-some-more-words";
    const TXVBuffer data = bufferOf(text);

    // Everything here is searched for in each record. The ciphertexts join once they exist; the IV
    // stays out, as it may be shown.
    std::vector<TXVBuffer> secrets{keyBytes, data};
    const txvtest::TraceCapture trace;
    {
        // The block ends before the records are read, so whatever the algorithms trace while being
        // destroyed is searched too.
        const std::unique_ptr<TXVKRYEncryptionAlgorithm> rsaEncryptor(
            factory->make_RSAPKCS_EncryptionAlgorithm(rsa.publicKey));
        const std::unique_ptr<TXVKRYDecryptionAlgorithm> rsaDecryptor(
            factory->make_RSAPKCS_DecryptionAlgorithm(rsa.privateKey));
        const std::unique_ptr<TXVKRYEncryptionAlgorithm> aesEncryptor(
            factory->make_AESCBC_EncryptionAlgorithm(aesKey, iv.get(), true));
        const std::unique_ptr<TXVKRYDecryptionAlgorithm> aesDecryptor(
            factory->make_AESCBC_DecryptionAlgorithm(aesKey, iv.get(), true, nullptr));
        ASSERT_TRUE(rsaEncryptor && rsaDecryptor && aesEncryptor && aesDecryptor);

        const TXVBuffer rsaCiphertext = rsaEncryptor->encryptData(data.get());
        ASSERT_EQ(rsaDecryptor->decryptData(rsaCiphertext.get()), data);
        const TXVBuffer aesCiphertext = aesEncryptor->encryptData(data.get());
        aesEncryptor->encryptDataInit();
        // The text has 41 bytes, no multiple of AES's 16-byte block, so the last block comes only
        // with the final call and must be appended. The joined parts can equal the one-shot result
        // because CBC with the same key and IV is deterministic. RSA PKCS #1 padding is random,
        // hence only a round trip above.
        TXVBuffer inParts = aesEncryptor->encryptDataUpdate(data.get());
        inParts.append(aesEncryptor->encryptDataFinal());
        ASSERT_EQ(inParts, aesCiphertext);
        ASSERT_EQ(aesDecryptor->decryptData(aesCiphertext.get()), data);
        secrets.push_back(rsaCiphertext);
        secrets.push_back(aesCiphertext);
    }

    const std::vector<txvtest::TraceRecord> records = trace.records();
    std::set<std::string> entryFiles;
    for (const txvtest::TraceRecord& r : records) {
        if (r.level == TXVTrace::kLevelEntry) entryFiles.insert(r.file);
        const std::string lowered = txvtest::lowered(r.text);
        // Both sides are lowered, so a change of case cannot hide the text. Twelve characters are
        // enough to recognise it.
        EXPECT_EQ(lowered.find(txvtest::lowered(text.substr(0, 12))), std::string::npos)
            << "record: " << r.text;
        for (const TXVBuffer& secret : secrets) {
            // Sixteen digits stand for eight bytes; the AES key, for instance, starts
            // 51585f666d747b82. A secret shorter than eight bytes would make the size() - 16 below
            // wrap round.
            const std::string hex = hexOf(secret);
            // Both ends, to catch a dump that wraps or cuts.
            EXPECT_EQ(lowered.find(hex.substr(0, 16)), std::string::npos) << "record: " << r.text;
            EXPECT_EQ(lowered.find(hex.substr(hex.size() - 16)), std::string::npos) << "record: " << r.text;
        }
    }
    for (const char* unit :
         {"./pkcs11/src/pkcs11kryencryptionalgorithm", "./pkcs11/src/pkcs11krydecryptionalgorithm",
          "./pkcs11/src/pkcs11krysymmetricencryptionalgorithm",
          "./pkcs11/src/pkcs11krysymmetricdecryptionalgorithm"}) {
        // The set holds each file once, so the count is 1 however many entry records the class
        // wrote.
        EXPECT_EQ(entryFiles.count(unit), 1u) << unit;
    }
}

}  // namespace
