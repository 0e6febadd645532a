// What the system tests share. The plug-in is used as an application uses it: loaded through the
// base library, reached by its key, driven only through the host interfaces. The token is SoftHSM
// behind the scripted module, which keeps a log of every call and fails the calls a test names. On
// it the life of one key runs step by step, each result judged by OpenSSL or pkcs11-tool; the
// helpers of the key-store and crypto tests do the judging.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "crypto/cryptotest.h"
#include "keystore/objecttest.h"
#include "keystore/store_fixture.h"
#include "slot/tabletest.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvkryfactory.h"
#include "txvkrykey.h"
#include "txvpassword.h"
#include "txvpkcs11host.h"

namespace systemtest {

inline const txvtest::TokenOptions kToken{"system-test", "Yq4#so!Pin", "Yq7#user"};

// A SoftHSM token of the test's own behind the scripted module, which forwards to it, with a
// sentinel pair that pkcs11-tool generated before anything else touched the token: no step may
// remove it, and signing with it shows that a slot still works. The scripted module is reset when
// the token is made and when it goes, after everything that used it.
class Token {
public:
    Token();
    ~Token();
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;

    const txvtest::SoftHsmToken& softHsm() const { return softHsm_; }
    unsigned long slotId() const { return softHsm_.slotId(); }
    // The sentinel's private key as a host names it, and its public key for OpenSSL.
    const cryptotest::TokenKey& sentinel() const { return sentinel_; }
    // A folder for the test's files.
    const std::filesystem::path& dir() const { return files_.path(); }

    // The token objects as pkcs11-tool lists them after a login of its own.
    std::vector<objecttest::ListedObject> objects() const;

    // Puts the token back as it was made, the sentinel its only pair. No host may be alive; SoftHSM
    // is finalised first, in case a fault kept the host's C_Finalize from reaching it.
    void restore();

private:
    std::filesystem::path tokenFolder() const;

    txvtest::ScriptedReset reset_;
    txvtest::SoftHsmToken softHsm_;
    txvtest::TempDir files_;
    cryptotest::TokenKey sentinel_;
    std::filesystem::path pristine_;  // a copy of the token folder as made
};

// A module manager from the plug-in's library function and a read-write slot manager on the
// token; login is left to the caller.
struct Host {
    std::unique_ptr<TXVPKCS11Manager> manager;
    std::unique_ptr<TXVSlotManager> slot;

    // The slot manager first, as a host lets go of what it got last.
    void drop() {
        slot.reset();
        manager.reset();
    }
};
Host connect(const Token& token);

// The token's user PIN in a holder, as a host hands it over.
TXVPasswordEncryptor userPinOf(const Token& token);

// A factory of the slot's crypto provider, owned by the caller.
std::unique_ptr<TXVKRYAlgorithmFactory> factoryOf(TXVSlotManager& slot, const TXVKRYAttachInfo::PKCS11& info);

// Signs fresh data with the sentinel through a new factory of the slot and has OpenSSL verify the
// signature: the slot's locks are free and its session works. Throws what the plug-in throws.
bool sentinelSigns(TXVSlotManager& slot, const Token& token);

// What the life needs from outside the token, made once for all the lives of a test: a certificate
// authority run by OpenSSL, the software pair that the life imports, the subject of the request,
// the data signed and the plaintext that OpenSSL encrypts for the token to decrypt.
struct Material {
    explicit Material(objecttest::KeyKind importedKind);

    txvtest::TempDir dir;
    storetest::CertificateAuthority ca;
    objecttest::KeyFiles imported;
    std::filesystem::path importedPublicPem;
    TXVBuffer subject;
    TXVBuffer data;
    TXVBuffer plaintext;
};

// The values that the host keeps between the steps of one life.
struct Life {
    Life(Token& onToken, const Material& from) : token(onToken), material(from) {}

    Token& token;
    const Material& material;
    Host host;
    bool loggedIn = false;
    std::optional<TXVKRYKeyPair> generated;
    std::optional<TXVKRYKeyPair> imported;
    TXVBuffer request;
    TXVBuffer certificate;
    std::filesystem::path certifiedPublicPem;
    TXVBuffer renewal;
    TXVBuffer random;
};

// A factory that answered null: the host would fall back to its software provider.
struct NoAlgorithm : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A result that the judge rejects.
struct WrongResult : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Step {
    const char* name;
    void (*run)(Life& life);
    // Whether the step removes this object on purpose.
    bool (*removes)(const Life& life, const objecttest::ListedObject& object);
    // Whether a failure of the step takes with it every object the step made.
    bool undoneWhenFailed;
};

// Connect and log in; generate an RSA pair on the token; import the software pair; insert a request
// for the generated pair; have OpenSSL certify the request read back and add the certificate; sign
// with each pair; decrypt what OpenSSL encrypted for the certificate; draw random bytes; renew the
// certificate; delete the certified pair; drop the host.
std::span<const Step> lifeSteps();

// Has the scripted module offer only the mechanisms that the life uses, so that each reading of the
// mechanism list costs a handful of calls rather than one for each of SoftHSM's seventy.
void offerOnlyLifeMechanisms();

enum class Outcome {
    Done,         // a result, and the judge took it
    Refused,      // an exception of the toolkit's kinds
    NoAlgorithm,  // a factory answered null
    Wrong,        // a wrong result or a foreign exception: the fault this suite looks for
};
const char* nameOf(Outcome outcome);

struct StepReport {
    std::size_t step;
    Outcome outcome;
    std::string detail;  // the exception's what() or the judge's verdict
};

// Runs the steps in order until one does not end Done. beforeStep, when given, runs before each
// step with its index.
std::vector<StepReport> runLife(Life& life, const std::function<void(std::size_t)>& beforeStep = {});

// The scripted module's whole log, in order.
std::vector<ScriptedCall> callLog();

// The sessions that the log shows open at its end, and those that were open when the module was
// finalised. C_OpenSession adds a session; C_CloseSession takes it away whatever it answers (the
// caller can do no more than ask), and so does a successful C_CloseAllSessions.
struct SessionLedger {
    std::set<CK_SESSION_HANDLE> open;
    std::set<CK_SESSION_HANDLE> openAtFinalize;
};
SessionLedger sessionsOf(const std::vector<ScriptedCall>& log);

enum class FaultKind { DeviceError, LostSession };
const char* nameOf(FaultKind kind);

// One fault on the nth module call counted from the fault's making, which clears the log so that
// the call is also the log's nth. Each fault leaves the token as a token that keeps to PKCS#11 would
// be. DeviceError answers CKR_DEVICE_ERROR without running the call, except that a single-part
// operation or a Final is run to its end first, since any error ends the operation. A lost session
// is real: the call's session is closed through the module, so that the log and the module's own
// session count know of it, and the call answers CKR_SESSION_HANDLE_INVALID; a call without a
// session just answers that. expected is the function that a clean run makes as its nth call. The
// rules and replacements go with the object.
class Fault {
public:
    Fault(FaultKind kind, unsigned long nth, ScriptedFunction expected);
    ~Fault();
    Fault(const Fault&) = delete;
    Fault& operator=(const Fault&) = delete;

    // Whether the nth call met the fault.
    bool fired() const;

private:
    CK_RV rv_;
    unsigned long nth_;
    // The function replaced to make the fault, while the fault lasts.
    std::optional<ScriptedFunction> replaced_;
};

// What must never reach a trace record or an exception's text: the PINs, the imported key's
// private values, the data signed, the plaintext decrypted and the random bytes drawn. A secret
// counts as found when eight of its bytes in a row appear as they are, or as hexadecimal of either
// case with anything between the digits.
class Secrets {
public:
    explicit Secrets(const Life& life);
    // The name of the first secret found in text; empty when there is none.
    std::string foundIn(const std::string& text) const;

private:
    void add(const std::string& name, const TXVBuffer& bytes);
    std::unordered_map<std::string, std::string> windows_;  // every run of eight bytes, and whose it is
};

// Ends the process, with a message, when the test is not done within its bound: a deadlock shows
// as a failed test instead of a hanging one. Speed is not judged; the bound is generous.
class Deadline {
public:
    Deadline(std::chrono::seconds bound, std::string what);
    ~Deadline();
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

}  // namespace systemtest
