// What the crypto-provider tests share: a SoftHSM token of the test's own with key pairs that
// pkcs11-tool generated on it, reached through the plug-in's module manager either directly or
// through the scripted module (which then forwards to SoftHSM and keeps a log of the calls), a
// logged-in slot manager and its factories, and OpenSSL as the judge of signatures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/plugin.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "support/toolkit.h"
#include "txvbuffer.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"

namespace cryptotest {

inline const txvtest::TokenOptions kToken{"crypto-test", "Cx4#so!Pin", "Cx7#user"};

using txvtest::bufferOf;
using txvtest::CaseName;
using txvtest::fromHex;
using txvtest::hexOf;
using txvtest::writeFile;
using Route = txvtest::Route;

// A key pair for pkcs11-tool --keypairgen: its key type ("rsa:2048", "EC:prime256v1"), the CKA_ID
// in hexadecimal, the label, and what the host's key says of it.
struct KeySpec {
    std::string type;
    std::string id;
    std::string label;
    TXVKRYKeyAlgorithm algorithm;
    unsigned long bits;
};

inline const KeySpec kRsaKey{"rsa:2048", "a1", "rsa", TXVKRYKeyAlgorithm::RSA, 2048};
inline const KeySpec kEcKey{"EC:prime256v1", "e1", "ec", TXVKRYKeyAlgorithm::EC, 256};

// A private key on the token as the host holds it (format TokenRecord), and the public half as
// pkcs11-tool read it out, in a PEM file for OpenSSL.
struct TokenKey {
    TXVKRYKey privateKey;
    std::filesystem::path publicKeyPem;
};

class CryptoToken {
public:
    // beforeConnect runs before the module is loaded: where a test describes the token through the
    // scripted module in ways that the module manager reads when it connects.
    explicit CryptoToken(const std::vector<KeySpec>& keys, Route route = Route::Direct,
                         const std::function<void()>& beforeConnect = {},
                         const txvtest::TokenOptions& options = kToken);
    ~CryptoToken();
    CryptoToken(const CryptoToken&) = delete;
    CryptoToken& operator=(const CryptoToken&) = delete;

    const TokenKey& key(const std::string& label) const { return keys_.at(label); }
    // The host's slot manager, logged in as the user.
    SlotManager& slotManager() { return *slot_->slotManager; }
    std::unique_ptr<TXVKRYAlgorithmFactory> factory(const TXVKRYAttachInfo::PKCS11& info = {});
    // A folder for the test's files.
    const std::filesystem::path& dir() const { return files_.path(); }
    const std::string& label() const { return token_.label(); }
    const txvtest::SoftHsmToken& softHsm() const { return token_; }

    // pkcs11-tool on the token (with the user PIN when login is set); throws when it fails.
    std::string pkcs11Tool(const std::vector<std::string>& args, bool login = false) const;

private:
    txvtest::ScriptedReset scriptedReset_;
    txvtest::SoftHsmToken token_;
    txvtest::TempDir files_;
    std::map<std::string, TokenKey> keys_;
    std::optional<txvtest::LoggedInSlot> slot_;
};

// A private key of the token's label, for the given CKA_ID (hexadecimal).
TXVKRYKey tokenKey(const std::string& tokenLabel, const std::string& idHex, TXVKRYKeyAlgorithm algorithm,
                   unsigned long bits, TXVKRYKeyType type = TXVKRYKeyType::Private);

// openssl dgst -<digest> -verify: whether OpenSSL takes signature as the key's signature of data.
// Extra -sigopt values (RSASSA-PSS) go in sigopts.
bool opensslVerifies(const std::filesystem::path& dir, const TokenKey& key, const std::string& digest,
                     const TXVBuffer& data, const TXVBuffer& signature,
                     const std::vector<std::string>& sigopts = {});
// openssl dgst -<digest> -binary of data.
TXVBuffer opensslDigest(const std::filesystem::path& dir, const std::string& digest, const TXVBuffer& data);
// The lines of openssl asn1parse for DER bytes.
std::string opensslAsn1Parse(const std::filesystem::path& dir, const TXVBuffer& der);

// Ends the session of the slot manager's state as the module layer does when the module reports it
// gone: every handle sharing the state opens a new one at its next use. SoftHSM logs the token out
// with its last session; the next login uses the cached PIN.
void endSession(SlotManager& slotManager);

// The scripted module's log: the calls of one function, in order.
std::vector<ScriptedCall> callsOf(ScriptedFunction fn);
TXVBuffer inputOf(const ScriptedCall& call);

}  // namespace cryptotest
