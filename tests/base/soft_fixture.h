// What the tests of keys, items and software cryptography share: files in a private folder, the
// openssl command as the judge, and keys that openssl generates at test time, handed to the library
// as TXVKRYKeys.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "asn_testutil.h"
#include "asnrecords.h"
#include "support/testsupport.h"
#include "support/toolkit.h"
#include "txvasnutility.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkrykey.h"

namespace softtest {

namespace fs = std::filesystem;

using asntest::readFile;
using asntest::view;

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string bytes(const TXVBuffer& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.getValue()), buffer.getLength());
}

inline TXVBuffer buffer(const std::string& data) { return TXVBuffer(data.data(), data.size()); }

// openssl with these arguments and input; a failure throws, which fails the test.
using txvtest::openssl;

// A key pair made by openssl: its PEM private key file, and the DER forms the library takes.
struct KeyFiles {
    fs::path privatePem;
    fs::path publicPem;
    std::string privateKeyInfo;  // DER PKCS#8, unencrypted
    std::string publicKeyInfo;   // DER SubjectPublicKeyInfo
    TXVKRYKeyAlgorithm algorithm = TXVKRYKeyAlgorithm::None;

    TXVKRYKey privateKey() const {
        return TXVKRYKey(TXVKRYKeyType::Private, algorithm, TXVKRYKeyFormat::PrivateKeyInfo,
                         buffer(privateKeyInfo));
    }
    TXVKRYKey publicKey() const {
        return TXVKRYKey(TXVKRYKeyType::Public, algorithm, TXVKRYKeyFormat::SubjectPublicKeyInfo,
                         buffer(publicKeyInfo));
    }
    TXVKRYKeyPair pair() const { return TXVKRYKeyPair(publicKey(), privateKey()); }
};

// Small sizes keep generation fast; the code under test does not depend on them. Ed25519 is an
// algorithm that the framework does not know.
enum class KeyKind { Rsa1024, Rsa2048, Dsa1024, EcP256, EcP384, EcP521, Ed25519 };

inline KeyFiles generateKey(const fs::path& dir, KeyKind kind, const std::string& name) {
    KeyFiles key;
    key.privatePem = dir / (name + ".pem");
    key.publicPem = dir / (name + ".pub.pem");
    const std::string out = key.privatePem.string();
    switch (kind) {
        case KeyKind::Rsa1024:
        case KeyKind::Rsa2048:
            openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt",
                     kind == KeyKind::Rsa1024 ? "rsa_keygen_bits:1024" : "rsa_keygen_bits:2048", "-out",
                     out});
            key.algorithm = TXVKRYKeyAlgorithm::RSA;
            break;
        case KeyKind::Dsa1024: {
            const std::string params = (dir / (name + ".params")).string();
            openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
                     "-pkeyopt", "dsa_paramgen_md:sha256", "-out", params});
            openssl({"genpkey", "-paramfile", params, "-out", out});
            key.algorithm = TXVKRYKeyAlgorithm::DSA;
            break;
        }
        case KeyKind::EcP256:
        case KeyKind::EcP384:
        case KeyKind::EcP521: {
            const char* curve = kind == KeyKind::EcP256   ? "ec_paramgen_curve:P-256"
                                : kind == KeyKind::EcP384 ? "ec_paramgen_curve:P-384"
                                                          : "ec_paramgen_curve:P-521";
            openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", curve, "-out", out});
            key.algorithm = TXVKRYKeyAlgorithm::EC;
            break;
        }
        case KeyKind::Ed25519:
            openssl({"genpkey", "-algorithm", "ED25519", "-out", out});
            break;
    }
    openssl({"pkey", "-in", out, "-pubout", "-out", key.publicPem.string()});
    key.privateKeyInfo = openssl({"pkcs8", "-topk8", "-nocrypt", "-in", out, "-outform", "DER"});
    key.publicKeyInfo = openssl({"pkey", "-in", out, "-pubout", "-outform", "DER"});
    return key;
}

// The private scalar of an EC key from its PKCS#8 PrivateKeyInfo: the bytes that no released memory
// may hold once the library has let go of the key.
inline std::string ecPrivateScalar(const std::string& privateKeyInfo) {
    TXVASNPrivateKeyInfo info;
    TXVASNUtility::setDEREncoding(info, view(privateKeyInfo));
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(info.privateKey.get_value(data, length), 0);
    TXVASNECPrivateKey key;
    TXVASNUtility::setDEREncoding(key, TXVASNCBuffer(data, length));
    EXPECT_EQ(key.privateKey.get_value(data, length), 0);
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Random-looking data that does not depend on the run.
inline std::string sampleData(std::size_t length, unsigned seed = 1) {
    std::string data(length, '\0');
    unsigned state = seed;
    for (char& c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return data;
}

using txvtest::errorOf;

inline std::string hex(const std::string& data) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char ch : data) {
        const auto c = static_cast<unsigned char>(ch);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace softtest
