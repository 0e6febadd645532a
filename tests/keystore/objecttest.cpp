/*
 * Makes the keys, certificates and token stores that the object-layer tests run on. makeKey and
 * makeCertificate run OpenSSL commands that write files into a folder given by the test and read
 * the DER results back into buffers, so a test can compare bytes. SoftHsmStore builds a token
 * first, lets the test's hook run, and only then logs in. ScriptedStore logs in to the scripted
 * module's slot and creates objects through the PKCS#11 client directly, past the object layer
 * under test.
 */
#include "objecttest.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <stdexcept>

#include "slotmanagerutility.h"

namespace objecttest {

namespace {

struct KeyKindFiles {
    KeyKind kind;
    const char* name;
    TXVKRYKeyAlgorithm algorithm;
    std::vector<std::string> genpkey;
};

// Dsa2048 has no arguments here because makeKey builds its command from a parameter file instead.
const KeyKindFiles kKeyKinds[] = {
    {KeyKind::Rsa2048,
     "rsa",
     TXVKRYKeyAlgorithm::RSA,
     {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"}},
    {KeyKind::RsaPss2048,
     "rsa-pss",
     TXVKRYKeyAlgorithm::RSA,
     {"-algorithm", "RSA-PSS", "-pkeyopt", "rsa_keygen_bits:2048"}},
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

TXVBuffer sha1Of(const TXVBuffer& data) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(data.getValue(), data.getLength(), digest);
    return TXVBuffer(digest, sizeof digest);
}

CK_OBJECT_HANDLE byId(SlotManager* sm, CK_OBJECT_CLASS objectClass, const std::string& idHex) {
    CK_OBJECT_HANDLE handle = 0;
    // findItem reports a miss by returning false; throwing here keeps a test from going on with
    // handle 0.
    if (!SlotManagerUtility::findItem(sm, objectClass, SlotManagerUtility::MatchKind::Identifier,
                                      fromHex(idHex), &handle)) {
        throw std::runtime_error("no object with id " + idHex);
    }
    return handle;
}

TXVKRYKey KeyFiles::publicKey() const {
    return TXVKRYKey(TXVKRYKeyType::Public, algorithm, TXVKRYKeyFormat::SubjectPublicKeyInfo, spki);
}

TXVKRYKey KeyFiles::privateKey() const {
    // The method is const, so the sensitive mark goes on a local buffer object and not on the
    // field.
    TXVBuffer blob = privateKeyInfo;
    blob.setSensitiveData();
    return TXVKRYKey(TXVKRYKeyType::Private, algorithm, TXVKRYKeyFormat::PrivateKeyInfo, blob);
}

KeyFiles makeKey(const std::filesystem::path& dir, KeyKind kind) {
    // Each KeyKind needs a row in kKeyKinds, because spec is dereferenced right after the loop.
    const KeyKindFiles* spec = nullptr;
    for (const KeyKindFiles& each : kKeyKinds) {
        if (each.kind == kind) spec = &each;
    }
    // Several keys of one kind may share a folder.
    static int made = 0;
    // The counter is shared by the kinds and runs for the whole process: an RSA key made first is
    // "rsa-1", a P-256 key made next is "p256-2".
    const std::string name = std::string(spec->name) + "-" + std::to_string(++made);
    KeyFiles key{name, spec->algorithm, dir / (name + ".pem"), {}, {}};
    std::vector<std::string> args{"genpkey"};
    if (kind == KeyKind::Dsa2048) {
        // DSA takes two commands, parameters first and then a key from them. The file name is
        // fixed, so a second DSA key in the folder replaces parameters that the first no longer
        // needs.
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
    // Key name, common name and serial are all in the file name, so certificates of one key that
    // differ in either do not overwrite each other.
    const std::filesystem::path out = dir / (key.name + "-" + commonName + "-" + serial + ".crt");
    openssl({"req", "-x509", "-new", "-key", key.privatePem.string(), "-subj", "/CN=" + commonName, "-days",
             "30", "-set_serial", serial, "-sha256", "-outform", "DER", "-out", out.string()});
    return readFile(out);
}

SoftHsmStore::SoftHsmStore(Route route, const std::function<void()>& beforeConnect) : token_(kToken) {
    const std::string modulePath = txvtest::modulePathFor(token_, route);
    // The hook must run before the slot is made, since connecting reads what the token says of
    // itself. That is why slot_ is an optional filled in the body.
    if (beforeConnect) beforeConnect();
    slot_.emplace(modulePath, token_.slotId(), token_.userPin());
}

// Members are destroyed in reverse order of declaration: the logged-in slot goes before the
// folder, the token and the scripted reset.
SoftHsmStore::~SoftHsmStore() = default;

TXVBuffer SoftHsmStore::readObject(const std::string& type, const TXVBuffer& id) const {
    const std::filesystem::path out = dir() / ("read-" + type + "-" + hexOf(id) + ".der");
    pkcs11Tool({"--read-object", "--type", type, "--id", hexOf(id), "-o", out.string()});
    return readFile(out);
}

ScriptedStore::ScriptedStore()
    : slot_(scripted_module_path(), SCRIPTED_TOKENLESS_SLOT, SCRIPTED_TOKENLESS_USER_PIN) {}

ScriptedStore::~ScriptedStore() = default;

CK_OBJECT_HANDLE ScriptedStore::create(const AttributeTemplate& attributes) {
    CK_OBJECT_HANDLE handle = 0;
    sm().getClient()->createObject(sm().session().get(), attributes, &handle);
    return handle;
}

}  // namespace objecttest
