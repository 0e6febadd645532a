// A host of the toolkit that uses a PKCS#11 token through the plug-in, with nothing but the base
// library's public interfaces: it loads the plug-in, connects to the module named on the command
// line, lists the module's slots, logs in to a token with the PIN read from standard input and, when
// asked, signs a file with SHA-256 and RSA on the token, with the private key whose CKA_ID is given.
//
//   txvdemo [--plugin FILE] [--sign DATA --key-id HEX --signature OUT] MODULE [SLOT]
//
// FILE defaults to the plug-in beside the demo's build (../lib/libtxv8p11_64.so); SLOT to the first
// slot that holds a token. OUT receives the bare PKCS#1 v1.5 signature.
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"
#include "txvlibrarymanager.h"
#include "txvpassword.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvpkcs11host.h"

namespace {

constexpr const char* kPluginKey = "txv8p11";
constexpr const char* kPluginFile = "libtxv8p11_64.so";
constexpr int kReadWriteSessions = 1;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Recorded in the token key record for the host's information; the token finds the key by its id.
constexpr unsigned long kRecordedKeyBits = 2048;

struct Signing {
    std::filesystem::path data;
    std::string keyId;  // hexadecimal
    std::filesystem::path signature;
};

struct Options {
    std::filesystem::path plugin;
    std::string module;
    std::optional<unsigned long> slot;
    std::optional<Signing> signing;
};

std::filesystem::path defaultPlugin() {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "lib" / kPluginFile;
}

std::optional<Options> parse(int argc, char** argv) {
    Options options{defaultPlugin(), {}, std::nullopt, std::nullopt};
    Signing signing;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--plugin" && hasValue) {
            options.plugin = argv[++i];
        } else if (argument == "--sign" && hasValue) {
            signing.data = argv[++i];
        } else if (argument == "--key-id" && hasValue) {
            signing.keyId = argv[++i];
        } else if (argument == "--signature" && hasValue) {
            signing.signature = argv[++i];
        } else if (argument.rfind("--", 0) == 0) {
            return std::nullopt;
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.empty() || positional.size() > 2) return std::nullopt;
    const bool anySigning = !signing.data.empty() || !signing.keyId.empty() || !signing.signature.empty();
    if (anySigning) {
        if (signing.data.empty() || signing.keyId.empty() || signing.signature.empty()) return std::nullopt;
        options.signing = signing;
    }
    options.module = positional[0];
    if (positional.size() == 2) options.slot = std::stoul(positional[1], nullptr, 0);
    return options;
}

// The plug-in for as long as this object lives. Everything the plug-in handed out must be gone
// before, since its code goes with it.
class Plugin {
public:
    explicit Plugin(const std::filesystem::path& file)
        : handle_(TXVLibraryManager::loadLibrary(file.string())) {}
    ~Plugin() { TXVLibraryManager::unloadLibrary(handle_); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // A module manager for the module file, owned by the caller.
    std::unique_ptr<TXVPKCS11Manager> connect(const std::string& module) const {
        const TXVLibFunction libraryFunction = TXVLibraryManager::getLibFunction(kPluginKey);
        if (libraryFunction == nullptr) throw std::runtime_error("the plug-in did not register itself");
        TXVPKCS11ConnectInfo info{TXVString(module)};
        return std::unique_ptr<TXVPKCS11Manager>(static_cast<TXVPKCS11Manager*>(libraryFunction(&info)));
    }

private:
    void* handle_;
};

// One line of standard input as a PIN holder; the line itself is wiped once the holder has it.
TXVPasswordEncryptor readPin() {
    std::string line;
    std::getline(std::cin, line);
    TXVPasswordEncryptor pin(line.data(), line.size());
    txv_wipe(line.data(), line.size());
    return pin;
}

std::unique_ptr<TXVSlotManager> slotManagerOf(TXVPKCS11Manager& manager, unsigned long slotId) {
    return std::unique_ptr<TXVSlotManager>(manager.getSlotManager(slotId, kReadWriteSessions, false, false));
}

// Lists every slot with its token and answers the one to use.
unsigned long chooseSlot(TXVPKCS11Manager& manager, const std::optional<unsigned long>& wanted) {
    std::vector<unsigned long> ids;
    manager.getSlotIds(&ids);
    std::cout << "slots: " << ids.size() << '\n';
    std::optional<unsigned long> chosen = wanted;
    for (const unsigned long id : ids) {
        const std::unique_ptr<TXVSlotManager> slot = slotManagerOf(manager, id);
        std::cout << "  slot " << id << ": ";
        if (!slot->isTokenPresent()) {
            std::cout << "no token\n";
            continue;
        }
        std::cout << "token \"" << slot->getLabel() << "\", " << slot->getTokenManufacturer() << " "
                  << slot->getTokenModel() << ", serial " << slot->getTokenSerialNumber() << '\n';
        if (!chosen) chosen = id;
    }
    if (!chosen) throw std::runtime_error("no slot holds a token");
    return *chosen;
}

TXVBuffer bytesOfHex(const std::string& hex) {
    if (hex.size() % 2 != 0) throw std::invalid_argument("key id: an even number of hexadecimal digits");
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return TXVBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

TXVBuffer readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return TXVBuffer(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

void writeFile(const std::filesystem::path& file, const TXVBuffer& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.getValue()), bytes.getLength());
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Signs through the token's algorithm factory. The private key is named by a token key record: the
// token's label and the key's CKA_ID; the key itself never leaves the token.
void sign(TXVSlotManager& slot, const Signing& signing) {
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory(
        slot.getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
    const TXVPKCS11ASNKeyRecord record(slot.getLabel(), bytesOfHex(signing.keyId), kRecordedKeyBits,
                                       TXVBuffer());
    const TXVKRYKey key(TXVKRYKey::Type::Private, TXVKRYKey::Algorithm::RSA, TXVKRYKey::Format::TokenRecord,
                        record.getBuffer());
    const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
        factory->make_SHA256WithRSA_SignatureAlgorithm(key));
    if (!signer)
        throw std::runtime_error("the token offers no SHA-256 RSA signature with key " + signing.keyId);
    const TXVBuffer data = readFile(signing.data);
    const TXVBuffer signature = signer->signData(data.get());
    writeFile(signing.signature, signature);
    std::cout << "signed " << signing.data.string() << " on the token: " << signature.getLength()
              << " bytes in " << signing.signature.string() << '\n';
}

int run(const Options& options) {
    const Plugin plugin(options.plugin);
    const std::unique_ptr<TXVPKCS11Manager> manager = plugin.connect(options.module);
    std::cout << "module: " << manager->getDLLName() << '\n'
              << "  " << manager->getLibraryDescription() << " by " << manager->getManufacturer() << '\n'
              << "  " << manager->getVersion() << '\n';

    const unsigned long slotId = chooseSlot(*manager, options.slot);
    const std::unique_ptr<TXVSlotManager> slot = slotManagerOf(*manager, slotId);
    std::cout << "using slot " << slotId << " (\"" << slot->getLabel() << "\")\n";
    if (slot->isLoginRequired()) {
        slot->login(readPin());
        std::cout << "logged in\n";
    } else {
        std::cout << "the token needs no login\n";
    }
    if (options.signing) sign(*slot, *options.signing);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<Options> options = parse(argc, argv);
        if (!options) {
            std::cerr << "usage: " << argv[0]
                      << " [--plugin FILE] [--sign DATA --key-id HEX --signature OUT] MODULE [SLOT]"
                         "  (PIN on standard input)\n";
            return kExitUsage;
        }
        return run(*options);
    } catch (const std::exception& e) {
        std::cerr << "txvdemo: " << e.what() << '\n';
        return kExitFailure;
    }
}
