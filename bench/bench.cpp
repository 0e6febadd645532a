// The benchmark: for each kind of work, the plug-in's time (driven as a host drives it, through
// the base library's interfaces) over the time of the same module calls made by hand. Both sides
// run in one process, in alternating repetitions, with the trace off. Before anything is timed,
// each row's two sides run once through the scripted module, whose log must show the same module
// calls with the same answers on both.
//
//   txvbench [--work FOLDER] [--rows TEXT] [Google Benchmark options]
//
// FOLDER (default: bench/ beside the build's bin/) receives the SoftHSM tokens, made afresh. With
// --rows, only the rows whose names contain TEXT are measured (for profiling one of them).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "byhand.h"
#include "module.h"
#include "scripted.h"
#include "tokens.h"
#include "txvbuffer.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"
#include "txvlibrarymanager.h"
#include "txvpassword.h"
#include "txvpkcs11asnkeyrecord.h"
#include "txvpkcs11host.h"
#include "txvstore.h"

namespace fs = std::filesystem;
using namespace bench;

namespace {

constexpr const char* kPluginKey = "txv8p11";
constexpr const char* kPluginFile = "libtxv8p11_64.so";
// Messages of 1 KiB keep the hashing small, so a signature row is mostly mechanism questions, key
// search and signing.
constexpr std::size_t kSignedBytes = 1024;
constexpr std::size_t kAesKeyBytes = 32;
constexpr std::size_t kAesBlockBytes = 16;
constexpr unsigned long kTokenlessKeyBits = 2048;
constexpr std::size_t kMiB = std::size_t{1024} * 1024;
// Sizes the sessions, the signature objects and the benchmark's threads alike, as each thread uses
// its number as an index into the first two.
constexpr int kThreads = 8;
// The scripted module's work for one signature, spent in C_SignInit: the one call that each
// signature makes exactly once (C_Sign comes twice, for the size and for the signature).
constexpr unsigned long kWorkPerSignatureMicroseconds = 100;
// This text and the next are matched against --rows as well as printed, so rewording them changes
// what a filter selects.
constexpr const char* kSearchLine = "one search of SoftHSM for a key by CKA_ID";
constexpr const char* kMemoryLine = "resident memory growth";
// The label of the scripted module's own token.
constexpr const char* kTokenlessLabel = "scripted";
constexpr long kRssRounds = 100000;
constexpr long kRssWarmUpRounds = 2000;
// Over 100000 rounds this allows about 10 bytes a round (1024 * 1024 / 100000), so a loss of a
// dozen bytes in each object's life already goes over it.
constexpr double kRssLimitKiB = 1024;
// Each side's repetition lasts about this long; a row's pairs of repetitions fill its share.
constexpr double kRepetitionSeconds = 0.08;
constexpr int kMinPairs = 3;
constexpr int kMaxPairs = 25;

// The factor 131 is odd, so i * 131 repeats its low byte after 256 steps and no sooner, and i >> 8
// shifts each later block by one more. With seed 7 the first bytes are 7, 138 and 13 (269 - 256).
std::vector<unsigned char> pattern(std::size_t length, unsigned char seed) {
    std::vector<unsigned char> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 131 + (i >> 8));
    return bytes;
}

const std::vector<unsigned char> kSignData = pattern(kSignedBytes, 7);
const std::vector<unsigned char> kBulkData = pattern(kMiB, 11);
const std::vector<unsigned char> kAesKey = pattern(kAesKeyBytes, 13);
const std::vector<unsigned char> kIv = pattern(kAesBlockBytes, 17);

TXVASNCBuffer viewOf(const std::vector<unsigned char>& bytes) {
    return TXVASNCBuffer(bytes.data(), bytes.size());
}

TXVBuffer bufferOf(const std::vector<unsigned char>& bytes) { return TXVBuffer(bytes.data(), bytes.size()); }

// Turns a factory's null into an exception that names the missing object, so the smart pointers
// that take the result hold a real one.
template <typename T>
T* required(T* made, const char* what) {
    if (made == nullptr) throw std::runtime_error(std::string("the plug-in made no ") + what);
    return made;
}

// The plug-in for as long as this object lives, loaded as a host loads it.
class Plugin {
public:
    // The handle belongs to this object alone, which is why copying is deleted: two owners would
    // unload the library twice. What connect() returns runs the library's code and has to be
    // destroyed first; run() therefore declares the Plugin ahead of the objects that use it.
    explicit Plugin(const fs::path& file) : handle_(TXVLibraryManager::loadLibrary(file.string())) {}
    ~Plugin() { TXVLibraryManager::unloadLibrary(handle_); }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    std::unique_ptr<TXVPKCS11Manager> connect(const std::string& module) const {
        const TXVLibFunction entry = TXVLibraryManager::getLibFunction(kPluginKey);
        if (entry == nullptr) throw std::runtime_error("the plug-in did not register itself");
        TXVPKCS11ConnectInfo info{TXVString(module)};
        return std::unique_ptr<TXVPKCS11Manager>(static_cast<TXVPKCS11Manager*>(entry(&info)));
    }

private:
    void* handle_;
};

// Returns a slot manager through which private keys can be used, since PKCS#11 shows private
// objects only after the user's login. mechDirect chooses between asking for each mechanism when
// it is wanted (true) and reading the token's whole list (false).
std::unique_ptr<TXVSlotManager> loggedIn(TXVPKCS11Manager& manager, CK_SLOT_ID slot, bool mechDirect,
                                         const std::string& pin) {
    std::unique_ptr<TXVSlotManager> slotManager(
        manager.getSlotManager(slot, TXVSlotManager::kReadWriteSessions, mechDirect, false));
    slotManager->login(TXVPasswordEncryptor(pin.data(), pin.size()));
    return slotManager;
}

// The key holds no key material but a record with the token's label, the key's id and its size;
// signing with it means finding the private key on the token.
TXVKRYKey tokenKey(TXVKRYKeyAlgorithm algorithm, const std::string& label, const TokenKey& key) {
    const TXVPKCS11ASNKeyRecord record(TXVString(label), bufferOf(key.id), key.bits, TXVBuffer());
    return TXVKRYKey(TXVKRYKeyType::Private, algorithm, TXVKRYKeyFormat::TokenRecord, record.getBuffer());
}

// One kind of work, done by the plug-in and by hand; each call does it once on the given thread's
// objects.
using Work = std::function<void(int thread)>;
struct Row {
    std::string name;
    // The highest accepted ratio of ours to byHand: with 1.03, 103 us against 100 us by hand still
    // passes.
    double limit;
    Work ours;
    Work byHand;
    double seconds = 2;  // the row's share of the run
    int threads = 1;
    // A new object's first operation differs from the rest (a signature object's first signature
    // uses the operation that its constructor prepared): one of each side runs before any is timed.
    bool warmUp = true;
};

struct Result {
    double ours;    // microseconds per operation, median of the repetitions
    double byHand;  // the same
    // Not the same as ours / byHand. For the pairs 10 and 10, 20 and 10, 30 and 40 the medians are
    // 20 and 10, a quotient of 2, while the median of the ratios 1, 2 and 0.75 is 1: each pair is
    // judged under its own conditions.
    double ratio;   // median of the ratios of each pair of repetitions
};

// Sorts its own copy. An even count gives the mean of the two middle values: 1, 2, 3, 4 gives 2.5.
// The list must not be empty, which kMinPairs ensures.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Receives the time per iteration of each repetition that Google Benchmark runs.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            if (run.error_occurred) throw std::runtime_error(run.benchmark_name() + ": " + run.error_message);
            last_ = run.GetAdjustedRealTime();
        }
    }
    // Hands each time out once: the -1 put back makes a filter that matched no benchmark fail here
    // instead of returning the previous side's time.
    double take() {
        const double value = last_;
        last_ = -1;
        if (value < 0) throw std::runtime_error("a benchmark did not run");
        return value;
    }

private:
    double last_ = -1;
};

void warmUp(const Row& row) {
    if (!row.warmUp) return;
    row.ours(0);
    row.byHand(0);
}

// A rough single-threaded estimate for choosing the iteration count. The loop runs at least once
// and ends after 0.04 s, half a repetition, or a million operations; work of 100 us is done about
// 400 times, work of 0.2 s once.
double secondsPerOperation(const Work& work) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    long operations = 0;
    std::chrono::duration<double> elapsed{};
    do {
        work(0);
        ++operations;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < kRepetitionSeconds / 2 && operations < 1000000);
    return elapsed.count() / static_cast<double>(operations);
}

// Both sides in their steady state, then repetitions of each side in the order ours, by hand,
// by hand, ours, ... so that a slow drift of the machine weighs on both alike.
Result measure(const Row& row) {
    warmUp(row);
    const double perOperation = secondsPerOperation(row.byHand);
    // Both sides use the count derived from the hand-made side. At 100 us an operation that is
    // about 800 iterations and 0.08 s a repetition, and a share of 2 s gives 2 / 0.16, cut to 12
    // pairs. An operation of 0.2 s runs once in each repetition.
    const auto iterations =
        static_cast<benchmark::IterationCount>(std::max(1.0, kRepetitionSeconds / perOperation));
    const double repetition = perOperation * static_cast<double>(iterations);
    const int pairs = std::clamp(static_cast<int>(row.seconds / (2 * repetition)), kMinPairs, kMaxPairs);

    // The registered function keeps a reference to the row's own Work, so the row must stay until
    // the benchmarks are cleared below. Real time counts waiting for locks, which CPU time would
    // leave out.
    const auto side = [&](const std::string& id, const Work& work) {
        benchmark::RegisterBenchmark(id.c_str(),
                                     [&work](benchmark::State& state) {
                                         const int thread = state.thread_index();
                                         for (auto _ : state) work(thread);
                                     })
            ->Iterations(iterations)
            ->Repetitions(1)
            ->Threads(row.threads)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    };
    side("ours", row.ours);
    side("byhand", row.byHand);
    Collector collector;
    const auto run = [&collector](const char* id) {
        // The library appends its settings to the id, as in ours/iterations:800, so the anchor and
        // the slash select exactly one side.
        benchmark::RunSpecifiedBenchmarks(&collector, std::string("^") + id + "/");
        return collector.take();
    };
    std::vector<double> ours;
    std::vector<double> byHand;
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        double o = 0;
        double h = 0;
        if (pair % 2 == 0) {
            o = run("ours");
            h = run("byhand");
        } else {
            h = run("byhand");
            o = run("ours");
        }
        ours.push_back(o);
        byHand.push_back(h);
        ratios.push_back(o / h);
    }
    // Each row registers the same two ids, so the old pair must go before the next row comes.
    benchmark::ClearRegisteredBenchmarks();
    return {median(ours), median(byHand), median(ratios)};
}

// What must agree between the two sides, in order: the function and its return value. Arguments
// are not compared.
struct Call {
    ScriptedFunction function;
    CK_RV rv;
    bool operator==(const Call&) const = default;
};

// Empties the log first, so that calls from setting up and warming up do not count, then reads
// entries by index until scripted_get_call returns 0. The caller has to switch recording on
// beforehand, as run() does.
std::vector<Call> callsOf(const Work& work) {
    scripted_clear_calls();
    work(0);
    std::vector<Call> calls;
    ScriptedCall call{};
    for (std::size_t i = 0; scripted_get_call(i, &call) != 0; ++i) calls.push_back({call.function, call.rv});
    return calls;
}

std::string describe(const std::vector<Call>& calls) {
    std::string text;
    for (const Call& call : calls) {
        text += "  ";
        text += scripted_function_name(call.function);
        if (call.rv != CKR_OK) text += " -> " + std::to_string(call.rv);
        text += "\n";
    }
    return text;
}

// The module calls of one operation of each side in its steady state; throws unless they agree.
std::size_t checkCalls(const Row& row) {
    warmUp(row);
    const std::vector<Call> ours = callsOf(row.ours);
    const std::vector<Call> byHand = callsOf(row.byHand);
    if (ours != byHand) {
        throw std::runtime_error(row.name + ": the hand-made calls differ from the plug-in's.\nplug-in:\n" +
                                 describe(ours) + "by hand:\n" + describe(byHand));
    }
    return ours.size();
}

// The rows on SoftHSM, through the module at modulePath: SoftHSM itself, or the scripted module
// forwarding to it for the check of the calls.
class SoftHsmRows {
public:
    // The initialiser list follows the declaration order of the members: the slots are found
    // through hand_, and small_ and large_ need both. In the body come the logins, then the
    // factories, then the algorithm objects, each step using the one before.
    SoftHsmRows(const Plugin& plugin, const std::string& modulePath, const Tokens& tokens)
        : manager_(plugin.connect(modulePath)),
          hand_(std::make_unique<Module>(modulePath)),
          smallSlot_(hand_->slotWithLabel(tokens.smallLabel)),
          largeSlot_(hand_->slotWithLabel(tokens.largeLabel)),
          small_(*hand_, smallSlot_),
          large_(*hand_, largeSlot_),
          rsaId_(tokens.rsa.id),
          ecId_(tokens.ec.id),
          certificates_(tokens.largeCertificates) {
        listed_ = loggedIn(*manager_, smallSlot_, false, tokens.userPin);
        direct_ = loggedIn(*manager_, smallSlot_, true, tokens.userPin);
        largeStore_ = loggedIn(*manager_, largeSlot_, false, tokens.userPin);
        listedFactory_.reset(listed_->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
        directFactory_.reset(direct_->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
        // The hand-made rows for hashing and AES call the module, so the objects from this factory
        // must reach it too; hashing in software would show up as a difference when the calls are
        // compared.
        bulkFactory_.reset(
            listed_->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11(true, false, false, true)));

        rsaKey_ = tokenKey(TXVKRYKeyAlgorithm::RSA, tokens.smallLabel, tokens.rsa);
        ecKey_ = tokenKey(TXVKRYKeyAlgorithm::EC, tokens.smallLabel, tokens.ec);
        const char* kSigner = "signature object";
        rsaListed_.reset(required(listedFactory_->make_SHA256WithRSA_SignatureAlgorithm(rsaKey_), kSigner));
        rsaDirect_.reset(required(directFactory_->make_SHA256WithRSA_SignatureAlgorithm(rsaKey_), kSigner));
        ecListed_.reset(required(listedFactory_->make_ECDSAWithSHA256_SignatureAlgorithm(ecKey_), kSigner));
        ecDirect_.reset(required(directFactory_->make_ECDSAWithSHA256_SignatureAlgorithm(ecKey_), kSigner));
        sha256_.reset(required(bulkFactory_->make_SHA256_DigestAlgorithm(), "digest object"));
        const TXVKRYKey aes(TXVKRYKeyType::Secret, TXVKRYKeyAlgorithm::AES, TXVKRYKeyFormat::Raw,
                            bufferOf(kAesKey));
        aes_.reset(
            required(bulkFactory_->make_AESCBC_EncryptionAlgorithm(aes, viewOf(kIv), false), "AES object"));

        // Opened once and kept, like the signature objects above, so that opening a session is not
        // part of the plain signing rows.
        smallSession_ = hand_->openUserSession(smallSlot_, tokens.userPin);
        largeSession_ = hand_->openUserSession(largeSlot_, tokens.userPin);
        aesKey_ = small_.importAesKey(smallSession_, kAesKey);
    }

    std::vector<Row> rows() {
        // The functions refer to the signature object, the scheme and the key id rather than
        // copying them, so callers pass things that outlive the row, and no row may be called
        // after this object is gone.
        const auto signRow = [this](const char* name, TXVKRYSignatureAlgorithm& ours, MechanismQuery query,
                                    const SignScheme& scheme, const std::vector<unsigned char>& id) {
            return Row{name, 1.03,
                       [&ours](int) { benchmark::DoNotOptimize(ours.signData(viewOf(kSignData))); },
                       [this, query, &scheme, &id](int) {
                           benchmark::DoNotOptimize(small_.sign(smallSession_, query, scheme, id, kSignData));
                       }};
        };
        using Q = MechanismQuery;
        std::vector<Row> rows = {
            signRow("signData RSA-2048, full mechanism list", *rsaListed_, Q::FullList, kSha256WithRsa,
                    rsaId_),
            signRow("signData RSA-2048, mechanism-direct", *rsaDirect_, Q::Direct, kSha256WithRsa, rsaId_),
            signRow("signData P-256, full mechanism list", *ecListed_, Q::FullList, kEcdsaWithSha256, ecId_),
            signRow("signData P-256, mechanism-direct", *ecDirect_, Q::Direct, kEcdsaWithSha256, ecId_),
        };
        // The smart pointer deletes the signature object before the lambda returns, so making and
        // deleting are both timed; the hand-made side matches this by opening and closing a
        // session of its own.
        rows.push_back({"make, sign, delete a P-256 signature object", 1.05,
                        [this](int) {
                            const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
                                required(listedFactory_->make_ECDSAWithSHA256_SignatureAlgorithm(ecKey_),
                                         "signature object"));
                            benchmark::DoNotOptimize(signer->signData(viewOf(kSignData)));
                        },
                        [this](int) {
                            benchmark::DoNotOptimize(
                                small_.makeSignDelete(Q::FullList, kEcdsaWithSha256, ecId_, kSignData));
                        }});
        rows.push_back({"SHA-256 of 1 MiB", 1.20,
                        [this](int) { benchmark::DoNotOptimize(sha256_->digestData(viewOf(kBulkData))); },
                        [this](int) { benchmark::DoNotOptimize(small_.sha256(smallSession_, kBulkData)); }});
        // 1 MiB is 65536 whole blocks of 16 bytes, as the hand-made side needs: CKM_AES_CBC adds
        // no padding.
        rows.push_back({"AES-CBC of 1 MiB", 1.20,
                        [this](int) { benchmark::DoNotOptimize(aes_->encryptData(viewOf(kBulkData))); },
                        [this](int) {
                            benchmark::DoNotOptimize(small_.aesCbc(smallSession_, aesKey_, kIv, kBulkData));
                        }});
        // Both sides check the number they found, so a listing that skips certificates ends the
        // run instead of looking fast.
        Row listing{"list 200 certificates", 1.10, [this](int) { listedCount(listCertificates()); },
                    [this](int) { listedCount(large_.listCertificates(largeSession_)); }};
        listing.seconds = 5;
        listing.warmUp = false;
        rows.push_back(listing);
        return rows;
    }

    // One search for a private key by CKA_ID, the search that every signature and every listed
    // certificate costs, on the token with few objects and on the one with many.
    std::vector<Work> searches() {
        // The order matters: run() prints the first as the token with few certificates and the
        // second as the one with many. Both look for the same id, and finding nothing is no error,
        // since it is the search that is timed.
        return {[this](int) { benchmark::DoNotOptimize(small_.findPrivateKey(smallSession_, ecId_)); },
                [this](int) { benchmark::DoNotOptimize(large_.findPrivateKey(largeSession_, ecId_)); }};
    }

private:
    std::size_t listCertificates() {
        // A null item ends the walk. Each item is deleted before the next is fetched, and the
        // iterator after the last.
        const std::unique_ptr<TXVSlotManager::Iterator> walk(largeStore_->getCertIterator());
        std::size_t count = 0;
        while (const std::unique_ptr<TXVCertItem> item{largeStore_->getNextCertItem(*walk)}) ++count;
        return count;
    }
    void listedCount(std::size_t count) const {
        if (count != certificates_)
            throw std::runtime_error("listed " + std::to_string(count) + " certificates");
    }

    std::unique_ptr<TXVPKCS11Manager> manager_;
    std::unique_ptr<Module> hand_;  // after the manager, so that the plug-in initialised the module
    CK_SLOT_ID smallSlot_;
    CK_SLOT_ID largeSlot_;
    ByHand small_;
    ByHand large_;
    std::vector<unsigned char> rsaId_;
    std::vector<unsigned char> ecId_;
    std::size_t certificates_;
    CK_SESSION_HANDLE smallSession_ = 0;
    CK_SESSION_HANDLE largeSession_ = 0;
    CK_OBJECT_HANDLE aesKey_ = 0;
    TXVKRYKey rsaKey_;
    TXVKRYKey ecKey_;
    // Declared from the slot managers down to the algorithm objects because destruction goes the
    // other way: algorithm objects first, then factories, then slot managers, and manager_ last of
    // all. Moving a member changes that order.
    std::unique_ptr<TXVSlotManager> listed_;
    std::unique_ptr<TXVSlotManager> direct_;
    std::unique_ptr<TXVSlotManager> largeStore_;
    std::unique_ptr<TXVKRYAlgorithmFactory> listedFactory_;
    std::unique_ptr<TXVKRYAlgorithmFactory> directFactory_;
    std::unique_ptr<TXVKRYAlgorithmFactory> bulkFactory_;
    std::unique_ptr<TXVKRYSignatureAlgorithm> rsaListed_;
    std::unique_ptr<TXVKRYSignatureAlgorithm> rsaDirect_;
    std::unique_ptr<TXVKRYSignatureAlgorithm> ecListed_;
    std::unique_ptr<TXVKRYSignatureAlgorithm> ecDirect_;
    std::unique_ptr<TXVKRYDigestAlgorithm> sha256_;
    std::unique_ptr<TXVKRYEncryptionAlgorithm> aes_;
};

// The scripted module with no token behind it: signatures that cost only the time the module is
// told to take, so that what limits eight threads is the plug-in's own serialisation.
class TokenlessRows {
public:
    // The key forces the order: creating a private object needs a user who has logged in, and the
    // key must exist before the signature objects are made, since each prepares a signing
    // operation in its constructor.
    explicit TokenlessRows(const Plugin& plugin)
        : manager_(plugin.connect(scripted_module_path())),
          hand_(std::make_unique<Module>(scripted_module_path())),
          byHand_(*hand_, SCRIPTED_TOKENLESS_SLOT) {
        const std::string pin = SCRIPTED_TOKENLESS_USER_PIN;
        slot_ = loggedIn(*manager_, SCRIPTED_TOKENLESS_SLOT, false, pin);
        factory_.reset(slot_->getTXVKRYAlgorithmFactory(TXVKRYAttachInfo::PKCS11()));
        // One session for each thread: PKCS#11 allows a single signing operation at a time in a
        // session, so threads sharing one would disturb each other between C_SignInit and C_Sign.
        for (int i = 0; i < kThreads; ++i)
            sessions_.push_back(hand_->openUserSession(SCRIPTED_TOKENLESS_SLOT, pin));
        putKey(sessions_.front());
        key_ = tokenKey(TXVKRYKeyAlgorithm::RSA, kTokenlessLabel, TokenKey{keyId_, kTokenlessKeyBits});
        for (int i = 0; i < kThreads; ++i) {
            signers_.emplace_back(
                required(factory_->make_SHA256WithRSA_SignatureAlgorithm(key_), "signature object"));
        }
    }

    Row signing() {
        // Eight waits of 100 us take about 100 us side by side but 800 us in a queue, so queueing
        // that the hand-made side does not have raises the ratio. The 100 us in the name is plain
        // text and has to follow kWorkPerSignatureMicroseconds.
        Row row{std::to_string(kThreads) + " threads signing, tokenless, 100 us a signature", 1.10,
                [this](int thread) {
                    benchmark::DoNotOptimize(
                        signers_[static_cast<std::size_t>(thread)]->signData(viewOf(kSignData)));
                },
                [this](int thread) {
                    benchmark::DoNotOptimize(byHand_.sign(sessions_[static_cast<std::size_t>(thread)],
                                                          MechanismQuery::FullList, kSha256WithRsa, keyId_,
                                                          kSignData));
                }};
        row.threads = kThreads;
        return row;
    }

    // The growth of resident memory over many signature objects' lives, after a warm-up.
    double rssGrowthKiB() {
        const auto round = [this] {
            const std::unique_ptr<TXVKRYSignatureAlgorithm> signer(
                required(factory_->make_SHA256WithRSA_SignatureAlgorithm(key_), "signature object"));
            benchmark::DoNotOptimize(signer->signData(viewOf(kSignData)));
        };
        // These rounds let the heap and any caches reach their usual size, so that the first
        // reading does not count them as growth.
        for (long i = 0; i < kRssWarmUpRounds; ++i) round();
        const double before = residentKiB();
        for (long i = 0; i < kRssRounds; ++i) round();
        return residentKiB() - before;
    }

private:
    static double residentKiB() {
        // Linux gives sizes in pages here, the whole address space first and the resident part
        // second; the first is read to get past it. 5000 resident pages of 4096 bytes are 20000
        // KiB.
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        long resident = 0;
        statm >> pages >> resident;
        return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1024;
    }
    void putKey(CK_SESSION_HANDLE session) {
        // The attributes hold pointers to these values, so each needs a name that lives until
        // C_CreateObject returns. CKA_TOKEN makes the key a token object, which the other sessions
        // can find as well.
        const CK_OBJECT_CLASS privateKey = CKO_PRIVATE_KEY;
        const CK_KEY_TYPE rsa = CKK_RSA;
        const CK_ULONG bits = kTokenlessKeyBits;
        CK_ATTRIBUTE attributes[] = {attribute(CKA_CLASS, privateKey), attribute(CKA_KEY_TYPE, rsa),
                                     attribute(CKA_TOKEN, kTrue),      attribute(CKA_PRIVATE, kTrue),
                                     attribute(CKA_SIGN, kTrue),       attribute(CKA_ID, keyId_),
                                     attribute(CKA_MODULUS_BITS, bits)};
        CK_OBJECT_HANDLE handle = 0;
        check((*hand_)->C_CreateObject(session, attributes, std::size(attributes), &handle),
              "C_CreateObject");
    }

    std::unique_ptr<TXVPKCS11Manager> manager_;
    std::unique_ptr<Module> hand_;
    ByHand byHand_;
    std::vector<unsigned char> keyId_ = {0x01};
    std::vector<CK_SESSION_HANDLE> sessions_;
    TXVKRYKey key_;
    std::unique_ptr<TXVSlotManager> slot_;
    std::unique_ptr<TXVKRYAlgorithmFactory> factory_;
    std::vector<std::unique_ptr<TXVKRYSignatureAlgorithm>> signers_;
};

void printRow(const Row& row, const Result& result, std::size_t calls) {
    std::printf("%-52s %4zu calls  ours %10.1f us  by hand %10.1f us  ratio %.3f limit %.2f\n",
                row.name.c_str(), calls, result.ours, result.byHand, result.ratio, row.limit);
    std::fflush(stdout);
}

int run(const fs::path& work, const std::string& only) {
    // An empty text is found in every name, so without --rows everything runs. The match is
    // case-sensitive and anywhere in the name: P-256 selects the two signData rows for that curve
    // and the row that makes and deletes an object.
    const auto wanted = [&only](const std::string& name) { return name.find(only) != std::string::npos; };
    const Tokens tokens = makeTokens(work / "softhsm");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const Plugin plugin(self.parent_path().parent_path() / "lib" / kPluginFile);

    // The calls of each row, compared through the scripted module's log while it forwards to SoftHSM.
    std::map<std::string, std::size_t> calls;
    {
        // The target has to be set before anything connects to the scripted module, because the
        // constructor below looks for SoftHSM's slots through it.
        if (scripted_use_target(tokens.module.c_str()) != CKR_OK)
            throw std::runtime_error("scripted module: no SoftHSM");
        scripted_set_recording(1);
        SoftHsmRows checked(plugin, scripted_module_path(), tokens);
        for (const Row& row : checked.rows()) {
            if (wanted(row.name)) calls[row.name] = checkCalls(row);
        }
    }
    // Comes after the block, when the objects that used the scripted module are gone.
    scripted_reset();

    std::vector<std::string> over;
    const auto report = [&](const Row& row) {
        const Result result = measure(row);
        printRow(row, result, calls[row.name]);
        if (result.ratio > row.limit) over.push_back(row.name);
    };
    {
        // The same rows again, now on SoftHSM itself, so forwarding and logging stay out of the
        // times. The row's name is the key to the number of calls stored above.
        SoftHsmRows softHsm(plugin, tokens.module, tokens);
        for (const Row& row : softHsm.rows()) {
            if (wanted(row.name)) report(row);
        }
        if (wanted(kSearchLine)) {
            const std::vector<Work> searches = softHsm.searches();
            std::printf("%s: %.3f ms with %zu certificates on the token, %.3f ms with %zu\n", kSearchLine,
                        secondsPerOperation(searches[0]) * 1e3, tokens.smallCertificates,
                        secondsPerOperation(searches[1]) * 1e3, tokens.largeCertificates);
        }
    }
    {
        scripted_use_target(nullptr);
        TokenlessRows tokenless(plugin);
        const Row row = tokenless.signing();
        if (wanted(row.name)) {
            // The calls are compared with recording on and no delay; then the log is switched off
            // and the delay on for the measurement. The delay is taken back because the memory
            // rounds would otherwise wait 102000 times 100 us, more than ten seconds.
            scripted_set_recording(1);
            calls[row.name] = checkCalls(row);
            scripted_set_recording(0);
            scripted_set_delay(SCRIPTED_C_SignInit, kWorkPerSignatureMicroseconds);
            report(row);
            scripted_set_delay(SCRIPTED_C_SignInit, 0);
        }
        // Also needed when the row above was left out: a log growing through the memory rounds
        // could itself be counted as growth.
        scripted_set_recording(0);
        if (wanted(kMemoryLine)) {
            const double growth = tokenless.rssGrowthKiB();
            std::printf("%s over %ld make-sign-delete rounds: %.0f KiB limit %.0f KiB\n", kMemoryLine,
                        kRssRounds, growth, kRssLimitKiB);
            if (growth >= kRssLimitKiB) over.push_back(kMemoryLine);
        }
    }
    scripted_reset();

    if (over.empty()) {
        std::printf("every row is within its limit\n");
    } else {
        std::printf("over the limit:");
        for (const std::string& name : over) std::printf(" [%s]", name.c_str());
        std::printf("\n");
    }
    // A row over its limit changes the printed summary, not this result; failures of the run
    // itself reach main as exceptions.
    return 0;
}

}  // namespace

// Takes out its own two options and leaves the rest to Google Benchmark. The exit status is 2 for
// an argument that neither knows, 1 when run() throws a standard exception and 0 when it returns.
int main(int argc, char** argv) {
    fs::path work;
    std::string only;
    std::vector<char*> args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // As the last argument, without a value, the option fails this test, is passed on and ends
        // up among the unrecognised ones.
        if (argument == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (argument == "--rows" && i + 1 < argc) {
            only = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    if (work.empty()) work = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bench";
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
    try {
        return run(work, only);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "txvbench: %s\n", e.what());
        return 1;
    }
}
