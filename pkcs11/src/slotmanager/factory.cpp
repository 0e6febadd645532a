// The way from the slot manager to the token's crypto provider.
#include "pkcs11kryalgorithmfactory.h"
#include "slotmanager.h"
#include "unit.h"

using namespace slotunit;

TXVKRYAlgorithmFactory* SlotManager::getTXVKRYAlgorithmFactory(const TXVKRYAttachInfo::PKCS11& info) {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getTXVKRYAlgorithmFactory");
    return new PKCS11KRYAlgorithmFactory(*this, info);
}
