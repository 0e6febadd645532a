// A host of the toolkit that keeps its key on a PKCS#11 token, through the plug-in and nothing but
// the base library's public headers. It runs in two steps, because a certificate authority stands
// between them:
//
//   txvdemo [--plugin FILE] MODULE SLOT request REQUEST
//       generates an RSA key pair on the token, signs a certificate request for it there, keeps the
//       request in the token's key store and writes its DER to REQUEST;
//   txvdemo [--plugin FILE] MODULE SLOT certify CERTIFICATE DATA SIGNATURE
//       gives the pending request the DER certificate that was issued for it, lists the store, signs
//       DATA on the token (the bare PKCS#1 v1.5 signature goes to SIGNATURE), verifies the signature
//       in software, and encrypts and decrypts with RSA on the token.
//
// The PIN comes on standard input. FILE defaults to the plug-in that the build was made against.
#include <cstddef>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "asnbase.h"
#include "asnrecords.h"
#include "txvbuffer.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"
#include "txvlibrarymanager.h"
#include "txvpassword.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvpkcs11host.h"
#include "txvstore.h"
#include "txvutility.h"

namespace {

constexpr const char* kPluginKey = "txv8p11";
constexpr unsigned long kRsaBits = 2048;
constexpr std::string_view kLabel = "txv demo";
// The subject to certify, the DER of the X.500 Name CN=txv demo.
constexpr unsigned char kSubject[] = {0x30, 0x13, 0x31, 0x11, 0x30, 0x0f, 0x06, 0x03, 0x55, 0x04, 0x03,
                                      0x0c, 0x08, 't',  'x',  'v',  ' ',  'd',  'e',  'm',  'o'};

// The plug-in for as long as this object lives. Everything the plug-in handed out must be gone
// before, since its code goes with it.
class Plugin {
public:
    explicit Plugin(const std::string& file) : handle_(TXVLibraryManager::loadLibrary(file)) {}
    ~Plugin() { TXVLibraryManager::unloadLibrary(handle_); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    // A manager of the module file; loading the plug-in registered its library function.
    std::unique_ptr<TXVPKCS11Manager> connect(const std::string& module) const {
        const TXVLibFunction libraryFunction = TXVLibraryManager::getLibFunction(kPluginKey);
        if (libraryFunction == nullptr) throw std::runtime_error("the plug-in did not register itself");
        TXVPKCS11ConnectInfo info{TXVString(module)};
        return std::unique_ptr<TXVPKCS11Manager>(static_cast<TXVPKCS11Manager*>(libraryFunction(&info)));
    }

private:
    void* handle_;
};

// What a factory made; null means that no provider serves the request.
template <class Algorithm>
std::unique_ptr<Algorithm> required(Algorithm* algorithm, const char* what) {
    if (algorithm == nullptr) throw std::runtime_error(std::string("no provider offers ") + what);
    return std::unique_ptr<Algorithm>(algorithm);
}

TXVBuffer readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return TXVBuffer(bytes.data(), bytes.size());
}

void writeFile(const std::string& file, const TXVBuffer& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.getValue()), bytes.getLength());
    if (!out) throw std::runtime_error("cannot write " + file);
}

std::string hex(const TXVBuffer& bytes) {
    return TXVUtility::binaryToHexString(bytes.getValue(), bytes.getLength()).str();
}

// The token's provider first, so that keys held by the token are used there; the software
// provider then serves what the token does not, such as verification.
std::unique_ptr<TXVKRYCompositeAlgorithmFactory> cryptoOf(TXVSlotManager& slot) {
    auto crypto = std::make_unique<TXVKRYCompositeAlgorithmFactory>();
    const TXVKRYAttachInfo::PKCS11 generatePairs(false, true, false, false);
    crypto->attachImpl(slot.getTXVKRYAlgorithmFactory(generatePairs));
    crypto->attachImpl(TXVKRYAttachInfo::SOFTWARE());
    return crypto;
}

void request(TXVSlotManager& slot, const TXVKRYAlgorithmFactory& crypto, const std::string& requestFile) {
    const auto generator = required(crypto.make_RSA_PublicKeyGenAlgorithm(kRsaBits), "RSA key pairs");
    const TXVKRYKeyPair pair = generator->generateKeyPair();
    // The private key stays on the token: its blob only names it by the token's label and CKA_ID.
    const TXVPKCS11ASNKeyRecord record(pair.getPrivateKey().getKeyBlob());
    std::cout << "generated an RSA-" << kRsaBits << " key pair on the token, CKA_ID "
              << hex(record.getObjectId()) << '\n';

    TXVKeyCertReqItem item(pair.getPublicKey(), pair.getPrivateKey(), TXVBuffer(kSubject, sizeof kSubject),
                           TXVBuffer(kLabel.data(), kLabel.size()));
    item.signCertificationRequest(&crypto);
    std::cout << "signed a certificate request for CN=txv demo on the token\n";

    if (slot.insertItem(item) != 1) throw std::runtime_error("the store did not take the request");
    std::cout << "inserted the request into the token's key store as \"" << kLabel << "\"\n";

    writeFile(requestFile, item.getCertificationRequestDER());
    std::cout << "wrote the request to " << requestFile << '\n';
}

void certify(TXVSlotManager& slot, const TXVKRYAlgorithmFactory& crypto, const std::string& certificateFile,
             const std::string& dataFile, const std::string& signatureFile) {
    const TXVASNNull all;
    const std::unique_ptr<TXVKeyCertReqItemContainer> requests(slot.getItems(KeyCertReqMultiIndex::All, all));
    std::cout << "found " << requests->size() << " pending request in the store\n";
    const std::unique_ptr<TXVKeyCertReqItem> pending(requests->pop_front());
    if (!pending) throw std::runtime_error("the store holds no pending request");

    const TXVCertItem certificate(readFile(certificateFile), TXVBuffer(kLabel.data(), kLabel.size()));
    if (slot.updateItem(*pending, certificate) != 1) throw std::runtime_error("the request was not found");
    std::cout << "added the issued certificate to the request's key pair\n";

    const std::unique_ptr<TXVKeyCertItemContainer> pairs(slot.getItems(KeyCertMultiIndex::All, all));
    const std::size_t pairCount = pairs->size();
    const std::unique_ptr<TXVKeyCertItem> pair(pairs->pop_front());
    if (!pair) throw std::runtime_error("the store lists no key-and-certificate pair");
    const TXVBuffer& label = pair->getLabel();
    std::cout << "the store lists " << pairCount << " key-and-certificate pair: \""
              << std::string(reinterpret_cast<const char*>(label.getValue()), label.getLength()) << "\", RSA-"
              << pair->getKey().getKeySizeInBits() << ", and "
              << slot.getItemCount(KeyCertReqMultiIndex::All, all) << " pending requests\n";

    const TXVBuffer data = readFile(dataFile);
    const auto signer =
        required(crypto.make_SHA256WithRSA_SignatureAlgorithm(pair->getKey()), "RSA signatures");
    const TXVBuffer signature = signer->signData(data.get());
    writeFile(signatureFile, signature);
    std::cout << "signed " << dataFile << " with SHA-256 and RSA on the token: " << signature.getLength()
              << " bytes in " << signatureFile << '\n';

    TXVASNx509Certificate decoded;
    pair->getCertificate(decoded);
    const TXVKRYKey certifiedKey(decoded.tbsCertificate.subjectPublicKeyInfo);
    const auto verifier =
        required(crypto.make_SHA256WithRSA_VerificationAlgorithm(certifiedKey), "RSA verification");
    if (!verifier->verifyData(data.get(), signature.get()))
        throw std::runtime_error("the signature does not verify");
    std::cout << "verified the signature in software with the certificate's public key\n";

    // The public key object on the token has the same CKA_ID as the private one.
    const TXVKRYKey tokenPublicKey(TXVKRYKey::Type::Public, TXVKRYKey::Algorithm::RSA,
                                   TXVKRYKey::Format::TokenRecord, pair->getKey().getKeyBlob());
    const std::string secret = "a session key, say: 0123456789ab";
    const auto encryptor =
        required(crypto.make_RSAPKCS_EncryptionAlgorithm(tokenPublicKey), "RSA encryption");
    const TXVBuffer ciphertext = encryptor->encryptData(TXVASNCBuffer(secret.data(), secret.size()));
    const auto decryptor =
        required(crypto.make_RSAPKCS_DecryptionAlgorithm(pair->getKey()), "RSA decryption");
    const TXVBuffer plaintext = decryptor->decryptData(ciphertext.get());
    if (!(plaintext == TXVBuffer(secret.data(), secret.size())))
        throw std::runtime_error("the decryption gave other bytes");
    std::cout << "encrypted " << secret.size() << " bytes with RSA on the token (" << ciphertext.getLength()
              << " bytes) and decrypted them there again\n";
}

// One line of standard input as a PIN holder; the line itself is wiped once the holder has it.
TXVPasswordEncryptor readPin() {
    std::string line;
    std::getline(std::cin, line);
    TXVPasswordEncryptor pin(line.data(), line.size());
    txv_wipe(line.data(), line.size());
    return pin;
}

// Whether the arguments after MODULE and SLOT name a step with its files. Checked before anything
// reaches the token, so that a typo costs no PIN try.
bool isStep(const std::vector<std::string>& args) {
    return (args[2] == "request" && args.size() == 4) || (args[2] == "certify" && args.size() == 6);
}

unsigned long slotOf(const std::string& text) {
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    try {
        if (digits) return std::stoul(text);
    } catch (const std::out_of_range&) {
    }
    throw std::invalid_argument("SLOT is no number: \"" + text + "\"");
}

int run(const std::string& pluginFile, const std::vector<std::string>& args) {
    const unsigned long slotId = slotOf(args[1]);
    const Plugin plugin(pluginFile);
    const std::unique_ptr<TXVPKCS11Manager> manager = plugin.connect(args[0]);
    const std::unique_ptr<TXVSlotManager> slot(
        manager->getSlotManager(slotId, TXVSlotManager::kReadWriteSessions, false, false));
    const bool loginRequired = slot->isLoginRequired();
    if (loginRequired) slot->login(readPin());
    std::cout << (loginRequired ? "logged in to" : "opened") << " token \"" << slot->getLabel()
              << "\" in slot " << slotId << " of module \"" << manager->getLibraryDescription() << "\" by "
              << manager->getManufacturer() << '\n';

    const std::unique_ptr<TXVKRYCompositeAlgorithmFactory> crypto = cryptoOf(*slot);
    if (args[2] == "request") {
        request(*slot, *crypto, args[3]);
    } else {
        certify(*slot, *crypto, args[3], args[4], args[5]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string plugin = TXV_PLUGIN_PATH;
    if (args.size() >= 2 && args[0] == "--plugin") {
        plugin = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() < 3 || !isStep(args)) {
        std::cerr << "usage: txvdemo [--plugin FILE] MODULE SLOT request REQUEST\n"
                     "       txvdemo [--plugin FILE] MODULE SLOT certify CERTIFICATE DATA SIGNATURE\n"
                     "(PIN on standard input)\n";
        return 2;
    }
    try {
        return run(plugin, args);
    } catch (const std::exception& e) {
        std::cerr << "txvdemo: " << e.what() << '\n';
        return 1;
    }
}
