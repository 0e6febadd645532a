/*
 * Prepares keys and reference results for the cipher tests, mostly by running the openssl command
 * line on files in a folder that the caller supplies. RSA pairs are generated by OpenSSL and then
 * imported into the token, so both sides work with the same key. The file names are fixed, so a
 * later call in the same folder overwrites the files of an earlier one. Further helpers build
 * secret keys and test bytes and copy values out of recorded calls.
 */
#include "ciphertest.h"

#include <openssl/provider.h>

#include <stdexcept>

#include "support/testsupport.h"

namespace ciphertest {

using txvtest::openssl;
using txvtest::readFile;

ImportedRsaKey importRsaKey(cryptotest::CryptoToken& token, const std::string& label,
                            const std::string& idHex) {
    const std::filesystem::path base = token.dir() / label;
    ImportedRsaKey key{{}, {}, base.string() + ".key.pem", base.string() + ".pub.pem"};
    const std::string privateDer = base.string() + ".key.der";
    const std::string publicDer = base.string() + ".pub.der";
    // The PEM file is the source of the other three files, so this step must come first. OpenSSL
    // keeps using the PEM forms, while the DER forms are what gets written onto the token.
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
             key.privatePem.string()});
    openssl({"pkey", "-in", key.privatePem.string(), "-outform", "DER", "-out", privateDer});
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-out", key.publicPem.string()});
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-outform", "DER", "-out", publicDer});
    // Both halves go in under the same id and label, so they differ on the token only by object
    // type. The writes run logged in.
    token.pkcs11Tool({"--write-object", privateDer, "--type", "privkey", "--id", idHex, "--label", label},
                     true);
    token.pkcs11Tool({"--write-object", publicDer, "--type", "pubkey", "--id", idHex, "--label", label},
                     true);
    // The host's keys carry the token label and id, not the key material, so they refer to the
    // objects just written.
    key.privateKey = cryptotest::tokenKey(token.label(), idHex, TXVKRYKeyAlgorithm::RSA, 2048);
    key.publicKey =
        cryptotest::tokenKey(token.label(), idHex, TXVKRYKeyAlgorithm::RSA, 2048, TXVKRYKeyType::Public);
    return key;
}

TXVBuffer opensslPkeyutl(const std::filesystem::path& dir, const std::vector<std::string>& options,
                         const TXVBuffer& input) {
    // The output is read back before returning, so reusing this name for the next call does no
    // harm.
    const std::filesystem::path out = dir / "pkeyutl.out";
    std::vector<std::string> args{"pkeyutl", "-in", cryptotest::writeFile(dir / "pkeyutl.in", input), "-out",
                                  out.string()};
    args.insert(args.end(), options.begin(), options.end());
    openssl(args);
    return readFile(out);
}

LegacyProvider::LegacyProvider(bool wanted) {
    if (!wanted) return;
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so the
    // default must be loaded here as well.
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    if (legacy_ == nullptr || default_ == nullptr) {
        // The destructor does not run when a constructor throws, so a provider that did load is
        // released here.
        unload();
        throw std::runtime_error("OpenSSL's legacy provider cannot be loaded");
    }
}

LegacyProvider::~LegacyProvider() { unload(); }

void LegacyProvider::unload() noexcept {
    if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
    if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
    legacy_ = default_ = nullptr;
}

TXVBuffer opensslEnc(const std::filesystem::path& dir, const OpensslCipher& cipher, const TXVBuffer& key,
                     const TXVBuffer& iv, bool pad, bool decrypt, const TXVBuffer& input) {
    const std::filesystem::path out = dir / "enc.out";
    std::vector<std::string> args{"enc", "-" + cipher.name, "-K", cryptotest::hexOf(key)};
    // An empty IV leaves the option out, as for a mode that takes none.
    if (!iv.empty()) args.insert(args.end(), {"-iv", cryptotest::hexOf(iv)});
    // Naming one provider on the command line likewise drops the implicit default, so both are
    // named.
    if (cipher.legacy) args.insert(args.end(), {"-provider", "legacy", "-provider", "default"});
    if (!pad) args.push_back("-nopad");
    if (decrypt) args.push_back("-d");
    args.insert(args.end(), {"-in", cryptotest::writeFile(dir / "enc.in", input), "-out", out.string()});
    openssl(args);
    return readFile(out);
}

TXVKRYKey secretKey(TXVKRYKeyAlgorithm algorithm, const TXVBuffer& bytes) {
    return TXVKRYKey(TXVKRYKeyType::Secret, algorithm, TXVKRYKeyFormat::Raw, bytes);
}

TXVBuffer patternBytes(std::size_t length, unsigned char seed) {
    TXVBuffer bytes;
    bytes.resize(length);
    // Each byte is i * 7 + seed modulo 256: seed 0x51 gives 51, 58, 5f and so on. The pattern
    // repeats after 256 bytes.
    for (std::size_t i = 0; i < length; ++i)
        bytes.getWritableValue()[i] = static_cast<unsigned char>(i * 7 + seed);
    return bytes;
}

TXVASNCBuffer slice(const TXVBuffer& bytes, std::size_t offset, std::size_t length) {
    return bytes.get().sub(offset, length);
}

// A call without a parameter and one with a parameter of length zero both give an empty buffer.
TXVBuffer parameterOf(const ScriptedCall& call) {
    return call.mechanismParameter.given != 0
               ? TXVBuffer(call.mechanismParameter.data, call.mechanismParameter.length)
               : TXVBuffer();
}

// The first attribute of that type wins. An attribute present with an empty value looks the same
// as a missing one.
TXVBuffer attributeOf(const ScriptedCall& call, CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < call.attributeCount; ++i) {
        if (call.attributes[i].type == type)
            return TXVBuffer(call.attributes[i].value, call.attributes[i].valueLen);
    }
    return TXVBuffer();
}

}  // namespace ciphertest
