// DES, triple DES and AES in CBC mode on SoftHSM, with and without the token's padding, in one
// shot and in parts, against openssl enc in both directions.
#include <memory>
#include <ostream>
#include <string>

#include "ciphertest.h"

using namespace cryptotest;
using namespace ciphertest;

namespace {

using EncryptionMaker = TXVKRYEncryptionAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&,
                                                                               const TXVASNCBuffer&,
                                                                               bool) const;
using DecryptionMaker = TXVKRYDecryptionAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVKRYKey&,
                                                                               const TXVASNCBuffer&, bool,
                                                                               const TXVASNCBuffer*) const;

// One run of both tests. The key length must be the one the OpenSSL cipher name implies, and the
// IV is one block long: 8 bytes for DES and triple DES, 16 for AES. The pad flag goes to the token
// and to openssl alike.
struct CipherCase {
    std::string name;
    EncryptionMaker encryption;
    DecryptionMaker decryption;
    TXVKRYKeyAlgorithm algorithm;
    OpensslCipher openssl;
    std::size_t keyLength;
    std::size_t ivLength;
    bool pad;
    std::size_t dataLength;  // a multiple of the block without padding
};

void PrintTo(const CipherCase& c, std::ostream* out) { *out << c.name; }

// The pointer types fix the signature of the factory methods, so one fixture can call each cipher
// through its case. Padding is an argument of the call, which is why padded and unpadded cases
// share a pointer.
constexpr EncryptionMaker kDesEncryption = &TXVKRYAlgorithmFactory::make_DESCBCIV8_EncryptionAlgorithm;
constexpr DecryptionMaker kDesDecryption = &TXVKRYAlgorithmFactory::make_DESCBCIV8_DecryptionAlgorithm;
constexpr EncryptionMaker kDes3Encryption =
    &TXVKRYAlgorithmFactory::make_DES3KEYEDECBCIV8_EncryptionAlgorithm;
constexpr DecryptionMaker kDes3Decryption =
    &TXVKRYAlgorithmFactory::make_DES3KEYEDECBCIV8_DecryptionAlgorithm;
constexpr EncryptionMaker kAesEncryption = &TXVKRYAlgorithmFactory::make_AESCBC_EncryptionAlgorithm;
constexpr DecryptionMaker kAesDecryption = &TXVKRYAlgorithmFactory::make_AESCBC_DecryptionAlgorithm;

// The DES keys' bytes do not all have odd parity: the token gets them corrected, and OpenSSL,
// which ignores the parity bits, must still agree.
const CipherCase kCases[] = {
    {"DesPadded", kDesEncryption, kDesDecryption, TXVKRYKeyAlgorithm::DES, {"des-cbc", true}, 8, 8, true, 21},
    {"DesUnpadded",
     kDesEncryption,
     kDesDecryption,
     TXVKRYKeyAlgorithm::DES,
     {"des-cbc", true},
     8,
     8,
     false,
     24},
    {"TripleDesPadded",
     kDes3Encryption,
     kDes3Decryption,
     TXVKRYKeyAlgorithm::TripleDES,
     {"des-ede3-cbc"},
     24,
     8,
     true,
     30},
    {"TripleDesUnpadded",
     kDes3Encryption,
     kDes3Decryption,
     TXVKRYKeyAlgorithm::TripleDES,
     {"des-ede3-cbc"},
     24,
     8,
     false,
     32},
    {"Aes128Padded",
     kAesEncryption,
     kAesDecryption,
     TXVKRYKeyAlgorithm::AES,
     {"aes-128-cbc"},
     16,
     16,
     true,
     45},
    {"Aes192Unpadded",
     kAesEncryption,
     kAesDecryption,
     TXVKRYKeyAlgorithm::AES,
     {"aes-192-cbc"},
     24,
     16,
     false,
     48},
    // A whole number of blocks still gets a block of padding.
    {"Aes256PaddedWholeBlocks",
     kAesEncryption,
     kAesDecryption,
     TXVKRYKeyAlgorithm::AES,
     {"aes-256-cbc"},
     32,
     16,
     true,
     32},
};

class SymmetricOnSoftHsm : public ::testing::TestWithParam<CipherCase> {
protected:
    SymmetricOnSoftHsm() : token_({}) {}

    // Each call makes a new algorithm object with the fixture's key, IV and padding, and the
    // unique_ptr takes it over. A factory that answers null shows up in the tests' ASSERT_NE
    // before anything is dereferenced.
    std::unique_ptr<TXVKRYEncryptionAlgorithm> encryptor() {
        const CipherCase& c = GetParam();
        return std::unique_ptr<TXVKRYEncryptionAlgorithm>(
            ((*factory_).*c.encryption)(key_, iv_.get(), c.pad));
    }
    std::unique_ptr<TXVKRYDecryptionAlgorithm> decryptor() {
        const CipherCase& c = GetParam();
        return std::unique_ptr<TXVKRYDecryptionAlgorithm>(
            ((*factory_).*c.decryption)(key_, iv_.get(), c.pad, nullptr));
    }
    TXVBuffer openssl(bool decrypt, const TXVBuffer& input) {
        const CipherCase& c = GetParam();
        return opensslEnc(token_.dir(), c.openssl, keyBytes_, iv_, c.pad, decrypt, input);
    }

    // Declaration order matters here, since members are initialised from top to bottom: the legacy
    // provider comes before anything that encrypts, the token exists before its factory, and
    // keyBytes_ is filled before key_ is made from it. Destruction runs the other way, so the
    // factory goes before its token.
    const LegacyProvider legacy_{GetParam().openssl.legacy};
    CryptoToken token_;
    std::unique_ptr<TXVKRYAlgorithmFactory> factory_ = token_.factory(kSymmetricEnabled);
    const TXVBuffer keyBytes_ = patternBytes(GetParam().keyLength, 0x31);
    const TXVKRYKey key_ = secretKey(GetParam().algorithm, keyBytes_);
    const TXVBuffer iv_ = patternBytes(GetParam().ivLength, 0xA0);
    const TXVBuffer plain_ = patternBytes(GetParam().dataLength, 0x07);
};

TEST_P(SymmetricOnSoftHsm, OneShotAgreesWithOpenssl) {
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encrypt = encryptor();
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decrypt = decryptor();
    ASSERT_NE(encrypt, nullptr);
    ASSERT_NE(decrypt, nullptr);

    // CBC with a fixed key and IV has one right answer, so the ciphertexts can be compared byte
    // for byte. DesPadded, for example, turns 21 bytes into 24: three bytes of padding fill the
    // third block.
    EXPECT_EQ(hexOf(encrypt->encryptData(plain_.get())), hexOf(openssl(false, plain_)));
    // The input is OpenSSL's ciphertext and not the output of the line above, so an error shared
    // by the token's two directions cannot cancel itself out.
    const TXVBuffer decrypted = decrypt->decryptData(openssl(false, plain_).get());
    EXPECT_EQ(hexOf(decrypted), hexOf(plain_));
    EXPECT_TRUE(decrypted.isSensitive());
}

TEST_P(SymmetricOnSoftHsm, InPartsAgreesWithOpenssl) {
    const std::unique_ptr<TXVKRYEncryptionAlgorithm> encrypt = encryptor();
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decrypt = decryptor();
    ASSERT_NE(encrypt, nullptr);
    ASSERT_NE(decrypt, nullptr);
    const TXVBuffer ciphertext = openssl(false, plain_);

    // Twice: after a Final the next operation starts with Init. Uneven parts, one of them empty,
    // so that the token holds partial blocks back.
    for (int round = 0; round < 2; ++round) {
        // With 8-byte blocks, 21 bytes of data add up like this: 5 make no block, 0 add nothing,
        // 14 bring the total to 19, which is two blocks and 3 bytes over, and the last 2 leave 5
        // bytes for Final to pad to a third block.
        encrypt->encryptDataInit();
        TXVBuffer encrypted = encrypt->encryptDataUpdate(slice(plain_, 0, 5));
        encrypted.append(encrypt->encryptDataUpdate(slice(plain_, 5, 0)));
        encrypted.append(encrypt->encryptDataUpdate(slice(plain_, 5, 14)));
        encrypted.append(encrypt->encryptDataUpdate(slice(plain_, 19, plain_.getLength())));
        encrypted.append(encrypt->encryptDataFinal());
        EXPECT_EQ(hexOf(encrypted), hexOf(ciphertext)) << "round " << round;

        decrypt->decryptDataInit();
        // Three bytes are less than a block of any cipher here, so nothing can be decrypted yet.
        // The buffer must carry the sensitive mark all the same, because the rest of the plaintext
        // is appended to it.
        TXVBuffer decrypted = decrypt->decryptDataUpdate(slice(ciphertext, 0, 3));
        EXPECT_TRUE(decrypted.isSensitive());
        decrypted.append(decrypt->decryptDataUpdate(slice(ciphertext, 3, ciphertext.getLength())));
        const TXVBuffer last = decrypt->decryptDataFinal();
        EXPECT_TRUE(last.isSensitive());
        decrypted.append(last);
        EXPECT_EQ(hexOf(decrypted), hexOf(plain_)) << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SymmetricOnSoftHsm, ::testing::ValuesIn(kCases), CaseName());

TEST(SymmetricPadding, AWrongPaddingIsTheTokensError) {
    CryptoToken token({});
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kSymmetricEnabled);
    const TXVBuffer keyBytes = patternBytes(16, 1);
    const TXVBuffer iv = patternBytes(16, 2);
    // Encrypted without padding, so that its last block is no padding at all.
    const TXVBuffer ciphertext =
        opensslEnc(token.dir(), {"aes-128-cbc"}, keyBytes, iv, false, false, patternBytes(32, 3));
    // Padding is asked for here although openssl added none. 32 bytes without padding make exactly
    // two blocks, so the length is right and only the contents of the last block are wrong.
    const std::unique_ptr<TXVKRYDecryptionAlgorithm> decrypt(factory->make_AESCBC_DecryptionAlgorithm(
        secretKey(TXVKRYKeyAlgorithm::AES, keyBytes), iv.get(), true, nullptr));
    ASSERT_NE(decrypt, nullptr);

    decrypt->decryptDataInit();
    // Update stays outside the try block: an exception from it fails the test and cannot pass for
    // the one expected from Final.
    decrypt->decryptDataUpdate(ciphertext.get());
    try {
        decrypt->decryptDataFinal();
        ADD_FAILURE() << "a wrong padding was accepted";
    } catch (const TXVPKCS11Exception& e) {
        // The exception carries the toolkit's code for the failed call and, as its message, the
        // name of the PKCS#11 function.
        EXPECT_EQ(e.getError(), TXVError::DecryptCallFailed);
        EXPECT_STREQ(e.getMessage().c_str(), "C_DecryptFinal");
    }
}

}  // namespace
