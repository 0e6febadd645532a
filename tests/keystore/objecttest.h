// What the object-layer tests share: a logged-in slot manager on a SoftHSM token of the test's own
// (or on the scripted module's in-memory token, for answers SoftHSM will not give), keys and
// certificates made by OpenSSL, and the outside view of the token through pkcs11-tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "attributetemplate.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "txvbuffer.h"
#include "txvkrykey.h"
#include "txvtrace.h"

namespace objecttest {

inline const txvtest::TokenOptions kToken{"object-test", "Ox4#so!Pin", "Ox7#user"};

TXVBuffer bufferOf(const std::string& text);
std::string textOf(const TXVBuffer& bytes);
std::string hexOf(const TXVBuffer& bytes);
TXVBuffer fromHex(const std::string& hex);
TXVBuffer readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const TXVBuffer& bytes);
// SHA-1 computed by OpenSSL's library.
TXVBuffer sha1Of(const TXVBuffer& data);

// openssl with these arguments; throws with its error output when it fails.
std::string openssl(const std::vector<std::string>& args);

// A key pair made by OpenSSL, with its files: the PEM private key and the DER forms that the host
// hands over and that the judges compare against.
struct KeyFiles {
    std::string name;
    TXVKRYKeyAlgorithm algorithm;
    std::filesystem::path privatePem;
    TXVBuffer spki;            // DER SubjectPublicKeyInfo
    TXVBuffer privateKeyInfo;  // DER PKCS#8 PrivateKeyInfo
    TXVKRYKey publicKey() const;
    TXVKRYKey privateKey() const;
};

// genpkey arguments of each key kind used by the tests.
enum class KeyKind { Rsa2048, Dsa2048, EcP256, EcP384, EcP521 };
KeyFiles makeKey(const std::filesystem::path& dir, KeyKind kind);
// A self-signed certificate of the key (DER), subject "/CN=" + commonName, serial as given.
TXVBuffer makeCertificate(const std::filesystem::path& dir, const KeyFiles& key,
                          const std::string& commonName, const std::string& serial = "1");

// One object as pkcs11-tool --list-objects shows it.
struct ListedObject {
    std::string kind;  // "Private Key Object", "Public Key Object", "Certificate Object", ...
    std::string label;
    std::string id;  // lower-case hexadecimal
    std::string subject;
};

// The slot manager of a SoftHSM token, with a read-write session of the logged-in user. Through
// the scripted module, a test can change what the token says of itself (before the slot manager
// is made) and read back the calls.
enum class Route { Direct, Scripted };

class SoftHsmStore {
public:
    explicit SoftHsmStore(Route route = Route::Direct, const std::function<void()>& beforeConnect = {});
    ~SoftHsmStore();
    SoftHsmStore(const SoftHsmStore&) = delete;
    SoftHsmStore& operator=(const SoftHsmStore&) = delete;

    SlotManager& sm() { return *slotManager_; }
    SlotManager* smp() { return slotManager_.get(); }
    const std::filesystem::path& dir() const { return files_.path(); }
    const txvtest::SoftHsmToken& token() const { return token_; }

    // pkcs11-tool on the token, logged in; throws when it fails.
    std::string pkcs11Tool(std::vector<std::string> args) const;
    std::vector<ListedObject> listObjects() const;
    // --read-object of the given type ("pubkey", "cert") by CKA_ID, as DER.
    TXVBuffer readObject(const std::string& type, const TXVBuffer& id) const;

private:
    struct Reset {
        Reset() { scripted_reset(); }
        ~Reset() { scripted_reset(); }
    } reset_;
    txvtest::SoftHsmToken token_;
    txvtest::TempDir files_;
    std::unique_ptr<PKCS11Manager> manager_;
    std::unique_ptr<SlotManager> slotManager_;
};

// The slot manager of the scripted module's in-memory token, logged in, read-write. Objects are
// created with any attributes a test likes.
class ScriptedStore {
public:
    ScriptedStore();
    ~ScriptedStore();
    ScriptedStore(const ScriptedStore&) = delete;
    ScriptedStore& operator=(const ScriptedStore&) = delete;

    SlotManager& sm() { return *slotManager_; }
    SlotManager* smp() { return slotManager_.get(); }
    CK_OBJECT_HANDLE create(const AttributeTemplate& attributes);

private:
    struct Reset {
        Reset() { scripted_reset(); }
        ~Reset() { scripted_reset(); }
    } reset_;
    std::unique_ptr<PKCS11Manager> manager_;
    std::unique_ptr<SlotManager> slotManager_;
};

inline constexpr const char* kObjectLayerUnit = "./pkcs11/src/slotmanagerutility";
inline constexpr const char* kSlotManagerUnit = "./pkcs11/src/slotmanager";

// The level-1 lines of one unit (the object layer's by default) while it lives.
class TraceLines {
public:
    explicit TraceLines(const char* unit = kObjectLayerUnit);
    ~TraceLines();
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;
    bool contains(const std::string& text) const;
    std::vector<std::string> lines() const { return lines_; }

private:
    static void receive(void* context, const TXVTrace::Record& record);
    std::string unit_;
    std::vector<std::string> lines_;
};

// The code of the TXVException that f throws (0 when none), and its message.
struct Failure {
    int code = 0;
    std::string message;
    std::string kind;  // "pkcs11", "asn" or "other"
};
template <class F>
Failure failureOf(F&& f) {
    try {
        f();
    } catch (const TXVPKCS11Exception& e) {
        return {e.getError(), e.getMessage().c_str(), "pkcs11"};
    } catch (const TXVASNException& e) {
        return {e.getError(), e.getMessage().c_str(), "asn"};
    } catch (const TXVException& e) {
        return {e.getError(), e.getMessage().c_str(), "other"};
    }
    return {};
}

// Names the cases of a parameterised test after their name field.
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& each) const {
        return each.param.name;
    }
};

}  // namespace objecttest
