// The token's random-number generator. A token that takes no seed or has no generator says so by
// value: CKR_RANDOM_SEED_NOT_SUPPORTED and CKR_RANDOM_NO_RNG are returned, not thrown.
#include "frame.h"

using namespace p11call;

int PKCS11Client::seedRandom(CK_SESSION_HANDLE* session, const TXVBuffer& seed) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::seedRandom()");
    ModuleCall call(*this, fn::SeedRandom, session);
    const Input seedIn(seed);
    call.line("C_SeedRandom(", call.handle(), ", pSeed, ", seedIn.length, ")");
    return call.run(call.handle(), seedIn.bytes, seedIn.length)
        .accept(CKR_RANDOM_SEED_NOT_SUPPORTED, CKR_RANDOM_NO_RNG);
}

int PKCS11Client::generateRandom(CK_SESSION_HANDLE* session, TXVBuffer& out) {
    TXVTraceScope trace(kComponent, kKryptoUnit, "PKCS11Client::generateRandom()");
    ModuleCall call(*this, fn::GenerateRandom, session);
    call.line("C_GenerateRandom(", call.handle(), ")");
    return call.run(call.handle(), outputOf(out), CK_ULONG{out.getLength()})
        .accept(CKR_RANDOM_SEED_NOT_SUPPORTED, CKR_RANDOM_NO_RNG);
}
