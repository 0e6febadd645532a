/*
 * Drives an encryption or decryption on the token through its steps: init, any updates, then a
 * finish with or without last data. The profile supplies trace names and sensitivity, and
 * direction() the client methods and failure code, so both directions share this code. The frame's
 * state is advanced before the token is called.
 */
#include "pkcs11krycipheroperation.h"

#include <memory>

PKCS11KRYCipherOperation::PKCS11KRYCipherOperation(const p11kry::CipherProfile& profile)
    : profile_(profile), frame_(profile.unit) {}

void PKCS11KRYCipherOperation::init(unsigned long line) {
    const TXVTraceScope trace = traceScope(profile_.initName, line);
    frame_.prepare([this, line] { open(line); });
}

TXVBuffer PKCS11KRYCipherOperation::update(const TXVASNCBuffer& data, unsigned long line) {
    const TXVTraceScope trace = traceScope(profile_.updateName, line);
    // Comes first, so that an operation whose session is gone fails before any data is sent.
    frame_.feed(direction().failureCode, line);
    TXVBuffer output;
    // Marked before the client writes to it; here always, at the finish only if the profile asks.
    output.setSensitiveData();
    (client().*direction().update)(session().get(), data, output);
    return output;
}

TXVBuffer PKCS11KRYCipherOperation::finish(unsigned long line) {
    const TXVTraceScope trace = traceScope(profile_.finalName, line);
    frame_.finish(direction().failureCode, line);
    TXVBuffer output;
    if (profile_.sensitiveFinalOutput) output.setSensitiveData();
    (client().*direction().finish)(session().get(), output);
    return output;
}

TXVBuffer PKCS11KRYCipherOperation::finish(const TXVASNCBuffer& data, unsigned long line) {
    const TXVTraceScope trace = traceScope(profile_.singleName, line);
    frame_.finish(direction().failureCode, line);
    TXVBuffer output;
    if (profile_.sensitiveFinalOutput) output.setSensitiveData();
    (client().*direction().single)(session().get(), data, output);
    return output;
}

TXVBuffer PKCS11KRYCipherOperation::lockedOneShot(const TXVASNCBuffer& data, unsigned long line) {
    // Held across both steps, so that another holder of this lock cannot start an operation
    // between them. Neither init nor finish takes it.
    const std::unique_ptr<MutexHolder> lock = frame_.lockOperation();
    init(line);
    return finish(data, line);
}

TXVBuffer PKCS11KRYCipherOperation::oneShot(const TXVASNCBuffer& data, unsigned long line) {
    const TXVTraceScope trace = traceScope(profile_.oneShotName, line);
    return lockedOneShot(data, line);
}

void PKCS11KRYCipherOperation::close(unsigned long line) noexcept {
    const TXVTraceScope trace = traceScope(profile_.destructorName, line);
    // An operation still open on the token ends with the clone's session.
    if (frame_.hasClone()) removeTokenObjects(line);
    // Comes last, since the token objects are removed while the clone is still held.
    frame_.release();
}
