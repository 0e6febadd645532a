// Starting crypto operations and verifying signatures. A mechanism reaches the trace only through
// its formatter, which never shows a key passed as its parameter.
#include "frame.h"
#include "pkcs11names.h"

using namespace p11call;

namespace {

auto mechanismText(const CK_MECHANISM* mechanism) {
    return [mechanism](std::ostream& out) { out << mechanism; };
}

}  // namespace

int PKCS11Client::encryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::encryptInit()");
    ModuleCall call(*this, fn::EncryptInit, session);
    call.line("C_EncryptInit(", *session, ", ", mechanismText(mechanism), ", ", key, ")");
    return call.run(*session, mechanism, key).accept();
}

int PKCS11Client::decryptInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::decryptInit()");
    ModuleCall call(*this, fn::DecryptInit, session);
    call.line("C_DecryptInit(", *session, ", ", mechanismText(mechanism), ", ", key, ")");
    return call.run(*session, mechanism, key).accept();
}

int PKCS11Client::digestInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::digestInit()");
    ModuleCall call(*this, fn::DigestInit, session);
    call.line("C_DigestInit(", *session, ", ", mechanismText(mechanism), ")");
    return call.run(*session, mechanism).accept();
}

int PKCS11Client::signInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::signInit()");
    ModuleCall call(*this, fn::SignInit, session);
    call.line("C_SignInit(", *session, ", ", mechanismText(mechanism), ", ", key, ")");
    return call.run(*session, mechanism, key).accept();
}

int PKCS11Client::verifyInit(CK_SESSION_HANDLE* session, CK_MECHANISM* mechanism, CK_OBJECT_HANDLE key) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verifyInit()");
    ModuleCall call(*this, fn::VerifyInit, session);
    call.line("C_VerifyInit(", *session, ", ", mechanismText(mechanism), ", ", key, ")");
    return call.run(*session, mechanism, key).accept();
}

int PKCS11Client::verify(CK_SESSION_HANDLE* session, const TXVBuffer& in, const TXVBuffer& signature) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verify()");
    ModuleCall call(*this, fn::Verify, session);
    call.line("C_Verify(", *session, ", ", "in, ", in.getLength(), ", ", "signature, ", signature.getLength(),
              ")");
    return call
        .run(*session, bytesOf(in), CK_ULONG{in.getLength()}, bytesOf(signature),
             CK_ULONG{signature.getLength()})
        .accept(CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE);
}

int PKCS11Client::verifyFinal(CK_SESSION_HANDLE* session, const TXVBuffer& signature) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::verifyFinal()");
    ModuleCall call(*this, fn::VerifyFinal, session);
    call.line("C_VerifyFinal(", *session, ", signature", ", ", signature.getLength(), ")");
    return call.run(*session, bytesOf(signature), CK_ULONG{signature.getLength()})
        .accept(CKR_SIGNATURE_INVALID, CKR_SIGNATURE_LEN_RANGE);
}
