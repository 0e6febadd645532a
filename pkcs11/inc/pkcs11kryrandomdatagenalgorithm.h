// Random bytes drawn from the token's generator. The constructor seeds the generator once, with the
// host's seed or a fixed default; a token that cannot be seeded at all leaves the object
// unavailable, so that the factory answers null and the host draws in software.
//
// The object owns a clone of the slot manager it was given and takes no lock: the clone's session
// is normally its own. One caller at a time.
#pragma once

#include "pkcs11kryalgorithm.h"
#include "txvbuffer.h"
#include "txvkind.h"
#include "txvkryalgorithm.h"
#include "txvstring.h"

class SlotManager;

class PKCS11KRYRandomDataGenAlgorithm
    : public TXVKind<PKCS11KRYRandomDataGenAlgorithm, TXVKRYRandomDataGenAlgorithm> {
public:
    // seed may be null: the default seed is sent then. A failed clone is thrown; a failed seeding
    // only makes the object unavailable.
    PKCS11KRYRandomDataGenAlgorithm(SlotManager& slotManager, const TXVASNCBuffer* seed);
    ~PKCS11KRYRandomDataGenAlgorithm() override;

    static const TXVString& getClassName();

    // length random bytes, sensitive; one C_GenerateRandom. Throws TXVPKCS11Exception 571002 for
    // 2^32 bytes or more, and 577912 when the token has no generator.
    TXVBuffer generateRandomData(unsigned long length) override;
    // Mixes seed into the generator; a token that takes no seed is no failure.
    void updateSeed(const TXVASNCBuffer& seed) override;

    virtual bool isAvailable() const { return available_; }

private:
    // One C_SeedRandom on the clone's session; the refusals the client hands back are accepted.
    void seedGenerator(const TXVBuffer& seed);

    PKCS11KRYAlgorithmFrame frame_;
    bool available_ = false;
};
