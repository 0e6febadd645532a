// Verification on SoftHSM of signatures that pkcs11-tool and openssl made: what each kind hands
// C_Verify, how the DSA kind hashes where the token does not, and the block check that stands
// behind a token whose own check admits forged PKCS#1 blocks.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "attributetemplate.h"
#include "cryptotest.h"
#include "pkcs11client.h"
#include "pkcs11kryverificationalgorithm.h"
#include "txvexception.h"
#include "verification_dsa.h"

using namespace cryptotest;
using txvtest::openssl;
using txvtest::readFile;
using Kind = p11kry::VerificationKind;

namespace {

// pkcs11-tool's signature of input with the token's private key of that CKA_ID.
TXVBuffer tokenSignature(CryptoToken& token, const std::string& mechanism, const TXVBuffer& input) {
    // Both files have fixed names in the token's directory, so a second call on the same token
    // overwrites those of the first; the signature is therefore read back before returning.
    const std::filesystem::path out = token.dir() / "tool-signature.bin";
    token.pkcs11Tool({"--sign", "--id", kRsaKey.id, "-m", mechanism, "-i",
                      writeFile(token.dir() / "tool-input.bin", input), "-o", out.string()},
                     true);
    return readFile(out);
}

TXVKRYKey publicKey(const CryptoToken& token, const std::string& id, TXVKRYKeyAlgorithm algorithm,
                    unsigned long bits) {
    return tokenKey(token.label(), id, algorithm, bits, TXVKRYKeyType::Public);
}

// digest and digestInfoPrefix are set together or are both null: the test adds the prefix only
// when there is a digest.
struct RsaCase {
    const char* name;
    Kind kind;
    const char* toolMechanism;
    const char* digest;            // openssl's name; null: the data itself is signed
    const char* digestInfoPrefix;  // the DER DigestInfo before the digest
};
void PrintTo(const RsaCase& c, std::ostream* os) { *os << c.name; }

const RsaCase kRsaCases[] = {
    {"MD5WithRSA", Kind::Md5WithRsa, "MD5-RSA-PKCS", "md5", "3020300c06082a864886f70d020505000410"},
    {"SHA1WithRSA", Kind::Sha1WithRsa, "SHA1-RSA-PKCS", "sha1", "3021300906052b0e03021a05000414"},
    {"PKCS1OfTheBytes", Kind::RsaPkcs1, "RSA-PKCS", nullptr, nullptr},
};

class RsaKind : public ::testing::TestWithParam<RsaCase> {};

TEST_P(RsaKind, HandsTheTokenWhatPkcs1SignsAndAnswersItsVerdict) {
    const RsaCase& c = GetParam();
    CryptoToken token({kRsaKey}, Route::Scripted);
    const TXVBuffer data = bufferOf("signed by the token's own tool");
    const TXVBuffer signature = tokenSignature(token, c.toolMechanism, data);
    // For the two digest kinds the token must receive the DigestInfo prefix followed by the
    // digest, in the SHA-1 case 15 + 20 = 35 bytes; for the plain kind it receives the data
    // unchanged.
    const std::string expectedInput =
        c.digest != nullptr ? c.digestInfoPrefix + hexOf(opensslDigest(token.dir(), c.digest, data))
                            : hexOf(data);

    // With a genuine signature the block check must make no difference, so both settings have to
    // give the same verdicts and the same calls.
    for (const bool checkBlock : {false, true}) {
        PKCS11KRYVerificationAlgorithm verifier(c.kind, token.slotManager(),
                                                publicKey(token, kRsaKey.id, TXVKRYKeyAlgorithm::RSA, 2048),
                                                checkBlock);
        // Drops the calls of the previous round; otherwise the mechanism list read then would
        // satisfy the check below even if this verifier read none.
        scripted_clear_calls();
        EXPECT_TRUE(verifier.verifyData(data.get(), signature.get()));
        EXPECT_FALSE(callsOf(SCRIPTED_C_GetMechanismList).empty())
            << "each Init reads the token's mechanisms";
        // Even the MD5 and SHA-1 kinds use the plain PKCS#1 mechanism, because the digest is
        // computed before the token is asked to verify.
        EXPECT_EQ(callsOf(SCRIPTED_C_VerifyInit).back().mechanism, CKM_RSA_PKCS);
        EXPECT_EQ(hexOf(inputOf(callsOf(SCRIPTED_C_Verify).back())), expectedInput);
        EXPECT_FALSE(verifier.verifyData(bufferOf("other data").get(), signature.get()));
    }
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, RsaKind, ::testing::ValuesIn(kRsaCases), CaseName());

constexpr std::size_t kModulusBytes = 256;

// Signature blocks of a 2048-bit key, in hexadecimal: head, then the padding byte as often as it
// takes, then tail.
std::string block(const std::string& head, const std::string& paddingByte, const std::string& tail) {
    // Counted in hex digits, two to a byte. For the genuine SHA-1 block the head takes 4 digits
    // and the tail 2 + 30 + 40 = 72, which leaves 436 digits, or 218 padding bytes. paddingByte
    // must be two digits and head and tail of even length, or the result misses 512.
    std::string hex = head;
    while (hex.size() + tail.size() < 2 * kModulusBytes) hex += paddingByte;
    return hex + tail;
}

const std::string kSha1DigestInfo = "3021300906052b0e03021a05000414";

// blockOf is a plain function pointer, so the lambdas in the table capture nothing and get the
// digest as their argument. refusal is the message the exception must carry.
struct BlockCase {
    const char* name;
    std::string (*blockOf)(const std::string& sha1);  // the block for the data's SHA-1 digest (hex)
    const char* refusal;                              // null: a genuine block
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

const BlockCase kBlocks[] = {
    {"Genuine", [](const std::string& d) { return block("0001", "ff", "00" + kSha1DigestInfo + d); },
     nullptr},
    // Each block below is genuine but for one thing. A check that reads no padding and skips the
    // OID when there are no parameters takes these.
    {"BlockType02", [](const std::string& d) { return block("0002", "ff", "00" + kSha1DigestInfo + d); },
     "Invalid padding"},
    {"PaddingNotFF", [](const std::string& d) { return block("0001", "42", "00" + kSha1DigestInfo + d); },
     "Invalid padding"},
    {"OtherOidWithoutParameters",
     [](const std::string& d) {
         return block("0001", "ff",
                      "00"
                      "3023300b0609608648016503040201"
                      "0414" +
                          d);
     },
     "Invalid OID"},
    {"SeparatorNotZero", [](const std::string& d) { return block("0001", "ff", "01" + kSha1DigestInfo + d); },
     "Invalid padding"},
    // Any check refuses these.
    {"FirstByteNotZero", [](const std::string& d) { return block("0101", "ff", "00" + kSha1DigestInfo + d); },
     "Invalid padding"},
    {"PaddingToTheEnd", [](const std::string&) { return block("0001", "ff", ""); }, "Invalid padding"},
    {"ParametersNotNull",
     [](const std::string& d) {
         return block("0001", "ff",
                      "00"
                      "3022300a06052b0e03021a020100"
                      "0414" +
                          d);
     },
     "Invalid parameter"},
    {"NotADigestInfo",
     [](const std::string& d) {
         return block("0001", "ff",
                      "00"
                      "0414" +
                          d);
     },
     "Invalid encoding"},
    {"BytesAfterTheDigestInfo",
     [](const std::string& d) { return block("0001", "ff", "00" + kSha1DigestInfo + d + "0000"); },
     "Invalid padding"},
};

// A token that accepts every signature; the operation still ends on SoftHSM.
CK_RV acceptEverySignature(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length,
                           CK_BYTE_PTR signature, CK_ULONG signatureLength) {
    // The real call has to be made even though its result is dropped: C_Verify ends the operation
    // that C_VerifyInit began, and one left open would make the next C_VerifyInit on the session
    // fail.
    scripted::underlying<CK_C_Verify>(SCRIPTED_C_Verify)(session, data, length, signature, signatureLength);
    return CKR_OK;
}

class SignatureBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(SignatureBlock, IsCheckedHereWhenTheTokenAcceptsIt) {
    const BlockCase& c = GetParam();
    CryptoToken token({kRsaKey}, Route::Scripted);
    const TXVBuffer data = bufferOf("a message whose signature was forged");
    // Each block except PaddingToTheEnd carries the true SHA-1 digest of the data, so a refusal
    // comes from the form of the block and not from a different message.
    const TXVBuffer forged = fromHex(c.blockOf(hexOf(opensslDigest(token.dir(), "sha1", data))));
    ASSERT_EQ(forged.getLength(), kModulusBytes);
    // RSA-X-509 is the raw RSA operation without padding, so applying the public key to the
    // signature gives back exactly the block built above. The input has to be as long as the
    // modulus, which the assertion before it makes sure of.
    const TXVBuffer signature = tokenSignature(token, "RSA-X-509", forged);
    const TXVKRYKey key = publicKey(token, kRsaKey.id, TXVKRYKeyAlgorithm::RSA, 2048);
    PKCS11KRYVerificationAlgorithm checking(Kind::Sha1WithRsa, token.slotManager(), key, true);
    PKCS11KRYVerificationAlgorithm trusting(Kind::Sha1WithRsa, token.slotManager(), key, false);

    // SoftHSM's own check.
    EXPECT_EQ(checking.verifyData(data.get(), signature.get()), c.refusal == nullptr);

    // From here on the token says yes to everything, so checking and trusting can differ only
    // through the check made on this side. That trusting accepts each block shows that the
    // replacement is in force.
    scripted::replace(SCRIPTED_C_Verify, &acceptEverySignature);
    EXPECT_TRUE(trusting.verifyData(data.get(), signature.get()));
    if (c.refusal == nullptr) {
        EXPECT_TRUE(checking.verifyData(data.get(), signature.get()));
        return;
    }
    // A malformed block is reported by an exception, not by false. Reaching the line after the
    // call means that the block was let through or was answered with false, and both count as
    // failures.
    try {
        checking.verifyData(data.get(), signature.get());
        ADD_FAILURE() << "the block was taken";
    } catch (const TXVKRYException& e) {
        // One code serves all refusals; the message tells them apart.
        EXPECT_EQ(e.getError(), 572015);
        EXPECT_EQ(std::string(e.getMessage().c_str()), c.refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(LaxToken, SignatureBlock, ::testing::ValuesIn(kBlocks), CaseName());

// A DSA public key that openssl generated, put on the token under CKA_ID d1, and openssl's
// SHA-1 signatures with its private half in PKCS#11's r || s form.
class DsaKey {
public:
    // Makes parameters and key with openssl, then creates the public object from them. The token
    // is kept by reference and must outlive this object. Errors are thrown, since GoogleTest's
    // ASSERT macros cannot be used in a constructor.
    explicit DsaKey(CryptoToken& token) : token_(token), pem_(token.dir() / "dsa.pem") {
        const std::filesystem::path params = token.dir() / "dsaparams.pem";
        // q has 160 bits, the length of a SHA-1 digest, which also limits r and s to the 20 bytes
        // each that sign asks for.
        openssl({"genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
                 "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", params.string()});
        openssl({"genpkey", "-paramfile", params.string(), "-out", pem_.string()});
        verificationtest::DsaPublicValues values;
        if (!verificationtest::dsaPublicValues(pem_.string(), values)) throw std::runtime_error("no DSA key");

        AttributeTemplate object;
        object.setULong(CKA_CLASS, CKO_PUBLIC_KEY);
        object.setULong(CKA_KEY_TYPE, CKK_DSA);
        object.setBool(CKA_TOKEN, 1);
        object.setBool(CKA_VERIFY, 1);
        object.setBytes(CKA_ID, fromHex(kId));
        object.setBytes(CKA_PRIME, bufferOf(values.prime));
        object.setBytes(CKA_SUBPRIME, bufferOf(values.subprime));
        object.setBytes(CKA_BASE, bufferOf(values.base));
        object.setBytes(CKA_VALUE, bufferOf(values.value));
        CK_OBJECT_HANDLE handle = 0;
        SlotManager& slotManager = token.slotManager();
        slotManager.getClient()->createObject(slotManager.session().get(), object, &handle);
    }

    TXVKRYKey key() const { return publicKey(token_, kId, TXVKRYKeyAlgorithm::DSA, 1024); }

    TXVBuffer sign(const TXVBuffer& data) const {
        const std::filesystem::path der = token_.dir() / "dsa-signature.der";
        openssl({"dgst", "-sha1", "-sign", pem_.string(), "-out", der.string(),
                 writeFile(token_.dir() / "dsa-data.bin", data)});
        const TXVBuffer bytes = readFile(der);
        // openssl dgst writes a DER signature, while C_Verify takes r and s side by side, 20 + 20
        // = 40 bytes.
        std::string raw;
        if (!verificationtest::rawDsaSignature(txvtest::textOf(bytes), 20, raw))
            throw std::runtime_error("bad DSA signature");
        return bufferOf(raw);
    }

private:
    static constexpr const char* kId = "d1";

    CryptoToken& token_;
    std::filesystem::path pem_;
};

// describeToken sets which mechanisms the token reports, mechanism is the one C_VerifyInit must
// then get, and hashedHere tells whether C_Verify must get the digest or the data.
struct DsaCase {
    const char* name;
    void (*describeToken)();
    CK_MECHANISM_TYPE mechanism;
    bool hashedHere;
};
void PrintTo(const DsaCase& c, std::ostream* os) { *os << c.name; }

const DsaCase kDsaCases[] = {
    {"TokenHashes", [] {}, CKM_DSA_SHA1, false},
    {"TokenOffersOnlyRawDsa",
     [] {
         // With raw DSA alone in the list, the verifier has to hash the data itself and fall back
         // to CKM_DSA.
         const CK_MECHANISM_TYPE list[] = {CKM_DSA};
         scripted_set_mechanisms(list, 1);
     },
     CKM_DSA, true},
};

class DsaKind : public ::testing::TestWithParam<DsaCase> {};

TEST_P(DsaKind, VerifiesOpenSslsSignatureHashingWhereTheTokenDoesNot) {
    const DsaCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    const DsaKey dsa(token);
    // Comes before the verifier's first call, because the mechanism list is read when a
    // verification begins.
    c.describeToken();
    const TXVBuffer data = bufferOf("signed with DSA by openssl");
    const TXVBuffer signature = dsa.sign(data);

    PKCS11KRYVerificationAlgorithm verifier(Kind::Sha1WithDsa, token.slotManager(), dsa.key(), true);
    scripted_clear_calls();
    EXPECT_TRUE(verifier.verifyData(data.get(), signature.get()));
    EXPECT_EQ(callsOf(SCRIPTED_C_VerifyInit).back().mechanism, c.mechanism);
    const TXVBuffer expected = c.hashedHere ? opensslDigest(token.dir(), "sha1", data) : data;
    EXPECT_EQ(hexOf(inputOf(callsOf(SCRIPTED_C_Verify).back())), hexOf(expected));
    EXPECT_FALSE(verifier.verifyData(bufferOf("something else").get(), signature.get()));
}

INSTANTIATE_TEST_SUITE_P(OnSoftHsm, DsaKind, ::testing::ValuesIn(kDsaCases), CaseName());

}  // namespace
