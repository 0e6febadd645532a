/*
 * Lets OpenSSL act as the independent judge of keys, identifiers and signatures that the token and
 * the key store produce. Data moves mostly through files: a helper writes its input into the
 * caller's directory, runs openssl or pkcs11-tool on it and reads the result back. Many of the
 * file names are fixed, so a later call in the same directory overwrites what an earlier one left
 * there. A software key must exist before its records or certificate can be made, and a token's
 * public key must be written out as PEM before a signature can be verified against it.
 */
#include "keypairtest.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "pkcs11krysignaturealgorithm.h"
#include "txvasnutility.h"

using namespace cryptotest;
using txvtest::openssl;
using txvtest::readFile;
using txvtest::trimmed;

namespace keypairtest {

namespace {

// Splits keyType at its first colon: "EC:P-256" gives family EC and value P-256, while "ED25519"
// has no colon, so the whole string is the family and the value stays empty. For DSA this also
// writes a file into dir, which must therefore exist already.
std::vector<std::string> genpkeyOptions(const std::filesystem::path& dir, const std::string& name,
                                        const std::string& keyType) {
    const std::string family = keyType.substr(0, keyType.find(':'));
    const std::string value =
        keyType.find(':') == std::string::npos ? "" : keyType.substr(keyType.find(':') + 1);
    if (family == "RSA") return {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + value};
    if (family == "EC") return {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + value};
    if (family == "DSA") {
        // DSA takes two runs, because genpkey needs finished domain parameters before it can make
        // a key. The parameter file already fixes the algorithm, so -paramfile stands in place of
        // -algorithm. With q at 160 bits, r and s fit in 20 bytes each.
        const std::filesystem::path parameters = dir / (name + "-parameters.pem");
        openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:" + value,
                 "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", parameters.string()});
        return {"-paramfile", parameters.string()};
    }
    return {"-algorithm", family};
}

}  // namespace

SoftwareKey opensslKey(const std::filesystem::path& dir, const std::string& name,
                       const std::string& keyType) {
    // The file names derive from name, so two keys in one directory need different names. The two
    // empty buffers are filled at the end, once OpenSSL has written the DER files.
    SoftwareKey key{dir / (name + ".pem"), dir / (name + "-public.pem"), {}, {}};
    std::vector<std::string> args{"genpkey"};
    const std::vector<std::string> options = genpkeyOptions(dir, name, keyType);
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-out", key.privatePem.string()});
    openssl(args);
    openssl({"pkey", "-in", key.privatePem.string(), "-pubout", "-out", key.publicPem.string()});

    const std::filesystem::path publicDer = dir / (name + "-public.der");
    const std::filesystem::path privateDer = dir / (name + ".p8");
    openssl(
        {"pkey", "-in", key.privatePem.string(), "-pubout", "-outform", "DER", "-out", publicDer.string()});
    openssl({"pkcs8", "-topk8", "-nocrypt", "-in", key.privatePem.string(), "-outform", "DER", "-out",
             privateDer.string()});
    key.publicDer = readFile(publicDer);
    key.privateDer = readFile(privateDer);
    // The buffer is marked once it holds the unencrypted private key.
    key.privateDer.setSensitiveData();
    return key;
}

// The private record is already constructed with TXVASNSensitive, through its member initializer,
// when the body decodes the key into it.
KeyRecords::KeyRecords(const SoftwareKey& key) {
    TXVASNUtility::setDEREncoding(pub, key.publicDer);
    TXVASNUtility::setDEREncoding(pri, key.privateDer);
}

std::string expectedId(const std::filesystem::path& dir, const TXVBuffer& publicKeyInfo) {
    const std::string der = writeFile(dir / "expected-id.der", publicKeyInfo);
    const std::string text = opensslKeyText(dir, publicKeyInfo);
    TXVBuffer named;
    // The text form of an RSA public key contains the word "Modulus"; EC, DSA and Ed25519 keys do
    // not have it and take the other branch.
    if (text.find("Modulus") != std::string::npos) {
        const std::string modulus =
            openssl({"rsa", "-pubin", "-inform", "DER", "-in", der, "-noout", "-modulus"});
        // OpenSSL prints "Modulus=" and then the digits, so the value starts after the equals
        // sign. Leading zeros go two digits at a time to keep whole bytes: 00C1A5 becomes C1A5.
        std::string hex = trimmed(modulus.substr(modulus.find('=') + 1));
        hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
        while (hex.size() >= 2 && hex.compare(0, 2, "00") == 0) hex.erase(0, 2);
        named = fromHex(hex);
    } else {
        // The subjectPublicKey is the second element of the outer SEQUENCE and runs to the end.
        std::istringstream lines(opensslAsn1Parse(dir, publicKeyInfo));
        std::string line;
        // Zero can stand for "not found", because the outer SEQUENCE itself sits at offset 0 and
        // none of its elements can.
        std::size_t offset = 0;
        while (std::getline(lines, line)) {
            // Each asn1parse line starts with the element's byte offset and a colon, followed by
            // its depth. For a P-256 key the line begins with 23:d=1, so offset becomes 23.
            if (line.find("d=1") != std::string::npos && line.find("BIT STRING") != std::string::npos)
                offset = std::stoul(line.substr(0, line.find(':')));
        }
        if (offset == 0) throw std::runtime_error("no subjectPublicKey in " + der);
        // The tag and length bytes are hashed too. A P-256 key of 91 bytes with offset 23 leaves
        // 68: two header bytes and 66 of contents.
        named = TXVBuffer(publicKeyInfo.getValue() + offset, publicKeyInfo.getLength() - offset);
    }
    return hexOf(opensslDigest(dir, "sha1", named));
}

std::string opensslKeyText(const std::filesystem::path& dir, const TXVBuffer& publicKeyInfo) {
    return openssl({"pkey", "-pubin", "-inform", "DER", "-in", writeFile(dir / "key-text.der", publicKeyInfo),
                    "-noout", "-text"});
}

TXVBuffer selfSignedCertificate(const std::filesystem::path& dir, const SoftwareKey& key) {
    const std::filesystem::path out = dir / "certificate.der";
    openssl({"req", "-new", "-x509", "-key", key.privatePem.string(), "-subj", "/CN=Imported key", "-days",
             "30", "-sha256", "-outform", "DER", "-out", out.string()});
    return readFile(out);
}

// The description is an OpenSSL configuration: an "asn1=" line names the outer type, and bracketed
// sections list the elements of its SEQUENCEs.
TXVBuffer opensslDer(const std::filesystem::path& dir, const std::string& description) {
    const std::filesystem::path in = dir / "genconf.cnf";
    const std::filesystem::path out = dir / "genconf.der";
    writeFile(in, bufferOf(description));
    openssl({"asn1parse", "-genconf", in.string(), "-noout", "-out", out.string()});
    return readFile(out);
}

namespace {

// The contents of a DER OCTET STRING given in hexadecimal.
std::string octetStringContents(const std::string& hex) {
    // The second byte is the length. Below 0x80 it is the whole length field: 0441 has a header of
    // 2 bytes, so 4 digits are dropped. Otherwise its low seven bits count the length bytes that
    // follow: 048185 has a header of 3 bytes, so 6 digits are dropped.
    const unsigned long first = std::stoul(hex.substr(2, 2), nullptr, 16);
    const std::size_t header = first < 0x80 ? 2 : 2 + (first & 0x7f);
    return hex.substr(2 * header);
}

TXVBuffer ecPublicKeyInfo(const CryptoToken& token, const ListedObject& object) {
    // The listed parameters are a DER object identifier. asn1parse prints the curve's name after
    // the last colon of its line, and that name goes back into the description below.
    const std::string curve = openssl({"asn1parse", "-inform", "DER", "-in",
                                       writeFile(token.dir() / "curve.der", fromHex(object.ecParameters))});
    // The token wraps the point in an OCTET STRING, but a SubjectPublicKeyInfo holds the bare
    // point in its BIT STRING, so the wrapper has to come off first.
    return opensslDer(token.dir(), "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=FORMAT:HEX,BITSTRING:" +
                                       octetStringContents(object.ecPoint) +
                                       "\n[alg]\noid=OID:id-ecPublicKey\ncurve=OID:" +
                                       trimmed(curve.substr(curve.rfind(':') + 1)) + "\n");
}

}  // namespace

TXVBuffer readPublicKey(const CryptoToken& token, const std::string& idHex,
                        const std::filesystem::path& pem) {
    TXVBuffer der;
    for (const ListedObject& object : listObjects(token)) {
        if (object.kind == "Public Key Object" && object.id == idHex && !object.ecPoint.empty())
            der = ecPublicKeyInfo(token, object);
    }
    // Still empty means that no listed public key with this identifier had an EC point, so
    // pkcs11-tool can read the object itself.
    if (der.empty()) {
        const std::filesystem::path out = token.dir() / ("public-" + idHex + ".der");
        token.pkcs11Tool({"--read-object", "--type", "pubkey", "--id", idHex, "-o", out.string()});
        der = readFile(out);
    }
    openssl({"pkey", "-pubin", "-inform", "DER", "-in", writeFile(token.dir() / "public.der", der), "-out",
             pem.string()});
    return der;
}

namespace {
TXVKRYAttachInfo::PKCS11 generatingPairs() { return TXVKRYAttachInfo::PKCS11(false, true, false, false); }
}  // namespace

// The factory is a temporary that is destroyed when the return statement ends, so the caller owns
// an object that outlives its factory.
std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> rsaPairs(CryptoToken& token, unsigned long bits) {
    return std::unique_ptr<TXVKRYPublicKeyGenAlgorithm>(
        token.factory(generatingPairs())->make_RSA_PublicKeyGenAlgorithm(bits));
}

std::unique_ptr<TXVKRYPublicKeyGenAlgorithm> ecPairs(CryptoToken& token, unsigned long primeBits) {
    return std::unique_ptr<TXVKRYPublicKeyGenAlgorithm>(
        token.factory(generatingPairs())->make_ECDSA_PublicKeyGenAlgorithm(primeBits));
}

// False does not always mean a bad signature: an algorithm outside the three cases, or a factory
// that answers null, gives the same result.
bool signsOnToken(CryptoToken& token, const TXVKRYKey& privateKey, const std::filesystem::path& pem) {
    std::unique_ptr<TXVKRYSignatureAlgorithm> signer;
    std::string digest = "sha256";
    switch (privateKey.getAlgorithm()) {
        case TXVKRYKeyAlgorithm::RSA:
            signer.reset(token.factory()->make_SHA256WithRSA_SignatureAlgorithm(privateKey));
            break;
        case TXVKRYKeyAlgorithm::EC:
            signer.reset(token.factory()->make_ECDSAWithSHA256_SignatureAlgorithm(privateKey));
            break;
        case TXVKRYKeyAlgorithm::DSA:
            signer = std::make_unique<PKCS11KRYSignatureAlgorithm>(p11kry::SignatureKind::Sha1WithDsa,
                                                                   token.slotManager(), privateKey, nullptr);
            // The digest passed to OpenSSL must match the one the signer uses, or a good signature
            // would fail to verify.
            digest = "sha1";
            break;
        default:
            return false;
    }
    if (!signer) return false;
    const TXVBuffer data = bufferOf("a message signed by a key that the token holds");
    TXVBuffer signature = signer->signData(data.get());
    if (privateKey.getAlgorithm() == TXVKRYKeyAlgorithm::DSA) {
        // The token gives r and s side by side; OpenSSL takes their DER SEQUENCE.
        const std::string both = hexOf(signature);
        // With a 160-bit q the signature is 40 bytes, or 80 hex digits, so r is the first 40
        // digits and s the rest. Writing them as 0x numbers lets OpenSSL add the zero byte that
        // DER needs when the top bit is set.
        const std::size_t half = both.size() / 2;
        signature =
            opensslDer(token.dir(), "asn1=SEQUENCE:signature\n[signature]\nr=INTEGER:0x" +
                                        both.substr(0, half) + "\ns=INTEGER:0x" + both.substr(half) + "\n");
    }
    return opensslVerifies(token.dir(), TokenKey{privateKey, pem}, digest, data, signature);
}

// The first attribute of the type wins. One that is present with length zero gives an empty
// buffer, which differs from nullopt.
std::optional<TXVBuffer> attributeOf(const ScriptedAttribute* attributes, CK_ULONG count,
                                     CK_ATTRIBUTE_TYPE type) {
    for (CK_ULONG i = 0; i < count; ++i) {
        if (attributes[i].type == type) return TXVBuffer(attributes[i].value, attributes[i].valueLen);
    }
    return std::nullopt;
}

// "absent" cannot be mistaken for a value, since it contains letters that are not hex digits.
std::string hexAttribute(const ScriptedAttribute* attributes, CK_ULONG count, CK_ATTRIBUTE_TYPE type) {
    const std::optional<TXVBuffer> value = attributeOf(attributes, count, type);
    return value ? hexOf(*value) : "absent";
}

}  // namespace keypairtest
