#include <algorithm>
#include <cstring>

#include "frame.h"
#include "txvpassword.h"

using namespace p11call;

namespace {

// The clear PIN of a holder for the length of one module call. An empty PIN goes to the module as
// NULL_PTR, as a protected authentication path expects.
class ClearPin {
public:
    explicit ClearPin(const TXVPasswordEncryptor& holder) : pin_(holder.getClearPassword()) {
        pin_.setSensitiveData();
    }
    ClearPin(const ClearPin&) = delete;
    ClearPin& operator=(const ClearPin&) = delete;

    CK_UTF8CHAR_PTR bytes() const {
        return pin_.empty() ? NULL_PTR : const_cast<CK_UTF8CHAR_PTR>(pin_.getValue());
    }
    CK_ULONG length() const { return pin_.getLength(); }

private:
    TXVFastBuffer pin_;
};

// The label as PKCS#11 wants it: 32 bytes, blank-padded, no terminating NUL.
constexpr std::size_t kLabelLength = 32;

}  // namespace

int PKCS11Client::login(CK_SESSION_HANDLE* session, int userType, const TXVPasswordEncryptor& pin) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::login");
    ModuleCall call(*this, fn::Login, session);
    call.line("C_Login(", call.handle(), ", ", userType, ", pin)");
    {
        const ClearPin clear(pin);
        call.call(call.handle(), static_cast<CK_USER_TYPE>(userType), clear.bytes(), clear.length());
    }
    call.returnLine();
    return call.accept(CKR_USER_ALREADY_LOGGED_IN);
}

int PKCS11Client::logout(CK_SESSION_HANDLE* session) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::logout");
    ModuleCall call(*this, fn::Logout, session);
    call.line("C_Logout(", call.handle(), ")");
    return call.run(call.handle()).accept(CKR_USER_NOT_LOGGED_IN);
}

int PKCS11Client::initPin(CK_SESSION_HANDLE* session, const TXVPasswordEncryptor& pin) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::initPin");
    ModuleCall call(*this, fn::InitPIN, session);
    call.line("C_InitPIN(", call.handle(), ", pin, len)");
    {
        const ClearPin clear(pin);
        call.call(call.handle(), clear.bytes(), clear.length());
    }
    call.returnLine();
    return call.accept();
}

int PKCS11Client::setPin(CK_SESSION_HANDLE* session, const TXVPasswordEncryptor& oldPin,
                         const TXVPasswordEncryptor& newPin) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::setPin");
    ModuleCall call(*this, fn::SetPIN, session);
    call.line("C_SetPIN(", call.handle(), ", opin, oplen, npin, nplen)");
    {
        const ClearPin clearOld(oldPin);
        const ClearPin clearNew(newPin);
        call.call(call.handle(), clearOld.bytes(), clearOld.length(), clearNew.bytes(), clearNew.length());
    }
    call.returnLine();
    return call.accept();
}

int PKCS11Client::initToken(CK_SLOT_ID slot, const TXVPasswordEncryptor& soPin, const TXVString& label) {
    TXVTraceScope trace(kComponent, kClientUnit, "PKCS11Client::initToken");
    ModuleCall call(*this, fn::InitToken, nullptr, kSlotRoad);
    call.line("C_InitToken(", slot, ", pin, pinLen, \"", label, "\")");
    CK_UTF8CHAR field[kLabelLength];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, label.data(), std::min(label.length(), kLabelLength));
    {
        const ClearPin clear(soPin);
        call.call(slot, clear.bytes(), clear.length(), field);
    }
    call.returnLine();
    return call.accept();
}
