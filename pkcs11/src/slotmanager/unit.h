// What the slot manager's source files share: the unit name that their trace records and
// exceptions carry, and the small steps that several of them repeat.
#pragma once

#include <cstdint>

#include "pkcs11trace.h"
#include "slotmanager.h"
#include "txvpkcs11.h"

namespace slotunit {

using p11trace::kComponent;
inline constexpr p11trace::TraceUnit kUnit{"./pkcs11/src/slotmanager"};

// The thread id that fork detection compares: recorded only where getpid cannot tell a forked child
// from another thread of the same process, else 0.
std::uint64_t forkCheckThreadId();

// The state's session was opened by another process: the process id differs from the one recorded
// while the thread id (where it is recorded) is the same. Caller holds the session lock, or is the
// state's last handle.
bool openedByAnotherProcess(const SlotManagerState& state);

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
