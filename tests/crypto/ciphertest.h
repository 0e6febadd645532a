// What the cipher tests share, on top of the crypto-provider fixture: RSA key pairs that OpenSSL
// made and that were then written onto the token (so that OpenSSL holds both halves and can judge
// both directions), secret keys as a host holds them, and OpenSSL's own RSA and symmetric ciphers.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "txvbuffer.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"

// OpenSSL's provider handle (OSSL_PROVIDER); its header would clash with the key algorithms' names.
struct ossl_provider_st;

namespace ciphertest {

struct ImportedRsaKey {
    TXVKRYKey privateKey;  // as the host holds a token key (format TokenRecord)
    TXVKRYKey publicKey;
    std::filesystem::path privatePem;
    std::filesystem::path publicPem;
};

// A 2048-bit pair from openssl genpkey, written onto the token under the label and CKA_ID.
ImportedRsaKey importRsaKey(cryptotest::CryptoToken& token, const std::string& label,
                            const std::string& idHex);

// openssl pkeyutl with the given options over input; throws when it fails.
TXVBuffer opensslPkeyutl(const std::filesystem::path& dir, const std::vector<std::string>& options,
                         const TXVBuffer& input);

// A symmetric cipher as openssl enc names it, with the legacy provider where it lives there.
struct OpensslCipher {
    std::string name;  // "aes-128-cbc"
    bool legacy = false;
};

// SoftHSM computes with this process's libcrypto, where OpenSSL 3 keeps single DES in its legacy
// provider; without it SoftHSM lists DES but refuses to run it. Holds that provider, beside the
// default one, loaded while it lives (when wanted); throws when it cannot. Made before the token,
// so that it outlives SoftHSM's use of it.
class LegacyProvider {
public:
    explicit LegacyProvider(bool wanted);
    ~LegacyProvider();
    LegacyProvider(const LegacyProvider&) = delete;
    LegacyProvider& operator=(const LegacyProvider&) = delete;

private:
    void unload() noexcept;

    ossl_provider_st* legacy_ = nullptr;
    ossl_provider_st* default_ = nullptr;
};

// openssl enc -K key -iv iv [-nopad] [-d] over input.
TXVBuffer opensslEnc(const std::filesystem::path& dir, const OpensslCipher& cipher, const TXVBuffer& key,
                     const TXVBuffer& iv, bool pad, bool decrypt, const TXVBuffer& input);

// The host's settings that let the token serve symmetric ciphers.
inline const TXVKRYAttachInfo::PKCS11 kSymmetricEnabled{false, false, false, true};

// Raw secret-key bytes of the algorithm, as a host hands them to a symmetric maker.
TXVKRYKey secretKey(TXVKRYKeyAlgorithm algorithm, const TXVBuffer& bytes);

// Bytes 0, 1, 2, ... plus seed, so that no two test buffers are alike.
TXVBuffer patternBytes(std::size_t length, unsigned char seed);

// The view of bytes from offset on, at most length of them.
TXVASNCBuffer slice(const TXVBuffer& bytes, std::size_t offset, std::size_t length);

// The mechanism parameter of a recorded call.
TXVBuffer parameterOf(const ScriptedCall& call);
// A recorded template's value of one attribute; empty when the template lacks it.
TXVBuffer attributeOf(const ScriptedCall& call, CK_ATTRIBUTE_TYPE type);

}  // namespace ciphertest
