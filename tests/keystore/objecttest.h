// What the object-layer tests share: a logged-in slot manager on a SoftHSM token of the test's own
// (or on the scripted module's in-memory token, for answers SoftHSM will not give), keys and
// certificates made by OpenSSL, and the outside view of the token through pkcs11-tool.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attributetemplate.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/opensslkey.h"
#include "support/plugin.h"
#include "support/scriptedmodule/scripted.h"
#include "support/testsupport.h"
#include "support/toolkit.h"
#include "txvbuffer.h"
#include "txvkrykey.h"
#include "txvtrace.h"

namespace objecttest {

inline const txvtest::TokenOptions kToken{"object-test", "Ox4#so!Pin", "Ox7#user"};

using txvtest::bufferOf;
using txvtest::CaseName;
using txvtest::fromHex;
using txvtest::hexOf;
using txvtest::ListedObject;
using txvtest::openssl;
using txvtest::readFile;
using txvtest::textOf;
using txvtest::writeFile;
using Route = txvtest::Route;

// SHA-1 computed by OpenSSL's library.
TXVBuffer sha1Of(const TXVBuffer& data);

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

// The object of that class with this CKA_ID (hexadecimal), as the object layer's search finds it;
// throws when there is none.
CK_OBJECT_HANDLE byId(SlotManager* sm, CK_OBJECT_CLASS objectClass, const std::string& idHex);

// A key as OpenSSL's library holds it, for the judges that ask it for a key's numbers.
using txvtest::opensslNumber;
using txvtest::opensslPrivateKey;
using txvtest::Pkey;

// genpkey arguments of each key kind used by the tests.
// RsaPss2048 is an RSA key restricted to RSASSA-PSS: its containers name id-RSASSA-PSS.
enum class KeyKind { Rsa2048, RsaPss2048, Dsa2048, EcP256, EcP384, EcP521 };
KeyFiles makeKey(const std::filesystem::path& dir, KeyKind kind);
// A self-signed certificate of the key (DER), subject "/CN=" + commonName, serial as given.
TXVBuffer makeCertificate(const std::filesystem::path& dir, const KeyFiles& key,
                          const std::string& commonName, const std::string& serial = "1");

// The slot manager of a SoftHSM token, with a read-write session of the logged-in user. Through
// the scripted module, a test can change what the token says of itself (before the slot manager
// is made) and read back the calls.
class SoftHsmStore {
public:
    explicit SoftHsmStore(Route route = Route::Direct, const std::function<void()>& beforeConnect = {});
    ~SoftHsmStore();
    SoftHsmStore(const SoftHsmStore&) = delete;
    SoftHsmStore& operator=(const SoftHsmStore&) = delete;

    SlotManager& sm() { return *slot_->slotManager; }
    SlotManager* smp() { return slot_->slotManager.get(); }
    const std::filesystem::path& dir() const { return files_.path(); }
    const txvtest::SoftHsmToken& token() const { return token_; }

    // pkcs11-tool on the token, logged in; throws when it fails.
    std::string pkcs11Tool(const std::vector<std::string>& args) const {
        return txvtest::pkcs11Tool(token_, args);
    }
    std::vector<ListedObject> listObjects() const { return txvtest::listObjects(token_); }
    // --read-object of the given type ("pubkey", "cert") by CKA_ID, as DER.
    TXVBuffer readObject(const std::string& type, const TXVBuffer& id) const;

private:
    txvtest::ScriptedReset reset_;
    txvtest::SoftHsmToken token_;
    txvtest::TempDir files_;
    std::optional<txvtest::LoggedInSlot> slot_;
};

// The slot manager of the scripted module's in-memory token, logged in, read-write. Objects are
// created with any attributes a test likes.
class ScriptedStore {
public:
    ScriptedStore();
    ~ScriptedStore();
    ScriptedStore(const ScriptedStore&) = delete;
    ScriptedStore& operator=(const ScriptedStore&) = delete;

    SlotManager& sm() { return *slot_.slotManager; }
    SlotManager* smp() { return slot_.slotManager.get(); }
    CK_OBJECT_HANDLE create(const AttributeTemplate& attributes);

private:
    txvtest::ScriptedReset reset_;
    txvtest::LoggedInSlot slot_;
};

inline constexpr const char* kObjectLayerUnit = "./pkcs11/src/slotmanagerutility";
inline constexpr const char* kSlotManagerUnit = "./pkcs11/src/slotmanager";

// The level-1 lines of one unit (the object layer's by default) while it lives.
class TraceLines : public txvtest::TraceLines {
public:
    explicit TraceLines(const char* unit = kObjectLayerUnit) : txvtest::TraceLines(unit) {}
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

}  // namespace objecttest
