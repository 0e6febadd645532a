/*
 * Opens and closes PKCS#11 sessions and saves or restores the state of a session's running
 * operation. A method builds a ModuleCall, writes the call line, calls the module, writes the
 * return line and only then turns the module's answer into a return value or a failure. The
 * caller's handle variable is shared state: closing a session, or failing to open one, sets it to
 * 0.
 */
#include "frame.h"
#include "getpidtest.h"

using namespace p11call;

namespace {

// A session that the module no longer knows, or a module no longer initialised, is closed all the
// same.
constexpr CK_RV kClosedAnyway[] = {CKR_SESSION_HANDLE_INVALID, CKR_CRYPTOKI_NOT_INITIALIZED};

// The close that both closeSession forms share: the handle is 0 afterwards whatever the module
// says, and a handle that is 0 already makes no module call and counts as closed.
template <typename Call>
CK_RV closeOn(Call& call, CK_SESSION_HANDLE* session) {
    // Copied first, because the variable is cleared below while the call and its line need the old
    // value.
    const CK_SESSION_HANDLE handle = handleOf(session);
    call.line("C_CloseSession(", handle, ")");
    if (handle != 0) call.call(handle);
    clearHandle(session);
    call.returnLine();
    return call.rv();
}

}  // namespace

// Returns CKR_OK or CKR_SESSION_EXISTS; with either, the caller's handle stays as the module left
// it.
int PKCS11Client::openSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::openSession");
    ModuleCall call(*this, fn::OpenSession, session, kSlotRoad);
    // PKCS#11 demands the serial flag on each open, so it is added whatever the caller gave: flags
    // of CKF_RW_SESSION (2) are passed as 6, flags of 0 as 4.
    const CK_FLAGS passed = flags | CKF_SERIAL_SESSION;
    // Kept as a lambda because it may run twice, with the same arguments both times.
    const auto open = [&] {
        call.call(slot, passed, nullptr, nullptr, session);
        call.returnLineSigned([&](std::ostream& out) {
            if (call.rv() == CKR_OK) out << " handle: " << handleOf(session);
        });
    };
    call.line("C_OpenSession(", slot, ", ", (passed & CKF_RW_SESSION) != 0 ? "CKF_RW_SESSION " : "", "(",
              passed, ")", ", NULL, NULL, ", "pHandle )");
    open();
    // Where getpid cannot tell a forked child, a failing open may be the first sign of one.
    if (call.rv() != CKR_OK && g_getpidBroken && !forkDetected()) {
        call.line("OpenSession failed trying re-initialize");
        initialize(!serializeCalls.load());
        call.line("C_OpenSession(", slot, ", ", passed, ", NULL, NULL, pHandle)");
        // Tried once more only; the check below then judges this second answer.
        open();
    }
    constexpr CK_RV kOpened[] = {CKR_OK, CKR_SESSION_EXISTS};
    if (p11rv::isOneOf(call.rv(), kOpened)) return static_cast<int>(call.rv());
    // Cleared before the failure is raised, so that the caller is not left with a handle that was
    // never opened.
    clearHandle(session);
    call.fail();
}

int PKCS11Client::closeSession(CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::closeSession");
    ModuleCall call(*this, fn::CloseSession, session);
    closeOn(call, session);
    return call.accept(kClosedAnyway);
}

int PKCS11Client::closeSession_NoThrow(CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::closeSession_NoThrow");
    // The order counts: functionList is read only once isConnected() has agreed.
    if (!isConnected()) return TXVError::NotConnected;
    if (functionList->C_CloseSession == nullptr) return TXVError::NotSupported;
    ModuleCall call(*this, fn::CloseSession, session, Road{Fork::Skip, Guard::Take, Presence::Skip});
    const CK_RV rv = closeOn(call, session);
    // CKR_OK is tested apart because kClosedAnyway does not contain it.
    if (rv == CKR_OK || p11rv::isOneOf(rv, kClosedAnyway)) return static_cast<int>(rv);
    call.line("Warning: C_CloseSession failed... this might be a fatal device condition");
    // The handle is already 0 here, so the caller cannot try the same close again through it.
    return TXVError::CloseSessionFailed;
}

// Sees no handle variables, so those that callers hold for this slot keep their old values.
int PKCS11Client::closeAllSessions(CK_SLOT_ID slot) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::closeAllSessions");
    ModuleCall call(*this, fn::CloseAllSessions);
    call.line("C_CloseAllSessions(", slot, ")");
    return call.run(slot).accept();
}

int PKCS11Client::getOperationState(CK_SESSION_HANDLE* session, TXVBuffer& state) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::getOperationState");
    ModuleCall call(*this, fn::GetOperationState, session);
    CK_ULONG count = 0;
    call.line("C_GetOperationState(", call.handle(), ", NULL, &count)");
    call.call(call.handle(), nullptr, &count);
    call.returnLineSigned("count = ", count);
    if (call.rv() != CKR_OK) call.fail();
    call.checkAnnounced(count);

    WorkArray work(count);
    // The second call overwrites count, so the announced size is kept to check against: with 64
    // announced and 48 written, 48 bytes go to the caller.
    const CK_ULONG capacity = count;
    call.line("C_GetOperationState(", call.handle(), ", buf, &count)");
    call.call(call.handle(), work.data(), &count);
    call.returnLineSigned();
    if (call.rv() != CKR_OK) call.fail();
    call.checkLength(count, capacity);
    // The caller's buffer is touched only here, so an earlier failure leaves it as it was.
    work.handTo(state, count);
    return CKR_OK;
}

int PKCS11Client::setOperationState(CK_SESSION_HANDLE* session, const TXVBuffer& state) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::setOperationState");
    ModuleCall call(*this, fn::SetOperationState, session);
    const Input stateIn(state);
    call.line("C_SetOperationState(", call.handle(), "pState, ", stateIn.length, ", NULL, NULL)");
    // The two zero handles say that no encryption or authentication key is supplied; a module that
    // needs one to restore the state answers CKR_KEY_NEEDED.
    return call.run(call.handle(), stateIn.bytes, stateIn.length, CK_OBJECT_HANDLE{0}, CK_OBJECT_HANDLE{0})
        .accept();
}
