// What the four cipher classes share (RSA and symmetric, each in both directions): a direction's
// module calls as data, the profile that names a class's trace records, and the operation that runs
// Init, Update, Final and the one-shot on the object's own session.
#pragma once

#include "mechanisminfolist.h"
#include "pkcs11client.h"
#include "pkcs11kryalgorithm.h"
#include "txvbuffer.h"
#include "txvexception.h"
#include "txvpkcs11.h"
#include "txvtrace.h"

namespace p11kry {

// One direction of a cipher as the module sees it.
struct CipherDirection {
    int (PKCS11Client::*init)(CK_SESSION_HANDLE*, CK_MECHANISM*, CK_OBJECT_HANDLE);
    int (PKCS11Client::*update)(CK_SESSION_HANDLE*, const TXVASNCBuffer&, TXVBuffer&);
    int (PKCS11Client::*finish)(CK_SESSION_HANDLE*, TXVBuffer&);
    int (PKCS11Client::*single)(CK_SESSION_HANDLE*, const TXVASNCBuffer&, TXVBuffer&);
    // Whether the token offers a mechanism for this direction.
    bool (MechanismInfoList::*offers)(CK_MECHANISM_TYPE);
    // How a refused init call is reported: the function's name and the code of its family.
    const char* initFunction;
    int failureCode;
};

inline constexpr CipherDirection kEncryptDirection{
    &PKCS11Client::encryptInit,  &PKCS11Client::encryptUpdate,        &PKCS11Client::encryptFinal,
    &PKCS11Client::encrypt,      &MechanismInfoList::supportsEncrypt, "C_EncryptInit",
    TXVError::EncryptCallFailed,
};

inline constexpr CipherDirection kDecryptDirection{
    &PKCS11Client::decryptInit,  &PKCS11Client::decryptUpdate,        &PKCS11Client::decryptFinal,
    &PKCS11Client::decrypt,      &MechanismInfoList::supportsDecrypt, "C_DecryptInit",
    TXVError::DecryptCallFailed,
};

// What a cipher class is besides its family: the source name of its trace records and exceptions,
// its direction, which of its buffers hold secrets, and the names of its trace records.
struct CipherProfile {
    const char* unit;
    const CipherDirection& direction;
    // The output of Final and of the single-part call is marked sensitive; Update's always is.
    bool sensitiveFinalOutput;
    const char* constructorName;
    const char* destructorName;
    const char* oneShotName;
    const char* initName;
    const char* updateName;
    const char* finalName;
    const char* singleName;
};

}  // namespace p11kry

// Init, Update, Final and the one-shot of a cipher, given the family's part of Init. It owns the
// algorithm frame, and with it the clone of the slot manager. Every operation takes the line of its
// caller in the class's own source, which its trace records and exceptions carry.
//
// The operation counts as opened only by an init call that succeeded, and only on the session that
// it was opened on (the frame keeps that record); Update, Final and the single-part call end its
// prepared state, whatever their outcome. A failed Init, a lost session or a fork therefore leaves
// nothing for the next call to run in: on a session shared with other objects, whatever operation
// is open there is not this object's.
class PKCS11KRYCipherOperation {
public:
    explicit PKCS11KRYCipherOperation(const p11kry::CipherProfile& profile);
    PKCS11KRYCipherOperation(const PKCS11KRYCipherOperation&) = delete;
    PKCS11KRYCipherOperation& operator=(const PKCS11KRYCipherOperation&) = delete;
    virtual ~PKCS11KRYCipherOperation() = default;

    // Opens the token's operation unless Init opened it and nothing followed.
    void init(unsigned long line = __builtin_LINE());
    // Feeds data into the open operation; returns what the token releases for it (maybe nothing).
    TXVBuffer update(const TXVASNCBuffer& data, unsigned long line = __builtin_LINE());
    // Ends the operation and returns its last part.
    TXVBuffer finish(unsigned long line = __builtin_LINE());
    // One single-part call into the operation that Init opened.
    TXVBuffer finish(const TXVASNCBuffer& data, unsigned long line = __builtin_LINE());
    // Init and the single-part call under the clone's operation lock.
    TXVBuffer oneShot(const TXVASNCBuffer& data, unsigned long line = __builtin_LINE());
    // The same without trace records, for a one-shot that writes its own.
    TXVBuffer lockedOneShot(const TXVASNCBuffer& data, unsigned long line);
    // The destructor's work: what the family put on the token goes first, then the clone.
    void close(unsigned long line = __builtin_LINE()) noexcept;

    const p11kry::CipherProfile& profile() const { return profile_; }
    PKCS11KRYAlgorithmFrame& frame() { return frame_; }
    TXVTraceScope traceScope(const char* name, unsigned long line) const {
        return frame_.traceScope(name, line);
    }

protected:
    // The family's part of Init: the mechanism, the key object and the direction's init call.
    virtual void open(unsigned long line) = 0;
    // The session that the operation's calls go to.
    virtual SlotManager::Session session() { return frame_.session(); }
    // Removes what the family put on the token; called while the clone still exists.
    virtual void removeTokenObjects(unsigned long /*line*/) noexcept {}

    PKCS11Client& client() const { return frame_.client(); }
    const p11kry::CipherDirection& direction() const { return profile_.direction; }

private:
    const p11kry::CipherProfile& profile_;
    PKCS11KRYAlgorithmFrame frame_;
};
