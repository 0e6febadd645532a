// Software private keys as libcrypto gets them from our records: no use of one (signing, the bare
// RSA operation, the public half, the pair check) leaves a copy of the private value in the memory
// that it releases, and an RSASSA-PSS key keeps its restrictions. openssl judges the results.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "asnrecords.h"
#include "core_releasedmemory.h"
#include "soft_fixture.h"
#include "txvasnutility.h"
#include "txvkrysoftwarefactory.h"
#include "txvkryutility.h"

namespace {

using namespace softtest;
using F = TXVKRYAlgorithmFactory;

std::string integerValue(const TXVASNInteger& integer) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(integer.get_value(data, length), 0);
    while (length > 1 && data[0] == 0) {
        ++data;
        --length;
    }
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string privateKeyOctets(const std::string& privateKeyInfo) {
    TXVASNPrivateKeyInfo info;
    TXVASNUtility::setDEREncoding(info, view(privateKeyInfo));
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(info.privateKey.get_value(data, length), 0);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// The private exponent and the first prime.
std::vector<std::string> rsaSecrets(const std::string& privateKeyInfo) {
    TXVASNRSAPrivateKey key;
    TXVASNUtility::setDEREncoding(key, view(privateKeyOctets(privateKeyInfo)));
    return {integerValue(key.privateExponent), integerValue(key.prime1)};
}

std::vector<std::string> dsaSecrets(const std::string& privateKeyInfo) {
    TXVASNInteger x;
    TXVASNUtility::setDEREncoding(x, view(privateKeyOctets(privateKeyInfo)));
    return {integerValue(x)};
}

std::vector<std::string> ecSecrets(const std::string& privateKeyInfo) {
    return {ecPrivateScalar(privateKeyInfo)};
}

// The forms in which a value sits in memory: its big-endian bytes, as encodings carry it, and the
// words of a bignum on a little-endian machine, which are those bytes reversed. A value longer than
// the watch allows is watched in its middle, which every copy of it holds too.
struct Form {
    const char* name;
    std::string bytes;
};
std::vector<Form> formsOf(const std::string& value) {
    const std::size_t length = std::min(value.size(), txvtest::ReleasedMemoryWatch::kMaxSecretLength);
    const std::string middle = value.substr((value.size() - length) / 2, length);
    return {{"big-endian", middle}, {"bignum words", std::string(middle.rbegin(), middle.rend())}};
}

// An EC key whose ECPrivateKey leaves out the public point, which the library must then derive.
KeyFiles withoutPublicPoint(const fs::path& dir, KeyFiles key) {
    const fs::path bare = dir / "bare.pem";
    openssl({"ec", "-in", key.privatePem.string(), "-no_public", "-out", bare.string()});
    key.privateKeyInfo = openssl({"pkcs8", "-topk8", "-nocrypt", "-in", bare.string(), "-outform", "DER"});
    key.privatePem = bare;
    return key;
}

struct KeyCase {
    const char* name;
    KeyKind kind;
    bool withoutPublicPoint;
    TXVKRYSignatureAlgorithm* (F::*sign)(const TXVKRYKey&) const;
    std::vector<std::string> (*secrets)(const std::string& privateKeyInfo);
};

const KeyCase kCases[] = {
    {"RSA", KeyKind::Rsa1024, false, &F::make_SHA256WithRSA_SignatureAlgorithm, rsaSecrets},
    {"DSA", KeyKind::Dsa1024, false, &F::make_SHA256WithDSA_SignatureAlgorithm, dsaSecrets},
    {"EC", KeyKind::EcP256, false, &F::make_ECDSAWithSHA256_SignatureAlgorithm, ecSecrets},
    {"EC without its public point", KeyKind::EcP256, true, &F::make_ECDSAWithSHA256_SignatureAlgorithm,
     ecSecrets},
};

// What the operations under watch produced, for openssl to judge afterwards.
struct Results {
    TXVBuffer signature;
    TXVBuffer publicKeyInfo;
    bool pairChecked = false;
    TXVBuffer rsaPrivateOutput;
};

Results usePrivateKey(const KeyCase& c, const TXVKRYKeyPair& pair, const TXVASNCBuffer& data,
                      const TXVASNCBuffer& rsaInput) {
    const TXVKRYSoftwareAlgorithmFactory provider;
    Results results;
    std::unique_ptr<TXVKRYSignatureAlgorithm> signer((provider.*c.sign)(pair.getPrivateKey()));
    if (signer == nullptr) {
        ADD_FAILURE() << "no signer";
        return results;
    }
    results.signature = signer->signData(data);
    TXVASNSubjectPublicKeyInfo spki;
    TXVKRYUtility::convertPublicKey(pair.getPrivateKey(), spki);
    results.publicKeyInfo = TXVASNUtility::getDEREncoding(spki);
    results.pairChecked = TXVKRYUtility::checkKeyPair(pair);
    if (c.kind == KeyKind::Rsa1024)
        results.rsaPrivateOutput = TXVKRYUtility::decryptData_RSA(pair.getPrivateKey(), rsaInput);
    return results;
}

TEST(SoftPrivateKey, ItsUsesLeaveNoCopyOfThePrivateValueInReleasedMemory) {
    ASSERT_TRUE(txvtest::ReleasedMemoryWatch::cryptoWatched());
    txvtest::requireTool("openssl");
    const std::string data = sampleData(500);
    // Below any 1024-bit modulus: the top byte is zero.
    const std::string rsaInput = std::string(1, '\0') + sampleData(127, 7);
    for (const KeyCase& c : kCases) {
        SCOPED_TRACE(c.name);
        txvtest::TempDir dir;
        KeyFiles key = generateKey(dir.path(), c.kind, "key");
        if (c.withoutPublicPoint) key = withoutPublicPoint(dir.path(), key);
        // Made before any watch: the plain buffers that they are made from hold the key too.
        const TXVKRYKeyPair pair = key.pair();

        Results results;
        const std::vector<std::string> secrets = c.secrets(key.privateKeyInfo);
        for (std::size_t i = 0; i < secrets.size(); ++i) {
            for (const Form& form : formsOf(secrets[i])) {
                const txvtest::ReleasedMemoryWatch watch(form.bytes.data(), form.bytes.size());
                results = usePrivateKey(c, pair, view(data), view(rsaInput));
                EXPECT_EQ(watch.releasedWithSecret(), 0) << "secret " << i << " as " << form.name;
            }
        }

        EXPECT_EQ(hex(bytes(results.publicKeyInfo)), hex(key.publicKeyInfo));
        EXPECT_TRUE(results.pairChecked);
        const fs::path dataFile = dir.path() / "data";
        const fs::path signatureFile = dir.path() / "sig";
        writeFile(dataFile, data);
        writeFile(signatureFile, bytes(results.signature));
        const txvtest::ToolResult verified =
            txvtest::runTool({"openssl", "dgst", "-sha256", "-verify", key.publicPem.string(), "-signature",
                              signatureFile.string(), dataFile.string()});
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        if (c.kind == KeyKind::Rsa1024) {
            EXPECT_TRUE(results.rsaPrivateOutput.isSensitive());
            const std::string recovered =
                openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", key.publicPem.string(), "-pkeyopt",
                         "rsa_padding_mode:none"},
                        bytes(results.rsaPrivateOutput));
            EXPECT_EQ(hex(recovered), hex(rsaInput));
        }
    }
}

// An RSASSA-PSS key whose identifier carries parameters keeps to them when it is built from its
// record: it signs with them, and with nothing else.
TEST(SoftPrivateKey, ARestrictedPssKeyKeepsItsParameters) {
    txvtest::TempDir dir;
    const fs::path pem = dir.path() / "pss.pem";
    const fs::path publicPem = dir.path() / "pss.pub.pem";
    openssl({"genpkey", "-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:1024", "-pkeyopt",
             "rsa_pss_keygen_md:sha256", "-pkeyopt", "rsa_pss_keygen_mgf1_md:sha256", "-pkeyopt",
             "rsa_pss_keygen_saltlen:32", "-out", pem.string()});
    openssl({"pkey", "-in", pem.string(), "-pubout", "-out", publicPem.string()});
    const std::string der = openssl({"pkcs8", "-topk8", "-nocrypt", "-in", pem.string(), "-outform", "DER"});
    TXVASNPrivateKeyInfo info;
    TXVASNUtility::setDEREncoding(info, view(der));
    ASSERT_TRUE(info.privateKeyAlgorithm.parameters.is_present());
    const TXVKRYKey key(TXVKRYKeyType::Private, TXVKRYKeyAlgorithm::RSA, TXVKRYKeyFormat::PrivateKeyInfo,
                        buffer(der));
    const TXVKRYSoftwareAlgorithmFactory provider;

    std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        provider.make_RSASSAPSS_SignatureAlgorithm(key, info.privateKeyAlgorithm));
    ASSERT_NE(signer, nullptr);
    const std::string data = sampleData(200);
    const fs::path dataFile = dir.path() / "data";
    const fs::path signatureFile = dir.path() / "sig";
    writeFile(dataFile, data);
    writeFile(signatureFile, bytes(signer->signData(view(data))));
    const txvtest::ToolResult verified =
        txvtest::runTool({"openssl", "dgst", "-sha256", "-sigopt", "rsa_padding_mode:pss", "-sigopt",
                          "rsa_pss_saltlen:32", "-sigopt", "rsa_mgf1_md:sha256", "-verify",
                          publicPem.string(), "-signature", signatureFile.string(), dataFile.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;

    const TXVASNRSASSAPSSParams sha1Defaults;
    EXPECT_EQ(errorOf([&] {
                  std::unique_ptr<TXVKRYSignatureAlgorithm>(
                      provider.make_RSASSAPSS_SignatureAlgorithm(key, sha1Defaults));
              }),
              TXVError::UnsupportedKey);
    EXPECT_EQ(std::unique_ptr<TXVKRYSignatureAlgorithm>(provider.make_SHA256WithRSA_SignatureAlgorithm(key)),
              nullptr);
}

}  // namespace
