#include "dumps.h"

#include "pkcs11client.h"

namespace p11call {
namespace {

struct FlagName {
    CK_FLAGS flag;
    const char* name;
};
#define TXVP11_FLAG(F) \
    FlagName { F, #F }

constexpr FlagName kSlotFlags[] = {
    TXVP11_FLAG(CKF_TOKEN_PRESENT),
    TXVP11_FLAG(CKF_REMOVABLE_DEVICE),
    TXVP11_FLAG(CKF_HW_SLOT),
};

constexpr FlagName kTokenFlags[] = {
    TXVP11_FLAG(CKF_RNG),
    TXVP11_FLAG(CKF_WRITE_PROTECTED),
    TXVP11_FLAG(CKF_LOGIN_REQUIRED),
    TXVP11_FLAG(CKF_USER_PIN_INITIALIZED),
    TXVP11_FLAG(CKF_RESTORE_KEY_NOT_NEEDED),
    TXVP11_FLAG(CKF_CLOCK_ON_TOKEN),
    TXVP11_FLAG(CKF_PROTECTED_AUTHENTICATION_PATH),
    TXVP11_FLAG(CKF_DUAL_CRYPTO_OPERATIONS),
    TXVP11_FLAG(CKF_TOKEN_INITIALIZED),
    TXVP11_FLAG(CKF_SECONDARY_AUTHENTICATION),
    TXVP11_FLAG(CKF_USER_PIN_COUNT_LOW),
    TXVP11_FLAG(CKF_USER_PIN_FINAL_TRY),
    TXVP11_FLAG(CKF_USER_PIN_LOCKED),
    TXVP11_FLAG(CKF_USER_PIN_TO_BE_CHANGED),
    TXVP11_FLAG(CKF_SO_PIN_COUNT_LOW),
    TXVP11_FLAG(CKF_SO_PIN_FINAL_TRY),
    TXVP11_FLAG(CKF_SO_PIN_LOCKED),
    TXVP11_FLAG(CKF_SO_PIN_TO_BE_CHANGED),
};

constexpr FlagName kMechanismFlags[] = {
    TXVP11_FLAG(CKF_HW),       TXVP11_FLAG(CKF_ENCRYPT),
    TXVP11_FLAG(CKF_DECRYPT),  TXVP11_FLAG(CKF_DIGEST),
    TXVP11_FLAG(CKF_SIGN),     TXVP11_FLAG(CKF_SIGN_RECOVER),
    TXVP11_FLAG(CKF_VERIFY),   TXVP11_FLAG(CKF_VERIFY_RECOVER),
    TXVP11_FLAG(CKF_GENERATE), TXVP11_FLAG(CKF_GENERATE_KEY_PAIR),
    TXVP11_FLAG(CKF_WRAP),     TXVP11_FLAG(CKF_UNWRAP),
    TXVP11_FLAG(CKF_DERIVE),
};

constexpr FlagName kSessionFlags[] = {
    TXVP11_FLAG(CKF_RW_SESSION),
};

#undef TXVP11_FLAG

// "flags: " the number, a blank, then the name of each set flag followed by a blank.
template <std::size_t N>
void putFlags(std::ostream& out, CK_FLAGS flags, const FlagName (&names)[N]) {
    out << "\nflags: " << flags << ' ';
    for (const FlagName& f : names) {
        if ((flags & f.flag) != 0) out << f.name << ' ';
    }
}

void putVersion(std::ostream& out, const char* label, const CK_VERSION& v) {
    out << '\n' << label << unsigned{v.major} << '.' << unsigned{v.minor};
}

template <std::size_t N>
void putText(std::ostream& out, const char* label, const CK_UTF8CHAR (&field)[N]) {
    out << '\n'
        << label
        << PKCS11Client::paddedFieldToString(reinterpret_cast<const char*>(field),
                                             static_cast<unsigned int>(N));
}

}  // namespace

void dumpInfo(std::ostream& out, const CK_INFO& info) {
    putVersion(out, "cryptokiVersion V: ", info.cryptokiVersion);
    putVersion(out, "libraryVersion V: ", info.libraryVersion);
    out << "\nflags: " << info.flags;
    putText(out, "libraryDescription: ", info.libraryDescription);
    putText(out, "manufacturerID: ", info.manufacturerID);
}

void dumpSlotInfo(std::ostream& out, const CK_SLOT_INFO& info) {
    putText(out, "slotDescription: ", info.slotDescription);
    putText(out, "manufacturerID: ", info.manufacturerID);
    putFlags(out, info.flags, kSlotFlags);
    putVersion(out, "hardwareVersion V: ", info.hardwareVersion);
    putVersion(out, "firmwareVersion V: ", info.firmwareVersion);
}

void dumpTokenInfo(std::ostream& out, const CK_TOKEN_INFO& info) {
    putText(out, "label: ", info.label);
    putText(out, "manufacturerID: ", info.manufacturerID);
    putText(out, "model: ", info.model);
    putText(out, "serialNumber: ", info.serialNumber);
    putFlags(out, info.flags, kTokenFlags);
    out << "\nmaxSessionCount " << info.ulMaxSessionCount << ", sessionCount " << info.ulSessionCount;
    out << "\nmaxRwSessionCount " << info.ulMaxRwSessionCount << ", rwSessionCount " << info.ulRwSessionCount;
    out << "\nmaxPinLen " << info.ulMaxPinLen << ", minPinLen " << info.ulMinPinLen;
    out << "\ntotalPublicMemory " << info.ulTotalPublicMemory << ", freePublicMemory "
        << info.ulFreePublicMemory;
    out << "\ntotalPrivateMemory " << info.ulTotalPrivateMemory << ", freePrivateMemory "
        << info.ulFreePrivateMemory;
    putVersion(out, "hardwareVersion V: ", info.hardwareVersion);
    putVersion(out, "firmwareVersion V: ", info.firmwareVersion);
}

void dumpMechanismInfo(std::ostream& out, const CK_MECHANISM_INFO& info) {
    out << "\nminKeySize: " << info.ulMinKeySize << "\nmaxKeySize: " << info.ulMaxKeySize;
    putFlags(out, info.flags, kMechanismFlags);
}

void dumpSessionInfo(std::ostream& out, const CK_SESSION_INFO& info) {
    out << "\nslotID: " << info.slotID << "\nstate: " << info.state
        << "\ndeviceError: " << info.ulDeviceError;
    putFlags(out, info.flags, kSessionFlags);
}

}  // namespace p11call
