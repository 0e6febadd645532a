// Signs a message on a token with the key of the first key-and-certificate pair in its key store.
//
//   readme_example MODULE SLOT [TRACE]     (PIN on standard input)
//
// With TRACE, every record of the libraries' trace goes to that file.
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include "asnbase.h"
#include "txvkryfactory.h"
#include "txvlibrarymanager.h"
#include "txvpassword.h"
#include "txvpkcs11host.h"
#include "txvtrace.h"

namespace {

void writeRecord(void* file, const TXVTrace::Record& record) {
    std::fprintf(static_cast<std::FILE*>(file), "%08x %.*s\n", record.level, static_cast<int>(record.length),
                 record.text);
}

// The trace goes to the file until the object goes, after the plug-in has unloaded.
class TraceFile {
public:
    explicit TraceFile(const char* path) : file_(path != nullptr ? std::fopen(path, "w") : nullptr) {
        if (file_ == nullptr) return;
        TXVTrace::s_defaultTracePtr->setSink(&writeRecord, file_);
        TXVTrace::s_defaultTracePtr->enable();  // every component, every level
    }
    ~TraceFile() {
        if (file_ == nullptr) return;
        TXVTrace::s_defaultTracePtr->disable();
        TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
        std::fclose(file_);
    }
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

private:
    std::FILE* file_;
};

using Plugin = std::unique_ptr<void, decltype(&TXVLibraryManager::unloadLibrary)>;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::cerr << "usage: readme_example MODULE SLOT [TRACE]   (PIN on standard input)\n";
        return 2;
    }
    try {
        const TraceFile trace(argc == 4 ? argv[3] : nullptr);
        // Loading the plug-in registers its library function under "txv8p11".
        const Plugin plugin(TXVLibraryManager::loadLibrary(TXV_PLUGIN_PATH),
                            &TXVLibraryManager::unloadLibrary);
        const TXVLibFunction connect = TXVLibraryManager::getLibFunction("txv8p11");
        if (connect == nullptr) throw std::runtime_error("the plug-in did not register itself");
        // The module manager of the PKCS#11 module file that the connect info names.
        TXVPKCS11ConnectInfo module{TXVString(argv[1])};
        const std::unique_ptr<TXVPKCS11Manager> manager(static_cast<TXVPKCS11Manager*>(connect(&module)));
        const std::unique_ptr<TXVSlotManager> slot(
            manager->getSlotManager(std::stoul(argv[2]), TXVSlotManager::kReadWriteSessions, false, false));

        // The holder keeps the PIN encrypted; the line it came from is wiped at once.
        std::string line;
        std::getline(std::cin, line);
        const TXVPasswordEncryptor pin(line.data(), line.size());
        txv_wipe(line.data(), line.size());
        slot->login(pin);

        const std::unique_ptr<TXVKeyCertItemContainer> pairs(
            slot->getItems(KeyCertMultiIndex::All, TXVASNNull()));
        const std::unique_ptr<TXVKeyCertItem> pair(pairs->pop_front());
        if (!pair) throw std::runtime_error("the token holds no key-and-certificate pair");

        const std::unique_ptr<TXVKRYAlgorithmFactory> token(
            slot->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
        const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
            token->make_SHA256WithRSA_SignatureAlgorithm(pair->getKey()));
        if (!signer) throw std::runtime_error("the token does not sign with SHA-256 and RSA");
        const std::string message = "signed on the token";
        const TXVBuffer signature = signer->signData(TXVASNCBuffer(message.data(), message.size()));
        std::cout << "signed \"" << message << "\" on the token: " << signature.getLength() << " bytes\n";
    } catch (const std::exception& e) {
        std::cerr << "readme_example: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
