#include "cryptotest.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "txvpassword.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvutility.h"

namespace cryptotest {

namespace {

TXVBuffer readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bufferOf(bytes);
}

}  // namespace

CryptoToken::CryptoToken(const std::vector<KeySpec>& keys, Route route,
                         const std::function<void()>& beforeConnect, const txvtest::TokenOptions& options)
    : token_(options) {
    for (const KeySpec& spec : keys) {
        pkcs11Tool({"--keypairgen", "--key-type", spec.type, "--id", spec.id, "--label", spec.label}, true);
        const std::filesystem::path der = dir() / (spec.label + ".der");
        const std::filesystem::path pem = dir() / (spec.label + ".pem");
        // By label: several test keys may share one CKA_ID.
        pkcs11Tool({"--read-object", "--type", "pubkey", "--label", spec.label, "-o", der.string()});
        txvtest::mustRunTool({txvtest::requireTool("openssl").string(), "pkey", "-pubin", "-inform", "DER",
                              "-in", der.string(), "-out", pem.string()});
        keys_.emplace(spec.label, TokenKey{tokenKey(options.label, spec.id, spec.algorithm, spec.bits), pem});
    }

    std::string modulePath = token_.modulePath().string();
    if (route == Route::Scripted) {
        if (scripted_use_target(modulePath.c_str()) != CKR_OK)
            throw std::runtime_error("scripted module: no target");
        modulePath = scripted_module_path();
    }
    if (beforeConnect) beforeConnect();
    manager_ = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(modulePath.c_str())));
    slotManager_.reset(static_cast<SlotManager*>(manager_->getSlotManager(token_.slotId(), 1, false, false)));
    slotManager_->login(TXVPasswordEncryptor(options.userPin.data(), options.userPin.size()));
}

CryptoToken::~CryptoToken() = default;

std::unique_ptr<TXVKRYAlgorithmFactory> CryptoToken::factory(const TXVKRYAttachInfo::PKCS11& info) {
    return std::unique_ptr<TXVKRYAlgorithmFactory>(slotManager_->getTXVKRYAlgorithmFactory(info));
}

std::string CryptoToken::pkcs11Tool(std::vector<std::string> args, bool login) const {
    std::vector<std::string> argv{txvtest::requireTool("pkcs11-tool").string(), "--module",
                                  token_.modulePath().string(), "--slot", std::to_string(token_.slotId())};
    if (login) argv.insert(argv.end(), {"--login", "--pin", token_.userPin()});
    argv.insert(argv.end(), args.begin(), args.end());
    return txvtest::mustRunTool(argv).out;
}

TXVKRYKey tokenKey(const std::string& tokenLabel, const std::string& idHex, TXVKRYKeyAlgorithm algorithm,
                   unsigned long bits, TXVKRYKeyType type) {
    const TXVPKCS11ASNKeyRecord record(TXVString(tokenLabel.c_str()), fromHex(idHex), bits, TXVBuffer());
    return TXVKRYKey(type, algorithm, TXVKRYKeyFormat::TokenRecord, record.getBuffer(), bits);
}

TXVBuffer bufferOf(const std::string& text) { return TXVBuffer(text.data(), text.size()); }

std::string hexOf(const TXVBuffer& bytes) {
    return bytes.empty() ? std::string()
                         : TXVUtility::binaryToHexString(bytes.getValue(), bytes.getLength()).c_str();
}

TXVBuffer fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bufferOf(bytes);
}

std::string writeFile(const std::filesystem::path& path, const TXVBuffer& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!bytes.empty()) out.write(reinterpret_cast<const char*>(bytes.getValue()), bytes.getLength());
    return path.string();
}

bool opensslVerifies(const std::filesystem::path& dir, const TokenKey& key, const std::string& digest,
                     const TXVBuffer& data, const TXVBuffer& signature,
                     const std::vector<std::string>& sigopts) {
    std::vector<std::string> argv{txvtest::requireTool("openssl").string(),
                                  "dgst",
                                  "-" + digest,
                                  "-verify",
                                  key.publicKeyPem.string(),
                                  "-signature",
                                  writeFile(dir / "signature.bin", signature)};
    for (const std::string& opt : sigopts) argv.insert(argv.end(), {"-sigopt", opt});
    argv.push_back(writeFile(dir / "data.bin", data));
    const txvtest::ToolResult r = txvtest::runTool(argv);
    return r.exitCode == 0 && r.out.find("Verified OK") != std::string::npos;
}

TXVBuffer opensslDigest(const std::filesystem::path& dir, const std::string& digest, const TXVBuffer& data) {
    const std::filesystem::path out = dir / "digest.bin";
    txvtest::mustRunTool({txvtest::requireTool("openssl").string(), "dgst", "-" + digest, "-binary", "-out",
                          out.string(), writeFile(dir / "data.bin", data)});
    return readFile(out);
}

std::string opensslAsn1Parse(const std::filesystem::path& dir, const TXVBuffer& der) {
    return txvtest::mustRunTool({txvtest::requireTool("openssl").string(), "asn1parse", "-inform", "DER",
                                 "-in", writeFile(dir / "der.bin", der)})
        .out;
}

std::vector<ScriptedCall> callsOf(ScriptedFunction fn) {
    std::vector<ScriptedCall> calls;
    ScriptedCall call{};
    for (std::size_t i = 0; scripted_find_call(fn, i, &call) != 0; ++i) calls.push_back(call);
    return calls;
}

TXVBuffer inputOf(const ScriptedCall& call) {
    return call.input.given != 0 ? TXVBuffer(call.input.data, call.input.length) : TXVBuffer();
}

}  // namespace cryptotest
