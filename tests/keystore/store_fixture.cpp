/*
 * Makes the certificates, requests and token keys that the key store tests work on, by running
 * openssl and pkcs11-tool and decoding their output with TXVASNUtility. Requests and certificates
 * pass as DER through files in the authority's directory and come back as buffers, so a later call
 * may overwrite a file without touching an earlier result. The authority's constructor writes the
 * key and certificate that issuing needs; issueFor builds a request and hands it to issue. The
 * token is seen from two sides: snapshot uses the store's object listing, keyItemOf goes through
 * the SlotManager.
 */
#include "store_fixture.h"

#include <memory>
#include <stdexcept>

#include "txvasnutility.h"

namespace storetest {

using objecttest::openssl;
using objecttest::readFile;
using objecttest::writeFile;

CertificateAuthority::CertificateAuthority(const std::filesystem::path& dir)
    : dir_(dir), key_(dir / "ca.key"), certificate_(dir / "ca.crt") {
    // The key must exist before the next command, which signs the CA's own certificate with it.
    openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key_.string()});
    openssl({"req", "-x509", "-new", "-key", key_.string(), "-subj", "/CN=Store Test CA", "-days", "30",
             "-sha256", "-out", certificate_.string()});
}

TXVBuffer CertificateAuthority::issue(const TXVBuffer& requestDer, const std::string& serial,
                                      const std::string& days) const {
    // The serial names both files, so issuing serial "7" twice reuses request-7.der and
    // issued-7.der.
    const std::filesystem::path request = dir_ / ("request-" + serial + ".der");
    const std::filesystem::path out = dir_ / ("issued-" + serial + ".der");
    writeFile(request, requestDer);
    openssl({"x509", "-req", "-inform", "DER", "-in", request.string(), "-CA", certificate_.string(),
             "-CAkey", key_.string(), "-set_serial", serial, "-days", days, "-sha256", "-outform", "DER",
             "-out", out.string()});
    return readFile(out);
}

TXVBuffer CertificateAuthority::issueFor(const KeyFiles& key, const std::string& subject,
                                         const std::string& serial, const std::string& days) const {
    const std::filesystem::path request = dir_ / ("software-request-" + serial + ".der");
    openssl({"req", "-new", "-key", key.privatePem.string(), "-subj", subject, "-outform", "DER", "-out",
             request.string()});
    return issue(readFile(request), serial, days);
}

TXVBuffer CertificateAuthority::nameDer(const std::string& subject) const {
    // The request is only a vehicle: openssl encodes the subject text, and the CA key is used
    // because a request needs some key.
    const std::filesystem::path request = dir_ / "name-request.der";
    openssl({"req", "-new", "-key", key_.string(), "-subj", subject, "-outform", "DER", "-out",
             request.string()});
    TXVASNCertificationRequest record;
    TXVASNUtility::setDEREncoding(record, readFile(request));
    return TXVASNUtility::getDEREncoding(record.certificationRequestInfo.subject);
}

bool requestVerifies(const std::filesystem::path& dir, const TXVBuffer& requestDer) {
    const std::filesystem::path request = dir / "verify-request.der";
    writeFile(request, requestDer);
    // Success needs both a zero exit code and the words "verify OK", which are accepted from
    // either output stream.
    const txvtest::ToolResult r =
        txvtest::runTool({txvtest::requireTool("openssl").string(), "req", "-inform", "DER", "-in",
                          request.string(), "-verify", "-noout"});
    return r.exitCode == 0 && (r.err + r.out).find("verify OK") != std::string::npos;
}

Certificate::Certificate(const TXVBuffer& der) {
    TXVASNUtility::setDEREncoding(record, der);
    TXVASNUtility::getIssuerAndSerialNumber(record, issuerAndSerial);
}

std::vector<std::string> snapshot(const objecttest::SoftHsmStore& store) {
    std::vector<std::string> lines;
    for (const objecttest::ListedObject& object : store.listObjects())
        lines.push_back(object.kind + " | " + object.label + " | " + object.id + " | " + object.subject);
    return lines;
}

void generateOnToken(const objecttest::SoftHsmStore& store, const std::string& keyType,
                     const std::string& label, const std::string& idHex) {
    store.pkcs11Tool({"--keypairgen", "--key-type", keyType, "--label", label, "--id", idHex});
}

TXVKeyItem keyItemOf(SlotManager& sm, const std::string& label, TXVKRYKeyType type) {
    const std::unique_ptr<TXVKeyItemContainer> keys(sm.getItems(KeyMultiIndex::All, TXVASNNull()));
    // Each popped item is owned by this round and freed at its end; a null pointer ends the
    // search.
    while (const std::unique_ptr<TXVKeyItem> key{keys->pop_front()}) {
        if (key->getKey().getType() == type && objecttest::textOf(key->getLabel()) == label) return *key;
    }
    throw std::runtime_error("no key item labelled " + label);
}

TXVBuffer withOtherSignature(const TXVBuffer& der) {
    TXVBuffer changed = der;
    // A DER certificate ends with its signature bits, so flipping the lowest bit there leaves all
    // lengths and the signed part intact. The buffer must not be empty.
    changed.getWritableValue()[changed.getLength() - 1] ^= 0x01;
    return changed;
}

}  // namespace storetest
