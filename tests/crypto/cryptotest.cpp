/*
 * Builds a token with the key pairs a test asks for, connects the plug-in to it, and offers
 * openssl as an independent check on results. The constructor does its work in a fixed order: keys
 * are generated and their public halves exported with pkcs11-tool, and only then is the module
 * loaded and the user logged in. The remaining functions make host keys, run openssl over files
 * and read the scripted module's log.
 */
#include "cryptotest.h"

#include <stdexcept>

#include "pkcs11client.h"
#include "txvpkcs11asnkeyrecord.h"

namespace cryptotest {

using txvtest::openssl;
using txvtest::readFile;

CryptoToken::CryptoToken(const std::vector<KeySpec>& keys, Route route,
                         const std::function<void()>& beforeConnect, const txvtest::TokenOptions& options)
    : token_(options) {
    for (const KeySpec& spec : keys) {
        pkcs11Tool({"--keypairgen", "--key-type", spec.type, "--id", spec.id, "--label", spec.label}, true);
        // The files are named after the label, so labels must differ within a token. With a
        // repeated label, emplace would keep the first entry.
        const std::filesystem::path der = dir() / (spec.label + ".der");
        const std::filesystem::path pem = dir() / (spec.label + ".pem");
        // By label: several test keys may share one CKA_ID.
        pkcs11Tool({"--read-object", "--type", "pubkey", "--label", spec.label, "-o", der.string()});
        openssl({"pkey", "-pubin", "-inform", "DER", "-in", der.string(), "-out", pem.string()});
        keys_.emplace(spec.label, TokenKey{tokenKey(options.label, spec.id, spec.algorithm, spec.bits), pem});
    }

    const std::string modulePath = txvtest::modulePathFor(token_, route);
    // The hook sits between choosing the module path and connecting, the last point at which a
    // scripted description can still affect what is read on connecting.
    if (beforeConnect) beforeConnect();
    slot_.emplace(modulePath, token_.slotId(), options.userPin);
}

CryptoToken::~CryptoToken() = default;

// The caller owns the factory, which works through this token's slot manager and so should not
// outlive the token.
std::unique_ptr<TXVKRYAlgorithmFactory> CryptoToken::factory(const TXVKRYAttachInfo::PKCS11& info) {
    return std::unique_ptr<TXVKRYAlgorithmFactory>(slotManager().getTXVKRYAlgorithmFactory(info));
}

std::string CryptoToken::pkcs11Tool(const std::vector<std::string>& args, bool login) const {
    return txvtest::pkcs11Tool(token_, args, login ? txvtest::Login::User : txvtest::Login::None);
}

TXVKRYKey tokenKey(const std::string& tokenLabel, const std::string& idHex, TXVKRYKeyAlgorithm algorithm,
                   unsigned long bits, TXVKRYKeyType type) {
    // The key's bytes are this record of label, id and size. The type argument alone tells a
    // private key from a public one.
    const TXVPKCS11ASNKeyRecord record(TXVString(tokenLabel.c_str()), fromHex(idHex), bits, TXVBuffer());
    return TXVKRYKey(type, algorithm, TXVKRYKeyFormat::TokenRecord, record.getBuffer(), bits);
}

bool opensslVerifies(const std::filesystem::path& dir, const TokenKey& key, const std::string& digest,
                     const TXVBuffer& data, const TXVBuffer& signature,
                     const std::vector<std::string>& sigopts) {
    std::vector<std::string> argv{"openssl",
                                  "dgst",
                                  "-" + digest,
                                  "-verify",
                                  key.publicKeyPem.string(),
                                  "-signature",
                                  writeFile(dir / "signature.bin", signature)};
    // Options must precede the data file, because openssl dgst takes the first plain argument as
    // the start of its file list.
    for (const std::string& opt : sigopts) argv.insert(argv.end(), {"-sigopt", opt});
    argv.push_back(writeFile(dir / "data.bin", data));
    // A rejected signature is an answer here, not a failure, so the tool's result is inspected and
    // false returned. Both the exit code and the printed verdict must agree.
    const txvtest::ToolResult r = txvtest::runTool(argv);
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

TXVBuffer opensslDigest(const std::filesystem::path& dir, const std::string& digest, const TXVBuffer& data) {
    const std::filesystem::path out = dir / "digest.bin";
    // Uses the same data.bin as opensslVerifies, which is rewritten on each call.
    openssl({"dgst", "-" + digest, "-binary", "-out", out.string(), writeFile(dir / "data.bin", data)});
    return readFile(out);
}

std::string opensslAsn1Parse(const std::filesystem::path& dir, const TXVBuffer& der) {
    return openssl({"asn1parse", "-inform", "DER", "-in", writeFile(dir / "der.bin", der)});
}

void endSession(SlotManager& slotManager) {
    slotManager.getClient()->closeSession(slotManager.session().get());
}

std::vector<ScriptedCall> callsOf(ScriptedFunction fn) {
    std::vector<ScriptedCall> calls;
    ScriptedCall call{};
    // The index counts calls of this function only; a zero return marks the end of the log.
    for (std::size_t i = 0; scripted_find_call(fn, i, &call) != 0; ++i) calls.push_back(call);
    return calls;
}

TXVBuffer inputOf(const ScriptedCall& call) {
    return call.input.given != 0 ? TXVBuffer(call.input.data, call.input.length) : TXVBuffer();
}

}  // namespace cryptotest
