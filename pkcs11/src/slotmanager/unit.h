// What the slot manager's source files share: the unit name that their trace records and
// exceptions carry, and the small steps that several of them repeat.
#pragma once

#include "slotmanager.h"
#include "txvpkcs11.h"
#include "txvtrace.h"

namespace slotunit {

inline constexpr unsigned int kComponent = 0x200;
inline constexpr const char* kUnit = "./pkcs11/src/slotmanager";

// A level-1 line of the slot manager.
inline void traceInfo(const char* text, unsigned long line = __builtin_LINE()) {
    TXVTrace::write(kUnit, line, kComponent, TXVTrace::kLevelInfo, text);
}

// A private copy of the state's session handle for one client call. The client clears the handle it
// is given when the module reports the session gone; the copy carries that back to the state, unless
// the state has moved on to another session meanwhile.
class SessionCopy {
public:
    explicit SessionCopy(SlotManagerState& state)
        : state_(state), original_(state.loadSession()), handle_(original_) {}
    SessionCopy(const SessionCopy&) = delete;
    SessionCopy& operator=(const SessionCopy&) = delete;
    ~SessionCopy();

    CK_SESSION_HANDLE* get() { return &handle_; }

private:
    SlotManagerState& state_;
    const CK_SESSION_HANDLE original_;
    CK_SESSION_HANDLE handle_;
};

}  // namespace slotunit
