// RSA public-key operations, key sizes, public keys and the readers of key parts, judged by the
// openssl command.
#include <gtest/gtest.h>

#include <memory>

#include "asnrecords.h"
#include "soft_fixture.h"
#include "txvasnutility.h"
#include "txvkrysoftwarefactory.h"
#include "txvkryutility.h"

namespace {

using namespace softtest;

class SoftRsa : public ::testing::Test {
protected:
    // As rsa_ is generated in dir_, the directory must be declared first. Each test gets a fresh
    // key pair.
    SoftRsa() : rsa_(generateKey(dir_.path(), KeyKind::Rsa1024, "rsa")) {}

    // Only builds the path; the file comes into being when a test writes it.
    fs::path file(const std::string& name) const { return dir_.path() / name; }

    txvtest::TempDir dir_;
    const KeyFiles rsa_;
    const TXVKRYSoftwareAlgorithmFactory provider_;
};

TEST_F(SoftRsa, OpenSslDecryptsWhatWeEncrypt) {
    const std::string message = "a secret of forty bytes or thereabouts..";
    std::unique_ptr<TXVKRYEncryptionAlgorithm> pkcs1(
        provider_.make_RSAPKCS_EncryptionAlgorithm(rsa_.publicKey()));
    ASSERT_NE(pkcs1, nullptr);
    pkcs1->encryptDataInit();
    // The message is 40 bytes, given as 10 and then 30. Padding needs the whole message, so an
    // update returns nothing and the ciphertext comes out of the final call.
    EXPECT_EQ(pkcs1->encryptDataUpdate(view(message.substr(0, 10))).getLength(), 0u);
    pkcs1->encryptDataUpdate(view(message.substr(10)));
    const TXVBuffer ciphertext = pkcs1->encryptDataFinal();
    // The ciphertext is as long as the modulus, 1024 / 8 = 128 bytes, however short the message.
    EXPECT_EQ(ciphertext.getLength(), 128u);
    writeFile(file("c1"), bytes(ciphertext));
    EXPECT_EQ(
        openssl({"pkeyutl", "-decrypt", "-inkey", rsa_.privatePem.string(), "-in", file("c1").string()}),
        message);
    // Random padding: the same message encrypts differently each time.
    EXPECT_NE(bytes(pkcs1->encryptData(view(message))), bytes(ciphertext));

    // The bare operation takes a block as long as the modulus, below it.
    std::string block = sampleData(128, 9);
    // A 1024-bit modulus has its top bit set, so a block that starts with a zero byte is surely
    // below it.
    block[0] = 0;
    // The algorithm is made from the private key, yet openssl undoes its result with that same
    // private key. So encryption used the public half.
    std::unique_ptr<TXVKRYEncryptionAlgorithm> raw(provider_.make_RSA_EncryptionAlgorithm(rsa_.privateKey()));
    ASSERT_NE(raw, nullptr);
    writeFile(file("c2"), bytes(raw->encryptData(view(block))));
    EXPECT_EQ(hex(openssl({"pkeyutl", "-decrypt", "-pkeyopt", "rsa_padding_mode:none", "-inkey",
                           rsa_.privatePem.string(), "-in", file("c2").string()})),
              hex(block));

    const TXVKRYSoftwareAlgorithmFactory noEncryption(
        TXVKRYAttachInfo::SOFTWARE(false, 0, 0, 0, false, true, false));
    // This factory answers with null and does not throw. The unique_ptr would free an algorithm if
    // one came back after all.
    EXPECT_EQ(std::unique_ptr<TXVKRYEncryptionAlgorithm>(
                  noEncryption.make_RSAPKCS_EncryptionAlgorithm(rsa_.publicKey())),
              nullptr);
}

TEST_F(SoftRsa, TheBareOperationOpensASignatureBlockAndInvertsTheModulusPower) {
    // openssl signs 20 bytes with PKCS#1 v1.5 padding; the public operation shows the block.
    const std::string digest = sampleData(20, 4);
    writeFile(file("digest"), digest);
    const std::string signature = openssl({"pkeyutl", "-sign", "-inkey", rsa_.privatePem.string(), "-pkeyopt",
                                           "rsa_padding_mode:pkcs1", "-in", file("digest").string()});
    const TXVBuffer block = TXVKRYUtility::decryptData_RSA(rsa_.publicKey(), view(signature));
    ASSERT_EQ(block.getLength(), 128u);
    std::string expected(128, '\xff');
    // The block is 00 01, then 105 bytes of FF at 2 to 106, a zero at 107 and the 20 bytes at 108
    // to 127. No digest identifier stands before them, because pkeyutl was not told of a digest
    // and signs its input as it is.
    expected[0] = 0;
    expected[1] = 1;
    expected[128 - 20 - 1] = 0;
    expected.replace(128 - 20, 20, digest);
    EXPECT_EQ(hex(bytes(block)), hex(expected));

    // With the private key: the inverse of openssl's bare public operation, leading zero kept.
    std::string plain = sampleData(128, 5);
    plain[0] = 0;
    writeFile(file("plain"), plain);
    const std::string power = openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", rsa_.publicPem.string(),
                                       "-pkeyopt", "rsa_padding_mode:none", "-in", file("plain").string()});
    // The same call serves both directions, and the kind of key decides: above, the public key
    // opened a signature; here, the private key undoes a public operation.
    const TXVBuffer recovered = TXVKRYUtility::decryptData_RSA(rsa_.privateKey(), view(power));
    // The block starts with a zero byte, so a result written without leading zeros would come out
    // at 127 bytes and fail.
    EXPECT_EQ(hex(bytes(recovered)), hex(plain));
    EXPECT_TRUE(recovered.isSensitive());
}

TEST_F(SoftRsa, TheBareOperationRefusesWhatItCannotDo) {
    // This block has the right length and, starting with 01, lies below the modulus. So the first
    // three refusals are due to the parameters or the key, not to the data.
    const std::string block(128, '\x01');
    const TXVASNNull parameters;
    // The key states its size of 1024 bits but carries an empty buffer, so there are no key parts
    // for a software operation to work with.
    const TXVKRYKey tokenKey(TXVKRYKeyType::Public, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::TokenRecord,
                             TXVBuffer(), 1024);
    const KeyFiles ec = generateKey(dir_.path(), KeyKind::EcP256, "ec");
    // Any parameters are too many for the bare operation, even an ASN.1 NULL.
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::decryptData_RSA(rsa_.publicKey(), view(block), &parameters); }),
              TXVError::NotSupported);
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::decryptData_RSA(tokenKey, view(block)); }),
              TXVError::UnsupportedKey);
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::decryptData_RSA(ec.publicKey(), view(block)); }),
              TXVError::UnsupportedKey);
    // 127 bytes: short input is refused and not filled up with zeros.
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::decryptData_RSA(rsa_.publicKey(), view(block.substr(1))); }),
              TXVError::BadArgument);
    // The length is right, but the number is 2^1024 - 1, which is not below any 1024-bit modulus.
    EXPECT_EQ(
        errorOf([&] { TXVKRYUtility::decryptData_RSA(rsa_.publicKey(), view(std::string(128, '\xff'))); }),
        TXVError::BadArgument);
}

TEST_F(SoftRsa, KeySizesComeFromTheKeys) {
    struct SizeCase {
        KeyKind kind;
        unsigned long bits;
    };
    // P-521 is the telling case: its numbers take 66 bytes, so a size worked out from bytes would
    // give 528 and not 521. For DSA the size is that of the prime modulus.
    for (const SizeCase& c :
         {SizeCase{KeyKind::Rsa2048, 2048}, SizeCase{KeyKind::Dsa1024, 1024}, SizeCase{KeyKind::EcP256, 256},
          SizeCase{KeyKind::EcP384, 384}, SizeCase{KeyKind::EcP521, 521}}) {
        SCOPED_TRACE(c.bits);
        // The size is part of the name, so that the keys' files in the shared directory do not
        // overwrite one another.
        const KeyFiles k = generateKey(dir_.path(), c.kind, std::to_string(c.bits) + "-bits");
        EXPECT_EQ(
            TXVKRYUtility::keySizeFromBlob(TXVKRYKeyFormat::SubjectPublicKeyInfo, buffer(k.publicKeyInfo)),
            c.bits);
        EXPECT_EQ(TXVKRYUtility::keySizeFromBlob(TXVKRYKeyFormat::PrivateKeyInfo, buffer(k.privateKeyInfo)),
                  c.bits);
        EXPECT_EQ(TXVKRYUtility::getKeySizeInBits(k.publicKey()), c.bits);
    }
    const TXVKRYKey secret(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::TripleDES, TXVKRYKeyFormat::Raw,
                           buffer(std::string(24, 'k')));
    // 24 bytes times 8: the parity bits of triple DES are counted too, not just the 168 bits that
    // the cipher uses.
    EXPECT_EQ(TXVKRYUtility::getKeySizeInBits(secret), 192u);
}

TEST_F(SoftRsa, PublicKeysAndKeyPartsMatchOpenSslsEncodings) {
    TXVASNSubjectPublicKeyInfo spki;
    // From a private key this works out the public half; from a public key, below, it must give
    // the same encoding back.
    TXVKRYUtility::convertPublicKey(rsa_.privateKey(), spki);
    EXPECT_EQ(hex(bytes(TXVASNUtility::getDEREncoding(spki))), hex(rsa_.publicKeyInfo));
    TXVASNSubjectPublicKeyInfo same;
    TXVKRYUtility::convertPublicKey(rsa_.publicKey(), same);
    EXPECT_EQ(hex(bytes(TXVASNUtility::getDEREncoding(same))), hex(rsa_.publicKeyInfo));

    TXVASNRSAPublicKey publicParts;
    EXPECT_EQ(TXVKRYUtility::getTXVASNRSAPublicKey(spki, publicParts), 0);
    // With -RSAPublicKey_out openssl writes the bare modulus and exponent, without the algorithm
    // identifier that a SubjectPublicKeyInfo puts around them.
    EXPECT_EQ(hex(bytes(TXVASNUtility::getDEREncoding(publicParts))),
              hex(openssl({"rsa", "-pubin", "-in", rsa_.publicPem.string(), "-RSAPublicKey_out", "-outform",
                           "DER"})));

    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(info, buffer(rsa_.privateKeyInfo));
    TXVASNRSAPrivateKey privateParts(TXVASNSensitive);
    EXPECT_EQ(TXVKRYUtility::getTXVASNRSAPrivateKey(info, privateParts), 0);
    const TXVBuffer privateDer = TXVASNUtility::getDEREncoding(privateParts);
    EXPECT_TRUE(privateDer.isSensitive());
    // With -traditional openssl writes the bare PKCS#1 record and not PKCS#8, which is the form
    // that the reader took out of info.
    EXPECT_EQ(hex(bytes(privateDer)),
              hex(openssl({"rsa", "-in", rsa_.privatePem.string(), "-traditional", "-outform", "DER"})));
}

TEST_F(SoftRsa, EcKeyPartsNameTheirCurve) {
    const KeyFiles ec = generateKey(dir_.path(), KeyKind::EcP384, "ec");
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, buffer(ec.publicKeyInfo));
    TXVASNBitString point;
    EXPECT_EQ(TXVKRYUtility::getTXVASNECPublicKey(spki, point), 0);
    // The SubjectPublicKeyInfo ends with exactly this BIT STRING.
    const std::string pointDer = bytes(TXVASNUtility::getDEREncoding(point));
    // Comparing the whole encoding checks the tag, the length and the count of unused bits along
    // with the point.
    EXPECT_EQ(hex(ec.publicKeyInfo.substr(ec.publicKeyInfo.size() - pointDer.size())), hex(pointDer));

    // PKCS#8 leaves the curve to its algorithm identifier; the record carries it all the same,
    // so that openssl reads it on its own.
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(info, buffer(ec.privateKeyInfo));
    TXVASNECPrivateKey record(TXVASNSensitive);
    EXPECT_EQ(TXVKRYUtility::getTXVASNECPrivateKey(info, record), 0);
    writeFile(file("ec.der"), bytes(TXVASNUtility::getDEREncoding(record)));
    const std::string text =
        openssl({"ec", "-inform", "DER", "-in", file("ec.der").string(), "-noout", "-text"});
    // secp384r1 is openssl's name for P-384; it can print it only if the record itself names the
    // curve.
    EXPECT_NE(text.find("secp384r1"), std::string::npos) << text;
    EXPECT_EQ(openssl({"pkey", "-in", file("ec.der").string(), "-pubout", "-outform", "DER"}),
              ec.publicKeyInfo);

    // The readers refuse a key of another algorithm.
    TXVASNRSAPublicKey rsaParts;
    // spki still holds the P-384 key from above, so its algorithm is wrong for the RSA reader. The
    // case below is the reverse, an RSA key given to the EC reader.
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::getTXVASNRSAPublicKey(spki, rsaParts); }),
              TXVError::UnsupportedKey);
    TXVASNPrivateKeyInfo rsaInfo(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(rsaInfo, buffer(rsa_.privateKeyInfo));
    TXVASNECPrivateKey wrong(TXVASNSensitive);
    EXPECT_EQ(errorOf([&] { TXVKRYUtility::getTXVASNECPrivateKey(rsaInfo, wrong); }),
              TXVError::UnsupportedKey);
}

}  // namespace
