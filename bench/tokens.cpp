/*
 * Builds two SoftHSM tokens from nothing and fills them. makeTokens writes a configuration, points
 * the environment at it, has softhsm2-util initialise the tokens in child processes, and only then
 * loads the module in this process to create objects. Key pairs are generated on the small token,
 * whereas certificates are made with OpenSSL and stored as ready DER. A failing step throws, and
 * what was already written to the folder stays there.
 */
#include "tokens.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "module.h"

// POSIX leaves this declaration to the program; passing environ on gives the child the
// SOFTHSM2_CONF set in makeTokens.
extern char** environ;

namespace bench {

namespace fs = std::filesystem;

namespace {

const std::string kSoPin = "bench-so-pin";

// The DER of the OBJECT IDENTIFIER prime256v1.
const std::vector<unsigned char> kP256 = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// Runs a program found through PATH and waits for it, with its standard output discarded and its
// standard error left visible. argv is taken by value because posix_spawnp wants writable char
// pointers: args points into these strings and ends with a null pointer. The failure message reads
// argv[1], so callers pass at least one argument after the program name.
void run(std::vector<std::string> argv) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly. Where a failed exec shows up only in the
    // child, the child exits with 127 and the status test below catches it.
    if (error != 0) throw std::runtime_error("cannot start " + argv[0] + "; install softhsm2");
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
    }
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

// A self-signed certificate with its own serial number and subject, as DER, with the DER of
// its subject.
struct Certificate {
    std::vector<unsigned char> der;
    std::vector<unsigned char> subject;
};

// Encodes with an OpenSSL i2d function in two calls: a null output gives the length, then the
// bytes are written. The second call moves the pointer it is given past the last byte, hence the
// separate cursor.
template <typename Object, typename Encode>
std::vector<unsigned char> derOf(const Object* object, Encode encode) {
    const int length = encode(object, nullptr);
    if (length <= 0) throw std::runtime_error("cannot encode a certificate");
    std::vector<unsigned char> der(static_cast<std::size_t>(length));
    unsigned char* cursor = der.data();
    encode(object, &cursor);
    return der;
}

Certificate makeCertificate(EVP_PKEY* key, long serial) {
    const std::unique_ptr<X509, CertificateFree> certificate(X509_new());
    X509* x = certificate.get();
    const std::string name = "bench certificate " + std::to_string(serial);
    // This pointer belongs to the certificate, so the subject must be encoded before the
    // certificate is freed at the end of the function.
    X509_NAME* subject = X509_get_subject_name(x);
    // The chain stops at the first failing step. X509_sign comes last because the signature covers
    // all the fields set before it, and it returns the signature's length, not 1. Version 2 is the
    // encoding of X.509 v3.
    const bool made =
        X509_set_version(x, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(x), serial) == 1 &&
        X509_gmtime_adj(X509_getm_notBefore(x), 0) != nullptr &&
        X509_gmtime_adj(X509_getm_notAfter(x), 365L * 24 * 3600) != nullptr && X509_set_pubkey(x, key) == 1 &&
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0) == 1 &&
        X509_set_issuer_name(x, subject) == 1 && X509_sign(x, key, EVP_sha256()) > 0;
    if (!made) throw std::runtime_error("cannot make a certificate");
    return {derOf(x, i2d_X509), derOf(subject, i2d_X509_NAME)};
}

// count certificates, whose CKA_IDs name no key of the token.
void putCertificates(const Module& m, CK_SESSION_HANDLE session, EVP_PKEY* issuer, std::size_t count) {
    const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
    const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
    for (std::size_t i = 0; i < count; ++i) {
        const Certificate certificate = makeCertificate(issuer, static_cast<long>(i + 1));
        // The index goes into the last two bytes, high byte first: i = 199 gives ce 00 c7. IDs
        // stay distinct up to 65536 certificates, and their three bytes cannot equal the one-byte
        // IDs of the token's keys.
        const std::vector<unsigned char> id = {0xce, static_cast<unsigned char>(i >> 8),
                                               static_cast<unsigned char>(i)};
        const std::string label = "bench certificate " + std::to_string(i + 1);
        // The attributes hold only pointers to the locals above, which must live until
        // C_CreateObject returns.
        CK_ATTRIBUTE attributes[] = {
            attribute(CKA_CLASS, certificateClass),
            attribute(CKA_CERTIFICATE_TYPE, x509),
            attribute(CKA_TOKEN, kTrue),
            attribute(CKA_PRIVATE, kFalse),
            attribute(CKA_LABEL, label),
            attribute(CKA_ID, id),
            attribute(CKA_SUBJECT, certificate.subject),
            attribute(CKA_VALUE, certificate.der),
        };
        CK_OBJECT_HANDLE handle = 0;
        check(m->C_CreateObject(session, attributes, std::size(attributes), &handle), "C_CreateObject");
    }
}

// Generates a pair that stays on the token after the session. publicPart brings what is specific
// to the key type, and the shared attributes are added to it here. Both halves get the same
// CKA_ID, through which they are found later, as the handles are dropped. The values behind
// publicPart are the caller's and must outlive the call.
void generatePair(const Module& m, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE type,
                  std::vector<CK_ATTRIBUTE> publicPart, const TokenKey& key) {
    const std::vector<CK_ATTRIBUTE> common = {attribute(CKA_TOKEN, kTrue), attribute(CKA_ID, key.id)};
    publicPart.insert(publicPart.end(), common.begin(), common.end());
    publicPart.push_back(attribute(CKA_VERIFY, kTrue));
    std::vector<CK_ATTRIBUTE> privatePart = common;
    privatePart.push_back(attribute(CKA_PRIVATE, kTrue));
    privatePart.push_back(attribute(CKA_SENSITIVE, kTrue));
    privatePart.push_back(attribute(CKA_SIGN, kTrue));
    CK_MECHANISM mechanism{type, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    check(m->C_GenerateKeyPair(session, &mechanism, publicPart.data(), publicPart.size(), privatePart.data(),
                               privatePart.size(), &publicKey, &privateKey),
          "C_GenerateKeyPair");
}

}  // namespace

std::string softHsmModule() {
    // An empty variable counts as unset; a path given here is returned without a test that it
    // exists.
    if (const char* chosen = std::getenv("TXV_SOFTHSM_MODULE"); chosen != nullptr && *chosen != '\0')
        return chosen;
    for (const char* candidate :
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"}) {
        if (fs::exists(candidate)) return candidate;
    }
    throw std::runtime_error("libsofthsm2.so not found; install softhsm2");
}

Tokens makeTokens(const fs::path& folder) {
    Tokens tokens;
    tokens.module = softHsmModule();
    // Clears everything in the folder, so that no token of an earlier run with the same label is
    // left for slotWithLabel to find.
    fs::remove_all(folder);
    fs::create_directories(folder / "tokens");
    const fs::path config = folder / "softhsm2.conf";
    {
        std::ofstream out(config);
        out << "directories.tokendir = " << (folder / "tokens").string() << "\n"
            << "objectstore.backend = file\n"
            << "log.level = ERROR\n"
            << "slots.removable = false\n";
        // Flushing brings a write error to light here, and the closing brace closes the file
        // before softhsm2-util reads it.
        if (!out.flush()) throw std::runtime_error("cannot write " + config.string());
    }
    ::setenv("SOFTHSM2_CONF", config.c_str(), 1);
    // The environment must be set by now, since the child inherits it. With --free the tool picks
    // the slot itself, which is why the slots are looked up by label below.
    for (const std::string& label : {tokens.smallLabel, tokens.largeLabel}) {
        run({"softhsm2-util", "--init-token", "--free", "--label", label, "--so-pin", kSoPin, "--pin",
             tokens.userPin});
    }

    // This key exists only in this process: it signs the certificates of both tokens and is never
    // stored on them.
    const std::unique_ptr<EVP_PKEY, KeyFree> issuer(EVP_EC_gen("P-256"));
    if (!issuer) throw std::runtime_error("cannot make the certificates' key");
    // The module is loaded after the tokens exist and SOFTHSM2_CONF is set, because SoftHSM reads
    // its configuration when it is initialised.
    const Module m(tokens.module);
    const CK_SESSION_HANDLE small = m.openUserSession(m.slotWithLabel(tokens.smallLabel), tokens.userPin);
    // A named variable, because attribute keeps its address and takes the size from its type.
    const CK_ULONG rsaBits = tokens.rsa.bits;
    const std::vector<unsigned char> exponent = {0x01, 0x00, 0x01};
    generatePair(m, small, CKM_RSA_PKCS_KEY_PAIR_GEN,
                 {attribute(CKA_MODULUS_BITS, rsaBits), attribute(CKA_PUBLIC_EXPONENT, exponent)},
                 tokens.rsa);
    generatePair(m, small, CKM_EC_KEY_PAIR_GEN, {attribute(CKA_EC_PARAMS, kP256)}, tokens.ec);
    putCertificates(m, small, issuer.get(), tokens.smallCertificates);
    // Login is per token, so the large one needs its own.
    const CK_SESSION_HANDLE large = m.openUserSession(m.slotWithLabel(tokens.largeLabel), tokens.userPin);
    putCertificates(m, large, issuer.get(), tokens.largeCertificates);
    return tokens;
}

}  // namespace bench
