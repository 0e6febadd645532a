#include "objecttest.h"

#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "txvpassword.h"

namespace objecttest {

namespace {

std::string trim(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TXVPasswordEncryptor pinOf(const std::string& text) { return TXVPasswordEncryptor(text.data(), text.size()); }

std::unique_ptr<SlotManager> openSlot(PKCS11Manager& manager, CK_SLOT_ID slot) {
    std::unique_ptr<TXVSlotManager> sm(manager.getSlotManager(slot, 1, false, false));
    if (dynamic_cast<SlotManager*>(sm.get()) == nullptr) {
        throw std::runtime_error("getSlotManager answered no SlotManager");
    }
    return std::unique_ptr<SlotManager>(static_cast<SlotManager*>(sm.release()));
}

struct KeyKindFiles {
    KeyKind kind;
    const char* name;
    TXVKRYKeyAlgorithm algorithm;
    std::vector<std::string> genpkey;
};

const KeyKindFiles kKeyKinds[] = {
    {KeyKind::Rsa2048,
     "rsa",
     TXVKRYKeyAlgorithm::RSA,
     {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
    {KeyKind::Dsa2048, "dsa", TXVKRYKeyAlgorithm::DSA, {}},
    {KeyKind::EcP256,
     "p256",
     TXVKRYKeyAlgorithm::EC,
     {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"}},
    {KeyKind::EcP384,
     "p384",
     TXVKRYKeyAlgorithm::EC,
     {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"}},
    {KeyKind::EcP521,
     "p521",
     TXVKRYKeyAlgorithm::EC,
     {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-521"}},
};

}  // namespace

TXVBuffer bufferOf(const std::string& text) { return TXVBuffer(text.data(), text.size()); }

std::string textOf(const TXVBuffer& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.getValue()), bytes.getLength());
}

std::string hexOf(const TXVBuffer& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < bytes.getLength(); ++i) {
        out += digits[bytes.getValue()[i] >> 4];
        out += digits[bytes.getValue()[i] & 0x0f];
    }
    return out;
}

TXVBuffer fromHex(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bufferOf(bytes);
}

TXVBuffer readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bufferOf(bytes);
}

void writeFile(const std::filesystem::path& path, const TXVBuffer& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.getValue()),
              static_cast<std::streamsize>(bytes.getLength()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TXVBuffer sha1Of(const TXVBuffer& data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data.getValue(), data.getLength(), digest);
    return TXVBuffer(digest, sizeof digest);
}

std::string openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{txvtest::requireTool("openssl").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return txvtest::mustRunTool(argv).out;
}

TXVKRYKey KeyFiles::publicKey() const {
    return TXVKRYKey(TXVKRYKeyType::Public, algorithm, TXVKRYKeyFormat::SubjectPublicKeyInfo, spki);
}

TXVKRYKey KeyFiles::privateKey() const {
    TXVBuffer blob = privateKeyInfo;
    blob.setSensitiveData();
    return TXVKRYKey(TXVKRYKeyType::Private, algorithm, TXVKRYKeyFormat::PrivateKeyInfo, blob);
}

KeyFiles makeKey(const std::filesystem::path& dir, KeyKind kind) {
    const KeyKindFiles* spec = nullptr;
    for (const KeyKindFiles& each : kKeyKinds) {
        if (each.kind == kind) spec = &each;
    }
    // Several keys of one kind may share a folder.
    static int made = 0;
    const std::string name = std::string(spec->name) + "-" + std::to_string(++made);
    KeyFiles key{name, spec->algorithm, dir / (name + ".pem"), {}, {}};
    std::vector<std::string> args{"genpkey"};
    if (kind == KeyKind::Dsa2048) {
        const std::string params = (dir / "dsa-params.pem").string();
        openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048",
                 "-pkeyopt", "dsa_paramgen_q_bits:256", "-out", params});
        args.insert(args.end(), {"-paramfile", params});
    } else {
        args.insert(args.end(), spec->genpkey.begin(), spec->genpkey.end());
    }
    args.insert(args.end(), {"-out", key.privatePem.string()});
    openssl(args);
    const std::filesystem::path spki = dir / (name + ".spki.der");
    const std::filesystem::path pkcs8 = dir / (name + ".p8.der");
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-outform", "DER", "-out", spki.string()});
    openssl({"pkcs8", "-topk8", "-nocrypt", "-in", key.privatePem.string(), "-outform", "DER", "-out",
             pkcs8.string()});
    key.spki = readFile(spki);
    key.privateKeyInfo = readFile(pkcs8);
    return key;
}

TXVBuffer makeCertificate(const std::filesystem::path& dir, const KeyFiles& key,
                          const std::string& commonName, const std::string& serial) {
    const std::filesystem::path out = dir / (key.name + "-" + commonName + "-" + serial + ".crt");
    openssl({"req", "-x509", "-new", "-key", key.privatePem.string(), "-subj", "/CN=" + commonName, "-days",
             "30", "-set_serial", serial, "-sha256", "-outform", "DER", "-out", out.string()});
    return readFile(out);
}

SoftHsmStore::SoftHsmStore(Route route, const std::function<void()>& beforeConnect) : token_(kToken) {
    std::string modulePath = token_.modulePath().string();
    if (route == Route::Scripted) {
        if (scripted_use_target(modulePath.c_str()) != CKR_OK)
            throw std::runtime_error("scripted module: no target");
        modulePath = scripted_module_path();
    }
    if (beforeConnect) beforeConnect();
    manager_ = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(modulePath.c_str())));
    slotManager_ = openSlot(*manager_, token_.slotId());
    slotManager_->login(pinOf(token_.userPin()));
}

SoftHsmStore::~SoftHsmStore() = default;

std::string SoftHsmStore::pkcs11Tool(std::vector<std::string> args) const {
    std::vector<std::string> argv{txvtest::requireTool("pkcs11-tool").string(),
                                  "--module",
                                  token_.modulePath().string(),
                                  "--slot",
                                  std::to_string(token_.slotId()),
                                  "--login",
                                  "--pin",
                                  token_.userPin()};
    argv.insert(argv.end(), args.begin(), args.end());
    return txvtest::mustRunTool(argv).out;
}

std::vector<ListedObject> SoftHsmStore::listObjects() const {
    std::vector<ListedObject> objects;
    std::istringstream lines(pkcs11Tool({"--list-objects"}));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        if (line[0] != ' ' && line.find("Object") != std::string::npos) {
            objects.push_back({trim(line.substr(0, line.find(';'))), {}, {}, {}});
            continue;
        }
        if (objects.empty()) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trim(line.substr(0, colon));
        const std::string value = trim(line.substr(colon + 1));
        if (key == "label") objects.back().label = value;
        if (key == "ID") objects.back().id = lower(value);
        if (key == "subject") objects.back().subject = value;
    }
    return objects;
}

TXVBuffer SoftHsmStore::readObject(const std::string& type, const TXVBuffer& id) const {
    const std::filesystem::path out = dir() / ("read-" + type + "-" + hexOf(id) + ".der");
    pkcs11Tool({"--read-object", "--type", type, "--id", hexOf(id), "-o", out.string()});
    return readFile(out);
}

ScriptedStore::ScriptedStore() {
    manager_ = std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(scripted_module_path())));
    slotManager_ = openSlot(*manager_, SCRIPTED_TOKENLESS_SLOT);
    slotManager_->login(pinOf(SCRIPTED_TOKENLESS_USER_PIN));
}

ScriptedStore::~ScriptedStore() = default;

CK_OBJECT_HANDLE ScriptedStore::create(const AttributeTemplate& attributes) {
    CK_OBJECT_HANDLE handle = 0;
    slotManager_->getClient()->createObject(slotManager_->getSessionHandle(), attributes, &handle);
    return handle;
}

TraceLines::TraceLines(const char* unit) : unit_(unit) {
    TXVTrace::s_defaultTracePtr->setSink(&TraceLines::receive, this);
    TXVTrace::s_defaultTracePtr->enable();
}

TraceLines::~TraceLines() {
    TXVTrace::s_defaultTracePtr->disable();
    TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
}

void TraceLines::receive(void* context, const TXVTrace::Record& record) {
    auto* self = static_cast<TraceLines*>(context);
    if (record.component != 0x200 || record.level != TXVTrace::kLevelInfo || record.file == nullptr ||
        self->unit_ != record.file) {
        return;
    }
    self->lines_.emplace_back(record.text, record.length);
}

bool TraceLines::contains(const std::string& text) const {
    for (const std::string& line : lines_) {
        if (line == text) return true;
    }
    return false;
}

}  // namespace objecttest
