// What the slot-manager tests share: a module manager on a SoftHSM token of the test's own, PIN
// holders from text, the outside view of the token through pkcs11-tool, and a capture of the slot
// manager's trace lines.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkcs11client.h"
#include "pkcs11manager.h"
#include "slotmanager.h"
#include "support/testsupport.h"
#include "txvexception.h"
#include "txvpassword.h"
#include "txvpkcs11host.h"
#include "txvtrace.h"

namespace slottest {

inline const txvtest::TokenOptions kToken{"slot-test", "Sx4#so!Pin", "Ux7#user"};

inline TXVPasswordEncryptor pin(const std::string& text) {
    return TXVPasswordEncryptor(text.data(), text.size());
}

// The code of the TXVException that f throws; 0 when it throws none.
int errorOf(const std::function<void()>& f);

// A module manager on a module file, and slot managers from it as a host gets them.
class Module {
public:
    explicit Module(const std::string& modulePath);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    std::unique_ptr<SlotManager> open(CK_SLOT_ID slot, int sessionType = 1, bool useCachedTokenInfo = false);
    PKCS11Manager& manager() { return *manager_; }

private:
    std::unique_ptr<PKCS11Manager> manager_;
};

// A SoftHSM token of the test's own behind a module manager.
class SoftHsmSlot {
public:
    explicit SoftHsmSlot(const txvtest::TokenOptions& options = kToken)
        : token(options), module(token.modulePath().string()) {}

    std::unique_ptr<SlotManager> open(int sessionType = 1) {
        return module.open(token.slotId(), sessionType);
    }

    txvtest::SoftHsmToken token;
    Module module;
};

// The state of the slot manager's session as the module reports it (the session is opened first).
CK_STATE sessionStateOf(SlotManager& sm);
// The token's flags, read from the module now.
CK_FLAGS freshTokenFlags(SlotManager& sm);

// The outside view: pkcs11-tool, a program of its own, on the same token.
bool toolAcceptsUserPin(const txvtest::SoftHsmToken& token, const std::string& userPin);
std::string toolTokenLabel(const txvtest::SoftHsmToken& token);

// Keeps the slot manager's level-1 lines, or with everything set every record's text, while it
// lives (the process-wide trace is on meanwhile).
class TraceLines {
public:
    explicit TraceLines(bool everything = false);
    ~TraceLines();
    TraceLines(const TraceLines&) = delete;
    TraceLines& operator=(const TraceLines&) = delete;

    std::vector<std::string> lines() const;
    bool contains(const std::string& text) const;

private:
    static void receive(void* context, const TXVTrace::Record& record);

    const bool everything_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace slottest
