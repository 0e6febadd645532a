/*
 * Measures, converts, decodes and tests keys, and offers digests and RSA operations on top of the
 * txvkrysoft helpers. Digests and pair checks try the caller's factory first and fall back to
 * software when it is null or makes nothing; an RSA key held as a token record has no such
 * fallback. Size queries start from the size a key states and go on to its encoded blob, where the
 * record decoders further down supply the modulus or the curve. The software factory, built on
 * first use, is shared by the pair checks.
 */
#include "txvkryutility.h"

#include <bit>
#include <memory>

#include "txvasnutility.h"
#include "txvkryfactory.h"
#include "txvkrysoftcore.h"
#include "txvkrysoftwarefactory.h"

using namespace txvkrysoft;

namespace {

constexpr const char* kSource = "txvcms/src/kry/txvkryutility";

using F = TXVKRYAlgorithmFactory;

// How each key algorithm proves a pair: the SHA-256 signature of its family.
struct PairCheck {
    TXVKRYKeyAlgorithm algorithm;
    TXVKRYSignatureAlgorithm* (F::*sign)(const TXVKRYKey&) const;
    TXVKRYVerificationAlgorithm* (F::*verify)(const TXVKRYKey&) const;
};
// A key algorithm without a row here makes pairCheckFor raise, so a new signing algorithm needs
// its row before checkKeyPair can accept it.
constexpr PairCheck kPairChecks[] = {
    {TXVKRYKeyAlgorithm::RSA, &F::make_SHA256WithRSA_SignatureAlgorithm,
     &F::make_SHA256WithRSA_VerificationAlgorithm},
    {TXVKRYKeyAlgorithm::DSA, &F::make_SHA256WithDSA_SignatureAlgorithm,
     &F::make_SHA256WithDSA_VerificationAlgorithm},
    {TXVKRYKeyAlgorithm::EC, &F::make_ECDSAWithSHA256_SignatureAlgorithm,
     &F::make_ECDSAWithSHA256_VerificationAlgorithm},
};

// The length of the data that a pair check signs: long enough that no earlier signature fits.
constexpr std::size_t kPairCheckDataLength = 32;

const PairCheck& pairCheckFor(TXVKRYKeyAlgorithm algorithm) {
    for (const PairCheck& row : kPairChecks) {
        if (row.algorithm == algorithm) return row;
    }
    raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key algorithm cannot sign");
}

const TXVKRYSoftwareAlgorithmFactory& softwareProvider() {
    static const TXVKRYSoftwareAlgorithmFactory provider;
    return provider;
}

constexpr TXVASNCheck checkAsn(kSource);

// The bytes of a key's subjectPublicKey; a key encoding fills whole bytes.
TXVASNCBuffer publicKeyBytes(const TXVASNSubjectPublicKeyInfo& publicKey) {
    const unsigned char* data = nullptr;
    std::size_t bits = 0;
    checkAsn(publicKey.subjectPublicKey.get_value(data, bits));
    // A bit string counts bits while the key decoders want bytes: 2160 bits become 270 bytes, and
    // 2161 bits are refused as BadEncoding.
    if (bits % 8 != 0) checkAsn.fail(TXVASNError::BadEncoding);
    return TXVASNCBuffer(data, bits / 8);
}

// The bits of a big-endian number, leading zero bytes and bits not counted.
unsigned long integerBits(const TXVASNInteger& integer) {
    const unsigned char* data = nullptr;
    std::size_t length = 0;
    checkAsn(integer.get_value(data, length));
    // DER puts a zero byte before a positive number whose top bit is set, so it has to go before
    // counting. For 00 01 FF the zero is skipped, length becomes 2 and the result is (2 - 1) * 8 +
    // 1 = 9 bits.
    while (length > 0 && data[0] == 0) {
        ++data;
        --length;
    }
    if (length == 0) return 0;
    return static_cast<unsigned long>((length - 1) * 8) + static_cast<unsigned long>(std::bit_width(data[0]));
}

// A DSA key is measured by its prime p, which sits in the algorithm parameters and not in the key
// itself, so one reading serves public and private records.
unsigned long dsaPrimeBits(const TXVASNAlgorithmID& algorithm) {
    TXVASNDssParms parameters;
    TXVASNUtility::setDEREncoding(parameters, parametersOf(algorithm));
    return integerBits(parameters.p);
}

// Keys are measured from their records, so that a private key is not handed to libcrypto just to
// learn its size; only algorithms that the records do not cover are left to libcrypto.
unsigned long publicKeyBits(const TXVBuffer& blob) {
    TXVASNSubjectPublicKeyInfo spki;
    TXVASNUtility::setDEREncoding(spki, blob);
    if (isRsa(spki.algorithm)) {
        TXVASNRSAPublicKey key;
        TXVKRYUtility::getTXVASNRSAPublicKey(spki, key);
        return integerBits(key.modulus);
    }
    if (isDsa(spki.algorithm)) return dsaPrimeBits(spki.algorithm);
    // An EC key counts by the bit length of its curve's order, not by its encoded point: on P-256
    // that is 256 bits, though an uncompressed point takes 65 bytes.
    if (isEc(spki.algorithm)) return curveOrderBits(parametersOf(spki.algorithm));
    return keyBits(publicKeyFromDer(blob.get()).get());
}

unsigned long privateKeyBits(const TXVBuffer& blob) {
    TXVASNPrivateKeyInfo info(TXVASNSensitive);
    TXVASNUtility::setDEREncoding(info, blob);
    if (isRsa(info.privateKeyAlgorithm)) {
        TXVASNRSAPrivateKey key(TXVASNSensitive);
        TXVKRYUtility::getTXVASNRSAPrivateKey(info, key);
        return integerBits(key.modulus);
    }
    if (isDsa(info.privateKeyAlgorithm)) return dsaPrimeBits(info.privateKeyAlgorithm);
    if (isEc(info.privateKeyAlgorithm)) {
        TXVASNECPrivateKey key(TXVASNSensitive);
        TXVKRYUtility::getTXVASNECPrivateKey(info, key);
        // The curve can be read from the key record because getTXVASNECPrivateKey has just made
        // sure that its parameters are present, whether the record or the algorithm identifier
        // named the curve.
        return curveOrderBits(TXVASNUtility::getDEREncoding(key.parameters.value).get());
    }
    return keyBits(privateKeyFromDer(blob.get()).get());
}

}  // namespace

TXVBuffer TXVKRYUtility::digestData(Digest digest, const TXVASNCBuffer& data,
                                    const TXVKRYAlgorithmFactory* factory) {
    // The entry for the digest names the factory method to call. Neither a null factory nor one
    // that makes no algorithm is an error; both drop through to the software digest.
    if (factory != nullptr) {
        std::unique_ptr<TXVKRYDigestAlgorithm> algorithm((factory->*facts(digest).maker)());
        if (algorithm) {
            TXVBuffer value = algorithm->digestData(data);
            value.setSensitiveData();
            return value;
        }
    }
    return txvkrysoft::digest(digest, data);
}

std::size_t TXVKRYUtility::getDigestLength(Digest digest) {
    return static_cast<std::size_t>(EVP_MD_get_size(digestMethod(digest)));
}

TXVBuffer TXVKRYUtility::DesParityCorrect(const TXVASNCBuffer& key) {
    TXVBuffer corrected;
    corrected.setSensitiveData();
    corrected.assign(key.getData(), key.getLength());
    unsigned char* bytes = corrected.getWritableValue();
    // DES uses the low bit of each byte only as parity: it makes the count of set bits odd.
    for (std::size_t i = 0; i < corrected.getLength(); ++i) {
        // Flipping the low bit changes the count by exactly one, so one flip is enough: 0x03 has
        // two set bits and becomes 0x02, 0x00 becomes 0x01, and 0x01 stays.
        if (std::popcount(static_cast<unsigned int>(bytes[i])) % 2 == 0) bytes[i] ^= 1u;
    }
    return corrected;
}

// Signs fresh random data with the private key and verifies it with the public key. A mismatch is
// thrown as KeyPairMismatch, so false comes back only for a DSA key in a token, where nothing was
// tested; do not read it as a mismatch.
bool TXVKRYUtility::checkKeyPair(const TXVKRYKeyPair& pair, const TXVKRYAlgorithmFactory* factory) {
    const TXVKRYKey& privateKey = pair.getPrivateKey();
    const TXVKRYKey& publicKey = pair.getPublicKey();
    // The private key's algorithm decides, and the public key's counts only when the private one
    // states None. If both are None, pairCheckFor raises.
    const TXVKRYKeyAlgorithm algorithm = privateKey.getAlgorithm() != TXVKRYKeyAlgorithm::None
                                             ? privateKey.getAlgorithm()
                                             : publicKey.getAlgorithm();
    // No provider signs DSA with a token's key: there is nothing to check it with.
    if (algorithm == TXVKRYKeyAlgorithm::DSA && privateKey.getFormat() == TXVKRYKeyFormat::TokenRecord)
        return false;
    const PairCheck& check = pairCheckFor(algorithm);

    std::unique_ptr<TXVKRYSignatureAlgorithm> signer;
    if (factory != nullptr) signer.reset((factory->*check.sign)(privateKey));
    if (!signer) signer.reset((softwareProvider().*check.sign)(privateKey));
    if (!signer) raise(kSource, __LINE__, TXVError::KeyCannotSign, "No provider signs with the private key");

    // Verifying needs no secret, so software does it even when the caller's provider signed; that
    // provider does not vouch for its own signature.
    std::unique_ptr<TXVKRYVerificationAlgorithm> verifier((softwareProvider().*check.verify)(publicKey));
    if (!verifier) raise(kSource, __LINE__, TXVError::UnsupportedKey, "Public key cannot verify");

    unsigned char data[kPairCheckDataLength];
    randomBytes(data, sizeof data);
    const TXVASNCBuffer message(data, sizeof data);
    const TXVBuffer signature = signer->signData(message);
    if (!verifier->verifyData(message, signature.get()))
        raise(kSource, __LINE__, TXVError::KeyPairMismatch, "The keys of the pair do not belong together");
    return true;
}

// The key's format picks the route: encoded keys are parsed and used in software, while a token
// record needs a factory that makes a decryption algorithm. A public key is accepted too and runs
// the public operation with Padding::None.
TXVBuffer TXVKRYUtility::decryptData_RSA(const TXVKRYKey& key, const TXVASNCBuffer& data,
                                         const TXVASNObject* parameters,
                                         const TXVKRYAlgorithmFactory* factory) {
    if (parameters != nullptr)
        raise(kSource, __LINE__, TXVError::NotSupported, "RSA parameters not supported");
    switch (key.getFormat()) {
        case TXVKRYKeyFormat::SubjectPublicKeyInfo:
            return rsaPublicOperation(publicKeyFromDer(key.getKeyBlob().get()).get(), Padding::None, data);
        case TXVKRYKeyFormat::PrivateKeyInfo:
            return rsaPrivateOperation(privateKeyFromDer(key.getKeyBlob().get()).get(), data);
        case TXVKRYKeyFormat::TokenRecord:
            if (factory != nullptr) {
                std::unique_ptr<TXVKRYDecryptionAlgorithm> raw(factory->make_RSA_DecryptionAlgorithm(key));
                if (raw) {
                    TXVBuffer out = raw->decryptData(data);
                    out.setSensitiveData();
                    return out;
                }
            }
            raise(kSource, __LINE__, TXVError::UnsupportedKey, "No provider holds the RSA key");
        default:
            raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an RSA key");
    }
}

// A stated size wins without a look at the blob, and 0 stands for not stated. The result can still
// be 0 when the format, such as TokenRecord, is one that keySizeFromBlob does not measure.
unsigned long TXVKRYUtility::getKeySizeInBits(const TXVKRYKey& key) {
    const unsigned long stated = key.getKeySizeInBits();
    return stated != 0 ? stated : keySizeFromBlob(key.getFormat(), key.getKeyBlob());
}

unsigned long TXVKRYUtility::keySizeFromBlob(TXVKRYKeyFormat format, const TXVBuffer& blob) {
    try {
        switch (format) {
            case TXVKRYKeyFormat::SubjectPublicKeyInfo:
                return publicKeyBits(blob);
            case TXVKRYKeyFormat::PrivateKeyInfo:
                return privateKeyBits(blob);
            case TXVKRYKeyFormat::Raw:
                return static_cast<unsigned long>(blob.getLength()) * 8;
            default:
                return 0;
        }
    } catch (const TXVASNException&) {
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key cannot be decoded");
    }
}

// A public record is decoded as it stands. A private key is parsed by libcrypto and its public
// half encoded afresh, so here the private key is handed over, unlike in the size queries for RSA,
// DSA and EC.
void TXVKRYUtility::convertPublicKey(const TXVKRYKey& key, TXVASNSubjectPublicKeyInfo& out) {
    if (key.getFormat() == TXVKRYKeyFormat::SubjectPublicKeyInfo) {
        TXVASNUtility::setDEREncoding(out, key.getKeyBlob());
        return;
    }
    if (key.getFormat() != TXVKRYKeyFormat::PrivateKeyInfo)
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Key holds no public key");
    TXVASNUtility::setDEREncoding(out, publicKeyDer(privateKeyFromDer(key.getKeyBlob().get()).get()));
}

void TXVKRYUtility::getPrivateKeyInfo(const TXVASNEncryptedPrivateKeyInfo& encrypted,
                                      const TXVBuffer& password, TXVASNPrivateKeyInfo& out,
                                      const TXVKRYAlgorithmFactory* /*factory*/) {
    const TXVBuffer sealed = TXVASNUtility::getDEREncoding(encrypted);
    const TXVBuffer plain = decryptPrivateKeyInfo(sealed.get(), password.get());
    TXVASNUtility::setDEREncoding(out, plain);
}

int TXVKRYUtility::getTXVASNRSAPublicKey(const TXVASNSubjectPublicKeyInfo& publicKey,
                                         TXVASNRSAPublicKey& out) {
    if (!isRsa(publicKey.algorithm))
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an RSA public key");
    return TXVASNUtility::setDEREncoding(out, publicKeyBytes(publicKey));
}

int TXVKRYUtility::getTXVASNRSAPrivateKey(const TXVASNPrivateKeyInfo& privateKey, TXVASNRSAPrivateKey& out) {
    if (!isRsa(privateKey.privateKeyAlgorithm))
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an RSA private key");
    return TXVASNUtility::setDEREncoding(out, privateKeyOctets(privateKey));
}

int TXVKRYUtility::getTXVASNECPublicKey(const TXVASNSubjectPublicKeyInfo& publicKey, TXVASNBitString& out) {
    if (!isEc(publicKey.algorithm))
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an EC public key");
    const unsigned char* data = nullptr;
    std::size_t bits = 0;
    // An EC public key is a bare point and not a DER structure, so its bits are carried over
    // without decoding, unlike the RSA key.
    checkAsn(publicKey.subjectPublicKey.get_value(data, bits));
    checkAsn(out.set_value(data, bits));
    return 0;
}

int TXVKRYUtility::getTXVASNECPrivateKey(const TXVASNPrivateKeyInfo& privateKey, TXVASNECPrivateKey& out) {
    if (!isEc(privateKey.privateKeyAlgorithm))
        raise(kSource, __LINE__, TXVError::UnsupportedKey, "Not an EC private key");
    // Has to come before the test for a curve, because decoding fills out.parameters when the
    // record names one; that value is then kept and the identifier is not consulted.
    TXVASNUtility::setDEREncoding(out, privateKeyOctets(privateKey));
    // PKCS#8 writers leave the curve to the algorithm identifier; the record names it itself.
    if (!out.parameters.is_present()) {
        const unsigned char* curve = nullptr;
        std::size_t length = 0;
        if (privateKey.privateKeyAlgorithm.parameters.get_value(curve, length) != 0)
            raise(kSource, __LINE__, TXVError::UnsupportedKey, "EC private key names no curve");
        TXVASNUtility::setDEREncoding(out.parameters.value, TXVASNCBuffer(curve, length));
    }
    return 0;
}
