// Starting crypto operations and verifying signatures. A mechanism reaches the trace only through
// its formatter, which never shows a key passed as its parameter.
#include "frame.h"
#include "pkcs11names.h"

using namespace p11call;

namespace {

// "C_XInit(" session ", " mechanism [", " key] ")", then the call itself.
template <typename Call, typename... Key>
int start(Call& call, CK_MECHANISM* mechanism, Key... key) {
    call.line(
        call.name(), "(", call.handle(), ", ", [mechanism](std::ostream& out) { out << mechanism; },
        [key...](std::ostream& out) { ((out << ", " << key), ...); }, ")");
    return call.run(call.handle(), mechanism, key...).accept();
}

}  // namespace

int PKCS11Client::encryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::encryptInit()");
    ModuleCall call(*this, fn::EncryptInit, session);
    return start(call, mechanism, key);
}

int PKCS11Client::decryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::decryptInit()");
    ModuleCall call(*this, fn::DecryptInit, session);
    return start(call, mechanism, key);
}

int PKCS11Client::digestInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::digestInit()");
    ModuleCall call(*this, fn::DigestInit, session);
    return start(call, mechanism);
}

int PKCS11Client::signInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::signInit()");
    ModuleCall call(*this, fn::SignInit, session);
    return start(call, mechanism, key);
}

int PKCS11Client::verifyInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verifyInit()");
    ModuleCall call(*this, fn::VerifyInit, session);
    return start(call, mechanism, key);
}

int PKCS11Client::verify(CK_SESSION_HANDLE* session, const TXVASNCBuffer& in, const TXVBuffer& signature) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verify()");
    ModuleCall call(*this, fn::Verify, session);
    const Input dataIn(in);
    const Input signatureIn(signature);
    call.line("C_Verify(", call.handle(), ", ", "in, ", dataIn.length, ", ", "signature, ",
              signatureIn.length, ")");
    return call.run(call.handle(), dataIn.bytes, dataIn.length, signatureIn.bytes, signatureIn.length)
        .accept(CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE);
}

int PKCS11Client::verifyFinal(CK_SESSION_HANDLE* session, const TXVBuffer& signature) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verifyFinal()");
    ModuleCall call(*this, fn::VerifyFinal, session);
    const Input signatureIn(signature);
    call.line("C_VerifyFinal(", call.handle(), ", signature", ", ", signatureIn.length, ")");
    return call.run(call.handle(), signatureIn.bytes, signatureIn.length)
        .accept(CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE);
}
