/*
 * Gives the slot tests their module manager and ways to check a slot manager from outside. Some
 * helpers ask the module directly through the PKCS#11 client, so a cached token information or PIN
 * does not colour the answer. Others run pkcs11-tool and read its exit code or output.
 */
#include "slottest.h"

#include <stdexcept>

namespace slottest {

Module::Module(const std::string& modulePath)
    : manager_(std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(modulePath.c_str())))) {}

CK_STATE sessionStateOf(SlotManager& sm) {
    CK_SESSION_INFO info{};
    sm.getClient()->getSessionInfo(sm.session().get(), &info);
    return info.state;
}

CK_FLAGS freshTokenFlags(SlotManager& sm) {
    CK_TOKEN_INFO info{};
    sm.getClient()->getTokenInfo(sm.getSlotId(), &info);
    return info.flags;
}

void changeUserPinPastTheCache(PKCS11Client& client, CK_SLOT_ID slot, const std::string& oldPin,
                               const std::string& newPin) {
    CK_SESSION_HANDLE session = 0;
    client.openSession(slot, CKF_RW_SESSION, &session);
    // Nobody may be logged in as security officer here: C_SetPIN changes the PIN of whoever is
    // logged in, and the normal user's in a public session.
    client.setPin(&session, pinOf(oldPin), pinOf(newPin));
    client.closeSession(&session);
}

bool toolAcceptsUserPin(const txvtest::SoftHsmToken& token, const std::string& userPin) {
    const txvtest::ToolResult r = txvtest::runPkcs11Tool(
        token, {"--slot", std::to_string(token.slotId()), "--login", "--pin", userPin, "--list-objects"});
    // Any failure of the tool counts as a refused PIN.
    return r.exitCode == 0;
}

std::string toolTokenLabel(const txvtest::SoftHsmToken& token) {
    const txvtest::ToolResult r = txvtest::runPkcs11Tool(token, {"--list-token-slots"});
    if (r.exitCode != 0) throw std::runtime_error("pkcs11-tool --list-token-slots failed: " + r.err);
    const std::string key = "token label        : ";
    // The first label listed is taken, whichever slot it belongs to.
    const std::size_t at = r.out.find(key);
    if (at == std::string::npos) throw std::runtime_error("pkcs11-tool shows no token label:\n" + r.out);
    const std::size_t start = at + key.size();
    return r.out.substr(start, r.out.find('\n', start) - start);
}

}  // namespace slottest
