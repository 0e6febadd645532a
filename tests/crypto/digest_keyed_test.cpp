// Keyed digests, which SoftHSM offers only for signing. The scripted module describes a token that
// computes HMACs as digests, with the key as the parameter of C_DigestInit: the calls show the
// mechanism and the key bytes, openssl judges the values, and the trace never shows the key.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cryptotest.h"
#include "digest_hmac.h"
#include "pkcs11krykeyeddigestalgorithm.h"
#include "support/toolkit.h"
#include "txvexception.h"

using namespace cryptotest;

namespace {

using Maker = TXVKRYDigestAlgorithm* (TXVKRYAlgorithmFactory::*)(const TXVASNCBuffer&) const;

// Only the first flag, the one for digests, is on.
const TXVKRYAttachInfo::PKCS11 kDigestsOn(true, false, false, false);

// One row serves three purposes: it picks the factory method to test, the mechanism the scripted
// token must recognise, and the digest name with which both libcrypto and openssl compute the
// value.
struct KeyedCase {
    const char* name;
    Maker maker;
    CK_MECHANISM_TYPE mechanism;
    const char* digest;  // as openssl and libcrypto name it
};
void PrintTo(const KeyedCase& c, std::ostream* os) { *os << c.name; }

const KeyedCase kKeyed[] = {
    {"MD5", &TXVKRYAlgorithmFactory::make_MD5_KeyedDigestAlgorithm, CKM_MD5_HMAC, "md5"},
    {"SHA1", &TXVKRYAlgorithmFactory::make_SHA1_KeyedDigestAlgorithm, CKM_SHA_1_HMAC, "sha1"},
    {"SHA256", &TXVKRYAlgorithmFactory::make_SHA256_KeyedDigestAlgorithm, CKM_SHA256_HMAC, "sha256"},
    {"SHA384", &TXVKRYAlgorithmFactory::make_SHA384_KeyedDigestAlgorithm, CKM_SHA384_HMAC, "sha384"},
    {"SHA512", &TXVKRYAlgorithmFactory::make_SHA512_KeyedDigestAlgorithm, CKM_SHA512_HMAC, "sha512"},
    {"SHA224", &TXVKRYAlgorithmFactory::make_SHA224_KeyedDigestAlgorithm, CKM_SHA224_HMAC, "sha224"},
};

// The token in front of SoftHSM: an HMAC mechanism opens a digest of its own, keyed by the
// mechanism's parameter; every other mechanism goes to SoftHSM.
struct HmacOperation {
    // Nothing is computed until the final call; until then the parts are simply joined in data.
    std::string digest;
    std::string key;
    std::string data;
};
// An entry means that the session has an HMAC open. Update and final look here first and pass
// sessions without an entry on to SoftHSM.
std::map<CK_SESSION_HANDLE, HmacOperation> g_hmacs;

CK_RV hmacInit(CK_SESSION_HANDLE session, CK_MECHANISM_PTR mechanism) {
    for (const KeyedCase& c : kKeyed) {
        if (mechanism->mechanism != c.mechanism) continue;
        const auto* key = static_cast<const char*>(mechanism->pParameter);
        // The key is copied by length, not as a C string, so zero bytes survive and the caller's
        // memory need not outlast this call. A second init on the same session replaces the open
        // operation.
        g_hmacs[session] = {c.digest, std::string(key, key + mechanism->ulParameterLen), {}};
        return CKR_OK;
    }
    return scripted::underlying<CK_C_DigestInit>(SCRIPTED_C_DigestInit)(session, mechanism);
}

CK_RV hmacUpdate(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length) {
    const auto open = g_hmacs.find(session);
    if (open == g_hmacs.end())
        return scripted::underlying<CK_C_DigestUpdate>(SCRIPTED_C_DigestUpdate)(session, data, length);
    // Appending makes the split into parts irrelevant: 7 bytes and then 35 give the same data as
    // 42 at once.
    open->second.data.append(reinterpret_cast<const char*>(data), length);
    return CKR_OK;
}

CK_RV hmacFinal(CK_SESSION_HANDLE session, CK_BYTE_PTR out, CK_ULONG_PTR length) {
    const auto open = g_hmacs.find(session);
    if (open == g_hmacs.end())
        return scripted::underlying<CK_C_DigestFinal>(SCRIPTED_C_DigestFinal)(session, out, length);
    std::string value;
    // The value is computed before the output pointer is examined, because the length query below
    // needs its size.
    if (!digesttest::hmacOf(open->second.digest, open->second.key, open->second.data, value))
        return CKR_FUNCTION_FAILED;
    const CK_ULONG valueLength = value.size();
    // A null output only asks for the length, which PKCS #11 answers without ending the operation.
    // The entry stays, so the following call with a buffer still finds its data.
    if (out == nullptr) {
        *length = valueLength;
        return CKR_OK;
    }
    // A buffer that is too small also leaves the operation open, so the caller can try again with
    // a larger one.
    if (*length < valueLength) return CKR_BUFFER_TOO_SMALL;
    std::copy(value.begin(), value.end(), out);
    *length = valueLength;
    // Only a delivered value closes the operation. From here on the session's digest calls go to
    // SoftHSM until the next HMAC init.
    g_hmacs.erase(open);
    return CKR_OK;
}

// The tests call this once the token exists and before they ask for a factory, so the makers
// already find the HMAC mechanisms marked as able to digest. The description and the three
// replacements belong together: without the functions, an init with one of these mechanisms would
// reach SoftHSM, which has them only for signing.
void describeHmacToken() {
    const CK_MECHANISM_INFO digestToo{16, 512, CKF_DIGEST | CKF_SIGN | CKF_VERIFY};
    for (const KeyedCase& c : kKeyed) scripted_set_mechanism_info(c.mechanism, &digestToo);
    scripted::replace(SCRIPTED_C_DigestInit, &hmacInit);
    scripted::replace(SCRIPTED_C_DigestUpdate, &hmacUpdate);
    scripted::replace(SCRIPTED_C_DigestFinal, &hmacFinal);
}

// openssl dgst's HMAC of data under key.
TXVBuffer opensslHmac(const CryptoToken& token, const std::string& digest, const TXVBuffer& key,
                      const TXVBuffer& data) {
    const std::filesystem::path out = token.dir() / "hmac.bin";
    // The key is passed in hexadecimal because a raw zero byte could not travel in a command-line
    // argument.
    txvtest::openssl({"dgst", "-" + digest, "-mac", "HMAC", "-macopt", "hexkey:" + hexOf(key), "-binary",
                      "-out", out.string(), writeFile(token.dir() / "data.bin", data)});
    return txvtest::readFile(out);
}

// Binary, with a zero byte, as HMAC keys may be.
const TXVBuffer kKey = fromHex("00c0ffee11223344556677889900aabbccddeeff4b6579");

class EveryKeyedDigestMaker : public ::testing::TestWithParam<KeyedCase> {};

// The same object computes the value twice, in one shot and in parts. Both must match openssl, and
// each must open its own C_DigestInit carrying the key.
TEST_P(EveryKeyedDigestMaker, SendsTheKeyAsTheMechanismParameter) {
    const KeyedCase& c = GetParam();
    CryptoToken token({}, Route::Scripted);
    describeHmacToken();
    const std::unique_ptr<TXVKRYAlgorithmFactory> factory = token.factory(kDigestsOn);
    const std::unique_ptr<TXVKRYDigestAlgorithm> hmac(((*factory).*c.maker)(kKey.get()));
    ASSERT_NE(hmac, nullptr);
    EXPECT_TRUE(hmac->isKindOf("PKCS11KRYKeyedDigestAlgorithm"));
    // Drops the calls made while connecting and building, so that the counts below concern the
    // digests alone.
    scripted_clear_calls();

    const TXVBuffer data = bufferOf("what the key vouches for, in several parts");
    const TXVBuffer expected = opensslHmac(token, c.digest, kKey, data);
    const TXVBuffer oneShot = hmac->digestData(data.get());
    EXPECT_EQ(hexOf(oneShot), hexOf(expected));
    EXPECT_TRUE(oneShot.isSensitive());
    hmac->digestDataInit();
    hmac->digestDataUpdate(data.get().sub(0, 7));
    // The second part asks for 42 bytes from offset 7 although only 35 remain; sub stops at the
    // end of the data.
    hmac->digestDataUpdate(data.get().sub(7, data.getLength()));
    EXPECT_EQ(hexOf(hmac->digestDataFinal()), hexOf(expected));

    const std::vector<ScriptedCall> inits = callsOf(SCRIPTED_C_DigestInit);
    // One init comes from digestData and one from digestDataInit.
    ASSERT_EQ(inits.size(), 2u);
    for (const ScriptedCall& init : inits) {
        EXPECT_EQ(init.mechanism, c.mechanism);
        EXPECT_EQ(hexOf(TXVBuffer(init.mechanismParameter.data, init.mechanismParameter.length)),
                  hexOf(kKey));
    }
    // No key object and no signing operation stand in for the parameter.
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_CreateObject), 0u);
    EXPECT_EQ(scripted_call_count(SCRIPTED_C_SignInit), 0u);

    // The digest was finished above, so another final has nothing to finish and must throw. Error
    // number, message and source name are all compared exactly.
    const TXVPKCS11Exception repeated = txvtest::thrownBy([&] { hmac->digestDataFinal(); });
    EXPECT_EQ(repeated.getError(), 572013);
    EXPECT_EQ(std::string(repeated.getMessage().c_str()),
              "PKCS11KRYKeyedDigestAlgorithm::digestDataFinal called withoint digestInit.");
    EXPECT_EQ(std::string(repeated.getFile()), "./pkcs11/src/pkcs11krykeyeddigestalgorithm");
}

INSTANTIATE_TEST_SUITE_P(Scripted, EveryKeyedDigestMaker, ::testing::ValuesIn(kKeyed), CaseName());

TEST(KeyedDigestTrace, NamesTheMechanismButNeverShowsTheKey) {
    CryptoToken token({}, Route::Scripted);
    describeHmacToken();
    // Printable on purpose: a record could show the key as plain text or as hexadecimal, and both
    // forms are searched for.
    const std::string keyText = "Key-Never-Traced-0x5eC2";
    const TXVBuffer key = bufferOf(keyText);
    const txvtest::TraceCapture trace;
    {
        const std::unique_ptr<TXVKRYDigestAlgorithm> hmac(
            token.factory(kDigestsOn)->make_SHA256_KeyedDigestAlgorithm(key.get()));
        ASSERT_NE(hmac, nullptr);
        hmac->digestData(bufferOf("data").get());
        // No digestDataInit comes first: the update has to open a digest by itself after the
        // finished one-shot, or the final below would throw.
        hmac->digestDataUpdate(bufferOf("more").get());
        hmac->digestDataFinal();
    }

    bool initTraced = false;
    const std::vector<std::string> secrets{txvtest::lowered(keyText), hexOf(key)};
    for (const txvtest::TraceRecord& r : trace.records()) {
        const std::string text = txvtest::lowered(r.text);
        // The records were lowered, so the names sought are in lower case too. Finding this line
        // also proves that the capture saw the call that carries the key, without which the search
        // for secrets would mean little.
        if (text.find("c_digestinit") != std::string::npos &&
            text.find("ckm_sha256_hmac") != std::string::npos) {
            initTraced = true;
        }
        for (const std::string& secret : secrets) {
            // The first and last twelve characters are sought separately, so a shortened key is
            // noticed as well. In the hexadecimal form they cover six bytes.
            EXPECT_EQ(text.find(secret.substr(0, 12)), std::string::npos) << "record: " << r.text;
            EXPECT_EQ(text.find(secret.substr(secret.size() - 12)), std::string::npos)
                << "record: " << r.text;
        }
    }
    EXPECT_TRUE(initTraced) << "the C_DigestInit line should name the mechanism";
}

// An empty key must still give a digest object, not null, and must reach the token as a parameter
// without bytes.
TEST(KeyedDigest, AnEmptyKeyIsAParameterOfLengthZero) {
    CryptoToken token({}, Route::Scripted);
    describeHmacToken();
    const std::unique_ptr<TXVKRYDigestAlgorithm> hmac(
        token.factory(kDigestsOn)->make_SHA1_KeyedDigestAlgorithm(TXVASNCBuffer()));
    ASSERT_NE(hmac, nullptr);
    hmac->digestDataInit();
    // The init just made is the latest in the log, whatever was recorded earlier.
    const ScriptedCall init = callsOf(SCRIPTED_C_DigestInit).back();
    EXPECT_EQ(init.mechanism, CKM_SHA_1_HMAC);
    EXPECT_EQ(init.mechanismParameter.length, 0u);
}

}  // namespace
