// Sixteen threads of one host on one token: signing, searching, cloning slot managers and making
// and dropping module managers, once on a module that locks for itself and once on one that takes
// no locking at all, whose calls the plug-in must serialise; and one-shot digests on a token that
// allows a single session. Every result is judged by OpenSSL's library, no call may fail, and a
// deadlock ends the test. Meant for ThreadSanitizer as well.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "systemtest.h"

// After the toolkit's headers, whose key algorithms are named as OpenSSL names its key types.
#include <openssl/evp.h>
#include <openssl/pem.h>

using namespace systemtest;

namespace {

constexpr int kThreads = 16;
constexpr int kRounds = 24;
constexpr std::chrono::seconds kBound{600};
// Each module call lingers a little, so that calls that may meet do meet.
constexpr unsigned long kCallMicroseconds = 50;

using txvtest::bufferOf;

// OpenSSL's library verifies a SHA-256 signature (DER for ECDSA) with the public key in pem.
bool libcryptoVerifies(const std::filesystem::path& pem, const TXVBuffer& data, const TXVBuffer& signature) {
    std::FILE* file = std::fopen(pem.c_str(), "r");
    if (file == nullptr) return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PUBKEY(file, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::fclose(file);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    return key && context &&
           EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), signature.getValue(), signature.getLength(), data.getValue(),
                            data.getLength()) == 1;
}

TXVBuffer libcryptoSha256(const TXVBuffer& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.getValue(), data.getLength(), digest, &length, EVP_sha256(), nullptr);
    return TXVBuffer(digest, length);
}

// What the threads saw go wrong, told once each.
class Verdicts {
public:
    void wrong(const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.insert(what).second) told_.push_back(what);
    }
    std::vector<std::string> told() const {
        const std::lock_guard<std::mutex> lock(mutex_);
        return told_;
    }

private:
    mutable std::mutex mutex_;
    std::set<std::string> seen_;
    std::vector<std::string> told_;
};

// Runs work(thread, round) on kThreads threads at once, kRounds times each; any exception is a
// verdict.
void onThreads(Verdicts& verdicts, const std::function<void(int, int)>& work) {
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                try {
                    work(t, round);
                } catch (const std::exception& e) {
                    verdicts.wrong(e.what());
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

// The mix of a host's work: each thread takes the four kinds in turn.
void hostWork(const Token& token, Host& host, Verdicts& verdicts) {
    const std::size_t keys = host.slot->getItemCount(KeyMultiIndex::All, TXVASNNull());
    ASSERT_GT(keys, 0u);
    onThreads(verdicts, [&](int thread, int round) {
        switch ((thread + round) % 4) {
            case 0: {
                const auto factory = factoryOf(*host.slot, TXVKRYAttachInfo::PKCS11());
                const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
                    factory->make_ECDSAWithSHA256_SignatureAlgorithm(token.sentinel().privateKey));
                if (!signer) return verdicts.wrong("no signature algorithm");
                const TXVBuffer data =
                    bufferOf("thread " + std::to_string(thread) + " round " + std::to_string(round));
                if (!libcryptoVerifies(token.sentinel().publicKeyPem, data, signer->signData(data.get())))
                    verdicts.wrong("a signature that OpenSSL rejects");
                break;
            }
            case 1: {
                const std::unique_ptr<TXVKeyItemContainer> found(
                    host.slot->getItems(KeyMultiIndex::All, TXVASNNull()));
                if (found->size() != keys)
                    verdicts.wrong("a search finds " + std::to_string(found->size()) + " keys");
                break;
            }
            case 2: {
                const std::unique_ptr<TXVSlotManager> clone(host.slot->duplicate());
                if (clone->getItemCount(KeyMultiIndex::All, TXVASNNull()) != keys)
                    verdicts.wrong("a clone counts other keys");
                break;
            }
            default: {
                Host other = connect(token);
                if (other.slot->getLabel().compare(TXVString(token.softHsm().label())) != 0)
                    verdicts.wrong("another module manager reads another label");
                other.drop();
                break;
            }
        }
    });
}

Host loggedInHost(const Token& token) {
    Host host = connect(token);
    host.slot->login(userPinOf(token));
    return host;
}

TEST(Threads, SixteenThreadsSignSearchCloneAndConnectOnAModuleThatLocksForItself) {
    const Deadline deadline(kBound, "the threads on a module that locks for itself");
    tabletest::LoadedPlugin plugin;
    const Token token;
    Host host = loggedInHost(token);
    scripted_set_delay(SCRIPTED_ANY_FUNCTION, kCallMicroseconds);

    Verdicts verdicts;
    hostWork(token, host, verdicts);
    EXPECT_TRUE(verdicts.told().empty()) << ::testing::PrintToString(verdicts.told());
    EXPECT_GT(scripted_overlap_count(), 0u) << "the threads never met in the module: the load proves nothing";
    host.drop();
}

TEST(Threads, SixteenThreadsOnAModuleWithoutLockingNeverMeetInIt) {
    const Deadline deadline(kBound, "the threads on a module without locking");
    tabletest::LoadedPlugin plugin;
    const Token token;
    scripted_set_locking(SCRIPTED_LOCKING_NONE);
    Host host = loggedInHost(token);
    const std::vector<ScriptedCall> connecting = callLog();
    const auto initialized = std::find_if(
        connecting.rbegin(), connecting.rend(),
        [](const ScriptedCall& call) { return call.function == SCRIPTED_C_Initialize && call.rv == CKR_OK; });
    ASSERT_NE(initialized, connecting.rend());
    ASSERT_FALSE(initialized->hasInitArgs != 0 &&
                 ((initialized->number & CKF_OS_LOCKING_OK) != 0 || initialized->initCallbacks != 0))
        << "the module was initialised with a locking model";
    scripted_set_delay(SCRIPTED_ANY_FUNCTION, kCallMicroseconds);

    Verdicts verdicts;
    hostWork(token, host, verdicts);
    EXPECT_TRUE(verdicts.told().empty()) << ::testing::PrintToString(verdicts.told());
    EXPECT_EQ(scripted_overlap_count(), 0u) << "calls met in a module that cannot lock";
    host.drop();
}

TEST(Threads, OneShotDigestsOfSixteenThreadsShareTheTokensOneSession) {
    const Deadline deadline(kBound, "the digests on a token of one session");
    tabletest::LoadedPlugin plugin;
    const Token token;
    scripted_set_max_sessions(1);
    Host host = loggedInHost(token);
    scripted_set_delay(SCRIPTED_ANY_FUNCTION, kCallMicroseconds);

    Verdicts verdicts;
    const auto factory = factoryOf(*host.slot, TXVKRYAttachInfo::PKCS11(true, false, false, false));
    onThreads(verdicts, [&](int thread, int round) {
        const std::unique_ptr<TXVKRYDigestAlgorithm> digest(factory->make_SHA256_DigestAlgorithm());
        if (!digest) return verdicts.wrong("no digest algorithm");
        const TXVBuffer data =
            bufferOf("digest of thread " + std::to_string(thread) + ", round " + std::to_string(round));
        if (!(digest->digestData(data.get()) == libcryptoSha256(data)))
            verdicts.wrong("a digest that OpenSSL does not compute");
    });
    EXPECT_TRUE(verdicts.told().empty()) << ::testing::PrintToString(verdicts.told());
    const std::vector<ScriptedCall> log = callLog();
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const ScriptedCall& call) {
                                return call.function == SCRIPTED_C_OpenSession &&
                                       call.rv == CKR_SESSION_COUNT;
                            }),
              0)
        << "sessions were asked for beyond the token's one";
    host.drop();
}

}  // namespace
