// Software key pairs made by the openssl command, for tests that need real keys.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testsupport.h"
#include "txvbuffer.h"

namespace kry_test {

struct KeyFiles {
    TXVBuffer publicKeyInfo;   // DER SubjectPublicKeyInfo
    TXVBuffer privateKeyInfo;  // DER PKCS#8 PrivateKeyInfo, unencrypted (also in key.der)
};

inline TXVBuffer readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return TXVBuffer(bytes.data(), bytes.size());
}

inline void writeFile(const std::filesystem::path& path, const TXVBuffer& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.getValue()),
              static_cast<std::streamsize>(bytes.getLength()));
}

// Throws (and so fails the test) when the tool does not succeed.
inline txvtest::ToolResult runOk(const std::vector<std::string>& argv) {
    txvtest::ToolResult result = txvtest::runTool(argv);
    if (result.exitCode != 0) throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + result.err);
    return result;
}

// genpkey options name the key: {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}. For
// DSA, paramOptions make the domain parameters first.
inline KeyFiles makeKeyPair(const txvtest::TempDir& dir, std::vector<std::string> keyOptions,
                            const std::vector<std::string>& paramOptions = {}) {
    txvtest::requireTool("openssl");
    const std::string params = (dir.path() / "params.pem").string();
    const std::string generated = (dir.path() / "generated.der").string();
    const std::string key = (dir.path() / "key.der").string();
    const std::string pub = (dir.path() / "pub.der").string();
    if (!paramOptions.empty()) {
        std::vector<std::string> argv{"openssl", "genpkey", "-genparam"};
        argv.insert(argv.end(), paramOptions.begin(), paramOptions.end());
        argv.insert(argv.end(), {"-out", params});
        runOk(argv);
        keyOptions = {"-paramfile", params};
    }
    std::vector<std::string> argv{"openssl", "genpkey"};
    argv.insert(argv.end(), keyOptions.begin(), keyOptions.end());
    argv.insert(argv.end(), {"-outform", "DER", "-out", generated});
    runOk(argv);
    // genpkey writes DER keys in their algorithm's own form; the toolkit takes PKCS#8.
    runOk({"openssl", "pkcs8", "-topk8", "-nocrypt", "-inform", "DER", "-in", generated, "-outform", "DER",
           "-out", key});
    runOk({"openssl", "pkey", "-inform", "DER", "-in", key, "-pubout", "-outform", "DER", "-out", pub});
    return {readFile(pub), readFile(key)};
}

inline KeyFiles makeRsaKeyPair(const txvtest::TempDir& dir, int bits = 2048) {
    return makeKeyPair(dir, {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits)});
}
inline KeyFiles makeEcKeyPair(const txvtest::TempDir& dir, const std::string& curve = "P-256") {
    return makeKeyPair(dir, {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve});
}
inline KeyFiles makeDsaKeyPair(const txvtest::TempDir& dir, int bits = 2048) {
    return makeKeyPair(dir, {},
                       {"-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:" + std::to_string(bits)});
}

}  // namespace kry_test
