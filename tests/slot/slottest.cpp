#include "slottest.h"

#include <algorithm>
#include <cstring>

namespace slottest {

int errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TXVException& e) {
        return e.getError();
    }
    return 0;
}

Module::Module(const std::string& modulePath)
    : manager_(std::make_unique<PKCS11Manager>(TXVPKCS11ConnectInfo(TXVString(modulePath.c_str())))) {}

std::unique_ptr<SlotManager> Module::open(CK_SLOT_ID slot, int sessionType, bool useCachedTokenInfo) {
    std::unique_ptr<TXVSlotManager> sm(
        manager_->getSlotManager(slot, sessionType, false, useCachedTokenInfo));
    if (dynamic_cast<SlotManager*>(sm.get()) == nullptr) {
        throw std::runtime_error("getSlotManager answered no SlotManager");
    }
    return std::unique_ptr<SlotManager>(static_cast<SlotManager*>(sm.release()));
}

CK_STATE sessionStateOf(SlotManager& sm) {
    CK_SESSION_INFO info{};
    sm.getClient()->getSessionInfo(sm.getSessionHandle(), &info);
    return info.state;
}

CK_FLAGS freshTokenFlags(SlotManager& sm) {
    CK_TOKEN_INFO info{};
    sm.getClient()->getTokenInfo(sm.getSlotId(), &info);
    return info.flags;
}

namespace {

txvtest::ToolResult pkcs11Tool(const txvtest::SoftHsmToken& token, std::vector<std::string> args) {
    std::vector<std::string> argv{txvtest::requireTool("pkcs11-tool").string(), "--module",
                                  token.modulePath().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return txvtest::runTool(argv);
}

}  // namespace

bool toolAcceptsUserPin(const txvtest::SoftHsmToken& token, const std::string& userPin) {
    const txvtest::ToolResult r = pkcs11Tool(
        token, {"--slot", std::to_string(token.slotId()), "--login", "--pin", userPin, "--list-objects"});
    return r.exitCode == 0;
}

std::string toolTokenLabel(const txvtest::SoftHsmToken& token) {
    const txvtest::ToolResult r = pkcs11Tool(token, {"--list-token-slots"});
    if (r.exitCode != 0) throw std::runtime_error("pkcs11-tool --list-token-slots failed: " + r.err);
    const std::string key = "token label        : ";
    const std::size_t at = r.out.find(key);
    if (at == std::string::npos) throw std::runtime_error("pkcs11-tool shows no token label:\n" + r.out);
    const std::size_t start = at + key.size();
    return r.out.substr(start, r.out.find('\n', start) - start);
}

TraceLines::TraceLines(bool everything) : everything_(everything) {
    TXVTrace::s_defaultTracePtr->setSink(&TraceLines::receive, this);
    TXVTrace::s_defaultTracePtr->enable();
}

TraceLines::~TraceLines() {
    TXVTrace::s_defaultTracePtr->disable();
    TXVTrace::s_defaultTracePtr->setSink(nullptr, nullptr);
}

void TraceLines::receive(void* context, const TXVTrace::Record& record) {
    auto* self = static_cast<TraceLines*>(context);
    const bool slotManagerLine = record.component == 0x200 && record.level == TXVTrace::kLevelInfo &&
                                 record.file != nullptr &&
                                 std::strcmp(record.file, "./pkcs11/src/slotmanager") == 0;
    if (!self->everything_ && !slotManagerLine) return;
    const std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(record.text, record.length);
}

std::vector<std::string> TraceLines::lines() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool TraceLines::contains(const std::string& text) const {
    const std::vector<std::string> all = lines();
    return std::find(all.begin(), all.end(), text) != all.end();
}

}  // namespace slottest
