// The token's text fields, as the host and the key store read them.
#include <cstddef>

#include "pkcs11manager.h"
#include "slotmanager.h"
#include "unit.h"

using namespace slotunit;

namespace {

// One blank-padded field of the token information; its width is the field's own.
template <std::size_t Width>
TXVString tokenText(SlotManager& sm, CK_UTF8CHAR (CK_TOKEN_INFO::*field)[Width]) {
    CK_TOKEN_INFO info{};
    sm.currentTokenInfo(&info);
    return trimPaddedField(info.*field, Width);
}

}  // namespace

TXVString SlotManager::getLabel() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getLabel");
    return tokenText(*this, &CK_TOKEN_INFO::label);
}

TXVString SlotManager::getTokenModel() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getTokenModel");
    return tokenText(*this, &CK_TOKEN_INFO::model);
}

TXVString SlotManager::getTokenManufacturer() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getTokenManufacturer");
    return tokenText(*this, &CK_TOKEN_INFO::manufacturerID);
}

TXVString SlotManager::getTokenSerialNumber() {
    TXVTraceScope trace(kComponent, kUnit, "SlotManager::getTokenSerialNumber");
    return tokenText(*this, &CK_TOKEN_INFO::serialNumber);
}
