// Keys, certificates and requests made by the openssl command, and the system's CA certificates:
// each decodes into its record, writes back to the very same bytes (kept and freshly encoded), and
// the values read agree with what openssl reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "asn_testutil.h"
#include "asnrecords.h"
#include "soft_fixture.h"
#include "txvasnoid.h"
#include "txvasnutility.h"

namespace {

using asntest::decode;
using asntest::der;
using asntest::hex;
using asntest::roundTripProblem;

// Googletest builds a new fixture for every test, so each test has its own directory and names
// such as rsa.pem can be reused. The helpers share files by name: for a key K they write K.p8,
// K.spki, K.csr and K.crt next to it. The key file must exist before any of them is called, and a
// second call for the same key overwrites the earlier output.
class OpenSslMade : public ::testing::Test {
protected:
    void SetUp() override { txvtest::requireTool("openssl"); }

    // A failure of the command fails the test.
    static std::string openssl(const std::vector<std::string>& args) { return softtest::openssl(args); }
    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }
    std::string file(const std::string& name) const { return asntest::readFile(dir_.path() / name); }

    // A new private key in PEM, written to name.
    void newKey(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"genpkey", "-out", path(name)};
        // The options keep the caller's order. That matters to genpkey, which needs -algorithm
        // before any -pkeyopt that belongs to it.
        args.insert(args.end(), options.begin(), options.end());
        openssl(args);
    }
    // The key's PKCS#8 PrivateKeyInfo and SubjectPublicKeyInfo in DER.
    std::string pkcs8(const std::string& key) {
        // Without -nocrypt the command would ask for a password and write an encrypted structure,
        // which is not a PrivateKeyInfo.
        openssl(
            {"pkcs8", "-topk8", "-nocrypt", "-in", path(key), "-outform", "DER", "-out", path(key + ".p8")});
        return file(key + ".p8");
    }
    std::string spki(const std::string& key) {
        // -pubout selects the public half; without it the command would write the private key.
        openssl({"pkey", "-in", path(key), "-pubout", "-outform", "DER", "-out", path(key + ".spki")});
        return file(key + ".spki");
    }
    std::string request(const std::string& key, const std::vector<std::string>& options = {}) {
        // -subj supplies the name on the command line, so that the command does not stop to ask
        // for it.
        std::vector<std::string> args = {
            "req",      "-new", "-key", path(key),         "-subj", "/C=DE/O=Example/CN=Request",
            "-outform", "DER",  "-out", path(key + ".csr")};
        args.insert(args.end(), options.begin(), options.end());
        openssl(args);
        return file(key + ".csr");
    }
    // Returns the certificate's DER and also leaves it on disk as K.crt, where a later command can
    // name it as the issuing CA. Subject and issuer are the same name, since the key signs its own
    // certificate.
    std::string selfSigned(const std::string& key, const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"req",
                                         "-x509",
                                         "-new",
                                         "-key",
                                         path(key),
                                         "-days",
                                         "2",
                                         "-subj",
                                         "/C=DE/O=Example/CN=Test CA",
                                         "-outform",
                                         "DER",
                                         "-out",
                                         path(key + ".crt")};
        args.insert(args.end(), options.begin(), options.end());
        openssl(args);
        return file(key + ".crt");
    }

private:
    // Private, so the test bodies, which are derived classes, reach the directory through path and
    // file only.
    txvtest::TempDir dir_;
};

// The unsigned big-endian value of INTEGER contents, as openssl prints it in upper-case hex.
std::string integerHex(const TXVASNInteger& integer) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    // No hex text equals "?", so an integer without a value fails the caller's comparison and is
    // easy to spot in the message.
    if (integer.get_value(data, length) != 0) return "?";
    // DER puts a 00 before a positive value whose top bit is set: a 2048-bit modulus takes 257
    // bytes, while openssl prints 256. One byte is always kept, so zero gives "00" and not an
    // empty text.
    while (length > 1 && data[0] == 0) {
        ++data;
        --length;
    }
    std::string out;
    for (char c : hex(data, length)) {
        // The cast to unsigned char matters because std::toupper is undefined for negative values
        // other than EOF.
        if (c != ' ') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// The bytes of a BIT STRING of whole octets.
std::string bitStringBytes(const TXVASNBitString& bits) {
    const unsigned char* data = nullptr;
    std::size_t bitLength = 0;
    // EXPECT and not ASSERT, because a fatal googletest assertion returns without a value and so
    // cannot stand in a function that returns a string.
    EXPECT_EQ(bits.get_value(data, bitLength), 0);
    EXPECT_EQ(bitLength % 8, 0u);
    // The length is in bits here, unlike that of an octet string, so a 65-byte point arrives as
    // 520.
    return std::string(reinterpret_cast<const char*>(data), bitLength / 8);
}

std::string octetStringBytes(const TXVASNOctetString& octets) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    EXPECT_EQ(octets.get_value(data, length), 0);
    return std::string(reinterpret_cast<const char*>(data), length);
}

TEST_F(OpenSslMade, RsaKeysRoundTripAndAgreeOnTheModulus) {
    newKey("rsa.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    // The command prints "Modulus=", the upper-case hex and a newline, so the comparisons below
    // add the same prefix and line end.
    const std::string modulus = openssl({"rsa", "-in", path("rsa.pem"), "-noout", "-modulus"});

    const std::string privateDer = pkcs8("rsa.pem");
    EXPECT_EQ(roundTripProblem<TXVASNPrivateKeyInfo>(privateDer), "");
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    decode(info, privateDer);
    EXPECT_TRUE(info.privateKeyAlgorithm.algorithm.is_equal(TXVASNOID::VALUE_RSA));
    // PKCS#8 wraps the key of the particular algorithm: the OCTET STRING holds a complete
    // RSAPrivateKey encoding, which is decoded as a record of its own.
    const std::string rsaDer = octetStringBytes(info.privateKey);
    EXPECT_EQ(roundTripProblem<TXVASNRSAPrivateKey>(rsaDer), "");
    TXVASNRSAPrivateKey rsa(TXVASNSensitive);
    decode(rsa, rsaDer);
    EXPECT_EQ("Modulus=" + integerHex(rsa.modulus) + "\n", modulus);
    // The record was made as sensitive, and the buffer that it encodes into has to carry the mark
    // on, since it holds the private key.
    EXPECT_TRUE(TXVASNUtility::getDEREncoding(rsa).isSensitive());

    const std::string publicDer = spki("rsa.pem");
    EXPECT_EQ(roundTripProblem<TXVASNSubjectPublicKeyInfo>(publicDer), "");
    TXVASNSubjectPublicKeyInfo key;
    decode(key, publicDer);
    // RSA keys carry an explicit NULL as parameters. It must come back as 05 00 and not as an
    // absent field.
    EXPECT_EQ(hex(der(key.algorithm.parameters)), "05 00");
    TXVASNRSAPublicKey rsaPublic;
    // The BIT STRING holds another DER structure, the RSAPublicKey with modulus and exponent.
    decode(rsaPublic, bitStringBytes(key.subjectPublicKey));
    EXPECT_EQ("Modulus=" + integerHex(rsaPublic.modulus) + "\n", modulus);
    // 65537 is the exponent that genpkey uses when none is asked for; the hex keeps whole bytes,
    // hence the leading zero.
    EXPECT_EQ(integerHex(rsaPublic.publicExponent), "010001");
}

TEST_F(OpenSslMade, EcKeysOfEachCurveRoundTrip) {
    struct Curve {
        const char* name;
        const unsigned int* oid;
        // The pointer before it does not know how long its array is, so the number of arcs has to
        // travel with it.
        unsigned int arcs;
        std::size_t pointBytes;
    };
    // The last column is the size of an uncompressed point: one format byte and two coordinates.
    // P-256 gives 1 + 2 * 32 = 65, and P-521 needs 66 bytes for 521 bits, so 1 + 2 * 66 = 133.
    const std::vector<Curve> curves = {
        {"P-256", TXVASNOID::VALUE_EC_NamedCurve_secp256r1, 7, 65},
        {"P-384", TXVASNOID::VALUE_EC_NamedCurve_secp384r1, 5, 97},
        {"P-521", TXVASNOID::VALUE_EC_NamedCurve_secp521r1, 5, 133},
    };
    for (const Curve& curve : curves) {
        SCOPED_TRACE(curve.name);
        const std::string key = std::string(curve.name) + ".pem";
        newKey(key, {"-algorithm", "EC", "-pkeyopt", std::string("ec_paramgen_curve:") + curve.name});

        const std::string publicDer = spki(key);
        EXPECT_EQ(roundTripProblem<TXVASNSubjectPublicKeyInfo>(publicDer), "");
        TXVASNSubjectPublicKeyInfo spkiRecord;
        decode(spkiRecord, publicDer);
        EXPECT_TRUE(spkiRecord.algorithm.algorithm.is_equal(TXVASNOID::VALUE_EC_ecPublicKey));
        TXVASNECParameters parameters;
        // The algorithm identifier keeps its parameters as an untyped element. Encoding that
        // element and decoding it again as ECParameters gives access to the curve.
        TXVASNUtility::setDEREncoding(parameters,
                                      TXVASNUtility::getDEREncoding(spkiRecord.algorithm.parameters));
        // The selection is the index of the alternative: 0 is the named curve, and the explicit
        // form further down gives 2.
        EXPECT_EQ(parameters.get_selected(), 0);
        EXPECT_TRUE(parameters.namedCurve.is_equal(curve.oid, curve.arcs));
        const std::string point = bitStringBytes(spkiRecord.subjectPublicKey);
        EXPECT_EQ(point.size(), curve.pointBytes);

        const std::string privateDer = pkcs8(key);
        EXPECT_EQ(roundTripProblem<TXVASNPrivateKeyInfo>(privateDer), "");
        TXVASNPrivateKeyInfo info;
        decode(info, privateDer);
        const std::string ecDer = octetStringBytes(info.privateKey);
        EXPECT_EQ(roundTripProblem<TXVASNECPrivateKey>(ecDer), "");
        TXVASNECPrivateKey ec(TXVASNSensitive);
        decode(ec, ecDer);
        // The private key repeats its public point in an optional field. It must be the same point
        // as in the SubjectPublicKeyInfo.
        EXPECT_TRUE(ec.publicKey.is_present());
        EXPECT_EQ(bitStringBytes(ec.publicKey.value), point);

        // The SEC 1 form names its curve in the [0] field.
        openssl({"ec", "-in", path(key), "-outform", "DER", "-out", path(key + ".sec1")});
        EXPECT_EQ(roundTripProblem<TXVASNECPrivateKey>(file(key + ".sec1")), "");
        TXVASNECPrivateKey sec1(TXVASNSensitive);
        decode(sec1, file(key + ".sec1"));
        // An ASSERT, because the lines after it use the value, which means something only if the
        // field is there.
        ASSERT_TRUE(sec1.parameters.is_present());
        EXPECT_TRUE(sec1.parameters.value.namedCurve.is_equal(curve.oid, curve.arcs));
        TXVASNBuffer curveDer;
        // The value is written without the [0] wrapper around it, so it must match the parameters
        // of the public key byte for byte.
        EXPECT_EQ(sec1.parameters.value.write(curveDer), 0);
        EXPECT_EQ(asntest::hex(curveDer), hex(der(spkiRecord.algorithm.parameters)));
    }
}

TEST_F(OpenSslMade, ExplicitEcParametersAreASpecifiedCurve) {
    // With explicit encoding the command writes out the field, the coefficients and the base point
    // in place of the curve's OID, which leads the decoder to another alternative.
    openssl({"ecparam", "-name", "prime256v1", "-param_enc", "explicit", "-outform", "DER", "-out",
             path("explicit.der")});
    const std::string encoding = file("explicit.der");
    TXVASNECParameters parameters;
    decode(parameters, encoding);
    EXPECT_EQ(parameters.get_selected(), 2);
    EXPECT_EQ(der(parameters), encoding);
}

TEST_F(OpenSslMade, DsaKeysRoundTripWithTheirDomainParameters) {
    // DSA needs two steps: the domain parameters go into a file first, and the key is then
    // generated from that file.
    openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-out",
             path("dsa.params")});
    newKey("dsa.pem", {"-paramfile", path("dsa.params")});
    EXPECT_EQ(roundTripProblem<TXVASNPrivateKeyInfo>(pkcs8("dsa.pem")), "");
    const std::string publicDer = spki("dsa.pem");
    EXPECT_EQ(roundTripProblem<TXVASNSubjectPublicKeyInfo>(publicDer), "");

    TXVASNSubjectPublicKeyInfo key;
    decode(key, publicDer);
    EXPECT_TRUE(key.algorithm.algorithm.is_equal(TXVASNOID::VALUE_DSA));
    TXVASNDssParms parameters;
    TXVASNUtility::setDEREncoding(parameters, TXVASNUtility::getDEREncoding(key.algorithm.parameters));
    // Four bits per hex digit make 512 digits. The prime has its top bit set, so once the sign
    // byte is gone no leading zero is left to blur the count.
    EXPECT_EQ(integerHex(parameters.p).size(), 2048u / 4);
    TXVASNInteger y;
    // A DSA public key is a single INTEGER wrapped in the BIT STRING; the check is that it
    // decodes.
    decode(y, bitStringBytes(key.subjectPublicKey));
    const std::string text = openssl({"pkey", "-in", path("dsa.pem"), "-noout", "-text"});
    EXPECT_NE(text.find("2048 bit"), std::string::npos) << text;
}

TEST_F(OpenSslMade, CertificatesRoundTripAndAgreeOnSerialAndNames) {
    newKey("ca.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    const std::string v3 = selfSigned("ca.pem", {"-addext", "subjectAltName=DNS:example.test,IP:192.0.2.1",
                                                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    EXPECT_EQ(roundTripProblem<TXVASNx509Certificate>(v3), "");

    TXVASNx509Certificate certificate;
    decode(certificate, v3);
    // A reference into certificate, which must stay alive and unchanged while tbs is in use, down
    // to the last comparison of this test.
    const TXVASNTBSCertificate& tbs = certificate.tbsCertificate;
    long long version = 0;
    ASSERT_EQ(tbs.version.value.get_value(version), 0);
    // Versions count from zero, so 2 means a v3 certificate.
    EXPECT_EQ(version, 2);
    EXPECT_TRUE(certificate.signatureAlgorithm.algorithm.is_equal(TXVASNOID::VALUE_SHA256WithRSASignature));
    const std::string serial =
        openssl({"x509", "-in", path("ca.pem.crt"), "-inform", "DER", "-noout", "-serial"});
    // The hex has lost any sign byte, so a serial whose top bit is set still matches what openssl
    // prints.
    EXPECT_EQ("serial=" + integerHex(tbs.serialNumber) + "\n", serial);
    EXPECT_EQ(tbs.subject.compare(tbs.issuer), 0);
    // A lower bound, because openssl's configuration may add extensions to the two that were asked
    // for.
    EXPECT_GE(tbs.extensions.value.get_child_count(), 2u);
    EXPECT_EQ(der(tbs.subjectPublicKeyInfo), spki("ca.pem"));

    // The pair must hold the same encodings as the certificate's own fields, which the two
    // comparisons check byte by byte.
    TXVASNIssuerAndSerialNumber issuerAndSerial;
    TXVASNUtility::getIssuerAndSerialNumber(certificate, issuerAndSerial);
    EXPECT_EQ(der(issuerAndSerial.issuer), der(tbs.issuer));
    EXPECT_EQ(der(issuerAndSerial.serialNumber), der(tbs.serialNumber));

    // A version-1 certificate has no [0] field and reads as version 0.
    newKey("leaf.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    // Called for the file that it leaves, leaf.pem.csr, which the next command signs; the returned
    // DER is not needed. That command also relies on ca.pem.crt, written by selfSigned above.
    request("leaf.pem");
    openssl({"x509", "-req", "-in", path("leaf.pem.csr"), "-inform", "DER", "-CA", path("ca.pem.crt"),
             "-CAform", "DER", "-CAkey", path("ca.pem"), "-days", "1", "-outform", "DER", "-out",
             path("leaf.crt")});
    const std::string v1 = file("leaf.crt");
    EXPECT_EQ(roundTripProblem<TXVASNx509Certificate>(v1), "");
    TXVASNx509Certificate leaf;
    decode(leaf, v1);
    EXPECT_FALSE(leaf.tbsCertificate.version.is_present());
    // The field is absent, yet its value can be read and gives the default. The variable still
    // holds 2 from the first certificate, so the 0 must come from this call.
    ASSERT_EQ(leaf.tbsCertificate.version.value.get_value(version), 0);
    EXPECT_EQ(version, 0);
    EXPECT_FALSE(leaf.tbsCertificate.extensions.is_present());
    // The issuer of the leaf is copied from the CA's subject, so the two names must compare equal
    // across two certificates.
    EXPECT_EQ(leaf.tbsCertificate.issuer.compare(tbs.subject), 0);
}

TEST_F(OpenSslMade, PssSignedCertificateGivesItsParameters) {
    newKey("pss.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    // No separate MGF1 hash is given, so openssl uses the signature's hash for both. The salt of
    // 32 differs from the default of 20 and from the 48 bytes of a SHA-384 digest, so it can only
    // come from the encoded parameters.
    const std::string encoding = selfSigned(
        "pss.pem", {"-sha384", "-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"});
    EXPECT_EQ(roundTripProblem<TXVASNx509Certificate>(encoding), "");
    TXVASNx509Certificate certificate;
    decode(certificate, encoding);
    EXPECT_TRUE(certificate.signatureAlgorithm.algorithm.is_equal(TXVASNOID::VALUE_RSASSAPSSSignature));
    TXVString hash;
    TXVString mgf;
    unsigned int salt = 0;
    TXVASNUtility::decodePSSParams(certificate.signatureAlgorithm, hash, mgf, salt);
    EXPECT_EQ(hash, TXVString("SHA384"));
    // What is reported is the hash inside MGF1, not the name of the mask function.
    EXPECT_EQ(mgf, TXVString("SHA384"));
    EXPECT_EQ(salt, 32u);
}

TEST_F(OpenSslMade, RequestsOfEachKeyTypeRoundTrip) {
    newKey("rsa.pem", {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
    newKey("ec.pem", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"});
    openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:2048", "-out",
             path("dsa.params")});
    newKey("dsa.pem", {"-paramfile", path("dsa.params")});
    for (const std::string key : {"rsa.pem", "ec.pem", "dsa.pem"}) {
        SCOPED_TRACE(key);
        const std::string encoding = request(key);
        EXPECT_EQ(roundTripProblem<TXVASNCertificationRequest>(encoding), "");
        TXVASNCertificationRequest csr(TXVASNPublic);
        decode(csr, encoding);
        EXPECT_EQ(der(csr.certificationRequestInfo.subjectPKInfo), spki(key));
        // A request without extensions still has its attributes field, here with no entries.
        EXPECT_EQ(csr.certificationRequestInfo.attributes.value.get_child_count(), 0u);
    }
    // This overwrites ec.pem.csr from the loop, which has been read by then.
    const std::string withExtensions = request("ec.pem", {"-addext", "subjectAltName=DNS:request.test"});
    EXPECT_EQ(roundTripProblem<TXVASNCertificationRequest>(withExtensions), "");
    TXVASNCertificationRequest csr(TXVASNPublic);
    decode(csr, withExtensions);
    // All requested extensions travel in one attribute, so there is one child however many are
    // added. The ASSERT guards the access to element 0 below.
    ASSERT_EQ(csr.certificationRequestInfo.attributes.value.get_child_count(), 1u);
    // The OID of the PKCS#9 extensionRequest attribute, 1.2.840.113549.1.9.14.
    static const unsigned int extensionRequest[] = {1, 2, 840, 113549, 1, 9, 14};
    EXPECT_TRUE(
        csr.certificationRequestInfo.attributes.value.get_element(0)->type.is_equal(extensionRequest));
}

// Every certificate of the system's CA bundle (the ca-certificates package).
TEST(AsnSystemCertificates, EveryCaCertificateEncodesBackToItsBytes) {
    const std::filesystem::path root = "/usr/share/ca-certificates";
    // Stops here if the directory is missing, since the iterator below would otherwise throw.
    ASSERT_TRUE(std::filesystem::is_directory(root)) << "install the ca-certificates package";
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".crt") continue;
        // A file may hold more than one PEM block, so each is checked and counted on its own.
        for (const std::string& encoding : asntest::pemBodies(asntest::readFile(entry.path()))) {
            ++count;
            EXPECT_EQ(roundTripProblem<TXVASNx509Certificate>(encoding), "") << entry.path();
        }
    }
    // Without a lower bound the test would pass on an empty directory, having checked nothing.
    EXPECT_GT(count, 50u);
}

}  // namespace
